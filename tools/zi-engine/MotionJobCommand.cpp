// zi-engine motion-job: the motion compensation job on a synthetic sequence with planted motion.
#include "engine/filter/MotionJob.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUDriverStartup.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPULayer.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/MotionFixtures.h"
#include "tools/zi-engine/Command.h"
#include "tools/zi-engine/GpuLayerScope.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The largest shift or pan step: far beyond the search's reach, small enough for any scene.
constexpr int64_t kMaxShift = 64;
/// The tool keeps about 2 (count + 2) frames: 16 megapixels stays within a few hundred MB.
constexpr int64_t kMaxSamples = int64_t(16) << 20;
/// Frames below this are refused by the job.
constexpr int64_t kMinSide = 17;

// A displacement in whole pixels, used both for a frame's position in the scene and for a
// neighbour's motion relative to its centre.
struct Shift {
  int64_t dx;
  int64_t dy;
};

// Splits at the first comma and range-checks both halves: "3,-2" gives dx 3 and dy -2. Text
// without a comma is refused before either half is parsed.
Shift parseShift(const std::string &text, const std::string &option) {
  const size_t comma = text.find(',');
  Shift s{};
  if (comma == std::string::npos || !parseInteger(text.substr(0, comma), -kMaxShift, kMaxShift, s.dx) ||
      !parseInteger(text.substr(comma + 1), -kMaxShift, kMaxShift, s.dy))
    throw UsageError(option + " takes DX,DY with whole numbers from -64 to 64");
  return s;
}

// Cuts at each slash, so "4,0/-2,3" gives two shifts. An empty piece, as after a trailing slash,
// has no comma and is refused by parseShift; the returned list therefore holds at least one shift.
std::vector<Shift> parseShifts(const std::string &text) {
  std::vector<Shift> shifts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('/', start);
    shifts.push_back(parseShift(text.substr(start, end == std::string::npos ? std::string::npos : end - start),
                                "--shifts"));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  if (shifts.size() > size_t(kMaxNeighbourFrames))
    throw UsageError("--shifts takes at most 10 neighbours");
  return shifts;
}

/// Answers stop from its k-th question on (0: never).
class CountingNotifier final : public TerminateNotifier {
public:
  explicit CountingNotifier(int64_t stopAt) : m_stopAt(stopAt) {}
  // fetch_add returns the old count, so adding 1 gives the number of this question: with 3, the
  // first two answers are false and the third and later ones true. The counter is atomic so that
  // questions from several threads get different numbers.
  bool isTerminated() override { return m_stopAt > 0 && m_questions.fetch_add(1) + 1 >= m_stopAt; }

private:
  int64_t m_stopAt;
  std::atomic<int64_t> m_questions{0};
};

std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// The member pointer picks which ChannelMatch value is printed, so one function serves the gain
// and both differences.
std::string triple(const NeighbourFrameResult &r, float ChannelMatch::*field) {
  return fixed(r.channel[0].*field, 4) + " " + fixed(r.channel[1].*field, 4) + " " + fixed(r.channel[2].*field, 4);
}

// Every width other than 8 and 16 becomes float, which is how 32 is handled.
SampleType typeOfBits(int bits) {
  return bits == 8 ? kSampleUInt8 : bits == 16 ? kSampleUInt16 : kSampleFloat;
}

// Counts the slots whose stamp differs from the copy taken before the job. The copy must hold at
// least slotCount entries; the caller provides kFrameSlots.
int64_t convertedSlots(const uint32_t *before, const FrameWorkSet &set) {
  int64_t n = 0;
  for (int64_t s = 0; s < set.slotCount; ++s)
    n += set.slotStamp[s] != before[s] ? 1 : 0;
  return n;
}

/// --inject-gpu-error SITE:N (launch, copy or allocation; the N-th call from 1) over the fault seam.
void parseInjectedFault(const std::string &text, GPUFaultSite &site, int64_t &nth) {
  const size_t colon = text.find(':');
  // Without a colon this takes the whole text, which may even be a known name; the separate test
  // for the colon below still refuses it.
  const std::string name = text.substr(0, colon);
  const bool known = name == "launch" || name == "copy" || name == "allocation";
  if (colon == std::string::npos || !known || !parseInteger(text.substr(colon + 1), 1, 1000000000, nth))
    throw UsageError("--inject-gpu-error takes launch:N, copy:N or allocation:N with N from 1");
  site = name == "launch" ? GPUFaultSite::launch : name == "copy" ? GPUFaultSite::copy : GPUFaultSite::allocation;
}

