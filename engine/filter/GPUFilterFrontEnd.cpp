// Storage of the filter module table and the front ends that pick the calling thread's module.
#include "engine/filter/GPUFilterFrontEnd.h"

#include "engine/filter/GPUPlaneTransfer.h"
#include "engine/gpu/GPUManager.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>

// Turns filter requests on device planes into kernel launches on the calling thread's module. A
// front end skips an empty plane, derives group sizes and counts from the limits in the thread's
// record, converts its views to kernel buffers with offsets in element units, and calls one slot
// of the module. Larger filters are chained from these passes and the math front end, or take a
// fused kernel at radius 1. The module table and the direction classifier are shared by all
// threads; a module must be in the table before a filter runs. The slot bodies at the end report
// slots a module does not provide.
GPUFilterModule *gpuFilterModuleTable[2] = {nullptr, nullptr};

namespace {
// GPU error code of a filter call without a module (no GPU layer yet, or torn down).
constexpr uint32_t kNoFilterModuleCode = 0x3A7D0002;
// The group size of a thread without a record or of a limit that was never filled.
constexpr uint64_t kFallbackLimit = 256;
// Rows per tile of the column and 2-D passes when a record has none.
constexpr uint64_t kFallbackTileHeight = 16;
// The general directional kernel launches over at least this many columns.
constexpr uint64_t kDirectionalMinColumns = 128;
// 1e-6 as the float the angle tests compare with, in double.
constexpr double kAngleTolerance = double(1e-6f);
// Compared in double with a float angle: the float nearest to pi / 2 is about 4.4e-8 away, well
// inside the tolerance of 1e-6, so it still counts as vertical.
constexpr double kHalfPi = 1.5707963267948966;

// Atomic because it may be set while other threads filter. While it is null,
// `gpuFilterDirectional` stays in mode 0 and uses the general kernel for slanted angles.
std::atomic<GPUDirectionClassifier> g_classifier{nullptr};

// Gives callers a reference they need not test, since a missing module leaves as a `GPUError`.
GPUFilterModule &threadModule() {
  GPUFilterModule *module = currentGpuFilterModule();
  if (module == nullptr)
    throw GPUError(kNoFilterModuleCode, "GPU filter module not available.");
  return *module;
}

// The member pointer names the limit to read. A stored 0 counts as not filled, so the result is at
// least 1 for a non-zero fallback; the launches divide by it.
uint64_t threadLimit(uint64_t GPUThreadRecord::*field, uint64_t fallback = kFallbackLimit) {
  const GPUThreadRecord *record = currentGPUThreadRecord();
  const uint64_t limit = record != nullptr ? record->*field : 0;
  return limit > 0 ? limit : fallback;
}

// Rounds up: 10 over 4 gives 13 / 4 = 3. `b` must not be 0.
uint64_t ceilDiv(uint64_t a, uint64_t b) {
  return (a + b - 1) / b;
}

// min(n, limit) as a 32-bit size, groups rounded up; n >= 1.
GPULaunch linearLaunch(uint64_t n, uint64_t limit) {
  // For n = 1000 and a limit of 256 this gives 4 groups of 256, so the last group reaches 24 items
  // past the end. With n = 0 the group size would be 0 and the division would fail, which is why
  // callers return first.
  GPULaunch launch;
  launch.groupSize[0] = uint32_t(std::min(n, limit));
  launch.groups[0] = ceilDiv(n, launch.groupSize[0]);
  return launch;
}

// Kernel buffers take their offset in elements of the kernel's type, here 4-byte floats, whatever
// unit the view itself counts in.
GPUKernelBuffer floats(const GPUBufferView &view) {
  return {view.handle, gpuViewOffsetInUnits(view, 4)};
}

// The unit has to match the index type of the kernel called: 1 for byte indices, 4 for float
// indices.
GPUKernelBuffer indices(const GPUBufferView &view, bool bytes) {
  return {view.handle, gpuViewOffsetInUnits(view, bytes ? 1 : 4)};
}

// The reference's offset is taken over unchanged, so it has to count floats, not bytes.
GPUBufferView floatView(DeviceBufferRef ref) {
  constexpr int32_t kFloatSizeLog2 = 2;
  return GPUBufferView{ref.handle, ref.offset, kFloatSizeLog2};
}

// Columns and 2-D passes: one work item per column of a tile of `tileHeight2D` rows.
GPULaunch tileLaunch(uint64_t width, uint64_t height, uint64_t &tileHeight) {
  // The tile height is handed back because the kernel must receive the same value that the group
  // count below is based on; with another one, rows would be missed or run twice.
  tileHeight = threadLimit(&GPUThreadRecord::tileHeight2D, kFallbackTileHeight);
  GPULaunch launch = linearLaunch(width, threadLimit(&GPUThreadRecord::tileWidth2D));
  // A height of 100 with tiles of 16 rows gives 7 groups, the last one only partly filled. The
  // radius has no influence on this launch.
  launch.groups[1] = ceilDiv(height, tileHeight);
  return launch;
}

// Rows: radius 1 in groups of min(width, `rowGroupLimit`); wider windows in groups that span
// their outputs and the window's reach.
GPULaunch rowLaunch(uint64_t width, uint64_t height, uint64_t r) {
  GPULaunch launch;
  if (r == 1) {
    launch = linearLaunch(width, threadLimit(&GPUThreadRecord::rowGroupLimit));
  } else {
    const uint64_t wide = std::min(width, threadLimit(&GPUThreadRecord::rowGroupLimitWide));
    // With a limit of 256 and a plane at least that wide, groups stay at 256 up to radius 128 and
    // grow from 129 on. At radius 200 the size is (400 + 256 + 1) / 2 = 328, so a width of 1920
    // takes 6 groups.
    launch.groupSize[0] = uint32_t(std::max(wide, (2 * r + wide + 1) / 2));
    launch.groups[0] = ceilDiv(width, launch.groupSize[0]);
  }
  // Nothing caps the group at the device's size; this system's radii stay well below it.
  assert(currentGpuApi() == nullptr || launch.groupSize[0] <= currentGpuApi()->getMaxWorkGroupSize());
  // One line of groups per image row, so a row group never spans two rows.
  launch.groups[1] = height;
  return launch;
}

// Compares byte offsets, so views with different element sizes on the same memory are equal. Views
// that overlap but start at different bytes count as different.
bool sameStart(const GPUBufferView &a, const GPUBufferView &b) {
  return a.handle == b.handle && a.byteOffset() == b.byteOffset();
}

void rowPass(bool squares, const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
             uint64_t r) {
  // An empty plane would lead to a group size of 0 and a division by it.
  if (width == 0 || height == 0)
    return;
  GPUFilterModule &module = threadModule();
  const GPULaunch launch = rowLaunch(width, height, r);
  // The radius-1 slots take no radius argument. This test must agree with the one in `rowLaunch`,
  // which picks the group limit for the same case.
  if (r == 1) {
    if (squares)
      module.filterRowsKind1Radius1(launch, floats(src), floats(dst), width, height);
    else
      module.filterRowsRadius1(launch, floats(src), floats(dst), width, height);
  } else if (squares) {
    module.filterRowsKind1(launch, floats(src), floats(dst), width, height, r);
  } else {
    module.filterRows(launch, floats(src), floats(dst), width, height, r);
  }
}

using TileSlot = void (GPUFilterModule::*)(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t,
                                           uint64_t);

// `slot` selects the fused kernel; it works for slots whose only extra arguments are the plane
// size and the tile height.
void tilePass(TileSlot slot, const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height) {
  if (width == 0 || height == 0)
    return;
  uint64_t tileHeight = 0;
  const GPULaunch launch = tileLaunch(width, height, tileHeight);
  (threadModule().*slot)(launch, floats(src), floats(dst), width, height, tileHeight);
}

// The radius-1 exchange: a result on src's memory swaps with scratch, so that the one fused pass
// never writes the samples it reads.
void exchangeWhenInPlace(const GPUBufferView &src, GPUBufferView &result, GPUBufferView &scratch) {
  // This swaps the caller's own views: afterwards `result` names the former scratch memory, and
  // the caller must read the output through it. `src` has to be a separate view object, because a
  // view passed as both would change along with `result`.
  if (sameStart(src, result))
    std::swap(result, scratch);
}
} // namespace

