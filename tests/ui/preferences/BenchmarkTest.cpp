// Tests of the benchmark framework (combinations, measurement, detection, progress, restore) and of
// the program's benchmark (test frame, texts), on scripted passes and the scripted GPU layer.
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkCombination.h"
#include "ui/preferences/ZIBenchmark.h"

#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUDeviceManager.h"
#include "engine/gpu/GPULayer.h"
#include "engine/operations/RunParameters.h"
#include "imageio/ImageIO.h"
#include "tests/support/GpuLayerFixture.h"
#include "tests/support/ScriptedBenchmark.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sizes come in megabytes and are shifted to bytes: 512 << 20 is 536870912. A negative free size
// stays -1, which marks it as not reported.
ScriptedDevice namedDevice(const char *name, int64_t totalMb = 1024, int64_t freeMb = 512) {
  ScriptedDevice device;
  device.name = name;
  device.totalBytes = totalMb << 20;
  device.freeBytes = freeMb < 0 ? -1 : freeMb << 20;
  return device;
}

/// Collects a run's log as lines.
struct LogLines {
  std::vector<std::string> lines;
  std::string current;
  /// `totalProgress` read at every piece of the log, while the run is under way.
  std::vector<float> progress;
  // The log callback is a plain function with no room for a context pointer, so the collecting
  // object is found through this static. It must be set before a run that uses collect(), and just
  // one log can be collected at a time.
  static LogLines *active;
  static void collect(Benchmark *benchmark, const std::string &text, bool endCurrentLine) {
    active->progress.push_back(benchmark->totalProgress());
    active->current += text;
    if (endCurrentLine) {
      active->lines.push_back(active->current);
      active->current.clear();
    }
  }
  // Compares whole lines; part of a line does not count as a match.
  bool has(const std::string &line) const {
    for (const std::string &l : lines)
      if (l == line)
        return true;
    return false;
  }
};
LogLines *LogLines::active = nullptr;

/// Runs a detection with the log collected.
LogLines detect(Benchmark &benchmark, int32_t mode) {
  // The static points to this local just for the length of the run and is cleared before the log
  // is returned, so it never dangles.
  LogLines log;
  LogLines::active = &log;
  benchmark.detectBestCombination(&LogLines::collect, nullptr, mode);
  LogLines::active = nullptr;
  return log;
}

/// The combination lines of a detection's log: those holding ": " after the header.
std::vector<std::string> combinationLines(const LogLines &log) {
  // The header ends with the empty line after the processor and device lines.
  std::vector<std::string> out;
  // The header has empty lines before the processor line as well. An empty line therefore ends it
  // only once "CPU Model: " has been seen.
  bool header = true;
  bool devices = false;
  for (const std::string &line : log.lines) {
    if (header) {
      devices = devices || line.rfind("CPU Model: ", 0) == 0;
      header = !(devices && line.empty());
      continue;
    }
    // The closing line, such as "Best combination: 2 cores", also holds ": " and has to be left
    // out by its start.
    if (line.find(": ") != std::string::npos && line.rfind("Best combination", 0) != 0)
      out.push_back(line);
  }
  return out;
}

/// Restores the process-wide thread count after each test.
class BenchmarkTest : public testing::Test {
protected:
  void SetUp() override { m_threads = processorThreadCount(); }
  void TearDown() override { setProcessorThreadCount(m_threads); }
  int64_t m_threads = 1;
};

// --- combinations ---

struct Step {
  uint32_t kind;
  int64_t threads;
  unsigned subset;
};

// Walks the combinations as a detection would: the first one, then advance() for as many steps as
// the count function promises. Enumeration and count are thus tested against each other.
std::vector<Step> enumerate(int64_t logical, int deviceCount, int32_t mode) {
  BenchmarkCombination seed;
  seed.gpuSettings = GPUSettings();
  seed.gpuSettings.deviceCount = static_cast<uint8_t>(deviceCount);
  BenchmarkCombination c = firstBenchmarkCombination(seed, mode, logical, nullptr);
  std::vector<Step> steps;
  const int64_t total = benchmarkCombinationCount(logical, deviceCount, mode).total();
  for (int64_t i = 0; i < total; ++i) {
    unsigned subset = 0;
    for (int k = 0; k < deviceCount; ++k)
      subset |= c.gpuSettings.deviceEnabled[k] ? 1u << k : 0u;
    steps.push_back({c.kind, c.threadCount, subset});
    c.advance(mode, logical);
  }
  return steps;
}

