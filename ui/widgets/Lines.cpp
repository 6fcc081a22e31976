// Etched separator lines and the flat group box.
#include "ui/widgets/Lines.h"

#include "ui/widgets/ApplicationStylist.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

// Draws two-pixel etched separators, a dark and a light line next to each other. Both widgets
// fetch their two colours in the constructor and again whenever the stylist emits `styleApplied`,
// so painting reads only the stored members. The colour helpers ask the stylist and fall back to
// the palette's own dark and light without one. The group box also holds its title in the top
// contents margin, which therefore has to be recomputed when the title or the font changes.
QColor darkLineColorFor(const QPalette &palette) {
  const ApplicationStylist *stylist = ApplicationStylist::instance();
  return stylist != nullptr ? stylist->darkLineColor(palette) : palette.dark().color();
}

QColor lightLineColorFor(const QPalette &palette) {
  const ApplicationStylist *stylist = ApplicationStylist::instance();
  return stylist != nullptr ? stylist->lightLineColor(palette) : palette.light().color();
}

namespace {

// A template because each widget class has its own slot and they share no base that declares it.
// The connection is made only if the stylist exists when the widget is built.
template <class Widget> void followStylist(Widget *widget) {
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    QObject::connect(stylist, &ApplicationStylist::styleApplied, widget, &Widget::onStylistStyleChanged);
}

} // namespace

CustomLine::CustomLine(QWidget *parent, int orientation) : QFrame(parent), DPIReady(this), orientation(orientation) {
  lightColor = lightLineColorFor(palette());
  darkColor = darkLineColorFor(palette());
  followStylist(this);
}

void CustomLine::onStylistStyleChanged() {
  lightColor = lightLineColorFor(palette());
  darkColor = darkLineColorFor(palette());
  update();
}

void CustomLine::paintEvent(QPaintEvent * /*event*/) {
  const bool vertical = orientation == 1;
  // The lines end at `span - 1` because `drawLine` includes both end points: a span of 100 covers
  // pixels 0 to 99.
  const int span = length != -1 ? length : (vertical ? height() : width());
  const bool raised = frameShadow() == QFrame::Raised;
  QPainter painter(this);
  painter.setPen(raised ? lightColor : darkColor);
  if (vertical)
    painter.drawLine(0, 0, 0, span - 1);
  else
    painter.drawLine(0, 0, span - 1, 0);
  painter.setPen(raised ? darkColor : lightColor);
  if (vertical)
    painter.drawLine(1, 0, 1, span - 1);
  else
    painter.drawLine(0, 1, span - 1, 1);
}

FlatGroupBox::FlatGroupBox(QWidget *parent) : QWidget(parent) {
  darkColor = darkLineColorFor(palette());
  lightColor = lightLineColorFor(palette());
  followStylist(this);
  updateTopMargin();
}

void FlatGroupBox::setTitle(const QString &title) {
  m_title = title;
  updateTopMargin();
  updateGeometry();
  update();
}

void FlatGroupBox::onStylistStyleChanged() {
  darkColor = darkLineColorFor(palette());
  lightColor = lightLineColorFor(palette());
  update();
}

bool FlatGroupBox::event(QEvent *event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::FontChange)
    updateTopMargin();
  return handled;
}

void FlatGroupBox::updateTopMargin() {
  // Two pixels hold the bare line; a title needs its whole font height.
  setContentsMargins(0, m_title.isEmpty() ? 2 : fontMetrics().height(), 0, 0);
}

void FlatGroupBox::paintEvent(QPaintEvent * /*event*/) {
  QPainter painter(this);
  int x = 0;
  int y = 0;
  if (!m_title.isEmpty()) {
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const int ascent = metrics.ascent();
    // The light copy, one pixel right and down, has to be drawn first so that the real text covers
    // it.
    if (!isEnabled() && style()->styleHint(QStyle::SH_EtchDisabledText, nullptr, this) != 0) {
      painter.setPen(palette().color(QPalette::Light));
      painter.drawText(1, ascent + 1, m_title);
    }
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(0, ascent, m_title);
    // The line starts two pixels after the text at half its height: a font height of 16 gives rows
    // 8 and 9. Without a title, rows 0 and 1 fill the two-pixel margin.
    x = metrics.horizontalAdvance(m_title) + 2;
    y = metrics.height() / 2;
  }
  painter.setPen(darkColor);
  painter.drawLine(x, y, width(), y);
  painter.setPen(lightColor);
  painter.drawLine(x, y + 1, width(), y + 1);
}
