// GpuSADFilter and the upload of the block-matching filter's tables to the device.
#include "engine/filter/GpuSADFilter.h"

#include "engine/filter/GPUFilterFrontEnd.h"
#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/filter/GPUMotionFrontEnd.h"
#include "engine/filter/GPUPlaneTransfer.h"
#include "engine/filter/GPUSADFilterFrontEnd.h"
#include "engine/filter/SADFilter.h"
#include "engine/foundation/ErrorLog.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kTagUploadStaging = 0x312465FE;
constexpr uint64_t kTagDeviceTables = 0x39743FA;
constexpr uint64_t kTagFilterPlane = 0x29743FE;
constexpr uint64_t kTagFilterScale = 0x37AB3FA;
constexpr uint64_t kTagStructureStep = 0x26552A7;
constexpr uint64_t kTagRemoval = 0x3E842F9E;
constexpr uint64_t kTagRemovalEnergy = 0x263AF3E;
constexpr uint64_t kBadLevelId = 0x29743FF;

constexpr int32_t kFloatLog2 = 2;
constexpr int32_t kByteLog2 = 0;
// Device bytes reserved per scale for the tent kernel, the list-1 buffer and the sector table.
constexpr int64_t kTentKernelBytes = 4096;
constexpr int64_t kOffsetListBytes = 7168;
constexpr int64_t kSectorTableBytes = 8704;
// Byte of table 1 where scale 2's sector sizes start.
constexpr size_t kScale2SectorSizes = 64;
// Blocks step by 8 pixels at the smaller scale; cell arrays are rounded up to whole groups of 32.
constexpr int64_t kCellStep = 8;
constexpr int64_t kCellRounding = 32;
// The reduction's partial results (2 x at most 128 groups) and its five result values.
constexpr int64_t kReducePartialBytes = 1024;
constexpr int64_t kReduceResultBytes = 32;
// Pattern removal: the 33 x 33 energy of the plane against the 5 x 5 energy of the average, and
// the weight map 0.64 sqrt(24) -> 1, 0.96 sqrt(24) -> 0.
constexpr uint64_t kPlaneEnergyRadius = 16;
constexpr uint64_t kAverageEnergyRadius = 2;
constexpr float kEnergyBias = 0.000001f;
constexpr float kFullRemovalRatio = 3.135347f;
constexpr float kNoRemovalRatio = 4.70302f;
constexpr int64_t kRemovalIterations = 8;

// GPU error codes of a thread without an interface or a SAD module.
constexpr uint32_t kNoGpuApiCode = 0x3A7D0004;
constexpr uint32_t kNoSADModuleCode = 0x3A7D0003;

GPUApi &api() {
  GPUApi *current = currentGpuApi();
  if (current == nullptr)
    throw GPUError(kNoGpuApiCode, "GPU not available.");
  return *current;
}

GPUSADFilterModule &sadModule() {
  GPUSADFilterModule *module = currentGpuSADFilterModule();
  if (module == nullptr)
    throw GPUError(kNoSADModuleCode, "GPU SAD filter module not available.");
  return *module;
}

GPUBufferView floatView() {
  GPUBufferView view;
  view.sizeLog2 = kFloatLog2;
  return view;
}

bool sameView(const GPUBufferView &a, const GPUBufferView &b) {
  return a.handle == b.handle && a.byteOffset() == b.byteOffset();
}

// A view moved on by `bytes`, in its own elements.
GPUBufferView advanced(const GPUBufferView &view, int64_t bytes) {
  GPUBufferView moved = view;
  moved.offset += uint64_t(bytes >> view.sizeLog2);
  return moved;
}

// Where the stride x height area of the data rows starts: the margin before pixel (0, 0). With
// rows aligned to 128 bytes the row's own start lies further back, and an area from there would
// miss the end of the last data row.
GPUBufferView dataRows(const GpuPaddedPlane &plane) {
  return advanced(plane.origin, -plane.geometry.margin * plane.geometry.elementSize);
}

// The margin reflection of `mirrorPlaneBorders` on a device plane: the byte mirror for guide bytes,
// the byte-stride mirror for float planes.
void mirrorBorders(const GpuPaddedPlane &plane, int64_t margin) {
  const PaddedPlane &g = plane.geometry;
  if (g.elementSize == 1)
    gpuMirrorPlaneBorders(plane.origin, g.width, g.height, g.stride, margin);
  else
    gpuMirrorPlaneBordersByteStride(plane.origin, g.width, g.height, g.stride, margin);
}

