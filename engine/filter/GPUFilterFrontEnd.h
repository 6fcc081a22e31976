// Front ends of the GPU filter module: box filters along rows, columns and directions, and the
// per-element direction steps of the main GPU pass.
#pragma once

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/GPUMathFrontEnd.h"

#include <cstdint>

/// The box filters of one kind of GPU (CUDA or OpenCL) on float planes with packed rows. Each
/// operation enqueues its work on the calling thread's current stream. Window positions outside the
/// plane count as 0 with the divisor 2r + 1, except in `box3x3`, which repeats the end samples.
/// Implementations are thread-safe and throw GPUError; slots without kernels in a back end throw
/// GPUError (gekNotSupported).
class GPUFilterModule {
public:
  virtual ~GPUFilterModule() = default;

  // The launching slots in the interface's slot order (places that nothing calls and that have no
  // arguments are left out). Each takes the front end's geometry first, then buffers as (handle,
  // offset in floats; in bytes for byte index planes), then the rest.

  /// Column means of radius r, each work item one column of a `tileHeight`-row tile.
  virtual void filterColumns(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                             uint64_t height, uint64_t tileHeight, uint64_t r);
  /// Column means of the squares (nothing calls it).
  virtual void filterColumnsKind1(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                                  uint64_t height, uint64_t tileHeight, uint64_t r);
  /// s x sqrt(abs(column mean)).
  virtual void filterColumnsKind2(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, float s,
                                  uint64_t width, uint64_t height, uint64_t tileHeight, uint64_t r);
  /// Nothing calls it.
  virtual void filterColumnsKind3(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, float s,
                                  uint64_t width, uint64_t height, uint64_t tileHeight, uint64_t r);
  /// The 3 x 3 mean (rows, then columns of radius 1) in one pass.
  virtual void filterRadius1(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                             uint64_t height, uint64_t tileHeight);
  /// sqrt(3 x 3 mean of src^2).
  virtual void rootOfFilteredSquareRadius1(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst,
                                           uint64_t width, uint64_t height, uint64_t tileHeight);
  /// s x sqrt(abs(3 x 3 mean)).
  virtual void scaledRootOfFilteredRadius1(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, float s,
                                           uint64_t width, uint64_t height, uint64_t tileHeight);
  /// The 3 x 3 mean that repeats the end samples of rows and columns (the pyramid's smoothing).
  virtual void box3x3(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                      uint64_t height, uint64_t tileHeight);
  /// Row means of radius r (r > 1), of the squares for kind 1.
  virtual void filterRows(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                          uint64_t height, uint64_t r);
  virtual void filterRowsKind1(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                               uint64_t height, uint64_t r);
  virtual void filterRowsRadius1(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                                 uint64_t height);
  virtual void filterRowsKind1Radius1(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                                      uint64_t height);
  /// Means of 2r + 1 samples along the digital lines of `angle` (radians, slanted), as
  /// `DirectionalLines` cuts the plane; the implementation derives the lines' slope from the angle.
  virtual void directionalGeneral(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, float angle,
                                  uint64_t width, uint64_t height, uint64_t r);
  /// The same means for the tabulated directions of step (dx, dy), dy > 0 (the diagonal form: dx = +-1,
  /// dy = 1), in the bands of `gpuFilterDirectional`'s launch: `slope` is dy for shallow lines
  /// (|dx| > dy), else dx / dy; param1 is the group width and param2 sets the band.
  virtual void directionalTuned(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, float slope,
                                uint64_t width, uint64_t height, uint64_t r, int32_t dx, int32_t dy, int64_t param1,
                                int64_t param2);
  virtual void directionalTunedDiagonal(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, float slope,
                                        uint64_t width, uint64_t height, uint64_t r, int32_t dx, int64_t param1,
                                        int64_t param2);
  /// Radius-1 means along 45 and 135 degrees, equal to `directionalGeneral` at those angles.
  virtual void diagonal45Radius1(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                                 uint64_t height);
  virtual void diagonal135Radius1(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                                  uint64_t height);
  /// Per element the largest of `count` stacked responses (from 0; >= takes over, so the later
  /// direction wins) and its direction; the stack's planes lie `step` floats apart.
  virtual void maxOverDirections(const GPULaunch &launch, GPUKernelBuffer stacked, GPUKernelBuffer index,
                                 GPUKernelBuffer maximum, uint64_t n, uint64_t step, uint64_t count);
  virtual void maxOverDirectionsFloatIndex(const GPULaunch &launch, GPUKernelBuffer stacked, GPUKernelBuffer index,
                                           GPUKernelBuffer maximum, uint64_t n, uint64_t step, uint64_t count);
  /// output[i] = stacked[i + step x index[i]].
  virtual void gatherByDirection(const GPULaunch &launch, GPUKernelBuffer index, GPUKernelBuffer stacked,
                                 GPUKernelBuffer output, uint64_t step, uint64_t n);
  virtual void gatherByDirectionFloatIndex(const GPULaunch &launch, GPUKernelBuffer index, GPUKernelBuffer stacked,
                                           GPUKernelBuffer output, uint64_t step, uint64_t n);
  /// With d = previous[i]: v = (weight[i] x k + 1) x stacked[i + step x d]; v > maximum[i] makes
  /// maximum[i] = v and index[i] = d; previous[i] then holds index[i] from before the update.
  virtual void preferPreviousDirection(const GPULaunch &launch, GPUKernelBuffer previous, GPUKernelBuffer weight,
                                       GPUKernelBuffer index, GPUKernelBuffer maximum, GPUKernelBuffer stacked,
                                       uint64_t step, float k, uint64_t n);
  virtual void preferPreviousDirectionFloatIndex(const GPULaunch &launch, GPUKernelBuffer previous,
                                                 GPUKernelBuffer weight, GPUKernelBuffer index, GPUKernelBuffer maximum,
                                                 GPUKernelBuffer stacked, uint64_t step, float k, uint64_t n);
};

