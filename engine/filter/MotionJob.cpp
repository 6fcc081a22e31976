// The motion compensation job: frame set geometry, weight sums, worker hand-out and per-neighbour work.
#include "engine/filter/MotionJob.h"

#include "engine/filter/BlendWeightFuncs.h"
#include "engine/filter/BlockKernels.h"
#include "engine/filter/BlockSearch.h"
#include "engine/filter/FilterWorkerThread.h"
#include "engine/filter/FramePlaneCache.h"
#include "engine/filter/GPUBlockSearch.h"
#include "engine/filter/GPUMotionFrontEnd.h"
#include "engine/foundation/Allocator.h"
#include "engine/foundation/Atomics.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/foundation/GPUMemoryStack.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUApi.h"
#include "engine/gpu/GPUManager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The tags label each buffer handed to Malloc, MallocTransferBuffer or a memory stack push.
constexpr uint64_t kTagSlotPlane = 0x91f0fc14;
constexpr uint64_t kTagBlockMeans[3] = {0x839fc131, 0x839fc132, 0x839fc133};
constexpr uint64_t kTagWeightSums = 0x48d041aa;
constexpr uint64_t kTagNormRows = 0x19e441af;
constexpr uint64_t kTagWeightRows = 0xcf4d1136;
constexpr uint64_t kTagBlockRecords = 0x41df94c1;
constexpr uint64_t kTagNeighbourFrame = 0x925b0fca;

/// ID1 of the job's input assertions.
constexpr uint64_t kBadCountId = 0x3A1C0B11;
// One ID for three checks; the last argument tells them apart: 0 for the centre, 1 for missing
// lists, 2 for a neighbour that differs.
constexpr uint64_t kBadFrameId = 0x3A1C0B12;

constexpr int64_t kBlock = 16;
// A window begins this far left of and above its block, so the planes need a margin of the same
// width for windows at the frame edge.
constexpr int64_t kMargin = 8;
/// Below 17 samples the reflection of a window 16 pixels outside reads outside the frame.
constexpr int64_t kMinFrameSide = 17;
/// A level is added while both halved sides are at least this.
constexpr int64_t kMinLevelSide = 16;
/// Inverse weight sums: 65664 / sum reproduces every 8-bit sample through (v sum inv) >> 16, and
/// 2 (0x80000040 / sum) every 16-bit sample through the high word of the 64-bit product.
constexpr uint32_t kInverse8 = 65664;
constexpr uint32_t kInverse16 = 0x80000040u;
/// Worker passes a job may take per device when it asks the GPU manager.
constexpr uint64_t kDevicePassLimit = 2;

// A worker's device slot and the centre's device planes, given back on every way out of the worker.
class WorkerGpu {
public:
  explicit WorkerGpu(int64_t neighbourCount) {
    if (gpuManager == nullptr)
      return;
    // Without a GPU manager nothing is acquired and m_held stays false, which turns prepare into
    // -1 and the destructor into a no-op.
    int api = 0;
    m_held = gpuManager->acquireDeviceSlot(m_stack, api, neighbourCount > 2 ? 2 : 1, true, false);
  }
  // The order matters: the centre planes are popped first, then a failed worker gives back the
  // stack's unused blocks, and the slot goes last because the stack came with it.
  ~WorkerGpu() {
    if (!m_held)
      return;
    if (m_centrePushed)
      m_stack->pop();
    if (m_failed && m_stack != nullptr)
      m_stack->releaseUnusedBlocks();
    gpuManager->releaseDeviceSlot(true);
  }
  WorkerGpu(const WorkerGpu &) = delete;
  WorkerGpu &operator=(const WorkerGpu &) = delete;

  // The coarsest level with at least `gpuMotionLimit` blocks, its centre planes on the device;
  // -1 without a slot, without such a level or after a GPU error.
  int64_t prepare(TemporalFilterState &state, const FrameWorkSet &set, const PaddedPlane *centrePlanes) {
    if (!m_held || m_stack == nullptr)
      return -1;
    try {
      // Scans from the coarsest level down and stops at the first that is large enough. With 8160,
      // 2040, 510 and 135 blocks on levels 0 to 3 and a limit of 500, g becomes 2: levels 2 to 0
      // go to the device and the small ones above stay on the processor.
      const uint64_t limit = gpuMotionLimit();
      int64_t g = -1;
      for (int64_t l = set.levelCount - 1; l >= 0 && g < 0; --l)
        if (uint64_t(set.blocksX[l] * set.blocksY[l]) >= limit)
          g = l;
      if (g < 0)
        return -1;
      uploadCentrePlanesToGpu(centrePlanes, g, m_stack, centreViews);
      // Set once the upload has returned, so the destructor does not pop for an upload that threw.
      m_centrePushed = true;
      return g;
    } catch (const GPUError &) {
      // The flag in the shared state reports the error to the job's owner, while -1 keeps this
      // worker on the processor for all its neighbours.
      state.gpuErrorOccurred.store(1);
      m_failed = true;
      return -1;
    }
  }