TEST(BenchmarkCombinationTest, EnumerationFollowsTheModes) {
  // With four processors and two devices, the GPU-only steps run at the full four threads.
  // Combined steps need at least one thread per device, so subset 3 starts at two threads. That
  // gives 4 + 3 + (4 + 4 + 3) = 18.
  const std::vector<Step> expected = {
      {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0},                                   // CPU only
      {1, 4, 1}, {1, 4, 2}, {1, 4, 3},                                              // GPU only
      {2, 1, 1}, {2, 2, 1}, {2, 3, 1}, {2, 4, 1}, {2, 1, 2}, {2, 2, 2}, {2, 3, 2}, // CPU and GPU
      {2, 4, 2}, {2, 2, 3}, {2, 3, 3}, {2, 4, 3}};
  const std::vector<Step> got = enumerate(4, 2, 0);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].kind, expected[i].kind);
    EXPECT_EQ(got[i].threads, expected[i].threads);
    EXPECT_EQ(got[i].subset, expected[i].subset);
  }

  // Mode 0 takes all kinds, 1 the CPU only, 2 the GPU only, and 3 drops the lower CPU-only counts.
  // For example, 8 processors, one device and mode 3 give 5 CPU-only steps (4 to 8), 1 GPU-only
  // and 8 combined: 14. Modes outside 0 to 3, and GPU only without a device, give none.
  const struct {
    int64_t logical;
    int devices;
    int32_t mode;
    int64_t total;
  } counts[] = {{4, 2, 0, 18}, {8, 2, 0, 34}, {8, 1, 3, 14}, {4, 2, 1, 4}, {4, 2, 2, 3},
                {2, 3, 0, 2 + 3 * 3 + 3 * 2}, {2, 3, 2, 6}, {4, 0, 0, 4}, {8, 0, 3, 5}, {4, 2, 4, 0}, {4, 2, -1, 0},
                {4, 0, 2, 0}};
  for (const auto &c : counts) {
    SCOPED_TRACE(testing::Message() << "L " << c.logical << " D " << c.devices << " mode " << c.mode);
    EXPECT_EQ(benchmarkCombinationCount(c.logical, c.devices, c.mode).total(), c.total);
    // Modes outside this range have no first combination to start from, so just their count is
    // checked.
    if (c.mode >= 0 && c.mode <= 3) {
      EXPECT_EQ(static_cast<int64_t>(enumerate(c.logical, c.devices, c.mode).size()), c.total);
    }
  }
  // Three devices on two processors: the three-device subset never comes.
  for (const Step &s : enumerate(2, 3, 0))
    EXPECT_NE(s.subset, 7u);
  // Mode 3 starts CPU only at half the processors.
  EXPECT_EQ(enumerate(8, 1, 3).front().threads, 4);
  // Half of 4 is 2 and half of 2 is 1, so on two processors nothing is skipped.
  EXPECT_EQ(enumerate(4, 1, 3).front().threads, 2);
  EXPECT_EQ(enumerate(2, 1, 3).front().threads, 1);
}

// Mode 3 reports the core counts it leaves out. Eight processors start at 4 and skip 1 to 3, while
// four start at 2 and skip a single one, which needs the singular wording.
TEST(BenchmarkCombinationTest, SkipLinesAndTexts) {
  BenchmarkCombination seed;
  std::string line;
  firstBenchmarkCombination(seed, 3, 8, &line);
  EXPECT_EQ(line, "Skipping CPU only modes with 1 - 3 cores");
  firstBenchmarkCombination(seed, 3, 4, &line);
  EXPECT_EQ(line, "Skipping CPU only mode with 1 core");
  // The string still holds the text of the call before, so this also checks that it is emptied
  // when nothing is skipped.
  firstBenchmarkCombination(seed, 3, 2, &line);
  EXPECT_EQ(line, "");
  EXPECT_EQ(countText(1, "GPU"), "1 GPU");
  EXPECT_EQ(countText(3, "GPU"), "3 GPUs");
  EXPECT_EQ(countText(0, "core"), "0 cores");

  BenchmarkCombination bare;
  // Fresh settings hold no device. The description then leaves out "CPU only", as there is nothing
  // to tell it apart from.
  bare.gpuSettings = GPUSettings();
  bare.threadCount = 3;
  EXPECT_EQ(bare.describe(), "3 cores");
}

TEST_F(BenchmarkTest, DescriptionsNameTheDevices) {
  // Two devices share a name and one stands alone. Numbers are added just where a name repeats, so
  // the second X becomes "X #2" and Y stays plain.
  ScriptedGpuLayer layer({namedDevice("X"), namedDevice("X")}, {namedDevice("Y")});
  BenchmarkCombination c;
  c.threadCount = 1;
  EXPECT_EQ(c.describe(), "CPU only (1 core)");
  c.kind = BenchmarkCombination::kGpuOnly;
  // Devices are indexed across both lists: 0 and 1 are the two called X, and 2 is Y.
  c.gpuSettings.deviceEnabled[1] = 1;
  c.gpuSettings.deviceEnabled[2] = 1;
  c.gpuSettings.enabledDeviceCount = 2;
  EXPECT_EQ(c.describe(), "GPU only (X #2, Y)");
  c.kind = BenchmarkCombination::kCpuAndGpu;
  c.threadCount = 2;
  EXPECT_EQ(c.describe(), "CPU (2 cores) and GPU (X #2, Y)");
}

