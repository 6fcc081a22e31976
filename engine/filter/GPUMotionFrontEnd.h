// The GPU motion module: the mirror steps of padded planes that the SAD pass calls, and the block
// search steps of the multi-frame filter.
#pragma once

#include "engine/filter/GPUMathFrontEnd.h"

#include <cstddef>
#include <cstdint>

/// The motion steps of one kind of GPU (CUDA or OpenCL). Each launching slot takes the front
/// end's geometry first, then buffers as (handle, offset in elements), then scalars; it enqueues
/// its work on the calling thread's current stream. Implementations are thread-safe and throw
/// GPUError; slots without kernels in a back end throw gekNotSupported. The kernel limits come
/// through the thread record's limit source, as the math module's do.
class GPUMotionModule {
public:
  virtual ~GPUMotionModule() = default;

  // The launching slots in the interface's slot order (the first place, which nothing calls, is
  // left out).

  /// Mirror of a padded plane's margin: stage 1 the `margin` rows above and below the width x
  /// height plane at `plane`, stage 2 the columns left and right of every row (`plane` moved back
  /// by `margin` rows and `height` grown by 2 x `margin` by the front end). The plain stages work
  /// on byte planes (offset and stride in bytes); the byte-stride variants on float planes (offset
  /// in floats, stride in bytes).
  virtual void mirrorStage1(const GPULaunch &launch, GPUKernelBuffer plane, uint64_t width, uint64_t height,
                            uint64_t stride, uint64_t margin);
  virtual void mirrorStage2(const GPULaunch &launch, GPUKernelBuffer plane, uint64_t width, uint64_t height,
                            uint64_t stride, uint64_t margin);
  virtual void mirrorByteStrideStage1(const GPULaunch &launch, GPUKernelBuffer plane, uint64_t width, uint64_t height,
                                      uint64_t stride, uint64_t margin);
  virtual void mirrorByteStrideStage2(const GPULaunch &launch, GPUKernelBuffer plane, uint64_t width, uint64_t height,
                                      uint64_t stride, uint64_t margin);

  // The block search steps 5 to 23 (device views of both frames' levels and the per-block arrays,
  // then sizes and block counts); their kernels and exact arguments come with the multi-frame
  // filter on the GPU.
  virtual void motionOp5(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                         const uint64_t *words, size_t wordCount);
  virtual void motionOp6(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                         const uint64_t *words, size_t wordCount);
  virtual void motionOp7(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                         const uint64_t *words, size_t wordCount);
  virtual void motionOp8(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                         const uint64_t *words, size_t wordCount);
  virtual void motionOp9(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                         const uint64_t *words, size_t wordCount);
  virtual void motionOp10(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                          const uint64_t *words, size_t wordCount);
  virtual void motionOp11(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                          const uint64_t *words, size_t wordCount);
  virtual void motionOp12(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                          const uint64_t *words, size_t wordCount);
  virtual void motionOp13(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                          const uint64_t *words, size_t wordCount);
  virtual void motionOp14(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                          const uint64_t *words, size_t wordCount);
  virtual void motionOp15(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                          const uint64_t *words, size_t wordCount);
  virtual void motionOp16(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                          const uint64_t *words, size_t wordCount);
  virtual void motionOp17(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                          const uint64_t *words, size_t wordCount);
  virtual void motionOp18(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                          const uint64_t *words, size_t wordCount);
  virtual void motionOp19(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                          const uint64_t *words, size_t wordCount);
  virtual void motionOp20(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                          const uint64_t *words, size_t wordCount);
  virtual void motionOp21(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                          const uint64_t *words, size_t wordCount);
  virtual void motionOp22(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                          const uint64_t *words, size_t wordCount);
  virtual void motionOp23(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount,
                          const uint64_t *words, size_t wordCount);
};

/// Motion modules beside `gpuApiTable`: index 0 CUDA, index 1 OpenCL, null while that kind of GPU
/// is not in use. Set by the GPU layer before engine work starts and cleared after it.
extern GPUMotionModule *gpuMotionModuleTable[2];

