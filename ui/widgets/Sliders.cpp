// Sliders of the setting rows.
#include "ui/widgets/Sliders.h"

#include "ui/widgets/EditableLabel.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

#include <climits>
#include <cmath>

namespace {

int clampToInt(double value) {
  if (std::isnan(value))
    return 0;
  if (value <= double(INT_MIN))
    return INT_MIN;
  if (value >= double(INT_MAX))
    return INT_MAX;
  return static_cast<int>(value);
}

} // namespace

// ---- PreciseSlider ----

PreciseSlider::PreciseSlider(QWidget *parent)
    : QSlider(parent), minValue(QSlider::minimum()), maxValue(QSlider::maximum()), previousPosition(value()) {
  setFocusPolicy(Qt::TabFocus);
  updateMappings();
}

void PreciseSlider::updateMappings() {
  if (minValue != maxValue) {
    toFloatSlope = (double(floatMaximum) - double(floatMinimum)) / (double(maxValue) - double(minValue));
    toFloatOffset = double(floatMinimum) - double(minValue) * toFloatSlope;
  } else {
    toFloatSlope = 0.0;
    toFloatOffset = floatMinimum;
  }
  if (floatMinimum != floatMaximum) {
    toValueSlope = (double(maxValue) - double(minValue)) / (double(floatMaximum) - double(floatMinimum));
    toValueOffset = double(minValue) - double(floatMinimum) * toValueSlope;
  } else {
    toValueSlope = 0.0;
    toValueOffset = minValue;
  }
}

void PreciseSlider::updatePositions() {
  setRange(0, static_cast<int>((int64_t(maxValue) - minValue) / step));
}

void PreciseSlider::setPreciseValue(int value) {
  const int64_t clamped = std::max<int64_t>(minValue, std::min<int64_t>(maxValue, value));
  const float steps = static_cast<float>(clamped - minValue) / static_cast<float>(step);
  setValue(clampToInt(std::floor(steps + 0.5f)));
}

int PreciseSlider::preciseValue() const {
  return static_cast<int>(int64_t(minValue) + int64_t(value()) * step);
}

void PreciseSlider::setPreciseStep(int newStep) {
  if (newStep <= 0 || (int64_t(maxValue) - minValue) % newStep != 0)
    return;
  changeRange(minValue, maxValue, newStep);
}

void PreciseSlider::setPreciseMinimum(int minimum) {
  if (minimum > maxValue || (int64_t(maxValue) - minimum) % step != 0)
    return;
  changeRange(minimum, maxValue, step);
}

void PreciseSlider::setPreciseMaximum(int maximum) {
  if (maximum < minValue || (int64_t(maximum) - minValue) % step != 0)
    return;
  changeRange(minValue, maximum, step);
}

void PreciseSlider::changeRange(int minimum, int maximum, int newStep) {
  const int before = preciseValue();
  // The positions change meaning midway (a clamp to the new position count still counts in the old step
  // and minimum): report only the value before against the value after.
  m_rangeChanging = true;
  minValue = minimum;
  maxValue = maximum;
  step = newStep;
  updatePositions();
  setPreciseValue(before);
  m_rangeChanging = false;
  previousPosition = value();
  updateMappings();
  const int after = preciseValue();
  if (after != before)
    emit preciseValueChanged(after, before);
}

void PreciseSlider::setFloatRange(float low, float high) {
  floatMinimum = low;
  floatMaximum = high;
  updateMappings();
}

float PreciseSlider::floatValue() const {
  return static_cast<float>(toFloatSlope * preciseValue() + toFloatOffset);
}

void PreciseSlider::setFloatValue(float value) {
  // Float values come from preset files: no undefined conversion for NaN or values beyond int.
  if (std::isnan(value)) {
    setPreciseValue(minValue);
    return;
  }
  if (std::isinf(value)) {
    setPreciseValue(value > 0 ? maxValue : minValue);
    return;
  }
  setPreciseValue(clampToInt(std::floor(double(value) * toValueSlope + toValueOffset + 0.5)));
}

void PreciseSlider::sliderChange(SliderChange change) {
  QSlider::sliderChange(change);
  if (change != SliderValueChange || m_rangeChanging)
    return;
  const int oldPosition = previousPosition;
  previousPosition = value();
  emit preciseValueChanged(preciseValue(), static_cast<int>(int64_t(minValue) + int64_t(oldPosition) * step));
}

void PreciseSlider::wheelEvent(QWheelEvent *event) {
  // One step per event, whatever its size.
  const int64_t target = int64_t(preciseValue()) + (event->angleDelta().y() > 0 ? step : -int64_t(step));
  setPreciseValue(static_cast<int>(std::max<int64_t>(minValue, std::min<int64_t>(maxValue, target))));
  event->accept();
}

// ---- FixedPosSlider ----

