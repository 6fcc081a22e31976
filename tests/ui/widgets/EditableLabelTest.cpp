// The value label: snapped display, the validator, the editor's open and finish, and both wheels.
#include "ui/widgets/EditableLabel.h"

#include "tests/ui/widgets/UiTestHelpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {

// A label from -100 to 100 in steps of 5 with a percent sign, plus a record of the values it
// emits. The lambda captures `this`, so the row must not be copied or moved.
struct PercentRow {
  PercentRow() {
    label.setRange(-100, 100, 5, QLatin1Char('%'));
    label.resize(40, 18);
    QObject::connect(&label, &EditableLabel::valueEdited, [this](int value) { edited.push_back(value); });
  }
  // At 40 x 18 the point (20, 9) is the middle of the label.
  void click() {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 9), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&label, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(20, 9), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&label, &release);
  }
  // The key goes to the editor, not to the label, so the editor has to be open for it to mean
  // anything.
  void pressReturn() {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(label.editor(), &key);
  }
  // One wheel notch is an angle delta of 120, positive for up.
  static void wheel(QWidget *target, int delta) {
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
  }
  EditableLabel label;
  std::vector<int> edited;
};

TEST(EditableLabel, ShowValueSnapsAndSigns) {
  PercentRow row;
  struct Case {
    int minimum, value;
    const char *shown;
  };
  // Values go to the nearest step of 5: 7 shows 5, 8 shows 10, -3 shows -5. The plus sign depends
  // on the range, not on the value: with a negative minimum even 0 reads "+0%", while a range from
  // 0 gives plain "50%".
  for (const Case &c : {Case{-100, 7, "+5%"}, Case{-100, 8, "+10%"}, Case{-100, -3, "-5%"}, Case{-100, 0, "+0%"},
                        Case{-100, -100, "-100%"}, Case{0, 50, "50%"}, Case{0, 52, "50%"}, Case{0, 53, "55%"}}) {
    SCOPED_TRACE(c.value);
    row.label.setRange(c.minimum, 100, 5, QLatin1Char('%'));
    row.label.showValue(c.value);
    EXPECT_EQ(row.label.text(), c.shown);
  }
  // A null QChar means no suffix.
  row.label.setRange(0, 10, 1, QChar());
  row.label.showValue(7);
  EXPECT_EQ(row.label.text(), "7");
  // A value text replaces the number as a whole, and its blanks are kept.
  row.label.setValueTexts({{0, QStringLiteral("  off  ")}});
  row.label.showValue(0);
  EXPECT_EQ(row.label.text(), "  off  ");
}

TEST(EditableLabel, ValidatorJudgesTextsOfTheRange) {
  struct Case {
    int minimum, maximum;
    const char *text;
    QValidator::State state;
  };
  // Intermediate means that more typing could still reach the range. In 10..50 a "5" can become
  // 50, but "60" cannot come back and "-" has no negative value to lead to. In -50..-10 a "-5" can
  // become -50, while "5" has the wrong sign. One suffix is accepted, two are not.
  const Case cases[] = {
      {-100, 100, "150", QValidator::Invalid},        {-100, 100, "-150", QValidator::Invalid},
      {-100, 100, "50%", QValidator::Acceptable},     {-100, 100, "-", QValidator::Intermediate},
      {-100, 100, "", QValidator::Intermediate},      {-100, 100, "+", QValidator::Intermediate},
      {-100, 100, "+25", QValidator::Acceptable},     {-100, 100, "abc", QValidator::Invalid},
      {-100, 100, "5%%", QValidator::Invalid},        {10, 50, "5", QValidator::Intermediate},
      {10, 50, "-5", QValidator::Invalid},            {10, 50, "-", QValidator::Invalid},
      {10, 50, "60", QValidator::Invalid},            {-50, -10, "-5", QValidator::Intermediate},
      {-50, -10, "-60", QValidator::Invalid},         {-50, -10, "5", QValidator::Invalid},
      // Near and beyond the int and 64-bit limits nothing overflows.
      {-100, 100, "2147483648", QValidator::Invalid}, {-100, 100, "-2147483649", QValidator::Invalid},
      {-100, 100, "99999999999999999999", QValidator::Invalid},
      {INT_MIN, INT_MAX, "-2147483648", QValidator::Acceptable},
      {INT_MIN, INT_MAX, "2147483648", QValidator::Invalid},
  };
  PercentRow row;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum << " '" << c.text << "'");
    row.label.setRange(c.minimum, c.maximum, 5, QLatin1Char('%'));
    // validate() takes both arguments by non-const reference, so it needs variables of its own for
    // each case.
    QString text = QString::fromLatin1(c.text);
    int pos = 0;
    EXPECT_EQ(row.label.validator()->validate(text, pos), c.state);
  }
}

TEST(EditableLabel, OpeningPutsTheNumberAndTheValueTextsNumberInTheEditor) {
  PercentRow row;
  row.label.setValueTexts({{0, QStringLiteral("  off  ")}});
  struct Case {
    int value;
    const char *editorText;
  };
  // The editor gets the bare number, without plus sign or suffix, and for 0 it gets "0" instead of
  // the value text "off". Return on an untouched number closes the editor and emits nothing, so
  // `edited` is still empty after the three rounds.
  for (const Case &c : {Case{0, "0"}, Case{25, "25"}, Case{-40, "-40"}}) {
    SCOPED_TRACE(c.value);
    row.label.showValue(c.value);
    row.click();
    EXPECT_FALSE(row.label.editor()->isHidden());
    EXPECT_EQ(row.label.editor()->text(), c.editorText);
    EXPECT_EQ(row.label.valueAtEditStart(), c.value);
    row.pressReturn();
    EXPECT_TRUE(row.label.editor()->isHidden());
  }
  EXPECT_TRUE(row.edited.empty());
}

