// The calibration target: the chart's geometry and colours, the text fitting, small drawings, saving
// through the file-dialog hook, the full-screen window offscreen, the web link and the help key.
#include "ui/tools/CalibrationTarget.h"
#include "ui/tools/CalibrationTargetDialog.h"

#include "host/core/PluginEnvironment.h"
#include "task/ZITask.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/ui/tools/ToolsFixtures.h"
#include "ui/tools/ProfileViewerDialog.h"
#include "ui/widgets/ModalHooks.h"
#include "ui/widgets/WebLinks.h"
#include "ui/widgets/WindowUtilities.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>
#include <vector>

using namespace toolstests;

namespace {

// Colours here carry no alpha byte, while a pixel read from an RGB32 image has 0xFF on top, so the
// two compare equal only after masking with 0xFFFFFF, as at() does.
const QRgb kBackground = 0x969696;
// Entries 0 to 7 belong to the left block and 8 to 15 to the right one, each block read row by row
// with two squares to a row.
const QRgb kSquares[16] = {0x000000, 0x806080, 0x200020, 0x507050, 0x103010, 0x604060, 0x402040, 0x305030,
                           0xA080A0, 0xFFFFFF, 0x90B090, 0xFFE0FF, 0xC0A0C0, 0xD0F0D0, 0xB0D0B0, 0xE0C0E0};

QImage drawnChart(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::red); // anything the chart leaves undrawn shows
  drawCalibrationTarget(width, height, height, &image);
  return image;
}

// The mask drops the alpha byte: an opaque background pixel reads 0xFF969696 and becomes 0x969696.
QRgb at(const QImage &image, int x, int y) {
  return image.pixel(x, y) & 0xFFFFFF;
}

/// The bounding box of pixels other than the background in a region.
QRect inkBox(const QImage &image, const QRect &region) {
  // Starts as a null rectangle, which united() ignores, so the first ink pixel sets the box and
  // later ones widen it. A region without ink gives the null rectangle back, and callers test that
  // with isNull().
  QRect box;
  for (int y = region.top(); y <= region.bottom(); ++y)
    for (int x = region.left(); x <= region.right(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) != kBackground)
        box = box.united(QRect(x, y, 1, 1));
  return box;
}

// Expected layout for one image size, in whole-image pixels, so the band offsets dx and dy are
// already included in rows, columns and panel. The first two columns are the left block's, the
// last two the right block's.
struct ChartCase {
  int width, height;
  // The distance between opposite outlines, not a pixel count: a square at 12 with side 253 has
  // its outlines at 12 and 265 and so covers 254 pixels.
  int side;
  int rows[4];
  int columns[4];
  QRect panel; // left, top, width, height
  // Width of the left band and height of the top band, left over once the 4:3 area is centred.
  // 1920 x 1080 holds a 1440 wide area, so dx is (1920 - 1440) / 2 = 240; 1280 x 1024 holds a 960
  // high one, so dy is 32.
  int dx, dy;
};