// --- measurement and detection on scripted passes ---

TEST_F(BenchmarkTest, MeasurementKeepsTheFastestTimedPass) {
  ScriptedBenchmark benchmark(4);
  benchmark.passesWithoutGpu = 4;
  // Pass 0 is the warm-up (fastest, not counted); then 200, 50 and 100 ms.
  const int64_t times[] = {10000, 200000, 50000, 100000};
  // The pass number indexes the table directly, so the table needs an entry for each of the four
  // passes.
  benchmark.script = [&](int64_t pass, int64_t, int64_t) {
    ScriptedPass p;
    p.microseconds = times[pass];
    return p;
  };
  BenchmarkCombination c;
  c.gpuSettings = liveGPUSettings;
  c.threadCount = 2;
  benchmark.setCombination(c);
  setProcessorThreadCount(3);
  benchmark.measure();
  // If the 10 ms warm-up were counted, the result would be 100 instead of 20.
  EXPECT_FLOAT_EQ(benchmark.resultSpeed.load(), 20.0f); // 1 megapixel in 50 ms
  EXPECT_FALSE(benchmark.gpuErrorOccurred.load());
  // The combination ran with 2 threads. The 3 set just before the run has to come back.
  EXPECT_EQ(processorThreadCount(), 3);
}

// A pass of zero length would divide by zero, and an infinite speed would spoil the comparison of
// combinations.
TEST_F(BenchmarkTest, APassUnderOneMillisecondHasAFiniteSpeed) {
  ScriptedBenchmark benchmark(2);
  benchmark.script = [](int64_t, int64_t, int64_t) {
    ScriptedPass p;
    p.microseconds = 0;
    return p;
  };
  benchmark.measure();
  EXPECT_TRUE(std::isfinite(benchmark.resultSpeed.load()));
  EXPECT_GT(benchmark.resultSpeed.load(), 0.0f);

  benchmark.script = [](int64_t, int64_t threads, int64_t) {
    ScriptedPass p;
    // One core must win however the two times are treated: it is either the faster or, if they
    // count as equal, the first.
    p.microseconds = threads == 1 ? 0 : 500;
    return p;
  };
  const LogLines log = detect(benchmark, 1);
  EXPECT_TRUE(log.has("Best combination: 1 core")) << log.lines.back();
}

// The times are chosen so that median, best pass and last pass would each lead to a different
// outcome from the expected one.
TEST_F(BenchmarkTest, DetectionTakesTheMedianAndKeepsTheFirstOfEqualOnes) {
  ScriptedBenchmark benchmark(4);
  benchmark.passesWithoutGpu = 4; // one warm-up, three timed passes
  // Per thread count, the three timed passes; medians 10, 20, 20 and 5 megapixels per second.
  const std::vector<std::vector<int64_t>> times = {
      {100000, 10000, 200000}, {50000, 40000, 100000}, {50000, 50000, 50000}, {10000, 200000, 300000}};
  benchmark.script = [&](int64_t pass, int64_t threads, int64_t) {
    ScriptedPass p;
    // The pass number runs on through the whole detection. The remainder by 4 finds the place
    // within one combination, where 0 is the warm-up.
    const int64_t inCombination = pass % 4;
    // A counted warm-up of 1 ms would mean 1000 megapixels per second, far above the timed passes.
    p.microseconds = inCombination == 0 ? 1000 : times[threads - 1][inCombination - 1];
    return p;
  };
  const LogLines log = detect(benchmark, 1);
  const std::vector<std::string> lines = combinationLines(log);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "1 core: 10.000");
  EXPECT_EQ(lines[1], "2 cores: 20.000");
  EXPECT_EQ(lines[2], "3 cores: 20.000");
  EXPECT_EQ(lines[3], "4 cores: 5.000");
  // Two and three cores tie at 20. The earlier one stays, so a later combination has to be
  // strictly faster to replace it.
  EXPECT_EQ(benchmark.bestCombination.threadCount, 2);
  EXPECT_FLOAT_EQ(benchmark.resultSpeed.load(), 20.0f);
  EXPECT_EQ(log.lines.back(), "Best combination: 2 cores");
  EXPECT_FALSE(benchmark.gpuErrorOccurred.load());
}