GPUFilterModule *currentGpuFilterModule() {
  // The module sits at the index of the thread's interface; a thread without one uses index 0,
  // as `currentGpuApi` does.
  GPUApi *api = currentGpuApi();
  // The null test matters: without it a thread with no interface would match an empty second table
  // entry and select index 1.
  int index = (api != nullptr && api == gpuApiTable[1]) ? 1 : 0;
  return gpuFilterModuleTable[index];
}

// Takes effect from the next directional call on; passing null brings back the general kernel for
// slanted angles.
void setGpuDirectionClassifier(GPUDirectionClassifier classifier) {
  g_classifier.store(classifier);
}

// Unlike the row pass, the launch is the same for every radius; only the kernel receives `r`.
void gpuFilterColumns(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height, uint64_t r) {
  if (width == 0 || height == 0)
    return;
  uint64_t tileHeight = 0;
  const GPULaunch launch = tileLaunch(width, height, tileHeight);
  threadModule().filterColumns(launch, floats(src), floats(dst), width, height, tileHeight, r);
}

void gpuFilterRows(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height, uint64_t r) {
  rowPass(false, src, dst, width, height, r);
}

void gpuFilterRowsKind1(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                        uint64_t r) {
  rowPass(true, src, dst, width, height, r);
}

// `s` goes to the kernel unchanged. It comes last here but directly after the buffers in the
// slot's argument list.
void gpuFilterColumnsKind2(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                           uint64_t r, float s) {
  if (width == 0 || height == 0)
    return;
  uint64_t tileHeight = 0;
  const GPULaunch launch = tileLaunch(width, height, tileHeight);
  threadModule().filterColumnsKind2(launch, floats(src), floats(dst), s, width, height, tileHeight, r);
}

