// Folder menus (order, sections, lazy submenus, choices) and the file name field (texts, colours, the menu).
#include "ui/widgets/FileNameEditWithPopup.h"
#include "ui/widgets/FolderMenuManager.h"

#include "tests/support/ui/ModalRecorder.h"
#include "tests/ui/widgets/UiTestHelpers.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/ApplicationStylist.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

#include <cstdio>

namespace {

// Tests menus built from a folder tree, and the field whose button opens such a menu. Trees are
// made on disk in temporary folders, since the menus list real directories, and a menu is then
// compared as a list of strings. The manager's tests fill submenus by emitting the hovered signal
// and choose by triggering actions, so they need no visible window. Where a click opens the menu,
// it blocks until the menu closes, so the test must arrange its answer before it clicks.
void touch(const QString &path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

/// The menu's visible entries; titles in brackets, entries with a submenu end in ">".
QStringList entries(const QMenu &menu) {
  QStringList texts;
  for (QAction *action : menu.actions()) {
    // Titles are recognised first: they are widget actions, and their text is read from the label
    // inside. Other texts are returned raw, so an ampersand escaped for a menu shows as two.
    if (auto *title = qobject_cast<QWidgetAction *>(action))
      texts << "[" + title->defaultWidget()->findChild<QLabel *>()->text() + "]";
    else if (action->isVisible() && !action->isSeparator())
      texts << action->text() + (action->menu() != nullptr ? QStringLiteral(">") : QString());
  }
  return texts;
}

/// Files b.zpr and A.zpr, folders Advanced, Zeta and General with one preset each, and a stray text file.
struct PresetTree : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    // The names mix upper and lower case and are not created in menu order. notes.txt does not
    // match *.zpr and must not appear in a menu.
    for (const char *name : {"b.zpr", "A.zpr", "notes.txt", "Advanced/Strong.zpr", "Zeta/Last.zpr", "General/Soft.zpr"})
      touch(temp.filePath(QString::fromUtf8(name)));
  }
  QTemporaryDir temp;
};

TEST_F(PresetTree, PresetOrderWithSectionsPutsTheRootFilesFirstThenTheOrderedFolders) {
  FolderMenuManager manager(QStringLiteral("*.zpr"), temp.path());
  ActionsMenu menu;
  // The root's files come straight after the title, then each folder as a section with its files.
  // General goes before Advanced and both before Zeta, and the extension is dropped. With a menu
  // title, the section names are indented by two spaces.
  manager.buildMenu(&menu, true, presetFolderEntryLessThan, QStringLiteral("Preset Folder"));
  EXPECT_EQ(entries(menu), (QStringList{"[Preset Folder]", "A", "b", "[  General]", "Soft", "[  Advanced]", "Strong",
                                        "[  Zeta]", "Last"}));
  // Without a title the sections carry the bare folder names.
  ActionsMenu untitled;
  manager.buildMenu(&untitled, true, presetFolderEntryLessThan, QString());
  EXPECT_EQ(entries(untitled), (QStringList{"A", "b", "[General]", "Soft", "[Advanced]", "Strong", "[Zeta]", "Last"}));
}

TEST_F(PresetTree, WithoutTheOrderFoldersComeFirstAsSubmenusByNameIgnoringCase) {
  FolderMenuManager manager(QStringLiteral("*.zpr"), temp.path());
  ActionsMenu menu;
  // A null sort function selects the default order, folders by name and then files; the false
  // turns folders into submenus instead of sections.
  manager.buildMenu(&menu, false, nullptr, QString());
  EXPECT_EQ(entries(menu), (QStringList{"Advanced>", "General>", "Zeta>", "A", "b"}));
}

TEST_F(PresetTree, AMenuWithEntriesIsNotFilledAgain) {
  FolderMenuManager manager(QStringLiteral("*.zpr"), temp.path());
  ActionsMenu menu;
  manager.buildMenu(&menu, false, nullptr, QString());
  const int count = menu.actions().size();
  // The second call finds actions in the menu and adds none; otherwise the five entries would
  // become ten.
  manager.buildMenu(&menu, false, nullptr, QString());
  EXPECT_EQ(menu.actions().size(), count);
}