TEST(EditableLabel, ReturnEmitsTheTypedValueOrRestoresTheStart) {
  PercentRow row;
  row.label.showValue(25);
  row.click();
  // 150 is outside the range, so Return closes the editor, brings back the starting value and
  // emits nothing.
  row.label.editor()->setText(QStringLiteral("150"));
  row.pressReturn();
  EXPECT_TRUE(row.label.editor()->isHidden());
  EXPECT_EQ(row.label.text(), "+25%");
  EXPECT_TRUE(row.edited.empty());

  row.click();
  // The signal carries the number as typed, 7, while the label shows it snapped to +5%. A receiver
  // must not expect a multiple of the step.
  row.label.editor()->setText(QStringLiteral("7"));
  row.pressReturn();
  EXPECT_EQ(row.edited, std::vector<int>{7});
  EXPECT_EQ(row.label.text(), "+5%");
  // The focus loss that follows hiding finishes nothing twice.
  emit row.label.editor()->editingFinished();
  EXPECT_EQ(row.edited.size(), 1u);
}

TEST(EditableLabel, EditorWheelStepsAndClampsKeepingSignAndSuffix) {
  PercentRow row;
  struct Case {
    const char *text;
    bool up;
    const char *stepped;
  };
  // A step moves by 5, lands on a multiple of 5 and stays in the range. Down from 7 gives 2 and
  // lands on 0; down from 3 gives -2 and lands on -5. Up from 98 passes the limit and ends at 100.
  // A lone sign counts as 0. A typed plus stays unless the result is negative, and so does the
  // suffix.
  for (const Case &c : {Case{"98", true, "100"}, Case{"100", true, "100"}, Case{"+98%", true, "+100%"},
                        Case{"-97", false, "-100"}, Case{"+7", false, "+0"}, Case{"+3%", false, "-5%"},
                        Case{"-", true, "5"}, Case{"+", false, "-5"}, Case{"7", false, "0"},
                        Case{"99999999999", true, "100"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(row.label.steppedEditorText(QString::fromLatin1(c.text), c.up), c.stepped);
  }
  row.label.showValue(95);
  row.click();
  row.label.editor()->setText(QStringLiteral("98"));
  // The wheel over the open editor changes its text only; valueEdited is not emitted while the
  // user is still editing.
  PercentRow::wheel(row.label.editor(), 120);
  EXPECT_EQ(row.label.editor()->text(), "100");
  PercentRow::wheel(row.label.editor(), 120);
  EXPECT_EQ(row.label.editor()->text(), "100");
  EXPECT_TRUE(row.edited.empty());
}

TEST(EditableLabel, ClosedLabelWheelStepsWithinTheRangeOnly) {
  PercentRow row;
  // At the limit a step up changes nothing and so emits nothing. The step down goes to 95 and
  // emits it at once, since no editor is open to be finished.
  row.label.showValue(100);
  PercentRow::wheel(&row.label, 120);
  EXPECT_EQ(row.label.text(), "+100%");
  EXPECT_TRUE(row.edited.empty());
  PercentRow::wheel(&row.label, -120);
  EXPECT_EQ(row.label.text(), "+95%");
  EXPECT_EQ(row.edited, std::vector<int>{95});
  // showValue() does not emit, and the step below the minimum does not either, so the 95 from
  // before remains the one entry.
  row.label.showValue(-100);
  PercentRow::wheel(&row.label, -120);
  EXPECT_EQ(row.label.text(), "-100%");
  EXPECT_EQ(row.edited.size(), 1u);
}

TEST(EditableLabel, DashedUnderlineFollowsTheAlignmentAndGreysWhenDisabled) {
  PercentRow row;
  row.label.setFixedSize(60, 18);
  row.label.setAlignment(Qt::AlignRight | Qt::AlignTop);
  row.label.showValue(50);
  row.label.setEnabled(false);
  QImage image = paintedOnWhite(row.label);
  // The checks use logical coordinates, while the image is read in device pixels, so each position
  // is multiplied by the ratio.
  const qreal ratio = row.label.devicePixelRatioF();
  const int textHeight = row.label.fontMetrics().boundingRect(row.label.text()).height();
  // The line runs just below the text, but no lower than 17, the last row of a label 18 high.
  const int y = std::min(textHeight + 1, 17);
  // The dash pattern: two on, one off, from the right-aligned start.
  const int textWidth = row.label.fontMetrics().boundingRect(row.label.text()).width();
  // Two pixels on and one off colour about two thirds of the text's width: for 30 pixels that is
  // about 20, between the bounds of 15 and 30. A solid line would reach the upper bound and a
  // missing one would stay below the lower.
  int grey = 0;
  for (int x = 60 - textWidth; x < 60; ++x)
    grey += near(pixel(image, int(x * ratio), int(y * ratio)), QColor(150, 150, 150), 10) ? 1 : 0;
  EXPECT_GT(grey, textWidth / 2);
  EXPECT_LT(grey, textWidth);
  // Two pixels left of the text must still be white, which shows that the line starts with the
  // right-aligned text and not at the label's edge.
  EXPECT_TRUE(near(pixel(image, int((60 - textWidth - 2) * ratio), int(y * ratio)), Qt::white, 10));
}

} // namespace