// An error removes just its own combination from the contest. The detection as a whole fails when
// no combination is left, which mode 2 brings about by leaving out the CPU.
TEST_F(BenchmarkTest, GpuErrorsMarkTheirLinesAndAllErrorsFailTheDetection) {
  ScriptedGpuLayer layer({namedDevice("A")}, {});
  ASSERT_TRUE(layer.enableAll());
  const GPUSettings before = liveGPUSettings;
  ScriptedBenchmark benchmark(2);
  benchmark.script = [](int64_t, int64_t, int64_t devices) {
    ScriptedPass p;
    // Each pass with a device fails and those on the processor alone succeed.
    p.gpuError = devices > 0;
    return p;
  };
  LogLines log = detect(benchmark, 0);
  const std::vector<std::string> lines = combinationLines(log);
  // Two CPU-only lines, one for the GPU alone and two combined. Index 2 is therefore the GPU-only
  // line and index 4 the last combined one.
  ASSERT_EQ(lines.size(), 2u + 1u + 2u);
  EXPECT_EQ(lines[2], "GPU only (A): error");
  EXPECT_EQ(lines[4], "CPU (2 cores) and GPU (A): error");
  EXPECT_EQ(benchmark.bestCombination.kind, BenchmarkCombination::kCpuOnly);
  EXPECT_FALSE(benchmark.gpuErrorOccurred.load());
  // The detection switches the live settings while it runs. They have to be back afterwards, and
  // after the failed detection below as well.
  EXPECT_TRUE(liveGPUSettings == before);

  log = detect(benchmark, 2);
  EXPECT_EQ(log.lines.back(), "Could not detect best combination because of GPU errors");
  EXPECT_TRUE(benchmark.gpuErrorOccurred.load());
  EXPECT_TRUE(liveGPUSettings == before);

  BenchmarkCombination gpu = benchmark.bestCombination;
  // These settings have the device enabled, so the passes of the measurement fail too. A failed
  // measurement reports a speed of 0.
  gpu.gpuSettings = before;
  benchmark.setCombination(gpu);
  benchmark.measure();
  EXPECT_TRUE(benchmark.gpuErrorOccurred.load());
  EXPECT_EQ(benchmark.resultSpeed.load(), 0.0f);
}

// Mode 2 has no device to use here, and 7 and -1 are no modes at all. With no combination to run
// there is no winner, so the end is the same as after errors on all of them.
TEST_F(BenchmarkTest, ModesWithoutCombinationsEndAsGpuErrors) {
  ScriptedBenchmark benchmark(4);
  for (int32_t mode : {2, 7, -1}) {
    SCOPED_TRACE(mode);
    const LogLines log = detect(benchmark, mode);
    EXPECT_EQ(log.lines.back(), "Could not detect best combination because of GPU errors");
    EXPECT_TRUE(benchmark.gpuErrorOccurred.load());
    EXPECT_EQ(benchmark.passesRun.load(), 0);
    // Nothing to run: the progress is 0 of 0, which reads as none rather than as not a number or done.
    ASSERT_FALSE(log.progress.empty());
    for (const float progress : log.progress)
      EXPECT_EQ(progress, 0.0f);
  }
}

/// Two devices, so that the GPU-only and the all-device combinations stabilise.
class StabilizationTest : public BenchmarkTest {
protected:
  // A member, so the scripted layer exists before SetUp() enables its devices and is still there
  // while TearDown() runs.
  ScriptedGpuLayer m_layer{{namedDevice("A"), namedDevice("B")}, {}};
  void SetUp() override {
    BenchmarkTest::SetUp();
    ASSERT_TRUE(m_layer.enableAll());
  }
};

