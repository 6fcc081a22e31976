// The GPU SAD-filter module that the block-matching filter's GPU pass calls on device views.
#pragma once

#include "engine/filter/GPUMathFrontEnd.h"

#include <cstdint>

/// Byte sizes of the module's two constant tables: the pattern offsets (table 0) and the sector
/// sizes of both block scales (table 1).
constexpr uint64_t kSADPatternTableBytes = 30720;
constexpr uint64_t kSADSectorTableBytes = 128;

/// The block-matching steps of one kind of GPU (CUDA or OpenCL). Each launching slot takes the
/// front end's geometry first, then buffers as (handle, offset in floats or the list's elements),
/// then scalars; it enqueues its work on the calling thread's current stream. Implementations are
/// thread-safe and throw GPUError; slots without kernels in a back end throw gekNotSupported.
class GPUSADFilterModule {
public:
  virtual ~GPUSADFilterModule() = default;

  // The launching slots in the interface's slot order (the two places that nothing calls are left
  // out).

  /// The lattice average of `src` over `count` offsets of constant table 0 from `tableOffset`.
  virtual void sadOp0(const GPULaunch &launch, GPUKernelBuffer src, uint64_t width, uint64_t height,
                      uint64_t tableOffset, uint64_t count, GPUKernelBuffer dst);
  /// Block costs of `count` offsets into `costs` (896 per block): `sadOp1` is the CUDA variant,
  /// `sadOp2` the OpenCL one.
  virtual void sadOp1(const GPULaunch &launch, GPUKernelBuffer guide, uint64_t width, uint64_t height, uint64_t stride,
                      uint64_t blockSize, uint64_t count, GPUKernelBuffer offsets, GPUKernelBuffer costs);
  virtual void sadOp2(const GPULaunch &launch, GPUKernelBuffer guide, uint64_t width, uint64_t height, uint64_t stride,
                      uint64_t blockSize, uint64_t count, GPUKernelBuffer offsets, GPUKernelBuffer costs);
  /// Plain candidate selection per block into the structure lists and the best and worst sums.
  virtual void sadOp3(const GPULaunch &launch, GPUKernelBuffer costs, uint64_t blockSize, uint64_t pickCount,
                      uint64_t worstCount, uint64_t count, uint64_t listSizePow2, uint64_t width, uint64_t height,
                      GPUKernelBuffer offsets, GPUKernelBuffer lists, GPUKernelBuffer bestSums,
                      GPUKernelBuffer worstSums);
  /// The sector candidate search per block (sector sizes from constant table 1).
  virtual void sadOp4(const GPULaunch &launch, GPUKernelBuffer costs, uint64_t blockSize, uint64_t scaleIndex,
                      uint64_t sectorCount, uint64_t pickCount, uint64_t maxSectorSize32, uint64_t maxSectorSizePow2,
                      uint64_t width, uint64_t height, GPUKernelBuffer offsets, GPUKernelBuffer sectorTable,
                      GPUKernelBuffer lists, GPUKernelBuffer sectors);
  /// Per-block values from the best and worst sums over `count` = columns x rows blocks.
  virtual void sadOp5(const GPULaunch &launch, GPUKernelBuffer bestSums, GPUKernelBuffer worstSums, uint64_t columns,
                      uint64_t rows, GPUKernelBuffer values, float k, float low, float high, uint64_t count);
  /// The 7 x 7 block smoothing of the values into the block weights.
  virtual void sadOp6(const GPULaunch &launch, GPUKernelBuffer values, GPUKernelBuffer sectors, uint64_t columns,
                      uint64_t rows, int64_t sectorDistanceScale, int64_t minCoherentNeighbours, float smoothingLevel,
                      int64_t fullCoherentNeighbours, GPUKernelBuffer weights);
  /// The tent-weighted, normalised block average at the list offsets.
  virtual void sadOp7(const GPULaunch &launch, GPUKernelBuffer src, uint64_t width, uint64_t height, uint64_t stride,
                      uint64_t blockSize, uint64_t count, GPUKernelBuffer lists, GPUKernelBuffer weights,
                      GPUKernelBuffer kernel, GPUKernelBuffer dst);

  /// Copies a host table into the calling thread's kernel set as constant table `index` (0: the
  /// pattern offsets, `kSADPatternTableBytes`; 1: the sector sizes, `kSADSectorTableBytes`) for
  /// its later SAD operations; no launch. Another index or size throws gekIncorrectSymbolSize.
  virtual void uploadConstantTable(int32_t index, const void *data, uint64_t size);
};

/// SAD-filter modules beside `gpuApiTable`: index 0 CUDA, index 1 OpenCL, null while that kind of
/// GPU is not in use. Set by the GPU layer before engine work starts and cleared after it.
extern GPUSADFilterModule *gpuSADFilterModuleTable[2];

