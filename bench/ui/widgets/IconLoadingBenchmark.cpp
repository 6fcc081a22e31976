// Icon loading at the process's screen density, the icon-name table, and switching to the dark look.
#include "bench/support/UiBenchmarkApp.h"
#include "tests/ui/widgets/KitGallery.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/PixmapNameResolver.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>

namespace {

void BM_PixmapNameResolver_BuildTable(benchmark::State &state) {
  benchsupport::ensureApplication();
  const QPixmap trash(QStringLiteral(":/icons/small/Trash.png"));
  for (auto _ : state) {
    PixmapNameResolver resolver; // a fresh table: what the first re-derivation of a load pays
    benchmark::DoNotOptimize(resolver.fileNameOf(trash));
  }
}
BENCHMARK(BM_PixmapNameResolver_BuildTable)->Unit(benchmark::kMillisecond);

void BM_PixmapNameResolver_FileNameOf(benchmark::State &state) {
  benchsupport::ensureApplication();
  const QPixmap trash(QStringLiteral(":/icons/small/Trash.png"));
  (void)pixmapNameResolver()->fileNameOf(trash);
  for (auto _ : state)
    benchmark::DoNotOptimize(pixmapNameResolver()->fileNameOf(trash));
}
BENCHMARK(BM_PixmapNameResolver_FileNameOf)->Unit(benchmark::kMicrosecond);

void BM_DPICapable_LoadIcon(benchmark::State &state) {
  benchsupport::ensureApplication();
  for (auto _ : state)
    benchmark::DoNotOptimize(DPICapable::loadIcon(QStringLiteral("ProfilePopupButton.png")));
  state.counters["density"] = screenDensity();
}
BENCHMARK(BM_DPICapable_LoadIcon)->Unit(benchmark::kMicrosecond);

void BM_ApplicationStylist_ApplyDarkStyle(benchmark::State &state) {
  benchsupport::ensureApplication();
  KitGallery gallery;
  gallery.show();
  ApplicationStylist *stylist = ApplicationStylist::instance();
  float brightness = 0.2f;
  for (auto _ : state) {
    // Another brightness each time, so that every call builds, sets and re-polishes the sheet.
    brightness = brightness == 0.2f ? 0.3f : 0.2f;
    stylist->applyDarkStyle(nullptr, brightness);
  }
  stylist->applySystemStyle();
  state.counters["density"] = screenDensity();
}
BENCHMARK(BM_ApplicationStylist_ApplyDarkStyle)->Unit(benchmark::kMillisecond);

} // namespace
