// Storage of the motion module table and the slots that a back end leaves without kernels.
#include "engine/filter/GPUMotionFrontEnd.h"

#include "engine/filter/GPUPlaneTransfer.h"
#include "engine/gpu/GPUManager.h"

#include <algorithm>

// Turns each motion step into a GPU launch: it picks the calling thread's module from this table,
// sizes the work groups from the thread's record, packs buffers and scalar words, and calls one
// virtual slot of the module. Mirroring goes through two ordered stages, while the block search
// steps work on the state and planes of a GPUMotionLevel. Calls with nothing to do return before
// the module is looked up, so an empty level or margin succeeds even with no module installed. The
// table is read without a lock, so it has to be filled before any thread launches work. The slot
// bodies at the end are the defaults, which report an unsupported slot.
GPUMotionModule *gpuMotionModuleTable[2] = {nullptr, nullptr};

namespace {
// GPU error code of a motion call without a module (no GPU layer yet, or torn down).
constexpr uint32_t kNoMotionModuleCode = 0x3A7D0004;
// The group size of a thread without a record or of a limit that was never filled.
constexpr uint64_t kFallbackLimit = 256;
// Used for both dimensions of the second mirror stage, so without a record its groups are at most
// 16 x 16.
constexpr uint64_t kFallbackTileHeight = 16;
constexpr uint64_t kDefaultMotionLimit = 700;

// Converts the null that currentGpuMotionModule may return into a GPUError, so the launching code
// can use the reference unchecked.
GPUMotionModule &threadModule() {
  GPUMotionModule *module = currentGpuMotionModule();
  if (module == nullptr)
    throw GPUError(kNoMotionModuleCode, "GPU motion module not available.");
  return *module;
}

// The member pointer selects which limit to read, so one helper serves them all. The result is
// above zero as long as the fallback is, and the group divisions below rely on that.
uint64_t threadLimit(uint64_t GPUThreadRecord::*field, uint64_t fallback) {
  const GPUThreadRecord *record = currentGPUThreadRecord();
  // A missing record and a field still at 0 take the same path, so a stored 0 can't express a
  // limit of zero.
  const uint64_t limit = record != nullptr ? record->*field : 0;
  return limit > 0 ? limit : fallback;
}

using MirrorSlot = void (GPUMotionModule::*)(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t,
                                             uint64_t);

// Both stages, the second from the first margin row; `origin` and `rowUnits` in the kernels' unit.
// A stage without work is not launched: drivers refuse empty grids.
void mirrorTwoStages(MirrorSlot rows, MirrorSlot columns, uint64_t handle, uint64_t origin, uint64_t rowUnits,
                     int64_t width, int64_t height, int64_t stride, int64_t margin) {
  // Besides avoiding empty grids, this check keeps negative sizes away from the unsigned casts
  // below, where they would become huge counts.
  if (margin <= 0 || width <= 0 || height <= 0)
    return;
  // Fetched once before either launch, so both stages go to the same module and a missing one
  // throws before anything is enqueued.
  GPUMotionModule &module = threadModule();
  const uint64_t w = uint64_t(width), h = uint64_t(height), m = uint64_t(margin), s = uint64_t(stride);
  GPULaunch first;
  first.groupSize[0] = std::min(w, threadLimit(&GPUThreadRecord::motionWord1, kFallbackLimit));
  // Rounds up so that a partial group still covers the last columns: width 1920 with groups of 256
  // gives (1920 + 255) / 256 = 8 groups, or 2048 items for 1920 columns. The true width is passed
  // along as an argument.
  first.groups[0] = (w + first.groupSize[0] - 1) / first.groupSize[0];
  // One group row for each margin row, above and below together: margin 8 gives 16.
  first.groups[1] = 2 * m;
  (module.*rows)(first, {handle, origin}, w, h, s, m);
  // The second stage also runs over the margin rows that the first has just filled, which is how
  // the corners get their values. Swapping the stages would build the corners from unfilled rows.
  // Its origin moves back by `margin` rows in unsigned arithmetic, so the plane must begin at
  // least that many rows into its buffer.
  const uint64_t tallHeight = h + 2 * m;
  GPULaunch second;
  // The left and right margins form one grid 2 x margin wide. With margin 8, height 1080 and the
  // fallback limits, a group is 16 x 16 and the grid is 1 x 69 groups, since 1096 rows round up
  // from 68.5.
  second.groupSize[0] = std::min(2 * m, threadLimit(&GPUThreadRecord::motionTileHeight, kFallbackTileHeight));
  second.groupSize[1] = std::min(tallHeight, threadLimit(&GPUThreadRecord::motionWord2By16, kFallbackTileHeight));
  second.groups[0] = (2 * m + second.groupSize[0] - 1) / second.groupSize[0];
  second.groups[1] = (tallHeight + second.groupSize[1] - 1) / second.groupSize[1];
  (module.*columns)(second, {handle, origin - rowUnits * m}, w, tallHeight, s, m);
}
GPULaunch blockLaunch(uint64_t n, uint64_t limit) {
  GPULaunch launch;
  // The lower bound of 1 keeps the division on the next line valid even for a count of 0.
  launch.groupSize[0] = std::max<uint64_t>(1, std::min(n, limit));
  // With 1000 blocks and a limit of 256 this gives 4 groups, so 1024 items for 1000 blocks. The
  // surplus is why the steps also pass the exact count as a word.
  launch.groups[0] = (n + launch.groupSize[0] - 1) / launch.groupSize[0];
  return launch;
}

uint64_t groupLimit() {
  return threadLimit(&GPUThreadRecord::motionGroupLimit, kFallbackLimit);
}

// Offsets are handed over in elements, here of 4 bytes, to match the 32-bit state fields; the byte
// planes use the variant below.
GPUKernelBuffer ints(const GPUBufferView &view) {
  return {view.handle, gpuViewOffsetInUnits(view, 4)};
}
GPUKernelBuffer bytes(const GPUBufferView &view) {
  return {view.handle, gpuViewOffsetInUnits(view, 1)};
}

using StepSlot = void (GPUMotionModule::*)(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *,
                                           size_t);

// State only: (state; count, field stride).
void stateStep(StepSlot slot, const GPUMotionLevel &level) {
  const uint64_t n = uint64_t(level.blockCount());
  if (n == 0)
    return;
  const GPUKernelBuffer buffers[1] = {ints(level.state)};
  // The field stride travels with the count because the two can differ: 99 blocks have a stride of
  // 100, which puts field 3 of block 5 at element 305.
  const uint64_t words[2] = {n, uint64_t(level.fieldStride)};
  (threadModule().*slot)(blockLaunch(n, groupLimit()), buffers, 1, words, 2);
}

// State and both planes: (state, neighbour, centre; count, field stride, width, height, stride).
void planeStep(StepSlot slot, const GPUMotionLevel &level) {
  const uint64_t n = uint64_t(level.blockCount());
  if (n == 0)
    return;
  // These arrays live on this stack frame, so a slot that enqueues work must take what it needs
  // from them before it returns. The literal counts in the call have to match the array sizes.
  const GPUKernelBuffer buffers[3] = {ints(level.state), bytes(level.neighbour), bytes(level.centre)};
  const uint64_t words[5] = {n, uint64_t(level.fieldStride), uint64_t(level.width), uint64_t(level.height),
                             uint64_t(level.stride)};
  (threadModule().*slot)(blockLaunch(n, groupLimit()), buffers, 3, words, 5);
}
} // namespace