  // Levels g .. 0 on the device under the state's lock of this device.
  bool search(TemporalFilterState &state, const PaddedPlane *planes, const PaddedPlane *centrePlanes,
              BlockMatch *const *levelRecords, int64_t index, int64_t g, GrowingMemoryStack *stack) {
    const int device = gpuManager->deviceIndexOfThread();
    // An index outside the lock array, such as -1, falls back to lock 0: the search is then
    // serialised with device 0 rather than running unlocked.
    ZICommonCriticalSection &lock = state.gpuDeviceLocks[device >= 0 && device < kGpuDeviceLocks ? device : 0];
    bool done = false;
    {
      ZICriticalSectionGuard guard(lock);
      done = searchBlocksOnGpu(state, planes, centrePlanes, levelRecords, index, centreViews, g, stack, m_stack);
    }
    // A failure is not overwritten by a later success, because the caller sets its g to -1 after
    // the first failed search and does not come back.
    m_failed = !done;
    return done;
  }

  // Filled by prepare and read by each search; the views stay valid until the destructor pops the
  // planes.
  GPUBufferView centreViews[kMaxFrameLevels] = {};

private:
  // Filled in by acquireDeviceSlot; it is tested for null separately from m_held before each use
  // that depends on it.
  GPUMemoryStack *m_stack = nullptr;
  bool m_held = false;
  bool m_centrePushed = false;
  bool m_failed = false;
};

// The records are reused from one neighbour to the next, so the vector and its four candidates
// must be zeroed before each search; otherwise the last neighbour's motion would act as the
// prediction. The other fields are left alone.
void clearCoarsestRecords(BlockMatch *records, int64_t count) {
  for (int64_t b = 0; b < count; ++b) {
    BlockMatch &rec = records[b];
    rec.dx = rec.dy = 0;
    std::fill(rec.candDx, rec.candDx + 4, 0);
    std::fill(rec.candDy, rec.candDy + 4, 0);
  }
}

// Rounds up so that a partial block at the end counts: 1080 rows give 68 blocks, although 67 full
// ones cover just 1072.
int64_t ceilBlocks(int64_t size) {
  return (size + kBlock - 1) / kBlock;
}

void checkFrames(Image *const *neighbours, Image *const *outputs, const Image &centre, int64_t count,
                 const NeighbourFrameResult *results) {
  // The set's arrays hold 12 slots: a count outside 0 .. 10 would write past them.
  if (count < 0 || count > kMaxNeighbourFrames)
    fatalAssertion("Filter job neighbour count out of range!", kBadCountId, 0);
  if (!centre.hasPixels || !isValidSampleType(centre.sampleType) || centre.width < kMinFrameSide ||
      centre.height < kMinFrameSide)
    fatalAssertion("Filter job centre frame invalid!", kBadFrameId, 0);
  // Null lists are accepted for a count of 0. The test has to come before the loop below, which
  // indexes neighbours and outputs.
  if (count > 0 && (neighbours == nullptr || outputs == nullptr || results == nullptr))
    fatalAssertion("Filter job frame lists missing!", kBadFrameId, 1);
  for (int64_t i = 0; i < count; ++i) {
    const Image *n = neighbours[i];
    if (n == nullptr || outputs[i] == nullptr || !n->hasPixels || n->width != centre.width ||
        n->height != centre.height || n->sampleType != centre.sampleType || n->gray != centre.gray)
      fatalAssertion("Filter job neighbour frame differs from the centre!", kBadFrameId, 2);
  }
}

// Adds one window of tent weights to the rows: with a source of ones, the weighted accumulation
// leaves the plain sum of the weights. x0 is the block's left edge and the window starts kMargin
// before it; rows must already point to the window's first row.
template <class Element>
void accumulateOnes(Element *const *rows, int64_t x0);

