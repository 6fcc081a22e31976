// The window utilities: font fix-up, screens through the seam, button rows, file dialogs through the
// hook, the Command key, level icon names and the separator clean-up.
#include "ui/widgets/WindowUtilities.h"

#include "host/core/PluginEnvironment.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/ui/widgets/UiTestHelpers.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/Lines.h"
#include "ui/widgets/ScreenUtilities.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTextEdit>

#include <cmath>
#include <limits>

namespace {

/// One child of each kind, with the widget itself at a font of its own.
struct FontFixture {
  // The position in `children` is the bit number in the mask of fixChildWidgetFonts(), so the
  // order must not change. Slot 7 is null because that bit stands for actions, which are not
  // widgets. The root font is set in points, and a font set that way reports a pixel size of -1,
  // so 11 can come only from the function under test.
  FontFixture() {
    root.setFont(QFont(QStringLiteral("DejaVu Sans"), 20));
    children = {new QLabel(&root),    new QCheckBox(&root), new FlatGroupBox(&root),  new QTextEdit(&root),
                new QLineEdit(&root), new QComboBox(&root), new QRadioButton(&root), nullptr,
                new QTabBar(&root),   new QListWidget(&root)};
    plain = new QPlainTextEdit(&root);
    action = new QAction(&root);
    nested = new QLabel(children[2]); // inside the group box: reached whether or not its parent matched
  }
  // Hides where each kind keeps its font: an action has its own, a text edit is asked for the font
  // of its current text format, and the rest answer through QWidget::font().
  int pixelsOf(int bit) const {
    if (bit == 7)
      return action->font().pixelSize();
    if (bit == 3)
      return static_cast<QTextEdit *>(children[3])->currentFont().pixelSize();
    return children[bit]->font().pixelSize();
  }
  QWidget root;
  // Plain pointers without ownership; the widgets are children of `root` and are deleted with it.
  std::vector<QWidget *> children;
  QPlainTextEdit *plain;
  QAction *action;
  QLabel *nested;
};

TEST(FixChildWidgetFonts, EachBitReachesItsKindOnly) {
  for (int bit = 0; bit < 10; ++bit) {
    SCOPED_TRACE(testing::Message() << "bit " << bit);
    FontFixture f;
    // One bit at a time, ten rounds with a new fixture each, so a font set in one round cannot
    // show up in the next.
    fixChildWidgetFonts(&f.root, 1u << bit, nullptr);
    for (int other = 0; other < 10; ++other) {
      if (other == 7 && bit != 7) {
        EXPECT_NE(f.action->font().pixelSize(), 11);
        continue;
      }
      if (other == 7 || f.children[other] != nullptr) {
        // Both sides are booleans: a kind has 11 pixels exactly when it is the one whose bit was
        // set. This catches a missed kind as well as one changed by mistake.
        EXPECT_EQ(f.pixelsOf(other) == 11, other == bit) << "kind " << other;
      }
    }
    // The plain text edit has no bit of its own and shares number 3 with QTextEdit.
    EXPECT_EQ(f.plain->font().pixelSize() == 11, bit == 3);
    // Fixed itself (labels) or inheriting its fixed group box.
    EXPECT_EQ(f.nested->font().pixelSize() == 11, bit == 0 || bit == 2);
    // The function works on what lies below the given widget; the root's own font stays as it was.
    EXPECT_EQ(f.root.font().pointSize(), 20);
  }
}

TEST(FixChildWidgetFonts, MasksExclusionsAndLaterParentFonts) {
  {
    FontFixture f;
    // 0x2FF is 10 1111 1111 in binary: bits 0 to 7 and 9, with 8 left out.
    fixChildWidgetFonts(&f.root, 0x2FF, nullptr);
    EXPECT_NE(f.children[8]->font().pixelSize(), 11); // the tab bar is not in 0x2FF
    EXPECT_EQ(f.children[9]->font().pixelSize(), 11);
    EXPECT_EQ(f.action->font().pixelSize(), 11);
  }
  {
    FontFixture f;
    const QList<QWidget *> excluded = {f.children[2]};
    // 0x3FF sets all ten bits, so whatever keeps its font here does so because of the exclusion
    // list.
    fixChildWidgetFonts(&f.root, 0x3FF, &excluded);
    EXPECT_EQ(f.children[8]->font().pixelSize(), 11);
    EXPECT_NE(f.children[2]->font().pixelSize(), 11);
    EXPECT_NE(f.nested->font().pixelSize(), 11); // the whole excluded subtree
    EXPECT_EQ(f.children[0]->font().pixelSize(), 11);
    // The fixed font is the child's own now: a new parent font no longer reaches it.
    f.root.setFont(QFont(QStringLiteral("DejaVu Sans"), 30));
    EXPECT_EQ(f.children[0]->font().pixelSize(), 11);
    // The nested label still inherits through the excluded group box and follows the new root
    // font, unlike its sibling, whose font was set explicitly.
    EXPECT_EQ(f.nested->font().pointSize(), 30);
  }
}

TEST(AddTopContentsMargin, AddsToTheTopOnly) {
  QWidget widget;
  widget.setContentsMargins(1, 2, 3, 4);
  addTopContentsMargin(&widget, 5);
  // The amount is added to the existing margin, 2 + 5 = 7, so calling it twice would add it twice.
  EXPECT_EQ(widget.contentsMargins(), QMargins(1, 7, 3, 4));
}

/// Two screens side by side: 0 at 0..999 (primary), 1 at 1000..1799.
class TwoScreens final : public ScreenSeam {
public:
  // Each entry is a pair of rectangles. On screen 0 they differ, the second starting 20 lower and
  // being 40 less high, which lets the centring test tell which of the two is used.
  QVector<ScreenArea> screens() const override {
    return {{QRect(0, 0, 1000, 800), QRect(0, 20, 1000, 760)}, {QRect(1000, 0, 800, 600), QRect(1000, 0, 800, 600)}};
  }
  int primaryIndex() const override { return 0; }
};

class Screens : public testing::Test {
protected:
  // The seam is installed by address, so it is a member of the fixture and is taken out again
  // before the fixture is destroyed.
  void SetUp() override { setScreenSeamForTesting(&m_seam); }
  void TearDown() override { setScreenSeamForTesting(nullptr); }
  TwoScreens m_seam;
};

TEST_F(Screens, LookupsIncludeBordersAndMissNowhere) {
  // The first screen covers x from 0 to 999, so 999 and 1000 lie on either side of the border with
  // no gap or overlap.
  EXPECT_EQ(screenIndexAt(QPoint(999, 10)), 0);
  EXPECT_EQ(screenIndexAt(QPoint(1000, 10)), 1);
  EXPECT_EQ(screenIndexAt(QPoint(1799, 599)), 1);
  // Screen 1 is only 600 high, so a point at y 700 lies below it and belongs to no screen,
  // although screen 0 reaches further down.
  EXPECT_EQ(screenIndexAt(QPoint(1500, 700)), -1);
  EXPECT_EQ(screenIndexAt(QPoint(-1, 0)), -1);
  EXPECT_EQ(screenIndexOfWidget(nullptr), 0);

  QWidget window;
  window.setGeometry(1100, 100, 200, 100);
  auto *child = new QWidget(&window);
  // Taken as a desktop position, (10, 10) would be on screen 0. Mapped through the parent it is
  // (1110, 110), on screen 1.
  child->setGeometry(10, 10, 20, 20);
  EXPECT_EQ(screenIndexOfWidget(&window), 1);
  // A child counts where it lies on the desktop, not at its parent-relative position.
  EXPECT_EQ(screenIndexOfWidget(child), 1);
}

TEST_F(Screens, CentringUsesTheReferenceScreenElseThePrimary) {
  QWidget reference;
  reference.setGeometry(1100, 100, 200, 100);
  QWidget window;
  window.resize(301, 201);
  centerOnScreenOf(&window, &reference);
  // In numbers (1249, 199): the division drops the half pixel, 499 / 2 = 249 and 399 / 2 = 199.
  EXPECT_EQ(window.geometry().topLeft(), QPoint(1000 + (800 - 301) / 2, (600 - 201) / 2));

  reference.move(1500, 700); // centre on no screen
  centerOnScreenOf(&window, &reference);
  // The reference's centre is now (1600, 750), below screen 1, so the primary screen is used. The
  // result is (349, 299), where 20 + 559 / 2 = 299 shows that the second, smaller rectangle
  // counts.
  EXPECT_EQ(window.geometry().topLeft(), QPoint((1000 - 301) / 2, 20 + (760 - 201) / 2));

  QWidget parent;
  parent.setGeometry(1200, 200, 100, 100);
  QWidget dialog(&parent, Qt::Dialog);
  dialog.resize(100, 50);
  // Without a reference argument the parent decides: its centre is on screen 1, so the 100 by 50
  // dialog goes to 1000 + 700 / 2 and 550 / 2.
  centerOnScreen(&dialog);
  EXPECT_EQ(dialog.geometry().topLeft(), QPoint(1000 + 350, 275));
}

TEST(CommandKey, FollowsTheOverride) {
  // Both values are set in turn, because the real state of the keyboard during a test run is
  // unknown.
  setCommandKeyPressedForTesting(true);
  EXPECT_TRUE(isCommandKeyDown());
  setCommandKeyPressedForTesting(false);
  EXPECT_FALSE(isCommandKeyDown());
}

TEST(ButtonRows, PreferredWidths) {
  QPushButton plain(QStringLiteral("Apply"));
  const int text = plain.fontMetrics().horizontalAdvance(QStringLiteral("Apply"));
  EXPECT_EQ(preferredButtonWidth(&plain), text + 24);
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::red);
  QPushButton withIcon(QIcon(pixmap), QStringLiteral("Apply"));
  withIcon.setIconSize(QSize(16, 16));
  // The icon's 16 pixels come on top of 28 others, so the surplus over the text is 44, against 24
  // for a plain button and 12 for a square one.
  EXPECT_EQ(preferredButtonWidth(&withIcon), text + 16 + 16 + 12);
  SquareButton square;
  square.setText(QStringLiteral("Apply"));
  EXPECT_EQ(preferredButtonWidth(&square), text + 12);
}