GPUMotionModule *currentGpuMotionModule() {
  // As for the math module: a thread without an interface uses index 0.
  GPUApi *api = currentGpuApi();
  // Only an exact match with the second table entry selects index 1; every other interface falls
  // to index 0.
  const int index = (api != nullptr && api == gpuApiTable[1]) ? 1 : 0;
  return gpuMotionModuleTable[index];
}

void gpuMirrorPlaneBorders(const GPUBufferView &plane, int64_t width, int64_t height, int64_t stride, int64_t margin) {
  // Returns before the view's offset is converted, so a plane without a margin never has its view
  // examined.
  if (margin <= 0)
    return;
  mirrorTwoStages(&GPUMotionModule::mirrorStage1, &GPUMotionModule::mirrorStage2, plane.handle,
                  gpuViewOffsetInUnits(plane, 1), uint64_t(stride), width, height, stride, margin);
}

void gpuMirrorPlaneBordersByteStride(const GPUBufferView &plane, int64_t width, int64_t height, int64_t stride,
                                     int64_t margin) {
  if (margin <= 0)
    return;
  // Only the origin and the step back to the first margin row are in floats; the stride passed to
  // the kernels stays in bytes. A stride of 2048 bytes and a margin of 8 move the origin back 8 x
  // 512 = 4096 floats. The stride must be a multiple of 4, or the division would drop the
  // remainder and shift that origin.
  mirrorTwoStages(&GPUMotionModule::mirrorByteStrideStage1, &GPUMotionModule::mirrorByteStrideStage2, plane.handle,
                  gpuViewOffsetInUnits(plane, 4), uint64_t(stride) / 4, width, height, stride, margin);
}