template <> void accumulateOnes<uint16_t>(uint16_t *const *rows, int64_t x0) {
  // Sixteen groups of 64 give 1024 ones, a full 32 x 32 window. A larger kBlendWindow would still
  // compile, but the rest of the table would be zeros and the sums too small.
  static const uint8_t ones[kBlendWindow * kBlendWindow] = {
#define ZI_ONE8 1, 1, 1, 1, 1, 1, 1, 1
#define ZI_ONE64 ZI_ONE8, ZI_ONE8, ZI_ONE8, ZI_ONE8, ZI_ONE8, ZI_ONE8, ZI_ONE8, ZI_ONE8
      ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64,
      ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64};
  accumulateBlendBlockBytes(ones, kBlendWindow, blendWeightFuncs().weights16, rows, x0 - kMargin);
}

template <> void accumulateOnes<uint32_t>(uint32_t *const *rows, int64_t x0) {
  static const uint16_t ones[kBlendWindow * kBlendWindow] = {
      ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64,
      ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64};
  // The source stride is in bytes, hence the factor 2 for 16-bit samples here and 4 for floats
  // below.
  accumulateBlendBlockWords(ones, kBlendWindow * 2, blendWeightFuncs().weights32, rows, x0 - kMargin);
}

template <> void accumulateOnes<float>(float *const *rows, int64_t x0) {
  static const float ones[kBlendWindow * kBlendWindow] = {
      ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64,
      ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64, ZI_ONE64};
#undef ZI_ONE64
#undef ZI_ONE8
  accumulateBlendBlockFloats(ones, kBlendWindow * 4, blendWeightFuncs().weightsFloat, rows, x0 - kMargin);
}

template <class Element> Element inverseOf(Element sum);
// For a sum of 4 the inverse is 16416, and 255 x 4 x 16416 >> 16 gives 255 again. The sum must be
// at least 2: 0 would divide by zero, and 1 would give 65664, which does not fit in 16 bits.
template <> uint16_t inverseOf<uint16_t>(uint16_t sum) {
  return uint16_t(kInverse8 / sum);
}
// For a sum of 4 this is 0x40000020; times 4 it is 2^32 + 128, whose small excess never reaches
// the next integer for a 16-bit sample. A sum of 1 would overflow the doubling.
template <> uint32_t inverseOf<uint32_t>(uint32_t sum) {
  return 2u * (kInverse16 / sum);
}
template <> float inverseOf<float>(float sum) {
  return 1.0f / sum;
}

/// The tent sums of every window over the frame, inverted in place.
template <class Element> void buildWeightSums(FrameWorkSet &set) {
  const PaddedPlane &sums = set.weightSums;
  const int64_t w = set.width;
  const int64_t h = set.height;
  // Entry i stands for plane row i - 8, so the windows of the first and last block rows can write
  // into the margins without a special case.
  auto **rows = static_cast<Element **>(Malloc(uint64_t(h + 2 * kMargin) * sizeof(Element *), kTagWeightRows));
  for (int64_t i = 0; i < h + 2 * kMargin; ++i)
    rows[i] = reinterpret_cast<Element *>(sums.data + (i - kMargin) * sums.stride);
  for (int64_t r = 0; r < set.blocksY[0]; ++r) {
    // The last block is moved back to end at the frame edge. With h = 1080, row 67 would start at
    // 1072 with 8 rows left, so it starts at 1064 and overlaps row 66; the sums there are larger,
    // which the inversion accounts for. The minimum frame side keeps h - 16 positive.
    const int64_t y0 = h - kBlock * r < kBlock ? h - kBlock : kBlock * r;
    for (int64_t c = 0; c < set.blocksX[0]; ++c) {
      const int64_t x0 = w - kBlock * c < kBlock ? w - kBlock : kBlock * c;
      // rows[y0] is plane row y0 - 8, the window's first row.
      accumulateOnes<Element>(rows + y0, x0);
    }
  }
  Free(rows);
  // Every sample lies at least 8 pixels inside one window each way, so every sum is at least 4.
  for (int64_t y = 0; y < h; ++y) {
    // Inversion waits until every window has been added, and covers the visible samples alone; the
    // margins keep their raw sums.
    auto *row = reinterpret_cast<Element *>(sums.data + y * sums.stride);
    for (int64_t x = 0; x < w; ++x)
      row[x] = inverseOf<Element>(row[x]);
  }
}

