// Push frames of one pass over the host and the device scratch stacks, and their scope guard.
#pragma once

#include "engine/foundation/GPUMemoryStack.h"
#include "engine/foundation/GrowingMemoryStack.h"

#include <cstdint>
#include <initializer_list>

/// The pushes one pass makes on a `GrowingMemoryStack`, popped together by `popAll`. Belongs to
/// the thread that owns the stack.
class MemStackFrame {
public:
  explicit MemStackFrame(GrowingMemoryStack *stack) : m_stack(stack) {}

  /// Every buffer of the list in one block (`GrowingMemoryStack::pushList`); returns the block.
  void *push(uint64_t tag, std::initializer_list<MemListEntry> list);
  /// One transfer block (`GrowingMemoryStack::pushTransfer`).
  void *pushBlock(uint64_t size, uint64_t tag);
  /// Pops every push made through the frame and sets the count to 0, so a second call (or the
  /// guard after an explicit call) pops nothing of the enclosing frames.
  void popAll();

  int64_t count() const { return m_count; }
  GrowingMemoryStack *stack() const { return m_stack; }

private:
  GrowingMemoryStack *m_stack;
  int64_t m_count = 0;
};

/// The pushes one pass makes on a `GPUMemoryStack`. Belongs to the thread that holds the slot.
class GpuMemStackFrame {
public:
  explicit GpuMemStackFrame(GPUMemoryStack *stack) : m_stack(stack) {}

  /// The listed device buffers as one push; `tag` names the caller. GPUError passes on.
  void push(uint64_t tag, std::initializer_list<GpuListEntry> list);
  /// Pops every push made through the frame and sets the count to 0.
  void popAll();

  int64_t count() const { return m_count; }
  GPUMemoryStack *stack() const { return m_stack; }

private:
  GPUMemoryStack *m_stack;
  int64_t m_count = 0;
};

/// Pops a frame when the pass's scope ends, also when an exception leaves it. An explicit
/// `popAll` before that is fine: the guard then pops nothing.
template <class Frame> class FramePopGuard {
public:
  explicit FramePopGuard(Frame &frame) : m_frame(frame) {}
  ~FramePopGuard() { m_frame.popAll(); }
  FramePopGuard(const FramePopGuard &) = delete;
  FramePopGuard &operator=(const FramePopGuard &) = delete;

private:
  Frame &m_frame;
};
