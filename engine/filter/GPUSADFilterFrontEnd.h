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