/// Row y of the table points to the first row at or above y with the same bytes: the few distinct
/// rows of inverse weights stay in cache.
void buildNormRows(FrameWorkSet &set) {
  const PaddedPlane &sums = set.weightSums;
  auto **table = static_cast<const uint8_t **>(Malloc(uint64_t(set.height) * sizeof(uint8_t *), kTagNormRows));
  // Each row is compared with the distinct rows found so far, not with all rows above it. Away
  // from the edges the pattern repeats every 16 rows, for instance rows 24 to 39 match rows 8 to
  // 23 in a tall frame, so this list stays short.
  std::vector<int64_t> distinct;
  for (int64_t y = 0; y < set.height; ++y) {
    const uint8_t *row = sums.data + y * sums.stride;
    table[y] = row;
    for (int64_t r : distinct) {
      const uint8_t *candidate = sums.data + r * sums.stride;
      if (std::memcmp(candidate, row, size_t(sums.rowBytes)) == 0) {
        table[y] = candidate;
        break;
      }
    }
    if (table[y] == row)
      distinct.push_back(y);
  }
  // The entries point into the weightSums buffer, so the table must not be used once that buffer
  // is gone.
  set.normRows = table;
}

// Drops the old contents and builds the set anew: slot pyramids, block means, then weight sums and
// their row table. The sums depend on blocksX[0] and blocksY[0], and the row table compares
// finished inverses, so the order is fixed.
void rebuildFrameSet(FrameWorkSet &set, const Image &centre, int64_t count, bool transfer) {
  releaseFrameSet(set);
  set.width = centre.width;
  set.height = centre.height;
  set.sampleType = centre.sampleType;
  set.neighbourCount = count;
  set.transferMemory = transfer ? 1 : 0;
  // One slot for each neighbour, one for the centre and one spare; 10 neighbours therefore use all
  // 12 slots of the arrays.
  set.slotCount = count + 2;

  int64_t w = set.width;
  int64_t h = set.height;
  int64_t levels = 0;
  // Level 0 is always built, then both sides are halved, rounding down. A height of 1080 goes 540,
  // 270, 135, 67, 33, 16 and would stop before 8, if neither the width nor kMaxFrameLevels ends it
  // sooner. The level limit is tested before the next pass writes its array entry.
  for (;;) {
    set.blocksX[levels] = ceilBlocks(w);
    set.blocksY[levels] = ceilBlocks(h);
    for (int64_t s = 0; s < set.slotCount; ++s) {
      PaddedPlane &plane = set.planes[s][levels];
      // The pyramid planes have one byte per sample whatever the frame's sample type; the weight
      // sums below use the wider band element instead.
      initPaddedPlane(plane, w, h, kMargin, 1, 4);
      void *buffer = transfer ? MallocTransferBuffer(uint64_t(plane.bufferSize), kTagSlotPlane)
                              : Malloc(uint64_t(plane.bufferSize), kTagSlotPlane);
      setPaddedPlaneBuffer(plane, buffer);
    }
    ++levels;
    w /= 2;
    h /= 2;
    if (w < kMinLevelSide || h < kMinLevelSide || levels >= kMaxFrameLevels)
      break;
  }
  set.levelCount = levels;

  const uint64_t meanBytes = uint64_t(set.blocksX[0] * set.blocksY[0]) * sizeof(float);
  for (int64_t s = 0; s < set.slotCount; ++s) {
    set.blockMeans0[s] = static_cast<float *>(Malloc(meanBytes, kTagBlockMeans[0]));
    set.blockMeans1[s] = static_cast<float *>(Malloc(meanBytes, kTagBlockMeans[1]));
    set.blockMeans2[s] = static_cast<float *>(Malloc(meanBytes, kTagBlockMeans[2]));
    // Stamp 0 marks a slot that was never filled, and recountUses skips it.
    set.slotStamp[s] = 0;
    set.slotUseCount[s] = 0;
    // Relaxed order is enough, since the job's worker threads start after the set has been built.
    set.slotBusy[s].store(0, std::memory_order_relaxed);
  }

  initPaddedPlane(set.weightSums, set.width, set.height, kMargin, bandElementBytes(set.sampleType), 4);
  void *sums = Malloc(uint64_t(set.weightSums.bufferSize), kTagWeightSums);
  // The windows are added to what is already there, so the sums must start at zero, margins
  // included.
  std::memset(sums, 0, size_t(set.weightSums.bufferSize));
  setPaddedPlaneBuffer(set.weightSums, sums);
  // The element type must agree with bandElementBytes, which sized the plane. Invalid sample types
  // were already turned away by checkFrames, so the default is the float case.
  switch (set.sampleType) {
  case kSampleUInt8:
    buildWeightSums<uint16_t>(set);
    break;
  case kSampleUInt16:
    buildWeightSums<uint32_t>(set);
    break;
  default:
    buildWeightSums<float>(set);
    break;
  }
  buildNormRows(set);
}

