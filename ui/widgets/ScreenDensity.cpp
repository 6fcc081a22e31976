// The process-wide screen density.
#include "ui/widgets/DPICapable.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

constexpr int kDensityUnknown = -1;
constexpr int kStandardDensity = 96;
constexpr int kDoubleDensity = 192;
// Densities above this count as high: between the standard 96 and the double 192.
constexpr int kHighDensityThreshold = 120;

int g_density = kDensityUnknown;

} // namespace

bool isMainScreenRetina() {
  if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
    return false;
  const QScreen *screen = QGuiApplication::primaryScreen();
  return screen != nullptr && screen->devicePixelRatio() >= 2.0;
}

int screenDensity() {
  if (g_density != kDensityUnknown)
    return g_density;
  // Without a GUI application the screen cannot be asked: answer the standard density and ask next time.
  if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
    return kStandardDensity;
  g_density = isMainScreenRetina() ? kDoubleDensity : kStandardDensity;
  return g_density;
}

bool isHighDensityScreen() {
  return screenDensity() > kHighDensityThreshold;
}

void resetScreenDensityForTesting() {
  g_density = kDensityUnknown;
}