TEST(CalibrationChart, SquaresPanelAndBandsWhereTheyBelong) {
  const ChartCase cases[] = {
      {1440, 1080, 253, {12, 279, 546, 813}, {12, 278, 906, 1172}, QRect(546, 352, 347, 375), 0, 0},
      {1920, 1080, 253, {12, 279, 546, 813}, {252, 518, 1146, 1412}, QRect(786, 352, 347, 375), 240, 0},
      {1024, 768, 180, {9, 198, 388, 578}, {9, 198, 644, 833}, QRect(388, 250, 246, 266), 0, 0},
      {1280, 1024, 225, {43, 280, 517, 754}, {11, 248, 805, 1042}, QRect(485, 345, 308, 333), 0, 32},
  };
  for (const ChartCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const CalibrationTargetArea area = calibrationTargetArea(c.width, c.height);
    EXPECT_EQ(area.dx, c.dx);
    EXPECT_EQ(area.dy, c.dy);
    const QImage chart = drawnChart(c.width, c.height);
    for (int i = 0; i < 16; ++i) {
      // i / 8 picks the block and i % 2 the column inside it, while (i % 8) / 2 on the next line
      // picks the row. Square 11 gets column index 2 * 1 + 1 = 3 and row index 3 / 2 = 1, which in
      // the first case is x 1172, y 279.
      const int x = c.columns[2 * (i / 8) + i % 2];
      const int y = c.rows[(i % 8) / 2];
      const int middle = y + c.side / 2;
      SCOPED_TRACE(testing::Message() << "square " << i << " at " << x << ", " << y);
      EXPECT_EQ(at(chart, x + c.side / 2, middle), kSquares[i]);
      EXPECT_EQ(at(chart, x, middle), 0u) << "left outline";
      EXPECT_EQ(at(chart, x + c.side, middle), 0u) << "right outline";
      EXPECT_EQ(at(chart, x + c.side / 2, y), 0u) << "top outline";
      // Pixels one step outside the outline must be background again, which pins the outline to a
      // single pixel and the square to its exact place.
      EXPECT_EQ(at(chart, x - 1, middle), kBackground) << "beside";
      EXPECT_EQ(at(chart, x + c.side + 1, middle), kBackground) << "beside";
      EXPECT_EQ(at(chart, x + c.side / 2, y - 1), kBackground) << "above";
    }
    const QRect &p = c.panel;
    const int middle = p.top() + p.height() / 2;
    // qRgb() sets the alpha byte to 0xFF, so it has to be masked off before comparing with at().
    EXPECT_EQ(at(chart, p.left() + p.width() / 2, middle), qRgb(0x70, 0x90, 0x70) & 0xFFFFFF);
    EXPECT_EQ(at(chart, p.left(), middle), 0u);
    // As with the squares, the far outline lies at left + width, one pixel beyond what
    // QRect::right() would give.
    EXPECT_EQ(at(chart, p.left() + p.width(), middle), 0u);
    EXPECT_EQ(at(chart, p.left() - 1, middle), kBackground);
    EXPECT_EQ(at(chart, p.left() + p.width() + 1, middle), kBackground);
    EXPECT_EQ(at(chart, p.left() + p.width() / 2, p.top()), 0u);
    EXPECT_EQ(at(chart, p.left() + p.width() / 2, p.top() + p.height()), 0u);
    // The margins of the 4:3 area stay background, corner to corner.
    EXPECT_EQ(at(chart, 0, 0), kBackground);
    EXPECT_EQ(at(chart, c.width - 1, c.height - 1), kBackground);
    if (c.dx > 0) {
      // With dx 240 the region covers x 0 to 239, stopping just before the 4:3 area, so one stray
      // pixel of ink in the band makes the box non-null.
      EXPECT_TRUE(inkBox(chart, QRect(0, 0, c.dx, c.height)).isNull()) << "left band";
    }
    if (c.dy > 0) {
      EXPECT_TRUE(inkBox(chart, QRect(0, 0, c.width, c.dy)).isNull()) << "top band";
    }
  }
}

TEST(CalibrationChart, BothTextsFitThePanelSizedBox) {
  const QImage chart = drawnChart(1440, 1080);
  const QRect panel(546, 352, 347, 375);
  // Between the two square blocks, above and below the panel.
  const QRect upper = inkBox(chart, QRect(532, 0, 905 - 532, panel.top()));
  // Both search regions run from x 532, one past the second column's right outline at 278 + 253 =
  // 531, to x 904, short of the third column at 906. The extra 1 in the top skips the panel's
  // lower outline at 352 + 375 = 727; otherwise that line would count as text.
  const QRect lower =
      inkBox(chart, QRect(532, panel.top() + panel.height() + 1, 905 - 532, 1080 - panel.top() - panel.height() - 1));
  for (const QRect &text : {upper, lower}) {
    SCOPED_TRACE(testing::Message() << text.x() << ", " << text.y() << " " << text.width() << " x " << text.height());
    ASSERT_FALSE(text.isNull());
    EXPECT_LE(text.width(), panel.width());
    EXPECT_LE(text.height(), panel.height());
    // Centred on the chart's middle.
    EXPECT_NEAR(text.center().x(), 720, 6);
  }
  // Each fills most of the box in one direction.
  EXPECT_GT(upper.width(), panel.width() * 3 / 4);
  // Integer arithmetic: 347 * 3 / 4 is 260, so a text of 261 pixels or more passes.
  EXPECT_GT(lower.width(), panel.width() * 3 / 4);
  // The upper text stands in the band above the panel, the lower one in the band below.
  EXPECT_LT(upper.bottom(), panel.top());
  EXPECT_GT(lower.top(), panel.top() + panel.height());
}

