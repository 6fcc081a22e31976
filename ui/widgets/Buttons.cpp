// The side-panel scroll button, the flat square button and the tuning toggle.
#include "ui/widgets/Buttons.h"

#include "host/core/ZoltImageOptions.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/Lines.h"

#include <QAction>
#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>
#include <cassert>

namespace {

// Without options the light look applies, and any theme value other than 1 counts as light too.
bool darkTheme() {
  return globalOptions != nullptr && globalOptions->m_colorTheme == 1;
}

} // namespace

// The two line colours are cached here and refreshed on each styleApplied, while the arrow image
// is chosen anew at every paint. Without a stylist there is no connection, so the colours stay as
// taken from the palette here unless the slot is called directly.
ScrollButton::ScrollButton(QWidget *parent) : QAbstractButton(parent), DPICapable(this) {
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  darkColor = darkLineColorFor(palette());
  lightColor = lightLineColorFor(palette());
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &ScrollButton::onStylistStyleChanged);
}

void ScrollButton::setDirection(int value) {
  direction = value;
  update();
}

void ScrollButton::setLinesWhenDisabled(bool on) {
  linesWhenDisabled = on;
  if (!isEnabled())
    update();
}

void ScrollButton::setLineInsets(int inset, int endOffset) {
  lineInset = inset;
  lineEndOffset = endOffset;
  // The insets only affect the separator line, so a repaint is needed only while that line is
  // showing.
  if (!isEnabled() && linesWhenDisabled)
    update();
}

void ScrollButton::onStylistStyleChanged() {
  darkColor = darkLineColorFor(palette());
  lightColor = lightLineColorFor(palette());
  update();
}

// In the dark theme, hovering with direction 0 gives "SidePanelScrollUpLightWhite"; in the light
// theme, a resting button with direction 1 gives "SidePanelScrollDown".
QString ScrollButton::imageName() const {
  const QString arrow = direction == 0 ? QStringLiteral("Up") : QStringLiteral("Down");
  QString suffix;
  if (darkTheme())
    suffix = hovered ? QStringLiteral("LightWhite") : QStringLiteral("Light");
  else
    suffix = hovered ? QStringLiteral("Black") : QString();
  return QStringLiteral("SidePanelScroll") + arrow + suffix;
}

void ScrollButton::setHovered(bool on) {
  if (hovered == on)
    return;
  hovered = on;
  update();
}

void ScrollButton::enterEvent(QEvent *event) {
  QAbstractButton::enterEvent(event);
  setHovered(true);
}

void ScrollButton::leaveEvent(QEvent *event) {
  QAbstractButton::leaveEvent(event);
  setHovered(false);
}

void ScrollButton::paintEvent(QPaintEvent * /*event*/) {
  QPainter painter(this);
  if (!isEnabled()) {
    if (!linesWhenDisabled)
      return;
    const int y = height() / 2;
    // With width 100, inset 4 and end offset 6 the line runs from x = 4 to x = 90; the second
    // colour repeats it one pixel lower for an etched look.
    const int end = width() - lineInset - lineEndOffset;
    painter.setPen(darkColor);
    painter.drawLine(lineInset, y, end, y);
    painter.setPen(lightColor);
    painter.drawLine(lineInset, y + 1, end, y + 1);
    return;
  }
  const QPixmap pixmap = loadPixmap(imageName() + QStringLiteral(".png"));
  // Pixmap sizes are in device pixels, so they are divided by the ratio before centring: 32 pixels
  // at ratio 2 take 16 units and start at x = 12 in a button 40 wide.
  const double ratio = pixmap.devicePixelRatio();
  const double logicalWidth = pixmap.width() / ratio;
  const double logicalHeight = pixmap.height() / ratio;
  painter.drawPixmap(static_cast<int>((width() - logicalWidth) * 0.5), static_cast<int>((height() - logicalHeight) * 0.5),
                     pixmap);
}

SquareButton::SquareButton(QWidget *parent) : QPushButton(parent) {
  setFlat(true);
}

