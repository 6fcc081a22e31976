// The navigator panel: fitting, restoring, the saved record, folding, the corners, mouse resizing, moving
// between views, the settings written on destruction, and its screenshots in both looks.
#include "ui/viewer/NavigatorSidePanel.h"

#include "engine/foundation/Image.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/SettingsAccess.h"
#include "host/core/ZoltImageOptions.h"
#include "tests/support/ui/ProfileViewFixtures.h"
#include "tests/support/ui/ViewerFixtures.h"
#include "ui/viewer/NavigatorSizeRecord.h"
#include "ui/viewer/ProfilePageView.h"
#include "ui/viewer/ViewerFrame.h"
#include "ui/viewer/ZoomView.h"
#include "ui/viewer/ZoomViewNavigator.h"
#include "ui/viewer/ZoomViewProgressBar.h"
#include "ui/widgets/ApplicationStylist.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

using namespace viewerfixtures;

namespace {

/// A user store in a temporary folder for one test.
struct TempSettings {
  // Initialisers run in the order the members are declared: dir exists before store asks for its
  // path, and saved takes the old userSettings before the body replaces it.
  TempSettings() : store(dir.path() + QStringLiteral("/Settings.ini"), QSettings::IniFormat), saved(userSettings) {
    userSettings = &store;
  }
  // Puts the old store back. A panel writes its settings when it is destroyed, so a test declares
  // its TempSettings ahead of its Page: locals go in reverse order, and the panel then still
  // writes to the temporary file.
  ~TempSettings() { userSettings = saved; }
  // Encodes with navigatorSizeToRecord, so a test can state a size instead of bytes.
  void writeSize(int w, int h) {
    unsigned char record[kNavigatorSizeRecordBytes];
    navigatorSizeToRecord(QSize(w, h), record);
    writeSettingBinary(&store, "NavigatorSidePanel", record, sizeof record);
  }
  // Declared before store and so destroyed after it: QSettings flushes pending changes in its
  // destructor, and the folder must still be there.
  QTemporaryDir dir;
  QSettings store;
  QSettings *saved;
};

/// An options record with the given corner for one test.
struct Corner {
  // Position 1 is the bottom-left corner and 0 the top-left one. The object has to exist before
  // the panel is placed and must outlive the panel's use of globalOptions, which points into it.
  explicit Corner(int position) : options(nullptr), saved(globalOptions) {
    options.m_navigatorPosition = position;
    globalOptions = &options;
  }
  ~Corner() { globalOptions = saved; }
  ZoltImageOptions options;
  BaseOptions *saved;
};

/// A shown viewer frame with one view filling it; the frame owns the panel once attached.
struct Page {
  // The image is borrowed as a raw pointer, so tests declare it before the Page and it outlives
  // the view.
  explicit Page(QSize size, const Image *image = nullptr) : view(&frame, true) {
    frame.resize(size);
    // With the view at (0, 0) of the frame, frame and view coordinates agree. The tests rely on
    // this when they compare the view's obscuredRect with the panel's geometry, which is relative
    // to the frame.
    view.setGeometry(QRect(QPoint(0, 0), size));
    frame.show();
    if (image != nullptr)
      view.setSrcImage(image, nullptr, QRect(), false);
  }
  // Declared before view, which is its child: view is destroyed first and takes itself out of the
  // frame's child list, so the frame does not try to delete a member. A panel still attached then
  // goes with the frame, after the view.
  ViewerFrame frame;
  ZoomView view;
};

/// A panel attached to `page` and restored from the current store.
NavigatorSidePanel *attachedPanel(Page &page) {
  // Starts without a parent; setZoomView makes it a child of the view's frame, which deletes it
  // later. The restore is called directly here, not through the posted event, so the panel is
  // ready on return. The caller's settings and corner must already be in place.
  auto *panel = new NavigatorSidePanel(nullptr);
  panel->setZoomView(&page.view);
  panel->restoreSize();
  return panel;
}

/// Mouse events at panel positions, the global position following the local one at the press.
struct PanelMouse {
  explicit PanelMouse(NavigatorSidePanel &p) : panel(p) {}
  // The local position is worked out afresh from the global one for each event. In the bottom-left
  // corner the panel's origin moves up as it grows, so a local position kept from the press would
  // drift during the drag.
  void send(QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, panel.mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&panel, &event);
  }
  void hover(QPoint local) { send(QEvent::MouseMove, panel.mapToGlobal(local), Qt::NoButton, Qt::NoButton); }
  /// Press at `local`, drag by `delta` in steps, release.
  void drag(QPoint local, QPoint delta) {
    // Fixed once in global coordinates, so the drag covers exactly `delta` however the panel moves
    // or grows meanwhile.
    const QPoint start = panel.mapToGlobal(local);
    // A move without a button comes first, as from a real mouse, so that hover handling has seen
    // the edge before the press.
    send(QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, start + delta / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, start + delta, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + delta, Qt::LeftButton, Qt::NoButton);
  }
  void click(QPoint local) {
    // Kept for the release too: the press may already move or hide the panel, and mapping `local`
    // again would then give another point.
    const QPoint g = panel.mapToGlobal(local);
    send(QEvent::MouseButtonPress, g, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, g, Qt::LeftButton, Qt::NoButton);
  }
  NavigatorSidePanel &panel;
};

