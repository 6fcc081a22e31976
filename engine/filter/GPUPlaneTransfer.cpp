// Plane transfers between host rows and float device planes.
#include "engine/filter/GPUPlaneTransfer.h"

#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/SampleRows.h"
#include "engine/gpu/GPUManager.h"

#include <algorithm>

namespace {

// Moves image planes between host rows and device memory, with the conversion to and from float
// done by math kernels on the device. Integer samples pass through the `raw` staging buffer on the
// way, while float samples skip it and are copied straight to or from the float plane. Both
// directions use one block copy for packed data, a rectangle copy where the back end supports it,
// and otherwise a repack on the host through the scratch memory. Kernels take offsets in units
// rather than bytes, so kernel arguments are built through `gpuViewOffsetInUnits`.
constexpr uint64_t kMisalignedViewId = 0x6A11C0DE;
constexpr uint64_t kCopyRectGroup = 16;

// Looks the interface up for each call, so a caller without one gets a `GPUError` instead of a
// null dereference.
GPUApi &api() {
  GPUApi *backEnd = currentGpuApi();
  if (backEnd == nullptr)
    throw GPUError(GPUError::makeCode(GPUError::kNoDevice, 0, gekNotInitialized), "No GPU interface.");
  return *backEnd;
}

GPUMathModule &math() {
  GPUMathModule *module = currentGpuMathModule();
  if (module == nullptr)
    throwGpuSlotNotSupported("math module");
  return *module;
}

// One work item per four samples, groups of at most the record's conversion limit, rounded up.
GPULaunch conversionLaunch(uint64_t n) {
  // Rounds up so that a last group of fewer than four samples still gets a work item: n = 10 gives
  // 3 items.
  const uint64_t items = (n + 3) / 4;
  const GPUThreadRecord *record = currentGPUThreadRecord();
  // Without a thread record, or with a limit of 0 in it, groups hold at most 256 items.
  const uint64_t limit = record != nullptr && record->conversionGroupLimit > 0 ? record->conversionGroupLimit : 256;
  GPULaunch launch;
  launch.groupSize[0] = std::min(items, limit);
  // With limit 256, n = 4098 gives 1025 items and 5 groups of 256, so the launch can cover more
  // items than needed; n is passed to the kernels beside it. The zero test avoids a division by
  // zero when n is 0.
  launch.groups[0] = launch.groupSize[0] == 0 ? 0 : (items + launch.groupSize[0] - 1) / launch.groupSize[0];
  return launch;
}

// Units of four samples: 4 bytes of 8-bit, 8 bytes of 16-bit, 16 bytes of float samples.
uint64_t quadOffset(const GPUBufferView &view, int64_t bytesPerSample) {
  // A view starting at byte 64 has offset 16 for 8-bit, 8 for 16-bit and 4 for float samples. A
  // start that is not a multiple of the unit ends in the assertion.
  return gpuViewOffsetInUnits(view, uint64_t(4 * bytesPerSample));
}

// Handles integer samples only: whatever is not 8-bit is taken as 16-bit, so callers must keep
// float planes away from it.
void convertToFloat(SampleType type, const GPUBufferView &raw, const GPUBufferView &floatView, uint64_t n) {
  const GPULaunch launch = conversionLaunch(n);
  const GPUKernelBuffer out{floatView.handle, quadOffset(floatView, 4)};
  if (type == kSampleUInt8)
    math().convertU8ToFloat(launch, {raw.handle, quadOffset(raw, 1)}, out, n);
  else
    math().convertU16ToFloat(launch, {raw.handle, quadOffset(raw, 2)}, out, n);
}

// The whole pitch x rows plane into `raw`.
void convertFromFloat(SampleType type, const GPUBufferView &floatView, const GPUBufferView &raw,
                      const GPUBufferView &dither, uint64_t pitch, uint64_t rows, bool dithered) {
  // Rows lie back to back in both buffers, so the plain kernels can treat the plane as one run of
  // n samples. The dithered ones get pitch and rows separately instead.
  const uint64_t n = pitch * rows;
  const GPULaunch launch = conversionLaunch(n);
  const GPUKernelBuffer in{floatView.handle, quadOffset(floatView, 4)};
  const GPUKernelBuffer out{raw.handle, quadOffset(raw, sampleBytes[type])};
  if (dithered) {
    // The dither table is addressed in 4-byte units, not in the four-sample units of the planes.
    const GPUKernelBuffer table{dither.handle, gpuViewOffsetInUnits(dither, 4)};
    if (type == kSampleUInt8)
      math().convertFloatToU8Dithered(launch, in, out, table, pitch, rows);
    else
      math().convertFloatToU16Dithered(launch, in, out, table, pitch, rows);
  } else if (type == kSampleUInt8) {
    math().convertFloatToU8(launch, in, out, n);
  } else {
    math().convertFloatToU16(launch, in, out, n);
  }
}

} // namespace

