// The editor window over a large 16-bit task, offscreen: milliseconds from construction to the start-up
// checks, and per tab switch (24 megapixels at full size, a tenth of each side otherwise).
#include "ui/editor/FiltrationTaskEditorForm.h"

#include "bench/support/UiBenchmarkApp.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/core/ZoltImageOptions.h"
#include "task/ZITask.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>

#include <memory>

namespace {

/// Notes when the window's start-up checks arrive.
class StartupWatch : public QObject {
public:
  bool seen = false;
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == FiltrationTaskEditorForm::startupChecksEventType() && event->type() != 0)
      seen = true;
    return false;
  }
};

struct TaskFixture {
  TaskFixture() {
    benchsupport::ensureApplication();
    if (globalOptions == nullptr)
      globalOptions = new ZoltImageOptions(nullptr);
    // No preset file and no update check: the checks themselves take no time here.
    globalOptions->m_checkForUpdates = false;
    const bool full = benchsupport::fullSizeRequested();
    task.source->allocate(full ? 6000 : 600, full ? 4000 : 400, kSampleUInt16, false, false, false);
    task.profile->built = 1;
  }
  ZITask task;
};

void BM_EditorWindow_ConstructionToStartupChecks(benchmark::State &state) {
  TaskFixture f;
  for (auto _ : state) {
    auto form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &f.task, 0);
    StartupWatch watch;
    form->installEventFilter(&watch);
    form->show();
    while (!watch.seen)
      QApplication::processEvents();
    state.PauseTiming();
    form.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EditorWindow_ConstructionToStartupChecks)->Unit(benchmark::kMillisecond);

void BM_EditorWindow_TabSwitch(benchmark::State &state) {
  TaskFixture f;
  FiltrationTaskEditorForm form(nullptr, &f.task, 0);
  form.show();
  QApplication::processEvents();
  int tab = 0;
  for (auto _ : state) {
    tab = 1 - tab;
    form.modeTabs->setCurrentIndex(tab);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_EditorWindow_TabSwitch)->Unit(benchmark::kMillisecond);

} // namespace
