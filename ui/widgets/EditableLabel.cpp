// The numeric value label of the side-panel slider rows.
#include "ui/widgets/EditableLabel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

/// Base-10 integer of the text in 64 bits; `ok` false for no number (or one beyond 64 bits).
int64_t parseNumber(const QString &text, bool *ok) {
  return text.toLongLong(ok, 10);
}

int clampToInt(int64_t value) {
  return static_cast<int>(std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, value)));
}

} // namespace

// The axis with the larger swing counts, y on a tie: (30, -120) gives -120, and so does (-120,
// 30).
int wheelDelta(const QWheelEvent *event) {
  const QPoint delta = event->angleDelta();
  return std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
}

// ---- Edit ----

EditableLabel::Edit::Edit(EditableLabel *label) : QLineEdit(label), m_label(label) {}

// Steps the text in the editor alone; the label and valueEdited follow when the editing finishes.
// Accepting the event keeps the surrounding panel from scrolling.
void EditableLabel::Edit::wheelEvent(QWheelEvent *event) {
  const QString stepped = m_label->steppedEditorText(text(), wheelDelta(event) > 0);
  if (stepped != text())
    setText(stepped);
  event->accept();
}

QString EditableLabel::steppedEditorText(const QString &text, bool up) const {
  const bool hadSuffix = !m_suffix.isNull() && text.endsWith(m_suffix);
  const bool hadPlus = text.startsWith(QLatin1Char('+'));
  bool ok = false;
  int64_t current = parseNumber(hadSuffix ? text.left(text.size() - 1) : text, &ok);
  if (!ok)
    current = 0; // "+", "-" and no number alike
  // Far outside the range a step changes nothing that clamping would not; this keeps the sums in 64 bits.
  current = std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, current));
  // The division drops the part between two grid points. With minimum -100 and step 10, 25 lies at
  // (25 + 100) / 10 = 12, so up asks for grid step 13 and down for 11.
  const int64_t steps = (current - m_minimum) / m_step + (up ? 1 : -1);
  const int64_t target = std::max<int64_t>(m_minimum, std::min<int64_t>(m_maximum, gridValue(steps)));
  if (target == current)
    return text;
  QString result = QString::number(target);
  // A plus typed by the user survives while the result is not negative; a step from "+5" to "-5"
  // drops it.
  if (hadPlus && target >= 0)
    result.prepend(QLatin1Char('+'));
  if (hadSuffix)
    result.append(m_suffix);
  return result;
}

// ---- Validator ----

EditableLabel::Validator::Validator(EditableLabel *label) : QValidator(label), m_label(label) {}

// Decides per keystroke: Invalid makes the editor refuse the text, Intermediate lets it stand
// unfinished. For 10 to 200, "5" is Intermediate because "50" may follow, and "300" is Invalid.
// For -200 to -10, "-5" is Intermediate and "-300" Invalid.
QValidator::State EditableLabel::Validator::validate(QString &input, int & /*pos*/) const {
  const int minimum = m_label->minimum();
  const int maximum = m_label->maximum();
  if (input.isEmpty() || input == QLatin1String("+"))
    return Intermediate;
  if (input == QLatin1String("-") && minimum < 0)
    return Intermediate;
  bool ok = false;
  const int64_t number = parseNumber(m_label->withoutSuffix(input), &ok);
  if (!ok)
    return Invalid;
  if (number < 0 && minimum >= 0)
    return Invalid;
  if (number >= minimum && number <= maximum)
    return Acceptable;
  if (number < minimum) {
    // More digits may still reach the range: a non-negative number grows, a negative one shrinks.
    if (number >= 0)
      return Intermediate;
    return number > maximum ? Intermediate : Invalid;
  }
  return number < 0 ? Intermediate : Invalid;
}

// Puts back the number the edit began with, as plain digits and suffix without the plus of the
// display. The editor calls it for unfinished input, and onEditingFinished does so too.
void EditableLabel::Validator::fixup(QString &input) const {
  input = QString::number(m_label->valueAtEditStart());
  if (!m_label->suffix().isNull())
    input.append(m_label->suffix());
}

