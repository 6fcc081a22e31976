// Sliders of the setting rows: values with a step mapped onto a float range, and a slider with texts.
#pragma once

#include <QSlider>
#include <QString>
#include <QStringList>

#include <cstdint>

class QLabel;

/// A slider in values (minimum + position x step) whose value range maps linearly onto a float range.
/// The owner sets the range (minimum, maximum, step), then the float range, then the value; it reads and
/// writes the public fields directly. Every value change, programmatic ones too, is reported with the
/// old value. Owned by its parent; toolkit thread only.
class PreciseSlider : public QSlider {
  Q_OBJECT
public:
  explicit PreciseSlider(QWidget *parent = nullptr);

  /// Clamps to the range; the position is the nearest step, halves up.
  void setPreciseValue(int value);
  int preciseValue() const;
  /// Each is ignored unless the range stays a multiple of the step; the value is kept within the range and
  /// a change of it is reported once, old value against new.
  void setPreciseStep(int step);
  void setPreciseMinimum(int minimum);
  void setPreciseMaximum(int maximum);
  /// The position stays.
  void setFloatRange(float low, float high);
  float floatValue() const;
  /// NaN sets the minimum, infinities the ends.
  void setFloatValue(float value);

  int step = 1;
  int minValue;
  int maxValue;
  float floatMinimum = 0.0f;
  float floatMaximum = 1.0f;
  double toFloatSlope = 0.0;
  double toFloatOffset = 0.0;
  double toValueSlope = 0.0;
  double toValueOffset = 0.0;
  /// Kept for the owner: the side panel stores the bound parameter's last float value here.
  uint32_t lastBoundValue = 0;
  /// The bound setting's name for the owner's undo captions; not read here.
  QString settingName;
  int previousPosition;

signals:
  void preciseValueChanged(int newValue, int oldValue);

protected:
  void sliderChange(SliderChange change) override;
  void wheelEvent(QWheelEvent *event) override;

private:
  void updateMappings();
  /// Positions 0 .. (maximum - minimum) / step.
  void updatePositions();
  /// Sets a checked range and step, keeping the value within it; reports at most one change.
  void changeRange(int minimum, int maximum, int newStep);

  bool m_rangeChanging = false;
};

/// The side panel's slider: no tool tip while the handle is held. A click gives it the keyboard focus, so
/// that the arrow, page, Home and End keys step it as the wheel does. A mouse button or a navigation key
/// held on it is one gesture (a handle drag, a held groove click, a key with its repeats): its end emits
/// `sliderReleased` once, also when the window, the focus or the slider itself goes away meanwhile.
/// Owned by its parent; toolkit thread only.
class FixedPosSlider : public PreciseSlider {
  Q_OBJECT
public:
  explicit FixedPosSlider(QWidget *parent = nullptr);

  /// A mouse button is held on the slider.
  bool pressed = false;
  /// A mouse button or a navigation key is held on the slider.
  bool isHeld() const { return pressed || m_heldKey != 0; }
  /// Tells one gesture from the next: a number of its own for each hold of any slider, 0 while not held.
  uint64_t holdSerial() const { return isHeld() ? m_holdSerial : 0; }

public slots:
  /// Room for snapping to fixed positions, which no window asks for.
  void onSliderMoved(int value);

protected:
  bool event(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void keyReleaseEvent(QKeyEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void hideEvent(QHideEvent *event) override;

private:
  /// Ends a gesture whose release will not come: the toolkit slider lets go of its handle too.
  void abandonHold();
  /// Reports the end of a gesture once neither the mouse nor a key holds the slider.
  void reportReleaseIfFree(bool reportedByToolkit);

  /// Numbers the gesture when a hold begins.
  void beginHold();

  /// The navigation key being held, 0 for none.
  int m_heldKey = 0;
  uint64_t m_holdSerial = 0;
};

/// A slider that shows a text per position in an associated label, with tool tips per position. The owner
/// fills the public lists and the label. Owned by its parent; toolkit thread only.
class LabeledSlider : public QSlider {
  Q_OBJECT
public:
  explicit LabeledSlider(QWidget *parent = nullptr);

  /// valueTexts[i] for 0 <= i <= maximum, else empty.
  QString valueText(int i) const;

  QStringList valueTexts;
  QStringList sliderToolTips;
  QStringList labelToolTips;
  QLabel *label = nullptr;

signals:
  void valueChanged(int newValue, int oldValue);

public slots:
  void setValue(int value);

protected:
  void sliderChange(SliderChange change) override;

private:
  int m_previousValue;
};
