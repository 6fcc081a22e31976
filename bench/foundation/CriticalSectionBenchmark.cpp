// Enter/leave of the engine's critical section next to std::mutex, uncontended and contended.
#include "bench/support/Cores.h"
#include "engine/foundation/ZICommonCriticalSection.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {

ZICommonCriticalSection g_section;
std::mutex g_mutex;
// Guarded by the lock being measured: the work of a short critical stretch.
int64_t g_counter = 0;

// Nanoseconds per enter/leave of std::mutex by thread count, for the ratio of the section's runs.
std::mutex g_resultsMutex;
std::map<int, double> g_mutexNs;

template <class Body> double timedLoop(benchmark::State &state, Body body) {
  const auto start = std::chrono::steady_clock::now();
  int64_t iterations = 0;
  for (auto _ : state) {
    body();
    ++iterations;
  }
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return iterations ? elapsed.count() / static_cast<double>(iterations) : 0.0;
}

void BM_StdMutex_EnterLeave(benchmark::State &state) {
  const double ns = timedLoop(state, [] {
    std::lock_guard<std::mutex> lock(g_mutex);
    benchmark::DoNotOptimize(++g_counter);
  });
  if (state.thread_index() == 0) {
    std::lock_guard<std::mutex> lock(g_resultsMutex);
    g_mutexNs[state.threads()] = ns;
  }
}

void BM_CriticalSection_EnterLeave(benchmark::State &state) {
  const double ns = timedLoop(state, [] {
    ZICriticalSectionGuard guard(g_section);
    benchmark::DoNotOptimize(++g_counter);
  });
  // Only one thread reports: counters of all threads are summed.
  if (state.thread_index() == 0) {
    std::lock_guard<std::mutex> lock(g_resultsMutex);
    const auto mutexNs = g_mutexNs.find(state.threads());
    if (mutexNs != g_mutexNs.end() && mutexNs->second > 0)
      state.counters["time_vs_std_mutex"] = ns / mutexNs->second;
  }
}

void BM_CriticalSection_RecursiveEnter(benchmark::State &state) {
  ZICriticalSectionGuard outer(g_section);
  for (auto _ : state) {
    ZICriticalSectionGuard inner(g_section);
    benchmark::DoNotOptimize(++g_counter);
  }
}

// Uncontended, contended on 2 threads, and on every hardware thread. The mutex runs first so each
// section run can print its ratio.
void threadCounts(benchmark::internal::Benchmark *benchmark) {
  const int all = static_cast<int>(benchsupport::coreCount());
  benchmark->Threads(1)->Threads(2);
  if (all > 2)
    benchmark->Threads(all);
  benchmark->UseRealTime();
}

} // namespace

BENCHMARK(BM_StdMutex_EnterLeave)->Apply(threadCounts);
BENCHMARK(BM_CriticalSection_EnterLeave)->Apply(threadCounts);
BENCHMARK(BM_CriticalSection_RecursiveEnter);