// ---- EditableLabel ----

EditableLabel::EditableLabel(QWidget *parent) : QLabel(parent), m_editor(new Edit(this)), m_validator(this) {
  setCursor(Qt::PointingHandCursor);
  // Hidden also means not editing: onEditingFinished ignores a hidden editor.
  m_editor->hide();
  m_editor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_editor->setValidator(&m_validator);
  connect(m_editor, &QLineEdit::editingFinished, this, &EditableLabel::onEditingFinished);
}

// Changes the limits but not the shown text; showValue has to follow. A null suffix character
// means none, and minimum must not exceed maximum.
void EditableLabel::setRange(int minimum, int maximum, int step, QChar suffix) {
  m_minimum = minimum;
  m_maximum = maximum;
  // A zero or negative step would divide by zero or never reach the grid.
  m_step = std::max(step, 1);
  m_suffix = suffix;
}

// The reverse table lets openEditor turn a shown text back into its number, so no two values may
// share a text: just one of them would remain.
void EditableLabel::setValueTexts(const QHash<int, QString> &texts) {
  m_valueTexts = texts;
  m_textValues.clear();
  for (auto it = texts.cbegin(); it != texts.cend(); ++it)
    m_textValues.insert(it.value(), it.key());
}

// Both are added to the edges: 5 and 10 move the left edge 5 pixels in and the right one 10 pixels
// out.
void EditableLabel::setEditorMargins(int left, int right) {
  m_editorLeftOffset = left;
  m_editorRightOffset = right;
}

int EditableLabel::snapped(int value) const {
  // Single precision with halves rounded up, as the display always did.
  const float steps = static_cast<float>(int64_t(value) - m_minimum) / static_cast<float>(m_step);
  // Adding 0.5 and taking the floor rounds halves upwards below zero too: -1.5 becomes -1, where
  // std::round would give -2.
  const float rounded = std::floor(steps + 0.5f);
  // Beyond the int range every grid value clamps; this also keeps the conversion defined.
  if (!(std::fabs(rounded) < 4.0e9f))
    return rounded > 0 ? INT_MAX : INT_MIN;
  return clampToInt(gridValue(static_cast<int64_t>(rounded)));
}

// Texts are looked up by the snapped value, so one stored for a number off the grid is not found.
// With a negative minimum and "%" as the suffix, 0 reads "+0%".
QString EditableLabel::displayText(int value) const {
  const int shown = snapped(value);
  const auto text = m_valueTexts.constFind(shown);
  if (text != m_valueTexts.cend())
    return text.value();
  QString result = QString::number(shown);
  if (!m_suffix.isNull())
    result.append(m_suffix);
  if (m_minimum < 0 && shown >= 0)
    result.prepend(QLatin1Char('+'));
  return result;
}

// Emits nothing, so owners can call it from a valueEdited slot.
void EditableLabel::showValue(int value) {
  setText(displayText(value));
}

QString EditableLabel::withoutSuffix(const QString &text) const {
  if (!m_suffix.isNull() && text.endsWith(m_suffix))
    return text.left(text.size() - 1);
  return text;
}

void EditableLabel::openEditor() {
  QRect area = rect();
  const int hintHeight = m_editor->sizeHint().height();
  if (hintHeight < area.height()) {
    // Centres the editor: a label 25 high and a hint of 20 leave 5, with 2 taken above and 3
    // below.
    const int spare = area.height() - hintHeight;
    area.setTop(area.top() + spare / 2);
    area.setBottom(area.bottom() - (spare - spare / 2));
  }
  area.setLeft(area.left() + m_editorLeftOffset);
  area.setRight(area.right() + m_editorRightOffset);
  m_editor->setGeometry(area);

  QString value = text();
  const auto known = m_textValues.constFind(value);
  if (known != m_textValues.cend()) {
    value = QString::number(known.value());
  } else {
    value = withoutSuffix(value);
    if (value.startsWith(QLatin1Char('+')))
      value.remove(0, 1);
  }
  bool ok = false;
  const int64_t start = parseNumber(value, &ok);
  // Kept before the editor opens, since fixup and onEditingFinished fall back on it and compare
  // with it.
  m_valueAtEditStart = ok ? clampToInt(start) : 0;

  m_editor->setText(value);
  m_editor->show();
  m_editor->selectAll();
  m_editor->setFocus();
}

