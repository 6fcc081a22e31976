// The preset description dialog: the byte limit by whole characters, Apply, Escape, the two forms, the
// kept height and the placement beside the side panels.
#include "ui/previewpage/PresetInfoDialog.h"

#include "host/core/SettingsAccess.h"
#include "tests/ui/previewpage/PreviewPageFixtures.h"
#include "ui/previewpage/PreviewPage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>

using namespace previewpagetests;

namespace {

// The limit counts UTF-8 bytes, whereas QString::size() counts UTF-16 units. The tests therefore
// measure toUtf8() and derive their boundary texts from this constant.
constexpr int kLimit = PreviewPage::kDescriptionByteLimit;

/// Valid UTF-8 both ways: no half of a surrogate pair survives.
bool isWholeText(const QString &text) {
  // A lone surrogate does not survive the round trip through UTF-8. A replacement character
  // already in the text would survive it, so that one is searched for separately.
  return QString::fromUtf8(text.toUtf8()) == text && !text.contains(QChar(QChar::ReplacementCharacter));
}

// The text goes in at the end, whatever the cursor or selection was. textCursor() returns a copy,
// so the moved cursor has to be set back before the insertion.
void paste(PresetInfoDialog &dialog, const QString &text) {
  QTextCursor cursor = dialog.commentTextEdit->textCursor();
  cursor.movePosition(QTextCursor::End);
  dialog.commentTextEdit->setTextCursor(cursor);
  dialog.commentTextEdit->insertPlainText(text);
}

// The event is delivered before sendEvent() returns, so the caller can check the dialog's result
// straight away. The return value is 1 if the event was left accepted.
int sendKey(QWidget *target, QEvent::Type type, int key) {
  QKeyEvent event(type, key, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
  return event.isAccepted() ? 1 : 0;
}

} // namespace

TEST(PresetInfoDialog, LongPastesKeepWholeCharactersUpToTheLimit) {
  EnvironmentScope scope;
  {
    PresetInfoDialog dialog(nullptr, QString(), kLimit, false);
    // 5000 bytes of one-, two-, three- and four-byte characters.
    QString pasted;
    // Each round adds 1 + 2 + 3 + 4 + 1 = 11 bytes, so the loop stops after 455 rounds with 5005
    // bytes.
    while (pasted.toUtf8().size() < 5000)
      pasted += QStringLiteral("a\u00e9\u20ac\U0001F600 ");
    paste(dialog, pasted);
    const QString kept = dialog.text();
    EXPECT_LE(kept.toUtf8().size(), kLimit);
    // The longest character takes four bytes, so dropping the one that crosses the limit may leave
    // at most three bytes unused.
    EXPECT_GT(kept.toUtf8().size(), kLimit - 4);
    EXPECT_TRUE(pasted.startsWith(kept));
    EXPECT_TRUE(isWholeText(kept));
    // Cutting the text must leave the cursor at its end, so that typing goes on there; position
    // and size both count UTF-16 units.
    EXPECT_EQ(dialog.commentTextEdit->textCursor().position(), kept.size());
  }
  // A character crossing the limit goes whole; one that ends on it stays.
  const struct {
    const char *name;
    QString character;
    int bytes;
  } rows[] = {{"two bytes", QStringLiteral("\u00e9"), 2},
              {"three bytes", QStringLiteral("\u20ac"), 3},
              {"four bytes", QStringLiteral("\U0001F600"), 4}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    PresetInfoDialog dialog(nullptr, QString(), kLimit, false);
    // The filler and the character together take exactly kLimit bytes, the longest text that may
    // stay.
    const QString fits = QString(kLimit - row.bytes, QLatin1Char('a'));
    paste(dialog, fits + row.character);
    EXPECT_EQ(dialog.text(), fits + row.character);
    // Full: whatever is typed is taken back.
    paste(dialog, QStringLiteral("b") + row.character);
    EXPECT_EQ(dialog.text(), fits + row.character);
    PresetInfoDialog crossing(nullptr, QString(), kLimit, false);
    // One more filler letter pushes the character a single byte over. For the three-byte row that
    // is kLimit - 2 letters plus 3 bytes, and only the letters remain.
    paste(crossing, QString(kLimit - row.bytes + 1, QLatin1Char('a')) + row.character);
    EXPECT_EQ(crossing.text(), QString(kLimit - row.bytes + 1, QLatin1Char('a')));
    EXPECT_TRUE(isWholeText(crossing.text()));
  }
}

TEST(PresetInfoDialog, ApplyFollowsTheChangeAndEscapeRejectsBothForms) {
  EnvironmentScope scope;
  PresetInfoDialog edit(nullptr, QStringLiteral("abc"), kLimit, false);
  QPushButton *apply = edit.applyButton();
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->text(), QStringLiteral("&Apply"));
  EXPECT_FALSE(apply->isEnabled());
  // The dialog is never shown here, so isVisible() would be false for every child; isVisibleTo()
  // tells whether the box would appear with the dialog.
  EXPECT_FALSE(edit.doNotShowCheckBox->isVisibleTo(&edit));
  EXPECT_NE(edit.buttonBox->button(QDialogButtonBox::Cancel), nullptr);
  EXPECT_EQ(edit.windowTitle(), QStringLiteral("Preset Description"));
  paste(edit, QStringLiteral("d"));
  EXPECT_TRUE(apply->isEnabled());
  // Apply depends on the comparison with the opening text, not on whether anything was typed:
  // "abcd" enables it and a return to "abc" disables it again.
  edit.commentTextEdit->setPlainText(QStringLiteral("abc"));
  EXPECT_FALSE(apply->isEnabled());