TEST(CalibrationChart, FittingGrowsAShortTextUntilItMeetsTheBox) {
  QImage image(400, 300, QImage::Format_RGB32);
  QPainter painter(&image);
  const struct {
    QRect box;
    const char *text;
  } cases[] = {
      {QRect(0, 0, 347, 375), "Hi"}, {QRect(0, 0, 300, 40), "Short"}, {QRect(0, 0, 60, 300), "Tall\nand\nthin"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // The fitted font stays set on the painter, so each case starts again from the application
    // font; without this the growth check below would compare with the previous case's result.
    painter.setFont(QApplication::font());
    const double before = painter.font().pointSizeF();
    fitFontToRect(painter, Qt::AlignCenter, c.box, QString::fromLatin1(c.text));
    EXPECT_GT(painter.font().pointSizeF(), before);
    const QRect fitted =
        painter.fontMetrics().boundingRect(c.box, Qt::AlignCenter | Qt::TextDontClip, QString::fromLatin1(c.text));
    // Hinting makes widths grow a little unevenly with the size: within a few per cent of the box.
    EXPECT_LE(fitted.width(), c.box.width() * 103 / 100);
    EXPECT_LE(fitted.height(), c.box.height() * 103 / 100);
    // One direction is enough, because a text rarely has the proportions of its box. For the 300 x
    // 40 box the text must reach a width of 285 or a height of 38, while the limits above allow
    // 309 and 41.
    EXPECT_TRUE(fitted.width() >= c.box.width() * 95 / 100 || fitted.height() >= c.box.height() * 95 / 100)
        << fitted.width() << " x " << fitted.height();
  }
  // Nothing to measure: the font stays.
  const QFont font = painter.font();
  fitFontToRect(painter, Qt::AlignCenter, QRect(0, 0, 100, 100), QString());
  fitFontToRect(painter, Qt::AlignCenter, QRect(0, 0, 0, 50), QStringLiteral("text"));
  EXPECT_EQ(painter.font(), font);
}

// Global because a Qt message handler is a plain function and cannot capture a local counter.
int g_warnings = 0;
void countWarnings(QtMsgType type, const QMessageLogContext &, const QString &) {
  // Warnings, critical and fatal messages count; debug and info output does not.
  if (type != QtDebugMsg && type != QtInfoMsg)
    ++g_warnings;
}

TEST(CalibrationChart, TinyDrawingsKeepTheFieldAndWarnNothing) {
  for (QSize size : {QSize(1, 1), QSize(7, 5), QSize(111, 84), QSize(0, 0)}) {
    SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
    g_warnings = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countWarnings);
    // A 0 x 0 QImage is null and painting on it makes Qt itself warn, so the empty size is drawn
    // onto a 1 x 1 image with only the chart's dimensions set to zero.
    QImage image = size.isEmpty() ? QImage(1, 1, QImage::Format_RGB32) : drawnChart(size.width(), size.height());
    if (size.isEmpty())
      drawCalibrationTarget(0, 0, 0, &image);
    // Put back before the expectations, so the counter covers just the drawing and later messages
    // go to the usual handler.
    qInstallMessageHandler(previous);
    EXPECT_EQ(g_warnings, 0);
    // Drawn over: field or outline, never the red left underneath.
    if (!size.isEmpty()) {
      // The last pixel is the one a size rounded down would miss. The empty size is left out
      // because its image was never filled with red.
      EXPECT_NE(at(image, size.width() - 1, size.height() - 1), 0xFF0000u);
    }
  }
}

// ---- Saving through the file-dialog hook.

