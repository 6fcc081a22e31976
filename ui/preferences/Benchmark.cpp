// Measurement of one combination and the search for the fastest one, with progress and restore.
#include "ui/preferences/Benchmark.h"

#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUApi.h"
#include "engine/gpu/GPUDeviceManager.h"
#include "engine/gpu/GPULayer.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/ExifDescriptions.h"
#include "host/core/ProgramVersion.h"
#include "imageio/ImageIO.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Stabilisation of a GPU warm-up: at most this many passes and milliseconds; it ends early once the
// speeds of the last window vary by less than the spread.
constexpr int kMaxStabilizationPasses = 100;
constexpr int64_t kStabilizationLimitMs = 10000;
constexpr int64_t kStabilizationWindowMs = 3000;
constexpr float kStabilizationSpread = 0.03f;

// A pass is never counted shorter than this, so a tiny frame cannot divide by zero.
constexpr int64_t kShortestPassUs = 1;

// Modes 0..3, computed on first use. Processors and devices do not change within a process; they
// are kept with each count so that a benchmark pretending another machine never reads a stale one.
struct StabilizationCount {
  // The -1 defaults mark a slot as not computed yet; stabilizationPassCount recomputes when the
  // count is -1 or either key differs.
  int64_t logical = -1;
  int64_t devices = -1;
  int64_t count = -1;
};
// Guards the table below: totalProgress may run on another thread and reaches it through
// stabilizationPassCount.
std::mutex g_stabilizationCountsLock;
StabilizationCount g_stabilizationCounts[4];

// Megapixels per second from microseconds. A 1600 x 1600 frame is 2.56 megapixels, so a pass of
// 640000 us gives 2.56 / 0.64 = 4.
float speedOf(float megapixels, int64_t elapsedUs) {
  return static_cast<float>(megapixels / (static_cast<double>(std::max(elapsedUs, kShortestPassUs)) / 1e6));
}

// The frame a test image stands for is at most this many pixels on a side.
constexpr int64_t kMaxTestFrameSide = 1600;

} // namespace

// Carries the frame from one benchmark to the next: the constructor copies it in and the
// destructor writes the members back.
BenchmarkTestFrame defaultTestFrame;

namespace {

const std::string g_detectionTitle = std::string("Zolt Image ") + kProgramVersion + " plug-in for Photoshop";

/// The system the log's title names: the one this build runs on.
#if defined(__APPLE__)
constexpr char kSystemName[] = "MacOS";
#elif defined(_WIN32)
constexpr char kSystemName[] = "Windows";
#else
constexpr char kSystemName[] = "Linux";
#endif

} // namespace

// Points into the string above, so that string must stay defined first in this file and must not
// be modified afterwards.
const char *const kBenchmarkDetectionTitle = g_detectionTitle.c_str();

void setBenchmarkTestFrame(const ImageIO &image) {
  defaultTestFrame.imageType = image.sampleType;
  // In field modes 1 and 2 the image holds half the frame's lines. Doubling comes before the
  // clamp: 600 lines become 1200, while 900 become 1800 and are then cut to 1600.
  const int64_t height = image.fieldMode == 1 || image.fieldMode == 2 ? image.height * 2 : image.height;
  defaultTestFrame.width = std::clamp<int64_t>(image.width, 1, kMaxTestFrameSide);
  defaultTestFrame.height = std::clamp<int64_t>(height, 1, kMaxTestFrameSide);
  defaultTestFrame.interlaced = image.fieldMode != 0;
  defaultTestFrame.set = true;
}

void clearBenchmarkTestFrameFlag() {
  defaultTestFrame.set = false;
}

bool isBenchmarkTestFrameSet() {
  return defaultTestFrame.set;
}

