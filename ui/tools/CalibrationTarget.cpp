// The calibration target chart and its full-screen window.
#include "ui/tools/CalibrationTarget.h"

#include "host/ui/HostUi.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/ScreenUtilities.h"

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace {

const QColor kBackground(0x96, 0x96, 0x96);
const QColor kPanel(0x70, 0x90, 0x70);
/// Left block rows 1-4 (left, right), then the right block the same way: the order they are drawn in.
const QRgb kSquareColors[16] = {0x000000, 0x806080, 0x200020, 0x507050, 0x103010, 0x604060, 0x402040, 0x305030,
                                0xA080A0, 0xFFFFFF, 0x90B090, 0xFFE0FF, 0xC0A0C0, 0xD0F0D0, 0xB0D0B0, 0xE0C0E0};
// The gap between squares is the chart's width / 111.5.
constexpr double kGapsPerWidth = 111.5;
// The Close button's distance from the chart's bottom.
constexpr int kCloseButtonBottomGap = 9;

QString tableText(const char *text) {
  return QCoreApplication::translate("CalibrationTableDialog", text);
}

/// One square (or the panel): filled with `color`, outlined by the painter's one-pixel pen.
void drawSquare(QPainter &painter, int x, int y, int width, int height, const QColor &color) {
  painter.setBrush(color);
  painter.drawRect(QRect(x, y, width, height));
}

/// One scaling of the painter's font by the box's ratio to the text's bounding box; false when nothing can
/// be measured or the new size would be none. `factor` gets the ratio used.
bool scaleFontToRect(QPainter &painter, int flags, const QRect &rect, const QString &text, float &factor) {
  const QRect box = painter.fontMetrics().boundingRect(rect, flags | Qt::TextDontClip, text);
  if (box.width() <= 0 || box.height() <= 0 || rect.width() <= 0 || rect.height() <= 0)
    return false;
  factor = std::min(static_cast<float>(rect.width()) / static_cast<float>(box.width()),
                    static_cast<float>(rect.height()) / static_cast<float>(box.height()));
  QFont font = painter.font();
  // A font sized in pixels has no point size; it scales the same way.
  if (font.pointSizeF() > 0) {
    const double size = font.pointSizeF() * static_cast<double>(factor);
    if (!(size > 0) || !std::isfinite(size))
      return false;
    font.setPointSizeF(size);
  } else {
    const int size = static_cast<int>(static_cast<float>(font.pixelSize()) * factor);
    if (size <= 0)
      return false;
    font.setPixelSize(size);
  }
  painter.setFont(font);
  return true;
}

} // namespace

CalibrationTargetArea calibrationTargetArea(int width, int height) {
  CalibrationTargetArea area;
  if (width / 4 > height / 3) {
    area.width = 4 * height / 3;
    area.height = height;
  } else {
    area.width = width;
    area.height = 3 * width / 4;
  }
  area.dx = (width - area.width) / 2;
  area.dy = (height - area.height) / 2;
  return area;
}

void fitFontToRect(QPainter &painter, int flags, const QRect &rect, const QString &text) {
  // Metrics grow unevenly with the size (whole pixels, hinting): one scaling from a small font can stop
  // well short of the box, so the same rule is applied again from the new size until it settles, and a
  // last step that overshot is taken back below the box.
  constexpr int kPasses = 4;
  constexpr float kSettled = 0.01f;
  float factor = 1.0f;
  if (!scaleFontToRect(painter, flags, rect, text, factor))
    return;
  for (int pass = 1; pass < kPasses && std::fabs(factor - 1.0f) >= kSettled; ++pass) {
    if (!scaleFontToRect(painter, flags, rect, text, factor))
      break;
  }
  for (int pass = 0; pass < kPasses; ++pass) {
    const QRect box = painter.fontMetrics().boundingRect(rect, flags | Qt::TextDontClip, text);
    if (box.width() <= rect.width() && box.height() <= rect.height())
      break;
    QFont font = painter.font();
    if (font.pointSizeF() > 0)
      font.setPointSizeF(font.pointSizeF() * 0.98);
    else if (font.pixelSize() > 1)
      font.setPixelSize(font.pixelSize() - 1);
    else
      break;
    painter.setFont(font);
  }
}