class SaveChart : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  /// Runs the Save command with `answer` queued; returns the file requests' count.
  void save(const QString &answer) {
    // The answer has to be queued before the click, since the click runs the whole Save command
    // before it returns. Callers read the outcome from recorder and files(); an empty answer
    // stands for a cancelled dialog.
    CalibrationTargetDialog dialog(nullptr);
    recorder.queueFileAnswer(answer);
    QTest::mouseClick(dialog.saveTargetButton, Qt::LeftButton);
  }
  QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
  QStringList files() const {
    QStringList names = QDir(m_dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    // Plain string order puts capitals first, so X.PNG comes before chart.png. Expected lists must
    // be written in that order.
    names.sort();
    return names;
  }

  // Made anew for each test, but it keeps collecting over several save() calls within one, so
  // counts of requests and boxes add up.
  ModalRecorder recorder;
  QTemporaryDir m_dir;
};

TEST_F(SaveChart, AsksWithTheCaptionFilterAndPicturesFolderAndAddsTheExtension) {
  save(path(QStringLiteral("chart")));
  ASSERT_EQ(recorder.fileRequests.size(), 1u);
  const FileDialogRequest &request = recorder.fileRequests[0];
  EXPECT_EQ(request.kind, FileDialogRequest::Save);
  EXPECT_EQ(request.caption, QLatin1String("Select file name to save the Calibration Target"));
  EXPECT_EQ(request.filter, QLatin1String("PNG (*.png)"));
  EXPECT_EQ(request.folder, QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).value(0) +
                                QLatin1String("/Calibration Target.png"));
  EXPECT_EQ(request.options, kFileDialogOptions);
  EXPECT_EQ(files(), QStringList{QStringLiteral("chart.png")});

  // An extension in capitals is accepted as it stands: the file is not named X.PNG.png.
  save(path(QStringLiteral("X.PNG")));
  EXPECT_EQ(files(), (QStringList{QStringLiteral("X.PNG"), QStringLiteral("chart.png")}));
  EXPECT_TRUE(recorder.boxes.empty());

  // A cancelled dialog writes nothing.
  save(QString());
  EXPECT_EQ(files().size(), 2);
}

TEST_F(SaveChart, TheImageIsTheDesktopCutToFourByThree) {
  struct Case {
    QVector<QRect> screens; // empty: the offscreen platform's own 800 x 600
    QSize expected;
  };
  // The larger 4:3 area that fits is expected, with fractions dropped: 1280 x 1024 is limited by
  // its width to 1280 * 3 / 4 = 960 rows, and 2560 x 1600 by its height to 1600 * 4 / 3 = 2133
  // columns. Two screens side by side count as one 2560 x 1024 desktop, giving 1365 x 1024.
  const Case cases[] = {
      {{}, QSize(800, 600)},
      {{QRect(0, 0, 1920, 1080)}, QSize(1440, 1080)},
      {{QRect(0, 0, 1280, 1024)}, QSize(1280, 960)},
      {{QRect(0, 0, 2560, 1600)}, QSize(2133, 1600)},
      {{QRect(0, 0, 1280, 1024), QRect(1280, 0, 1280, 1024)}, QSize(1365, 1024)},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.expected.width() << " x " << c.expected.height());
    // Declared outside the condition so that the fake screens last through save() and are gone
    // before the next case sets up its own.
    std::unique_ptr<FakeScreens> screens;
    if (!c.screens.isEmpty())
      screens = std::make_unique<FakeScreens>(c.screens);
    // A new name for each case, so a save that fails cannot be hidden by the image of an earlier
    // one.
    const QString file = path(QStringLiteral("target%1.png").arg(n++));
    save(file);
    QImageReader reader(file);
    EXPECT_EQ(reader.format(), QByteArray("png"));
    const QImage image = reader.read();
    EXPECT_EQ(image.size(), c.expected);
    if (!image.isNull()) {
      EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, kBackground);
    }
  }
}

TEST_F(SaveChart, AnUnwritableFolderShowsTheErrorAndWritesNothing) {
  {
    QFile blocker(path(QStringLiteral("plain-file")));
    // Opening for writing creates the file, and the end of the block closes it, still empty,
    // before the save.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  // A folder below a regular file cannot exist, whoever runs the test.
  const QString target = path(QStringLiteral("plain-file/chart.png"));
  save(target);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].title, QLatin1String("Error"));
  EXPECT_EQ(recorder.boxes[0].message,
            QLatin1String("Zolt Image could not save the Calibration Target image to file:\n") + target);
  EXPECT_EQ(files(), QStringList{QStringLiteral("plain-file")});
  // Still zero bytes, so the failed save did not write into the blocking file either.
  EXPECT_EQ(QFileInfo(path(QStringLiteral("plain-file"))).size(), 0);
}

