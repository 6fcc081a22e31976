// Device scratch stack of one GPU device slot: elements carved out of a few large device blocks.
#pragma once

#include "engine/gpu/GPUApi.h"

#include <cstdint>
#include <initializer_list>

/// One buffer of a device list push: the view that receives it (its `sizeLog2` set beforehand)
/// and the size in bytes; size 0 gives the null view.
struct GpuListEntry {
  GPUBufferView *view;
  int64_t size;
};

/// Device memory of one GPU device slot. Elements (rounded to 256 bytes) are placed best fit into
/// at most 64 device blocks of 8 MiB and more, growing by a quarter at a time; a push creates the
/// elements of its list, a pop removes them. Device memory comes from `currentGpuApi()`. Used only
/// by the thread that holds the slot; no locks. The destructor frees nothing: the owner calls
/// `releaseUnusedBlocks` before the device context goes.
class GPUMemoryStack {
public:
  static constexpr int kMaxBlocks = 64;
  static constexpr int kMaxElements = 96;
  static constexpr int kMaxDepth = 96;
  static constexpr int64_t kFirstBlockSize = 0x800000;

  GPUMemoryStack();
  GPUMemoryStack(const GPUMemoryStack &) = delete;
  GPUMemoryStack &operator=(const GPUMemoryStack &) = delete;

  /// One push of the listed buffers; returns the number of elements created. A GPUError from the
  /// device leaves the stack as it was before the push and passes on.
  int64_t pushList(std::initializer_list<GpuListEntry> list);
  /// The same from `n` sizes and `n` views.
  int64_t pushArray(int64_t n, const int64_t *sizes, GPUBufferView *views);
  /// Removes the elements of the last push; on an empty stack shows "GPU stack imbalance".
  void pop();
  /// Frees the trailing blocks that hold no element.
  void releaseUnusedBlocks();
  /// Sum of the sizes of all blocks held.
  int64_t totalBlockBytes() const;

  int64_t depth() const { return m_depth; }
  int64_t blockCount() const { return m_blockCount; }
  int64_t nextBlockSize() const { return m_nextBlockSize; }
  int64_t blockSize(int64_t block) const { return m_blockSizes[block]; }
  uint64_t blockHandle(int64_t block) const { return m_blocks[block].handle; }
  int64_t elemCount() const { return m_elemCount; }

private:
  void beginPush() const;
  template <class SizeAt, class ViewAt> int64_t pushEntries(int64_t n, SizeAt sizeAt, ViewAt viewAt);
  void placeElement(int64_t size, GPUBufferView &view);
  void removeLastElements(int64_t n);
  void freeTrailingEmptyBlocks();

  int64_t m_blockCount;
  int64_t m_nextBlockSize;
  GPUBufferView m_blocks[kMaxBlocks];
  int64_t m_used[kMaxBlocks];
  int64_t m_blockSizes[kMaxBlocks];
  int64_t m_depth;
  int64_t m_pushElems[kMaxDepth];
  int64_t m_elemCount;
  int64_t m_elemSizes[kMaxElements];
  int64_t m_elemBlocks[kMaxElements];
};