namespace {

/// The keys the toolkit slider steps by.
bool isNavigationKey(int key) {
  switch (key) {
  case Qt::Key_Left:
  case Qt::Key_Right:
  case Qt::Key_Up:
  case Qt::Key_Down:
  case Qt::Key_PageUp:
  case Qt::Key_PageDown:
  case Qt::Key_Home:
  case Qt::Key_End:
    return true;
  default:
    return false;
  }
}

} // namespace

FixedPosSlider::FixedPosSlider(QWidget *parent) : PreciseSlider(parent) {
  // Clicked, the row's slider takes the keys: without this only the Tab key would reach it.
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QAbstractSlider::sliderMoved, this, &FixedPosSlider::onSliderMoved);
}

void FixedPosSlider::onSliderMoved(int /*value*/) {}

bool FixedPosSlider::event(QEvent *event) {
  if (event->type() == QEvent::ToolTip && pressed)
    return true; // no tool tip over the handle being dragged
  if (event->type() == QEvent::WindowDeactivate)
    abandonHold(); // the release goes to another window, if anywhere
  return PreciseSlider::event(event);
}

void FixedPosSlider::mousePressEvent(QMouseEvent *event) {
  // Set before the toolkit's handling: a groove click changes the value within it, as part of the gesture.
  beginHold();
  pressed = true;
  PreciseSlider::mousePressEvent(event);
  // A press the toolkit slider refused goes on to the parent, and so does its release.
  if (!event->isAccepted() && !isSliderDown() && event->buttons() == event->button())
    pressed = false;
}

void FixedPosSlider::mouseReleaseEvent(QMouseEvent *event) {
  const bool wasDown = isSliderDown();
  PreciseSlider::mouseReleaseEvent(event);
  // A release without its press, or with another button still held, ends nothing.
  if (!pressed || event->buttons() != Qt::NoButton)
    return;
  pressed = false;
  reportReleaseIfFree(wasDown);
}

void FixedPosSlider::keyPressEvent(QKeyEvent *event) {
  // Set before the step, as for a press: the key's changes and its repeats make one gesture.
  if (m_heldKey == 0 && isNavigationKey(event->key())) {
    beginHold();
    m_heldKey = event->key();
  }
  PreciseSlider::keyPressEvent(event);
}

void FixedPosSlider::keyReleaseEvent(QKeyEvent *event) {
  PreciseSlider::keyReleaseEvent(event);
  if (event->isAutoRepeat() || m_heldKey == 0 || event->key() != m_heldKey)
    return;
  m_heldKey = 0;
  reportReleaseIfFree(false);
}

void FixedPosSlider::focusOutEvent(QFocusEvent *event) {
  abandonHold();
  PreciseSlider::focusOutEvent(event);
}

void FixedPosSlider::hideEvent(QHideEvent *event) {
  abandonHold();
  PreciseSlider::hideEvent(event);
}

void FixedPosSlider::beginHold() {
  // Toolkit thread only, like every slider.
  static uint64_t lastSerial = 0;
  if (!isHeld())
    m_holdSerial = ++lastSerial;
}

void FixedPosSlider::abandonHold() {
  if (!isHeld())
    return;
  bool reported = false;
  if (pressed) {
    reported = isSliderDown();
    // The toolkit slider would go on following the mouse until a release: give it one.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    PreciseSlider::mouseReleaseEvent(&release);
    setSliderDown(false);
    pressed = false;
  }
  m_heldKey = 0;
  reportReleaseIfFree(reported);
}

void FixedPosSlider::reportReleaseIfFree(bool reportedByToolkit) {
  // The toolkit slider reports only the end of a handle drag.
  if (!isHeld() && !reportedByToolkit)
    emit sliderReleased();
}

// ---- LabeledSlider ----

LabeledSlider::LabeledSlider(QWidget *parent) : QSlider(parent), m_previousValue(value()) {}

QString LabeledSlider::valueText(int i) const {
  return i >= 0 && i <= maximum() ? valueTexts.value(i) : QString();
}

void LabeledSlider::setValue(int newValue) {
  if (newValue != value())
    QSlider::setValue(newValue);
  const bool known = newValue >= 0 && newValue <= maximum();
  if (label != nullptr) {
    if (qobject_cast<EditableLabel *>(label) != nullptr)
      label->setText(QString::number(newValue));
    else
      label->setText(valueText(newValue));
    if (known)
      label->setToolTip(labelToolTips.value(newValue));
  }
  if (known)
    setToolTip(sliderToolTips.value(newValue));
}

void LabeledSlider::sliderChange(SliderChange change) {
  QSlider::sliderChange(change);
  if (change != SliderValueChange)
    return;
  const int old = m_previousValue;
  m_previousValue = value();
  emit valueChanged(m_previousValue, old);
}