// ---- The full-screen window, offscreen (the platform's one 800 x 600 screen).

/// Shows the window the Display command runs, lets `act` work on it and answers its result.
int runDisplayed(const std::function<void(QDialog &)> &act) {
  // Stays -1 if the hook never runs, which matches neither Rejected (0) nor Accepted (1).
  int result = -1;
  // The hook takes the place of the modal loop, so act must close the dialog itself; the result is
  // read after that.
  ModalDialogHook previous = setModalDialogHook([&](QDialog &dialog) {
    dialog.show();
    QCoreApplication::processEvents();
    act(dialog);
    EXPECT_FALSE(dialog.isFullScreen()) << "still full screen after the run";
    result = dialog.result();
    return result;
  });
  CalibrationTargetDialog instructions(nullptr);
  QTest::mouseClick(instructions.displayTargetButton, Qt::LeftButton);
  // The hook refers to locals of this function, so it must be replaced before they go out of
  // scope.
  setModalDialogHook(std::move(previous));
  return result;
}

TEST(CalibrationTable, CoversTheScreenWithTheCloseButtonNearTheChartsBottom) {
  for (bool byEscape : {true, false}) {
    SCOPED_TRACE(byEscape ? "Escape" : "Close");
    const int result = runDisplayed([byEscape](QDialog &dialog) {
      EXPECT_TRUE(dialog.isFullScreen());
      EXPECT_EQ(dialog.geometry(), QRect(0, 0, 800, 600));
      EXPECT_EQ(dialog.parentWidget(), nullptr);
      EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
      EXPECT_EQ(dialog.windowType(), Qt::Popup);
      auto *close = dialog.findChild<QPushButton *>();
      // Leaves only this lambda when it fails; runDisplayed() then goes on and also reports the
      // window that is still full screen.
      ASSERT_NE(close, nullptr);
      EXPECT_EQ(close->text(), QLatin1String("Close"));
      const QSize hint = close->sizeHint();
      // An 800 x 600 screen is already 4:3, so the chart ends at the screen's bottom edge and the
      // button's lower edge sits 9 pixels above it.
      EXPECT_EQ(close->geometry(),
                QRect((800 - hint.width()) / 2, 600 - 9 - hint.height(), hint.width(), hint.height()));
      if (byEscape)
        QTest::keyClick(&dialog, Qt::Key_Escape);
      else
        QTest::mouseClick(close, Qt::LeftButton);
    });
    EXPECT_EQ(result, int(QDialog::Rejected));
  }
}

TEST(CalibrationTable, TakesTheScreenOfItsParent) {
  FakeScreens screens({QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)});
  // The 1280 x 1024 screen has bands, so its chart ends at 32 + 960 = 992 rather than 1024; this
  // case tells a button placed by the chart from one placed by the screen.
  const struct {
    QPoint parentAt;
    QRect screen;
    int chartBottom; // dy + H of the screen's 4:3 area
  } cases[] = {{QPoint(1400, 100), QRect(1280, 0, 1920, 1080), 1080}, {QPoint(100, 100), QRect(0, 0, 1280, 1024), 992}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.chartBottom);
    QWidget parent;
    // The parent is never shown; its position alone decides the screen.
    parent.setGeometry(QRect(c.parentAt, QSize(300, 200)));
    CalibrationTableDialog table(&parent);
    // The parent passed in serves to choose the screen and does not become the table's Qt parent.
    EXPECT_EQ(table.parentWidget(), nullptr);
    EXPECT_EQ(table.geometry(), c.screen);
    auto *close = table.findChild<QPushButton *>();
    ASSERT_NE(close, nullptr);
    const QSize hint = close->sizeHint();
    // Relative to the table, so the second screen's left edge at 1280 does not enter the sum.
    EXPECT_EQ(close->geometry(), QRect((c.screen.width() - hint.width()) / 2, c.chartBottom - 9 - hint.height(),
                                       hint.width(), hint.height()));
  }
}