// Before the timed work, passes repeat until their times settle. Each case makes a different one
// of the three ending rules strike first.
TEST_F(StabilizationTest, EndsOnTheSpreadRuleAtOneHundredPassesOrAfterTenSeconds) {
  const struct {
    const char *name;
    int64_t microseconds;
    bool alternate;
    int64_t passes;
  } cases[] = {
      // Steady 500 ms passes: the seventh is the first past 3 s, and its window is even.
      {"steady", 500000, false, 7},
      // 10 ms passes that differ by 10 %: never even; 100 passes take 1 s.
      {"uneven and quick", 10000, true, 100},
      // 1.5 s passes that differ by 10 %: the seventh ends past 10 s.
      {"uneven and slow", 1500000, true, 7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBenchmark benchmark(2);
    benchmark.passesWithGpu = 2;
    benchmark.warmWithGpu = 1;
    benchmark.warmWithoutGpu = 2; // differing warm-up counts: the stabilisation is an extra pass
    benchmark.script = [&](int64_t pass, int64_t, int64_t) {
      ScriptedPass p;
      // Odd passes take a tenth longer, for instance 11000 after 10000 microseconds.
      p.microseconds = c.alternate && pass % 2 ? c.microseconds * 11 / 10 : c.microseconds;
      return p;
    };
    BenchmarkCombination gpuOnly;
    gpuOnly.kind = BenchmarkCombination::kGpuOnly;
    gpuOnly.gpuSettings.useOnlyGPU = 1;
    benchmark.setCombination(gpuOnly);
    benchmark.measure();
    // The stabilisation's passes, then the combination's two (warm-up and timed).
    EXPECT_EQ(benchmark.passesRun.load(), c.passes + 2);
    EXPECT_GT(benchmark.resultSpeed.load(), 0.0f);
  }
}

// The stop comes from inside the first pass that uses a device. The interrupted combination gets
// its own "terminated" line before the closing one.
TEST_F(StabilizationTest, AStopDuringTheStabilisationTerminatesTheDetection) {
  const GPUSettings before = liveGPUSettings;
  setProcessorThreadCount(1);
  ScriptedBenchmark benchmark(2);
  benchmark.script = [](int64_t, int64_t, int64_t devices) {
    ScriptedPass p;
    // A pass on the processor alone would not stop, so the run ends at the first GPU combination.
    p.stop = devices > 0;
    return p;
  };
  const LogLines log = detect(benchmark, 2);
  ASSERT_GE(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[log.lines.size() - 2], "GPU only (A): terminated");
  EXPECT_EQ(log.lines.back(), "Detection of best combination terminated");
  // The flag stays set after the run, which lets a caller tell a stop from a normal end.
  EXPECT_TRUE(benchmark.stopRequested.load());
  EXPECT_EQ(processorThreadCount(), 1);
  EXPECT_TRUE(liveGPUSettings == before);
}

// The number of stabilising passes is not known beforehand, so progress has to cope with an
// estimate. It may never fall, and it must reach 1 with the last pass.
TEST_F(StabilizationTest, ProgressRisesToExactlyOne) {
  for (bool skipFirst : {true, false}) {
    for (int32_t mode : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "skipFirst " << skipFirst << " mode " << mode);
      ScriptedBenchmark benchmark(3);
      benchmark.warmWithoutGpu = skipFirst ? 2 : 1;
      benchmark.passesWithoutGpu = 3;
      benchmark.script = [](int64_t pass, int64_t, int64_t) {
        ScriptedPass p;
        // Pass times move between 400 and 402 ms, close to even but not identical.
        p.microseconds = 400000 + 1000 * (pass % 3);
        return p;
      };
      benchmark.detectBestCombination(nullptr, nullptr, mode);
      // The sample after the last pass is taken while the run is still active.
      ASSERT_FALSE(benchmark.progressSamples.empty());
      for (size_t i = 1; i < benchmark.progressSamples.size(); ++i)
        ASSERT_GE(benchmark.progressSamples[i], benchmark.progressSamples[i - 1]) << "sample " << i;
      EXPECT_FLOAT_EQ(benchmark.progressSamples.back(), 1.0f);
      // Once the run is over the value drops back to 0, which is why the samples are taken during
      // it.
      EXPECT_EQ(benchmark.totalProgress(), 0.0f);
    }
  }
  // A single measurement with stabilisation has to keep the same promise, for both CPU warm-up
  // counts.
  for (int64_t warm : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "measurement, CPU warm-up " << warm);
    ScriptedBenchmark benchmark(2);
    benchmark.warmWithoutGpu = warm;
    BenchmarkCombination gpuOnly;
    gpuOnly.kind = BenchmarkCombination::kGpuOnly;
    gpuOnly.gpuSettings.useOnlyGPU = 1;
    benchmark.setCombination(gpuOnly);
    benchmark.measure();
    for (size_t i = 1; i < benchmark.progressSamples.size(); ++i)
      ASSERT_GE(benchmark.progressSamples[i], benchmark.progressSamples[i - 1]) << "sample " << i;
    EXPECT_FLOAT_EQ(benchmark.progressSamples.back(), 1.0f);
  }
}

// --- the GPU layer around a run ---

TEST_F(BenchmarkTest, LogHeaderNamesEveryDeviceAndItsMemory) {
  ScriptedGpuLayer layer({namedDevice("X", 4096, 1000), namedDevice("X", 2048, 100)}, {namedDevice("Y", 512, -1)});
  // The memory query of the second X throws. The header must survive that and print "?" without a
  // total.
  layer.cuda()->setMemoryQueryThrows(1, true);
  ScriptedBenchmark benchmark(2);
  LogLines log;
  // prepare() is called directly and not through detect(), so the static pointer has to be set and
  // cleared by hand.
  LogLines::active = &log;
  benchmark.prepare(&LogLines::collect, "Title");
  LogLines::active = nullptr;
  ASSERT_GE(log.lines.size(), 10u);
  EXPECT_EQ(log.lines[0], "Title (Linux)");
  EXPECT_EQ(log.lines[1], "");
  EXPECT_EQ(log.lines[2], "scripted settings");
  EXPECT_EQ(log.lines[3], "Detecting the best combination of performance settings:");
  EXPECT_EQ(log.lines[4], "running the test data set on up to 2 CPU cores and on up to 3 GPUs");
  EXPECT_EQ(log.lines[5], "");
  // The model name depends on the machine, so just the start of the line is compared.
  EXPECT_EQ(log.lines[6].rfind("CPU Model: ", 0), 0u);
  EXPECT_EQ(log.lines[7], "GPU 1: X #1: 1000 MB currently available (4096 MB total), using up to 100%");
  EXPECT_EQ(log.lines[8], "GPU 2: X #2: ? MB currently available, using up to 100%");
  // Y reports no free memory, so its total of 512 MB is given as available and the part in
  // brackets is left out.
  EXPECT_EQ(log.lines[9], "GPU 3: Y: 512 MB currently available, using up to 100%");
  EXPECT_EQ(log.lines.back(), "");
}