void gpuMotionOp5(const GPUMotionLevel &level) {
  const uint64_t n = uint64_t(level.blockCount());
  if (n == 0)
    return;
  const GPUKernelBuffer buffers[3] = {ints(level.state), bytes(level.neighbour), bytes(level.centre)};
  // Differs from planeStep's words by `blocksX` in third place, which is why this step packs its
  // own.
  const uint64_t words[6] = {n,
                             uint64_t(level.fieldStride),
                             uint64_t(level.blocksX),
                             uint64_t(level.width),
                             uint64_t(level.height),
                             uint64_t(level.stride)};
  threadModule().motionOp5(blockLaunch(n, groupLimit()), buffers, 3, words, 6);
}

void gpuMotionOp6(const GPUMotionLevel &level) {
  // The member pointer names a virtual slot, so the call inside stateStep still dispatches to the
  // back end's override.
  stateStep(&GPUMotionModule::motionOp6, level);
}

void gpuMotionOp7(const GPUMotionLevel &level, int64_t mode) {
  const uint64_t n = uint64_t(level.blockCount());
  if (n == 0)
    return;
  const GPUKernelBuffer buffers[1] = {ints(level.state)};
  const uint64_t words[5] = {n, uint64_t(level.fieldStride), uint64_t(mode), uint64_t(level.width),
                             uint64_t(level.height)};
  threadModule().motionOp7(blockLaunch(n, groupLimit()), buffers, 1, words, 5);
}

void gpuMotionOp8(const GPUMotionLevel &level) {
  planeStep(&GPUMotionModule::motionOp8, level);
}

void gpuMotionOp9(const GPUMotionLevel &level) {
  planeStep(&GPUMotionModule::motionOp9, level);
}

void gpuMotionOp11(const GPUMotionLevel &level) {
  planeStep(&GPUMotionModule::motionOp11, level);
}

void gpuMotionOp13(const GPUMotionLevel &level) {
  stateStep(&GPUMotionModule::motionOp13, level);
}

void gpuMotionOp14(const GPUMotionLevel &level) {
  planeStep(&GPUMotionModule::motionOp14, level);
}

void gpuMotionOp15(const GPUMotionLevel &level) {
  const uint64_t n = uint64_t(level.blockCount());
  if (n == 0)
    return;
  const GPUKernelBuffer buffers[3] = {ints(level.state), bytes(level.neighbour), bytes(level.centre)};
  // Takes the same three buffers as planeStep but only the stride of the plane geometry, so the
  // word order differs from there.
  const uint64_t words[3] = {n, uint64_t(level.fieldStride), uint64_t(level.stride)};
  threadModule().motionOp15(blockLaunch(n, groupLimit()), buffers, 3, words, 3);
}

void gpuMotionOp16(const GPUMotionLevel &level) {
  stateStep(&GPUMotionModule::motionOp16, level);
}

void gpuMotionOp17(const GPUMotionLevel &level) {
  stateStep(&GPUMotionModule::motionOp17, level);
}