// A kind outside 0..2 takes preset 1, but `kind` and the profile's colour mode still receive the
// value as given.
Benchmark::Benchmark(int32_t kindValue, bool rich, PreciseClockSource clock)
    : kind(kindValue), filterParams(builtInDefaultPresets[kindValue >= 0 && kindValue <= 2 ? kindValue : 1]),
      imageType(defaultTestFrame.imageType), frameWidth(defaultTestFrame.width), frameHeight(defaultTestFrame.height),
      interlaced(defaultTestFrame.interlaced), richText(rich), m_clock(clock) {
  profile.colorMode = kind;
}

// Hands the frame on to the next benchmark. The `set` flag is left as it is, since only the two
// free functions above change it.
Benchmark::~Benchmark() {
  defaultTestFrame.imageType = imageType;
  defaultTestFrame.width = frameWidth;
  defaultTestFrame.height = frameHeight;
  defaultTestFrame.interlaced = interlaced;
}

float Benchmark::passProgress() const {
  return readProgressCounter(&engine);
}

int64_t Benchmark::logicalProcessors() const {
  return logicalProcessorCount();
}

void Benchmark::setImageType(int32_t type) {
  if (!isActive())
    imageType = type;
}

void Benchmark::setFrameSize(int64_t width, int64_t height) {
  // Both sides are taken or neither: one side below 1 keeps the old pair.
  if (isActive() || width < 1 || height < 1)
    return;
  frameWidth = width;
  frameHeight = height;
}

void Benchmark::setInterlaced(bool on) {
  if (!isActive())
    interlaced = on;
}

void Benchmark::setFilterParams(const UserFilterParameters &params) {
  if (!isActive())
    filterParams = params;
}

void Benchmark::setCombination(const BenchmarkCombination &value) {
  if (!isActive())
    combination = value;
}

void Benchmark::log(BenchmarkLogFunction function, const std::string &text, bool endCurrentLine) {
  if (function != nullptr)
    function(this, text, endCurrentLine);
}

// The engine is set up before the test for a log function, because measureCombination passes null
// and still needs the profile, base table and filter parameters in place.
void Benchmark::prepare(BenchmarkLogFunction logFunction, const char *title) {
  engine.setProfile(&profile);
  engine.setBaseTable(&baseChannelSettings);
  engine.setFilterParameters(&filterParams);
  if (logFunction == nullptr)
    return;
  if (title != nullptr) {
    log(logFunction, std::string(title) + " (" + kSystemName + ")", true);
    log(logFunction, "", true);
  }
  if (!richText)
    log(logFunction, settingsDescription(true, false), true);
  log(logFunction, "Detecting the best combination of performance settings:", true);
  // The cap keeps `k` below within the per-device settings.
  const int devices = std::min<int>(liveGPUSettings.deviceCount, GPUSettings::kMaxDevices);
  std::string running = "running the test data set on up to " + countText(logicalProcessors(), "CPU core");
  if (devices > 0)
    running += " and on up to " + countText(devices, "GPU");
  log(logFunction, running, true);
  log(logFunction, "", true);
  log(logFunction, "CPU Model: " + trimSpaces(processorBrand()), true);
  GPUDeviceManager *manager = gpuDeviceManager();
  for (int k = 0; k < devices; ++k) {
    // This text stays when there is no manager or the memory query throws, so one failing device
    // does not end the header.
    std::string memory = "? MB currently available";
    if (manager != nullptr) {
      try {
        int64_t total = 0;
        int64_t free = 0;
        bool freeKnown = false;
        manager->getDeviceMemory(k, total, free, freeKnown);
        // Shifting by 20 turns bytes into MB: 1073741824 becomes 1024. Without a known free
        // amount, the total is printed alone.
        memory = freeKnown ? std::to_string(free >> 20) + " MB currently available (" + std::to_string(total >> 20) +
                                 " MB total)"
                           : std::to_string(total >> 20) + " MB currently available";
      } catch (const GPUError &) {
      }
    }
    log(logFunction,
        "GPU " + std::to_string(k + 1) + ": " + GPUDeviceManager::deviceDisplayName(k) + ": " + memory +
            ", using up to " + std::to_string(liveGPUSettings.memoryPercent[k]) + "%",
        true);
  }
  log(logFunction, "", true);
}