/// The SAD-filter module of the interface that serves the calling thread (`currentGpuApi`), or null.
GPUSADFilterModule *currentGpuSADFilterModule();

/// Bytes of one block's costs: one 32-bit cost per offset of the longest list.
constexpr uint64_t kSADCostsPerBlock = 896;
constexpr uint64_t kSADCostBlockBytes = kSADCostsPerBlock * 4;
/// Bytes of one cell's candidate list on the device: up to 32 entries of one 32-bit word each (dx
/// in the low, dy in the high 16 bits, both signed).
constexpr uint64_t kSADDeviceListBytes = 128;
/// Entries per pattern slot of constant table 0 and slots per channel set and per level.
constexpr uint64_t kSADPatternSlotEntries = 32;
constexpr uint64_t kSADPatternChannelStride = 1280;
constexpr uint64_t kSADPatternLevelStride = 256;
/// Entries from one half of table 0 (x offsets) to the other (y offsets).
constexpr uint64_t kSADPatternHalfEntries = kSADPatternTableBytes / 8;

// Front ends of the SAD pass. Each picks the calling thread's module (throwing GPUError when there
// is none), sizes the launch and calls one operation. Block grids are ceil(width / (B/2)) x
// ceil(height / (B/2)) blocks, one work group per block; strides count the plane's elements (bytes
// of a guide plane, floats of a float plane); lists, costs, sums and sectors are 32-bit words.

/// dst = the lattice average of the packed width x height plane src over `count` offsets of table 0
/// at slot (channelSet, level, iteration); groups of min(width, 256) x 1 over the rows.
void gpuSADFilterOp0(const GPUBufferView &src, uint64_t width, uint64_t height, uint64_t iteration, uint64_t count,
                     uint64_t channelSet, uint64_t level, const GPUBufferView &dst);
/// The costs of `count` offsets of the list at `offsets` for every block of the byte guide (its
/// data origin), kSADCostsPerBlock per block; groups of 128 x 1. `sadOp1` when the thread record's
/// `cudaVariants` is set, else `sadOp2`.
void gpuSADFilterOp1(const GPUBufferView &guide, uint64_t width, uint64_t height, uint64_t stride, uint64_t blockSize,
                     uint64_t count, const GPUBufferView &offsets, const GPUBufferView &costs);
/// Plain selection of `pickCount` offsets per block into the lists ((0, 0) after them) and the
/// best and worst sums; groups of 256 x 1.
void gpuSADFilterOp3(const GPUBufferView &costs, uint64_t blockSize, uint64_t pickCount, uint64_t worstCount,
                     uint64_t count, uint64_t listSizePow2, uint64_t width, uint64_t height,
                     const GPUBufferView &offsets, const GPUBufferView &lists, const GPUBufferView &bestSums,
                     const GPUBufferView &worstSums);
/// The sector search per block into the lists (`pickCount` offsets, then (0, 0)) and the cell
/// sectors (-1 without a usable sector); groups of `maxSectorSize32` x 1.
void gpuSADFilterOp4(const GPUBufferView &costs, uint64_t blockSize, uint64_t scaleIndex, uint64_t sectorCount,
                     uint64_t pickCount, uint64_t maxSectorSize32, uint64_t maxSectorSizePow2, uint64_t width,
                     uint64_t height, const GPUBufferView &offsets, const GPUBufferView &sectorTable,
                     const GPUBufferView &lists, const GPUBufferView &sectors);
/// Block values (clamp(worstSum / ((bestSum + 0.00001) k), low, high) - low) / (high - low), 0 when
/// high <= low; one work item per block in groups of min(columns, 256) x 1 over the block rows.
void gpuSADFilterOp5(const GPUBufferView &bestSums, const GPUBufferView &worstSums, uint64_t columns, uint64_t rows,
                     const GPUBufferView &values, float k, float low, float high);
/// The 7 x 7 smoothing of the values into the block weights; one 7 x 7 group per block.
void gpuSADFilterOp6(const GPUBufferView &values, const GPUBufferView &sectors, uint64_t columns, uint64_t rows,
                     int64_t sectorDistanceScale, int64_t minCoherentNeighbours, float smoothingLevel,
                     int64_t fullCoherentNeighbours, const GPUBufferView &weights);
/// dst = the tent-weighted average of src's blocks at `count` list offsets, times the block weights
/// (the null view: weight 1), over count x the tent coverage; src and dst are float planes of one
/// geometry at their data origins, src mirrored by B/4. Groups of (B/2) x (B/2).
void gpuSADFilterOp7(const GPUBufferView &src, uint64_t width, uint64_t height, uint64_t stride, uint64_t blockSize,
                     uint64_t count, const GPUBufferView &lists, const GPUBufferView &weights,
                     const GPUBufferView &kernel, const GPUBufferView &dst);