// ---- The web link and the help key.

std::vector<QUrl> g_opened;
// Notes the address and launches nothing; true tells the caller that the opening worked.
bool recordOpen(const QUrl &url) {
  g_opened.push_back(url);
  return true;
}

class DesktopFake : public testing::Test {
protected:
  void SetUp() override {
    g_opened.clear();
    setDesktopOpenerForTesting(recordOpen);
  }
  // The global pointer goes back first and the help path is worked out again afterwards, so
  // neither is left depending on m_folders, which is destroyed with the fixture.
  void TearDown() override {
    setDesktopOpenerForTesting(nullptr);
    pluginFolders = m_previousFolders;
    initHelpFilePath();
  }
  /// The program folder `folder` as the entry's set-up would note it.
  void useProgramFolder(const QString &folder) {
    m_folders.programFolder = folder;
    // The global now points into the fixture, which is why TearDown() must restore it. The help
    // path has to be refreshed after each such change.
    pluginFolders = &m_folders;
    initHelpFilePath();
  }

  PluginFolders m_folders;
  // Initialised when the fixture is constructed, before a test can redirect the pointer.
  PluginFolders *m_previousFolders = pluginFolders;
};

TEST_F(DesktopFake, TheLinkOpensTheCalibrationTargetPageWithTheSourceTag) {
  CalibrationTargetDialog dialog(nullptr);
  dialog.show();
  QTest::mouseClick(dialog.moreInfoLabel, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
  ASSERT_EQ(g_opened.size(), 1u);
  QUrl url = g_opened[0];
  EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("s")), QLatin1String("zi8psplg"));
  // A null string removes the query together with its question mark, leaving the bare page address
  // to compare.
  url.setQuery(QString());
  EXPECT_EQ(url.toString(), QLatin1String("https://zoltimage.example/download/calibration-target"));
}

/// The dialogs with an F1 shortcut of their own, each made for one check.
std::vector<std::unique_ptr<QDialog>> helpDialogs(ZITask &task) {
  // The shortcut depends on whether the help file exists when a dialog is constructed, so call
  // this after useProgramFolder(). The task must outlive the returned dialogs, as the viewer is
  // given its address.
  std::vector<std::unique_ptr<QDialog>> dialogs;
  dialogs.push_back(std::make_unique<CalibrationTargetDialog>(nullptr));
  dialogs.push_back(std::make_unique<CalibrationTableDialog>(nullptr));
  dialogs.push_back(std::make_unique<ProfileViewerDialog>(nullptr, &task));
  return dialogs;
}

TEST_F(DesktopFake, F1OpensTheHelpFileOnlyWhenItExists) {
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  ZITask task;
  useProgramFolder(empty.path());
  for (const std::unique_ptr<QDialog> &dialog : helpDialogs(task))
    EXPECT_TRUE(dialog->findChildren<QShortcut *>().isEmpty()) << dialog->metaObject()->className();

  useProgramFolder(QString::fromUtf8(ZI_PROGRAM_FOLDER));
  ASSERT_TRUE(helpFileExists());
  for (const std::unique_ptr<QDialog> &dialog : helpDialogs(task)) {
    SCOPED_TRACE(dialog->metaObject()->className());
    // Emptied for each dialog, so the count of one below belongs to this key press.
    g_opened.clear();
    const QList<QShortcut *> shortcuts = dialog->findChildren<QShortcut *>();
    ASSERT_EQ(shortcuts.size(), 1);
    EXPECT_EQ(shortcuts[0]->key(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(shortcuts[0]->context(), Qt::WindowShortcut);
    dialog->show();
    // A shortcut with window context fires only while its window is active, so the dialog is
    // activated before the key is sent.
    QApplication::setActiveWindow(dialog.get());
    QTest::keyClick(dialog.get(), Qt::Key_F1);
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(g_opened[0].toLocalFile(), QString::fromUtf8(ZI_PROGRAM_FOLDER) + QLatin1String("/ZoltImage.pdf"));
    // All the dialogs live until the loop ends, so each is hidden before the next one is shown and
    // activated.
    dialog->hide();
  }
}

} // namespace
