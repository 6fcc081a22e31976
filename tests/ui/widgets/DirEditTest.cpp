// The folder field: prompt and colours, stored folder texts, the chooser and the folder check's texts.
#include "ui/widgets/DirEdit.h"

#include "tests/support/ui/ModalRecorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

// Display text only: while the line edit shows it, dir() still returns an empty string. The tests
// therefore check the two separately.
const QString kPrompt = QStringLiteral("Please specify a valid folder");

/// Counts a field's `dirChanged` signals.
struct ChangeCount {
  // The lambda captures `this` and the connection has no context object to end it. The counter
  // must therefore stay where it was built, and the field must not emit once the counter is gone.
  explicit ChangeCount(DirEdit &field) {
    QObject::connect(&field, &DirEdit::dirChanged, [this] { ++n; });
  }
  int count() const { return n; }
  int n = 0;
};

QColor textColor(const DirEdit &field) {
  return field.lineEdit()->palette().color(QPalette::Text);
}

TEST(DirEdit, EmptyEnabledUnfocusedFieldShowsTheRedPromptAndItsFolderStaysEmpty) {
  QWidget window;
  DirEdit field(&window);
  // The normal colour is taken from a fresh line edit, so the test does not depend on the palette
  // of the platform or style.
  const QColor normal = QLineEdit().palette().color(QPalette::Text);
  window.show();
  EXPECT_EQ(field.lineEdit()->text(), kPrompt);
  EXPECT_EQ(textColor(field), QColor(Qt::red));
  EXPECT_EQ(field.dir(), QString());

  // A click gives the line edit the focus: the empty folder in the normal colour.
  window.activateWindow();
  // Focus takes effect only in the active window. Without this, the press could leave hasFocus()
  // false and the prompt in place.
  QApplication::setActiveWindow(&window);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(field.lineEdit(), &press);
  ASSERT_TRUE(field.lineEdit()->hasFocus());
  EXPECT_EQ(field.lineEdit()->text(), QString());
  EXPECT_EQ(textColor(field), normal);
}

TEST(DirEdit, DragOverAnEmptyFieldHidesThePromptUntilItLeaves) {
  DirEdit field;
  field.lineEdit()->setAcceptDrops(true);
  QMimeData data;
  data.setText(QStringLiteral("/tmp"));
  // The events are sent straight to the line edit, with no real drag behind them. Entering raises
  // dragEnterCnt() to 1 and hides the prompt; leaving brings it back to 0 and restores the prompt.
  QDragEnterEvent enter(QPoint(3, 3), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(field.lineEdit(), &enter);
  EXPECT_EQ(field.lineEdit()->dragEnterCnt(), 1);
  EXPECT_EQ(field.lineEdit()->text(), QString());
  QDragLeaveEvent leave;
  QApplication::sendEvent(field.lineEdit(), &leave);
  EXPECT_EQ(field.lineEdit()->dragEnterCnt(), 0);
  EXPECT_EQ(field.lineEdit()->text(), kPrompt);
}

TEST(DirEdit, DisabledEmptyFieldShowsAnEmptyLineAndTheCheckSkipsIt) {
  DirEdit field;
  // Disabling the controls switches off the browse button but not the field widget, which still
  // reports isEnabled(). The check goes by the state of the controls: it returns no text here,
  // although an empty field with enabled controls is named as missing.
  field.setControlsEnabled(false);
  EXPECT_EQ(field.lineEdit()->text(), QString());
  EXPECT_FALSE(field.browseButton->isEnabled());
  EXPECT_TRUE(field.isEnabled());
  EXPECT_EQ(DirEdit::validateDir(&field), QString());
  field.setControlsEnabled(true);
  EXPECT_EQ(field.lineEdit()->text(), kPrompt);
}

TEST(DirEdit, SetDirTrimsDropsOneTrailingSlashAndEmitsOnce) {
  // Spaces go before the slash: " /a/b/ " becomes "/a/b/" and then "/a/b". In the other order the
  // trailing space would hide the slash and leave it in place. A lone "/" counts as a trailing
  // slash and leaves an empty folder, and even that call emits once.
  const struct {
    const char *given;
    const char *stored;
  } cases[] = {{" /a/b/ ", "/a/b"}, {"/", ""}, {"/a/b", "/a/b"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.given);
    DirEdit field;
    ChangeCount changed(field);
    field.setDir(QString::fromUtf8(c.given));
    EXPECT_EQ(field.dir(), QString::fromUtf8(c.stored));
    EXPECT_EQ(changed.count(), 1);
  }
}

TEST(DirEdit, TypingStoresTheFolderWithForwardSlashes) {
  DirEdit field;
  ChangeCount changed(field);
  field.lineEdit()->setFocus();
  // The signal is emitted by hand because QLineEdit::setText() does not emit textEdited, which
  // stands for typing. Where the native separator is a backslash, the field receives \x\y and must
  // still store /x/y.
  emit field.lineEdit()->textEdited(QDir::toNativeSeparators(QStringLiteral("/x/y")));
  EXPECT_EQ(field.dir(), QStringLiteral("/x/y"));
  EXPECT_EQ(changed.count(), 1);
}

TEST(DirEdit, DoubleClickOpensTheChooserWithItsOptionsCaptionAndStartFolder) {
  ModalRecorder recorder;
  DirEdit field;
  field.browseCaption = QStringLiteral("Choose the profile folder");
  field.defaultDir = QStringLiteral("/start");
  ChangeCount changed(field);

  // The answer carries a trailing slash on purpose: dir() must come back without it, as after
  // setDir(). One answer is queued, so the second request further down finds none and counts as
  // cancelled.
  recorder.queueFileAnswer(QStringLiteral("/chosen/folder/"));
  QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(3, 3), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(field.lineEdit(), &twice);
  ASSERT_EQ(recorder.fileRequests.size(), 1u);
  const FileDialogRequest &first = recorder.fileRequests[0];
  EXPECT_EQ(first.kind, FileDialogRequest::Folder);
  EXPECT_EQ(int(first.options), int(QFileDialog::ShowDirsOnly) | 0x8); // DontUseSheet
  EXPECT_EQ(first.caption, field.browseCaption);
  // The field is still empty, so the chooser starts from defaultDir. Once a folder is stored, the
  // second request starts from that folder instead.
  EXPECT_EQ(first.folder, QStringLiteral("/start"));
  EXPECT_EQ(first.parent, &field);
  EXPECT_EQ(field.dir(), QStringLiteral("/chosen/folder"));
  EXPECT_EQ(changed.count(), 1);

  // The button asks again from the folder; a cancelled chooser changes and emits nothing.
  field.browseButton->click();
  ASSERT_EQ(recorder.fileRequests.size(), 2u);
  EXPECT_EQ(recorder.fileRequests[1].folder, QStringLiteral("/chosen/folder"));
  EXPECT_EQ(field.dir(), QStringLiteral("/chosen/folder"));
  EXPECT_EQ(changed.count(), 1);
}

/// Two fields with tool tips, in a temporary folder that holds a regular file to stand in for a path that
/// nobody can create (not even root).
struct CheckFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    QFile blocker(temp.filePath(QStringLiteral("file")));
    // Opening for writing creates the file, and its content does not matter. It only has to be a
    // regular file, so that no folder can be made below it.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    // The check names an empty field by its tool tip, so these texts appear word for word in the
    // expected messages.
    first.setToolTip(QStringLiteral("Profile folder"));
    second.setToolTip(QStringLiteral("Preset folder"));
  }
  QString uncreatable(const QString &name) const { return temp.filePath(QStringLiteral("file/") + name); }
  QTemporaryDir temp;
  DirEdit first;
  DirEdit second;
};