// Checks the options, builds a list of frame positions, draws the frames from one scene and runs
// the filter job once per centre frame. With --shifts there is one job, with frame 0 as the
// centre; with --pan each frame that has enough neighbours on both sides becomes the centre in
// turn. The filter state is shared by the jobs, which lets the tool count how many frames later
// jobs convert again. The measurements printed at the end compare the last job's results with the
// planted motion.
bool runMotionJob(const ParsedArguments &args, ResultWriter &out) {
  if (!args.synthetic)
    throw UsageError("motion-job needs --synthetic WxH[:bits=8|16|32][:grey][:noise=SIGMA][:seed=N]:kind=motion");
  const SyntheticSpec &input = *args.synthetic;
  if (input.kind != "motion")
    throw UsageError("motion-job knows the synthetic kind 'motion' only");
  if (input.alpha || input.clipped || input.nopatch || input.mean != 128.0)
    throw UsageError("motion-job takes only size, bits, grey, noise and seed with kind=motion");
  if (input.width < kMinSide || input.height < kMinSide)
    throw UsageError("motion-job needs frames of at least 17 x 17");
  // Multiplied in 64 bits so that two large sides cannot overflow before the limit is tested.
  if (int64_t(input.width) * input.height > kMaxSamples)
    throw UsageError("motion-job takes at most 16 megapixels");
  const bool panning = args.has("--pan");
  // Equal answers mean that both options or neither was given, and both cases are refused.
  if (panning == args.has("--shifts"))
    throw UsageError("motion-job needs either --shifts DX,DY/... or --pan DX,DY --frames F --radius T");
  if (!panning && (args.has("--frames") || args.has("--radius")))
    throw UsageError("--frames and --radius go with --pan");

  std::vector<Shift> centreShifts; // per job: the shift of every frame of the sequence
  std::vector<Shift> sequence;
  int64_t radius = 0;
  int64_t jobs = 1;
  if (panning) {
    const Shift pan = parseShift(args.value("--pan"), "--pan");
    // The default of -1 lies outside the accepted range, so a negative value below means that the
    // option was absent.
    const int64_t frames = args.integer("--frames", -1, 1, 64);
    radius = args.integer("--radius", -1, 1, 5);
    if (frames < 0 || radius < 0)
      throw UsageError("--pan needs --frames F and --radius T");
    // A centre needs T frames on each side: a radius of 2 takes at least 5 frames.
    if (frames < 2 * radius + 1)
      throw UsageError("--frames must be at least 2 T + 1");
    // The limit is 256 pixels for step times frames: a step of 8 passes with 32 frames and is
    // refused with 33.
    if (std::max(std::llabs(pan.dx), std::llabs(pan.dy)) * frames > kMaxShift * 4)
      throw UsageError("--pan moves too far over the frames");
    for (int64_t k = 0; k < frames; ++k)
      sequence.push_back({k * pan.dx, k * pan.dy});
    // Frames without a full set of neighbours are no centres: 10 frames with radius 2 give 6 jobs,
    // centred on frames 2 to 7.
    jobs = frames - 2 * radius;
  } else {
    // The centre goes first and unshifted, so neighbour i is frame i + 1 in this mode.
    sequence.push_back({0, 0});
    for (const Shift &s : parseShifts(args.value("--shifts")))
      sequence.push_back(s);
  }
  const int64_t count = panning ? 2 * radius : int64_t(sequence.size()) - 1;

  int64_t gainIndex = -1;
  float gainFactor = 1.0f;
  if (args.has("--gain")) {
    const std::string text = args.value("--gain");
    const size_t colon = text.find(':');
    char *end = nullptr;
    const double factor = colon == std::string::npos ? 0.0 : std::strtod(text.c_str() + colon + 1, &end);
    // The colon test must stay first: without a colon, end is still null and must not be read. The
    // number has to use up the rest of the text, so "1:0.5x" is refused, and the negated range
    // test also refuses NaN.
    if (colon == std::string::npos || !parseInteger(text.substr(0, colon), 0, count - 1, gainIndex) ||
        end == text.c_str() + colon + 1 || *end != '\0' || !(factor > 0.0 && factor <= 4.0))
      throw UsageError("--gain takes K:FACTOR, K a neighbour from 0 and FACTOR above 0 up to 4");
    gainFactor = float(factor);
  }
  const int64_t outsideFill = args.integer("--outside-fill", 1, 0, 1);
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  const int64_t threads = args.integer("--threads", std::max(1u, std::thread::hardware_concurrency()), 1,
                                       kMaxProcessorCount);
  const int64_t stopAt = args.integer("--stop-at", 0, 1, 1000000);
  const bool useGpu = args.has("--gpu");
  GPUFaultSite faultSite = GPUFaultSite::launch;
  int64_t faultCall = 0;
  if (args.has("--inject-gpu-error")) {
    if (!useGpu)
      throw UsageError("--inject-gpu-error goes with --gpu");
    parseInjectedFault(args.value("--inject-gpu-error"), faultSite, faultCall);
  }
  setProcessorThreadCount(threads);
  // Declared before the frames, the filter state and the outputs, so it is destroyed after them
  // and the layer is still running while they go. Every return below also stops the layer through
  // it.
  std::unique_ptr<GpuLayerScope> gpu;
  if (useGpu) {
    gpu = std::make_unique<GpuLayerScope>("zi-engine motion-job", args.openCLCpu, 100, 1, false);
    if (!gpu->usable()) {
      out.addString("message", "no GPU device");
      out.addResult(1, "failed");
      return false;
    }
    // Reset after the layer has started, so calls made during start-up do not count towards the
    // launches reported at the end.
    resetGPUSiteCallCounts();
    if (faultCall > 0)
      injectGPUFault(faultSite, uint64_t(faultCall), false);
  }

  // One more than the largest shift in either direction, and at least 1: shifts of 3,0 and -7,2
  // give 8. The scene is built with this margin.
  int64_t reach = 1;
  for (const Shift &s : sequence)
    reach = std::max<int64_t>({reach, int64_t(std::llabs(s.dx)) + 1, int64_t(std::llabs(s.dy)) + 1});
  const SampleType type = typeOfBits(input.bits);
  const MotionScene scene(input.width, input.height, reach, uint32_t(input.seed));

  // Every frame is drawn before the first job, so the allocations counted after it are the job's.
  std::vector<std::unique_ptr<Image>> frames;
  for (size_t k = 0; k < sequence.size(); ++k) {
    auto frame = std::make_unique<Image>();
    // Turns a frame number into a neighbour number for --gain: frame 1 is neighbour 0. The centre
    // gets -1, and the test for 0 or more below keeps it from matching an unset gainIndex, which
    // is -1 as well.
    const int64_t listIndex = panning ? -1 : int64_t(k) - 1;
    const float gain = listIndex >= 0 && listIndex == gainIndex ? gainFactor : 1.0f;
    // Adding the frame number gives each frame its own noise seed, so the noise differs between
    // frames but repeats from run to run: seed 1 gives 7920, 7921 and so on.
    scene.render(*frame, sequence[k].dx, sequence[k].dy, type, input.grey, gain, float(input.noise),
                 uint32_t(input.seed * 7919u + k + 1));
    frames.push_back(std::move(frame));
  }

  CountingHostAllocator::install();
  std::atomic<float> progress{0.0f};
  TemporalFilterState state(&progress, 1.0f);
  CountingNotifier notifier(stopAt);
  if (stopAt > 0)
    state.notifier = &notifier;
  // One stack per possible processor, whatever --threads says.
  std::vector<GrowingMemoryStack> stacks(static_cast<size_t>(kMaxProcessorCount));
  std::vector<std::unique_ptr<Image>> outputs;
  for (int64_t i = 0; i < count; ++i)
    outputs.push_back(std::make_unique<Image>());
  std::vector<Image *> outputList;
  for (auto &o : outputs)
    outputList.push_back(o.get());
  std::vector<NeighbourFrameResult> results(static_cast<size_t>(count));
  std::vector<Image *> neighbours(static_cast<size_t>(count));
  std::vector<Shift> planted(static_cast<size_t>(count));

  bool finished = true;
  int64_t converted = 0;
  int64_t bytesAfterFirst = 0;
  Image *centre = nullptr;
  for (int64_t j = 0; j < jobs && finished; ++j) {
    const int64_t c = panning ? radius + j : 0;
    centre = frames[size_t(c)].get();
    for (int64_t i = 0; i < count; ++i) {
      const int64_t f = panning ? c + neighbourOffset(i) : i + 1;
      neighbours[size_t(i)] = frames[size_t(f)].get();
      // Motion is planted relative to the centre: with a pan of 2,1, frame 4 lies at 8,4 and
      // centre 3 at 6,3, which leaves 2,1.
      planted[size_t(i)] = {sequence[size_t(f)].dx - sequence[size_t(c)].dx, sequence[size_t(f)].dy - sequence[size_t(c)].dy};
      // Clears what the previous job left. The new value also replaces measureDifference, so the
      // flag has to be set again for each job.
      results[size_t(i)] = NeighbourFrameResult{};
      results[size_t(i)].measureDifference = 1;
    }
    // The state outlives the job, which may change the stamps, so they are copied first for the
    // comparison afterwards.
    uint32_t before[kFrameSlots];
    std::copy(state.frameSets[0].slotStamp, state.frameSets[0].slotStamp + kFrameSlots, before);
    // Drops the first job's allocations from the count, so the bytes read after the loop belong to
    // the second job onwards.
    if (j == 1)
      CountingHostAllocator::reset();
    finished = runFilterJob(state, neighbours.data(), outputList.data(), *centre, 0, count, uint8_t(outsideFill),
                            results.data(), stacks.data());
    // The first job is left out because it starts with a new state. The largest count among the
    // later jobs is kept, so one job that converts more than the others shows up.
    if (j >= 1)
      converted = std::max(converted, convertedSlots(before, state.frameSets[0]));
  }
  if (jobs > 1)
    bytesAfterFirst = CountingHostAllocator::counts().bytes;

  // A stopped job has no measurements to print, but the command still returns true: the
  // cancellation is reported as result 2, not as a failure.
  if (!finished) {
    out.addResult(2, "cancelled");
    return true;
  }
  out.addResult(0, "ok");
  GrowingMemoryStack stack;
  // Each job overwrites the results, outputs and planted shifts, so with --pan these values
  // describe the last centre only.
  for (int64_t i = 0; i < count; ++i) {
    const NeighbourFrameResult &r = results[size_t(i)];
    const std::string key = "neighbour." + std::to_string(i) + ".";
    const Shift s = planted[size_t(i)];
    const std::vector<BlockMatch> level0 = searchLevel0(state, *neighbours[size_t(i)], *centre, stack);
    out.addString(key + "global", std::to_string(r.globalDx) + " " + std::to_string(r.globalDy));
    out.addString(key + "gain", triple(r, &ChannelMatch::gain));
    out.addString(key + "mad_before", triple(r, &ChannelMatch::madBefore));
    out.addString(key + "mad_after", triple(r, &ChannelMatch::madAfter));
    out.addString(key + "mean_cost", fixed(r.meanCost, 4));
    out.addInteger(key + "mean_difference", int64_t(r.meanDifference));
    out.addString(key + "exact_blocks", fixed(exactBlockShare(level0, input.width, input.height, s.dx, s.dy), 4));
    // Leaves out the largest shift plus 16 pixels at the edges, so the difference covers only the
    // interior: a shift of 5,-9 gives a border of 25.
    const int64_t border = int64_t(std::max(std::llabs(s.dx), std::llabs(s.dy))) + 16;
    out.addString(key + "compensated_mad", fixed(interiorMeanDifference(*outputs[size_t(i)], *centre, border), 4));
  }
  out.addInteger("levels", state.frameSets[0].levelCount);
  if (useGpu) {
    out.addInteger("gpu_error_flag", state.gpuErrorOccurred.load());
    out.addInteger("gpu_launches", int64_t(gpuSiteCallCount(GPUFaultSite::launch)));
  }
  if (panning) {
    out.addInteger("jobs", jobs);
    out.addInteger("converted_frames", converted);
    out.addInteger("engine_bytes_after_first_job", bytesAfterFirst);
  }
  return true;
}

const CommandRegistration kMotionJob(
    {"motion-job",
     "--synthetic WxH[:bits=8|16|32][:grey][:noise=SIGMA][:seed=N]:kind=motion (--shifts DX,DY/... | --pan DX,DY "
     "--frames F --radius T) [--gain K:FACTOR] [--outside-fill 0|1] [--threads N] [--stop-at K] [--gpu "
     "[--inject-gpu-error launch|copy|allocation:N]]",
     ArgumentRules{{"--shifts", "--pan", "--frames", "--radius", "--gain", "--outside-fill", "--threads", "--stop-at",
                    "--inject-gpu-error"},
                   {"--gpu"},
                   0,
                   true},
     runMotionJob});

} // namespace
