// Storage of the SAD-filter module table and the slots that a back end leaves without kernels.
#include "engine/filter/GPUSADFilterFrontEnd.h"

#include "engine/filter/GPUPlaneTransfer.h"
#include "engine/gpu/GPUManager.h"

#include <algorithm>

// Launches the SAD filter's kernels through a module chosen for the calling thread. Each
// `gpuSADFilterOp` function fetches that module, works out the group counts and sizes, turns the
// buffer views into handles with unit offsets and passes them on with the scalars. The table has
// one entry per back end and starts out empty, so a call made before an entry is filled throws.
// The module's own methods at the end are the fallbacks for slots without a kernel; they report
// the slot by name.
GPUSADFilterModule *gpuSADFilterModuleTable[2] = {nullptr, nullptr};

namespace {

// GPU error code of a SAD call without a module (no GPU layer yet, or torn down).
constexpr uint32_t kNoSADFilterModuleCode = 0x3A7D0003;
// Work-group widths of the launch table.
constexpr uint64_t kRowGroupLimit = 256;
constexpr uint64_t kCostGroup = 128;
constexpr uint64_t kSelectGroup = 256;
constexpr uint64_t kSmoothingSide = 7;

// Gives the operations a module that is never null, with an error code of its own for the missing
// one. They call it first, so a missing module is reported even when the image is empty.
GPUSADFilterModule &threadModule() {
  GPUSADFilterModule *module = currentGpuSADFilterModule();
  if (module == nullptr)
    throw GPUError(kNoSADFilterModuleCode, "GPU SAD filter module not available.");
  return *module;
}

// Division rounded up, so a partly filled last group is still launched: 1000 by 256 gives 4. The
// divisor must not be 0.
uint64_t ceilDiv(uint64_t a, uint64_t b) {
  return (a + b - 1) / b;
}

// One group per block of the grid, `groupSize` x 1 work items.
GPULaunch blockLaunch(uint64_t width, uint64_t height, uint64_t blockSize, uint64_t groupSizeX,
                      uint64_t groupSizeY = 1) {
  GPULaunch launch;
  // Blocks overlap by half, so the grid step is half the block size. Block size 32 on a 1920 x
  // 1080 plane gives step 16 and 120 x 68 groups, the last row being partial. `blockSize` must be
  // at least 2, or the step is 0 and the division fails.
  const uint64_t step = blockSize / 2;
  launch.groups[0] = ceilDiv(width, step);
  launch.groups[1] = ceilDiv(height, step);
  launch.groupSize[0] = groupSizeX;
  launch.groupSize[1] = groupSizeY;
  return launch;
}

GPUKernelBuffer in(const GPUBufferView &view, uint64_t unitBytes) {
  // A view without a handle becomes an empty kernel argument, so a buffer may be left out. Its
  // offset is not examined.
  if (view.handle == 0)
    return {};
  return {view.handle, gpuViewOffsetInUnits(view, unitBytes)};
}

// For buffers that the kernels address in 4-byte elements; a view that does not start on a
// multiple of 4 bytes stops the program.
GPUKernelBuffer words(const GPUBufferView &view) {
  return in(view, 4);
}

} // namespace

void gpuSADFilterOp0(const GPUBufferView &src, uint64_t width, uint64_t height, uint64_t iteration, uint64_t count,
                     uint64_t channelSet, uint64_t level, const GPUBufferView &dst) {
  GPUSADFilterModule &module = threadModule();
  // An empty width would make the group size 0 and the division below fail.
  if (width == 0 || height == 0)
    return;
  GPULaunch launch;
  // Each row is launched on its own. A width of 100 gives one group of 100 items; a width of 1000
  // gives 4 groups of 256, which is 24 items more than the row has, and the exact width is passed
  // along.
  launch.groupSize[0] = std::min(width, kRowGroupLimit);
  launch.groups[0] = ceilDiv(width, launch.groupSize[0]);
  launch.groups[1] = height;
  // Flat index into the pattern table, with iteration, channel set and level each moving it by a
  // fixed stride.
  const uint64_t slot =
      iteration * kSADPatternSlotEntries + channelSet * kSADPatternChannelStride + level * kSADPatternLevelStride;
  module.sadOp0(launch, words(src), width, height, slot, count, words(dst));
}