uint64_t gpuViewOffsetInUnits(const GPUBufferView &view, uint64_t unitBytes) {
  const uint64_t bytes = view.byteOffset();
  // Dividing without this test would round down and make the kernel start before the view. With
  // 16-byte units, byte offset 48 gives 3, while 40 stops here.
  if (bytes % unitBytes != 0)
    fatalAssertion("GPU view offset does not divide into the kernel's unit", kMisalignedViewId, bytes);
  return bytes / unitBytes;
}

void gpuUploadPlane(const void *host, SampleType type, int64_t hostStride, void *hostScratch, const GPUBufferView &raw,
                    const GPUBufferView &floatView, int64_t width, int64_t height) {
  if (!isValidSampleType(type) || width <= 0 || height <= 0)
    return;
  GPUApi &backEnd = api();
  const int64_t bps = sampleBytes[type];
  const int64_t rowBytes = width * bps;
  const uint64_t total = uint64_t(rowBytes) * uint64_t(height);
  // Float samples go straight into the float plane.
  const GPUBufferView &target = type == kSampleFloat ? floatView : raw;
  // Only rows without gaps may go as one block, since the device side is always packed.
  const bool packed = hostStride == rowBytes;
  if (packed) {
    backEnd.memcpyHtoD(host, target, total);
  } else if (backEnd.isRectUploadSupported()) {
    // The source steps by the host stride and the target by the row size, so the gaps between host
    // rows are dropped during the copy.
    GPUCopyRect rect;
    rect.hostPitch = uint64_t(hostStride);
    rect.widthBytes = uint64_t(rowBytes);
    rect.devicePitch = uint64_t(rowBytes);
    rect.rows = uint64_t(height);
    backEnd.memcpyHtoDRect(host, target, rect);
  } else {
    // Source and target type are the same here, so the call only closes the gaps between rows,
    // leaving `total` contiguous bytes in the scratch for the block copy.
    convertSampleRows(host, type, hostStride, hostScratch, type, rowBytes, width, height);
    backEnd.memcpyHtoD(hostScratch, target, total);
  }
  if (type != kSampleFloat)
    convertToFloat(type, raw, floatView, uint64_t(width) * uint64_t(height));
}

void gpuConvertPlaneFromFloat(const GPUBufferView &floatView, const GPUBufferView &raw, const GPUBufferView &dither,
                              void *hostDst, SampleType type, int64_t width, int64_t height, bool dithered) {
  if (!isValidSampleType(type) || width <= 0 || height <= 0)
    return;
  const uint64_t n = uint64_t(width) * uint64_t(height);
  // Float needs neither conversion nor dither, so `raw` and `dither` are not touched.
  if (type == kSampleFloat) {
    api().memcpyDtoH(floatView, hostDst, 4 * n);
    return;
  }
  convertFromFloat(type, floatView, raw, dither, uint64_t(width), uint64_t(height), dithered);
  api().memcpyDtoH(raw, hostDst, n * uint64_t(sampleBytes[type]));
}