// Forwards to the plain row pass; `gpuFilterDirectional` comes through here for horizontal lines.
void gpuFilterRowsByKind(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                         uint64_t r) {
  gpuFilterRows(src, dst, width, height, r);
}

// The counterpart for vertical lines, forwarding to the plain column pass.
void gpuFilterColumnsByKind(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                            uint64_t r) {
  gpuFilterColumns(src, dst, width, height, r);
}

// Only radius 1 may exchange the two views. For other radii the output stays in the memory passed
// as `result`, which may also be the source, since the rows are finished before the columns write
// there. `scratch` must be separate from both.
void gpuFilterSeparable(const GPUBufferView &src, GPUBufferView &result, GPUBufferView &scratch, uint64_t width,
                        uint64_t height, uint64_t r) {
  if (r == 1) {
    exchangeWhenInPlace(src, result, scratch);
    gpuFilterRadius1(src, result, width, height);
    return;
  }
  gpuFilterRows(src, scratch, width, height, r);
  gpuFilterColumns(scratch, result, width, height, r);
}

// For radii other than 1 the data goes from the squares in scratch to the rows in result, the
// columns in scratch and the root in result. Each filter pass thus reads one buffer and writes the
// other, and `src` is no longer needed once the squares exist, so it may share memory with
// `result`.
void gpuFilterRootOfFilteredSquare(const GPUBufferView &src, GPUBufferView &result, GPUBufferView &scratch,
                                   uint64_t width, uint64_t height, uint64_t r) {
  if (r == 1) {
    exchangeWhenInPlace(src, result, scratch);
    tilePass(&GPUFilterModule::rootOfFilteredSquareRadius1, src, result, width, height);
    return;
  }
  const uint64_t n = width * height;
  gpuMathSquare(src, scratch, n);
  gpuFilterRows(scratch, result, width, height, r);
  gpuFilterColumns(result, scratch, width, height, r);
  gpuMathSqrtAbs(scratch, result, n);
}