// `planeToGuideBytes` of the packed float plane `packed` into the byte plane's data area.
void toGuideBytes(const GPUBufferView &packed, const GPUBufferView &partials, const GPUBufferView &result,
                  const GpuPaddedPlane &bytes, int64_t w, int64_t h) {
  gpuMathReduce(packed, partials, result, uint64_t(w * h));
  gpuMathScaleToBytes(packed, result, uint64_t(w) * 4, bytes.origin, uint64_t(bytes.geometry.stride), uint64_t(w),
                      uint64_t(h));
}

bool patternTableInRange(const int8_t *offsets) {
  for (int64_t i = 0; i < 2 * kPatternPairs; ++i)
    if (std::abs(int64_t(offsets[i])) > kMaxPatternOffset)
      return false;
  return true;
}

} // namespace

void initGpuPaddedPlane(GpuPaddedPlane &plane, int64_t width, int64_t height, int64_t elementSize) {
  initPaddedPlane(plane.geometry, width, height, kGpuSADMargin, elementSize, kGpuSADAlignLog2);
  plane.whole = GPUBufferView{};
  plane.whole.sizeLog2 = elementSize == 4 ? kFloatLog2 : kByteLog2;
  plane.origin = plane.whole;
}

void setGpuPaddedPlaneOrigin(GpuPaddedPlane &plane) {
  const PaddedPlane &g = plane.geometry;
  const int64_t offset =
      ((g.margin * g.stride + g.margin * g.elementSize + g.alignment - 1) / g.alignment) * g.alignment;
  plane.origin = advanced(plane.whole, offset);
}

void gpuSADGuideBytes(const GPUBufferView &guide, const GPUBufferView &sum, const GPUBufferView &partials,
                      const GPUBufferView &result, const GpuPaddedPlane &bytes, int64_t width, int64_t height) {
  // The box rule of the processor's guide, not the zero-outside 3 x 3 mean: with zeros outside the
  // border bytes would differ and the twins would pick other blocks along the borders.
  gpuFilterBox3x3(guide, sum, uint64_t(width), uint64_t(height));
  gpuMathAdd(sum, guide, sum, uint64_t(width * height));
  toGuideBytes(sum, partials, result, bytes, width, height);
}

void uploadSADFilterTables(const SADMeasurements &measurementsY, const SADMeasurements &measurementsCr,
                           const SADMeasurements &measurementsCb, SADDeviceTables &tables,
                           GrowingMemoryStack &hostStack, GpuMemStackFrame &gpuFrame) {
  const SADMeasurements *sets[3] = {&measurementsY, &measurementsCr, &measurementsCb};
  const SADFilterStatics &statics = sadFilterStatics();
  GPUSADFilterModule &module = sadModule();
  GPUApi &gpu = api();
  MemStackFrame staging(&hostStack);
  FramePopGuard<MemStackFrame> guard(staging);
  int32_t *patterns = nullptr;
  uint8_t *sizes = nullptr;
  staging.push(kTagUploadStaging,
               {{&patterns, int64_t(kSADPatternTableBytes)}, {&sizes, int64_t(kSADSectorTableBytes)}});
  // The eight entries after each slot's 24 are never read; cleared so that no stale host bytes go up.
  std::memset(patterns, 0, kSADPatternTableBytes);
  for (int s = 0; s < 3; ++s)
    for (int l = 0; l < 5; ++l)
      for (int i = 0; i < 8; ++i) {
        const uint64_t slot = uint64_t(s) * kSADPatternChannelStride + uint64_t(l) * kSADPatternLevelStride +
                              uint64_t(i) * kSADPatternSlotEntries;
        const int8_t *pairs = sets[s]->patternOffsets[l][i];
        for (int64_t k = 0; k < kPatternPairs; ++k) {
          patterns[slot + uint64_t(k)] = pairs[2 * k];
          patterns[kSADPatternHalfEntries + slot + uint64_t(k)] = pairs[2 * k + 1];
        }
      }
  std::memset(sizes, 0, kSADSectorTableBytes);
  std::memcpy(sizes, statics.scale1.sectorSizes, size_t(statics.scale1.sectorCount) * 4);
  std::memcpy(sizes + kScale2SectorSizes, statics.scale2.sectorSizes, size_t(statics.scale2.sectorCount) * 4);
  module.uploadConstantTable(1, sizes, kSADSectorTableBytes);
  module.uploadConstantTable(0, patterns, kSADPatternTableBytes);
  for (int s = 0; s < 2; ++s) {
    const SADScaleTables &scale = *statics.scaleTables[s];
    tables.tentKernels[s] = floatView();
    tables.offsets[s] = floatView();
    tables.sectorTables[s] = floatView();
    gpuFrame.push(kTagDeviceTables, {{&tables.tentKernels[s], kTentKernelBytes},
                                     {&tables.offsets[s], kOffsetListBytes},
                                     {&tables.sectorTables[s], kSectorTableBytes}});
    gpu.memcpyHtoD(scale.tentKernel, tables.tentKernels[s], uint64_t(scale.kernelSize * scale.kernelSize) * 4);
    gpu.memcpyHtoD(scale.offsetBuffer1, tables.offsets[s], uint64_t(kOffsetListBytes));
    gpu.memcpyHtoD(scale.sectorTable, tables.sectorTables[s], uint64_t(scale.sectorCount * kSectorRowEntries) * 4);
  }
}

