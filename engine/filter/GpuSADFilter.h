// The block-matching filter on the GPU of the calling worker thread: padded device planes, the
// device tables of a run, and the detail filter and pattern removal of one channel pass.
#pragma once

#include "engine/filter/TerminateNotifier.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/foundation/PaddedPlane.h"
#include "engine/gpu/GPUApi.h"
#include "engine/profiles/NoiseParameters.h"

#include <cstdint>

/// Margin and row alignment of the filter's device planes: the margin covers a quarter block of
/// both scales.
constexpr int64_t kGpuSADMargin = 8;
constexpr int kGpuSADAlignLog2 = 7;

/// A padded plane in device memory: `PaddedPlane`'s geometry (its host pointers stay null), a view
/// of the whole buffer and one of the data origin. Float planes have 4-byte elements (views of
/// exponent 2), byte planes 1-byte elements (exponent 0). The buffer belongs to whoever pushed it.
struct GpuPaddedPlane {
  PaddedPlane geometry;
  GPUBufferView whole;
  GPUBufferView origin;
};

/// The geometry of a width x height plane (margin 8, alignment 128) and a whole-buffer view with
/// the element exponent set, ready for a push of `geometry.bufferSize` bytes.
void initGpuPaddedPlane(GpuPaddedPlane &plane, int64_t width, int64_t height, int64_t elementSize);
/// Sets the data origin from the pushed whole-buffer view.
void setGpuPaddedPlaneOrigin(GpuPaddedPlane &plane);

/// The guide bytes of `filterPlane` into the data area of the byte plane `bytes`: the guide plus
/// its 3 x 3 box mean (end samples repeated, as the processor's guide), stretched by
/// `planeToGuideBytes`'s rule. `sum` holds width x height floats, `partials` 1024 bytes and
/// `result` 5 floats of the reduction.
void gpuSADGuideBytes(const GPUBufferView &guide, const GPUBufferView &sum, const GPUBufferView &partials,
                      const GPUBufferView &result, const GpuPaddedPlane &bytes, int64_t width, int64_t height);

/// The device tables of one GPU run, in this order: the offset lists of scale 1 and scale 2 (the
/// whole list-1 buffers), their tent kernels and their sector tables. Filled by
/// `uploadSADFilterTables`; they live in the run's GPU frame.
struct SADDeviceTables {
  GPUBufferView offsets[2];
  GPUBufferView tentKernels[2];
  GPUBufferView sectorTables[2];
};

/// Puts the filter's tables on the calling thread's device once per GPU run: the pattern offsets of
/// the three channel sets (`SADMeasurements` of Y, Cr and Cb) and the sector sizes as the SAD
/// module's constant tables, and per scale the tent kernel, offset list and sector table into three
/// buffers pushed through `gpuFrame`. Host staging comes from `hostStack` and is popped again.
/// Throws GPUError.
void uploadSADFilterTables(const SADMeasurements &measurementsY, const SADMeasurements &measurementsCr,
                           const SADMeasurements &measurementsCb, SADDeviceTables &tables,
                           GrowingMemoryStack &hostStack, GpuMemStackFrame &gpuFrame);

/// The GPU twin of `SADFilter`'s detail filter and pattern removal for one channel pass on the
/// worker thread that holds the device slot of `gpuStack`; planes are device views of packed
/// width x height floats. Not thread-safe: one filter per thread. Every GPU failure throws
/// GPUError with the working memory popped.
class GpuSADFilter {
public:
  GpuSADFilter(int64_t width, int64_t height, const SADDeviceTables &tables, GPUMemoryStack *gpuStack);
  ~GpuSADFilter();
  GpuSADFilter(const GpuSADFilter &) = delete;
  GpuSADFilter &operator=(const GpuSADFilter &) = delete;

  /// output = (1 - amount) input + amount x (input minus its block-coherent structure), guided by
  /// `guide`. Output may be input. Returns with output unwritten when the run is cancelled.
  void filterPlane(const GPUBufferView &input, const GPUBufferView &guide, const GPUBufferView &output, int64_t level,
                   const SADMeasurements &measurements, float strength, float amount);

  /// Removes the measured periodic patterns of `level` with the offsets of `channelSet` (0-2) in
  /// the module's table; `removed` (the null view: none) receives their sum; `scratch` may be
  /// overwritten. Output may be input.
  void removePatterns(const GPUBufferView &input, const GPUBufferView &output, int64_t level,
                      const GPUBufferView &removed, const GPUBufferView &scratch, const SADMeasurements &measurements,
                      int64_t channelSet);

  bool isCancelled() const;

  TerminateNotifier *terminateNotifier;
  int64_t width;
  int64_t height;
  GPUMemoryStack *gpuStack;
  GpuMemStackFrame frame;
  SADDeviceTables tables;
};