void gpuSADFilterOp1(const GPUBufferView &guide, uint64_t width, uint64_t height, uint64_t stride, uint64_t blockSize,
                     uint64_t count, const GPUBufferView &offsets, const GPUBufferView &costs) {
  GPUSADFilterModule &module = threadModule();
  // One group of 128 items for each block position, whichever of the two kernels is chosen below.
  const GPULaunch launch = blockLaunch(width, height, blockSize, kCostGroup);
  const GPUThreadRecord *record = currentGPUThreadRecord();
  // The thread's record selects between two kernels that take the same arguments. A thread without
  // a record gets `sadOp2`.
  if (record != nullptr && record->cudaVariants != 0)
    module.sadOp1(launch, in(guide, 1), width, height, stride, blockSize, count, words(offsets), words(costs));
  else
    module.sadOp2(launch, in(guide, 1), width, height, stride, blockSize, count, words(offsets), words(costs));
}

void gpuSADFilterOp3(const GPUBufferView &costs, uint64_t blockSize, uint64_t pickCount, uint64_t worstCount,
                     uint64_t count, uint64_t listSizePow2, uint64_t width, uint64_t height,
                     const GPUBufferView &offsets, const GPUBufferView &lists, const GPUBufferView &bestSums,
                     const GPUBufferView &worstSums) {
  // Uses the same block grid as the cost step, so group positions here match the ones for which
  // costs were launched, provided that width, height and block size are the same. The groups are
  // 256 items wide.
  GPUSADFilterModule &module = threadModule();
  module.sadOp3(blockLaunch(width, height, blockSize, kSelectGroup), words(costs), blockSize, pickCount, worstCount,
                count, listSizePow2, width, height, words(offsets), words(lists), words(bestSums), words(worstSums));
}

void gpuSADFilterOp4(const GPUBufferView &costs, uint64_t blockSize, uint64_t scaleIndex, uint64_t sectorCount,
                     uint64_t pickCount, uint64_t maxSectorSize32, uint64_t maxSectorSizePow2, uint64_t width,
                     uint64_t height, const GPUBufferView &offsets, const GPUBufferView &sectorTable,
                     const GPUBufferView &lists, const GPUBufferView &sectors) {
  GPUSADFilterModule &module = threadModule();
  // The group width is `maxSectorSize32` instead of a fixed constant, so it follows the largest
  // sector and must not be 0. The grid is again one group per half-block step.
  module.sadOp4(blockLaunch(width, height, blockSize, maxSectorSize32), words(costs), blockSize, scaleIndex,
                sectorCount, pickCount, maxSectorSize32, maxSectorSizePow2, width, height, words(offsets),
                words(sectorTable), words(lists), words(sectors));
}

void gpuSADFilterOp5(const GPUBufferView &bestSums, const GPUBufferView &worstSums, uint64_t columns, uint64_t rows,
                     const GPUBufferView &values, float k, float low, float high) {
  GPUSADFilterModule &module = threadModule();
  // Guards the division below, as an empty grid would give a group size of 0.
  if (columns == 0 || rows == 0)
    return;
  GPULaunch launch;
  // Works on the block grid, not on pixels: 120 columns give one group of 120 items per row, and
  // 300 columns give two groups of 256.
  launch.groupSize[0] = std::min(columns, kSelectGroup);
  launch.groups[0] = ceilDiv(columns, launch.groupSize[0]);
  launch.groups[1] = rows;
  // The last argument is the number of grid cells, 120 x 68 = 8160 for the example grid.
  module.sadOp5(launch, words(bestSums), words(worstSums), columns, rows, words(values), k, low, high, columns * rows);
}