GpuSADFilter::GpuSADFilter(int64_t planeWidth, int64_t planeHeight, const SADDeviceTables &deviceTables,
                           GPUMemoryStack *memoryStack)
    : terminateNotifier(nullptr), width(planeWidth), height(planeHeight), gpuStack(memoryStack), frame(memoryStack),
      tables(deviceTables) {}

GpuSADFilter::~GpuSADFilter() {
  frame.popAll();
}

bool GpuSADFilter::isCancelled() const {
  return terminateNotifier != nullptr && terminateNotifier->isTerminated();
}

void GpuSADFilter::filterPlane(const GPUBufferView &input, const GPUBufferView &guide, const GPUBufferView &output,
                               int64_t level, const SADMeasurements &measurements, float strength, float amount) {
  if (level < 0 || level > 4)
    fatalAssertion("GPU SAD filter level out of range", kBadLevelId, 0);
  const int64_t w = width;
  const int64_t h = height;
  const uint64_t n = uint64_t(w * h);
  if (!(measurements.patternStrengths[level][0] >= 0.0f) || w < kMinFilterSide || h < kMinFilterSide) {
    if (!sameView(input, output))
      api().memcpyDtoD(input, output, n * 4);
    return;
  }
  const SADFilterStatics &statics = sadFilterStatics();
  FramePopGuard<GpuMemStackFrame> guard(frame);
  GpuPaddedPlane t, u, v, wPlane, g1, g2;
  initGpuPaddedPlane(t, w, h, 4);
  u = v = wPlane = t;
  initGpuPaddedPlane(g1, w, h, 1);
  g2 = g1;
  const int64_t cells =
      ((((w + kCellStep - 1) / kCellStep) * ((h + kCellStep - 1) / kCellStep) + kCellRounding - 1) / kCellRounding) *
      kCellRounding;
  GPUBufferView x = floatView(), listsA = floatView(), listsB = floatView(), sectors = floatView();
  GPUBufferView weights = floatView(), partials = floatView(), result = floatView();
  const int64_t floatBytes = t.geometry.bufferSize;
  const int64_t byteBytes = g1.geometry.bufferSize;
  frame.push(kTagFilterPlane, {{&t.whole, floatBytes},
                               {&u.whole, floatBytes},
                               {&v.whole, floatBytes},
                               {&wPlane.whole, floatBytes},
                               {&g1.whole, byteBytes},
                               {&g2.whole, byteBytes},
                               {&x, int64_t(n) * 4},
                               {&listsA, cells * int64_t(kSADDeviceListBytes)},
                               {&listsB, cells * int64_t(kSADDeviceListBytes)},
                               {&sectors, cells * 4},
                               {&weights, cells * 4},
                               {&partials, kReducePartialBytes},
                               {&result, kReduceResultBytes}});
  for (GpuPaddedPlane *plane : {&t, &u, &v, &wPlane, &g1, &g2}) {
    setGpuPaddedPlaneOrigin(*plane);
    // Margins beyond a mirror's reach are never read, but stay defined.
    gpuMathClear(plane->whole, uint64_t(plane->geometry.bufferSize));
  }

  gpuSADGuideBytes(guide, x, partials, result, g1, w, h);

  const uint64_t floatStride = uint64_t(t.geometry.stride) / 4;
  gpuMathCopyRect(input, 0, 0, w * 4, t.origin, 0, 0, t.geometry.stride, w, h);
  const float s = sadEffectiveStrength(strength);
  const uint64_t rowElements = uint64_t(t.geometry.height * t.geometry.stride) / 4;

  for (int si = 0; si < 2; ++si) {
    const SADScaleParameters &scale = sadScaleParameters[si];
    if (scale.enabled == 0)
      continue;
    const int64_t idx = scale.scaleIndex;
    const SADScaleTables &scaleTables = *statics.scaleTables[idx];
    const int64_t bs = scale.blockSize;
    const int64_t q = bs / 4;
    const uint64_t cols = uint64_t(blockCount(w, bs));
    const uint64_t rows = uint64_t(blockCount(h, bs));
    const int64_t costBytes = int64_t(cols * rows * kSADCostBlockBytes);
    const GPUBufferView noWeights{};

    // a. Sector search on the guide bytes.
    mirrorBorders(g1, q);
    {
      GpuMemStackFrame perScale(gpuStack);
      FramePopGuard<GpuMemStackFrame> scaleGuard(perScale);
      GPUBufferView costs = floatView();
      perScale.push(kTagFilterScale, {{&costs, costBytes}});
      gpuSADFilterOp1(g1.origin, uint64_t(w), uint64_t(h), uint64_t(g1.geometry.stride), uint64_t(bs),
                      uint64_t(scaleTables.count1), tables.offsets[idx], costs);
      gpuSADFilterOp4(costs, uint64_t(bs), uint64_t(idx), uint64_t(scale.sectorCount), uint64_t(scale.listACount - 1),
                      uint64_t(scaleTables.maxSectorSize32), uint64_t(scaleTables.maxSectorSizePow2), uint64_t(w),
                      uint64_t(h), tables.offsets[idx], tables.sectorTables[idx], listsA, sectors);
    }
    if (isCancelled())
      return;

    // b. The block-matching average of T, c. its structure bytes.
    mirrorBorders(t, q);
    gpuSADFilterOp7(t.origin, uint64_t(w), uint64_t(h), floatStride, uint64_t(bs), uint64_t(scale.listACount), listsA,
                    noWeights, tables.tentKernels[idx], u.origin);
    if (isCancelled())
      return;
    gpuMathCopyRect(u.origin, 0, 0, u.geometry.stride, x, 0, 0, w * 4, w, h);
    toGuideBytes(x, partials, result, g2, w, h);

    // d. to f. The structure step: lists, sums, values and smoothed weights.
    const float m = measurements.ratioMedians[idx][level];
    const float upper = measurements.ratioUpperQuantiles[idx][level];
    const float low = m + scale.lowFactors[level] * (upper - m);
    const float high = m + scale.highFactors[level] * (upper - m);
    mirrorBorders(g2, q);
    {
      GpuMemStackFrame structure(gpuStack);
      FramePopGuard<GpuMemStackFrame> structureGuard(structure);
      GPUBufferView costs = floatView(), bestSums = floatView(), worstSums = floatView(), values = floatView();
      structure.push(kTagStructureStep,
                     {{&costs, costBytes}, {&bestSums, cells * 4}, {&worstSums, cells * 4}, {&values, cells * 4}});
      const int64_t picks = scale.listBCount - 1;
      gpuSADFilterOp1(g2.origin, uint64_t(w), uint64_t(h), uint64_t(g2.geometry.stride), uint64_t(bs),
                      uint64_t(scaleTables.count2), tables.offsets[idx], costs);
      gpuSADFilterOp3(costs, uint64_t(bs), uint64_t(picks), uint64_t(scale.worstCount), uint64_t(scaleTables.count2),
                      uint64_t(scaleTables.listSizePow2), uint64_t(w), uint64_t(h), tables.offsets[idx], listsB,
                      bestSums, worstSums);
      const float k = float(scale.worstCount) / float(picks) * s;
      gpuSADFilterOp5(bestSums, worstSums, cols, rows, values, k, low, high);
      gpuSADFilterOp6(values, sectors, cols, rows, int64_t(scale.sectorDistanceScale), scale.minCoherentNeighbours,
                      scale.smoothingLevel, scale.fullCoherentNeighbours, weights);
    }
    if (isCancelled())
      return;

    // h. The weighted structure average of U, i. W = T - V.
    mirrorBorders(u, q);
    gpuSADFilterOp7(u.origin, uint64_t(w), uint64_t(h), floatStride, uint64_t(bs), uint64_t(scale.listBCount), listsB,
                    weights, tables.tentKernels[idx], v.origin);
    if (isCancelled())
      return;
    gpuMathSubtract(dataRows(t), dataRows(v), dataRows(wPlane), rowElements);

    // j. Once more from W: U = its sector average, V = U's structure average, T = W - V.
    mirrorBorders(wPlane, q);
    gpuSADFilterOp7(wPlane.origin, uint64_t(w), uint64_t(h), floatStride, uint64_t(bs), uint64_t(scale.listACount),
                    listsA, noWeights, tables.tentKernels[idx], u.origin);
    if (isCancelled())
      return;
    mirrorBorders(u, q);
    gpuSADFilterOp7(u.origin, uint64_t(w), uint64_t(h), floatStride, uint64_t(bs), uint64_t(scale.listBCount), listsB,
                    weights, tables.tentKernels[idx], v.origin);
    if (isCancelled())
      return;
    gpuMathSubtract(dataRows(wPlane), dataRows(v), dataRows(t), rowElements);
  }

  gpuMathCopyRect(t.origin, 0, 0, t.geometry.stride, x, 0, 0, w * 4, w, h);
  gpuMathScale(input, output, 1.0f - amount, n);
  gpuMathAddScaled(output, x, output, amount, n);
}