  PresetInfoDialog readOnly(nullptr, QStringLiteral("text"), kLimit, true);
  EXPECT_EQ(readOnly.applyButton(), nullptr);
  ASSERT_EQ(readOnly.buttonBox->buttons().size(), 1);
  EXPECT_EQ(readOnly.buttonBox->standardButton(readOnly.buttonBox->buttons()[0]), QDialogButtonBox::Ok);
  EXPECT_TRUE(readOnly.commentTextEdit->isReadOnly());
  EXPECT_EQ(readOnly.doNotShowCheckBox->text(), QStringLiteral("Do not show this dialog on preset load"));
  EXPECT_FALSE(readOnly.doNotShowAgain());

  for (PresetInfoDialog *dialog : {&edit, &readOnly}) {
    for (QWidget *target :
         {static_cast<QWidget *>(dialog->commentTextEdit), static_cast<QWidget *>(dialog->buttonBox)}) {
      for (QEvent::Type type : {QEvent::KeyPress, QEvent::ShortcutOverride}) {
        // A new QDialog already has the result 0, which equals Rejected. Without the reset to -1
        // the check would pass even if Escape did nothing.
        dialog->setResult(-1);
        EXPECT_EQ(sendKey(target, type, Qt::Key_Escape), 1);
        EXPECT_EQ(dialog->result(), int(QDialog::Rejected));
      }
    }
    // Other keys pass: typing reaches the text.
    dialog->setResult(-1);
    sendKey(dialog->commentTextEdit, QEvent::KeyPress, Qt::Key_A);
    EXPECT_EQ(dialog->result(), -1);
  }
}

TEST(PresetInfoDialog, TheHeightIsKeptAndClamped) {
  EnvironmentScope scope;
  int first = 0;
  {
    PresetInfoDialog dialog(nullptr, QString(), kLimit, false);
    first = dialog.height();
    EXPECT_GE(first, 400);
    EXPECT_GE(dialog.width(), 600);
    // The line is measured in the editor's own font, so the expected minimum follows the font of
    // the system the test runs on.
    EXPECT_GE(dialog.minimumWidth(), dialog.commentTextEdit->fontMetrics().horizontalAdvance(QStringLiteral(
                                         "Spatial  >  Spatial Filter  >  Noise Reduction Amount  >  Components")));
    dialog.resize(dialog.width(), 520);
  }
  // The first dialog is destroyed before the setting is read. The fallback 0 differs from 520, so
  // a height that was not stored fails here.
  EXPECT_EQ(readSettingInt(userSettings, "PresetInfoDlgHeight", 0), 520);
  {
    // The second dialog is the read-only form: both forms share one stored height.
    PresetInfoDialog dialog(nullptr, QString(), kLimit, true);
    EXPECT_EQ(dialog.height(), 520);
  }
  const int screen = QGuiApplication::primaryScreen()->availableGeometry().height();
  // Heights below 400 are raised to 400 and larger ones are cut to the available screen height.
  // With 1080 available, a stored 1980 opens at 1080; on a screen lower than 400 the minimum wins.
  const struct {
    int stored;
    int expected;
  } rows[] = {{10, 400}, {-5, 400}, {screen + 900, std::max(400, screen)}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.stored);
    writeSettingInt(userSettings, "PresetInfoDlgHeight", row.stored);
    PresetInfoDialog dialog(nullptr, QString(), kLimit, false);
    EXPECT_EQ(dialog.height(), row.expected);
  }
}

TEST(PresetInfoDialog, OpensLeftOfTheSidePanelsButNotLeftOfTheScreen) {
  PreviewFixture f(false);
  // The window is put at the origin so that the expected positions do not depend on where it would
  // open.
  f.window->move(0, 0);
  const int screenWidth = f.window->screen()->geometry().width();
  // On a screen 1920 wide the first value is 1160, which leaves room for a dialog of about 600.
  // The second, 120, is narrower than the dialog's least width, so the dialog has to stop at the
  // screen's left edge.
  for (int sideLeft : {screenWidth / 2 + 200, 120}) {
    SCOPED_TRACE(sideLeft);
    f.window->sidePanelLeftOverride = sideLeft;
    PresetInfoDialog dialog(f.page, QStringLiteral("text"), kLimit, false);
    dialog.show();
    QApplication::processEvents();
    const QRect frame = dialog.frameGeometry();
    // The branch uses the real frame width, since on a small screen the first value may not leave
    // room either: a width of 800 gives only 600.
    if (sideLeft > frame.width())
      EXPECT_EQ(frame.x() + frame.width(), sideLeft);
    else
      EXPECT_EQ(frame.x(), 0);
    EXPECT_EQ(dialog.commentTextEdit->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    dialog.hide();
  }
}
