// The profile page's handling of a released selection (analysis, level indices, hints): milliseconds per
// call for a 192 x 192 and a 1024 x 1024 selection of a 24-megapixel 16-bit working image. It runs on the
// toolkit thread at every release, so it is what the user waits for.
#include "ui/profilepage/ProfilePage.h"

#include "bench/support/UiBenchmarkApp.h"
#include "engine/foundation/Image.h"
#include "task/TaskTypes.h"
#include "task/ZITask.h"
#include "tests/support/ui/TestEditorWindow.h"
#include "ui/viewer/ProfilePageView.h"

#include <benchmark/benchmark.h>

#include <QMetaObject>
#include <QTabWidget>

#include <cstdint>
#include <memory>

namespace {

class BenchWindow : public TestEditorWindow {
public:
  BenchWindow() {
    installMainMenu();
    page = new ProfilePage(tabs());
    replacePage(1, page, QStringLiteral("Device Noise Profile"));
    page->initPage(this);
  }
  bool isCurrentPage(CommonEditorPage *candidate) override { return candidate == page; }
  ProfilePage *page;
};

struct AppFirst {
  AppFirst() { benchsupport::ensureApplication(); }
};

struct Fixture {
  Fixture() {
    const bool full = benchsupport::fullSizeRequested();
    // 24 megapixels at full size.
    const int64_t width = full ? 6000 : 1200, height = full ? 4000 : 1100;
    task.source->allocate(width, height, kSampleUInt16, false, false, false);
    uint32_t state = 12345;
    for (int p = 0; p < 3; ++p) {
      auto *plane = reinterpret_cast<uint16_t *>(task.source->planes[p]);
      for (int64_t i = 0; i < width * height; ++i) {
        state = state * 1664525u + 1013904223u;
        // Mid-grey with a few hundred codes of noise on the 16-bit scale.
        plane[i] = static_cast<uint16_t>(32000 + (state >> 23));
      }
    }
    task.source->updateChecksum();
    window.setTask(&task);
  }
  ~Fixture() { window.setTask(nullptr); }
  AppFirst app;
  ZITask task;
  BenchWindow window;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_ProfilePageSelection_Release(benchmark::State &state) {
  Fixture &f = fixture();
  const int side = static_cast<int>(state.range(0));
  f.window.page->profileView->setSelection(QRect(100, 100, side, side), false);
  for (auto _ : state) {
    QMetaObject::invokeMethod(f.window.page, "onSelectionChanged", Qt::DirectConnection, Q_ARG(Bool, Bool(false)));
  }
  state.counters["megapixels_per_second"] =
      benchmark::Counter(double(side) * side * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProfilePageSelection_Release)->Arg(192)->Arg(1024)->Unit(benchmark::kMillisecond);

} // namespace