void GpuSADFilter::removePatterns(const GPUBufferView &input, const GPUBufferView &output, int64_t level,
                                  const GPUBufferView &removed, const GPUBufferView &scratch,
                                  const SADMeasurements &measurements, int64_t channelSet) {
  if (level < 0 || level > 4)
    fatalAssertion("GPU SAD pattern level out of range", kBadLevelId, 0);
  const int64_t w = width;
  const int64_t h = height;
  const uint64_t n = uint64_t(w * h);
  const bool sum = removed.handle != 0;
  if (sum)
    gpuMathClear(removed, n * 4);
  const float *strengths = measurements.patternStrengths[level];
  GPUBufferView last = input;
  for (int64_t i = 0; i < kRemovalIterations && strengths[i] > 0.0f; ++i) {
    const GPUBufferView next = sameView(last, scratch) ? output : scratch;
    // A table from outside with offsets beyond the border bands is not applied: the iteration
    // gives its input back and removes nothing, as on the processor.
    if (!patternTableInRange(measurements.patternOffsets[level][i])) {
      if (!sameView(last, next))
        api().memcpyDtoD(last, next, n * 4);
      last = next;
      continue;
    }
    GpuMemStackFrame step(gpuStack);
    FramePopGuard<GpuMemStackFrame> stepGuard(step);
    GPUBufferView average = floatView(), planeEnergy = floatView(), averageEnergy = floatView();
    step.push(kTagRemoval,
              {{&average, int64_t(n) * 4}, {&planeEnergy, int64_t(n) * 4}, {&averageEnergy, int64_t(n) * 4}});
    gpuSADFilterOp0(last, uint64_t(w), uint64_t(h), uint64_t(i), uint64_t(kPatternPairs), uint64_t(channelSet),
                    uint64_t(level), average);
    {
      GpuMemStackFrame energy(gpuStack);
      FramePopGuard<GpuMemStackFrame> energyGuard(energy);
      GPUBufferView scratchPlane = floatView();
      energy.push(kTagRemovalEnergy, {{&scratchPlane, int64_t(n) * 4}});
      gpuFilterRootOfFilteredSquare(last, planeEnergy, scratchPlane, uint64_t(w), uint64_t(h), kPlaneEnergyRadius);
    }
    {
      GpuMemStackFrame energy(gpuStack);
      FramePopGuard<GpuMemStackFrame> energyGuard(energy);
      GPUBufferView scratchPlane = floatView();
      energy.push(kTagRemovalEnergy, {{&scratchPlane, int64_t(n) * 4}});
      gpuFilterRootOfFilteredSquare(average, averageEnergy, scratchPlane, uint64_t(w), uint64_t(h),
                                    kAverageEnergyRadius);
    }
    gpuMathDivideBiased(planeEnergy, averageEnergy, planeEnergy, kEnergyBias, n);
    // The processor's weight times the strength's factor: the map's top is the factor.
    gpuMathMapRange(planeEnergy, planeEnergy, int64_t(n), kFullRemovalRatio, kNoRemovalRatio,
                    patternRemovalFactor(strengths[i]), 0.0f);
    gpuMathMultiply(average, planeEnergy, average, n);
    if (sum)
      gpuMathAdd(removed, average, removed, n);
    gpuMathSubtract(last, average, next, n);
    last = next;
  }
  if (!sameView(last, output))
    api().memcpyDtoD(last, output, n * 4);
}