/// The first slot of each of the job's frames counts one use; the others are free for new frames.
void recountUses(FrameWorkSet &set, Image *const *neighbours, int64_t count, const Image &centre) {
  for (int64_t s = 0; s < set.slotCount; ++s)
    set.slotUseCount[s] = 0;
  // The extra pass with i == count handles the centre. Two frames with the same stamp both count
  // on the same slot, and a frame not yet cached counts nowhere.
  for (int64_t i = 0; i <= count; ++i) {
    const uint32_t stamp = i < count ? neighbours[i]->contentStamp : centre.contentStamp;
    for (int64_t s = 0; s < set.slotCount; ++s) {
      if (set.slotStamp[s] != 0 && set.slotStamp[s] == stamp) {
        ++set.slotUseCount[s];
        break;
      }
    }
  }
}

// Turns a termination seen by one worker into a cancel in the shared state, so the other workers
// stop at their next check too.
bool askStop(TemporalFilterState &state) {
  if (state.notifier != nullptr && state.notifier->isTerminated())
    state.requestCancel();
  return state.isCancelled();
}

/// Marks the reliable level-0 blocks (valid cost below the mean and above an eighth of it);
/// returns the mean of the valid costs. Summed in 64 bits: a 7680 x 4320 frame's costs pass 2^32.
uint64_t markReliableBlocks(BlockMatch *records, int64_t blocks) {
  uint64_t sum = 0;
  uint64_t valid = 0;
  for (int64_t b = 0; b < blocks; ++b) {
    if (records[b].cost != kNoCost) {
      sum += records[b].cost;
      ++valid;
    }
  }
  // Without a valid cost the mean is 0 and no block can lie below it, so none becomes reliable.
  const uint64_t mean = valid > 0 ? sum / valid : 0;
  for (int64_t b = 0; b < blocks; ++b) {
    const uint64_t c = records[b].cost;
    // With a mean of 800, costs 101 to 799 pass; 100 fails because 8 x 100 is not above 800. The
    // flag is written for each block, which also clears marks left by the previous neighbour.
    records[b].reliable = (c != kNoCost && c < mean && 8 * c > mean) ? 1 : 0;
  }
  return mean;
}

uint64_t meanFrameDifference(const PaddedPlane &a, const PaddedPlane &b, const BlockMatch *records, int64_t blocks) {
  uint64_t sum = 0;
  for (int64_t i = 0; i < blocks; ++i) {
    // Both planes are read at the block's own position, without its motion vector. One offset
    // serves both, so they must have the same stride, as the level-0 planes of one set do.
    const int64_t offset = records[i].y * a.stride + records[i].x;
    sum += SAD16(a.data + offset, b.data + offset, a.stride);
  }
  return blocks > 0 ? sum / uint64_t(blocks) : 0;
}

void globalMotion(const BlockMatch *records, int64_t blocks, NeighbourFrameResult &result) {
  int64_t sx = 0;
  int64_t sy = 0;
  int64_t n = 0;
  for (int64_t b = 0; b < blocks; ++b) {
    if (records[b].reliable != 0) {
      sx += records[b].dx;
      sy += records[b].dy;
      ++n;
    }
  }
  // Integer division rounds toward zero: a sum of -7 over 2 blocks gives -3. With no reliable
  // block the motion is reported as 0.
  result.globalDx = n > 0 ? sx / n : 0;
  result.globalDy = n > 0 ? sy / n : 0;
}

