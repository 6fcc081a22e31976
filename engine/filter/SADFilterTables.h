// Constant tables of the block-matching filter: offset lists, tent kernels, constant planes,
// direction sectors and the per-scale settings.
#pragma once

#include <cstdint>

/// Entries a sector row of `SADScaleTables::sectorTable` holds.
constexpr int64_t kSectorRowEntries = 136;
/// Bytes reserved per block cell for a candidate list, whatever the scale (the GPU layout).
constexpr int64_t kCellListBytes = 64;

/// The offset lists, tent kernel, constant plane and (for the block scales) direction sectors of
/// one scale. Every buffer comes from `Malloc`; integers are 64-bit unless stated. Built once by
/// `SADFilterStatics`, read-only afterwards, shared freely between threads.
struct SADScaleTables {
  void *offsetBuffer1 = nullptr; ///< `capacity` x 8 bytes: dx1, then dy1
  void *offsetBuffer2 = nullptr;
  int32_t *dx1 = nullptr;
  int32_t *dy1 = nullptr; ///< starts `capacity` entries after dx1
  int32_t *dx2 = nullptr;
  int32_t *dy2 = nullptr;
  int64_t count1 = 0;
  int64_t count2 = 0;
  int64_t radius1 = 0;
  int64_t radius2 = 0;
  int64_t kernelSize = 0; ///< K, side of the tent kernel and of the constant plane
  int64_t capacity = 0;
  int64_t listSizePow2 = 0;
  float *tentKernel = nullptr;    ///< K x K, row-major
  float *constantPlane = nullptr; ///< K x K of the table's constant value
  int32_t *sectorTable = nullptr; ///< `sectorCount` rows of kSectorRowEntries indices into list 1
  int32_t *sectorSizes = nullptr;
  int64_t maxSectorSize = 0;
  int64_t maxSectorSize32 = 0;
  int64_t maxSectorSizePow2 = 0;
  int64_t sectorCount = 0;
  int64_t stripRadius = 0;
};

/// The three table sets of the filter, built on first use of `sadFilterStatics()`.
/// Owned by the process-wide static (priority 1000); read-only once built.
struct SADFilterStatics {
  SADFilterStatics();
  ~SADFilterStatics();
  SADFilterStatics(const SADFilterStatics &) = delete;
  SADFilterStatics &operator=(const SADFilterStatics &) = delete;

  SADScaleTables scale1;
  SADScaleTables scale2;
  SADScaleTables pattern;
  /// scale1 and scale2, indexed by `SADScaleParameters::scaleIndex`.
  SADScaleTables *scaleTables[2];
};

/// The filter's tables; the first call builds them (once per process, under the statics lock).
/// Thread-safe.
const SADFilterStatics &sadFilterStatics();

using SADKernelFn = uint32_t (*)(const uint8_t *a, const uint8_t *b, int64_t stride);
using AccumulateKernelFn = void (*)(const float *src, int64_t srcStride, float *dst, int64_t dstStride,
                                    const float *kernel, float w);
using CopyTileKernelFn = void (*)(const void *src, int64_t srcStride, void *dst, int64_t dstStride);

/// Settings of one block scale of the filter. Constant data, shared freely between threads.
struct SADScaleParameters {
  uint8_t enabled;
  int64_t listACount; ///< sector list entries: the best listACount - 1 offsets and the block itself
  int64_t listBCount; ///< structure list entries, the same form
  int64_t worstCount; ///< largest valid costs summed for the structure ratio
  int64_t sectorSearchRadius;
  int64_t structureSearchRadius;
  int64_t blockSize; ///< blocks lie every blockSize / 2 pixels
  SADKernelFn sadKernel;
  AccumulateKernelFn accumulateKernel;
  CopyTileKernelFn copyTileKernel; ///< tiles of blockSize / 2 floats square
  int64_t sectorCount;
  float medianQuantile;
  float upperQuantile;
  float lowFactors[5];  ///< per level: low = median + factor x (upper - median)
  float highFactors[5]; ///< per level: high, the same form
  int64_t smoothingRadius;
  float sectorDistanceScale;
  int64_t minCoherentNeighbours;
  int64_t fullCoherentNeighbours;
  float smoothingLevel;
  int64_t scaleIndex;
};

/// Scale 1 (16-pixel blocks) and scale 2 (32-pixel blocks).
extern const SADScaleParameters sadScaleParameters[2];
