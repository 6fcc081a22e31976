// The block search stage on the device: buffers, the level loop of the motion module's steps and
// the level-0 download.
#include "engine/filter/GPUBlockSearch.h"

#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/filter/GPUMotionFrontEnd.h"
#include "engine/foundation/MemStackFrame.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Runs the block search of one neighbour frame on the calling thread's device, from level g down
// to level 0. The centre's planes are uploaded separately by `uploadCentrePlanesToGpu`, so the
// caller can hand the same views to `searchBlocksOnGpu`. That function pushes the neighbour's
// planes, one state buffer for all levels and an exchange buffer, seeds level g, and runs
// `searchLevel` per level, with `gpuMotionOp19` called between a level and the next finer one.
// Level 0's result comes back through the exchange buffer and is checked before the records are
// written. Device failures end in a flag and a false return.
constexpr uint64_t kTagBlockState = 0xb909f290;
constexpr uint64_t kTagExchange = 0x983f0c91;
constexpr int64_t kMirrorMargin = 8;
// Rounds of the step search from step 2 (2, 1) and of the window search (step 1).
constexpr int kStepRounds = 2;

// Field numbers the host copies (as in the kernel source).
enum StateField : int64_t {
  // Each number counts whole fields of `fieldStride` 32-bit values from the level's state start. A
  // copy of two fields also takes the unnamed following one: `fDX` to `fPredictionDX` moves fields
  // 2 and 3 to 14 and 15.
  fX = 0,
  fDX = 2,
  fCost = 12,
  fStart = 13,
  fPredictionDX = 14,
  fSearchX = 16,
  fSearchBest = 19,
  fReferenceX = 21,
  fBestX = 23,
  fBest = 25,
  fStart2 = 27,
};

// Adding 3 and clearing the low two bits rounds up, so 5 blocks give a stride of 8 and each field
// starts a multiple of 16 bytes into its level's state.
int64_t roundUp4(int64_t n) {
  return (n + 3) & ~int64_t(3);
}

// View offsets count elements, not bytes: 32 bytes on a view of 4-byte elements add 8. `bytes`
// must be a multiple of the element size, as the division drops a remainder.
GPUBufferView offsetBytes(GPUBufferView view, uint64_t bytes) {
  const uint64_t unit = uint64_t(1) << (uint32_t(view.sizeLog2) & 63);
  view.offset += bytes / unit;
  return view;
}

// Moves whole fields on the device, padding included. With a stride of 8 a field has 32 bytes, so
// field 13 starts at byte 416 of the level's state.
void copyFields(GPUApi &api, const GPUMotionLevel &level, int64_t from, int64_t to, int64_t count) {
  const uint64_t fieldBytes = uint64_t(level.fieldStride) * 4;
  const uint64_t base = level.state.byteOffset();
  api.memcpyDtoD(level.state.handle, base + uint64_t(from) * fieldBytes, level.state.handle,
                 base + uint64_t(to) * fieldBytes, uint64_t(count) * fieldBytes);
}

// Sends `height * stride` bytes from pixel (0, 0) on, to the same distance from the buffer start
// as on the host. The margin rows above are not sent.
void copyPlaneRows(GPUApi &api, const PaddedPlane &plane, const GPUBufferView &buffer) {
  api.memcpyHtoD(plane.data, buffer.handle, buffer.byteOffset() + uint64_t(plane.data - plane.buffer),
                 uint64_t(plane.height * plane.stride));
}

// Pops the pushes of one `pushArray` when the scope ends.
class ArrayPopGuard {
public:
  explicit ArrayPopGuard(GPUMemoryStack *stack) : m_stack(stack) {}
  ~ArrayPopGuard() {
    // A push that threw left nothing to pop, so only a push confirmed by `pushed()` is undone.
    if (m_pushed)
      m_stack->pop();
  }
  // A copy would pop the same push a second time.
  ArrayPopGuard(const ArrayPopGuard &) = delete;
  ArrayPopGuard &operator=(const ArrayPopGuard &) = delete;
  void pushed() { m_pushed = true; }

private:
  GPUMemoryStack *m_stack;
  bool m_pushed = false;
};

// One level: the step search from the prediction, the candidate's search, the decision and the
// window of undecided blocks.
void searchLevel(GPUApi &api, const GPUMotionLevel &level) {
  // The upload brings no mirrored margins for the neighbour, so they are made here before the
  // level's first search step.
  gpuMirrorPlaneBorders(level.neighbour, level.width, level.height, level.stride, kMirrorMargin);
  gpuMotionOp5(level);
  copyFields(api, level, fStart, fSearchBest, 1);
  copyFields(api, level, fDX, fPredictionDX, 2);
  gpuMotionOp7(level, 0);
  copyFields(api, level, fX, fReferenceX, 2);
  for (int round = 0; round < kStepRounds; ++round) {
    gpuMotionOp9(level);
    gpuMotionOp13(level);
  }
  // The second search below overwrites field 19 with `fStart2`, so the first search's position and
  // best value are put aside in fields 23 to 25 first.
  copyFields(api, level, fSearchX, fBestX, 2);
  copyFields(api, level, fSearchBest, fBest, 1);
  gpuMotionOp14(level);
  gpuMotionOp15(level);
  gpuMotionOp7(level, 1);
  // The second search begins from `fStart2` where the first began from `fStart`; the rounds
  // themselves are the same.
  copyFields(api, level, fStart2, fSearchBest, 1);
  for (int round = 0; round < kStepRounds; ++round) {
    gpuMotionOp9(level);
    gpuMotionOp13(level);
  }
  gpuMotionOp16(level);
  gpuMotionOp6(level);
  gpuMotionOp8(level);
  gpuMotionOp11(level);
  gpuMotionOp13(level);
  gpuMotionOp17(level);
}

} // namespace

