// The link label, the clickable picture label and the percentage label.
#include "ui/widgets/Labels.h"

#include "host/core/ZoltImageOptions.h"
#include "ui/widgets/AlphaBasedDisabledStyle.h"
#include "ui/widgets/ApplicationStylist.h"

#include <QContextMenuEvent>
#include <QIcon>
#include <QMetaType>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <cstdlib>

// ---- LinkLabel ----

LinkLabel::LinkLabel(QWidget *parent) : QLabel(parent) {
  QLabel::setCursor(Qt::PointingHandCursor);
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &LinkLabel::onStylistStyleChanged);
}

// The index into the per-theme arrays: 1 for colour theme 1, and 0 for anything else, also when
// there are no options.
int LinkLabel::currentTheme() {
  return globalOptions != nullptr && globalOptions->m_colorTheme == 1 ? 1 : 0;
}

// Each theme's palette is read once, while the widget does not yet carry colours from
// applyLabelColors(); a later read would take those for the theme's.
void LinkLabel::takeThemePalette() {
  const int theme = currentTheme();
  if (m_themePaletteTaken[theme])
    return;
  m_themePalettes[theme] = palette();
  m_themePaletteTaken[theme] = true;
}

// Recomputes the text colours from the stored state, so a setter just stores its value and calls
// this. Hover wins over greyed, and greyed over the normal colour. Nothing happens before the
// first show, when the theme's palette may not have been taken yet.
void LinkLabel::applyLabelColors() {
  if (!m_shown)
    return;
  const QPalette &base = m_customPaletteInUse ? m_customPalette : m_themePalettes[currentTheme()];
  QBrush disabledBrush = base.brush(QPalette::Disabled, QPalette::WindowText);
  QBrush textBrush;
  if (m_hovered && m_hoverHighlightEnabled) {
    // A custom palette supplies its hover colour in the Active group and its resting colour in the
    // Inactive one.
    if (m_customPaletteInUse)
      textBrush = base.brush(QPalette::Active, QPalette::WindowText);
    else
      textBrush = QBrush(currentTheme() == 1 ? QColor(255, 255, 255) : QColor(0, 0, 128));
  } else if (m_greyed) {
    textBrush = base.brush(QPalette::Disabled, QPalette::WindowText);
    if (!m_customPaletteInUse)
      textBrush.setColor(QColor(150, 150, 150));
  } else {
    textBrush = base.brush(QPalette::Inactive, QPalette::WindowText);
  }
  textBrush.setStyle(Qt::SolidPattern);
  // In the system look the application style greys disabled text from the colour it is given, and the
  // sheet below gives the disabled colour: a grey there would be greyed again (near black). Give the
  // theme's text colour and let the style grey it as it greys every other label.
  if (!m_customPaletteInUse && AlphaBasedDisabledStyle::greysDisabledText()) {
    disabledBrush = base.brush(QPalette::Inactive, QPalette::WindowText);
    disabledBrush.setStyle(Qt::SolidPattern);
  }

  QPalette labelPalette = palette();
  // Active and Inactive get the same brush, so the link looks the same when its window is no
  // longer the active one.
  labelPalette.setBrush(QPalette::Active, QPalette::WindowText, textBrush);
  labelPalette.setBrush(QPalette::Inactive, QPalette::WindowText, textBrush);
  labelPalette.setBrush(QPalette::Disabled, QPalette::WindowText, disabledBrush);
  setPalette(labelPalette);
  // Pseudo-states take one colon; "::" would name a sub-control and the rules would never apply, leaving
  // the dark sheet's QLabel colour in charge.
  setStyleSheet(QStringLiteral("QLabel:active, QLabel:!active {color: %1;}QLabel:disabled {color: %2;}"
                               "QLabel QWidget{color: black;}")
                    .arg(ApplicationStylist::rgbString(textBrush.color()),
                         ApplicationStylist::rgbString(disabledBrush.color())));
}

void LinkLabel::setCustomPalette(const QPalette &palette) {
  m_customPalette = palette;
  m_customPaletteInUse = true;
  applyLabelColors();
}