void gpuFilterScaledRootOfFiltered(const GPUBufferView &src, GPUBufferView &result, GPUBufferView &scratch,
                                   uint64_t width, uint64_t height, uint64_t r, float s) {
  if (r == 1) {
    exchangeWhenInPlace(src, result, scratch);
    // Tested after the exchange, so the views can be swapped even for an empty plane, as in the
    // other radius-1 paths.
    if (width == 0 || height == 0)
      return;
    uint64_t tileHeight = 0;
    const GPULaunch launch = tileLaunch(width, height, tileHeight);
    threadModule().scaledRootOfFilteredRadius1(launch, floats(src), floats(result), s, width, height, tileHeight);
    return;
  }
  // Rows into scratch (not into result, which may be src), then the root in place.
  gpuFilterRows(src, scratch, width, height, r);
  // `src` has been read completely by now, so writing `result` is fine even when the two share
  // memory.
  gpuFilterColumns(scratch, result, width, height, r);
  gpuMathScaledSqrtAbs(result, result, s, width * height);
}

// Writes directly to `dst` with no exchange of views; callers that may pass the same memory twice
// go through `gpuFilterSeparable`.
void gpuFilterRadius1(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height) {
  tilePass(&GPUFilterModule::filterRadius1, src, dst, width, height);
}

// Uses the same tile launch as the other fused passes. `extractFrequencyComponentsGpu` boxes from
// one buffer into another and back rather than in place.
void gpuFilterBox3x3(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height) {
  tilePass(&GPUFilterModule::box3x3, src, dst, width, height);
}

// `angle` is in radians. Angles near 0 and pi / 2 become plain row and column passes; for the rest
// the classifier may choose a tuned or a diagonal kernel, and otherwise the general kernel runs.
// Other multiples of pi / 2, such as pi, are not caught by the two tests and go on to the
// classifier.
void gpuFilterDirectional(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                          uint64_t r, float angle) {
  if (width == 0 || height == 0)
    return;
  if (std::fabs(double(angle)) < kAngleTolerance) {
    gpuFilterRowsByKind(src, dst, width, height, r);
    return;
  }
  if (std::fabs(double(angle) - kHalfPi) < kAngleTolerance) {
    gpuFilterColumnsByKind(src, dst, width, height, r);
    return;
  }
  // These defaults stand when no classifier is set or the thread has no record; mode 0 then leads
  // to the general kernel.
  int mode = 0, dx = 0, dy = 0;
  int64_t param1 = 0, param2 = 0;
  const GPUThreadRecord *record = currentGPUThreadRecord();
  if (GPUDirectionClassifier classify = g_classifier.load(); classify != nullptr && record != nullptr)
    classify(*record, int64_t(width), int64_t(height), int64_t(r), mode, dx, double(angle), dy, param1, param2);
  GPUFilterModule &module = threadModule();
  if (mode == 1 || mode == 2) {
    GPULaunch launch;
    // Used as group size and divisor, so it is raised to at least 1.
    const uint64_t p1 = uint64_t(std::max<int64_t>(param1, 1));
    launch.groupSize[0] = p1;
    const uint64_t absDx = uint64_t(std::abs(dx));
    float slope = float(dy);
    // Lines flatter than 45 degrees. The casts require `dy` not to be negative; `absDx` is then
    // above 0 and can be divided by. In this branch the slot's slope argument stays `dy` itself.
    if (absDx > uint64_t(dy)) {
      // The lines' rise over the plane, in single precision as the tuned kernels step.
      const float rise = float(width - 1) * float(dy) / float(absDx) + 0.26f;
      // For width 1920, dx 4 and dy 1 the rise is 479.75 + 0.26 = 480.01, rounded to 480. With
      // param1 = 64 the next line gives (64 + 480) / 64 + 1 = 9 groups.
      const uint64_t shift = uint64_t(std::nearbyint(rise));
      launch.groups[0] = (p1 + shift) / p1 + 1;
      // Rows one group advances: dy 1, param2 64 and dx 4 give 16, so a height of 1080 needs 68
      // groups. The integer division can reach 0 for a small param2, hence the lower bound of 1 in
      // the next line.
      const uint64_t rows = uint64_t(dy) * uint64_t(param2) / absDx;
      launch.groups[1] = ceilDiv(height, std::max<uint64_t>(rows, 1));
    } else {
      // Steeper lines, and those at exactly 45 degrees, take one column group more than the width
      // needs: 1920 over 64 gives 30 + 1 = 31.
      launch.groups[0] = ceilDiv(width, p1) + 1;
      launch.groups[1] = ceilDiv(height, uint64_t(std::max<int64_t>(param2, 1)));
      // Needs a non-zero `dy`, so a classifier choosing mode 1 or 2 must not return both steps as
      // 0.
      slope = float(dx) / float(dy);
    }
    if (mode == 1)
      module.directionalTuned(launch, floats(src), floats(dst), slope, width, height, r, dx, dy, param1, param2);
    else
      module.directionalTunedDiagonal(launch, floats(src), floats(dst), slope, width, height, r, dx, param1, param2);
    return;
  }
  // A plane 50 columns wide is still launched over 128 columns, while the kernel receives the true
  // width.
  const uint64_t columns = std::max(width, kDirectionalMinColumns);
  GPULaunch launch = linearLaunch(columns, threadLimit(&GPUThreadRecord::directionalGroupLimit));
  launch.groups[1] = height;
  // The two diagonal kernels take neither angle nor radius, so the classifier may choose modes 3
  // and 4 only where radius 1 is wanted. Any other mode falls to the general kernel.
  if (mode == 3)
    module.diagonal45Radius1(launch, floats(src), floats(dst), width, height);
  else if (mode == 4)
    module.diagonal135Radius1(launch, floats(src), floats(dst), width, height);
  else
    module.directionalGeneral(launch, floats(src), floats(dst), angle, width, height, r);
}