TEST_F(PresetTree, FirstHoverFillsASubmenuOnceAndAChoiceReportsItsAbsolutePath) {
  FolderMenuManager manager(QStringLiteral("*.zpr"), temp.path());
  ActionsMenu menu;
  manager.buildMenu(&menu, false, nullptr, QString());
  QAction *advanced = menu.actions().value(0);
  ASSERT_NE(advanced, nullptr);
  ASSERT_NE(advanced->menu(), nullptr);
  // The submenu object exists from the start, which marks the entry as a folder, but nothing has
  // been listed in it yet.
  EXPECT_TRUE(advanced->menu()->actions().isEmpty());
  // Emitting the signal replaces a real mouse. The second emission below checks that a filled
  // submenu is not filled again.
  emit menu.hovered(advanced);
  EXPECT_EQ(entries(*advanced->menu()), QStringList{"Strong"});
  emit menu.hovered(advanced);
  EXPECT_EQ(entries(*advanced->menu()), QStringList{"Strong"});

  QStringList chosen;
  QObject::connect(&manager, &FolderMenuManager::fileSelected, [&chosen](const QString &path) { chosen << path; });
  advanced->menu()->actions().first()->trigger();
  advanced->trigger(); // a folder entry chooses nothing
  EXPECT_EQ(chosen, QStringList{QDir(temp.path()).absoluteFilePath(QStringLiteral("Advanced/Strong.zpr"))});
}

TEST(FolderMenu, AFolderHoldingOnlyAFolderStillGetsASubmenuAndEmptyOnesGetNone) {
  QTemporaryDir temp;
  ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("Outer/Inner")));
  ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("Empty")));
  touch(temp.filePath(QStringLiteral("Other/readme.txt")));
  FolderMenuManager manager(QStringLiteral("*.zpr"), temp.path());
  ActionsMenu menu;
  manager.buildMenu(&menu, false, nullptr, QString());
  // Only the direct content of a folder decides on its submenu: Outer holds a folder, which is
  // enough even though Inner is empty, while Other holds just a file that does not match the
  // pattern. Folders without a submenu are still listed.
  EXPECT_EQ(entries(menu), (QStringList{"Empty", "Other", "Outer>"}));
}

TEST(FolderMenu, AMissingRootGivesAnEmptyMenu) {
  FolderMenuManager manager(QStringLiteral("*.zpr"), QStringLiteral("/nonexistent/zi-folder-menu"));
  ActionsMenu menu;
  // With no folder to list, even the title is left out.
  manager.buildMenu(&menu, true, presetFolderEntryLessThan, QStringLiteral("Preset Folder"));
  EXPECT_TRUE(entries(menu).isEmpty());
}

TEST(FolderMenu, AmpersandsShowLiterallyAndTheDataKeepsTheRealPath) {
  QTemporaryDir temp;
  touch(temp.filePath(QStringLiteral("Noise & Detail.zpr")));
  touch(temp.filePath(QStringLiteral("R&D/x.zpr")));
  FolderMenuManager manager(QStringLiteral("*.zpr"), temp.path());
  ActionsMenu menu;
  manager.buildMenu(&menu, false, nullptr, QString());
  // A single ampersand in an action's text marks a keyboard mnemonic, so it is doubled to show as
  // one. The reported path therefore cannot be rebuilt from the text; it has to be kept apart from
  // it.
  EXPECT_EQ(entries(menu), (QStringList{"R&&D>", "Noise && Detail"}));
  QStringList chosen;
  QObject::connect(&manager, &FolderMenuManager::fileSelected, [&chosen](const QString &path) { chosen << path; });
  menu.actions().last()->trigger();
  EXPECT_EQ(chosen, QStringList{QDir(temp.path()).absoluteFilePath(QStringLiteral("Noise & Detail.zpr"))});
  // As a section the folder's title is a label, which shows "&" as it is.
  ActionsMenu sections;
  manager.buildMenu(&sections, true, presetFolderEntryLessThan, QStringLiteral("Preset Folder"));
  EXPECT_EQ(entries(sections), (QStringList{"[Preset Folder]", "Noise && Detail", "[  R&D]", "x"}));
}