/// The motion module of the interface that serves the calling thread (`currentGpuApi`), or null.
GPUMotionModule *currentGpuMotionModule();

/// `mirrorPlaneBorders` of a byte padded plane on the device: `plane` views pixel (0, 0) (its
/// offset counts bytes), `stride` counts bytes. Stage 1 in groups of min(width, `motionWord1`) x 1
/// over 2 x margin group rows, stage 2 in groups of min(2 x margin, `motionTileHeight`) x
/// min(height + 2 x margin, `motionWord2By16`). A margin of 0 or less launches nothing. Throws
/// GPUError, also when no motion module is installed.
void gpuMirrorPlaneBorders(const GPUBufferView &plane, int64_t width, int64_t height, int64_t stride, int64_t margin);
/// The same for a float padded plane whose row stride is given in bytes.
void gpuMirrorPlaneBordersByteStride(const GPUBufferView &plane, int64_t width, int64_t height, int64_t stride,
                                     int64_t margin);

/// 32-bit fields of a block's search state on the device (field f of block b at
/// f x `fieldStride` + b of the level's state).
constexpr int64_t kMotionStateFields = 32;

/// One level of the device block search: its block state, both frames' byte planes at pixel
/// (0, 0) (margin 8, `stride` bytes a row, the same geometry for both) and its block grid.
struct GPUMotionLevel {
  GPUBufferView state;
  GPUBufferView neighbour;
  GPUBufferView centre;
  int64_t width = 0;
  int64_t height = 0;
  int64_t stride = 0;
  int64_t blocksX = 0;
  int64_t blocksY = 0;
  /// The block count rounded up to a multiple of 4.
  int64_t fieldStride = 0;
  int64_t blockCount() const { return blocksX * blocksY; }
};

// The block search steps, one work item per block in groups of min(blocks, `motionGroupLimit`)
// unless said otherwise; what each computes is described in the kernel source. Each throws
// GPUError, also when no motion module is installed.
void gpuMotionOp5(const GPUMotionLevel &level);               // positions, cost at the prediction
void gpuMotionOp6(const GPUMotionLevel &level);               // decision 1.15 best <= start
void gpuMotionOp7(const GPUMotionLevel &level, int64_t mode); // search origin: 0 prediction, 1 candidate
void gpuMotionOp8(const GPUMotionLevel &level);               // the 32 x 32 window of undecided blocks
void gpuMotionOp9(const GPUMotionLevel &level);               // a 16 x 16 search round
void gpuMotionOp11(const GPUMotionLevel &level);              // a 32 x 32 search round
void gpuMotionOp13(const GPUMotionLevel &level);              // move and halve
void gpuMotionOp14(const GPUMotionLevel &level);              // candidate choice
void gpuMotionOp15(const GPUMotionLevel &level);              // the candidate's start cost
void gpuMotionOp16(const GPUMotionLevel &level);              // replacement rule
void gpuMotionOp17(const GPUMotionLevel &level);              // final record
/// Propagation from `parent` into the next finer `child`, one item per child block in groups of
/// min(blocks, `motionOp19Width` x `motionWord19By32`).
void gpuMotionOp19(const GPUMotionLevel &parent, const GPUMotionLevel &child);
/// Starting vectors of `level` from `exchange` (upload layout, 32-bit integers) or zeros when
/// `coarsest`; groups of min(blocks, `motionOp22Width`, `motionOp22GroupLimit`).
void gpuMotionOp22(const GPUMotionLevel &level, const GPUBufferView &exchange, bool coarsest);
/// Cost, dx, dy, x and y of `level` into `exchange` (download layout); groups of
/// min(blocks, `motionOp23Width`, `motionOp23GroupLimit`).
void gpuMotionOp23(const GPUMotionLevel &level, const GPUBufferView &exchange);

/// The block count from which a level of the block search runs on the device (`motionLimit` of
/// the calling thread's record; 700 without one).
uint64_t gpuMotionLimit();