/// Holds a device slot on a thread of its own until released.
class HeldSlot {
public:
  // The thread starts in the initialiser list, and the constructor returns once the attempt to get
  // the slot is decided. The caller can then read acquired() at once.
  HeldSlot()
      : m_thread([this] {
          GPUMemoryStack *stack = nullptr;
          int api = 0;
          // The slot is taken and given back on this same thread; other threads just set the flag
          // that ends the wait.
          m_acquired = gpuManager->acquireDeviceSlot(stack, api, 0, true, false);
          // Set after the result is stored, so whoever sees it set also sees the final answer.
          m_ready = true;
          while (!m_release)
            std::this_thread::yield();
          if (m_acquired)
            gpuManager->releaseDeviceSlot(true);
        }) {
    while (!m_ready)
      std::this_thread::yield();
  }
  ~HeldSlot() { release(); }
  void release() {
    // Can be called repeatedly: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing more.
    m_release = true;
    if (m_thread.joinable())
      m_thread.join();
  }
  bool acquired() const { return m_acquired; }

private:
  std::atomic<bool> m_ready{false};
  std::atomic<bool> m_release{false};
  std::atomic<bool> m_acquired{false};
  // Declared last so that the flags are initialised before the thread starts to use them.
  std::thread m_thread;
};

// While a slot is held, the live GPU settings cannot be changed. A run that needs a change must
// stop, and must not leave its own settings queued to take effect once the slot is free.
TEST_F(BenchmarkTest, AHeldSlotStopsTheRunWithoutLeavingItsSettingsWaiting) {
  ScriptedGpuLayer layer({namedDevice("A")}, {});
  ASSERT_TRUE(layer.enableAll());
  const GPUSettings before = liveGPUSettings;
  ScriptedBenchmark benchmark(2);
  HeldSlot slot;
  ASSERT_TRUE(slot.acquired());

  const LogLines log = detect(benchmark, 2);
  EXPECT_TRUE(log.has("Could not change parameters - filtration is in progress"));
  EXPECT_EQ(log.lines.back(), "Detection of best combination terminated");
  EXPECT_EQ(benchmark.passesRun.load(), 0);

  BenchmarkCombination other;
  other.kind = BenchmarkCombination::kGpuOnly;
  // Differs from the live settings, so the measurement needs a change and is refused like the
  // detection above.
  other.gpuSettings.useOnlyGPU = 1;
  benchmark.setCombination(other);
  benchmark.measure();
  EXPECT_TRUE(benchmark.stopRequested.load());
  EXPECT_EQ(benchmark.resultSpeed.load(), 0.0f);
  EXPECT_EQ(benchmark.passesRun.load(), 0);

  // The live settings need no change: measured while the slot is held.
  benchmark.setCombination(BenchmarkCombination());
  benchmark.measure();
  // The flag was set by the refused run. A new run has to clear it, or it would end at once.
  EXPECT_FALSE(benchmark.stopRequested.load());
  EXPECT_GT(benchmark.resultSpeed.load(), 0.0f);

  EXPECT_FALSE(layer.manager().settingsPending());
  slot.release();
  // Checked after the release, when a wrongly queued record would have been applied.
  EXPECT_TRUE(liveGPUSettings == before);
}

TEST_F(BenchmarkTest, ARecordWaitingBeforeTheRunIsStillTheWaitingOne) {
  ScriptedGpuLayer layer({namedDevice("A")}, {});
  ASSERT_TRUE(layer.enableAll());
  // The slot must be held before applySettings() is called. Otherwise the record would be applied
  // at once and nothing would wait.
  HeldSlot slot;
  GPUSettings waiting = liveGPUSettings;
  waiting.memoryPercent[0] = 55;
  // False means not applied yet: the record stays pending until the slot is free.
  EXPECT_FALSE(layer.manager().applySettings(waiting, true));
  ScriptedBenchmark benchmark(2);
  detect(benchmark, 0);
  EXPECT_TRUE(layer.manager().settingsPending());
  slot.release();
  // The 55 belongs to the record queued before the run, so the run has neither replaced nor
  // dropped it.
  EXPECT_EQ(liveGPUSettings.memoryPercent[0], 55u);
}