/// Channels 1 and 2 on two threads beside channel 0 when the engine may use more than one thread;
/// else 1, 2, 0 in turn. Grey frames have channel 0 only.
void blendChannels(ChannelBlendWork (&work)[3], bool grey) {
  if (grey) {
    runChannelBlend(work[0]);
    return;
  }
  if (processorThreadCount() > 1) {
    std::vector<std::unique_ptr<FilterWorkerThread>> threads;
    for (int c = 1; c <= 2; ++c) {
      auto thread = std::make_unique<FilterWorkerThread>();
      thread->setChannel(work[c]);
      thread->start();
      threads.push_back(std::move(thread));
    }
    runChannelBlend(work[0]);
    // The join must come before the return, because the work items and their buffers belong to the
    // caller's current neighbour.
    joinWorkers(threads);
    return;
  }
  runChannelBlend(work[1]);
  runChannelBlend(work[2]);
  runChannelBlend(work[0]);
}

} // namespace

// Maps list positions to signed frame distances: indices 0, 1, 2, 3 give 1, -1, 2, -2.
int64_t neighbourOffset(int64_t index) {
  return index % 2 == 0 ? (index + 2) / 2 : -(index + 1) / 2;
}

namespace motionjob {

float decideGain(float gain, float madBefore, float madAfter) {
  float v = 0.0f;
  // A zero difference afterwards would divide by zero: any improvement then takes the full gain,
  // and no difference at all leaves 1.
  if (madAfter == 0.0f)
    v = madBefore > 0.0f ? 1.0f : 0.0f;
  else
    v = std::clamp(madBefore * ((0.5f / (1.75f * madAfter)) / 0.25f) - 1.5f, 0.0f, 1.0f);
  return (1.0f - v) + gain * v;
}

} // namespace motionjob