TEST_F(CheckFixture, TwoEmptyFieldsAreNamedByTheirToolTips) {
  // The heading follows the number of empty fields: "folders" for two, "folder" for one. The names
  // keep the order in which the fields are passed.
  EXPECT_EQ(DirEdit::validateDirs({&first, &second}),
            QStringLiteral("Please specify the following folders:\n* Profile folder\n* Preset folder"));
  EXPECT_EQ(DirEdit::validateDir(&first), QStringLiteral("Please specify the following folder:\n* Profile folder"));
}

TEST_F(CheckFixture, OneEmptyFieldAndOneUncreatableFolder) {
  // The two problems give two sections in one text, the empty field first and then the folder that
  // could not be created, with two blank lines between them. The path is shown with native
  // separators although the field stores forward slashes.
  second.setDir(uncreatable(QStringLiteral("a")));
  const QString path = QDir::toNativeSeparators(uncreatable(QStringLiteral("a")));
  EXPECT_EQ(
      DirEdit::validateDirs({&first, &second}),
      QStringLiteral("Please specify the following folder:\n* Profile folder\n\n\nThe folder: ") + path +
          QStringLiteral("\ndoes not exist and Zolt Image has failed to create it.\n\nPlease specify a valid folder."));
}

TEST_F(CheckFixture, TwoUncreatableFoldersUseThePluralLines) {
  first.setDir(uncreatable(QStringLiteral("a")));
  second.setDir(uncreatable(QStringLiteral("b")));
  EXPECT_EQ(DirEdit::validateDirs({&first, &second}),
            QStringLiteral("The following folders:\n* ") + QDir::toNativeSeparators(uncreatable(QStringLiteral("a"))) +
                QStringLiteral("\n* ") + QDir::toNativeSeparators(uncreatable(QStringLiteral("b"))) +
                QStringLiteral("\ndo not exist and Zolt Image has failed to create them.\n\nPlease specify valid "
                               "directories."));
}

TEST_F(CheckFixture, CreatableFolderIsMadeAndNotNamed) {
  // Neither "new" nor "deeper" exists yet, so the check has to create both levels. The second
  // field points at a folder that exists already; an empty result means that both passed.
  const QString made = temp.filePath(QStringLiteral("new/deeper"));
  first.setDir(made);
  second.setDir(temp.path());
  EXPECT_EQ(DirEdit::validateDirs({&first, &second}), QString());
  EXPECT_TRUE(QFileInfo(made).isDir());
}

TEST_F(CheckFixture, RelativeFolderIsNamedAndNothingIsCreated) {
  // The temporary folder becomes the current one, so a folder wrongly made from the relative path
  // would appear exactly where the last check looks. The old current folder must be restored
  // before the fixture removes the temporary one.
  const QString before = QDir::currentPath();
  QDir::setCurrent(temp.path());
  first.setDir(QStringLiteral("Presets"));
  EXPECT_EQ(DirEdit::validateDir(&first),
            QStringLiteral("The folder: Presets\ndoes not exist and Zolt Image has failed to create it.\n\nPlease "
                           "specify a valid folder."));
  EXPECT_FALSE(QFileInfo::exists(temp.filePath(QStringLiteral("Presets"))));
  QDir::setCurrent(before);
}

} // namespace