TEST_F(BenchmarkTest, SettersAreIgnoredWhileARunIsActive) {
  ScriptedBenchmark benchmark(2);
  benchmark.script = [&](int64_t, int64_t, int64_t) {
    // Called from within a pass, when the run is certainly active. A size change now would pull
    // the frame away from the passes still to come.
    benchmark.setFrameSize(7, 7);
    benchmark.measure(); // a second run is refused, not nested
    return ScriptedPass();
  };
  benchmark.detectBestCombination(nullptr, nullptr, 1);
  int64_t w = 0, h = 0;
  benchmark.frameSize(w, h);
  EXPECT_NE(w, 7);
  // Two combinations of two passes each. A nested measurement would have added its own.
  EXPECT_EQ(benchmark.passesRun.load(), 4);
  // One invalid side rejects the pair: the height must not become 5 on its own.
  benchmark.setFrameSize(0, 5);
  benchmark.frameSize(w, h);
  EXPECT_NE(h, 5);
  // With the run over, the same setter works again.
  benchmark.setFrameSize(32, 24);
  benchmark.frameSize(w, h);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 24);
}

// --- the program's benchmark ---

TEST_F(BenchmarkTest, TestFrameRepeatsItsTileAndChangesFromRunToRun) {
  ZIBenchmark benchmark(1, false);
  // 1600 by 1600 pixels make 2.56 megapixels.
  EXPECT_FLOAT_EQ(benchmark.frameMegapixels(), 2.56f);
  // 400 is just above the tile's 389, so the repetition begins within the frame and leaves 11
  // repeated rows and columns.
  benchmark.setFrameSize(400, 400);
  benchmark.prepare(nullptr, nullptr);
  const Image &frame = benchmark.testFrame();
  ASSERT_TRUE(frame.hasPixels);
  ASSERT_EQ(frame.sampleType, kSampleUInt8);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    const uint8_t *plane = frame.planes[p];
    // Rows are 400 bytes long, so row 389 starts at byte 155600.
    EXPECT_EQ(0, std::memcmp(plane, plane + 389 * 400, 400)) << "row 389 repeats row 0";
    for (int y = 0; y < 400; ++y)
      ASSERT_EQ(plane[y * 400 + 389], plane[y * 400]) << "column 389, row " << y;
  }
  EXPECT_NE(0, std::memcmp(frame.planes[0], frame.planes[1], 400 * 389));
  EXPECT_NE(0, std::memcmp(frame.planes[1], frame.planes[2], 400 * 389));
  // A copy is needed because releaseTestData() gives up the pixels the planes point to.
  const std::vector<uint8_t> first(frame.planes[0], frame.planes[0] + 400 * 400);
  benchmark.releaseTestData();
  EXPECT_FALSE(benchmark.testFrame().hasPixels);
  benchmark.prepare(nullptr, nullptr);
  EXPECT_NE(0, std::memcmp(first.data(), benchmark.testFrame().planes[0], first.size()));
  benchmark.releaseTestData();
  benchmark.resetFrameSize();
  EXPECT_FLOAT_EQ(benchmark.frameMegapixels(), 2.56f);
}

// Speeds are shown with three significant digits and no trailing zeros. Large values therefore
// switch to the exponent form, as 1234.5 does.
TEST(ZIBenchmarkTest, SpeedTexts) {
  ZIBenchmark benchmark(1, false);
  EXPECT_EQ(benchmark.speedText(12.345f), "12.3 MPix/sec");
  EXPECT_EQ(benchmark.speedText(0.5f), "0.5 MPix/sec");
  EXPECT_EQ(benchmark.speedText(1234.5f), "1.23e+03 MPix/sec");
  // The other arguments leave no trace in this benchmark's result: the speed text comes back
  // unchanged.
  EXPECT_EQ(benchmark.resultText("1 MPix/sec", 1, 2, true, 1, 5), "1 MPix/sec");
}