/// Filter modules beside `gpuApiTable`: index 0 CUDA, index 1 OpenCL, null while that kind of GPU
/// is not in use. Set by the GPU layer before engine work starts and cleared after it.
extern GPUFilterModule *gpuFilterModuleTable[2];

/// The filter module of the interface that serves the calling thread (`currentGpuApi`), or null.
GPUFilterModule *currentGpuFilterModule();

/// How `gpuFilterDirectional` chooses a slanted angle's kernel: `classifyDirectionAngle` of the GPU
/// layer, installed by its filter module back ends (the layer sits above this library). Without
/// one every slanted angle runs the general kernel (mode 0).
using GPUDirectionClassifier = void (*)(const GPUThreadRecord &record, int64_t width, int64_t height, int64_t radius,
                                        int &mode, int &dx, double angle, int &dy, int64_t &param1, int64_t &param2);
void setGpuDirectionClassifier(GPUDirectionClassifier classifier);

// Front ends. Each picks the calling thread's module and sizes its launch from the thread's record;
// each throws GPUError when no module is installed and launches nothing for an empty plane.

/// Column means of radius r: 16-row tiles of min(width, `tileWidth2D`) columns.
void gpuFilterColumns(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height, uint64_t r);
/// Row means of radius r: groups of min(width, `rowGroupLimit`) for r = 1, else wide enough for
/// the window's reach; one row per group row.
void gpuFilterRows(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height, uint64_t r);
/// Row means of the squares.
void gpuFilterRowsKind1(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                        uint64_t r);
/// s x sqrt(abs(column mean)).
void gpuFilterColumnsKind2(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                           uint64_t r, float s);
/// The kind-0 row and column passes of `gpuFilterDirectional`.
void gpuFilterRowsByKind(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                         uint64_t r);
void gpuFilterColumnsByKind(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                            uint64_t r);

/// The 2-D box mean of radius r into `result`. With r = 1 and `result` naming `src`'s memory, the
/// caller's `result` and `scratch` views are exchanged first, so the output is always in `result`
/// and src = result is allowed; with r > 1 rows go into `scratch` and columns into `result`.
void gpuFilterSeparable(const GPUBufferView &src, GPUBufferView &result, GPUBufferView &scratch, uint64_t width,
                        uint64_t height, uint64_t r);
