// Push frames over the host and the device scratch stacks.
#include "engine/foundation/MemStackFrame.h"

void *MemStackFrame::push(uint64_t tag, std::initializer_list<MemListEntry> list) {
  void *block = m_stack->pushList(tag, list);
  m_count += 1;
  return block;
}

void *MemStackFrame::pushBlock(uint64_t size, uint64_t tag) {
  void *block = m_stack->pushTransfer(size, tag);
  m_count += 1;
  return block;
}

void MemStackFrame::popAll() {
  for (int64_t i = 0; i < m_count; ++i)
    m_stack->pop();
  m_count = 0;
}

void GpuMemStackFrame::push(uint64_t /*tag*/, std::initializer_list<GpuListEntry> list) {
  // Counted only once the push has happened: a GPUError leaves the stack unchanged.
  m_stack->pushList(list);
  m_count += 1;
}

void GpuMemStackFrame::popAll() {
  for (int64_t i = 0; i < m_count; ++i)
    m_stack->pop();
  m_count = 0;
}