void gpuSADFilterOp6(const GPUBufferView &values, const GPUBufferView &sectors, uint64_t columns, uint64_t rows,
                     int64_t sectorDistanceScale, int64_t minCoherentNeighbours, float smoothingLevel,
                     int64_t fullCoherentNeighbours, const GPUBufferView &weights) {
  GPUSADFilterModule &module = threadModule();
  GPULaunch launch;
  // One group of 7 x 7 items for each grid cell, so `columns` and `rows` are group counts here and
  // need no rounding. An empty grid launches zero groups.
  launch.groups[0] = columns;
  launch.groups[1] = rows;
  launch.groupSize[0] = kSmoothingSide;
  launch.groupSize[1] = kSmoothingSide;
  module.sadOp6(launch, words(values), words(sectors), columns, rows, sectorDistanceScale, minCoherentNeighbours,
                smoothingLevel, fullCoherentNeighbours, words(weights));
}

void gpuSADFilterOp7(const GPUBufferView &src, uint64_t width, uint64_t height, uint64_t stride, uint64_t blockSize,
                     uint64_t count, const GPUBufferView &lists, const GPUBufferView &weights,
                     const GPUBufferView &kernel, const GPUBufferView &dst) {
  GPUSADFilterModule &module = threadModule();
  // Each group has step x step items, so the groups tile the plane with one item per pixel. With
  // block size 32 that is 16 x 16, and 120 groups cover exactly 1920 columns. Where the size is no
  // multiple of the step, the launch reaches past the edge; width and height go along as
  // arguments.
  const uint64_t step = blockSize / 2;
  module.sadOp7(blockLaunch(width, height, blockSize, step, step), words(src), width, height, stride, blockSize, count,
                words(lists), words(weights), words(kernel), words(dst));
}

GPUSADFilterModule *currentGpuSADFilterModule() {
  // As for the math module: a thread without an interface uses index 0.
  GPUApi *api = currentGpuApi();
  // The null test matters because `gpuApiTable[1]` can be null as well; comparing alone would then
  // send a thread without an interface to index 1. Every interface other than that of entry 1 also
  // maps to index 0.
  const int index = (api != nullptr && api == gpuApiTable[1]) ? 1 : 0;
  return gpuSADFilterModuleTable[index];
}

// The fallbacks from here on ignore their arguments, which are therefore unnamed, and touch no
// buffer. The name they pass tells which slot was called.
void GPUSADFilterModule::sadOp0(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t,
                                GPUKernelBuffer) {
  throwGpuSlotNotSupported("sadOp0");
}

// Reached through `gpuSADFilterOp1` when the thread's record has `cudaVariants` set, so a module
// used with such records needs its own version.
void GPUSADFilterModule::sadOp1(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                GPUKernelBuffer, GPUKernelBuffer) {
  throwGpuSlotNotSupported("sadOp1");
}

// The counterpart for threads without a record or with `cudaVariants` at 0, reached through the
// same front-end function.
void GPUSADFilterModule::sadOp2(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                GPUKernelBuffer, GPUKernelBuffer) {
  throwGpuSlotNotSupported("sadOp2");
}

void GPUSADFilterModule::sadOp3(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                uint64_t, uint64_t, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer,
                                GPUKernelBuffer) {
  throwGpuSlotNotSupported("sadOp3");
}

void GPUSADFilterModule::sadOp4(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                uint64_t, uint64_t, uint64_t, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer,
                                GPUKernelBuffer) {
  throwGpuSlotNotSupported("sadOp4");
}

void GPUSADFilterModule::sadOp5(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t,
                                GPUKernelBuffer, float, float, float, uint64_t) {
  throwGpuSlotNotSupported("sadOp5");
}

void GPUSADFilterModule::sadOp6(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, int64_t,
                                int64_t, float, int64_t, GPUKernelBuffer) {
  throwGpuSlotNotSupported("sadOp6");
}

void GPUSADFilterModule::sadOp7(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer) {
  throwGpuSlotNotSupported("sadOp7");
}

// No front-end function here calls this slot; it is for callers that hold the module themselves.
void GPUSADFilterModule::uploadConstantTable(int32_t, const void *, uint64_t) {
  throwGpuSlotNotSupported("uploadConstantTable");
}
