// The side panels' work on every step of a slider drag, in microseconds: putting a whole record into the
// controls (`onPresetChanged` with data changed) and one control change into the variant
// (`updateFilterFromControls`, which also restarts the preview); the Advanced panel in Advanced mode, the
// Beginner panel in Beginner mode, where each record change also runs its conversion check.
#include "ui/previewpage/PreviewPageAdvancedSidePanel.h"
#include "ui/previewpage/PreviewPageSimpleSidePanel.h"

#include "bench/support/UiBenchmarkApp.h"
#include "bench/ui/previewpage/PreviewBenchWindow.h"
#include "host/core/ZoltImageOptions.h"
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
    simple = static_cast<PreviewPageSimpleSidePanel *>(window.page->simpleSidePanel);
  }
  /// The panel of `mode` shows; switching to Beginner converts the variant once.
  void setMode(int mode) {
    window.setEditorMode(mode);
    uitestsupport::runPostedEvents();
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
  PreviewPageSimpleSidePanel *simple = nullptr;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void presetIntoControls(benchmark::State &state, PreviewPageSidePanel *panel) {
  ZITask *task = fixture().task.get();
  for (auto _ : state)
    panel->onPresetChanged(task, true, false, false, false);
}

void controlChangeIntoVariant(benchmark::State &state, PreviewPageSidePanel *panel, FixedPosSlider *slider) {
  int64_t step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Moves the slider without the panel seeing it; the timed call then finds one change.
    panel->updating = true;
    slider->setPreciseValue(++step % 2 == 0 ? 0 : 5);
    panel->updating = false;
    state.ResumeTiming();
    panel->updateFilterFromControls();
  }
  uitestsupport::runPostedEvents();
}

void BM_SidePanel_PresetIntoControls(benchmark::State &state) {
  Fixture &f = fixture();
  f.setMode(1);
  presetIntoControls(state, f.panel);
}
BENCHMARK(BM_SidePanel_PresetIntoControls)->Unit(benchmark::kMicrosecond);

void BM_SidePanel_ControlChangeIntoVariant(benchmark::State &state) {
  Fixture &f = fixture();
  f.setMode(1);
  controlChangeIntoVariant(state, f.panel, f.panel->channelLevel[0]);
}
BENCHMARK(BM_SidePanel_ControlChangeIntoVariant)->Unit(benchmark::kMicrosecond);

void BM_SidePanel_BeginnerPresetIntoControls(benchmark::State &state) {
  Fixture &f = fixture();
  f.setMode(0);
  presetIntoControls(state, f.simple);
}
BENCHMARK(BM_SidePanel_BeginnerPresetIntoControls)->Unit(benchmark::kMicrosecond);

void BM_SidePanel_BeginnerControlChangeIntoVariant(benchmark::State &state) {
  Fixture &f = fixture();
  f.setMode(0);
  controlChangeIntoVariant(state, f.simple, f.simple->overallLevel);
}
BENCHMARK(BM_SidePanel_BeginnerControlChangeIntoVariant)->Unit(benchmark::kMicrosecond);

} // namespace