TEST(ButtonRows, SetChildButtonsWidthOrdersByXAndFixesTheParent) {
  QWidget bar;
  // Created in the order C, A, B but placed at x 90, 5 and 40, so a function that follows the
  // order of creation would fail the geometry checks below.
  auto *c = new QPushButton(QStringLiteral("C"), &bar);
  auto *a = new QPushButton(QStringLiteral("A"), &bar);
  auto *b = new QPushButton(QStringLiteral("B"), &bar);
  auto *hidden = new QPushButton(QStringLiteral("H"), &bar);
  hidden->hide();
  c->setGeometry(90, 3, 10, 22);
  a->setGeometry(5, 3, 10, 22);
  b->setGeometry(40, 3, 10, 22);
  int width = 0;
  maxChildButtonWidth(&bar, &width);
  EXPECT_EQ(width, std::max({preferredButtonWidth(a), preferredButtonWidth(b), preferredButtonWidth(c)}));
  // The hidden button now has the longest text, so an unchanged result shows that it is skipped.
  // The bar itself is never shown, which means isVisible() is false for all four; the distinction
  // has to rest on the explicit hide().
  hidden->setText(QStringLiteral("A much wider hidden button"));
  int unchanged = width;
  maxChildButtonWidth(&bar, &unchanged);
  EXPECT_EQ(unchanged, width);
  setChildButtonsWidth(&bar, 60);
  // Buttons are set in a row from x 0 at a pitch of 60 + 4, giving 0, 64 and 128. Their y and
  // height stay as they were.
  EXPECT_EQ(a->geometry(), QRect(0, 3, 60, 22));
  EXPECT_EQ(b->geometry(), QRect(64, 3, 60, 22));
  EXPECT_EQ(c->geometry(), QRect(128, 3, 60, 22));
  // Trimmed because the row function may pad the text with spaces to centre it.
  EXPECT_EQ(a->text().trimmed(), "A");
  // The gap of 4 is counted after the last button too, so the bar is 192 wide and not 188. Equal
  // minimum and maximum keep it there.
  EXPECT_EQ(bar.minimumWidth(), 3 * 64);
  EXPECT_EQ(bar.maximumWidth(), 3 * 64);
}