// Must run before the first applyCombination, which overwrites the process-wide state. The saved
// `kind` is not updated, as restoring needs only the threads and GPU settings.
void Benchmark::saveCurrentCombination() {
  savedCombination.threadCount = processorThreadCount();
  savedCombination.gpuSettings = liveGPUSettings;
}

// The thread count is already changed when the GPU layer refuses, so a caller must restore after a
// false result too. Without a manager there is nothing to refuse, which counts as success.
bool Benchmark::applyCombination(const BenchmarkCombination &value) {
  setProcessorThreadCount(value.threadCount);
  GPUDeviceManager *manager = gpuDeviceManager();
  return manager == nullptr || manager->tryApplySettings(value.gpuSettings, true);
}

void Benchmark::restoreSavedCombination() {
  setProcessorThreadCount(savedCombination.threadCount);
  if (GPUDeviceManager *manager = gpuDeviceManager())
    manager->applySettings(savedCombination.gpuSettings, true);
}

// True when GPU and CPU-only combinations have the same non-zero warm-up count. The stabilisation
// then stands in for pass 0, and the pass total stays the same: with 5 passes, one stabilisation
// plus passes 1..4.
bool Benchmark::skipFirstPass() const {
  const int64_t warmWithGpu = warmupPassCount(true);
  return warmWithGpu > 0 && warmWithGpu == warmupPassCount(false);
}

bool Benchmark::runTimedPass(float &speed) {
  PreciseTimer timer(m_clock);
  resetProgressCounter(&engine);
  // Cleared for each pass, so the check after runPass concerns this pass alone. A caller that
  // cares about an earlier error has to look before calling.
  engine.clearGpuErrorFlag();
  passRunning.store(true, std::memory_order_relaxed);
  runPass();
  passRunning.store(false, std::memory_order_relaxed);
  // An interrupted or failed pass has no meaningful duration, so `speed` is left untouched.
  if (stopRequested.load(std::memory_order_relaxed) || engineGpuError())
    return false;
  speed = speedOf(frameMegapixels(), timer.elapsedUs());
  return true;
}

std::vector<float> Benchmark::runPasses(int64_t first, int64_t passes, int64_t warm) {
  std::vector<float> timedSpeeds;
  // An error left by stabilizeSpeed has to be caught here, because the next runTimedPass would
  // clear the flag. The passes are credited as done so that the total progress still adds up.
  if (engineGpuError()) {
    finishedPasses.fetch_add(passes - first, std::memory_order_relaxed);
    return timedSpeeds;
  }
  engine.cpuFinishTimer.start();
  engine.gpuFinishTimer.start();
  for (int64_t i = first; i < passes; ++i) {
    float speed = 0.0f;
    const bool timed = runTimedPass(speed);
    // Tested before `timed`, since runTimedPass returns false for a stop as well. After a stop the
    // remaining passes are not credited.
    if (stopRequested.load(std::memory_order_relaxed))
      break;
    if (!timed) {
      // Credits the failed pass and those after it: with 5 passes and an error at i = 2, 3 are
      // added to the 2 already counted.
      finishedPasses.fetch_add(passes - i, std::memory_order_relaxed);
      break;
    }
    finishedPasses.fetch_add(1, std::memory_order_relaxed);
    // Warm-up is decided by index, not by passes run: starting at 1 with one warm-up pass, each
    // completed pass is kept.
    if (i >= warm)
      timedSpeeds.push_back(speed);
  }
  return timedSpeeds;
}

void Benchmark::measure() {
  int32_t idle = kIdle;
  // Claims the benchmark atomically; a call during an active run returns without touching that
  // run's counters or flags.
  if (!activity.compare_exchange_strong(idle, kMeasuring))
    return;
  finishedPasses.store(0, std::memory_order_relaxed);
  stopRequested.store(false, std::memory_order_relaxed);
  gpuErrorOccurred.store(false, std::memory_order_relaxed);
  measureCombination();
  activity.store(kIdle, std::memory_order_relaxed);
}

