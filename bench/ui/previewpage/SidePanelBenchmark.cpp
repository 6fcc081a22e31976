// The Advanced side panel's work on every step of a slider drag, in microseconds: putting a whole record
// into the controls (`onPresetChanged` with data changed) and one control change into the variant
// (`updateFilterFromControls`, which also restarts the preview).
#include "ui/previewpage/PreviewPageAdvancedSidePanel.h"

#include "bench/support/UiBenchmarkApp.h"
#include "bench/ui/previewpage/PreviewBenchWindow.h"
#include "host/ZoltImageOptions.h"
#include "task/PresetVariant.h"
#include "task/ZITask.h"
#include "tests/support/ui/TaskFixtures.h"
#include "ui/previewpage/PreviewPage.h"
#include "ui/widgets/Sliders.h"

#include <benchmark/benchmark.h>


#include <memory>

namespace {

struct AppFirst {
  AppFirst() { benchsupport::ensureApplication(); }
};

struct Fixture {
  Fixture() : task(uitestsupport::makeNoiseTask(128, 128)) {
    globalOptions = &options;
    options.loadDefaultPreset();
    window.setTask(task.get());
    window.show();
    uitestsupport::runPostedEvents();
    panel = static_cast<PreviewPageAdvancedSidePanel *>(window.page->advancedSidePanel);
  }
  ~Fixture() {
    window.setTask(nullptr);
    uitestsupport::runPostedEvents();
    globalOptions = nullptr;
  }

  AppFirst app;
  ZoltImageOptions options{nullptr};
  std::unique_ptr<ZITask> task;
  PreviewBenchWindow window;
  PreviewPageAdvancedSidePanel *panel = nullptr;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_SidePanel_PresetIntoControls(benchmark::State &state) {
  Fixture &f = fixture();
  ZITask *task = f.task.get();
  for (auto _ : state)
    f.panel->onPresetChanged(task, true, false, false, false);
}
BENCHMARK(BM_SidePanel_PresetIntoControls)->Unit(benchmark::kMicrosecond);

void BM_SidePanel_ControlChangeIntoVariant(benchmark::State &state) {
  Fixture &f = fixture();
  FixedPosSlider *slider = f.panel->channelLevel[0];
  int64_t step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Moves the slider without the panel seeing it; the timed call then finds one change.
    f.panel->updating = true;
    slider->setPreciseValue(++step % 2 == 0 ? 0 : 5);
    f.panel->updating = false;
    state.ResumeTiming();
    f.panel->updateFilterFromControls();
  }
  uitestsupport::runPostedEvents();
}
BENCHMARK(BM_SidePanel_ControlChangeIntoVariant)->Unit(benchmark::kMicrosecond);

} // namespace