void SquareButton::actionChanged() {
  if (action == nullptr)
    return;
  if ((mirroredProperties & 1) != 0)
    setText(action->text());
  if ((mirroredProperties & 2) != 0)
    setIcon(action->icon());
  if ((mirroredProperties & 4) != 0)
    setEnabled(action->isEnabled());
  // Checkable has to be copied before checked, because Qt ignores setChecked on a button that is
  // not checkable.
  if ((mirroredProperties & 16) != 0)
    setCheckable(action->isCheckable());
  if ((mirroredProperties & 8) != 0)
    setToolTip(action->toolTip());
  if (isCheckable() && (mirroredProperties & 32) != 0)
    setChecked(action->isChecked());
}

void SquareButton::mousePressEvent(QMouseEvent *event) {
  QPushButton::mousePressEvent(event);
  // Emitted after the base class has handled the press. The event belongs to the caller and lives
  // only during delivery, so receivers must use it directly and not through a queued connection.
  emit mousePressed(event);
}

void SquareButton::mouseReleaseEvent(QMouseEvent *event) {
  QPushButton::mouseReleaseEvent(event);
  emit mouseReleased(event);
}

void SquareButton::paintEvent(QPaintEvent * /*event*/) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.features |= QStyleOptionButton::Flat;
  // Qt leaves the raised state off for flat buttons, so it is added by hand after initStyleOption.
  option.state |= QStyle::State_Raised;
  painter.drawControl(QStyle::CE_PushButton, option);
}

ToggleButton::ToggleButton(QWidget *parent, const QStringList &texts, const QStringList &lightIcons,
                           const QStringList &darkIcons)
    : QToolButton(parent), DPIReady(this), m_texts(texts), m_lightIcons(lightIcons), m_darkIcons(darkIcons) {
  assert(!m_texts.isEmpty() && m_lightIcons.size() >= m_texts.size() && m_darkIcons.size() >= m_texts.size());
  connect(this, &QToolButton::clicked, this, &ToggleButton::onClicked);
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &ToggleButton::onStylistStyleChanged);
  // Shows state 0 without emitting toggled.
  updateAppearance();
}

void ToggleButton::onClicked() {
  if (m_texts.isEmpty()) // refused at construction; a release build must still not divide by zero
    return;
  // Wraps after the last text: with three texts state 2 goes to 0. With a single text the next
  // state equals the current one, so nothing is emitted.
  const int next = (m_state + 1) % m_texts.size();
  if (next == m_state)
    return;
  m_state = next;
  updateAppearance();
  emit toggled(m_state);
}

void ToggleButton::setState(int state) {
  const int previous = m_state;
  m_state = state;
  // Setting the current state again emits nothing. On a change the state and appearance are
  // updated before the signal, so receivers already read the new values.
  if (m_state != previous) {
    updateAppearance();
    emit toggled(m_state);
  }
}

void ToggleButton::onStylistStyleChanged() {
  updateAppearance();
}

QString ToggleButton::currentIconName() const {
  const QStringList &icons = darkTheme() ? m_darkIcons : m_lightIcons;
  const QString entry = icons.value(m_state);
  // A state with no dark icon falls back to its light one; the result is empty only when both are.
  return entry.isEmpty() ? m_lightIcons.value(m_state) : entry;
}

int ToggleButton::widestTextWidth() const {
  const QFontMetrics metrics = fontMetrics();
  int widest = 0;
  for (const QString &text : m_texts)
    widest = std::max(widest, metrics.horizontalAdvance(text));
  // Swaps the current text's width for the widest one in the size hint, keeping icon and margins:
  // a hint of 80 with a current text of 30 and a widest of 50 gives 100.
  return sizeHint().width() - metrics.horizontalAdvance(this->text()) + widest;
}

void ToggleButton::updateAppearance() {
  setText(m_texts.value(m_state));
  const QString icon = currentIconName();
  if (!icon.isEmpty()) {
    setIcon(loadIcon(icon));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  } else {
    // Clears the icon left by a previous state that had one.
    setIcon(QIcon());
    setToolButtonStyle(Qt::ToolButtonTextOnly);
  }
}