// The body of each worker, run by the calling thread as well. Workers share the state and the
// frame set, draw neighbours from a common counter, and each needs its own stack. For one
// neighbour it searches motion, marks reliable blocks, optionally measures the frame difference,
// then blends the channels into the output.
void compensateNeighbourFrames(TemporalFilterState &state, Image *const *neighbours, const Image &centre,
                               Image *const *outputs, NeighbourFrameResult *results, GrowingMemoryStack *stack) {
  FrameWorkSet &set = *state.currentSet;
  const int64_t count = set.neighbourCount;
  const int64_t levels = set.levelCount;
  const bool transfer = set.transferMemory != 0;
  // Declared before the stack frame so that it is destroyed after it: the device slot is held
  // until the host memory has been popped.
  WorkerGpu gpu(count);
  MemStackFrame frame(stack);
  FramePopGuard<MemStackFrame> popAll(frame);

  int64_t recordCount = 0;
  for (int64_t l = 0; l < levels; ++l)
    recordCount += set.blocksX[l] * set.blocksY[l];
  BlockMatch *all = nullptr;
  frame.push(kTagBlockRecords, {{&all, uint64_t(recordCount) * sizeof(BlockMatch)}});
  BlockMatch *levelRecords[kMaxFrameLevels] = {};
  // All levels share one allocation, level 0 first, so each level starts where the finer one ends.
  for (int64_t l = 0, start = 0; l < levels; ++l) {
    levelRecords[l] = all + start;
    start += set.blocksX[l] * set.blocksY[l];
  }
  const int64_t coarsest = levels - 1;
  const int64_t coarseBlocks = set.blocksX[coarsest] * set.blocksY[coarsest];
  const int64_t blocks0 = set.blocksX[0] * set.blocksY[0];

  const uint64_t perBlockBytes = uint64_t(blocks0) * sizeof(float);
  const uint64_t bandBytes = uint64_t(bandBufferBytes(set.width, set.sampleType));
  // height + 16 row pointers, with room to spare.
  const uint64_t tableBytes = uint64_t(set.height) * 8 + 128;
  // Which worker converts a frame or measures a neighbour changes from job to job. One block above
  // the records big enough for either, cached from the first job on, keeps every later job free of
  // allocations whichever frames this worker gets.
  // List pushes round every buffer up to 32 bytes.
  const uint64_t roundUp = 31;
  const uint64_t neighbourBytes =
      3 * (((perBlockBytes + roundUp) & ~roundUp) + ((bandBytes + roundUp) & ~roundUp) + ((tableBytes + roundUp) & ~roundUp));
  // The pop follows at once because the purpose is to leave a large enough block cached in the
  // stack, not to use it here.
  stack->push(std::max(neighbourBytes, uint64_t(set.planes[0][0].bufferSize)), kTagNeighbourFrame);
  stack->pop();

  // The null arguments ask for no block means; runFilterJob has already put the centre's into the
  // state.
  const PaddedPlane *centrePlanes = acquirePlaneCache(set, centre, nullptr, nullptr, nullptr, stack);
  int64_t g = gpu.prepare(state, set, centrePlanes);
  for (;;) {
    if (askStop(state))
      break;
    // The counter hands each index to one worker. It runs past count, since every worker that
    // finishes normally draws one index too many and leaves.
    const int64_t index = atomicAdd(state.nextNeighbour, 1);
    if (index >= count)
      break;
    Image &neighbour = *neighbours[index];
    NeighbourFrameResult &result = results[index];
    const PaddedPlane *planes = acquirePlaneCache(set, neighbour, nullptr, nullptr, nullptr, stack);

    // The coarsest level predicts no motion.
    if (g != coarsest) {
      clearCoarsestRecords(levelRecords[coarsest], coarseBlocks);
      // With g at -1 this covers all levels down to 0; otherwise it stops above g and leaves its
      // records as the prediction for the device.
      runBlockSearch(state, planes, centrePlanes, levelRecords, coarsest, g + 1);
    }
    // The fine levels on the device; after a GPU error this worker stays on the processor.
    if (g >= 0 && !gpu.search(state, planes, centrePlanes, levelRecords, index, g, stack)) {
      // When the device was to start at the coarsest level, the clearing above was skipped and is
      // made up for here. Otherwise the levels above g are already searched and remain valid.
      if (g == coarsest)
        clearCoarsestRecords(levelRecords[coarsest], coarseBlocks);
      runBlockSearch(state, planes, centrePlanes, levelRecords, g, 0);
      g = -1;
    }
    const uint64_t mean = markReliableBlocks(levelRecords[0], blocks0);
    // A block has 16 x 16 = 256 samples, so this is the mean cost per sample.
    result.meanCost = float(mean) / 256.0f;

    // Stopping here leaves this neighbour's output unallocated and its later results unset.
    if (askStop(state))
      break;

    if (result.measureDifference == 1) {
      // The reference is the frame one step nearer the centre. Index 4 has distance 3 and is
      // compared with neighbours[2] at distance 2; index 5 has distance -3 and takes
      // neighbours[3]. Distances 1 and -1 use the centre itself.
      const int64_t u = neighbourOffset(index);
      const PaddedPlane *reference = centrePlanes;
      if (u > 1)
        reference = acquirePlaneCache(set, *neighbours[2 * u - 4], nullptr, nullptr, nullptr, stack);
      else if (u < -1)
        reference = acquirePlaneCache(set, *neighbours[-2 * u - 3], nullptr, nullptr, nullptr, stack);
      result.meanDifference = meanFrameDifference(planes[0], reference[0], levelRecords[0], blocks0);
    } else {
      // All bits set means not measured, which keeps it apart from a true difference of 0.
      result.meanDifference = ~uint64_t(0);
    }

    Image &output = *outputs[index];
    // Chooses the kind of memory, so it has to precede the allocation.
    output.setUseTransferMemory(transfer);
    output.allocate(neighbour.width, neighbour.height, neighbour.sampleType, neighbour.gray, false, false);

    MemStackFrame neighbourFrame(stack);
    FramePopGuard<MemStackFrame> popNeighbour(neighbourFrame);
    float *perBlock[3] = {};
    void *band[3] = {};
    void **rowTables[3] = {};
    neighbourFrame.push(kTagNeighbourFrame,
                        {{&perBlock[0], perBlockBytes}, {&perBlock[1], perBlockBytes}, {&perBlock[2], perBlockBytes},
                         {&band[0], bandBytes}, {&band[1], bandBytes}, {&band[2], bandBytes}, {&rowTables[0], tableBytes},
                         {&rowTables[1], tableBytes}, {&rowTables[2], tableBytes}});
    ChannelBlendWork work[3];
    // Each channel gets its own band buffer, row table, per-block array and result, so the three
    // blends can run at the same time; they share the level-0 records.
    for (int c = 0; c < 3; ++c) {
      work[c].state = &state;
      work[c].source = neighbour.planes[c];
      work[c].destination = output.planes[c];
      work[c].width = set.width;
      work[c].height = set.height;
      work[c].sampleType = set.sampleType;
      work[c].records = levelRecords[0];
      work[c].blocksX = set.blocksX[0];
      work[c].blocksY = set.blocksY[0];
      work[c].bandBuffer = band[c];
      work[c].rowTable = rowTables[c];
      work[c].centreMeans = state.centreMeans[c];
      work[c].perBlock = perBlock[c];
      work[c].result = &result.channel[c];
    }
    blendChannels(work, neighbour.gray);
    neighbourFrame.popAll();
    // Whoever writes pixels stamps them.
    output.updateChecksum();

    globalMotion(levelRecords[0], blocks0, result);
    // Must follow the blend, whose work items point to these channel results.
    for (ChannelMatch &match : result.channel)
      match.gain = motionjob::decideGain(match.gain, match.madBefore, match.madAfter);
    // Each finished neighbour adds an equal part: a share of 0.5 over 10 neighbours adds 0.05
    // each.
    if (state.progress != nullptr)
      atomicAdd(*state.progress, state.progressShare / float(count));
  }
  // Both a cancel and an exhausted counter leave the loop by break, so either way the worker is
  // counted out.
  atomicAdd(state.activeWorkers, -1);
}

