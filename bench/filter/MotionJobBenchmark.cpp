// Benchmarks of the multi-frame filter: the motion job over a sliding pan, the plane cache, the block
// search, the channel blend and the temporal steps. The ctest run uses 640 x 360 frames;
// ZI_BENCH_FULL_SIZE=1 in the environment runs 1920 x 1080.
#include "bench/support/Cores.h"
#include "engine/filter/BlockSearch.h"
#include "engine/filter/ChannelBlend.h"
#include "engine/filter/FramePlaneCache.h"
#include "engine/filter/MotionJob.h"
#include "engine/filter/TemporalSteps.h"
#include "engine/foundation/SystemInfo.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/FilterFixtures.h"
#include "tests/support/MotionFixtures.h"
#include "tests/support/NoisePlanes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A job needs kRadius frames on both sides of its centre, so twelve frames with a radius of 2
// leave eight centres, frames 2 to 9.
constexpr int64_t kPanFrames = 12;
constexpr int64_t kRadius = 2;
constexpr int64_t kStepSide = 512;

// Only the exact value 1 selects the large frames; an unset variable or any other text keeps the
// small ones. The variable is read on each call while panFrames keeps its first images, so it must
// not change during the process.
bool fullSize() {
  const char *value = std::getenv("ZI_BENCH_FULL_SIZE");
  return value != nullptr && std::strcmp(value, "1") == 0;
}
int64_t frameWidth() { return fullSize() ? 1920 : 640; }
int64_t frameHeight() { return fullSize() ? 1080 : 360; }

int64_t allThreads() {
  return int64_t(std::max(1u, benchsupport::coreCount()));
}

/// Twelve noisy frames of a pan of (3, -2) per frame.
const std::vector<std::unique_ptr<Image>> &panFrames(SampleType type) {
  // Kept to the end of the process: images freed after the allocator's statics would alert.
  static auto *frames = new std::vector<std::unique_ptr<Image>>[3];
  // The sample type is the index into the three lists, so its values have to stay within 0 to 2. A
  // list is rendered on first request and shared by later benchmarks, which must leave the frames
  // unchanged.
  std::vector<std::unique_ptr<Image>> &f = frames[type];
  if (f.empty()) {
    const MotionScene scene(frameWidth(), frameHeight(), 3 * kPanFrames + 1, 3);
    for (int64_t k = 0; k < kPanFrames; ++k) {
      f.push_back(std::make_unique<Image>());
      // Frame k is rendered at (3k, -2k), so frame 2 lies at (6, -4). The last argument differs
      // from frame to frame.
      scene.render(*f.back(), 3 * k, -2 * k, type, false, 1.0f, 2.0f, uint32_t(k + 1));
    }
  }
  return f;
}

