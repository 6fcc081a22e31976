// The unlimited history: a jump across 10,000 steps and the memory each step holds.
#include "task/PresetVariant.h"

#include <benchmark/benchmark.h>

namespace {

// Builds a long chain of edits, walks it from newest to oldest to add up its memory, then times
// jumping to the far end and back. The walk also supplies the two step numbers the jumps need, so
// it has to come before the timed loop.
constexpr int kEdits = 10000;

void BM_PresetVariant_JumpAcrossHistory(benchmark::State &state) {
  PresetVariant v;
  for (int i = 0; i < kEdits; ++i) {
    const UserFilterParameters before = v.params();
    v.addHistoryStep(before, QStringLiteral("Undo Edit"), QStringLiteral("Redo Edit"));
    UserFilterParameters next = before;
    next.overallNoiseLevel = static_cast<float>(i);
    v.setParams(next, true);
  }
  const PresetVariant::HistoryEntry *oldest = v.newestHistoryEntry();
  int64_t entries = 0;
  int64_t bytes = 0;
  for (const auto *e = v.newestHistoryEntry(); e != nullptr; e = e->older) {
    oldest = e;
    ++entries;
    // Capacity counts 16-bit characters, hence the factor of 2: a capacity of 10 adds 20 bytes.
    bytes += static_cast<int64_t>(sizeof(*e)) +
             2 * static_cast<int64_t>(e->undoCaption.capacity() + e->redoCaption.capacity() + e->fileName.capacity());
  }
  const int oldestStep = oldest->sequence;
  const int newestStep = v.newestHistoryEntry()->sequence;
  // Ending on the newest step lets every iteration start from the same place. With 10,000 entries
  // a round trip counts as 20,000 swaps, so 2 ms per iteration reads as 100 ns per swap.
  for (auto _ : state) {
    v.goToHistoryStep(oldestStep);
    v.goToHistoryStep(newestStep);
    benchmark::DoNotOptimize(v.params().overallNoiseLevel);
  }
  // One swap per step each way.
  state.counters["per_swap"] = benchmark::Counter(
      static_cast<double>(2 * entries), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_entry"] = static_cast<double>(bytes) / static_cast<double>(entries);
}
BENCHMARK(BM_PresetVariant_JumpAcrossHistory)->Unit(benchmark::kMillisecond);

} // namespace