void Benchmark::detectBestCombination(BenchmarkLogFunction logFunction, const char *title, int32_t mode) {
  int32_t idle = kIdle;
  if (!activity.compare_exchange_strong(idle, kDetecting))
    return;
  // Published for totalProgress, which needs the mode to work out the size of the whole search.
  detectMode.store(mode, std::memory_order_relaxed);
  finishedPasses.store(0, std::memory_order_relaxed);
  stopRequested.store(false, std::memory_order_relaxed);
  gpuErrorOccurred.store(false, std::memory_order_relaxed);
  findBestCombination(logFunction, title);
  activity.store(kIdle, std::memory_order_relaxed);
}

// The flag ends the loops between passes, and the engine request is for a pass that is under way.
// The flag is set first, so that a pass cut short is taken for a stop and not for a timed result.
void Benchmark::cancel() {
  stopRequested.store(true, std::memory_order_relaxed);
  engine.requestStop();
}

void Benchmark::measureCombination() {
  prepare(nullptr, nullptr);
  saveCurrentCombination();
  // Zero stays as the result if the run is refused, stopped or hits a GPU error.
  resultSpeed.store(0.0f, std::memory_order_relaxed);
  // Measuring other settings than asked would report the wrong combination's speed.
  if (!applyCombination(combination)) {
    // A refusal is reported to the caller as a stop. The restore is still needed, because the
    // thread count has already been set.
    stopRequested.store(true, std::memory_order_relaxed);
    restoreSavedCombination();
    releaseTestData();
    return;
  }
  const bool usesGpu = combination.usesGpu();
  const int64_t passes = passCount(usesGpu);
  const int64_t warm = warmupPassCount(usesGpu);
  engine.clearGpuErrorFlag();

  int64_t first = 0;
  // Here any GPU combination with warm-up passes is stabilised, whereas a search limits this to
  // those accepted by stabilizes().
  if (warm > 0 && usesGpu) {
    stabilizeSpeed();
    finishedPasses.fetch_add(1, std::memory_order_relaxed);
    if (skipFirstPass())
      first = 1;
  }
  // A single measurement reports its fastest timed pass; findBestCombination compares medians
  // instead.
  float best = 0.0f;
  if (!stopRequested.load(std::memory_order_relaxed))
    for (float speed : runPasses(first, passes, warm))
      best = std::max(best, speed);
  restoreSavedCombination();
  releaseTestData();
  if (engineGpuError())
    gpuErrorOccurred.store(true, std::memory_order_relaxed);
  else if (!stopRequested.load(std::memory_order_relaxed))
    resultSpeed.store(best, std::memory_order_relaxed);
}