void drawCalibrationTarget(int width, int height, int textBottom, QPaintDevice *device) {
  QPainter painter(device);
  painter.fillRect(QRect(0, 0, width, height), kBackground);
  const CalibrationTargetArea area = calibrationTargetArea(width, height);
  const int W = area.width;
  const int H = area.height;
  const int dx = area.dx;
  const int dy = area.dy;
  const double t = W / kGapsPerWidth;
  const double u = (H - 5 * t) / 4;
  const double p = t + u;
  const int S = static_cast<int>(u);
  painter.setPen(QPen(Qt::black, 1));

  if (S >= 1) {
    int rows[4];
    for (int r = 0; r < 4; ++r)
      rows[r] = static_cast<int>(t + dy + r * p);
    const int xL0 = static_cast<int>(t) + dx;
    const int xR0 = static_cast<int>(W - 2 * u - 2 * t) + dx;
    const int columns[4] = {xL0, static_cast<int>(xL0 + p), xR0, static_cast<int>(xR0 + p)};
    for (int i = 0; i < 16; ++i) {
      const int block = i / 8;
      const int row = (i % 8) / 2;
      const int column = 2 * block + i % 2;
      drawSquare(painter, columns[column], rows[row], S, S, QColor(kSquareColors[i]));
    }
  }

  const double CWd = W - 6 * t - 4 * u;
  // The centre panel's aspect, height to width.
  const double CHd = CWd / 184 * 199;
  const int CW = static_cast<int>(CWd);
  const int CH = static_cast<int>(CHd);
  if (CW < 1 || CH < 1)
    return;
  const double V = (H - CHd) * 0.5;
  drawSquare(painter, static_cast<int>(3 * t + dx + 2 * u), static_cast<int>(V + dy), CW, CH, kPanel);

  const QRect box(0, 0, CW, CH);
  const QString upper = tableText("Calibration target to build\ndevice noise profiles\nin Zolt Image");
  fitFontToRect(painter, Qt::AlignCenter, box, upper);
  const QRect upperBox = painter.boundingRect(box, Qt::AlignCenter, upper);
  if (upperBox.width() > 0 && upperBox.height() > 0) {
    painter.drawText(QRect((W - upperBox.width()) / 2 + dx, static_cast<int>((V - upperBox.height()) * 0.5 + dy),
                           upperBox.width(), upperBox.height()),
                     Qt::AlignCenter, upper);
  }

  // Starts from the upper text's font.
  const QString lower = tableText("Avoid glares and CRT bands\nif shoot the target off screen.\nPrint out the "
                                  "target to use\nwith flatbed or film scanner.\nInclude all square areas and\n"
                                  "shoot or scan out-of-focus.");
  fitFontToRect(painter, Qt::AlignCenter, box, lower);
  const QRect lowerBox = painter.boundingRect(box, Qt::AlignCenter, lower);
  if (lowerBox.width() > 0 && lowerBox.height() > 0) {
    // Centred between the panel's bottom and the text bottom.
    const int top = static_cast<int>((textBottom + (H / 2 + dy) + CHd * 0.5 - lowerBox.height()) * 0.5);
    painter.drawText(QRect((W - lowerBox.width()) / 2 + dx, top, lowerBox.width(), lowerBox.height()), Qt::AlignCenter,
                     lower);
  }
}

QSize calibrationTargetImageSize() {
  QRect desktop;
  for (const ScreenArea &screen : screenSeam().screens())
    desktop = desktop.united(screen.geometry);
  const CalibrationTargetArea area = calibrationTargetArea(desktop.width(), desktop.height());
  return QSize(area.width, area.height);
}

CalibrationTableDialog::CalibrationTableDialog(QWidget *parent) : QDialog(dialogParent(parent, false)), DPIReady(this) {
  // QDesktopWidget::screenGeometry is deprecated; the seam knows the same screens.
  const QVector<ScreenArea> screens = screenSeam().screens();
  int index = screenIndexOfWidget(parentWidget());
  if (index < 0 || index >= screens.size())
    index = screenSeam().primaryIndex();
  const QRect screen = index >= 0 && index < screens.size() ? screens[index].geometry : QRect();
  setParent(nullptr);
  setWindowFlags(windowFlags() | Qt::Popup | Qt::FramelessWindowHint);
  move(screen.topLeft());
  resize(screen.size());

  m_closeButton = new QPushButton(tableText("Close"), this);
  const QSize button = m_closeButton->sizeHint();
  const CalibrationTargetArea area = calibrationTargetArea(width(), height());
  m_closeButton->setGeometry((width() - button.width()) / 2,
                             area.dy + area.height - kCloseButtonBottomGap - button.height(), button.width(),
                             button.height());
  connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
  m_helpShortcut = createHelpShortcut(this);
  if (m_helpShortcut != nullptr)
    connect(m_helpShortcut, &QShortcut::activated, this, &CalibrationTableDialog::onHelpShortcutActivated);
}

void CalibrationTableDialog::onHelpShortcutActivated() {
  openHelpFile();
}

void CalibrationTableDialog::done(int r) {
  showNormal();
  QDialog::done(r);
}

void CalibrationTableDialog::paintEvent(QPaintEvent *event) {
  QDialog::paintEvent(event);
  drawCalibrationTarget(width(), height(), m_closeButton->y(), this);
}

void CalibrationTableDialog::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  showFullScreen();
}
