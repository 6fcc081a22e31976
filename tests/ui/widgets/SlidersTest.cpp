// The stepped slider with its float mapping, the side panel's slider and the slider with texts.
#include "ui/widgets/Sliders.h"

#include "ui/widgets/AdvancedComboBox.h"
#include "ui/widgets/EditableLabel.h"
#include "ui/widgets/FixedSizeWidget.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

/// Records every preciseValueChanged as (new, old).
struct ChangeLog {
  // The connection has no context object and captures this, so it lasts as long as the slider
  // does. Declare the log after its slider, keep it in place, and make no value change once it is
  // gone.
  explicit ChangeLog(PreciseSlider &slider) {
    QObject::connect(&slider, &PreciseSlider::preciseValueChanged,
                     [this](int now, int old) { changes.emplace_back(now, old); });
  }
  std::vector<std::pair<int, int>> changes;
};

// The delta goes in as the angle delta and the pixel delta stays null. sendEvent delivers before
// it returns, so a test can check the value on the next line.
void wheel(QWidget &target, QPoint delta) {
  QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), delta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  QApplication::sendEvent(&target, &event);
}

// The slider's own maximum() counts steps, while minValue, maxValue and preciseValue() are in the
// caller's units. The link is maximum() = (maxValue - minValue) / step, which holds only while the
// range divides evenly.
TEST(PreciseSlider, StepMinimumAndMaximumKeepTheRangeAMultipleOfTheStep) {
  PreciseSlider slider;
  slider.setPreciseMaximum(100);
  EXPECT_EQ(slider.maximum(), 100);
  slider.setPreciseValue(42);
  slider.setPreciseStep(3); // 100 is no multiple of 3
  // 100 % 3 leaves 1, so the call is refused as a whole: step and value both stay as they were.
  EXPECT_EQ(slider.step, 1);
  EXPECT_EQ(slider.preciseValue(), 42);
  slider.setPreciseStep(5);
  EXPECT_EQ(slider.step, 5);
  // 100 / 5 gives 20 steps. The old value 42 lies at 8.4 steps, which rounds to 8 and so reads
  // back as 40.
  EXPECT_EQ(slider.maximum(), 20);
  EXPECT_EQ(slider.preciseValue(), 40);
  for (int bad : {0, -5})
    slider.setPreciseStep(bad);
  EXPECT_EQ(slider.step, 5);

  // Four calls in a row that must change nothing. The last fails because 102 - 0 is no multiple of
  // 5, and the limits are checked once after all of them.
  slider.setPreciseMinimum(150); // above the maximum
  slider.setPreciseMinimum(3);   // 97 is no multiple of 5
  slider.setPreciseMaximum(-10); // below the minimum
  slider.setPreciseMaximum(102);
  EXPECT_EQ(slider.minValue, 0);
  EXPECT_EQ(slider.maxValue, 100);
  slider.setPreciseMinimum(-50);
  // The range is now 150 wide, so 150 / 5 = 30 steps. The value stays 40 although its step index
  // moves from 8 to 18.
  EXPECT_EQ(slider.maximum(), 30);
  EXPECT_EQ(slider.preciseValue(), 40);
  slider.setPreciseMaximum(20); // the value is held within the new range
  EXPECT_EQ(slider.preciseValue(), 20);
  slider.setPreciseValue(-1000);
  EXPECT_EQ(slider.preciseValue(), -50);
  slider.setPreciseValue(-43); // 1.4 steps: the nearest, halves up
  EXPECT_EQ(slider.preciseValue(), -45);
  slider.setPreciseValue(-42); // 1.6 steps
  EXPECT_EQ(slider.preciseValue(), -40);
  EXPECT_EQ(slider.focusPolicy(), Qt::TabFocus);
}