TEST(ButtonRows, CenterButtonTextPadsByTheRoomLeft) {
  QPushButton button(QStringLiteral("OK"));
  const QFontMetrics metrics = button.fontMetrics();
  // The width at which text, icon space and 16 pixels of margin just fit. At this width, or 5
  // pixels below it, there is no room to share out and the text stays bare.
  const int fit = 16 + button.iconSize().width() + metrics.horizontalAdvance(QStringLiteral("OK"));
  button.resize(fit, 20);
  centerButtonText(&button);
  EXPECT_EQ(button.text(), "OK");
  button.resize(fit - 5, 20);
  centerButtonText(&button);
  EXPECT_EQ(button.text(), "OK");
  button.resize(fit + 5 * metrics.horizontalAdvance(QLatin1Char(' ')), 20);
  centerButtonText(&button);
  // Room for five spaces is divided with the odd one on the right: two before the text, three
  // after it.
  EXPECT_EQ(button.text(), "  OK   ");
}

TEST(FileDialogs, AnswersComeFromTheHookTrimmed) {
  ModalRecorder recorder;
  // One answer is queued for three questions; the two calls that find the queue empty return an
  // empty string, like a cancelled dialog.
  recorder.queueFileAnswer(QStringLiteral("  /tmp/a b.tif \n"));
  EXPECT_EQ(askOpenFileName(nullptr, QStringLiteral("Open"), QStringLiteral("/tmp"), QStringLiteral("*.tif"), nullptr,
                            QFileDialog::DontUseNativeDialog),
            "/tmp/a b.tif");
  EXPECT_EQ(askSaveFileName(nullptr, QStringLiteral("Save"), QStringLiteral("/tmp"), QString(), nullptr, {}), "");
  EXPECT_EQ(askExistingFolder(nullptr, QStringLiteral("Folder"), QStringLiteral("/home"), {}), "");
  // All three requests are recorded, including the unanswered ones. The size is asserted before
  // the entries are indexed.
  ASSERT_EQ(recorder.fileRequests.size(), 3u);
  EXPECT_EQ(recorder.fileRequests[0].kind, FileDialogRequest::Open);
  EXPECT_EQ(recorder.fileRequests[0].filter, "*.tif");
  EXPECT_EQ(recorder.fileRequests[0].options, QFileDialog::DontUseNativeDialog);
  EXPECT_EQ(recorder.fileRequests[1].kind, FileDialogRequest::Save);
  EXPECT_EQ(recorder.fileRequests[2].kind, FileDialogRequest::Folder);
  EXPECT_EQ(recorder.fileRequests[2].folder, "/home");
}