// Repeats untimed-for-result passes until the speed settles, the time or pass limit is reached, or
// a pass fails. A GPU error stays flagged for runPasses to find.
void Benchmark::stabilizeSpeed() {
  if (stabilizing.load(std::memory_order_relaxed))
    return;
  stabilizeProgress.store(0.0f, std::memory_order_relaxed);
  stabilizing.store(true, std::memory_order_relaxed);
  engine.cpuFinishTimer.start();
  engine.gpuFinishTimer.start();
  PreciseTimer overall(m_clock);
  float speeds[kMaxStabilizationPasses];
  int64_t times[kMaxStabilizationPasses];
  for (int i = 0; i < kMaxStabilizationPasses; ++i) {
    if (!runTimedPass(speeds[i]))
      break;
    const int64_t t = overall.elapsedMs();
    // Leaving before the store below keeps the progress at 1 or less; 2500 ms gives 0.25.
    if (t > kStabilizationLimitMs)
      break;
    stabilizeProgress.store(static_cast<float>(t) / kStabilizationLimitMs, std::memory_order_relaxed);
    times[i] = t;
    // A spread needs more than one full window of history and at least two passes.
    if (t < kStabilizationWindowMs + 1 || i < 1)
      continue;
    // Finds the first pass that ended within the window. If the last pass alone outlasted the
    // window, j reaches i and there is nothing recent to compare with.
    int j = 0;
    while (j < i && t - times[j] > kStabilizationWindowMs)
      ++j;
    if (j == i)
      continue;
    float high = 0.0f;
    // Only a high starting value: the loop includes pass i, so `low` ends at a measured speed.
    float low = speeds[i] * 10000.0f;
    // Starts one pass early to include the one that ended just before the window. With passes of
    // 1000 ms, at t = 5000 j is 1 and passes 0..4 are compared.
    for (int k = std::max(j - 1, 0); k <= i; ++k) {
      high = std::max(high, speeds[k]);
      low = std::min(low, speeds[k]);
    }
    // Speeds between 50 and 51 differ by 2% and end the warm-up; 50 and 52 differ by 4% and it
    // goes on. The first test avoids dividing by zero.
    if (low > 0.0f && (high - low) / low < kStabilizationSpread)
      break;
  }
  stabilizeProgress.store(1.0f, std::memory_order_relaxed);
  stabilizing.store(false, std::memory_order_relaxed);
}

// Accepts GPU-only combinations and, with two or more devices present, the CPU-and-GPU ones with
// one thread per enabled device. Those come first for their device set in advance(), so later
// thread counts find the devices already warmed up.
bool Benchmark::stabilizes(const BenchmarkCombination &value) {
  const GPUSettings &gpu = value.gpuSettings;
  return value.usesGpu() &&
         (gpu.useOnlyGPU != 0 || (gpu.enabledDeviceCount == value.threadCount && gpu.deviceCount >= 2));
}

void Benchmark::findBestCombination(BenchmarkLogFunction logFunction, const char *title) {
  prepare(logFunction, title);
  saveCurrentCombination();
  resultSpeed.store(0.0f, std::memory_order_relaxed);
  const int32_t mode = detectMode.load(std::memory_order_relaxed);
  const int64_t logical = logicalProcessors();
  const bool skipFirst = skipFirstPass();
  const int64_t total = benchmarkCombinationCount(logical, liveGPUSettings.deviceCount, mode).total();
  std::string skipLine;
  // The search starts from `combination`'s GPU settings, with its devices switched off or reset
  // for the mode.
  BenchmarkCombination current = firstBenchmarkCombination(combination, mode, logical, &skipLine);
  if (!skipLine.empty())
    log(logFunction, skipLine, true);

  bool found = false;
  // The count alone bounds the loop and advance()'s result is not used, so
  // benchmarkCombinationCount and advance() must agree for each mode.
  for (int64_t round = 0; round < total; ++round) {
    if (!applyCombination(current)) {
      log(logFunction, "Could not change parameters - filtration is in progress", true);
      // Makes the closing lines report a termination instead of GPU errors.
      stopRequested.store(true, std::memory_order_relaxed);
      break;
    }
    const bool usesGpu = current.usesGpu();
    const int64_t passes = passCount(usesGpu);
    const int64_t warm = warmupPassCount(usesGpu);
    log(logFunction, current.describe() + ": ", false);
    engine.clearGpuErrorFlag();

    int64_t first = 0;
    if (stabilizes(current)) {
      stabilizeSpeed();
      finishedPasses.fetch_add(1, std::memory_order_relaxed);
      if (stopRequested.load(std::memory_order_relaxed)) {
        log(logFunction, "terminated", true);
        break;
      }
      if (skipFirst)
        first = 1;
    }
    std::vector<float> timedSpeeds = runPasses(first, passes, warm);
    if (stopRequested.load(std::memory_order_relaxed)) {
      log(logFunction, "terminated", true);
      break;
    }
    // A GPU error costs only this combination; the search goes on with the next.
    if (engineGpuError() || timedSpeeds.empty()) {
      log(logFunction, "error", true);
    } else {
      std::sort(timedSpeeds.begin(), timedSpeeds.end());
      // The median keeps one outlier pass from deciding the search. For an even number it is the
      // upper middle: index 2 of 4 speeds.
      const float median = timedSpeeds[timedSpeeds.size() / 2];
      log(logFunction, speedText(median), true);
      // On a tie the earlier combination stays. The result is updated during the search, so after
      // a stop it holds the best speed so far.
      if (median > resultSpeed.load(std::memory_order_relaxed)) {
        resultSpeed.store(median, std::memory_order_relaxed);
        bestCombination = current;
        found = true;
      }
    }
    current.advance(mode, logical);
  }
  // The loop is left by break and not by return, so that each way out passes through this restore.
  restoreSavedCombination();
  releaseTestData();

  if (found && !stopRequested.load(std::memory_order_relaxed)) {
    log(logFunction, "", true);
    log(logFunction, "Best combination: " + bestCombination.describe(), true);
  } else if (stopRequested.load(std::memory_order_relaxed)) {
    log(logFunction, "Detection of best combination terminated", true);
  } else {
    log(logFunction, "Could not detect best combination because of GPU errors", true);
    gpuErrorOccurred.store(true, std::memory_order_relaxed);
  }
}

