// The message boxes through the modal hooks: their build, label widths, buttons, texts and answers; the
// parent choice of dialogs.
#include "ui/widgets/MessageBoxes.h"

#include "tests/support/ui/ModalRecorder.h"
#include "ui/widgets/ModalHooks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace {

// The label is found by the object name Qt gives it inside QMessageBox. A box with an empty
// message has no such label and the result is null, so callers assert on it before they use it.
QLabel *informativeLabel(OSXMessageBox &box) {
  return box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
}

// The limit is measured in the label's own font, so the expected width follows whatever font the
// test machine supplies instead of a fixed pixel number.
int limitWidth(const QLabel &label) {
  return QFontMetrics(label.font()).boundingRect(QString(60, QLatin1Char('H'))).width();
}

// The checks sit in a lambda that runs while showInformation still has its box alive; afterwards
// only the recorder's copy of the texts is left. Expectations in a lambda that is not called would
// pass silently, which is why the inspected flag is checked at the end.
TEST(MessageBox, InformationCarriesTitleWordMessageIconAndElevenPixelLabels) {
  ModalRecorder recorder;
  bool inspected = false;
  recorder.setBoxInspector([&](OSXMessageBox &box) {
    inspected = true;
    EXPECT_EQ(box.text(), "Information");
    EXPECT_EQ(box.informativeText(), "Three\nlines\nof text");
    EXPECT_EQ(box.iconPixmap().size(), QSize(64, 64));
    auto *title = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    // A failed ASSERT leaves the lambda only, not the test: it guards the dereferences just below,
    // and the test body still goes on after the call.
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(title->font().pixelSize(), 11);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    QLabel *label = informativeLabel(box);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->font().pixelSize(), 11);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(box.font().pixelSize(), 11);
    EXPECT_EQ(box.sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    EXPECT_EQ(box.sizePolicy().verticalPolicy(), QSizePolicy::MinimumExpanding);
  });
  // No answer is queued, so Ok comes from the recorder's fallback and not from a prepared button.
  EXPECT_EQ(showInformation(QStringLiteral("Three\nlines\nof text")), QMessageBox::Ok);
  EXPECT_TRUE(inspected);
  // The count is asserted first because the next check indexes the list.
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].line, "Information: Three\nlines\nof text");
}