void gpuMotionOp19(const GPUMotionLevel &parent, const GPUMotionLevel &child) {
  const uint64_t n = uint64_t(child.blockCount());
  // An empty parent has nothing to propagate, so the child's state is left as it was.
  if (n == 0 || parent.blockCount() == 0)
    return;
  const uint64_t width = threadLimit(&GPUThreadRecord::motionOp19Width, 32);
  const uint64_t rows = threadLimit(&GPUThreadRecord::motionWord19By32, 1);
  const GPUKernelBuffer buffers[2] = {ints(parent.state), ints(child.state)};
  const uint64_t words[6] = {uint64_t(parent.blocksX), uint64_t(parent.blocksY), uint64_t(parent.fieldStride),
                             uint64_t(child.blocksX),  uint64_t(child.blocksY),  uint64_t(child.fieldStride)};
  // The launch is sized by the child's blocks. The width x rows product is also capped by the
  // general group limit: with the fallbacks, min(32 x 1, 256) = 32, so 100 child blocks run in 4
  // groups.
  threadModule().motionOp19(blockLaunch(n, std::min(width * rows, groupLimit())), buffers, 2, words, 6);
}

void gpuMotionOp22(const GPUMotionLevel &level, const GPUBufferView &exchange, bool coarsest) {
  const uint64_t n = uint64_t(level.blockCount());
  if (n == 0)
    return;
  // The smaller of the two limits wins; with neither filled in, groups hold at most 64 blocks.
  const uint64_t limit = std::min(threadLimit(&GPUThreadRecord::motionOp22Width, 64),
                                  threadLimit(&GPUThreadRecord::motionOp22GroupLimit, kFallbackLimit));
  const GPUKernelBuffer buffers[2] = {ints(level.state), ints(exchange)};
  const uint64_t words[3] = {n, uint64_t(level.fieldStride), coarsest ? 1u : 0u};
  threadModule().motionOp22(blockLaunch(n, limit), buffers, 2, words, 3);
}

void gpuMotionOp23(const GPUMotionLevel &level, const GPUBufferView &exchange) {
  const uint64_t n = uint64_t(level.blockCount());
  if (n == 0)
    return;
  const uint64_t limit = std::min(threadLimit(&GPUThreadRecord::motionOp23Width, 64),
                                  threadLimit(&GPUThreadRecord::motionOp23GroupLimit, kFallbackLimit));
  const GPUKernelBuffer buffers[2] = {ints(level.state), ints(exchange)};
  const uint64_t words[2] = {n, uint64_t(level.fieldStride)};
  threadModule().motionOp23(blockLaunch(n, limit), buffers, 2, words, 2);
}

uint64_t gpuMotionLimit() {
  // A record whose limit is 0 also yields 700, so 0 can't be used to send every level to the
  // device.
  return threadLimit(&GPUThreadRecord::motionLimit, kDefaultMotionLimit);
}

void GPUMotionModule::mirrorStage1(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("mirrorStage1");
}

// A back end has to override both stages of a pair: with only the first, the launch of stage 1
// would already have been issued when this throws.
void GPUMotionModule::mirrorStage2(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("mirrorStage2");
}

void GPUMotionModule::mirrorByteStrideStage1(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t,
                                             uint64_t) {
  throwGpuSlotNotSupported("mirrorByteStrideStage1");
}

void GPUMotionModule::mirrorByteStrideStage2(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t,
                                             uint64_t) {
  throwGpuSlotNotSupported("mirrorByteStrideStage2");
}

// The step slots share one signature so that they fit StepSlot. A back end overrides those it has
// kernels for, and the rest throw with the name of the slot that was called.
void GPUMotionModule::motionOp5(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp5");
}

void GPUMotionModule::motionOp6(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp6");
}

void GPUMotionModule::motionOp7(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp7");
}

void GPUMotionModule::motionOp8(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp8");
}

void GPUMotionModule::motionOp9(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp9");
}

void GPUMotionModule::motionOp10(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp10");
}

void GPUMotionModule::motionOp11(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp11");
}

void GPUMotionModule::motionOp12(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp12");
}

void GPUMotionModule::motionOp13(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp13");
}

void GPUMotionModule::motionOp14(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp14");
}

void GPUMotionModule::motionOp15(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp15");
}

void GPUMotionModule::motionOp16(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp16");
}

void GPUMotionModule::motionOp17(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp17");
}

void GPUMotionModule::motionOp18(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp18");
}

void GPUMotionModule::motionOp19(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp19");
}

void GPUMotionModule::motionOp20(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp20");
}

void GPUMotionModule::motionOp21(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp21");
}

void GPUMotionModule::motionOp22(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp22");
}

void GPUMotionModule::motionOp23(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp23");
}
