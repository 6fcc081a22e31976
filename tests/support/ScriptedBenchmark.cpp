// The scripted benchmark: passes that only move a scripted clock.
#include "tests/support/ScriptedBenchmark.h"

#include "engine/foundation/SystemInfo.h"

#include <cstdio>

namespace {

// Runs benchmark passes that filter nothing: each asks the script what to do and moves one
// process-wide clock forward by the scripted microseconds, which the base class receives as its
// time source. The clock is never reset between objects, so only the difference of two readings
// means anything.
std::atomic<int64_t> g_scriptedNow{1};

} // namespace

int64_t ScriptedBenchmark::now() {
  return g_scriptedNow.load(std::memory_order_relaxed);
}

ScriptedBenchmark::ScriptedBenchmark(int64_t logicalCount, int32_t kindValue, bool rich)
    : Benchmark(kindValue, rich, &ScriptedBenchmark::now), logical(logicalCount) {}

void ScriptedBenchmark::runPass() {
  progressSamples.push_back(totalProgress());
  // fetch_add returns the count before this pass, so the script sees 0 for the first one. Without
  // a script the pass takes ScriptedPass's default 100000 microseconds.
  const int64_t pass = passesRun.fetch_add(1, std::memory_order_relaxed);
  const ScriptedPass step = script ? script(pass, processorThreadCount(), liveGPUSettings.enabledDeviceCount)
                                   : ScriptedPass();
  g_scriptedNow.fetch_add(step.microseconds, std::memory_order_relaxed);
  if (step.gpuError)
    engine.gpuErrorFlag.store(1, std::memory_order_relaxed);
  if (step.stop)
    cancel();
  // The engine's progress counter stands at the pass's end.
  engine.progress.store(1.0f, std::memory_order_relaxed);
  progressSamples.push_back(totalProgress());
}

std::string ScriptedBenchmark::speedText(float speed) const {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(speed));
  return text;
}

std::string ScriptedBenchmark::settingsDescription(bool, bool beginner) const {
  return beginner ? "scripted beginner settings" : "scripted settings";
}