void LinkLabel::usePlainLinkPalette() {
  takeThemePalette();
  // A copy, so the stored theme palette stays unchanged for resetPalette() to return to.
  QPalette plain = m_themePalettes[currentTheme()];
  if (const ApplicationStylist *stylist = ApplicationStylist::instance())
    stylist->applyPlainLinkPalette(plain);
  setCustomPalette(plain);
}

void LinkLabel::resetPalette() {
  m_customPaletteInUse = false;
  applyLabelColors();
}

void LinkLabel::setHoverHighlight(bool on) {
  m_hoverHighlightEnabled = on;
  applyLabelColors();
}

void LinkLabel::setGreyed(bool on) {
  m_greyed = on;
  applyLabelColors();
}

void LinkLabel::onStylistStyleChanged() {
  setStyleSheet(QString());
  // Our own text colours would otherwise be taken for the new theme's palette.
  if (m_shown && !m_themePaletteTaken[currentTheme()])
    setPalette(QPalette());
  takeThemePalette();
  applyLabelColors();
}

void LinkLabel::showEvent(QShowEvent *event) {
  // Colours and flags set before the first show were only stored; they take effect here, once the
  // palette has been taken.
  if (!m_shown) {
    m_shown = true;
    takeThemePalette();
    applyLabelColors();
  }
  QLabel::showEvent(event);
}

void LinkLabel::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    QLabel::mousePressEvent(event);
    return;
  }
  if (rect().contains(event->pos())) {
    // Screen coordinates, so the distance stays right even if the label itself moves under the
    // pointer.
    const QPoint press = event->screenPos().toPoint();
    m_pressX = press.x();
    m_pressY = press.y();
    m_pressed = true;
    m_moved = false;
  }
  event->accept();
}

void LinkLabel::mouseMoveEvent(QMouseEvent *event) {
  if (m_pressed && !m_moved) {
    const QPoint at = event->screenPos().toPoint();
    // Going beyond the slop on either axis cancels the click for good; coming back does not
    // restore it. A distance of exactly kClickSlop still counts as a click.
    if (std::abs(at.x() - m_pressX) > kClickSlop || std::abs(at.y() - m_pressY) > kClickSlop) {
      m_moved = true;
      event->accept();
      return;
    }
  }
  QLabel::mouseMoveEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    QLabel::mouseReleaseEvent(event);
    return;
  }
  event->accept();
  const bool click = m_pressed && !m_moved;
  // Both flags are reset before the signal, so a receiver finds the label ready for the next
  // press, and no member is touched after it.
  m_pressed = false;
  m_moved = false;
  // The argument is the object name, by which one slot can tell several links apart.
  if (click)
    emit linkActivated(objectName());
}

void LinkLabel::enterEvent(QEvent *event) {
  m_hovered = true;
  applyLabelColors();
  QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent *event) {
  m_hovered = false;
  applyLabelColors();
  QLabel::leaveEvent(event);
}

// ---- DoubleClickableLabel ----

DoubleClickableLabel::DoubleClickableLabel(QWidget *parent) : QLabel(parent) {}

void DoubleClickableLabel::setCursor(const QCursor &cursor) {
  // Kept so that setEnabled(true) can bring it back after unsetCursor().
  m_cursor = cursor;
  QLabel::setCursor(cursor);
}

void DoubleClickableLabel::setPixmap(QPixmap pixmap) {
  // The unmodified picture is kept as the source for showRendered(), which sets its result through
  // QLabel so that this copy is not overwritten by a hover rendering.
  m_pixmap = pixmap;
  QLabel::setPixmap(pixmap);
}

// QWidget::setEnabled() is not virtual: a call through a QWidget pointer changes the state but not
// the cursor.
void DoubleClickableLabel::setEnabled(bool isEnabled) {
  if (isEnabled)
    QLabel::setCursor(m_cursor);
  else
    unsetCursor();
  QLabel::setEnabled(isEnabled);
}

void DoubleClickableLabel::mousePressEvent(QMouseEvent *event) {
  if (!clickable) {
    QLabel::mousePressEvent(event);
    return;
  }
  // Receivers get the event itself, which is valid only during this call, so they must be
  // connected directly. It is accepted after the signal, whatever they set on it.
  emit pressed(event);
  event->accept();
}