void gpuDownloadPlane(const GPUBufferView &floatView, int64_t x, int64_t y, int64_t pitch, int64_t rows,
                      void *hostScratch, const GPUBufferView &raw, void *hostDst, SampleType type, int64_t hostStride,
                      int64_t width, int64_t height, const GPUBufferView &dither, bool dithered) {
  if (!isValidSampleType(type) || width <= 0 || height <= 0 || pitch <= 0 || rows <= 0)
    return;
  GPUApi &backEnd = api();
  const int64_t bps = sampleBytes[type];
  // Packed means that the window spans whole plane rows and the host rows have no gaps. A window
  // inside the plane then has x = 0, and its bytes are contiguous on both sides.
  const bool packed = pitch == width && hostStride == width * bps;
  // Index of the window's first sample in the plane: x = 3, y = 2 with pitch 100 gives 203.
  const uint64_t first = uint64_t(x + y * pitch);
  if (!packed && !backEnd.isRectDownloadSupported()) {
    // Without rectangle copies the whole pitch x rows plane goes to the scratch, and the window is
    // cut out of it on the host.
    gpuConvertPlaneFromFloat(floatView, raw, dither, hostScratch, type, pitch, rows, dithered);
    // The host reads the scratch next, so the queued copy into it has to be complete first.
    backEnd.ensureSynchronized();
    convertSampleRows(static_cast<const uint8_t *>(hostScratch) + first * uint64_t(bps), type, pitch * bps, hostDst,
                      type, hostStride, width, height);
    return;
  }
  // Converts the whole plane, not just the window, so that sample positions in `raw` equal those
  // in the float plane and the same x, y and pitch serve both sources.
  if (type != kSampleFloat)
    convertFromFloat(type, floatView, raw, dither, uint64_t(pitch), uint64_t(rows), dithered);
  const GPUBufferView &source = type == kSampleFloat ? floatView : raw;
  if (packed) {
    backEnd.memcpyDtoH(source.handle, source.byteOffset() + first * uint64_t(bps), hostDst,
                       uint64_t(width) * uint64_t(height) * uint64_t(bps));
  } else {
    GPUCopyRect rect;
    rect.deviceXBytes = uint64_t(x * bps);
    rect.deviceRow = uint64_t(y);
    rect.devicePitch = uint64_t(pitch * bps);
    rect.hostPitch = uint64_t(hostStride);
    rect.widthBytes = uint64_t(width * bps);
    rect.rows = uint64_t(height);
    backEnd.memcpyDtoHRect(source, hostDst, rect);
  }
}

void gpuMathCopyRect(const GPUBufferView &src, int64_t srcX, int64_t srcY, int64_t srcPitch, const GPUBufferView &dst,
                     int64_t dstX, int64_t dstY, int64_t dstPitch, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0)
    return;
  // Pitches arrive in bytes but the offset counts floats: a pitch of 256 bytes is 64 floats, so
  // (3, 2) lies 131 floats past the view's start.
  const uint64_t srcOffset = gpuViewOffsetInUnits(src, 4) + uint64_t(srcX + srcY * (srcPitch / 4));
  const uint64_t dstOffset = gpuViewOffsetInUnits(dst, 4) + uint64_t(dstX + dstY * (dstPitch / 4));
  GPULaunch launch;
  launch.groupSize[0] = launch.groupSize[1] = kCopyRectGroup;
  // Rounds up to whole 16 x 16 groups: a width of 100 needs 7 groups, covering 112 columns. The
  // exact width and height go to the kernel as well.
  launch.groups[0] = (uint64_t(width) + kCopyRectGroup - 1) / kCopyRectGroup;
  launch.groups[1] = (uint64_t(height) + kCopyRectGroup - 1) / kCopyRectGroup;
  math().copyRect(launch, {src.handle, srcOffset}, uint64_t(srcPitch), {dst.handle, dstOffset}, uint64_t(dstPitch),
                  uint64_t(width), uint64_t(height));
}
