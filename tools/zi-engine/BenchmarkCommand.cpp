// zi-engine benchmark: the program's benchmark measuring one combination or detecting the fastest.
#include "engine/foundation/SystemInfo.h"
#include "tools/zi-engine/Command.h"
#include "tools/zi-engine/GpuLayerScope.h"
#include "ui/preferences/ZIBenchmark.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The largest frame side accepted: the benchmark's own frame.
constexpr int64_t kMaxFrameSide = 1600;

// Splits at the first 'x' and parses both halves strictly: "640x480" gives 640 and 480, while
// "640x480x2" fails because "480x2" is not a number.
void parseFrame(const std::string &text, int64_t &width, int64_t &height) {
  const size_t x = text.find('x');
  // The npos test has to come first: npos + 1 wraps to 0, so the second substr would otherwise
  // take the whole text as the height.
  if (x == std::string::npos || !parseInteger(text.substr(0, x), 1, kMaxFrameSide, width) ||
      !parseInteger(text.substr(x + 1), 1, kMaxFrameSide, height))
    throw UsageError("--frame takes WxH with sides from 1 to 1600, not '" + text + "'");
}

/// Collects the detection's log as lines.
std::vector<std::string> *g_lines = nullptr;
std::string g_partial;

// Joins pieces of text until one ends the line: "a" followed by "b" with endCurrentLine set is
// stored as the single line "ab". It is a plain function without state of its own, hence the two
// globals.
void collectLine(Benchmark *, const std::string &text, bool endCurrentLine) {
  g_partial += text;
  if (endCurrentLine && g_lines != nullptr) {
    g_lines->push_back(g_partial);
    g_partial.clear();
  }
}

bool runBenchmark(const ParsedArguments &args, ResultWriter &out) {
  const bool measure = args.has("--measure");
  // Equal flags mean that both options were given or neither was, and either case is refused.
  if (measure == args.has("--detect"))
    throw UsageError("benchmark needs one of --measure and --detect MODE");
  int64_t mode = 0;
  if (!measure && !parseInteger(args.value("--detect"), 0, 3, mode))
    throw UsageError("--detect takes a mode from 0 to 3, not '" + args.value("--detect") + "'");
  // Zero stands for no --frame. parseFrame accepts sides from 1 up, so testing width alone is
  // enough later on.
  int64_t width = 0;
  int64_t height = 0;
  if (args.has("--frame"))
    parseFrame(args.value("--frame"), width, height);
  const int64_t threads = args.integer("--threads", processorThreadCount(), 1, 128);

  // Held by pointer so that the scope exists just when --gpu is given, yet lasts until the
  // function returns.
  std::unique_ptr<GpuLayerScope> gpu;
  if (args.has("--gpu"))
    gpu = std::make_unique<GpuLayerScope>("zi-engine benchmark", args.openCLCpu, 100, 1, args.has("--gpu-only"));
  // Both snapshots are taken after the GPU scope is set up, so the comparisons at the end show
  // what changed from here on and not what the scope itself changed.
  const int64_t threadsBefore = processorThreadCount();
  const GPUSettings gpuBefore = liveGPUSettings;

  ZIBenchmark benchmark(1, false);
  if (width > 0)
    benchmark.setFrameSize(width, height);
  std::vector<std::string> lines;
  if (measure) {
    BenchmarkCombination combination;
    combination.threadCount = threads;
    if (combination.usesGpu())
      combination.kind = combination.gpuSettings.useOnlyGPU ? BenchmarkCombination::kGpuOnly
                                                            : BenchmarkCombination::kCpuAndGpu;
    benchmark.setCombination(combination);
    benchmark.measure();
  } else {
    // lines is a local variable, so the global pointer is set just for this call and reset
    // afterwards; otherwise a later callback would write to a dead vector. Clearing g_partial
    // drops a last line that was never ended.
    g_lines = &lines;
    benchmark.detectBestCombination(collectLine, kBenchmarkDetectionTitle, static_cast<int32_t>(mode));
    g_lines = nullptr;
    g_partial.clear();
    for (size_t i = 0; i < lines.size(); ++i)
      out.addString("log." + std::to_string(i), lines[i]);
  }
  // Read once, so that the speed text, the figure and the exit status all rest on the same value.
  const float speed = benchmark.resultSpeed.load();
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.3f", static_cast<double>(speed));
  out.addString("speed", benchmark.speedText(speed));
  out.addString("speed_mpix_per_s", figure);
  if (!measure)
    out.addString("best", speed > 0.0f ? benchmark.bestCombination.describe() : "");
  out.addInteger("gpu_error", benchmark.gpuErrorOccurred.load() ? 1 : 0);
  out.addString("threads_restored", processorThreadCount() == threadsBefore ? "yes" : "no");
  out.addString("gpu_settings_restored", liveGPUSettings == gpuBefore ? "yes" : "no");
  if (speed > 0.0f) {
    out.addResult(0, "ok");
    return true;
  }
  out.addResult(1, "failed");
  // Measuring collects no log, so lines is empty then and the fixed text is used. After a failed
  // detection the last log line serves as the message.
  out.addString("message", lines.empty() ? "the measurement gave no speed" : lines.back());
  return false;
}

const CommandRegistration kBenchmark(
    {"benchmark", "(--measure | --detect MODE) [--threads N] [--frame WxH] [--gpu] [--gpu-only]",
     ArgumentRules{{"--detect", "--threads", "--frame"}, {"--measure", "--gpu", "--gpu-only"}, 0, false}, runBenchmark});

} // namespace