TEST(ZIBenchmarkTest, SettingsDescriptions) {
  // A preset serves as the base, and the switches the texts depend on are then set explicitly, so
  // the expected strings do not hang on the preset's own values.
  UserFilterParameters params = builtInDefaultPresets[1];
  params.qualityMode = 2;
  params.detailRecoveryOn = 1;
  params.artifactRemovalOn = 1;
  params.edgeSmoothingOn = 0;
  params.sharpeningOn = 1;
  // The number of bands follows from the parameters, so the list is built with the same function
  // and name table and not written out.
  const int64_t levels = requiredFilterLevels(params, false);
  std::string frequencies;
  for (int64_t i = 0; i < levels; ++i)
    frequencies += (i ? ", " : "") + std::string(frequencyBandNames[i]);

  // The second constructor argument picks the form: false gives lines with tabs, true an HTML
  // table.
  ZIBenchmark plain(1, false);
  plain.setFilterParams(params);
  EXPECT_EQ(plain.settingsDescription(false, false), "Quality Mode:\tHighest\nFilter:\t\n    Frequencies:\t" +
                                                          frequencies +
                                                          "\n    Artifact Removal:\tEnabled\n"
                                                          "    Detail Recovery:\tEnabled\n\n");
  // The first flag adds the lines for edge smoothing and sharpening.
  EXPECT_EQ(plain.settingsDescription(true, false),
            "Quality Mode:\tHighest\nFilter:\t\n    Frequencies:\t" + frequencies +
                "\n    Artifact Removal:\tEnabled\n    Detail Recovery:\tEnabled\n"
                "    Edge Smoothing:\tDisabled\n    Sharpening:\tEnabled\n\n");
  // The second flag replaces the whole description, so no setting is listed.
  EXPECT_EQ(plain.settingsDescription(true, true), "Working in Beginner Mode\t\n\n");

  params.qualityMode = 0;
  plain.setFilterParams(params);
  // detailRecoveryOn is still 1. The text shows the effective state, and in quality mode 0 the
  // recovery counts as disabled.
  EXPECT_NE(plain.settingsDescription(false, false).find("Detail Recovery:\tDisabled"), std::string::npos);
  params.noiseReductionOn = 0;
  plain.setFilterParams(params);
  // With noise reduction off the filter shrinks to one line, and the sharpening that is still
  // switched on is not listed either.
  EXPECT_EQ(plain.settingsDescription(true, false), "Quality Mode:\tNormal\nFilter:\tDisabled\n\n");

  ZIBenchmark rich(1, true);
  rich.setFilterParams(params);
  EXPECT_EQ(rich.settingsDescription(true, false),
            "<div style=\"font-size: 11px\"><table border=0 cellspacing=0 cellpadding=1>"
            "<tr><td><nobr>Quality Mode:  </nobr></td><td>Normal</td></tr>"
            "<tr><td><nobr>Filter:  </nobr></td><td><span style=\"color: grey;\">Disabled</span></td></tr>"
            "</table></div>");
  params.noiseReductionOn = 1;
  rich.setFilterParams(params);
  EXPECT_NE(rich.settingsDescription(false, false)
                .find("<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;<nobr>Frequencies:  </nobr></td><td><nobr>High</nobr>"),
            std::string::npos);
}

/// The frame of an image that holds no pixels: only its size, type and field mode count.
void setFrameFrom(int64_t width, int64_t height, SampleType type, int32_t fieldMode) {
  ImageIO image;
  image.width = width;
  image.height = height;
  image.sampleType = type;
  image.fieldMode = fieldMode;
  setBenchmarkTestFrame(image);
}

// Follows the global frame from an image into a benchmark and back. Each side is limited to 1600,
// and a single field counts with twice its height.
TEST(ZIBenchmarkTest, TestFrameFromAnImage) {
  const BenchmarkTestFrame saved = defaultTestFrame;
  setFrameFrom(4000, 3000, kSampleUInt16, 0);
  // Both 4000 and 3000 are above the limit, so the frame becomes square and the image's
  // proportions are not kept.
  EXPECT_EQ(defaultTestFrame.width, 1600);
  EXPECT_EQ(defaultTestFrame.height, 1600);
  EXPECT_EQ(defaultTestFrame.imageType, 1);
  EXPECT_FALSE(defaultTestFrame.interlaced);
  EXPECT_TRUE(isBenchmarkTestFrameSet());

  setFrameFrom(1920, 540, kSampleUInt8, 1);
  EXPECT_EQ(defaultTestFrame.width, 1600);
  // The field's 540 lines double to 1080, which is within the limit, while the width of 1920 is
  // cut to 1600.
  EXPECT_EQ(defaultTestFrame.height, 1080);
  EXPECT_TRUE(defaultTestFrame.interlaced);
  // Just the flag goes; the frame's values remain, and the benchmark below still reads the
  // interlacing from them.
  clearBenchmarkTestFrameFlag();
  EXPECT_FALSE(isBenchmarkTestFrameSet());

  {
    // A new benchmark takes the frame's type and interlacing, the program's benchmark its own size;
    // the last one destroyed leaves its frame for the next.
    ZIBenchmark benchmark(5, false);
    EXPECT_TRUE(benchmark.interlaced);
    EXPECT_TRUE(benchmark.filterParameters().isEqual(builtInDefaultPresets[1]));
    // The new size reaches the global frame when the benchmark is destroyed at the end of this
    // block.
    benchmark.setFrameSize(640, 480);
  }
  EXPECT_EQ(defaultTestFrame.width, 640);
  EXPECT_EQ(defaultTestFrame.height, 480);
  // The frame is global, so it is put back for the tests that run later.
  defaultTestFrame = saved;
}

} // namespace
