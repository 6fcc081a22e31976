// Host scratch stack: blocks pushed and popped pass after pass, kept for reuse.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

/// One buffer of a list push: the pointer variable that receives the buffer, and its size in bytes.
/// Written as `{&plane, width * sizeof(float)}`; a size of 0 gives the variable null.
class MemListEntry {
public:
  template <class T, class Size, std::enable_if_t<std::is_integral_v<Size>, int> = 0>
  MemListEntry(T **target, Size size) : m_target(target), m_size(static_cast<uint64_t>(size)), m_assign(&assignTo<T>) {}

  uint64_t size() const { return m_size; }
  void assign(void *buffer) const { m_assign(m_target, buffer); }

private:
  template <class T> static void assignTo(void *target, void *buffer) {
    *static_cast<T **>(target) = static_cast<T *>(buffer);
  }

  void *m_target;
  uint64_t m_size;
  void (*m_assign)(void *target, void *buffer);
};

/// Scratch memory of one engine run or worker: two banks (0 ordinary `Malloc` blocks, 1 page-aligned
/// transfer blocks) of at most 96 slots. A push takes the slot at its bank's top, reusing the best
/// cached block above the top, so after the first pass equal or smaller pushes allocate nothing.
/// Pops undo pushes in reverse order; cached blocks are freed only by `trim` and the destructor.
/// Owned by one thread at a time; no locks.
class GrowingMemoryStack {
public:
  static constexpr int kBankCount = 2;
  static constexpr int kOrdinaryBank = 0;
  static constexpr int kTransferBank = 1;
  static constexpr int kSlotsPerBank = 96;
  /// Outstanding pushes; the push records hold this many.
  static constexpr int kMaxDepth = 96;

  GrowingMemoryStack();
  /// Reports an unbalanced stack (once per process) and frees the cached blocks above the tops;
  /// blocks still in use are left alone, as someone may still hold them.
  ~GrowingMemoryStack();
  GrowingMemoryStack(const GrowingMemoryStack &) = delete;
  GrowingMemoryStack &operator=(const GrowingMemoryStack &) = delete;

  /// A 32-byte aligned block of at least `size` bytes from bank 0; contents undefined. Pushes pass
  /// a real tag, so the result is never null (out of memory alerts in Malloc); 0 bytes take 1.
  void *push(uint64_t size, uint64_t tag);
  /// The same from bank 1: page-aligned transfer blocks, pinned where the caps allow.
  void *pushTransfer(uint64_t size, uint64_t tag);
  /// Every buffer of the list in one bank-0 block, each on a 32-byte boundary; returns the block
  /// (null when all sizes are 0, which still counts as a push).
  void *pushList(uint64_t tag, std::initializer_list<MemListEntry> list);
  /// Undoes the last push; on an empty stack shows "CPU stack imbalance" and changes nothing.
  void pop();
  /// Frees the cached blocks above the top of both banks.
  void trim();

  int64_t depth() const { return m_depth; }
  int64_t top(int bank) const { return m_top[bank]; }
  void *cachedBlock(int bank, int slot) const { return m_blocks[bank][slot]; }
  /// 0 marks an empty slot.
  int64_t cachedSize(int bank, int slot) const { return m_sizes[bank][slot]; }

private:
  void checkDepth() const;
  void *takeSlot(int bank, uint64_t requested, uint64_t tag);
  void recordPush(int bank, int64_t slots);
  void freeCachedAboveTop(int bank);

  void *m_blocks[kBankCount][kSlotsPerBank];
  int64_t m_sizes[kBankCount][kSlotsPerBank];
  int64_t m_top[kBankCount];
  int64_t m_depth;
  int64_t m_pushSlots[kMaxDepth];
  int32_t m_pushBank[kMaxDepth];
};