void DoubleClickableLabel::mouseReleaseEvent(QMouseEvent *event) {
  if (!clickable) {
    QLabel::mouseReleaseEvent(event);
    return;
  }
  emit released(event);
  event->accept();
}

void DoubleClickableLabel::mouseDoubleClickEvent(QMouseEvent *event) {
  emit doubleClicked(event);
  event->accept();
}

void DoubleClickableLabel::contextMenuEvent(QContextMenuEvent *event) {
  // The event arrives accepted by default and is not touched after the signal, so a receiver can
  // call ignore() to let it go on to the parent.
  if (clickable)
    emit contextMenuRequested(event);
  else
    QLabel::contextMenuEvent(event);
}

void DoubleClickableLabel::showRendered(QIcon::Mode mode) {
  if (m_pixmap.isNull())
    return;
  const qreal ratio = m_pixmap.devicePixelRatio();
  // QIcon::pixmap() is asked for a logical size: 48 pixels at a ratio of 1.5 give 32.
  const QSize logical(qRound(m_pixmap.width() / ratio), qRound(m_pixmap.height() / ratio));
  QLabel::setPixmap(QIcon(m_pixmap).pixmap(logical, mode));
}

void DoubleClickableLabel::enterEvent(QEvent *event) {
  if (clickable && isEnabled())
    showRendered(QIcon::Selected);
  QLabel::enterEvent(event);
}

void DoubleClickableLabel::leaveEvent(QEvent *event) {
  if (clickable && isEnabled())
    showRendered(QIcon::Normal);
  QLabel::leaveEvent(event);
}

int registerDoubleClickableLabelPtrMetaType() {
  static const int id = qRegisterMetaType<DoubleClickableLabel *>("DoubleClickableLabel*");
  return id;
}

// ---- PercentLabel ----

PercentLabel::PercentLabel(QWidget *parent) : QLabel(parent), backgroundColor(palette().color(QPalette::Window)) {
  setAutoFillBackground(false);
}

void PercentLabel::setPercent(int percent) {
  // Stored as given: 150 shows as "150%", while barWidth() keeps the bar within the frame.
  m_percent = percent;
  setText(QString::number(percent) + QLatin1Char('%'));
}

void PercentLabel::showText(const QString &text, bool fillBackground) {
  m_textMode = true;
  setText(text);
  setAutoFillBackground(fillBackground);
  if (fillBackground) {
    QPalette filled = palette();
    filled.setBrush(QPalette::Window, QBrush(backgroundColor, Qt::SolidPattern));
    setPalette(filled);
  }
}

void PercentLabel::showBar() {
  m_textMode = false;
  setAutoFillBackground(false);
}

int PercentLabel::barWidth() const {
  // Example: width 104 and frame width 1 give 104 - 1 - 2 = 101; 50 percent of that is 50.5, cut
  // to 50. At 100 percent the outline ends at column 1 + 101 = 102, just inside the frame's column
  // 103.
  const int inner = width() - 1 - 2 * frameWidth();
  const float share = static_cast<float>(inner) * static_cast<float>(m_percent) / 100.0f;
  // Outside 0..100 the bar stays inside the frame (and clear of an undefined float conversion).
  if (!(share > 0.0f))
    return 0;
  return share >= static_cast<float>(inner) ? inner : static_cast<int>(std::trunc(share));
}

void PercentLabel::paintEvent(QPaintEvent *event) {
  if (!m_textMode) {
    // This painter must end before QLabel::paintEvent() opens its own on the widget, which the
    // enclosing block sees to. Painting the bar first puts the text over it.
    QPainter painter(this);
    const int frame = frameWidth();
    const int bottom = height() - frame - 2;
    painter.setPen(barColor);
    painter.setBrush(QBrush(barColor, Qt::SolidPattern));
    // drawRect outlines one pixel beyond the width: a zero width leaves the outline column alone.
    const int width = barWidth();
    if (width == 0)
      painter.drawLine(frame, frame, frame, bottom);
    else
      painter.drawRect(QRect(frame, frame, width, bottom - frame));
  }
  QLabel::paintEvent(event);
}