// Runs one job after another on the same filter state, with the centre moving on by one frame, to
// measure the steady state in which neighbouring jobs share most frames. The first argument is the
// bit depth; the second is 0 for all threads and otherwise gives one.
void BM_MotionJob_SlidingPan(benchmark::State &state) {
  CountingHostAllocator::install();
  const SampleType type = state.range(0) == 8 ? kSampleUInt8 : kSampleUInt16;
  const int64_t threads = state.range(1) == 0 ? allThreads() : 1;
  ProcessorThreadsScope scope(threads);
  const auto &frames = panFrames(type);
  MotionJobInputs job;
  job.resize(2 * kRadius);
  TemporalFilterState filterState(nullptr, 0.0f);
  // The eight centres are visited in turn and then again from the start. The step from centre 9
  // back to centre 2 replaces the window 7 to 11 by 0 to 4, so no frame carries over there.
  const int64_t jobs = kPanFrames - 2 * kRadius;
  int64_t j = 0;
  int64_t runs = 0;
  int64_t converted = 0;
  int64_t bytesAfterFirst = 0;
  for (auto _ : state) {
    const int64_t c = kRadius + j;
    // The centre is handed over as the frame itself: no copy inside the timing.
    Image *centre = frames[size_t(c)].get();
    for (int64_t i = 0; i < 2 * kRadius; ++i)
      job.neighbourList[size_t(i)] = frames[size_t(c + neighbourOffset(i))].get();
    // The slot stamps are saved before the job; comparing them afterwards shows which slots took a
    // new frame.
    uint32_t before[kFrameSlots];
    std::memcpy(before, filterState.frameSets[0].slotStamp, sizeof before);
    // Reset once, just before the second job, so the count leaves out the buffers that the first
    // job has to set up.
    if (runs == 1)
      CountingHostAllocator::reset();
    // The results are reused from job to job, so each job starts from default entries.
    for (NeighbourFrameResult &r : job.results)
      r = NeighbourFrameResult{};
    runFilterJob(filterState, job.neighbourList.data(), job.outputList.data(), *centre, 0, 2 * kRadius, 1,
                 job.results.data(), job.stacks.get());
    // The first job fills empty slots and would distort the mean, so counting starts with the
    // second. The byte count is a running total since the reset, not a figure per job.
    if (runs >= 1) {
      for (int64_t s = 0; s < filterState.frameSets[0].slotCount; ++s)
        converted += filterState.frameSets[0].slotStamp[s] != before[s] ? 1 : 0;
      bytesAfterFirst = CountingHostAllocator::counts().bytes;
    }
    ++runs;
    j = (j + 1) % jobs;
  }
  const double mpix = double(frameWidth() * frameHeight()) / 1e6;
  state.counters["centre_mpix_per_s"] = benchmark::Counter(mpix * double(runs), benchmark::Counter::kIsRate);
  // Thousands of jobs per second, inverted, give milliseconds per job: 50 jobs in 2 s are 0.05 / 2
  // = 0.025, and its inverse is 40 ms.
  state.counters["ms_per_job"] =
      benchmark::Counter(double(runs) * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["engine_bytes_after_first_job"] = double(bytesAfterFirst);
  // The mean is over the jobs after the first, hence runs - 1. With a single job there is nothing
  // to average, and the fixed 1.0 avoids a division by zero.
  state.counters["converted_frames"] = runs > 1 ? double(converted) / double(runs - 1) : 1.0;
  state.counters["threads"] = double(threads);
}
BENCHMARK(BM_MotionJob_SlidingPan)->Args({8, 1})->Args({8, 0})->Args({16, 1})->Args({16, 0})->Unit(benchmark::kMillisecond);

/// A state whose first set has the pan's geometry and the first frame in a slot.
void prepare(TemporalFilterState &filterState, const Image &frame) {
  // A job without neighbours is enough here: it goes through the normal run with only the centre,
  // so the benchmarks need not set up the frame set by hand.
  MotionJobInputs job;
  job.resize(0);
  job.centre.copyFrom(frame);
  job.run(filterState);
}

void BM_PlaneCache_Fill(benchmark::State &state) {
  const Image &frame = *panFrames(kSampleUInt8)[0];
  TemporalFilterState filterState(nullptr, 0.0f);
  prepare(filterState, frame);
  FrameWorkSet &set = filterState.frameSets[0];
  GrowingMemoryStack stack;
  Image copy;
  // A private copy, because the loop changes its stamp and the pan's frames are shared with the
  // other benchmarks.
  copy.copyFrom(frame);
  for (auto _ : state) {
    // A new stamp and free slots each time: the frame is converted again.
    copy.contentStamp += 2;
    // The loop never gives a slot back after acquiring it, so the use counts are cleared by hand;
    // otherwise slots would stay marked as in use from one iteration to the next.
    for (int64_t s = 0; s < set.slotCount; ++s)
      set.slotUseCount[s] = 0;
    benchmark::DoNotOptimize(acquirePlaneCache(set, copy, nullptr, nullptr, nullptr, &stack));
  }
  state.counters["mpix_per_s"] =
      benchmark::Counter(double(frame.width * frame.height) / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlaneCache_Fill)->Unit(benchmark::kMillisecond);

// Times the vector and the scalar version of the same pass within each iteration. The benchmark's
// own time therefore covers both, and the counters are the figures to read.
void BM_PlaneCache_VerticalPass(benchmark::State &state) {
  const Image &frame = *panFrames(kSampleUInt8)[0];
  TemporalFilterState filterState(nullptr, 0.0f);
  prepare(filterState, frame);
  // Valid only after prepare, whose job gives the set its planes; the size of the scratch buffer
  // below is taken from this one.
  const PaddedPlane &level = filterState.frameSets[0].planes[0][0];
  std::vector<uint8_t> tempBuffer(size_t(level.bufferSize), 100);
  PaddedPlane temp;
  // temp first takes over the description of level and is then pointed at its own buffer, so the
  // pass works on two separate buffers with the same layout.
  copyPaddedPlane(temp, level);
  setPaddedPlaneBuffer(temp, tempBuffer.data());
  auto seconds = [&](bool vector) {
    const auto start = std::chrono::steady_clock::now();
    planecache::bandPassVertical(temp, level, vector);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double vectorTime = 0.0;
  double scalarTime = 0.0;
  for (auto _ : state) {
    vectorTime += seconds(true);
    scalarTime += seconds(false);
  }
  // Megapixels over all iterations, to match the two times, which are sums over the iterations as
  // well. With 0.5 s for vector and 2 s for scalar, the ratio is 4.
  const double mpix = double(level.width * level.height) / 1e6 * double(state.iterations());
  state.counters["vector_mpix_per_s"] = mpix / vectorTime;
  state.counters["scalar_mpix_per_s"] = mpix / scalarTime;
  state.counters["vector_speed_ratio"] = scalarTime / vectorTime;
}
BENCHMARK(BM_PlaneCache_VerticalPass)->Unit(benchmark::kMillisecond);

// Measures the search level by level between two adjacent frames of the pan. A full job runs first
// to set up the level and block counts that size the records.
void BM_BlockSearch_Levels(benchmark::State &state) {
  const int64_t threads = state.range(0) == 0 ? allThreads() : 1;
  ProcessorThreadsScope scope(threads);
  const auto &frames = panFrames(kSampleUInt8);
  MotionJobInputs job;
  job.resize(1);
  job.centre.copyFrom(*frames[1]);
  job.neighbourList[0] = frames[2].get();
  TemporalFilterState filterState(nullptr, 0.0f);
  job.run(filterState);
  const FrameWorkSet &set = filterState.frameSets[0];
  GrowingMemoryStack stack;
  const PaddedPlane *centre = acquirePlaneCache(filterState.frameSets[0], job.centre, nullptr, nullptr, nullptr, &stack);
  const PaddedPlane *neighbour = acquirePlaneCache(filterState.frameSets[0], *frames[2], nullptr, nullptr, nullptr, &stack);
  // One record per block for each level. The pointer table has room for kMaxFrameLevels, and
  // entries past levelCount stay null.
  std::vector<std::vector<BlockMatch>> records(size_t(set.levelCount));
  BlockMatch *levels[kMaxFrameLevels] = {};
  for (int64_t l = 0; l < set.levelCount; ++l) {
    records[size_t(l)].assign(size_t(set.blocksX[l] * set.blocksY[l]), BlockMatch{});
    levels[l] = records[size_t(l)].data();
  }
  std::vector<double> seconds(size_t(set.levelCount), 0.0);
  // Set by hand because the search is called directly here and not through a job.
  filterState.activeWorkers.store(1);
  for (auto _ : state) {
    // Goes from the highest level down to 0. Passing l as both ends of the range limits each call
    // to one level, which lets its time be added up separately.
    for (int64_t l = set.levelCount - 1; l >= 0; --l) {
      const auto start = std::chrono::steady_clock::now();
      runBlockSearch(filterState, neighbour, centre, levels, l, l);
      seconds[size_t(l)] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  // The division by the level's own seconds is done here, so these are plain numbers; a rate
  // counter would divide by the time of all levels together.
  for (int64_t l = 0; l < set.levelCount; ++l)
    state.counters["level_" + std::to_string(l) + "_blocks_per_s"] =
        double(set.blocksX[l] * set.blocksY[l]) * double(state.iterations()) / seconds[size_t(l)];
  state.counters["threads"] = double(threads);
}
BENCHMARK(BM_BlockSearch_Levels)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ChannelBlend(benchmark::State &state) {
  const SampleType type = SampleType(state.range(0));
  const Image &frame = *panFrames(type == kSampleFloat ? kSampleUInt8 : type)[0];
  Image source;
  // The float case renders a single frame directly, which saves building a whole pan of float
  // images.
  if (type == kSampleFloat) {
    const MotionScene scene(frameWidth(), frameHeight(), 1, 3);
    scene.render(source, 0, 0, kSampleFloat, false);
  } else {
    source.copyFrom(frame);
  }
  TemporalFilterState filterState(nullptr, 0.0f);
  prepare(filterState, source);
  const FrameWorkSet &set = filterState.frameSets[0];
  std::vector<BlockMatch> records(size_t(set.blocksX[0] * set.blocksY[0]), BlockMatch{});
  blocksearch::setBlockPositions(records.data(), set.blocksX[0], set.blocksY[0], source.width, source.height);
  // Every block gets the pan's own step of (3, -2) and counts as reliable, so the measured blend
  // does not depend on the result of a search.
  for (BlockMatch &rec : records) {
    rec.dx = 3;
    rec.dy = -2;
    rec.reliable = 1;
  }
  std::vector<float> means(records.size(), 128.0f);
  std::vector<float> perBlock(records.size());
  std::vector<uint8_t> band(size_t(bandBufferBytes(source.width, type)));
  std::vector<void *> rows(size_t(source.height + 16));
  Image out;
  out.allocate(source.width, source.height, type, true, false, false);
  ChannelMatch match{};
  for (auto _ : state)
    compensateChannel(filterState, source.planes[0], out.planes[0], source.width, source.height, type, records.data(),
                      set.blocksX[0], set.blocksY[0], band.data(), rows.data(), means.data(), perBlock.data(), match);
  state.counters["mpix_per_s"] = benchmark::Counter(double(source.width * source.height) / 1e6 *
                                                        double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
// The sample type travels as the integer argument and is cast back at the start of the benchmark.
BENCHMARK(BM_ChannelBlend)->Arg(kSampleUInt8)->Arg(kSampleUInt16)->Arg(kSampleFloat)->Unit(benchmark::kMillisecond);

// Argument 0 measures the luma step and any other value the chroma step. The noise parameters and
// planes are made once before the loop, and the scratch stack is kept across iterations.
void BM_TemporalStep(benchmark::State &state) {
  const bool luma = state.range(0) == 0;
  const NoiseParameters noise = measureNoiseOfPlane(3.0f, 21);
  const std::vector<float> plane = makeNoisePlane(kStepSide, kStepSide, 4.0f, 9, 0.0f);
  // Holds two planes of 512 x 512, twice the size of the weights; only the luma step reads it.
  std::vector<float> reference(size_t(2 * kStepSide * kStepSide), 1.0f);
  std::vector<float> weights(size_t(kStepSide * kStepSide));
  GrowingMemoryStack stack;
  for (auto _ : state) {
    if (luma)
      temporalStepLumaCpu(plane.data(), reference.data(), weights.data(), kStepSide, kStepSide, 1.0f, noise, 2, &stack);
    else
      temporalStepChromaCpu(plane.data(), weights.data(), kStepSide, kStepSide, noise, 1.0f, &stack);
  }
  state.counters["mpix_per_s"] = benchmark::Counter(double(kStepSide * kStepSide) / 1e6 * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TemporalStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