void EditableLabel::onEditingFinished() {
  // Return and the focus loss of hiding both finish; only the first one counts.
  if (m_editor->isHidden())
    return;
  QString typed = m_editor->text();
  int pos = 0;
  if (m_validator.validate(typed, pos) != QValidator::Acceptable)
    m_validator.fixup(typed);
  bool ok = false;
  const int64_t number = parseNumber(withoutSuffix(typed), &ok);
  // Acceptable texts lie in the int range; the restored start value does too.
  const int value = ok ? clampToInt(number) : m_valueAtEditStart;
  // The label shows the snapped number while valueEdited carries the typed one: 23 with minimum 0
  // and step 10 reads 20.
  showValue(value);
  m_editor->hide();
  if (value != m_valueAtEditStart) {
    m_valueAtEditStart = value;
    emit valueEdited(value);
  }
}

void EditableLabel::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton)
    event->accept();
  else
    QLabel::mousePressEvent(event);
}

void EditableLabel::mouseDoubleClickEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton)
    event->accept();
  else
    QLabel::mouseDoubleClickEvent(event);
}

void EditableLabel::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    QLabel::mouseReleaseEvent(event);
    return;
  }
  event->accept();
  // A release outside the label cancels the click.
  if (rect().contains(event->pos()))
    openEditor();
}

void EditableLabel::wheelEvent(QWheelEvent *event) {
  event->accept();
  bool ok = false;
  int64_t current = parseNumber(withoutSuffix(text()), &ok);
  if (!ok)
    current = 0; // a value text
  current = std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, current));
  // With minimum -100 and step 10, 20 scrolled up gives 10 * (12 + 1) = 130 and the target 30. At
  // the minimum a step down gives -10, which the test below turns away.
  const int64_t offset = int64_t(m_step) * ((current - m_minimum) / m_step + (wheelDelta(event) > 0 ? 1 : -1));
  const int64_t target = int64_t(m_minimum) + offset;
  // Unlike the editor, the closed label does not clamp: a step out of the range does nothing.
  if (offset < 0 || target > m_maximum)
    return;
  showValue(static_cast<int>(target));
  emit valueEdited(static_cast<int>(target));
}

void EditableLabel::paintEvent(QPaintEvent *event) {
  QLabel::paintEvent(event);
  QPainter painter(this);
  QPen pen = painter.pen();
  pen.setStyle(Qt::CustomDashLine);
  pen.setDashPattern({2, 1, 2, 1});
  if (!isEnabled())
    pen.setColor(QColor(150, 150, 150));
  painter.setPen(pen);
  const QRect bounds = fontMetrics().boundingRect(text());
  const int textWidth = bounds.width();
  const int textHeight = bounds.height();
  const Qt::Alignment align = alignment();
  int left = 0;
  if (align & Qt::AlignRight)
    left = width() - textWidth;
  else if (!(align & Qt::AlignLeft))
    left = (width() - textWidth) / 2; // the odd pixel goes to the right
  // Centred, a text 14 high in a label of 20 gets its line at 14 + 3 = 17.
  int y;
  if (align & Qt::AlignTop)
    y = std::min(textHeight + 1, height() - 1);
  else if (align & Qt::AlignBottom)
    y = height() - 1;
  else
    y = height() < textHeight ? textHeight : textHeight + (height() - textHeight) / 2;
  if (textWidth > 0)
    painter.drawLine(left, y, left + textWidth - 1, y);
}
