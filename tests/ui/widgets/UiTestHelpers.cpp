// Helpers of the widget-kit tests.
#include "tests/ui/widgets/UiTestHelpers.h"

#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DPICapable.h"

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>

namespace {

// A Qt message handler is a plain function without an object, so the recorder's state has to live
// at file level and is shared by all recorders.
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

// Keeps messages that mention style sheets or an unknown property, unless they are debug output.
// Whatever the filter decides, the message is passed on to the earlier handler, so nothing
// disappears from the test log.
void recordWarning(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  const bool parser = message.contains(QLatin1String("style sheet"), Qt::CaseInsensitive) ||
                      message.contains(QLatin1String("stylesheet"), Qt::CaseInsensitive) ||
                      message.contains(QLatin1String("Unknown property"));
  if (type != QtDebugMsg && parser)
    g_warnings << message;
  if (g_previous != nullptr)
    g_previous(type, context, message);
}

} // namespace

SheetWarningRecorder::SheetWarningRecorder() {
  // Emptied before the handler is installed, so that a recorder starts without the messages of the
  // one before it.
  g_warnings.clear();
  g_previous = qInstallMessageHandler(recordWarning);
}

SheetWarningRecorder::~SheetWarningRecorder() {
  // Puts back the handler found at construction. Recorders must not overlap: a second one would
  // find recordWarning as the previous handler, and forwarding would then call itself without end.
  qInstallMessageHandler(g_previous);
  g_previous = nullptr;
}

QStringList SheetWarningRecorder::warnings() const {
  return g_warnings;
}

QImage grabbed(QWidget *widget) {
  // Polishing comes first because a style sheet can change fonts and margins, on which the layout
  // and the size hint below depend.
  widget->ensurePolished();
  if (widget->layout() != nullptr)
    widget->layout()->activate();
  // A size set explicitly by the test is kept. Otherwise the size hint is used, raised to at least
  // 40 by 20 so that a widget with an empty hint still yields an image.
  if (widget->size().isEmpty() || !widget->testAttribute(Qt::WA_Resized))
    widget->resize(widget->sizeHint().expandedTo(QSize(40, 20)));
  return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QColor pixel(const QImage &image, int x, int y) {
  return QColor::fromRgba(image.pixel(x, y));
}

// Compares red, green and blue; alpha plays no part. The bound is inclusive: 100 and 103 are near
// at a tolerance of 3.
bool near(const QColor &a, const QColor &b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

void useDarkLook() {
  ApplicationStylist::instance()->applyDarkStyle(nullptr, 0.2f);
}

void useSystemLook() {
  ApplicationStylist::instance()->applySystemStyle();
}

QImage paintedOnWhite(QWidget &widget) {
  // The palette's window colour is painted behind the widget only when background filling is on.
  widget.setAutoFillBackground(true);
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, Qt::white);
  widget.setPalette(palette);
  return grabbed(&widget);
}

QString densityScreenshotPath(const QString &stem) {
  const QString dir = QString::fromUtf8(ZI_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  // Both arguments go into one arg() call, so a percent sign with a digit inside the stem is not
  // taken for the second placeholder.
  return dir + QStringLiteral("/%1-%2.png").arg(stem, QString::number(screenDensity()));
}