void uploadCentrePlanesToGpu(const PaddedPlane *centrePlanes, int64_t g, GPUMemoryStack *gpuStack,
                             GPUBufferView *views) {
  std::vector<int64_t> sizes(size_t(g + 1));
  for (int64_t l = 0; l <= g; ++l) {
    sizes[size_t(l)] = centrePlanes[l].bufferSize;
    views[l] = GPUBufferView{};
  }
  // One push covers all levels, so one pop releases them. It stands outside the try block because
  // a failed push must not be popped; after success the caller owns the pop.
  gpuStack->pushArray(g + 1, sizes.data(), views);
  try {
    GPUApi *api = currentGpuApi();
    if (api == nullptr)
      throw GPUError(GPUError::makeCode(GPUError::kNoDevice, 0, gekNotInitialized), "no GPU interface");
    for (int64_t l = g; l >= 0; --l)
      copyPlaneRows(*api, centrePlanes[l], views[l]);
  } catch (...) {
    gpuStack->pop();
    throw;
  }
}

namespace blocksearch {

bool unpackDownloadedRecords(const int32_t *download, int64_t blocksX, int64_t blocksY, int64_t width, int64_t height,
                             BlockMatch *records) {
  const int64_t n = blocksX * blocksY;
  // The positions are the host's: a record whose downloaded position differs is device damage.
  for (int64_t r = 0; r < blocksY; ++r)
    for (int64_t c = 0; c < blocksX; ++c) {
      const int64_t b = r * blocksX + c;
      // The last column is pulled back inside the plane: at width 40 the block c = 2 starts at
      // min(32, 24) = 24 and overlaps its left neighbour. Both plane sides must be at least 16.
      const int64_t x = std::min<int64_t>(16 * c, width - 16);
      const int64_t y = std::min<int64_t>(16 * r, height - 16);
      if (download[3 * n + b] != x || download[4 * n + b] != y)
        return false;
    }
  // Runs only after every position has passed, so a false return never leaves the records half
  // written.
  for (int64_t b = 0; b < n; ++b) {
    BlockMatch &rec = records[b];
    rec.cost = uint32_t(download[b]);
    rec.dx = download[n + b];
    rec.dy = download[2 * n + b];
    rec.x = download[3 * n + b];
    rec.y = download[4 * n + b];
  }
  return true;
}

} // namespace blocksearch