// A float is placed linearly between the float limits and carried over to the integer range, so
// 0.5 of 0 .. 100 is 50. Reading back runs the other way, 25 / 100 = 0.25.
TEST(PreciseSlider, FloatMappingAndItsDegenerateCases) {
  PreciseSlider slider;
  slider.setPreciseMaximum(100);
  slider.setFloatRange(0.0f, 1.0f);
  slider.setFloatValue(0.5f);
  EXPECT_EQ(slider.preciseValue(), 50);
  slider.setPreciseValue(25);
  EXPECT_FLOAT_EQ(slider.floatValue(), 0.25f);
  // No float range is set here, so 0.625 * 4 = 2.5 also relies on the default range being 0 to 1.
  PreciseSlider coarse;
  coarse.setPreciseMaximum(4);
  coarse.setFloatValue(0.625f); // 2.5 exactly: halves up
  EXPECT_EQ(coarse.preciseValue(), 3);

  struct Case {
    float value;
    int expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // NaN falls to the minimum and everything beyond the range is held at the nearer end. The
  // holding has to come before the conversion to int, since converting a float that int can't
  // represent is undefined in C++.
  for (const Case &c : {Case{std::nanf(""), 0}, Case{inf, 100}, Case{-inf, 0}, Case{1e30f, 100}, Case{-1e30f, 0},
                        Case{2.0f, 100}}) {
    SCOPED_TRACE(c.value);
    // Starts each case from the middle, so that neither expected end, 0 or 100, can be left over
    // from the case before.
    slider.setPreciseValue(50);
    slider.setFloatValue(c.value);
    EXPECT_EQ(slider.preciseValue(), c.expected);
  }

  PreciseSlider flat;
  // Minimum and maximum are both 0, so a position within the range would mean dividing by zero.
  // The lower float limit is the answer instead.
  flat.setPreciseMaximum(0);
  flat.setFloatRange(0.3f, 0.9f);
  EXPECT_FLOAT_EQ(flat.floatValue(), 0.3f);
  slider.setFloatRange(0.7f, 0.7f);
  slider.setFloatValue(123.0f); // no float span: the minimum
  EXPECT_EQ(slider.preciseValue(), 0);
  // Infinity still goes to the maximum with an empty float span, so it's decided ahead of the rule
  // that sends finite values to the minimum.
  slider.setFloatValue(inf);
  EXPECT_EQ(slider.preciseValue(), 100);
}

TEST(PreciseSlider, ChangesReportNewAndOldAndTheWheelMovesOneStep) {
  PreciseSlider slider;
  slider.setPreciseMaximum(100);
  slider.setPreciseStep(5);
  slider.setPreciseValue(20);
  // Connected after the setup, so the moves to the starting value 20 are not in the log.
  ChangeLog log(slider);
  slider.setPreciseValue(35);
  EXPECT_EQ(log.changes, (std::vector<std::pair<int, int>>{{35, 20}}));
  log.changes.clear();
  // 360 is three times the usual 120 of a wheel notch, yet the slider moves one step only, from 35
  // to 40. Just the sign of the delta counts.
  wheel(slider, QPoint(0, 360));
  EXPECT_EQ(slider.preciseValue(), 40);
  wheel(slider, QPoint(0, 0)); // zero moves down
  EXPECT_EQ(slider.preciseValue(), 35);
  EXPECT_EQ(log.changes, (std::vector<std::pair<int, int>>{{40, 35}, {35, 40}}));
  slider.setPreciseValue(0);
  log.changes.clear();
  // Already at the minimum: the step down is held there, and a value that doesn't change sends no
  // signal.
  wheel(slider, QPoint(0, -120));
  EXPECT_EQ(slider.preciseValue(), 0);
  EXPECT_TRUE(log.changes.empty());
}

TEST(PreciseSlider, ARangeOrStepChangeReportsAtMostOneChangeFromTheValueBeforeToTheValueAfter) {
  using Changes = std::vector<std::pair<int, int>>;
  // One row per setter call. The member pointer lets one loop drive all three setters. With step
  // 25 the value 60 is 2.4 steps and becomes 50; with minimum 10 its index drops from 12 to 10,
  // but 60 itself stays, so nothing may be reported.
  struct Case {
    const char *name;
    void (PreciseSlider::*set)(int);
    int argument;
    int after;
    Changes reported;
  };
  // From 0 .. 100, step 5, value 60.
  const Case cases[] = {
      {"maximum below the value", &PreciseSlider::setPreciseMaximum, 40, 40, {{40, 60}}},
      {"maximum above the value", &PreciseSlider::setPreciseMaximum, 200, 60, {}},
      {"minimum above the value", &PreciseSlider::setPreciseMinimum, 80, 80, {{80, 60}}},
      {"minimum below the value", &PreciseSlider::setPreciseMinimum, -50, 60, {}},
      {"minimum off the value's steps", &PreciseSlider::setPreciseMinimum, 10, 60, {}},
      {"a finer step", &PreciseSlider::setPreciseStep, 1, 60, {}},
      {"a coarser step", &PreciseSlider::setPreciseStep, 25, 50, {{50, 60}}},
      {"a step that refuses", &PreciseSlider::setPreciseStep, 7, 60, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PreciseSlider slider;
    slider.setPreciseMaximum(100);
    slider.setPreciseStep(5);
    slider.setPreciseValue(60);
    ChangeLog log(slider);
    (slider.*c.set)(c.argument);
    EXPECT_EQ(slider.preciseValue(), c.after);
    EXPECT_EQ(log.changes, c.reported);
    EXPECT_GE(slider.preciseValue(), slider.minValue);
    EXPECT_LE(slider.preciseValue(), slider.maxValue);
    // The next change is reported from the value the slider now has.
    log.changes.clear();
    // Shows which old value the slider remembers: after the coarser step the report must be (0,
    // 50), not (0, 60). Where the value already sits on the minimum, as in the row with minimum
    // 80, no change follows and the check is left out.
    slider.setPreciseValue(slider.minValue);
    if (c.after != slider.minValue) {
      EXPECT_EQ(log.changes, (Changes{{slider.minValue, c.after}}));
    }
  }
}

TEST(FixedPosSlider, NoToolTipWhileTheHandleIsHeld) {
  QWidget window;
  FixedPosSlider slider(&window);
  slider.setOrientation(Qt::Horizontal);
  slider.resize(100, 20);
  slider.setToolTip(QStringLiteral("Strength"));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 10), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&slider, &press);
  EXPECT_TRUE(slider.pressed);
  // Clears a tip that may still be up from elsewhere, so the next check sees only the effect of
  // this event.
  QToolTip::hideText();
  QHelpEvent tip(QEvent::ToolTip, QPoint(50, 10), slider.mapToGlobal(QPoint(50, 10)));
  QApplication::sendEvent(&slider, &tip);
  EXPECT_FALSE(QToolTip::isVisible());
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(50, 10), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&slider, &release);
  EXPECT_FALSE(slider.pressed);
  QHelpEvent again(QEvent::ToolTip, QPoint(50, 10), slider.mapToGlobal(QPoint(50, 10)));
  QApplication::sendEvent(&slider, &again);
  EXPECT_TRUE(QToolTip::isVisible());
  QToolTip::hideText();
  // The class name comes from the meta-object, so this fails if the class loses its Q_OBJECT macro
  // and reports its base instead. Type selectors in a style sheet match on that name.
  EXPECT_STREQ(slider.metaObject()->className(), "FixedPosSlider");
  EXPECT_NE(qobject_cast<PreciseSlider *>(&slider), nullptr);
}