// The forms on buffer references wrap each reference in a float view and run the same pass, with
// the same early return for empty planes.
void gpuFilterColumnsOnFloatPlanes(DeviceBufferRef src, DeviceBufferRef dst, uint64_t width, uint64_t height,
                                   uint64_t r) {
  gpuFilterColumns(floatView(src), floatView(dst), width, height, r);
}

void gpuFilterRowsOnFloatPlanes(DeviceBufferRef src, DeviceBufferRef dst, uint64_t width, uint64_t height, uint64_t r) {
  gpuFilterRows(floatView(src), floatView(dst), width, height, r);
}

void gpuFilterRowsKind1OnFloatPlanes(DeviceBufferRef src, DeviceBufferRef dst, uint64_t width, uint64_t height,
                                     uint64_t r) {
  gpuFilterRowsKind1(floatView(src), floatView(dst), width, height, r);
}

void gpuFilterColumnsKind2OnFloatPlanes(DeviceBufferRef src, DeviceBufferRef dst, uint64_t width, uint64_t height,
                                        uint64_t r, float s) {
  gpuFilterColumnsKind2(floatView(src), floatView(dst), width, height, r, s);
}

// The angle tests and the classifier apply here as well, since the call goes through
// `gpuFilterDirectional`.
void gpuFilterDirectionalOnFloatPlanes(DeviceBufferRef src, DeviceBufferRef dst, uint64_t width, uint64_t height,
                                       uint64_t r, float angle) {
  gpuFilterDirectional(floatView(src), floatView(dst), width, height, r, angle);
}