/// The content area's aspect, as the resize keeps it.
double contentAspect(const QSize &s) {
  // Takes off the 19 columns and 12 rows that are not content. A 185 x 123 panel has 166 x 111 of
  // content, an aspect of 1.496; whole pixels cause the difference from 1.5, hence the tolerance
  // of 0.02 in the tests.
  return double(s.width() - 19) / double(s.height() - 12);
}

} // namespace

// A record is taken as it stands when it has exactly four bytes, no negative side and a diagonal
// from 200 to 600, both ends included. A larger diagonal gives 480 x 360, whose own diagonal is
// 600; the other failures give 160 x 120, with diagonal 200. For instance 300 x 200 has diagonal
// 361 and is kept, while 700 x 500 has 860 and is replaced.
TEST(NavigatorSizeRecord, DecodingTable) {
  struct Row {
    const char *name;
    std::vector<unsigned char> bytes;
    // Passed as the stored length, apart from the number of bytes above, so that a missing value
    // (0) and a value of the wrong kind (-1) can be given as well.
    int count;
    QSize expected;
  };
  // The negative rows need a check of their own: -300 x 400 has a diagonal of 500, which would
  // pass the range test because squaring drops the sign.
  const Row rows[] = {
      {"none", {}, 0, {160, 120}},
      {"no byte array", {}, -1, {160, 120}},
      {"taken", {0x2c, 0x01, 0xc8, 0x00}, 4, {300, 200}},
      {"diagonal over 600", {0xbc, 0x02, 0xf4, 0x01}, 4, {480, 360}}, // 700 x 500
      {"diagonal exactly 200", {0xc8, 0x00, 0x00, 0x00}, 4, {200, 0}},
      {"diagonal under 200", {0x64, 0x00, 0x64, 0x00}, 4, {160, 120}},
      {"negative width", {0xd4, 0xfe, 0x90, 0x01}, 4, {160, 120}}, // -300 x 400
      {"negative height", {0x90, 0x01, 0xff, 0xff}, 4, {160, 120}},
      {"3 bytes", {0x2c, 0x01, 0xc8}, 3, {160, 120}},
      {"6 bytes", {0x2c, 0x01, 0xc8, 0x00, 0x00, 0x00}, 6, {160, 120}},
      {"largest values", {0xff, 0x7f, 0xff, 0x7f}, 4, {480, 360}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Eight zeroed bytes cover the longest row, so a decoder that looks past a short record still
    // reads inside the buffer and the row fails by value.
    std::vector<unsigned char> buffer(8, 0);
    std::copy(row.bytes.begin(), row.bytes.end(), buffer.begin());
    EXPECT_EQ(navigatorSizeFromRecord(buffer.data(), row.count), row.expected);
  }
  // A null buffer gives the default even when the count claims a full record.
  EXPECT_EQ(navigatorSizeFromRecord(nullptr, 4), QSize(160, 120));
  unsigned char record[kNavigatorSizeRecordBytes];
  navigatorSizeToRecord(QSize(300, 70000), record);
  EXPECT_EQ(navigatorSizeFromRecord(record, 4), QSize(480, 360)); // the height was cut to 32767
}

// Checks the fit against the caps for extreme shapes and small frames. The first row is exact:
// 6000 x 4000 at a content diagonal of 200 gives 166 x 111, and with 19 and 12 added the panel is
// 185 x 123. In the 1 x 500 row no width is left for content, so the width is 19, and the height
// is the cap, 800 / 2 - 25 = 375.
TEST(NavigatorSidePanel, FitToImageTable) {
  TempSettings settings;
  struct Row {
    int64_t w, h;
    QSize frame, request;
    QSize expected; // (-1, -1): only the caps are checked
  };
  const Row rows[] = {
      {6000, 4000, {1000, 800}, {160, 120}, {185, 123}}, {6000, 4000, {1000, 500}, {480, 360}, {-1, -1}},
      {4000, 6000, {400, 800}, {480, 360}, {-1, -1}},    {1, 500, {1000, 800}, {160, 120}, {19, 375}},
      {500, 1, {1000, 800}, {160, 120}, {-1, -1}},       {1, 10000, {1000, 800}, {480, 360}, {-1, -1}},
      {10000, 1, {1000, 800}, {480, 360}, {-1, -1}},     {48, 20000, {1000, 800}, {160, 120}, {-1, -1}},
      {6000, 4000, {50, 40}, {160, 120}, {-1, -1}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << row.w << " x " << row.h << " in " << row.frame.width() << " x "
                                    << row.frame.height());
    auto image = geometryOnly(row.w, row.h);
    Page page(row.frame, image.get());
    NavigatorSidePanel *panel = attachedPanel(page);
    panel->fitToImage(image.get(), row.request.width(), row.request.height());
    // Half the frame's width, and half its height less 25, but at least 99 each way. The 50 x 40
    // frame shows why the floor matters: its halves give 25 and -5, and a negative limit is no
    // usable size, so both become 99.
    const QSize maxSize(std::max(row.frame.width() / 2, 99), std::max(row.frame.height() / 2 - 25, 99));
    EXPECT_LE(panel->width(), maxSize.width());
    EXPECT_LE(panel->height(), maxSize.height());
    EXPECT_GE(panel->width(), 0);
    EXPECT_GE(panel->height(), 0);
    // QSize counts as valid when neither side is negative, so (-1, -1) skips the exact comparison.
    if (row.expected.isValid()) {
      EXPECT_EQ(panel->size(), row.expected);
    }
    // The limits in the panel's fields must also be set on the widget, because Qt clamps a resize
    // to the widget's own minimum and maximum.
    EXPECT_EQ(panel->minimumSize(), panel->minimumPanelSize);
    EXPECT_EQ(panel->maximumSize(), panel->maximumPanelSize);
    EXPECT_TRUE(panel->isHidden()); // folded
  }
}

TEST(NavigatorSidePanel, MinimumAndMaximumFollowTheDiagonals) {
  TempSettings settings;
  auto image = geometryOnly(6000, 4000);
  Page page(QSize(1000, 800), image.get());
  NavigatorSidePanel *panel = attachedPanel(page);
  EXPECT_EQ(panel->size(), QSize(185, 123));
  // A content diagonal of 200 at 3:2 is 166 x 111, so the restored default already sits at the
  // minimum.
  EXPECT_EQ(panel->minimumPanelSize, QSize(185, 123));
  // A content diagonal of 600 would be 499 wide, 518 with the 19 added, which is over 500. The
  // width stops at 500 and the height follows from it: 481 / 1.5 = 320, plus 12, is 332.
  EXPECT_EQ(panel->maximumPanelSize, QSize(500, 332)); // diagonal 600 capped at half the frame's width
  // A larger request gets its own diagonal.
  panel->fitToImage(image.get(), 300, 200);
  EXPECT_NEAR(contentAspect(panel->size()), 1.5, 0.02);
  EXPECT_GT(panel->width(), 185);
}

TEST(NavigatorSidePanel, ZeroSideOrNoImageLeavesItHiddenAtTheRequestedSize) {
  TempSettings settings;
  auto image = geometryOnly(6000, 4000);
  auto flat = geometryOnly(0, 4000);
  Page page(QSize(1000, 800), image.get());
  NavigatorSidePanel *panel = attachedPanel(page);
  // Unfolded first, so that being hidden below is the work of fitToImage and not of the folded
  // state.
  panel->setUnfolded(true);
  ASSERT_TRUE(panel->isVisible());
  // With a zero side there is no aspect to keep: the requested size is used unchanged, and the
  // view gets its covered area back.
  panel->fitToImage(flat.get(), 200, 150);
  EXPECT_TRUE(panel->isHidden());
  EXPECT_EQ(panel->size(), QSize(200, 150));
  EXPECT_TRUE(page.view.obscuredRect.isNull());
  // A width of 210 instead of 200, so that the size left by the call before cannot satisfy the
  // check.
  panel->fitToImage(nullptr, 210, 150);
  EXPECT_TRUE(panel->isHidden());
  EXPECT_EQ(panel->size(), QSize(210, 150));
}

// Each row runs the whole restore on a fresh store. Bad records end at the default size, and a
// held Command key skips a record that the same table accepts without it.
TEST(NavigatorSidePanel, RestoreTable) {
  struct Row {
    const char *name;
    std::vector<unsigned char> record;
    bool commandKey;
    QSize expected;
  };
  const Row rows[] = {
      {"no record", {}, false, {160, 120}},
      {"700 x 500", {0xbc, 0x02, 0xf4, 0x01}, false, {480, 360}},
      {"300 x 200", {0x2c, 0x01, 0xc8, 0x00}, false, {300, 200}},
      {"3 bytes", {0x2c, 0x01, 0xc8}, false, {160, 120}},
      {"6 bytes", {0x2c, 0x01, 0xc8, 0x00, 0x00, 0x00}, false, {160, 120}},
      {"negative", {0xd4, 0xfe, 0x90, 0x01}, false, {160, 120}},
      {"diagonal under 200", {0x64, 0x00, 0x64, 0x00}, false, {160, 120}},
      {"Command key held", {0x2c, 0x01, 0xc8, 0x00}, true, {160, 120}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    TempSettings settings;
    // An empty vector means that the key is absent, which differs from a stored value of no bytes.
    if (!row.record.empty())
      writeSettingBinary(&settings.store, "NavigatorSidePanel", row.record.data(), unsigned(row.record.size()));
    setCommandKeyPressedForTesting(row.commandKey);
    // A view without image: the restored size stands unfitted.
    Page page(QSize(1000, 800));
    NavigatorSidePanel *panel = attachedPanel(page);
    // Taken back straight after the restore; the setting is global and would otherwise reach the
    // following rows and tests.
    setCommandKeyPressedForTesting(false);
    EXPECT_TRUE(panel->initialised);
    EXPECT_EQ(panel->size(), row.expected);
    EXPECT_TRUE(panel->isHidden());
    // Only once.
    settings.writeSize(400, 300);
    // The store now holds 400 x 300, a size that would be accepted, so an unchanged panel proves
    // that a second restore does not read it.
    panel->restoreSize();
    EXPECT_EQ(panel->size(), row.expected);
  }
}

TEST(NavigatorSidePanel, RestoreFitsToTheImageAndRunsFromItsPostedEvent) {
  TempSettings settings;
  auto image = geometryOnly(6000, 4000);
  Page page(QSize(1000, 800), image.get());
  auto *panel = new NavigatorSidePanel(nullptr);
  panel->setZoomView(&page.view);
  EXPECT_FALSE(panel->initialised);
  // This merely posts an event, so the panel stays uninitialised until the event is delivered.
  // Passing the receiver and the type to sendPostedEvents delivers just that event and leaves
  // other queued work alone.
  panel->requestRestoreSize();
  EXPECT_FALSE(panel->initialised);
  QApplication::sendPostedEvents(panel, NavigatorSidePanel::restoreEventType());
  EXPECT_TRUE(panel->initialised);
  EXPECT_EQ(panel->size(), QSize(185, 123));
}

// Unfolded is the stored wish and shown is its effect, which also needs an image. The two differ
// in the row without an image. A text that is not a boolean, or the number 7, falls back to
// folded.
TEST(NavigatorSidePanel, RestoreVisibleState) {
  struct Row {
    const char *name;
    const char *stored; // null: absent
    bool withImage;
    bool unfolded, shown;
  };
  const Row rows[] = {
      {"absent", nullptr, true, false, false},         {"true over an image", "1", true, true, true},
      {"true without image", "1", false, true, false}, {"false", "0", true, false, false},
      {"no boolean", "maybe", true, false, false},     {"another number", "7", true, false, false},
  };
  auto image = geometryOnly(6000, 4000);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    TempSettings settings;
    if (row.stored != nullptr)
      settings.store.setValue(QStringLiteral("NavigatorVisible"), QString::fromLatin1(row.stored));
    Page page(QSize(1000, 800), row.withImage ? image.get() : nullptr);
    auto *panel = new NavigatorSidePanel(nullptr);
    panel->setZoomView(&page.view);
    // Connected after the attachment and before the restore, so it counts the signals of the
    // restore.
    QSignalSpy unfolds(panel, &NavigatorSidePanel::unfoldStateChanged);
    panel->restoreSize();
    EXPECT_EQ(panel->unfolded, row.unfolded);
    EXPECT_EQ(unfolds.count(), row.unfolded ? 1 : 0);
    EXPECT_EQ(panel->isVisible(), row.shown);
    EXPECT_EQ(page.view.obscuredRect, row.shown ? panel->geometry() : QRect());
    // The wish was kept while there was nothing to show, so setting the image is enough;
    // setUnfolded is not called again.
    if (row.unfolded && !row.withImage) {
      // The image arrives: the panel shows.
      page.view.setSrcImage(image.get(), nullptr, QRect(), false);
      EXPECT_TRUE(panel->isVisible());
      EXPECT_EQ(page.view.obscuredRect, panel->geometry());
    }
  }
}

TEST(NavigatorSidePanel, FoldingAndTheStrip) {
  TempSettings settings;
  Corner corner(1);
  auto image = geometryOnly(6000, 4000);
  Page page(QSize(1000, 800), image.get());
  NavigatorSidePanel *panel = attachedPanel(page);
  QSignalSpy unfolds(panel, &NavigatorSidePanel::unfoldStateChanged);
  panel->setUnfolded(true);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(page.view.obscuredRect, panel->geometry());
  panel->setUnfolded(true); // no change, no signal
  EXPECT_EQ(unfolds.count(), 1);
  // The left strip, away from the move button, folds it.
  PanelMouse mouse(*panel);
  mouse.click(QPoint(4, panel->height() / 2));
  EXPECT_FALSE(panel->unfolded);
  EXPECT_TRUE(panel->isHidden());
  EXPECT_TRUE(page.view.obscuredRect.isNull());
  EXPECT_EQ(unfolds.count(), 2);
  // At the bottom-left corner 25 rows stay free for the toolbar.
  EXPECT_EQ(panel->geometry().bottom(), page.frame.height() - 26);
  EXPECT_EQ(panel->x(), 0);
}

TEST(NavigatorSidePanel, UnfoldingWithoutImageWaitsForTheImage) {
  TempSettings settings;
  auto image = geometryOnly(3000, 4000);
  Page page(QSize(1000, 800));
  NavigatorSidePanel *panel = attachedPanel(page);
  panel->setUnfolded(true);
  EXPECT_TRUE(panel->unfolded);
  EXPECT_TRUE(panel->isHidden());
  EXPECT_TRUE(page.view.obscuredRect.isNull());
  page.view.setSrcImage(image.get(), nullptr, QRect(), false);
  EXPECT_TRUE(panel->isVisible());
  // The arriving image must also refit the panel. At the restored 160 x 120 the content aspect
  // would be 141 / 108 = 1.31 instead of 0.75.
  EXPECT_NEAR(contentAspect(panel->size()), 0.75, 0.02);
  EXPECT_EQ(page.view.obscuredRect, panel->geometry());
}

TEST(NavigatorSidePanel, MoveButtonFlipsTheCorner) {
  TempSettings settings;
  Corner corner(1);
  auto image = geometryOnly(6000, 4000);
  Page page(QSize(1000, 800), image.get());
  NavigatorSidePanel *panel = attachedPanel(page);
  panel->setUnfolded(true);
  QSignalSpy moves(panel, &NavigatorSidePanel::positionChanged);
  PanelMouse mouse(*panel);
  ASSERT_FALSE(panel->moveToTopIcon.isNull());
  // In the bottom-left corner the button is at the top end of the strip. After the flip it is at
  // the bottom end, which is why the second click goes to height - 3.
  mouse.click(QPoint(2, 2));
  // The flip is written to the shared options record, so a placement made later finds the new
  // corner there.
  EXPECT_EQ(corner.options.m_navigatorPosition, 0);
  EXPECT_EQ(panel->pos(), QPoint(0, 0));
  EXPECT_EQ(page.view.obscuredRect, panel->geometry());
  EXPECT_EQ(moves.count(), 1);
  EXPECT_TRUE(panel->unfolded);
  mouse.click(QPoint(2, panel->height() - 3));
  EXPECT_EQ(corner.options.m_navigatorPosition, 1);
  // With a height of 123 this is 800 - 123 - 25 = 652.
  EXPECT_EQ(panel->y(), 800 - panel->height() - 25);
  EXPECT_EQ(moves.count(), 2);
  // A corner value other than 0 or 1 counts as the top-left corner.
  corner.options.m_navigatorPosition = 5;
  // placePanel looks the corner up again, so a changed record takes effect at the next placement.
  panel->placePanel(panel->width(), panel->height());
  EXPECT_EQ(panel->pos(), QPoint(0, 0));
}

TEST(NavigatorSidePanel, NoOptionsRecordMeansTheBottomLeftCorner) {
  TempSettings settings;
  BaseOptions *saved = globalOptions;
  // Set by hand because Corner always installs a record. It must be null before the panel is
  // attached and placed.
  globalOptions = nullptr;
  auto image = geometryOnly(6000, 4000);
  Page page(QSize(1000, 800), image.get());
  NavigatorSidePanel *panel = attachedPanel(page);
  EXPECT_EQ(panel->y(), 800 - panel->height() - 25);
  // Nothing above leaves the test early, so this line is reached. An ASSERT between the two
  // assignments could return first and leave later tests without a record.
  globalOptions = saved;
}

TEST(NavigatorSidePanel, ResizingFromTheFreeEdges) {
  auto image = geometryOnly(6000, 4000);
  struct Drag {
    const char *name;
    int corner;
    QPoint local; // from the panel's right (x < 0) or bottom (y < 0) edge when negative
    QPoint delta;
    Qt::CursorShape cursor;
    QSize expected; // (-1, -1): unchanged
  };
  // The dragged side sets the size and the other follows the aspect. Top edge by -60: the height
  // is 123 + 60 = 183, its content 171, times 1.5 is 256, plus 19 is a width of 275. In the corner
  // drag by (40, -10) the width decides: 185 + 40 = 225 has 206 of content, which gives 137 + 12 =
  // 149 rows, not 133. Edges that lie on the frame's border do not resize.
  const Drag drags[] = {
      {"bottom-left: top edge", 1, {90, 2}, {0, -60}, Qt::SizeVerCursor, {275, 183}},
      {"bottom-left: top-right corner", 1, {-2, 2}, {40, -10}, Qt::SizeBDiagCursor, {225, 149}},
      {"bottom-left: right edge", 1, {-2, 60}, {40, 0}, Qt::SizeHorCursor, {225, 149}},
      {"bottom-left: bottom edge", 1, {90, -2}, {0, 60}, Qt::ArrowCursor, {-1, -1}},
      {"top-left: bottom edge", 0, {90, -2}, {0, 60}, Qt::SizeVerCursor, {275, 183}},
      {"top-left: bottom-right corner", 0, {-2, -2}, {40, 10}, Qt::SizeFDiagCursor, {225, 149}},
      {"top-left: top edge", 0, {90, 2}, {0, -60}, Qt::ArrowCursor, {-1, -1}},
      {"the inside", 0, {90, 60}, {30, 30}, Qt::ArrowCursor, {-1, -1}},
  };
  for (const Drag &d : drags) {
    SCOPED_TRACE(d.name);
    TempSettings settings; // each panel writes its size when it goes
    Corner corner(d.corner);
    Page page(QSize(1000, 800), image.get());
    NavigatorSidePanel *panel = attachedPanel(page);
    panel->setUnfolded(true);
    // The expected sizes are worked out from this one, so the row cannot be judged if the start
    // differs.
    ASSERT_EQ(panel->size(), QSize(185, 123));
    // Negative values can be resolved only now that the panel has its fitted size: -2 becomes
    // column 183 of 185.
    const QPoint local(d.local.x() < 0 ? panel->width() + d.local.x() : d.local.x(),
                       d.local.y() < 0 ? panel->height() + d.local.y() : d.local.y());
    PanelMouse mouse(*panel);
    mouse.hover(local);
    EXPECT_EQ(shapeOf(*panel), d.cursor);
    mouse.drag(local, d.delta);
    EXPECT_FALSE(panel->resizing);
    EXPECT_EQ(panel->size(), d.expected.isValid() ? d.expected : QSize(185, 123));
    EXPECT_NEAR(contentAspect(panel->size()), 1.5, 0.02);
    // The anchored corner stays where it was.
    if (d.corner == 1) {
      EXPECT_EQ(panel->geometry().bottom(), 800 - 26);
    } else {
      EXPECT_EQ(panel->pos(), QPoint(0, 0));
    }
    EXPECT_EQ(page.view.obscuredRect, panel->geometry());
  }
}

TEST(NavigatorSidePanel, ResizingStopsAtTheLimitsAndHalfTheFrame) {
  // Shared by the three frames, so a panel starts from the size and state the one before wrote.
  // The checks are therefore bounds and not exact sizes.
  TempSettings settings;
  Corner corner(0);
  auto image = geometryOnly(6000, 4000);
  const QSize frames[] = {{1000, 800}, {600, 500}, {300, 900}};
  for (QSize frame : frames) {
    SCOPED_TRACE(testing::Message() << frame.width() << " x " << frame.height());
    Page page(frame, image.get());
    NavigatorSidePanel *panel = attachedPanel(page);
    panel->setUnfolded(true);
    PanelMouse mouse(*panel);
    // Far beyond the limits in both directions, so the clamping alone decides the result. For the
    // 600 x 500 frame the caps are 300 and 225.
    mouse.drag(QPoint(panel->width() - 2, panel->height() - 2), QPoint(2000, 2000));
    EXPECT_LE(panel->width(), frame.width() / 2);
    EXPECT_LE(panel->height(), frame.height() / 2 - 25);
    EXPECT_LE(panel->width(), panel->maximumPanelSize.width());
    // The grip is computed again from the enlarged panel; the earlier position would now be inside
    // it and start no resize.
    mouse.drag(QPoint(panel->width() - 2, panel->height() - 2), QPoint(-2000, -2000));
    EXPECT_GE(panel->width(), panel->minimumPanelSize.width());
    // In a low frame the height cap can lie under the minimum height, and then the cap wins.
    EXPECT_GE(panel->height(), std::min(panel->minimumPanelSize.height(), frame.height() / 2 - 25));
  }
}

TEST(NavigatorSidePanel, ProgressBarKeepsClearOfTheUnfoldedPanel) {
  TempSettings settings;
  Corner corner(0);
  auto image = geometryOnly(6000, 4000);
  Page page(QSize(1000, 800), image.get());
  NavigatorSidePanel *panel = attachedPanel(page);
  panel->setUnfolded(true);
  page.view.progress = 30;
  page.view.updateProgressBar(true, page.view.visibleImageArea(0));
  // The bar's geometry is in scene coordinates, so the panel's right edge is converted before the
  // comparison, with one unit allowed for rounding.
  EXPECT_GE(page.view.progressBar->geometry.left(), page.view.mapToScene(QPoint(panel->width(), 0)).x() - 1.0);
  panel->setUnfolded(false);
  page.view.updateProgressBar(true, page.view.visibleImageArea(0));
  // Folding clears the covered area, and the next update lets the bar start at the left of the
  // visible image again.
  EXPECT_NEAR(page.view.progressBar->geometry.left(), page.view.visibleImageArea(0).left(), 1.0);
}

TEST(NavigatorSidePanel, AttachingToAnotherFrameKeepsStateAndSize) {
  TempSettings settings;
  Corner corner(1);
  auto wide = geometryOnly(6000, 4000);
  auto tall = geometryOnly(3000, 4000);
  Page first(QSize(1000, 800), wide.get());
  Page second(QSize(900, 700), tall.get());
  NavigatorSidePanel *panel = attachedPanel(first);
  panel->setUnfolded(true);
  panel->fitToImage(wide.get(), 300, 200);
  // The diagonal of the content is what carries over to an image of another shape; width and
  // height cannot both stay when the aspect goes from 1.5 to 0.75. Rounding each side to whole
  // pixels explains the tolerance of 3.
  const double diagonal = std::hypot(panel->width() - 19, panel->height() - 12);
  panel->setZoomView(&second.view);
  EXPECT_EQ(panel->parentWidget(), &second.frame);
  EXPECT_TRUE(panel->unfolded);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_NEAR(contentAspect(panel->size()), 0.75, 0.02);
  EXPECT_NEAR(std::hypot(panel->width() - 19, panel->height() - 12), diagonal, 3.0);
  EXPECT_EQ(panel->y(), 700 - panel->height() - 25);
  EXPECT_EQ(second.view.obscuredRect, panel->geometry());
  // The old view must be released, or it would go on keeping an area clear for a panel that has
  // left.
  EXPECT_TRUE(first.view.obscuredRect.isNull());
  EXPECT_EQ(panel->zoomViewNavigator->view, &second.view);
  // The second frame's resizes refit it; the first one's no longer reach it.
  const QSize before = panel->size();
  first.frame.resize(400, 300);
  EXPECT_EQ(panel->size(), before);
  second.frame.resize(300, 700);
  // Half of the new width of 300, so the panel has followed this frame's resize.
  EXPECT_LE(panel->width(), 150);
  // Another kind of parent: attached, without the resize connection.
  QWidget plain;
  plain.resize(800, 600);
  ZoomView third(&plain, true);
  third.setSrcImage(wide.get(), nullptr, QRect(), false);
  panel->setZoomView(&third);
  EXPECT_EQ(panel->parentWidget(), &plain);
  plain.resize(300, 300);
  panel->setZoomView(&second.view); // back under a frame that deletes it
}

TEST(NavigatorSidePanel, DestructionWritesTheKeysAndANewPanelRestoresThem) {
  TempSettings settings;
  Corner corner(1);
  auto image = geometryOnly(6000, 4000);
  QSize saved;
  {
    Page page(QSize(1000, 800), image.get());
    NavigatorSidePanel *panel = attachedPanel(page);
    panel->fitToImage(image.get(), 330, 220);
    panel->setUnfolded(true);
    saved = panel->size();
    ZoomView *view = &page.view;
    // Deleted by hand while the view still lives, so that the view can be checked afterwards. A
    // deleted child leaves its parent's list, so the frame does not delete it again.
    delete panel;
    EXPECT_TRUE(view->obscuredRect.isNull());
  }
  // Larger than the record, so that a value longer than four bytes would show in the returned
  // length.
  unsigned char record[8];
  ASSERT_EQ(readSettingBinary(&settings.store, "NavigatorSidePanel", record, sizeof record), 4);
  EXPECT_EQ(navigatorSizeFromRecord(record, 4), saved);
  EXPECT_TRUE(readSettingBool(&settings.store, "NavigatorVisible", false));

  Page page(QSize(1000, 800), image.get());
  NavigatorSidePanel *panel = attachedPanel(page);
  EXPECT_TRUE(panel->unfolded);
  EXPECT_TRUE(panel->isVisible());
  // The restored size is fitted to the image once more, and rounding may shift a side by one
  // pixel.
  EXPECT_NEAR(panel->width(), saved.width(), 1);
  EXPECT_NEAR(panel->height(), saved.height(), 1);
}

TEST(NavigatorSidePanel, AViewThatDiesFirstLeavesNoDanglingPanel) {
  TempSettings settings;
  auto image = geometryOnly(6000, 4000);
  ViewerFrame frame;
  frame.resize(1000, 800);
  // On the heap and not in a Page, because the view has to be deleted while the frame and the
  // panel live on.
  auto *view = new ZoomView(&frame, true);
  view->setSrcImage(image.get(), nullptr, QRect(), false);
  auto *panel = new NavigatorSidePanel(nullptr);
  panel->setZoomView(view);
  panel->restoreSize();
  delete view;
  // The panel belongs to the frame and survives; its pointer to the view must be cleared, since
  // the resize and the unfolding below would use it.
  EXPECT_EQ(panel->view, nullptr);
  frame.resize(900, 700); // the resize slot runs without a view
  panel->setUnfolded(true);
  EXPECT_TRUE(panel->isHidden());
}

TEST(NavigatorSidePanel, Screenshots) {
  TempSettings settings;
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  auto image = makeChart(1200, 800, kSampleUInt8, false, false);
  const QString dir = QString::fromUtf8(ZI_SCREENSHOT_DIR) + QStringLiteral("/viewer");
  // QImage::save does not create missing folders.
  QDir().mkpath(dir);
  const struct {
    bool dark;
    const char *look;
  } looks[] = {{false, "system"}, {true, "dark"}};
  const struct {
    int corner;
    bool unfolded;
    const char *name;
  } states[] = {{1, true, "bottomleft"}, {0, true, "topleft"}, {1, false, "folded"}};
  for (const auto &look : looks) {
    if (look.dark)
      stylist->applyDarkStyle(nullptr, 0.2f);
    else
      stylist->applySystemStyle();
    for (const auto &state : states) {
      SCOPED_TRACE(testing::Message() << look.look << " " << state.name);
      Corner corner(state.corner);
      ViewerFrame frame;
      frame.setFrameShape(QFrame::Box);
      frame.setFrameShadow(QFrame::Sunken);
      frame.resize(720, 480);
      ProfilePageView view(&frame, true);
      setUpProfileView(view, true);
      // One pixel in from each side, 720 - 2 by 480 - 2, so that the view does not cover the
      // frame's border.
      view.setGeometry(1, 1, 718, 478);
      frame.show();
      view.setSrcImage(image.get(), nullptr, QRect(), false);
      view.setSelection(QRect(700, 300, 192, 192), Bool(false));
      view.scrollToImagePoint(QPoint(500, 200));
      auto *panel = new NavigatorSidePanel(nullptr);
      panel->setZoomView(&view);
      panel->restoreSize();
      // A fixed request, so that the picture does not depend on the size the previous panel left
      // in the shared store.
      panel->fitToImage(image.get(), 260, 180);
      panel->setUnfolded(state.unfolded);
      EXPECT_EQ(panel->isVisible(), state.unfolded);
      // Lets pending layout and paint events run before the frame is grabbed.
      QApplication::processEvents();
      const QImage shot = frame.grab().toImage();
      const QString name =
          QStringLiteral("%1/navigator_%2_%3.png").arg(dir, QLatin1String(state.name), QLatin1String(look.look));
      EXPECT_TRUE(shot.save(name));
      // The panel stores its visibility when it goes, so it is folded first and the next one does
      // not start unfolded.
      panel->setUnfolded(false);
    }
  }
  // The look applies to the whole application, and the loop ends with the dark one; tests that run
  // later expect the system look.
  stylist->applySystemStyle();
}