TEST(FileDialogs, ExistingFolderOrEmpty) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("file.dnp"));
  // Opening for writing creates the empty file; the temporary QFile closes it again at the end of
  // the statement.
  QFile(file).open(QIODevice::WriteOnly);
  const QString missing = dir.filePath(QStringLiteral("missing"));
  const QString cyrillic = dir.filePath(QString::fromUtf8("Профили"));
  ASSERT_TRUE(QDir().mkpath(cyrillic));
  // A relative path counts from the working folder.
  const QString relative = QDir::current().relativeFilePath(dir.path());
  // The check is about existence, so a file passes although it is no folder, and a path that
  // passes comes back as given, a relative one still relative. With the check off, a missing path
  // is returned unchanged.
  const struct Row {
    QString folder;
    bool check;
    QString expected;
  } rows[] = {
      {dir.path(), true, dir.path()}, {missing, true, QString()},   {missing, false, missing},
      {file, true, file},             {cyrillic, true, cyrillic},   {relative, true, relative},
      {QString(), true, QString()},   {QString(), false, QString()}, {QStringLiteral("no-such-folder"), true, QString()},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.folder.toStdString() + (row.check ? " checked" : " unchecked"));
    EXPECT_EQ(existingFolderOrEmpty(row.folder, row.check), row.expected);
  }
}