namespace {
// `n` alone sizes the launch; `step` and `count` only reach the kernel. `bytes` selects the slot
// and the index offset unit together, and the two must not be mixed.
void maxOverDirections(bool bytes, const GPUBufferView &stacked, const GPUBufferView &index,
                       const GPUBufferView &maximum, uint64_t n, uint64_t step, uint64_t count) {
  if (n == 0)
    return;
  const GPULaunch launch = linearLaunch(n, threadLimit(&GPUThreadRecord::directionMaxGroupLimit));
  if (bytes)
    threadModule().maxOverDirections(launch, floats(stacked), indices(index, true), floats(maximum), n, step, count);
  else
    threadModule().maxOverDirectionsFloatIndex(launch, floats(stacked), indices(index, false), floats(maximum), n, step,
                                               count);
}

// The sizes come as `step`, `n` here but as `n`, `step` in `maxOverDirections`. Both have the same
// type, so the compiler does not notice an exchange.
void gatherByDirection(bool bytes, const GPUBufferView &index, const GPUBufferView &stacked,
                       const GPUBufferView &output, uint64_t step, uint64_t n) {
  if (n == 0)
    return;
  const GPULaunch launch = linearLaunch(n, threadLimit(&GPUThreadRecord::gatherGroupLimit));
  if (bytes)
    threadModule().gatherByDirection(launch, indices(index, true), floats(stacked), floats(output), step, n);
  else
    threadModule().gatherByDirectionFloatIndex(launch, indices(index, false), floats(stacked), floats(output), step, n);
}

// `previous` and `index` share the element type chosen by `bytes`; the weight, maximum and stacked
// planes are floats in both forms.
void preferPreviousDirection(bool bytes, const GPUBufferView &previous, const GPUBufferView &weight,
                             const GPUBufferView &index, const GPUBufferView &maximum, const GPUBufferView &stacked,
                             uint64_t step, float k, uint64_t n) {
  if (n == 0)
    return;
  const GPULaunch launch = linearLaunch(n, threadLimit(&GPUThreadRecord::preferPreviousGroupLimit));
  if (bytes)
    threadModule().preferPreviousDirection(launch, indices(previous, true), floats(weight), indices(index, true),
                                           floats(maximum), floats(stacked), step, k, n);
  else
    threadModule().preferPreviousDirectionFloatIndex(launch, indices(previous, false), floats(weight),
                                                     indices(index, false), floats(maximum), floats(stacked), step, k,
                                                     n);
}
} // namespace

// Byte indices. An index plane has to stay with one form through all the direction steps, because
// the other form scales its offset and reads its elements differently.
void gpuFilterMaxOverDirections(const GPUBufferView &stacked, const GPUBufferView &index, const GPUBufferView &maximum,
                                uint64_t n, uint64_t step, uint64_t count) {
  maxOverDirections(true, stacked, index, maximum, n, step, count);
}

// The same step with float indices, whose offset counts 4-byte units.
void gpuFilterMaxOverDirectionsFloatIndex(const GPUBufferView &stacked, const GPUBufferView &index,
                                          const GPUBufferView &maximum, uint64_t n, uint64_t step, uint64_t count) {
  maxOverDirections(false, stacked, index, maximum, n, step, count);
}

void gpuFilterGatherByDirection(const GPUBufferView &index, const GPUBufferView &stacked, const GPUBufferView &output,
                                uint64_t step, uint64_t n) {
  gatherByDirection(true, index, stacked, output, step, n);
}

void gpuFilterGatherByDirectionFloatIndex(const GPUBufferView &index, const GPUBufferView &stacked,
                                          const GPUBufferView &output, uint64_t step, uint64_t n) {
  gatherByDirection(false, index, stacked, output, step, n);
}

// `previous` and `index` are both byte planes here; a float index plane needs the other form.
void gpuFilterPreferPreviousDirection(const GPUBufferView &previous, const GPUBufferView &weight,
                                      const GPUBufferView &index, const GPUBufferView &maximum,
                                      const GPUBufferView &stacked, uint64_t step, float k, uint64_t n) {
  preferPreviousDirection(true, previous, weight, index, maximum, stacked, step, k, n);
}

void gpuFilterPreferPreviousDirectionFloatIndex(const GPUBufferView &previous, const GPUBufferView &weight,
                                                const GPUBufferView &index, const GPUBufferView &maximum,
                                                const GPUBufferView &stacked, uint64_t step, float k, uint64_t n) {
  preferPreviousDirection(false, previous, weight, index, maximum, stacked, step, k, n);
}