TEST(FolderMenu, ASymbolicLinkLoopNestsOnlyAsDeepAsTheUserHovers) {
  QTemporaryDir temp;
  touch(temp.filePath(QStringLiteral("a.zpr")));
  // The link points at its own folder, so filling all submenus ahead of time would not end. One
  // hover adds one level: it lists loop and a again, and that inner loop entry is still empty.
  ASSERT_TRUE(QFile::link(temp.path(), temp.filePath(QStringLiteral("loop"))));
  FolderMenuManager manager(QStringLiteral("*.zpr"), temp.path());
  ActionsMenu menu;
  manager.buildMenu(&menu, false, nullptr, QString());
  ASSERT_EQ(entries(menu), (QStringList{"loop>", "a"}));
  QAction *loop = menu.actions().first();
  emit menu.hovered(loop);
  auto *inner = qobject_cast<ActionsMenu *>(loop->menu());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(entries(*inner), (QStringList{"loop>", "a"}));
  EXPECT_TRUE(inner->actions().first()->menu()->actions().isEmpty()); // the next level waits for its hover
}

TEST(FolderMenu, ANameNotInTheLocalEncodingDoesNotDisturbTheOthers) {
  QTemporaryDir temp;
  touch(temp.filePath(QStringLiteral("ok.zpr")));
  // The bytes 0xff and 0xfe do not occur in valid UTF-8, so touch(), which takes a QString, may
  // not be able to make this name; fopen takes the raw bytes.
  const QByteArray raw = QFile::encodeName(temp.path()) + "/bad\xff\xfe.zpr";
  FILE *handle = std::fopen(raw.constData(), "w");
  ASSERT_NE(handle, nullptr);
  std::fclose(handle);
  FolderMenuManager manager(QStringLiteral("*.zpr"), temp.path());
  ActionsMenu menu;
  manager.buildMenu(&menu, false, nullptr, QString());
  // The toolkit lists such a name with replacement characters or not at all, depending on the locale.
  const QStringList shown = entries(menu);
  EXPECT_TRUE(shown.contains(QStringLiteral("ok")));
  EXPECT_LE(shown.size(), 2);
  QStringList chosen;
  QObject::connect(&manager, &FolderMenuManager::fileSelected, [&chosen](const QString &path) { chosen << path; });
  // Each entry shown must report a choice when triggered, the oddly named one included.
  for (QAction *action : menu.actions())
    action->trigger();
  EXPECT_EQ(chosen.size(), shown.size());
  std::remove(raw.constData()); // the temporary folder cannot name it either
}