TEST(LevelIconName, Table) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    // The finite levels from 0 to 1 fit 15 * (1 - level) cut to a whole number: 0.5 gives 7.5 and
    // thus 07, and 1/30 gives 14.5 and thus 14. Above 1 the result stays at 00. The values -1 and
    // -2 have names of their own and -3 has none, while -0.5, NaN and minus infinity end at 15.
    float level;
    const char *name;
  } cases[] = {{0.5f, "y07.png"},  {2.0f, "y00.png"},      {-0.5f, "y15.png"}, {-1.0f, "y_hole.png"},
               {-2.0f, "y_hole_start.png"}, {-3.0f, ""}, {1.0f, "y00.png"}, {0.0f, "y15.png"},
               {1.0f / 30.0f, "y14.png"}, {std::nanf(""), "y15.png"}, {inf, "y00.png"}, {-inf, "y15.png"}};
  for (const auto &c : cases)
    EXPECT_EQ(levelIconName(QStringLiteral("y"), c.level), QString::fromLatin1(c.name)) << c.level;
}

// Writes a separator as "|", so that a menu's visible structure can be compared as one list.
QStringList visibleTexts(QMenu &menu) {
  QStringList out;
  for (QAction *action : menu.actions())
    if (action->isVisible())
      out.push_back(action->isSeparator() ? QStringLiteral("|") : action->text());
  return out;
}

TEST(PopupDriver, ListsTheVisibleEntriesAndTriggersOne) {
  QMenu menu;
  menu.addAction(QStringLiteral("A"));
  menu.addSeparator();
  QAction *b = menu.addAction(QStringLiteral("B"));
  menu.addAction(QStringLiteral("Hidden"))->setVisible(false);
  PopupDriver driver;
  // The choice is set beforehand because exec() blocks until the menu closes; the driver has to
  // act from inside that call.
  driver.chooseNext(QStringLiteral("B"));
  EXPECT_EQ(menu.exec(QPoint(10, 10)), b);
  EXPECT_TRUE(driver.seen);
  // Neither the separator nor the hidden action is listed.
  EXPECT_EQ(driver.entries, (QStringList{"A", "B"}));
  PopupDriver closer;
  // An empty choice closes the menu without triggering anything, for which exec() returns null.
  closer.chooseNext(QString());
  EXPECT_EQ(menu.exec(QPoint(10, 10)), nullptr);
  EXPECT_TRUE(closer.seen);
}

TEST(HideRedundantSeparators, NoneFirstLastOrDoubled) {
  QMenu menu;
  menu.addSeparator();
  menu.addAction(QStringLiteral("A"));
  menu.addSeparator();
  menu.addSeparator();
  // A hidden entry counts as absent. The separators on both sides of B therefore have nothing
  // visible after them, and along with the leading one they all go, leaving A alone.
  menu.addAction(QStringLiteral("B"))->setVisible(false);
  menu.addSeparator();
  hideRedundantSeparators(&menu);
  EXPECT_EQ(visibleTexts(menu), QStringList{"A"});

  QMenu separators;
  separators.addSeparator();
  separators.addSeparator();
  hideRedundantSeparators(&separators);
  EXPECT_TRUE(visibleTexts(separators).isEmpty());

  QMenu middle;
  middle.addAction(QStringLiteral("A"));
  // The function also works the other way: a separator hidden earlier is shown again when it
  // divides two visible entries, so it can be called anew whenever the entries change.
  middle.addSeparator()->setVisible(false);
  middle.addAction(QStringLiteral("B"));
  hideRedundantSeparators(&middle);
  EXPECT_EQ(visibleTexts(middle), (QStringList{"A", "|", "B"}));
}

} // namespace

namespace {

TEST(ButtonRows, FixedButtonWidthSheetOnlyInTheDarkLook) {
  QPushButton button(QStringLiteral("Detect"));
  useDarkLook();
  ApplicationStylist::instance()->setFixedButtonWidth(&button);
  const int width = preferredButtonWidth(&button);
  // Equal minimum and maximum widths in the sheet pin the button to the width that its text needs.
  EXPECT_EQ(button.styleSheet(), QStringLiteral("QAbstractButton { min-width: %1; max-width: %1; }").arg(width));
  useSystemLook();
  // Calling it again in the system look removes the sheet set in the dark one, so a button living
  // through a look switch does not keep its old width rule.
  ApplicationStylist::instance()->setFixedButtonWidth(&button);
  EXPECT_EQ(button.styleSheet(), "");
}

} // namespace