// The label gets a fixed width: the widest line plus the label's side margins plus 4, or the width
// of sixty H when the text reaches that limit. With a widest line of 100 and margins of 2 and 0,
// 106 is expected.
TEST(MessageBox, InformativeLabelWidthFollowsTheWidestLineUpToSixtyH) {
  struct Case {
    const char *name;
    QString text;
    // Says which of the two width rules the case expects. The flag is also checked against the
    // measured text, so a font that moves a case across the limit fails there and not only in the
    // width checks.
    bool atLimit;
  };
  const Case cases[] = {
      {"one short line", QStringLiteral("A short message."), false},
      {"long line wraps", QString(20, QLatin1Char(' ')).replace(QLatin1Char(' '), QStringLiteral("wrap me ")), true},
      {"three lines, widest counts", QStringLiteral("ab\nthe widest of the three lines\ncd"), false},
      {"markup stays text", QStringLiteral("<b>/tmp/a&b.tif</b>"), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OSXMessageBox box(nullptr, QStringLiteral("Information"), c.text);
    QLabel *label = informativeLabel(box);
    ASSERT_NE(label, nullptr);
    // Metrics must come from the label after the box has set its font; those of the application
    // font could give other widths.
    const QFontMetrics metrics(label->font());
    int widest = 0;
    // Lines are measured one by one, since only explicit line breaks count here: of "ab", "the
    // widest of the three lines" and "cd" the middle one decides.
    for (const QString &line : c.text.split(QLatin1Char('\n')))
      widest = std::max(widest, metrics.boundingRect(line).width());
    const QMargins margins = label->contentsMargins();
    const int expected = c.atLimit ? limitWidth(*label) : widest + margins.left() + margins.right() + 4;
    EXPECT_EQ(c.atLimit, widest >= limitWidth(*label));
    EXPECT_EQ(label->width(), expected);
    // Equal minimum and maximum pin the width, so the layout of the box can't stretch or squeeze
    // the label.
    EXPECT_EQ(label->minimumWidth(), expected);
    EXPECT_EQ(label->maximumWidth(), expected);
    // The text must come back unchanged: "<b>/tmp/a&b.tif</b>" is shown with its tags, and its
    // width above was measured with them too.
    EXPECT_EQ(label->text(), c.text);
  }
  // An empty message has no label to size: the box keeps its minimal width.
  OSXMessageBox empty(nullptr, QStringLiteral("Information"), QString());
  EXPECT_EQ(informativeLabel(empty), nullptr);
}

// Both buttons take the larger of their two widths, but not less than 40: 30 and 35 give 40, 52
// and 35 give 52, 30 and 61 give 61. The three cases cover the minimum, a wider Yes and a wider
// No.
TEST(MessageBox, YesAndNoGetOneWidthOfAtLeastForty) {
  struct Case {
    int yes, no, expected;
  };
  for (const Case &c : {Case{30, 35, 40}, Case{52, 35, 52}, Case{30, 61, 61}}) {
    SCOPED_TRACE(testing::Message() << c.yes << "/" << c.no);
    OSXMessageBox box(nullptr, QStringLiteral("Confirm"), QStringLiteral("Sure?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.button(QMessageBox::Yes)->resize(c.yes, 20);
    box.button(QMessageBox::No)->resize(c.no, 20);
    // Cancel starts below 40 on purpose: if it still has 33 at the end, neither the common width
    // nor the minimum has reached a third button.
    box.button(QMessageBox::Cancel)->resize(33, 20);
    box.equalizeYesNoButtonWidths();
    EXPECT_EQ(box.button(QMessageBox::Yes)->width(), c.expected);
    EXPECT_EQ(box.button(QMessageBox::No)->width(), c.expected);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->width(), 33);
  }
}

// Queued answers are used up in call order. Five are queued for seven calls, so the last two calls
// show the fallback.
TEST(MessageBox, EachFunctionReturnsTheHooksAnswerWithItsTitleWord) {
  ModalRecorder recorder;
  recorder.queueButton(QMessageBox::Ok);
  recorder.queueButton(QMessageBox::Ok);
  recorder.queueButton(QMessageBox::Yes);
  recorder.queueButton(QMessageBox::No);
  recorder.queueButton(QMessageBox::Save);
  // The first three kinds of text argument are mixed here: std::string, QString and, further down,
  // a plain C string.
  EXPECT_EQ(showInformation(std::string("bytes")), QMessageBox::Ok);
  EXPECT_EQ(showError(QStringLiteral("failed")), QMessageBox::Ok);
  EXPECT_EQ(askConfirmation(QStringLiteral("sure?")), QMessageBox::Yes);
  EXPECT_EQ(askConfirmation(QStringLiteral("really?")), QMessageBox::No);
  EXPECT_EQ(askConfirmationWithButtons("save?", QMessageBox::Save | QMessageBox::Discard, QMessageBox::Save),
            QMessageBox::Save);
  // Without a queued answer: the default, else No.
  EXPECT_EQ(askConfirmationWithButtons("keep?", QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes),
            QMessageBox::Yes);
  // This call names no default button, so the fallback is No: an unanswered question must not
  // count as agreement.
  EXPECT_EQ(askConfirmation(QStringLiteral("again?")), QMessageBox::No);
  const QStringList expected = {"Information: bytes", "Error: failed",   "Confirm: sure?", "Confirm: really?",
                                "Confirm: save?",     "Confirm: keep?", "Confirm: again?"};
  QStringList lines;
  for (const RecordedBox &box : recorder.boxes)
    lines.push_back(box.line);
  // Comparing the whole list checks the title words, the order and the number of boxes at once,
  // including the two boxes that had no queued answer.
  EXPECT_EQ(lines, expected);
}

TEST(MessageBox, ConfirmationButtonsAreEqualAndCStringsDecode) {
  ModalRecorder recorder;
  recorder.setBoxInspector([](OSXMessageBox &box) {
    // The inspector runs for the information boxes too. They have no Yes button, so they leave
    // here before the widths are read.
    if (box.button(QMessageBox::Yes) == nullptr)
      return;
    EXPECT_EQ(box.button(QMessageBox::Yes)->width(), box.button(QMessageBox::No)->width());
    EXPECT_GE(box.button(QMessageBox::Yes)->width(), 40);
  });
  // The bytes C3 A9 are one letter, e with an acute accent, in UTF-8; read as Latin-1 they would
  // become two characters.
  askConfirmationWithButtons("Caf\xC3\xA9 ?", QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  showInformation("Caf\xC3\xA9");
  showImageTooSmall(48, 48);
  ASSERT_EQ(recorder.boxes.size(), 3u);
  EXPECT_EQ(recorder.boxes[0].message, QString::fromUtf8("Caf\xC3\xA9 ?"));
  EXPECT_EQ(recorder.boxes[1].message, QString::fromLocal8Bit("Caf\xC3\xA9"));
  EXPECT_EQ(recorder.boxes[1].message, QString::fromUtf8("Caf\xC3\xA9")); // the test locale is UTF-8
  EXPECT_EQ(recorder.boxes[2].message, "Image is too small. It should be at least 48x48 pixels large.");
}

TEST(MessageBox, WithoutAHookTheRealModalRunIsClosedByItsButton) {
  // An empty hook lets the real box run. The previous hook is kept and put back at the end, since
  // the hook is shared by the whole process.
  const MessageBoxHook previous = setMessageBoxHook({});
  // The timer has to be started before the question is asked: askConfirmation blocks in its own
  // event loop, and it is that loop which fires the timer and so clicks No.
  QTimer::singleShot(0, [] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::No)->click();
  });
  EXPECT_EQ(askConfirmation(QStringLiteral("Closed by the timer?")), QMessageBox::No);
  setMessageBoxHook(previous);
}

// The order of choice is: a given parent wins whatever the flag says; with the flag set and no
// parent the answer is null; otherwise the active window comes first, then currentEditorWindow,
// then null.
TEST(DialogParent, TableOfChoices) {
  QWidget given;
  EXPECT_EQ(dialogParent(&given, false), &given);
  EXPECT_EQ(dialogParent(&given, true), &given);
  EXPECT_EQ(dialogParent(nullptr, true), nullptr);
  // The fallback checks below only mean something while no window is active, so a window left
  // active by another test stops this one here.
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  EXPECT_EQ(dialogParent(nullptr, false), nullptr);
  QWidget editor;
  currentEditorWindow = &editor;
  EXPECT_EQ(dialogParent(nullptr, false), &editor);
  QWidget active;
  active.show();
  QApplication::setActiveWindow(&active);
  // Both candidates are set now, and the active window wins over the editor.
  EXPECT_EQ(dialogParent(nullptr, false), &active);
  EXPECT_EQ(dialogParent(nullptr, true), nullptr);
  active.hide();
  // The active window and currentEditorWindow outlive this test, while the widgets are locals:
  // both are reset so that later tests start without them.
  QApplication::setActiveWindow(nullptr);
  currentEditorWindow = nullptr;
}

} // namespace