TEST(LabeledSlider, TextsAndToolTipsWithinTheRangeOnly) {
  LabeledSlider slider;
  // The three lists are indexed by value, so the range 0 .. 2 matches their three entries.
  slider.setRange(0, 2);
  slider.valueTexts = QStringList{"low", "mid", "high"};
  slider.sliderToolTips = QStringList{"s0", "s1", "s2"};
  slider.labelToolTips = QStringList{"l0", "l1", "l2"};
  QLabel label;
  slider.label = &label;
  std::vector<std::pair<int, int>> changes;
  QObject::connect(&slider, &LabeledSlider::valueChanged, [&](int now, int old) { changes.emplace_back(now, old); });
  slider.setValue(1);
  EXPECT_EQ(label.text(), "mid");
  EXPECT_EQ(label.toolTip(), "l1");
  EXPECT_EQ(slider.toolTip(), "s1");
  EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{1, 0}}));
  // Beyond the lists the text is emptied, but the label keeps the tool tip of the last value that
  // had one.
  slider.setValue(7);
  EXPECT_EQ(label.text(), "");
  EXPECT_EQ(label.toolTip(), "l1");
  EXPECT_EQ(slider.valueText(-1), "");
  EXPECT_EQ(slider.valueText(2), "high");
  EditableLabel number;
  // With an EditableLabel attached the number itself is shown, "2", and not the entry "high" from
  // the texts.
  slider.label = &number;
  slider.setValue(2);
  EXPECT_EQ(number.text(), "2");
}

TEST(AdvancedComboBox, ReportsThePreviousIndex) {
  AdvancedComboBox combo;
  std::vector<std::pair<int, int>> changes;
  QObject::connect(&combo, &AdvancedComboBox::currentIndexChanged,
                   [&](int now, int old) { changes.emplace_back(now, old); });
  // The first item added to an empty combo box becomes current by itself, which accounts for the
  // report (0, -1). The other five leave the index alone.
  for (int i = 0; i < 6; ++i)
    combo.addItem(QString::number(i));
  combo.setCurrentIndex(2);
  combo.setCurrentIndex(5);
  EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{0, -1}, {2, 0}, {5, 2}}));
  // QStyledItemDelegate paints entries through the widget style, which lets style sheet rules for
  // items take effect in the list.
  EXPECT_NE(qobject_cast<QStyledItemDelegate *>(combo.view()->itemDelegate()), nullptr);
}

TEST(FixedSizeWidget, SizeHintFollowsResize) {
  FixedSizeWidget widget;
  // Two different sizes, wider but lower the second time, so a hint fixed by the first resize or
  // one that only grows would fail.
  widget.resize(25, 17);
  EXPECT_EQ(widget.sizeHint(), QSize(25, 17));
  widget.resize(40, 3);
  EXPECT_EQ(widget.sizeHint(), QSize(40, 3));
}

} // namespace