// The base body throws with the slot's name, so a module class that leaves a slot out still builds
// and fails only when that slot is called.
void GPUFilterModule::filterColumns(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, uint64_t,
                                    uint64_t) {
  throwGpuSlotNotSupported("filterColumns");
}
void GPUFilterModule::filterColumnsKind1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t,
                                         uint64_t, uint64_t) {
  throwGpuSlotNotSupported("filterColumnsKind1");
}
void GPUFilterModule::filterColumnsKind2(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t, uint64_t,
                                         uint64_t, uint64_t) {
  throwGpuSlotNotSupported("filterColumnsKind2");
}
void GPUFilterModule::filterColumnsKind3(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t, uint64_t,
                                         uint64_t, uint64_t) {
  throwGpuSlotNotSupported("filterColumnsKind3");
}
// This signature must stay equal to `TileSlot`, as `tilePass` receives the slot as a member
// pointer; the same holds for `rootOfFilteredSquareRadius1` and `box3x3`.
void GPUFilterModule::filterRadius1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("filterRadius1");
}
void GPUFilterModule::rootOfFilteredSquareRadius1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t,
                                                  uint64_t, uint64_t) {
  throwGpuSlotNotSupported("rootOfFilteredSquareRadius1");
}
// The additional float keeps this slot out of `tilePass`, so its front end builds the tile launch
// itself.
void GPUFilterModule::scaledRootOfFilteredRadius1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t,
                                                  uint64_t, uint64_t) {
  throwGpuSlotNotSupported("scaledRootOfFilteredRadius1");
}
void GPUFilterModule::box3x3(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("box3x3");
}
// Row slots take no tile height, since `rowLaunch` starts groups for every single row.
void GPUFilterModule::filterRows(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("filterRows");
}
void GPUFilterModule::filterRowsKind1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t,
                                      uint64_t) {
  throwGpuSlotNotSupported("filterRowsKind1");
}
void GPUFilterModule::filterRowsRadius1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("filterRowsRadius1");
}
void GPUFilterModule::filterRowsKind1Radius1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("filterRowsKind1Radius1");
}
void GPUFilterModule::directionalGeneral(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t, uint64_t,
                                         uint64_t) {
  throwGpuSlotNotSupported("directionalGeneral");
}
// Receives both line steps and both classifier parameters, on which the group counts were based as
// well.
void GPUFilterModule::directionalTuned(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t, uint64_t,
                                       uint64_t, int32_t, int32_t, int64_t, int64_t) {
  throwGpuSlotNotSupported("directionalTuned");
}
// Takes `dx` but not `dy`, unlike `directionalTuned`.
void GPUFilterModule::directionalTunedDiagonal(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t,
                                               uint64_t, uint64_t, int32_t, int64_t, int64_t) {
  throwGpuSlotNotSupported("directionalTunedDiagonal");
}
void GPUFilterModule::diagonal45Radius1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("diagonal45Radius1");
}
void GPUFilterModule::diagonal135Radius1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("diagonal135Radius1");
}
void GPUFilterModule::maxOverDirections(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t,
                                        uint64_t, uint64_t) {
  throwGpuSlotNotSupported("maxOverDirections");
}
void GPUFilterModule::maxOverDirectionsFloatIndex(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer,
                                                  uint64_t, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("maxOverDirectionsFloatIndex");
}
// The last two sizes are `step`, then `n`, in the order `gatherByDirection` above passes them.
void GPUFilterModule::gatherByDirection(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t,
                                        uint64_t) {
  throwGpuSlotNotSupported("gatherByDirection");
}
void GPUFilterModule::gatherByDirectionFloatIndex(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer,
                                                  uint64_t, uint64_t) {
  throwGpuSlotNotSupported("gatherByDirectionFloatIndex");
}
void GPUFilterModule::preferPreviousDirection(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer,
                                              GPUKernelBuffer, GPUKernelBuffer, uint64_t, float, uint64_t) {
  throwGpuSlotNotSupported("preferPreviousDirection");
}
// The buffers arrive as previous, weight, index, maximum, stacked. All have the same type, so an
// override must keep this order by hand.
void GPUFilterModule::preferPreviousDirectionFloatIndex(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer,
                                                        GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t,
                                                        float, uint64_t) {
  throwGpuSlotNotSupported("preferPreviousDirectionFloatIndex");
}
