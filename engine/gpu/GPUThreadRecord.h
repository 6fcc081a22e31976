// The thread record's factory, the modules' kernel-limit records it is built from, and the launch
// choices of the GPU reductions and the directional filter pass.
#pragma once

#include "engine/gpu/GPUApi.h"

#include <cstdint>

/// Kernel limits of the math module for the current device, one word per record field filled from
/// "math limit" (in the record's order).
struct GPUMathKernelLimits {
  uint64_t clear, conversion, planeOp, sevenPlane, abs, add, blend, divide, spare1, spare2, reciprocal, scaleOffset,
      max, multiplyScaleAdd, scale, multiply, scaledSqrtAbs, sqrtAbs, clamp, subtract, attenuate, attenuateSquared,
      square, downsample, upsample, upsampleVariant;
};

/// Kernel limits of the filter module ("filter limit").
struct GPUFilterKernelLimits {
  uint64_t tileWidth2D, row, rowWide, directional, gather, directionMax, preferPrevious, spare2;
};

/// Kernel limits of the motion module ("motion limit"); `word2` and `word19` are divided by 16 and
/// 32 in the record.
struct GPUMotionKernelLimits {
  uint64_t word0, word1, word2, word19, group, op22Group, op23Group;
};

/// Where the factory gets the limits of one API's modules on the calling thread's current device.
/// The module back ends install theirs; without one every limit is `kDefaultKernelLimit`.
struct GPUKernelLimitSource {
  void (*math)(GPUMathKernelLimits &limits) = nullptr;
  void (*filter)(GPUFilterKernelLimits &limits) = nullptr;
  void (*motion)(GPUMotionKernelLimits &limits) = nullptr;
};

/// The work-group size assumed for a module that reports no limits.
constexpr uint64_t kDefaultKernelLimit = 256;

/// Installs (or, with null, removes) the limit source of API `apiIndex`. The source stays the caller's.
void setGPUKernelLimitSource(int apiIndex, const GPUKernelLimitSource *source);

/// Installs (or, with null, removes) the filter module's limits of API `apiIndex`; applied after
/// the source's own `filter` member, so a module back end can serve its fields on its own.
void setGPUFilterKernelLimitSource(int apiIndex, void (*filter)(GPUFilterKernelLimits &limits));

/// Installs (or, with null, removes) the motion module's limits of API `apiIndex`; applied after
/// the source's own `motion` member, as the filter module's are.
void setGPUMotionKernelLimitSource(int apiIndex, void (*motion)(GPUMotionKernelLimits &limits));

/// Test setter of the block count from which the block search uses the device (`motionLimit`) in
/// records built from now on; 0 restores the shipped 700.
void setGPUMotionLimitForTesting(uint64_t limit);

/// Test switch of the byte-store flag (`filterFlag1`) of records built from now on: false gives 0,
/// for the 4-byte index planes.
void setGPUByteStoresForTesting(bool enabled);

/// The manager's thread-record factory: runs on the thread that has just taken a slot of an API
/// `apiIndex` device (its context current). Returns a new record.
GPUThreadRecord *createGPUThreadRecord(int apiIndex);
/// Deletes a record of `createGPUThreadRecord`; null is allowed.
void destroyGPUThreadRecord(GPUThreadRecord *record);

/// Upper bound of the work-group count of a GPU reduction over `n` elements.
uint64_t reductionGroupLimit(const GPUThreadRecord &record, uint64_t n);

/// One entry of a directional launch table: the smallest radius for which the tuned kernel runs
/// (-1: never) and the two launch parameters of the directional front end.
struct DirectionalLaunchEntry {
  int64_t minRadius;
  int64_t param1;
  int64_t param2;
};

constexpr int kDirectionCount = 14;
constexpr int kDirectionalSizePoints = 45;

/// Per direction and size point; one table per API.
struct DirectionalLaunchTable {
  DirectionalLaunchEntry entries[kDirectionCount][kDirectionalSizePoints];
};

/// A table holding `entry` everywhere: the shipped tables start from the general kernel's; tests and
/// benchmarks force a choice with it.
constexpr DirectionalLaunchTable uniformDirectionalLaunchTable(DirectionalLaunchEntry entry) {
  DirectionalLaunchTable table{};
  for (auto &direction : table.entries)
    for (DirectionalLaunchEntry &place : direction)
      place = entry;
  return table;
}

/// The step of direction `index` (0-13) and the (width, height) of size point `index` (0-44).
void directionStep(int index, int &dx, int &dy);
void directionalSizePoint(int index, int64_t &width, int64_t &height);

/// Replaces the two shipped tables (CUDA, OpenCL) for tests; null restores them.
void setDirectionalLaunchTablesForTesting(const DirectionalLaunchTable *tables);

/// Chooses how the directional filter pass runs: mode 0 (general kernel), 1 or 2 (tuned kernel,
/// with `dx`, `dy`, `param1`, `param2` set), 3 or 4 (the radius-1 diagonals, 45 and 135 degrees).
/// `angle` in radians.
void classifyDirectionAngle(const GPUThreadRecord &record, int64_t width, int64_t height, int64_t radius, int &mode,
                            int &dx, double angle, int &dy, int64_t &param1, int64_t &param2);