/// sqrt(box mean of src^2), the local root mean square; the same exchange rule.
void gpuFilterRootOfFilteredSquare(const GPUBufferView &src, GPUBufferView &result, GPUBufferView &scratch,
                                   uint64_t width, uint64_t height, uint64_t r);
/// s x sqrt(abs(box mean)); the same exchange rule. With r > 1 rows go into `scratch`, columns into
/// `result` and the root is taken in place, so src = result also holds there.
void gpuFilterScaledRootOfFiltered(const GPUBufferView &src, GPUBufferView &result, GPUBufferView &scratch,
                                   uint64_t width, uint64_t height, uint64_t r, float s);
/// The 3 x 3 mean with zeros outside the plane.
void gpuFilterRadius1(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height);
/// The 3 x 3 mean repeating the end samples of rows and columns.
void gpuFilterBox3x3(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height);

/// Means of 2r + 1 samples along the lines of `angle` (radians, [0, pi)), as `boxFilterAlongLines`
/// with `zeroOutside` over `DirectionalLines` of that angle: 0 and pi/2 run the row and column
/// passes, other angles the kernel `classifyDirectionAngle` chooses.
void gpuFilterDirectional(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                          uint64_t r, float angle);

// The same on (handle, element offset) buffers of floats.
void gpuFilterColumnsOnFloatPlanes(DeviceBufferRef src, DeviceBufferRef dst, uint64_t width, uint64_t height,
                                   uint64_t r);
void gpuFilterRowsOnFloatPlanes(DeviceBufferRef src, DeviceBufferRef dst, uint64_t width, uint64_t height, uint64_t r);
void gpuFilterRowsKind1OnFloatPlanes(DeviceBufferRef src, DeviceBufferRef dst, uint64_t width, uint64_t height,
                                     uint64_t r);
void gpuFilterColumnsKind2OnFloatPlanes(DeviceBufferRef src, DeviceBufferRef dst, uint64_t width, uint64_t height,
                                        uint64_t r, float s);
void gpuFilterDirectionalOnFloatPlanes(DeviceBufferRef src, DeviceBufferRef dst, uint64_t width, uint64_t height,
                                       uint64_t r, float angle);

// The direction steps, one work item per element; index planes of bytes or of floats.

/// `argmaxAcrossPlanes` over `count` planes `step` floats apart (`directionMaxGroupLimit`).
void gpuFilterMaxOverDirections(const GPUBufferView &stacked, const GPUBufferView &index, const GPUBufferView &maximum,
                                uint64_t n, uint64_t step, uint64_t count);
void gpuFilterMaxOverDirectionsFloatIndex(const GPUBufferView &stacked, const GPUBufferView &index,
                                          const GPUBufferView &maximum, uint64_t n, uint64_t step, uint64_t count);
/// `gatherByIndex` (`gatherGroupLimit`).
void gpuFilterGatherByDirection(const GPUBufferView &index, const GPUBufferView &stacked, const GPUBufferView &output,
                                uint64_t step, uint64_t n);
void gpuFilterGatherByDirectionFloatIndex(const GPUBufferView &index, const GPUBufferView &stacked,
                                          const GPUBufferView &output, uint64_t step, uint64_t n);
/// The carry of the coarser level's direction (`preferPreviousGroupLimit`); `previous` receives
/// the level's own index from before the update.
void gpuFilterPreferPreviousDirection(const GPUBufferView &previous, const GPUBufferView &weight,
                                      const GPUBufferView &index, const GPUBufferView &maximum,
                                      const GPUBufferView &stacked, uint64_t step, float k, uint64_t n);
void gpuFilterPreferPreviousDirectionFloatIndex(const GPUBufferView &previous, const GPUBufferView &weight,
                                                const GPUBufferView &index, const GPUBufferView &maximum,
                                                const GPUBufferView &stacked, uint64_t step, float k, uint64_t n);