bool searchBlocksOnGpu(TemporalFilterState &state, const PaddedPlane *neighbourPlanes, const PaddedPlane *centrePlanes,
                       BlockMatch *const *levelRecords, int64_t /*neighbourIndex*/,
                       const GPUBufferView *centreDeviceBuffers, int64_t g, GrowingMemoryStack *stack,
                       GPUMemoryStack *gpuStack) {
  const FrameWorkSet &set = *state.currentSet;
  const bool coarsest = g == set.levelCount - 1;
  const int64_t n0 = set.blocksX[0] * set.blocksY[0];
  const int64_t ng = set.blocksX[g] * set.blocksY[g];
  // The buffer serves both directions: 10 values per level-g block going up (dx, dy, four
  // candidate pairs) and 5 per level-0 block coming down. With g = 0 and 100 blocks the upload
  // decides: 1000 values, 4000 bytes.
  const uint64_t exchangeBytes = uint64_t(std::max(5 * n0, 10 * ng)) * 4;

  MemStackFrame hostFrame(stack);
  FramePopGuard<MemStackFrame> popHost(hostFrame);
  // Declared in push order, so that the pops run the other way.
  ArrayPopGuard popNeighbour(gpuStack);
  GpuMemStackFrame deviceFrame(gpuStack);
  FramePopGuard<GpuMemStackFrame> popDevice(deviceFrame);
  try {
    GPUApi *api = currentGpuApi();
    if (api == nullptr)
      throw GPUError(GPUError::makeCode(GPUError::kNoDevice, 0, gekNotInitialized), "no GPU interface");

    GPUBufferView neighbourBuffers[kMaxFrameLevels] = {};
    int64_t sizes[kMaxFrameLevels] = {};
    for (int64_t l = 0; l <= g; ++l)
      sizes[l] = neighbourPlanes[l].bufferSize;
    gpuStack->pushArray(g + 1, sizes, neighbourBuffers);
    // Set only once the push has returned; before that the guard must not pop.
    popNeighbour.pushed();

    GPUMotionLevel levels[kMaxFrameLevels];
    int64_t stateBytes = 0;
    for (int64_t l = 0; l <= g; ++l) {
      levels[l].fieldStride = roundUp4(set.blocksX[l] * set.blocksY[l]);
      stateBytes += kMotionStateFields * levels[l].fieldStride * 4;
    }
    GPUBufferView stateAll{0, 0, 2};
    GPUBufferView exchange{0, 0, 2};
    deviceFrame.push(kTagBlockState, {{&stateAll, stateBytes}, {&exchange, int64_t(exchangeBytes)}});
    int32_t *host = nullptr;
    void *spare1 = nullptr;
    void *spare2 = nullptr;
    const uint64_t spareBytes = uint64_t((n0 + 255) / 256) * 4;
    // One push: the block the job keeps above its records for each neighbour holds it, so later
    // jobs allocate nothing whichever worker searches on the device.
    hostFrame.push(kTagExchange, {{&host, exchangeBytes}, {&spare1, spareBytes}, {&spare2, spareBytes}});

    // The level states lie one after another from level 0 to g, so all bytes before level g's
    // state belong to finer levels. The clearing further down relies on this.
    uint64_t stateOffset = 0;
    for (int64_t l = 0; l <= g; ++l) {
      GPUMotionLevel &level = levels[l];
      const PaddedPlane &plane = neighbourPlanes[l];
      level.state = offsetBytes(stateAll, stateOffset);
      stateOffset += uint64_t(kMotionStateFields * level.fieldStride * 4);
      level.neighbour = neighbourBuffers[l];
      level.neighbour.sizeLog2 = 0;
      // The offset is taken from the untouched `neighbourBuffers[l]`, since `level.neighbour`
      // already counts in bytes while its offset is still in the old unit.
      level.neighbour.offset = neighbourBuffers[l].byteOffset() + uint64_t(plane.data - plane.buffer);
      level.centre = centreDeviceBuffers[l];
      level.centre.sizeLog2 = 0;
      level.centre.offset =
          centreDeviceBuffers[l].byteOffset() + uint64_t(centrePlanes[l].data - centrePlanes[l].buffer);
      level.width = plane.width;
      level.height = plane.height;
      level.stride = plane.stride;
      level.blocksX = set.blocksX[l];
      level.blocksY = set.blocksY[l];
    }

    for (int64_t l = 0; l <= g; ++l)
      copyPlaneRows(*api, neighbourPlanes[l], neighbourBuffers[l]);

    if (!coarsest) {
      const BlockMatch *records = levelRecords[g];
      for (int64_t b = 0; b < ng; ++b) {
        host[b] = records[b].dx;
        host[ng + b] = records[b].dy;
        for (int k = 0; k < 4; ++k) {
          // With ng = 10, block 3 and k = 1, candDx goes to 20 + 12 + 1 = 33 and candDy to 73.
          host[2 * ng + 4 * b + k] = records[b].candDx[k];
          host[6 * ng + 4 * b + k] = records[b].candDy[k];
        }
      }
      api->memcpyHtoD(host, exchange, uint64_t(10 * ng) * 4);
    }

    const GPUMotionLevel &first = levels[g];
    const uint64_t fieldBytes = uint64_t(first.fieldStride) * 4;
    // Must come before the exchange buffer is cleared, or the uploaded predictions would be lost.
    gpuMotionOp22(first, exchange, coarsest);
    // Together with the next call this clears fields 0, 1 and 12 onwards; fields 2 to 11 keep what
    // they hold after the seeding step.
    gpuMathClear(first.state, 2 * fieldBytes);
    gpuMathClear(offsetBytes(first.state, uint64_t(fCost) * fieldBytes),
                 uint64_t(kMotionStateFields - fCost) * fieldBytes);
    // The byte count is the distance to level g's state, so it is 0 when g is 0.
    gpuMathClear(stateAll, uint64_t(first.state.byteOffset() - stateAll.byteOffset()));
    gpuMathClear(exchange, exchangeBytes);

    for (int64_t l = g; l >= 0; --l) {
      searchLevel(*api, levels[l]);
      if (l > 0)
        gpuMotionOp19(levels[l], levels[l - 1]);
    }

    gpuMotionOp23(levels[0], exchange);
    api->memcpyDtoH(exchange, host, uint64_t(5 * n0) * 4);
    if (!blocksearch::unpackDownloadedRecords(host, set.blocksX[0], set.blocksY[0], centrePlanes[0].width,
                                              centrePlanes[0].height, levelRecords[0])) {
      state.gpuErrorOccurred.store(1);
      return false;
    }
  } catch (const GPUError &) {
    // Only `GPUError` becomes a false return. The guards pop the stacks on this path as on the
    // others.
    state.gpuErrorOccurred.store(1);
    return false;
  }
  return true;
}
