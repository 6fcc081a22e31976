// Image planes to the GPU and back: uploads into float device planes, downloads of float planes
// into host rows of any sample type (optionally with the output dither), and device block copies.
// All run on the worker thread that holds a device slot, on its current stream; failures throw
// GPUError from the back end.
#pragma once

#include "engine/foundation/SampleType.h"
#include "engine/gpu/GPUApi.h"

#include <cstdint>

/// Fills `floatView` (width x height floats, packed rows) from host rows at `host` of `type` with
/// `hostStride` bytes from row to row. `raw` is device staging of width x height samples of `type`
/// and `hostScratch` host memory of the same size, used only when rows must be repacked. A packed
/// window goes in one copy, else in one rectangle copy, else through the scratch. Types other than
/// 0-2 and empty windows move nothing.
void gpuUploadPlane(const void *host, SampleType type, int64_t hostStride, void *hostScratch, const GPUBufferView &raw,
                    const GPUBufferView &floatView, int64_t width, int64_t height);

/// Writes the width x height window at (x, y) of the float plane `floatView` (`pitch` floats a row,
/// `rows` rows) into host rows at `hostDst` of `type` (`hostStride` bytes a row). `raw` and
/// `hostScratch` hold pitch x rows samples of `type`; `dither` is the device copy of the output
/// dither table, used when `dithered`. Returns when the host bytes are written.
void gpuDownloadPlane(const GPUBufferView &floatView, int64_t x, int64_t y, int64_t pitch, int64_t rows,
                      void *hostScratch, const GPUBufferView &raw, void *hostDst, SampleType type, int64_t hostStride,
                      int64_t width, int64_t height, const GPUBufferView &dither, bool dithered);

/// Converts width x height floats into `raw` on the device and copies them, packed, to `hostDst`;
/// float samples are copied straight from `floatView`.
void gpuConvertPlaneFromFloat(const GPUBufferView &floatView, const GPUBufferView &raw, const GPUBufferView &dither,
                              void *hostDst, SampleType type, int64_t width, int64_t height, bool dithered);

/// Copies a width x height block of floats from (srcX, srcY) of one device plane to (dstX, dstY)
/// of another; pitches in bytes.
void gpuMathCopyRect(const GPUBufferView &src, int64_t srcX, int64_t srcY, int64_t srcPitch, const GPUBufferView &dst,
                     int64_t dstX, int64_t dstY, int64_t dstPitch, int64_t width, int64_t height);

/// A view's byte offset in units of `unitBytes`; a view that does not start on such a unit is a
/// programming error and stops the program.
uint64_t gpuViewOffsetInUnits(const GPUBufferView &view, uint64_t unitBytes);