TEST(PresetFolderEntryLessThan, FoldersFirstThenGeneralAdvancedThenLowerCaseNames) {
  QTemporaryDir temp;
  // The folders must exist on disk, because QFileInfo looks there to tell a folder from a file.
  for (const char *folder : {"General", "Advanced", "alpha", "Beta"})
    QDir(temp.path()).mkpath(QString::fromUtf8(folder));
  for (const char *file : {"a.zpr", "B.zpr"})
    touch(temp.filePath(QString::fromUtf8(file)));
  const auto info = [&temp](const char *name) { return QFileInfo(temp.filePath(QString::fromUtf8(name))); };
  // Some pairs are given in both directions and General is compared with itself: sorting needs a
  // strict order, in which nothing is less than itself. alpha before Beta shows that case is
  // ignored, as a plain comparison puts capital B first.
  const struct {
    const char *a;
    const char *b;
    bool less;
  } cases[] = {{"Beta", "a.zpr", true},        {"a.zpr", "Beta", false},    {"General", "Advanced", true},
               {"Advanced", "General", false}, {"Advanced", "alpha", true}, {"alpha", "General", false},
               {"alpha", "Beta", true},        {"a.zpr", "B.zpr", true},    {"General", "General", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_EQ(presetFolderEntryLessThan(info(c.a), info(c.b)), c.less);
  }
}

TEST(FileNameEditWithPopup, FileNamesDropTheMatchingSuffixAndCarryTheModifiedMark) {
  // Only a suffix at the very end counts, and its case does not matter: Cam.DNP loses it,
  // Cam.dnp.bak keeps everything. The modified mark goes into both label and tool tip, and the
  // tool tip keeps the folder. The name a<b> shows why the label must be plain text: it could
  // otherwise be read as markup.
  const struct {
    const char *path;
    bool modified;
    const char *text;
    const char *toolTip;
  } cases[] = {{"/p/Cam.DNP", false, "Cam", "/p/Cam"},
               {"/p/Cam.dnp.bak", false, "Cam.dnp.bak", "/p/Cam.dnp.bak"},
               {"/p/Cam.dnp", true, "Cam *", "/p/Cam *"},
               {"/p/a<b>.dnp", false, "a<b>", "/p/a<b>"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    FileNameEditWithPopup field;
    field.extension = QStringLiteral("dnp");
    field.setFileName(QString::fromUtf8(c.path), false, c.modified);
    EXPECT_EQ(field.label()->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(field.label()->toolTip(), QDir::toNativeSeparators(QString::fromUtf8(c.toolTip)));
    EXPECT_EQ(field.label()->textFormat(), Qt::PlainText);
  }
}

TEST(FileNameEditWithPopup, PlaceholderShowsInTheWarningColourAndAFileInTheNormalOne) {
  useSystemLook();
  FileNameEditWithPopup field;
  field.extension = QStringLiteral("dnp");
  field.setPlaceholderText(QStringLiteral("profile not ready"));
  field.setPlaceholderToolTip(QStringLiteral("No profile"));
  EXPECT_EQ(field.label()->text(), QStringLiteral("profile not ready"));
  EXPECT_EQ(field.label()->toolTip(), QStringLiteral("No profile"));
  EXPECT_EQ(field.label()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  field.setFileName(QStringLiteral("/p/Cam.dnp"), false, false);
  EXPECT_EQ(field.label()->text(), QStringLiteral("Cam"));
  EXPECT_EQ(field.label()->palette().color(QPalette::WindowText), QPalette().windowText().color());
  // The file's texts stay stored under the placeholder.
  field.setFileName(QString(), true, false);
  EXPECT_EQ(field.label()->text(), QStringLiteral("profile not ready"));
  field.setFileName(QStringLiteral("/p/Cam.dnp"), false, false);
  EXPECT_EQ(field.label()->text(), QStringLiteral("Cam"));
}

TEST(FileNameEditWithPopup, LookSwitchRemakesTheButtonAsTheOtherClassWithoutIcon) {
  useSystemLook();
  FileNameEditWithPopup field;
  EXPECT_NE(qobject_cast<QPushButton *>(field.navigateButton()), nullptr);
  EXPECT_TRUE(static_cast<QPushButton *>(field.navigateButton())->isFlat());
  field.setNavigateButtonIcon(QStringLiteral("arrow_down.png"));
  useDarkLook();
  // A look switch replaces the button with a new object of another class, so a pointer taken
  // before it must not be used again.
  QAbstractButton *button = field.navigateButton();
  EXPECT_NE(qobject_cast<QToolButton *>(button), nullptr);
  EXPECT_EQ(button->objectName(), QStringLiteral("navigateButton"));
  EXPECT_EQ(button->size(), QSize(20, 20));
  EXPECT_TRUE(button->icon().isNull());
  EXPECT_EQ(button->toolTip(), QStringLiteral("Click to see all available items"));
  // Exactly one button is found, so the old one has already left the field when the switch
  // returns.
  EXPECT_EQ(field.findChildren<QAbstractButton *>().size(), 1);
  useSystemLook();
  EXPECT_NE(qobject_cast<QPushButton *>(field.navigateButton()), nullptr);
}

TEST_F(PresetTree, NavigateButtonListsTheReceiversFolderAndRelaysTheChoice) {
  FileNameEditWithPopup field;
  field.extension = QStringLiteral("zpr");
  field.show();
  QString arrived;
  // The signal hands over the root by reference. It arrives as ".", and what the receiver writes
  // into it is the folder that gets listed.
  QObject::connect(&field, &FileNameEditWithPopup::beforeShowMenu, [&](QString &root) {
    arrived = root;
    root = temp.path();
  });
  QStringList chosen;
  QObject::connect(&field, &FileNameEditWithPopup::fileSelected, [&chosen](const QString &path) { chosen << path; });
  PopupDriver driver;
  // Has to be set before the click, which blocks until the menu has closed.
  driver.chooseNext(QStringLiteral("A"));
  field.navigateButton()->click();
  EXPECT_EQ(arrived, QStringLiteral("."));
  EXPECT_TRUE(driver.seen);
  EXPECT_EQ(driver.entries, (QStringList{"Advanced", "General", "Zeta", "A", "b"}));
  EXPECT_EQ(chosen, QStringList{QDir(temp.path()).absoluteFilePath(QStringLiteral("A.zpr"))});
  EXPECT_FALSE(field.navigateButton()->isDown());
  EXPECT_TRUE(field.findChildren<ActionsMenu *>().isEmpty()); // the menu lives for one click only
}

TEST(FileNameEditWithPopup, AnEmptyFolderShowsTheMessageAtOnceAndLeavesAnEmptyToolTip) {
  QTemporaryDir temp;
  FileNameEditWithPopup field;
  field.extension = QStringLiteral("dnp");
  field.emptyFolderMessage = QStringLiteral("No profiles in %1");
  field.show();
  QObject::connect(&field, &FileNameEditWithPopup::beforeShowMenu, [&](QString &root) { root = temp.path(); });
  // The tool tip arrives through the button's own event handling while its text is the message.
  struct TipWatcher : QObject {
    bool eventFilter(QObject *, QEvent *event) override {
      if (event->type() == QEvent::ToolTip) {
        spontaneous = event->spontaneous();
        tip = button->toolTip();
      }
      // Returning false lets the event go on to the button.
      return false;
    }
    QAbstractButton *button = nullptr;
    QString tip;
    // Starts as true so that the check below fails if no tool tip event arrives.
    bool spontaneous = true;
  } watcher;
  watcher.button = field.navigateButton();
  field.navigateButton()->installEventFilter(&watcher);
  // No menu opens for an empty folder, so the click returns without anyone closing a popup.
  field.navigateButton()->click();
  EXPECT_EQ(watcher.tip, QStringLiteral("No profiles in ") + QDir::toNativeSeparators(temp.path()));
  EXPECT_FALSE(watcher.spontaneous);
  // The button's earlier tool tip does not come back by itself; a new text has to be set.
  EXPECT_EQ(field.navigateButton()->toolTip(), QString());
  field.setNavigateButtonToolTip(QStringLiteral("Profiles"));
  EXPECT_EQ(field.navigateButton()->toolTip(), QStringLiteral("Profiles"));
}

TEST_F(PresetTree, ClickingTheButtonWhileItsMenuIsOpenClosesItWithoutReopening) {
  FileNameEditWithPopup field;
  field.extension = QStringLiteral("zpr");
  field.show();
  int shown = 0;
  QObject::connect(&field, &FileNameEditWithPopup::beforeShowMenu, [&](QString &root) {
    root = temp.path();
    ++shown;
  });
  bool noReplay = false;
  // Runs inside the menu's event loop while click() is still waiting. The popup's attribute must
  // be read here, because the menu is gone once the click has returned.
  QTimer::singleShot(0, [&field, &noReplay] {
    QWidget *popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    // A press on the button outside the menu: the menu closes and marks the press as not to be replayed
    // onto the button (which would open the menu again).
    const QPoint global = field.navigateButton()->mapToGlobal(QPoint(5, 5));
    // The event goes to the popup, so its local position is relative to the popup, while the
    // global one lies on the button.
    QMouseEvent press(QEvent::MouseButtonPress, popup->mapFromGlobal(global), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(popup, &press);
    noReplay = popup->testAttribute(Qt::WA_NoMouseReplay);
    QMouseEvent release(QEvent::MouseButtonRelease, popup->mapFromGlobal(global), global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // The button gets the release without having had the press, so this must not count as a click
    // on it.
    QApplication::sendEvent(field.navigateButton(), &release);
  });
  field.navigateButton()->click();
  // Gives a queued reopening the chance to run before the count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(noReplay);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

} // namespace