// Runs one job: checks the frames, picks and prepares the frame set, caches the centre, then
// spreads the neighbours over workers and waits for them. stacks needs one entry per worker, the
// first for the calling thread. Returns false when the job was cancelled.
bool runFilterJob(TemporalFilterState &state, Image *const *neighbours, Image *const *outputs, Image &centre,
                  int32_t fieldMode, int64_t count, uint8_t outsideFill, NeighbourFrameResult *results,
                  GrowingMemoryStack *stacks) {
  checkFrames(neighbours, outputs, centre, count, results);
  state.cancelRequested.store(0, std::memory_order_relaxed);
  // A frame never stamped would match a slot never filled; its stamp is computed now.
  if (centre.contentStamp == 0)
    centre.updateChecksum();
  for (int64_t i = 0; i < count; ++i)
    if (neighbours[i]->contentStamp == 0)
      neighbours[i]->updateChecksum();

  // Field mode 2 works in the second set and the other modes in the first, so mode 0 has no need
  // of the second and frees it.
  if (fieldMode == 0)
    releaseFrameSet(state.frameSets[1]);
  FrameWorkSet &set = fieldMode == 2 ? state.frameSets[1] : state.frameSets[0];
  state.currentSet = &set;
  const bool transfer = liveGPUSettings.enabledDeviceCount != 0;

  // A matching set is kept with its slots, so frames cached by an earlier job can be found again
  // by stamp. The memory kind is part of the test because it was fixed when the planes were
  // allocated.
  const bool reusable = set.slotCount > 0 && set.width == centre.width && set.height == centre.height &&
                        set.sampleType == centre.sampleType && set.neighbourCount == count &&
                        (set.transferMemory != 0) == transfer;
  if (!reusable)
    rebuildFrameSet(set, centre, count, transfer);
  recountUses(set, neighbours, count, centre);
  set.mark = 1;
  state.outsideFill = outsideFill;

  // Done on the calling thread before any worker starts, since the workers read these centre means
  // without computing them.
  acquirePlaneCache(set, centre, &state.centreMeans[0], &state.centreMeans[1], &state.centreMeans[2], &stacks[0]);

  int64_t n = std::min<int64_t>(count, processorThreadCount());
  if (gpuManager != nullptr) {
    // In GPU-only mode the free device passes set the number of workers: 6 neighbours, 8 threads
    // and 2 free passes give 2 workers. With no pass free, the processor's count stands.
    const uint64_t k = gpuManager->countFreeDeviceSlots(kDevicePassLimit);
    if (liveGPUSettings.useOnlyGPU != 0 && k > 0)
      n = std::min<int64_t>(count, int64_t(k));
  }
  // Both counters must be set before the first thread starts, as workers change them at once.
  state.activeWorkers.store(n);
  state.nextNeighbour.store(0);

  if (count > 0) {
    std::vector<std::unique_ptr<FilterWorkerThread>> workers;
    // Starts n - 1 threads; the calling thread is the last worker and uses stacks[0], so thread i
    // takes stacks[i + 1].
    for (int64_t i = 0; i + 1 < n; ++i) {
      auto worker = std::make_unique<FilterWorkerThread>();
      worker->setNeighbours(state, &stacks[i + 1], neighbours, outputs, centre, results);
      worker->start();
      workers.push_back(std::move(worker));
    }
    compensateNeighbourFrames(state, neighbours, centre, outputs, results, &stacks[0]);
    joinWorkers(workers);
  }
  // Asks once more so that a termination arriving after the workers' last check is still reported,
  // also for a job without neighbours.
  askStop(state);
  return !state.isCancelled();
}
