// Dori Dida-Zavo: the level table adapted to the image about to be filtered, block by block.
#include "engine/operations/FilterRuns.h"

#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/foundation/SystemInfo.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace {

constexpr uint64_t kPreparationFrameTag = 0xD0D1DA01;
constexpr uint64_t kBlockPlanesTag = 0xD0D1DA02;
constexpr int kOwnStackCount = 128;
/// Levels and direction set of a block measurement (the finest two levels, set 2).
constexpr int64_t kBlockLevels = 2;
constexpr int64_t kBlockSet = 2;
constexpr float kClippedFraction = 0.33f;
constexpr float kMinScore = 0.5f;
/// The list quantile that becomes a level's value.
constexpr float kLevelQuantile = 0.66f;
/// Planes in the order measured: the green or luma-like plane first, as it decides most blocks.
constexpr int kPlaneOrder[3] = {1, 0, 2};

/// A profile value usable as a divisor: neither 0, nor the not-measured mark, nor non-finite.
bool usableDivisor(float v) {
  return v > 0.0f && std::isfinite(v);
}

} // namespace

void fineTuneChannel(PreparationSampleList *lists, LevelMeasurement *table, int32_t mode) {
  const int64_t minimum = mode == 0 ? 4 : 8;
  const float unit[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  bool measuredNow[kEqualizerLevels] = {};
  float sum = 0.0f;
  int ratios = 0;
  for (int j = 0; j < kEqualizerLevels; ++j) {
    const int64_t n = lists[j].count.load(std::memory_order_relaxed);
    if (n < minimum)
      continue;
    // The quantile sums floats: sorted, the result does not depend on which thread wrote first.
    std::sort(lists[j].values, lists[j].values + n);
    const float v = rowQuantile(lists[j].values, false, 1, n, kLevelQuantile);
    measuredNow[j] = true;
    LevelMeasurement &r = table[j];
    // Records from files may hold 0, negative or non-finite values: no change is measured against them.
    if (r.measured > 0 && usableDivisor(r.value) && std::isfinite(v / r.value)) {
      sum += v / r.value;
      ++ratios;
    }
    r.store(v, unit, false, 3);
  }
  if (ratios == 0)
    return;
  const float g = sum / static_cast<float>(ratios);
  for (int j = 0; j < kEqualizerLevels; ++j) {
    LevelMeasurement &r = table[j];
    if (measuredNow[j] || (r.measured == 0 && r.assigned != 1))
      continue;
    const float scaled = r.value * g;
    if (!std::isfinite(scaled))
      continue;
    r.value = scaled;
    std::fill(r.factors, r.factors + 5, 1.0f);
    r.measured = 0;
    r.assigned = 1;
    r.outOfRange = scaled > 3.0f ? 1 : 0;
  }
}

bool NoiseEngine::prepareProfile(const Image &image, int32_t mode, GrowingMemoryStack *stacks) {
  cancelRequested.store(0);
  resetProgressCounter(this);
  std::unique_ptr<GrowingMemoryStack[]> ownStacks;
  if (!stacks) {
    ownStacks = std::make_unique<GrowingMemoryStack[]>(kOwnStackCount);
    stacks = ownStacks.get();
  }

  ProfilePreparationState &state = preparation;
  const int64_t side = ProfilePreparationState::kBlockSide;
  const int64_t columns = image.hasPixels ? image.width / side : 0;
  const int64_t rows = image.hasPixels ? image.height / side : 0;
  state.blockCount = columns * rows;
  state.listCapacity = (state.blockCount + 3) / 4 * 4;
  float *listValues = nullptr;
  MemStackFrame frame(&stacks[0]);
  FramePopGuard<MemStackFrame> guard(frame);
  frame.push(kPreparationFrameTag,
             {{&state.blocks, static_cast<uint64_t>(state.blockCount) * sizeof(PreparationBlock)},
              {&listValues, static_cast<uint64_t>(kEqualizerChannels * kEqualizerLevels * state.listCapacity) *
                                sizeof(float)}});
  for (int64_t by = 0; by < rows; ++by)
    for (int64_t bx = 0; bx < columns; ++bx)
      state.blocks[by * columns + bx] = PreparationBlock{by * side, bx * side, side, side};
  state.nextBlock.store(0);
  for (int p = 0; p < kEqualizerChannels; ++p)
    for (int j = 0; j < kEqualizerLevels; ++j) {
      state.lists[p][j].count.store(0);
      state.lists[p][j].values = listValues + (p * kEqualizerLevels + j) * state.listCapacity;
    }

  const int64_t threads = std::clamp<int64_t>(profilingThreadCount(), 1, kWorkerSlots + 1);
  int64_t started = 0;
  for (int64_t k = 1; k < threads; ++k) {
    auto *worker = new EngineWorkerThread;
    worker->mode = EngineWorkerThread::kModePrepareProfile;
    worker->engine = this;
    worker->source = &image;
    worker->profileMode = mode;
    worker->memoryStack = &stacks[k];
    if (worker->start() != 0) {
      // The other threads take this one's blocks.
      delete worker;
      break;
    }
    workers[started++] = worker;
  }
  bool ok = false;
  std::exception_ptr failure;
  try {
    ok = prepareProfileBlockStep(image, mode, &stacks[0]);
  } catch (...) {
    failure = std::current_exception();
  }
  for (int64_t k = 0; k < started; ++k) {
    EngineWorkerThread *worker = workers[k];
    try {
      worker->join();
    } catch (...) {
      if (!failure)
        failure = std::current_exception();
    }
    ok = ok && worker->finished == 1;
    delete worker;
    workers[k] = nullptr;
  }
  if (failure)
    std::rethrow_exception(failure);
  if (!ok)
    return false;

  LevelMeasurements &levels = profile->levels;
  levels.saveUndoCopy();
  for (int p = 0; p < kEqualizerChannels; ++p)
    fineTuneChannel(state.lists[p], levels.live[p], mode);
  for (int p = 0; p < kEqualizerChannels; ++p)
    levels.autoCompleteChannel(p, false);
  profile->updateChecksum();
  return true;
}

bool NoiseEngine::prepareProfileBlockStep(const Image &image, int32_t mode, GrowingMemoryStack *stack) {
  ProfilePreparationState &state = preparation;
  const int64_t side = ProfilePreparationState::kBlockSide;
  const int64_t n = side * side;
  float *planes[3] = {nullptr, nullptr, nullptr};
  MemStackFrame frame(stack);
  FramePopGuard<MemStackFrame> guard(frame);
  frame.push(kBlockPlanesTag, {{&planes[0], n * sizeof(float)}, {&planes[1], n * sizeof(float)},
                               {&planes[2], n * sizeof(float)}});
  // Allocated at the first block and reused: every block has the same size and type.
  Image block;
  const float a = mode == 0 ? 3.0f : 2.0f;
  const float b = mode == 0 ? 4.0f : 3.0f;
  const DeviceNoiseProfile &p = *profile;
  const bool divisorsUsable = usableDivisor(p.noiseSets[0].values[0]) && usableDivisor(p.noiseSets[1].values[0]) &&
                              usableDivisor(p.noiseSets[2].values[0]);
  NoiseParameters measured[3];
  for (;;) {
    if (isCancelled())
      return false;
    const int64_t index = state.nextBlock.fetch_add(1);
    if (index >= state.blockCount)
      return true;
    addProgress(1.0f / static_cast<float>(state.blockCount));
    const PreparationBlock &r = state.blocks[index];
    image.copyRectTo(r.left, r.top, r.width, r.height, block, image.sampleType);
    block.copyToFloatPlanes(planes[0], planes[1], planes[2]);
    float clipped[3] = {0.0f, 0.0f, 0.0f};
    block.getClippingFractions(&clipped[0], &clipped[1], &clipped[2]);
    if (clipped[0] > kClippedFraction || clipped[1] > kClippedFraction || clipped[2] > kClippedFraction)
      continue;
    float mean[3] = {0.0f, 0.0f, 0.0f};
    block.getMeanValues(&mean[0], &mean[1], &mean[2]);
    float s = 1.0f;
    for (const int c : kPlaneOrder) {
      measurePlaneNoise(planes[c], side, side, measured[c], kBlockLevels, kBlockSet, *stack);
      s *= noiseConsistencyScore(measured[c], p.noiseSets[c], p.aftParams[c], a, b);
      if (s < kMinScore)
        break;
    }
    // A score of exactly 0.5 passes the checks but is not recorded. A profile value of 0, the
    // mark or non-finite would turn the ratios into inf or NaN in the level table.
    if (!(s > kMinScore) || !divisorsUsable)
      continue;
    float ratios[3];
    bool finite = true;
    for (int c = 0; c < 3; ++c) {
      ratios[c] = std::fabs(measured[c].values[0]) / std::fabs(p.noiseSets[c].values[0]);
      finite = finite && std::isfinite(ratios[c]) && measured[c].values[0] != NoiseParameters::unsetValue;
    }
    if (!finite)
      continue;
    for (int c = 0; c < 3; ++c) {
      PreparationSampleList &list = state.lists[c][brightnessLevelIndex(mean[c])];
      const int64_t slot = list.count.fetch_add(1);
      list.values[slot] = ratios[c];
    }
  }
}