// Counts by walking the same enumeration as the search without running a pass. Mode 0 with 4
// processors and 2 devices gives 6: three device sets, each once GPU-only and once with a thread
// per device.
int64_t Benchmark::stabilizationPassCount(int32_t mode) const {
  if (mode < 0 || mode > 3)
    return 0;
  const int64_t logical = logicalProcessors();
  const int64_t devices = liveGPUSettings.deviceCount;
  // Held during the computation too, so that a second caller waits and then finds the stored
  // count.
  std::lock_guard<std::mutex> guard(g_stabilizationCountsLock);
  StabilizationCount &cached = g_stabilizationCounts[mode];
  if (cached.count != -1 && cached.logical == logical && cached.devices == devices)
    return cached.count;
  const int64_t total = benchmarkCombinationCount(logical, devices, mode).total();
  BenchmarkCombination current = firstBenchmarkCombination(combination, mode, logical, nullptr);
  int64_t count = 0;
  for (int64_t round = 0; round < total; ++round) {
    if (stabilizes(current))
      ++count;
    current.advance(mode, logical);
  }
  cached = StabilizationCount{logical, devices, count};
  return count;
}

float Benchmark::totalProgress() const {
  const int32_t running = activity.load(std::memory_order_relaxed);
  if (running == kIdle)
    return 0.0f;
  float done = static_cast<float>(finishedPasses.load(std::memory_order_relaxed));
  // Tested first because passes within a stabilisation also set passRunning; the whole
  // stabilisation counts as one pass.
  if (stabilizing.load(std::memory_order_relaxed))
    done += stabilizeProgress.load(std::memory_order_relaxed);
  else if (passRunning.load(std::memory_order_relaxed))
    done += passProgress();
  double total = 0.0;
  if (running == kMeasuring) {
    const bool usesGpu = combination.usesGpu();
    total = static_cast<double>(passCount(usesGpu));
    if (usesGpu && !skipFirstPass())
      total += 1.0;
  } else {
    const int32_t mode = detectMode.load(std::memory_order_relaxed);
    const BenchmarkCombinationCount count =
        benchmarkCombinationCount(logicalProcessors(), liveGPUSettings.deviceCount, mode);
    // With 5 passes for either kind, 4 processors and 2 devices, mode 0 has 4 + 14 combinations,
    // so 90 passes. The 6 stabilisations make it 96 unless each replaces a first pass.
    total = static_cast<double>(passCount(false)) * count.cpuOnly + static_cast<double>(passCount(true)) * count.gpu;
    if (!skipFirstPass())
      total += static_cast<double>(stabilizationPassCount(mode));
  }
  if (total <= 0.0)
    return 0.0f;
  return static_cast<float>(std::min(1.0, done / total));
}
