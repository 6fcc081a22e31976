// The program's own icon pictures, drawn as small vector shapes on a 16-unit grid of the icon's height.
#include "resources/DrawnIcons.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegularExpression>

#include <cmath>

namespace {

QImage blank(const QSize &size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

/// A painter over `image` whose unit is one sixteenth of the height, antialiased.
void begin(QPainter &painter, QImage &image) {
  painter.begin(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal unit = image.height() / 16.0;
  painter.scale(unit, unit);
}

QPen pen(const QColor &color, qreal width) {
  return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

bool nameHas(const QString &name, const char *part) {
  return name.contains(QLatin1String(part));
}

/// Whether the file name ends in `stem` + ".png".
bool stemEndsWith(const QString &name, const char *stem) {
  return name.endsWith(QLatin1String(stem) + QLatin1String(".png"));
}

// ---- Channel swatches

/// A rounded swatch filled with a left-to-right ramp between two colours, framed in the ink.
void swatch(QPainter &p, const QRectF &r, const QColor &from, const QColor &to, const IconInk &ink) {
  QLinearGradient ramp(r.topLeft(), r.topRight());
  ramp.setColorAt(0, from);
  ramp.setColorAt(1, to);
  p.setPen(pen(ink.line, 1));
  p.setBrush(ramp);
  p.drawRoundedRect(r, 2, 2);
}

const QColor kLumaDark(20, 20, 20);
const QColor kLumaLight(250, 250, 250);
const QColor kCrFrom(0, 170, 150);
const QColor kCrTo(235, 40, 70);
const QColor kCbFrom(240, 200, 0);
const QColor kCbTo(40, 90, 235);

/// Bars of falling height, one per band, the `selected` one (or none for -1) in the accent colour.
void bandBars(QPainter &p, const QRectF &area, int count, int selected, const QColor &accent, const IconInk &ink) {
  const qreal gap = 1.0;
  const qreal width = (area.width() - gap * (count - 1)) / count;
  p.setPen(Qt::NoPen);
  for (int band = 0; band < count; ++band) {
    const qreal height = area.height() * (count - band) / count;
    const QRectF bar(area.left() + band * (width + gap), area.bottom() - height, width, height);
    p.setBrush(band == selected ? accent : ink.muted);
    p.drawRect(bar);
  }
}

QImage channelIcon(const QString &name, const QSize &size, const IconInk &ink) {
  QImage image = blank(size);
  QPainter p;
  begin(p, image);
  const QString channel = name.mid(7, name.size() - 11); // between "Channel" and ".png"
  const QRectF full(1.5, 1.5, 13, 13);
  if (channel == QLatin1String("RGB")) {
    const QColor colours[3] = {QColor(230, 40, 40), QColor(40, 190, 40), QColor(40, 90, 235)};
    p.setPen(Qt::NoPen);
    for (int k = 0; k < 3; ++k) {
      p.setBrush(colours[k]);
      p.drawRect(QRectF(1.5 + k * 13.0 / 3, 1.5, 13.0 / 3, 13));
    }
    p.setPen(pen(ink.line, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(full, 2, 2);
  } else if (channel == QLatin1String("Red") || channel == QLatin1String("Green") || channel == QLatin1String("Blue")) {
    const QColor colour = channel == QLatin1String("Red")     ? QColor(230, 40, 40)
                          : channel == QLatin1String("Green") ? QColor(40, 190, 40)
                                                              : QColor(40, 90, 235);
    swatch(p, full, colour.darker(160), colour.lighter(130), ink);
  } else if (channel == QLatin1String("Y")) {
    swatch(p, full, kLumaDark, kLumaLight, ink);
  } else if (channel == QLatin1String("Cr")) {
    swatch(p, full, kCrFrom, kCrTo, ink);
  } else if (channel == QLatin1String("Cb")) {
    swatch(p, full, kCbFrom, kCbTo, ink);
  } else if (channel.startsWith(QLatin1String("YCrCb"))) {
    // Three rows: luminance over the two chroma ramps.
    swatch(p, QRectF(1.5, 1.0, 13, 4.5), kLumaDark, kLumaLight, ink);
    swatch(p, QRectF(1.5, 6.0, 13, 4.0), kCrFrom, kCrTo, ink);
    swatch(p, QRectF(1.5, 10.5, 13, 4.0), kCbFrom, kCbTo, ink);
    if (channel == QLatin1String("YCrCbLowSum")) {
      // The low bands summed: a plus over the rows.
      p.setPen(pen(Qt::white, 3));
      p.drawLine(QPointF(11, 5), QPointF(11, 11));
      p.drawLine(QPointF(8, 8), QPointF(14, 8));
      p.setPen(pen(ink.accent.darker(140), 1.6));
      p.drawLine(QPointF(11, 5), QPointF(11, 11));
      p.drawLine(QPointF(8, 8), QPointF(14, 8));
    }
  } else if (channel.endsWith(QLatin1String("Freq"))) {
    // The channel's swatch on the left, its frequency bands falling to the right.
    const QString base = channel.left(channel.size() - 4);
    const QColor from = base == QLatin1String("Y") ? kLumaDark : base == QLatin1String("Cr") ? kCrFrom : kCbFrom;
    const QColor to = base == QLatin1String("Y") ? kLumaLight : base == QLatin1String("Cr") ? kCrTo : kCbTo;
    QLinearGradient ramp(QPointF(0, 15), QPointF(0, 1));
    ramp.setColorAt(0, from);
    ramp.setColorAt(1, to);
    p.setPen(pen(ink.line, 1));
    p.setBrush(ramp);
    p.drawRoundedRect(QRectF(1, 1.5, 5, 13), 1.5, 1.5);
    bandBars(p, QRectF(7.5, 3, 8, 12), 3, 0, to == kLumaLight ? ink.accent : to, ink);
  }
  return image;
}

// ---- Frequency bands and the detail, edge and speck rows

/// The band a row names: 0 HF, 1 MF, 2 LF, 3 VLF, 4 ULF.
int bandOf(const QString &name) {
  static const char *const kBands[] = {"HF", "MF", "LF", "VLF", "ULF"};
  const QRegularExpression band(QStringLiteral("(VLF|ULF|HF|MF|LF)"));
  const QString found = band.match(name).captured(1);
  for (int index = 0; index < 5; ++index) {
    if (found == QLatin1String(kBands[index]))
      return index;
  }
  return -1;
}

QImage bandIcon(const QString &name, const QSize &size, const IconInk &ink) {
  QImage image = blank(size);
  QPainter p;
  begin(p, image);
  const int band = bandOf(name);
  if (stemEndsWith(name, "SSImage")) {
    // The small-scale rows of a band: three bands, the band's bar in orange with a fine comb on top.
    bandBars(p, QRectF(1, 4, 14, 11), 3, band, QColor(245, 130, 20), ink);
    p.setPen(pen(ink.line, 1));
    for (int x = 2; x <= 14; x += 3)
      p.drawLine(QPointF(x, 1), QPointF(x, 2.5));
  } else if (stemEndsWith(name, "Image")) {
    bandBars(p, QRectF(1, 2, 14, 13), 5, band, ink.accent, ink);
  } else if (name.startsWith(QLatin1String("Recovery"))) {
    // Detail recovery: three bands, the band's bar in green under an arrow bringing detail back up.
    bandBars(p, QRectF(1, 6, 14, 9), 3, band, QColor(40, 170, 70), ink);
    p.setPen(pen(ink.line, 1.3));
    p.drawLine(QPointF(8, 5), QPointF(8, 1.5));
    p.drawLine(QPointF(6, 3.5), QPointF(8, 1.5));
    p.drawLine(QPointF(10, 3.5), QPointF(8, 1.5));
  } else if (name.startsWith(QLatin1String("SmEdges"))) {
    // Edge smoothing: three bands, the band's bar in violet, a soft edge across them.
    bandBars(p, QRectF(1, 5, 14, 10), 3, band, QColor(150, 80, 220), ink);
    p.setPen(pen(ink.line, 1.3));
    QPainterPath edge;
    edge.moveTo(1, 4);
    edge.cubicTo(6, 4, 10, 1, 15, 1);
    p.setBrush(Qt::NoBrush);
    p.drawPath(edge);
  } else if (name.startsWith(QLatin1String("Speck"))) {
    const QColor speck(225, 50, 50);
    if (band >= 0) {
      bandBars(p, QRectF(1, 5, 14, 10), 3, band, speck, ink);
      p.setPen(Qt::NoPen);
      p.setBrush(ink.line);
      for (const QPointF &dot : {QPointF(3, 2), QPointF(8, 3), QPointF(13, 1.7)})
        p.drawEllipse(dot, 1.1, 1.1);
    } else if (nameHas(name, "Dot")) {
      p.setPen(pen(ink.line, 1));
      p.setBrush(speck);
      p.drawEllipse(QPointF(8, 8), 4, 4);
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(speck);
      for (int k = 0; k < 4; ++k)
        p.drawEllipse(QPointF(3 + k * 3.3, 12 - k * 2.7), 1.6, 1.6);
      p.setPen(pen(ink.line, 1));
      p.drawLine(QPointF(2, 14), QPointF(14, 3));
    }
  }
  return image;
}

// ---- Indicators, arrows and the size grip of the dark look's sheet

/// Check box and radio button indicators stand in the dark look for the toolkit's own: a box or a ring,
/// with a tick or a dot when checked; hover lightens, pressed darkens, disabled greys the drawing.
QImage indicatorIcon(const QString &name, const QSize &size) {
  const bool radio = name.startsWith(QLatin1String("RadioButton"));
  const bool checked = !nameHas(name, "Unchecked");
  QColor frame(205, 205, 205);
  QColor fill = checked ? QColor(38, 132, 190) : QColor(50, 50, 50);
  QColor mark(255, 255, 255);
  if (nameHas(name, "Hover")) {
    frame = QColor(255, 255, 255);
    fill = checked ? QColor(61, 164, 225) : QColor(70, 70, 70);
  } else if (nameHas(name, "Pressed")) {
    fill = checked ? QColor(28, 98, 140) : QColor(32, 32, 32);
  } else if (nameHas(name, "Disabled")) {
    frame = QColor(120, 120, 120);
    fill = QColor(78, 78, 78);
    mark = QColor(150, 150, 150);
  }
  QImage image = blank(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal unit = size.height() / 14.0;
  const QRectF box(0.5 * unit + 0.5, 0.5 * unit + 0.5, size.width() - unit - 1, size.height() - unit - 1);
  p.setPen(QPen(frame, qMax<qreal>(1.0, unit)));
  p.setBrush(fill);
  if (radio)
    p.drawEllipse(box);
  else
    p.drawRoundedRect(box, 2 * unit, 2 * unit);
  if (checked) {
    if (radio) {
      p.setPen(Qt::NoPen);
      p.setBrush(mark);
      p.drawEllipse(box.center(), 2.6 * unit, 2.6 * unit);
    } else {
      p.setPen(QPen(mark, 2 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      const QPointF tick[3] = {{3.5 * unit, 7.0 * unit}, {6.0 * unit, 9.5 * unit}, {10.5 * unit, 4.5 * unit}};
      p.drawPolyline(tick, 3);
    }
  }
  return image;
}

/// A filled triangle pointing up or down across the whole image (the small arrows of combo boxes, spin
/// boxes and menu buttons).
QImage triangleIcon(const QSize &size, bool up, const QColor &colour) {
  QImage image = blank(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  const qreal w = size.width();
  const qreal h = size.height();
  // The spin arrows are taller than wide: their triangle keeps the width and half the height.
  const qreal top = h > w ? h / 4 : 0;
  const qreal bottom = h > w ? h * 3 / 4 : h;
  QPolygonF shape;
  if (up)
    shape << QPointF(0, bottom) << QPointF(w, bottom) << QPointF(w / 2, top);
  else
    shape << QPointF(0, top) << QPointF(w, top) << QPointF(w / 2, bottom);
  p.drawPolygon(shape);
  return image;
}

QImage sizeGripIcon(const QSize &size) {
  QImage image = blank(size);
  QPainter p;
  begin(p, image);
  // Three diagonal rows of dots towards the corner, light over a dark shadow so they read on any grey.
  for (int row = 0; row < 3; ++row) {
    for (int k = 0; k <= row; ++k) {
      const QPointF dot(13.5 - k * 4, 13.5 - (row - k) * 4);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(30, 30, 30));
      p.drawEllipse(dot + QPointF(0.7, 0.7), 1.5, 1.5);
      p.setBrush(QColor(220, 220, 220));
      p.drawEllipse(dot, 1.5, 1.5);
    }
  }
  return image;
}

// ---- Group, reset, tuning and scroll marks

QImage groupIcon(const QString &name, const QSize &size, const IconInk &ink) {
  QImage image = blank(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = size.width();
  const qreal h = size.height();
  p.setPen(Qt::NoPen);
  p.setBrush(ink.line);
  QPolygonF shape;
  if (name.startsWith(QLatin1String("GroupExpand"))) // collapsed: points right
    shape << QPointF(w * 0.2, 0) << QPointF(w * 0.9, h / 2) << QPointF(w * 0.2, h);
  else if (name.startsWith(QLatin1String("GroupCollapse"))) // expanded: points down
    shape << QPointF(0, h * 0.2) << QPointF(w, h * 0.2) << QPointF(w / 2, h * 0.9);
  if (!shape.isEmpty()) {
    p.drawPolygon(shape);
  } else {
    // A group that does not collapse: a plain square bullet.
    p.drawRoundedRect(QRectF(w * 0.25, h * 0.25, w * 0.5, h * 0.5), w * 0.1, w * 0.1);
  }
  return image;
}

/// A circular arrow turning back (a reset), around a small frame for a whole group's reset.
QImage resetIcon(const QString &name, const QSize &size, const IconInk &ink) {
  QImage image = blank(size);
  QPainter p;
  begin(p, image);
  const bool group = nameHas(name, "Group");
  const QRectF ring = group ? QRectF(2, 2, 12, 12) : QRectF(3, 3, 10, 10);
  p.setPen(pen(ink.accent, 1.7));
  p.setBrush(Qt::NoBrush);
  p.drawArc(ring, 100 * 16, 290 * 16);
  // The arrow head at the arc's start, pointing back against the turn.
  const QPointF tip(ring.center().x() - 0.3, ring.top());
  p.setPen(Qt::NoPen);
  p.setBrush(ink.accent);
  p.drawPolygon(QPolygonF() << tip + QPointF(-3.2, 0) << tip + QPointF(0.8, -2.6) << tip + QPointF(0.8, 2.6));
  if (group) {
    p.setPen(pen(ink.line, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(6, 6, 4, 4));
  } else {
    p.setBrush(ink.line);
    p.drawEllipse(ring.center(), 1.4, 1.4);
  }
  return image;
}

QImage tuningIcon(const QString &name, const QSize &size, const IconInk &ink) {
  QImage image = blank(size);
  QPainter p;
  begin(p, image);
  if (name.startsWith(QLatin1String("Start"))) {
    // Begin: a play triangle.
    p.setPen(pen(ink.line, 1));
    p.setBrush(isDarkLookName(name) ? QColor(120, 220, 120) : QColor(30, 150, 60));
    p.drawPolygon(QPolygonF() << QPointF(4, 2.5) << QPointF(13.5, 8) << QPointF(4, 13.5));
  } else {
    // Finish: a tick in a round badge; the same picture serves both looks.
    p.setPen(pen(QColor(20, 20, 20), 1));
    p.setBrush(QColor(245, 180, 30));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(pen(QColor(20, 20, 20), 2));
    p.drawPolyline(QPolygonF() << QPointF(4.5, 8.2) << QPointF(7, 10.8) << QPointF(11.8, 5));
  }
  return image;
}

/// The long scroll bars of the side panels: a chevron in the middle of a flat strip.
QImage scrollStripIcon(const QString &name, const QSize &size) {
  QColor chevron(95, 95, 95);
  if (stemEndsWith(name, "LightWhite"))
    chevron = QColor(255, 255, 255);
  else if (stemEndsWith(name, "Light"))
    chevron = QColor(200, 200, 200);
  else if (stemEndsWith(name, "Black"))
    chevron = QColor(0, 0, 0);
  const bool up = nameHas(name, "ScrollUp");
  QImage image = blank(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal h = size.height();
  const qreal cx = size.width() / 2.0;
  p.setPen(QPen(chevron, h / 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const qreal top = h * 0.3;
  const qreal bottom = h * 0.7;
  if (up)
    p.drawPolyline(QPolygonF() << QPointF(cx - h * 0.6, bottom) << QPointF(cx, top) << QPointF(cx + h * 0.6, bottom));
  else
    p.drawPolyline(QPolygonF() << QPointF(cx - h * 0.6, top) << QPointF(cx, bottom) << QPointF(cx + h * 0.6, top));
  // Shorter ticks either side mark the strip as one wide button.
  p.setPen(QPen(chevron, h / 10, Qt::SolidLine, Qt::RoundCap));
  for (int side : {-1, 1})
    p.drawLine(QPointF(cx + side * h * 2.0, h / 2), QPointF(cx + side * h * 3.0, h / 2));
  return image;
}

/// The progress frames: a ring that fills clockwise from the top in 16 steps; y15 is empty, y00 full. The
/// hole frames stand for no measurement: a dashed ring, the start frame with a tick at the top.
QImage levelIcon(const QString &name, const QSize &size, const IconInk &ink) {
  QImage image = blank(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal unit = size.height() / 8.0;
  const QRectF ring(size.width() / 2.0 - 3.4 * unit, 0.6 * unit, 6.8 * unit, 6.8 * unit);
  const QColor fillColour(40, 160, 230);
  if (name.startsWith(QLatin1String("y_hole"))) {
    QPen dashed(ink.muted, unit);
    dashed.setDashPattern({1.5, 1.5});
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    if (nameHas(name, "start")) {
      p.setPen(QPen(fillColour, 1.4 * unit, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(ring.center().x(), ring.top() - 0.2 * unit), QPointF(ring.center().x(), ring.center().y()));
    }
    return image;
  }
  const int step = name.mid(1, 2).toInt();
  const int filled = 15 - step;
  p.setPen(QPen(ink.line, unit * 0.8));
  p.setBrush(ink.muted.lighter(150));
  p.drawEllipse(ring);
  if (filled > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(fillColour);
    p.drawPie(ring.adjusted(0.4 * unit, 0.4 * unit, -0.4 * unit, -0.4 * unit), 90 * 16, -filled * 360 * 16 / 15);
  }
  return image;
}

// ---- Navigator tab pieces

/// The pieces of the viewer's side tab that shows the navigator: rounded caps, a plain filler and an
/// arrow. The program tints them with the window's colour.
QImage navigatorTabIcon(const QString &name, const QSize &size) {
  QImage image = blank(size);
  QPainter p;
  begin(p, image);
  const QColor face(235, 235, 235);
  const QColor edge(120, 120, 120);
  p.setPen(pen(edge, 1));
  p.setBrush(face);
  if (nameHas(name, "Top")) {
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 24), 6, 6);
  } else if (nameHas(name, "Bottom")) {
    p.drawRoundedRect(QRectF(0.5, -9, 15, 24.5), 6, 6);
  } else if (nameHas(name, "Filler")) {
    // Shaded across like the caps' rounded faces.
    QLinearGradient across(QPointF(0, 0), QPointF(16, 0));
    across.setColorAt(0, face.darker(112));
    across.setColorAt(0.5, face);
    across.setColorAt(1, face.darker(112));
    p.setPen(Qt::NoPen);
    p.setBrush(across);
    p.drawRect(QRectF(0, 0, 16, 16));
    p.setPen(pen(edge, 1));
    p.drawLine(QPointF(0.5, 0), QPointF(0.5, 16));
    p.drawLine(QPointF(15.5, 0), QPointF(15.5, 16));
  } else {
    // The arrow of the tab: out towards the viewer, where the navigator opens.
    p.setPen(pen(QColor(35, 38, 41), 1.8));
    p.drawPolyline(QPolygonF() << QPointF(5.5, 3.5) << QPointF(10.5, 8) << QPointF(5.5, 12.5));
  }
  return image;
}

/// Buttons of the navigator panel: hide (a slim arrow tab) and move to top or bottom (a bar with an arrow).
QImage navigatorButtonIcon(const QString &name, const QSize &size, const IconInk &ink) {
  QImage image = blank(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = size.width();
  const qreal h = size.height();
  const qreal line = w / 9.0;
  p.setPen(QPen(ink.line, 1.3 * line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  if (name.startsWith(QLatin1String("Hide"))) {
    const qreal cy = h / 2;
    p.drawPolyline(QPolygonF() << QPointF(w * 0.7, cy - w * 0.35) << QPointF(w * 0.3, cy)
                               << QPointF(w * 0.7, cy + w * 0.35));
    p.drawLine(QPointF(w * 0.15, cy - w * 1.2), QPointF(w * 0.15, cy + w * 1.2));
    return image;
  }
  const bool top = nameHas(name, "TL");
  const qreal bar = top ? h * 0.1 : h * 0.9;
  p.drawLine(QPointF(w * 0.1, bar), QPointF(w * 0.9, bar));
  const qreal from = top ? h * 0.9 : h * 0.1;
  const qreal to = top ? h * 0.32 : h * 0.68;
  p.drawLine(QPointF(w / 2, from), QPointF(w / 2, to));
  p.drawPolyline(QPolygonF() << QPointF(w * 0.2, to + (top ? 1 : -1) * h * 0.28) << QPointF(w / 2, to)
                             << QPointF(w * 0.8, to + (top ? 1 : -1) * h * 0.28));
  return image;
}

// ---- Popup buttons, the brightness mark, the calibration target and the profile page

/// A badge picture over a small down triangle: a button that opens a menu of profiles or presets.
QImage popupButtonIcon(const QString &name, const QSize &size, const IconInk &ink) {
  QImage image = blank(size);
  QPainter p;
  begin(p, image);
  if (name.startsWith(QLatin1String("SidePanelMenu"))) {
    p.setPen(pen(ink.line, 1.5));
    for (qreal y : {4.0, 8.0, 12.0})
      p.drawLine(QPointF(2.5, y), QPointF(10.5, y));
  } else {
    drawBadge(p, name.startsWith(QLatin1String("Profile")) ? QStringLiteral("profile") : QStringLiteral("preset"),
              QRectF(0.5, 1, 11, 11), ink);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(ink.line);
  p.drawPolygon(QPolygonF() << QPointF(11, 10) << QPointF(16, 10) << QPointF(13.5, 14));
  return image;
}

/// The viewer's brightness switch: a sun; adjusted, its disc is half lit in orange.
QImage brightnessIcon(const QString &name, const QSize &size, const IconInk &ink) {
  QImage image = blank(size);
  QPainter p;
  begin(p, image);
  const QPointF centre(8, 8);
  p.setPen(pen(ink.line, 1.3));
  for (int ray = 0; ray < 8; ++ray) {
    const qreal angle = ray * M_PI / 4;
    p.drawLine(centre + QPointF(std::cos(angle), std::sin(angle)) * 5.2,
               centre + QPointF(std::cos(angle), std::sin(angle)) * 7.2);
  }
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(centre, 3.5, 3.5);
  if (nameHas(name, "Adjusted")) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 150, 20));
    p.drawPie(QRectF(4.5, 4.5, 7, 7), 90 * 16, 180 * 16);
  }
  return image;
}

/// The printed calibration target: a grid of grey patches from black to white.
QImage calibrationTargetIcon(const QSize &size, const IconInk &ink) {
  QImage image = blank(size);
  QPainter p;
  begin(p, image);
  p.setPen(Qt::NoPen);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const int level = (row * 3 + column) * 255 / 8;
      p.setBrush(QColor(level, level, level));
      p.drawRect(QRectF(1.5 + column * 13.0 / 3, 1.5 + row * 13.0 / 3, 13.0 / 3, 13.0 / 3));
    }
  }
  p.setPen(pen(ink.line, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(1.5, 1.5, 13, 13));
  return image;
}

QImage profilePageIcon(const QString &name, const QSize &size, const IconInk &ink) {
  QImage image = blank(size);
  QPainter p;
  begin(p, image);
  if (name == QLatin1String("ProfilePage.png")) {
    drawBadge(p, QStringLiteral("profile"), QRectF(0.5, 0.5, 15, 15), ink);
    return image;
  }
  // Auto Profile: the profile curve and a spark of automatic work; the second button's spark is blue.
  drawBadge(p, QStringLiteral("profile"), QRectF(0.5, 3.5, 12, 12), ink);
  const QColor spark = name == QLatin1String("AutoProfile2.png") ? QColor(40, 140, 230) : QColor(245, 170, 20);
  p.setPen(pen(ink.line, 0.8));
  p.setBrush(spark);
  QPolygonF star;
  for (int k = 0; k < 8; ++k) {
    const qreal radius = k % 2 == 0 ? 3.8 : 1.5;
    const qreal angle = k * M_PI / 4 - M_PI / 2;
    star << QPointF(12 + radius * std::cos(angle), 4 + radius * std::sin(angle));
  }
  p.drawPolygon(star);
  return image;
}

} // namespace

QImage withHalo(const QImage &glyph, bool darkLook) {
  QImage halo = glyph.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    QPainter tint(&halo);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(halo.rect(), darkLook ? QColor(0, 0, 0, 70) : QColor(255, 255, 255, 70));
  }
  QImage image(glyph.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  const int reach = qMax(1, glyph.height() / 16);
  for (int dy = -reach; dy <= reach; dy += reach) {
    for (int dx = -reach; dx <= reach; dx += reach) {
      if (dx != 0 || dy != 0)
        painter.drawImage(dx, dy, halo);
    }
  }
  painter.drawImage(0, 0, glyph);
  return image;
}

IconInk inkFor(bool darkLook) {
  if (darkLook)
    return {QColor(239, 240, 241), QColor(150, 150, 150), QColor(90, 190, 245)};
  return {QColor(35, 38, 41), QColor(160, 160, 160), QColor(30, 130, 210)};
}

bool isDarkLookName(const QString &name) {
  static const QRegularExpression kDark(QStringLiteral("(Dark|Light|LightWhite|White)\\.png$"));
  // "SpinDark" names the dark look's spin arrows, which are light.
  return kDark.match(name).hasMatch() || name.startsWith(QLatin1String("SpinDark"));
}

void drawBadge(QPainter &painter, const QString &badge, const QRectF &area, const IconInk &ink) {
  painter.save();
  painter.translate(area.topLeft());
  painter.scale(area.width() / 16.0, area.height() / 16.0);
  // A filled plate keeps the badge apart from whatever lies under it.
  painter.setPen(QPen(ink.line, 1.2));
  painter.setBrush(badge == QLatin1String("profile") ? QColor(215, 245, 215) : QColor(215, 230, 250));
  painter.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
  if (badge == QLatin1String("profile")) {
    // Noise falling with brightness: the curve of a device noise profile over its measured dots.
    QPainterPath curve;
    curve.moveTo(3, 4);
    curve.cubicTo(5, 10, 9, 12, 13.5, 12.5);
    painter.setPen(QPen(QColor(20, 130, 40), 2, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(curve);
  } else {
    // A preset: two slider rows with their knobs.
    painter.setPen(QPen(QColor(30, 30, 30), 1.4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(3.5, 5.5), QPointF(12.5, 5.5));
    painter.drawLine(QPointF(3.5, 10.5), QPointF(12.5, 10.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 100, 220));
    painter.drawEllipse(QPointF(10, 5.5), 2.2, 2.2);
    painter.drawEllipse(QPointF(6, 10.5), 2.2, 2.2);
  }
  painter.restore();
}

QImage drawOwnIcon(const QString &name, const QSize &size) {
  const IconInk ink = inkFor(isDarkLookName(name));
  if (name.startsWith(QLatin1String("CheckBox")) || name.startsWith(QLatin1String("RadioButton")))
    return indicatorIcon(name, size);
  if (name.startsWith(QLatin1String("ComboBoxPopupButton")))
    return triangleIcon(size, false, nameHas(name, "Disabled") ? QColor(140, 140, 140) : QColor(240, 240, 240));
  if (name.startsWith(QLatin1String("PopupDropdownArrowWhite")))
    return triangleIcon(size, false, nameHas(name, "Disabled") ? QColor(140, 140, 140) : QColor(255, 255, 255));
  if (name.startsWith(QLatin1String("SpinDark")))
    return triangleIcon(size, nameHas(name, "Up"),
                        nameHas(name, "Pressed") ? QColor(110, 200, 255) : QColor(230, 230, 230));
  if (name == QLatin1String("SizeGrip.png"))
    return sizeGripIcon(size);
  if (name.startsWith(QLatin1String("Channel")))
    return channelIcon(name, size, ink);
  if (stemEndsWith(name, "Image") || name.startsWith(QLatin1String("Recovery")) ||
      name.startsWith(QLatin1String("SmEdges")) || name.startsWith(QLatin1String("Speck")))
    return bandIcon(name, size, ink);
  if (name.startsWith(QLatin1String("Group")))
    return withHalo(groupIcon(name, size, ink), isDarkLookName(name));
  if (name.startsWith(QLatin1String("PresetResetPartial")))
    return withHalo(resetIcon(name, size, ink), isDarkLookName(name));
  if (name.startsWith(QLatin1String("StartTuning")) || name.startsWith(QLatin1String("FinishTuning")))
    return tuningIcon(name, size, ink);
  if (name.startsWith(QLatin1String("SidePanelScroll")))
    return scrollStripIcon(name, size);
  if (QRegularExpression(QStringLiteral("^y(\\d\\d|_hole|_hole_start)\\.png$")).match(name).hasMatch())
    return levelIcon(name, size, inkFor(false));
  if (name.startsWith(QLatin1String("ShowNavigator")))
    return navigatorTabIcon(name, size);
  if (name.startsWith(QLatin1String("HideNavigator")) || name.startsWith(QLatin1String("MoveNavigator")))
    return withHalo(navigatorButtonIcon(name, size, ink), isDarkLookName(name));
  if (name.startsWith(QLatin1String("ProfilePopupButton")) || name.startsWith(QLatin1String("PresetPopupButton")) ||
      name.startsWith(QLatin1String("SidePanelMenuPopupButton")))
    return withHalo(popupButtonIcon(name, size, ink), isDarkLookName(name));
  if (name.startsWith(QLatin1String("Brightness")))
    return withHalo(brightnessIcon(name, size, ink), isDarkLookName(name));
  if (name == QLatin1String("CalibrationTarget.png"))
    return calibrationTargetIcon(size, ink);
  if (name.startsWith(QLatin1String("AutoProfile")) || name == QLatin1String("ProfilePage.png"))
    return profilePageIcon(name, size, ink);
  if (name == QLatin1String("SnapshotRemoveButton.png")) {
    QImage image = blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink.line, size.height() / 4.0, Qt::SolidLine, Qt::RoundCap));
    const qreal w = size.width() - 1.0;
    const qreal h = size.height() - 1.0;
    p.drawLine(QPointF(1, 1), QPointF(w, h));
    p.drawLine(QPointF(w, 1), QPointF(1, h));
    return image;
  }
  return QImage();
}
