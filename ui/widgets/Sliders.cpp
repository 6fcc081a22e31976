// Sliders of the setting rows.
#include "ui/widgets/Sliders.h"

#include "ui/widgets/EditableLabel.h"

#include <QEvent>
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

FixedPosSlider::FixedPosSlider(QWidget *parent) : PreciseSlider(parent) {
  connect(this, &QAbstractSlider::sliderMoved, this, &FixedPosSlider::onSliderMoved);
}

void FixedPosSlider::onSliderMoved(int /*value*/) {}

bool FixedPosSlider::event(QEvent *event) {
  if (event->type() == QEvent::ToolTip && pressed)
    return true; // no tool tip over the handle being dragged
  return PreciseSlider::event(event);
}

void FixedPosSlider::mousePressEvent(QMouseEvent *event) {
  pressed = true;
  PreciseSlider::mousePressEvent(event);
}

void FixedPosSlider::mouseReleaseEvent(QMouseEvent *event) {
  PreciseSlider::mouseReleaseEvent(event);
  pressed = false;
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
