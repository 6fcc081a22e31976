// The numeric value label of the side-panel slider rows: a small editor on click, steps on the wheel.
#pragma once

#include <QChar>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

#include <cstdint>

/// Shows an integer of a stepped range (snapped, with an optional one-character suffix and "+" for
/// non-negative values of a range that reaches below 0, or a registered value text). A left click opens
/// a line editor over it; the wheel steps the value. `valueEdited` carries a value the user entered or
/// stepped to. Typed text is outside input: every check works on 64-bit values. Owned by its parent;
/// toolkit thread only.
class EditableLabel : public QLabel {
  Q_OBJECT
public:
  /// The editor: a line edit whose wheel steps its text within the label's range.
  class Edit : public QLineEdit {
  public:
    Edit(EditableLabel *label);

  protected:
    void wheelEvent(QWheelEvent *event) override;

  private:
    EditableLabel *m_label;
  };

  /// Accepts the numbers of the label's range, with or without its suffix; texts that more digits may
  /// still bring into the range are Intermediate. `fixup` restores the value at edit start.
  class Validator : public QValidator {
  public:
    explicit Validator(EditableLabel *label);
    State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;

  private:
    EditableLabel *m_label;
  };

  explicit EditableLabel(QWidget *parent = nullptr);

  /// A step below 1 counts as 1.
  void setRange(int minimum, int maximum, int step, QChar suffix);
  void setValueTexts(const QHash<int, QString> &texts);
  void setEditorMargins(int left, int right);
  /// Shows the value snapped to the step grid from the minimum.
  void showValue(int value);

  /// The value `showValue` displays for `value`.
  int snapped(int value) const;
  /// The text `showValue` displays for `value`.
  QString displayText(int value) const;

  int minimum() const { return m_minimum; }
  int maximum() const { return m_maximum; }
  int step() const { return m_step; }
  QChar suffix() const { return m_suffix; }
  int valueAtEditStart() const { return m_valueAtEditStart; }
  Edit *editor() const { return m_editor; }
  Validator *validator() { return &m_validator; }

  /// One wheel step in the editor: the stepped text for `text`, unchanged when clamping leaves the value.
  QString steppedEditorText(const QString &text, bool up) const;

signals:
  void valueEdited(int newValue);

public slots:
  void onEditingFinished();

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  void openEditor();
  /// The text without one trailing suffix character.
  QString withoutSuffix(const QString &text) const;
  /// The grid value `steps` steps from the minimum, in 64 bits.
  int64_t gridValue(int64_t steps) const { return int64_t(m_minimum) + int64_t(m_step) * steps; }

  Edit *m_editor;
  int m_minimum = 0;
  int m_maximum = 0;
  int m_step = 1;
  int m_valueAtEditStart = 0;
  int m_editorLeftOffset = 0;
  int m_editorRightOffset = 0;
  QChar m_suffix;
  Validator m_validator;
  QHash<int, QString> m_valueTexts;
  QHash<QString, int> m_textValues;
};

/// The single-axis delta of a wheel event: the larger-magnitude axis of its angle delta.
int wheelDelta(const QWheelEvent *event);
