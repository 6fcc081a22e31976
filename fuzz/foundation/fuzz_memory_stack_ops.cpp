// Fuzz target: byte-driven pushes and pops on the host and the device scratch stacks, checked against a model.
#include "engine/foundation/GPUMemoryStack.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "fuzz/support/FuzzSeeds.h"
#include "tests/support/FakeGpuApi.h"
#include "tests/support/RecordingAlertSink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Aborts in every build, unlike assert, which NDEBUG removes. The do/while makes it one statement,
// so it can be the body of the unbraced loops and ifs below.
#define FUZZ_CHECK(condition)                                                                                          \
  do {                                                                                                                 \
    if (!(condition)) {                                                                                                \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition);                                     \
      std::abort();                                                                                                    \
    }                                                                                                                  \
  } while (0)

constexpr uint64_t kTag = 0xF0220001;
constexpr int64_t kMiB = 1048576;

// An input byte modulo kOpCount picks the operation, so kOpCount must stay last. Inserting or
// reordering entries changes what already stored inputs do.
enum Op : uint8_t {
  kPush,
  kPushTransfer,
  kPushList,
  kPop,
  kTrim,
  kGpuPush,
  kGpuPop,
  kGpuRelease,
  kGpuFailMalloc,
  kGpuToggleFreeFails,
  kOpCount
};

// Reads past the end give 0, so an operation cut off by the end of the input still runs, with zero
// operands.
class ByteReader {
public:
  ByteReader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
  bool atEnd() const { return m_pos >= m_size; }
  uint8_t next() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  uint16_t next16() { return static_cast<uint16_t>(next() | next() << 8); }

private:
  const uint8_t *m_data;
  size_t m_size;
  size_t m_pos = 0;
};

struct Buffer {
  uint8_t *start;
  uint64_t size;
  uint8_t fill;
};

// tookSlot is false for a list whose sizes are all zero: such a push adds to the stack's depth and
// needs its own pop, but leaves the bank's top unchanged.
struct HostPush {
  int bank;
  bool tookSlot;
  std::vector<Buffer> buffers;
};

// The offset is in bytes and the size is already rounded up to 256, so the padding belongs to the
// element.
struct DeviceElement {
  uint64_t handle;
  uint64_t byteOffset;
  uint64_t size;
  uint8_t fill;
};

// Half-open ranges: a buffer of 32 bytes at 0 and one starting at 32 touch but do not overlap.
bool overlaps(const Buffer &a, const Buffer &b) {
  return a.start < b.start + b.size && b.start < a.start + a.size;
}

/// The host stack and what it should hold.
class HostModel {
public:
  explicit HostModel(GrowingMemoryStack &stack) : m_stack(stack) {}

  bool full() const { return m_pushes.size() >= GrowingMemoryStack::kMaxDepth; }

  // Compares each new buffer with those of earlier pushes before filling it. Buffers within one
  // list are not compared here; pushHost checks their exact positions instead.
  void pushed(int bank, std::vector<Buffer> buffers, bool tookSlot) {
    for (Buffer &buffer : buffers) {
      if (buffer.size == 0)
        continue;
      for (const HostPush &push : m_pushes)
        for (const Buffer &live : push.buffers)
          FUZZ_CHECK(live.size == 0 || !overlaps(buffer, live));
      std::memset(buffer.start, buffer.fill, buffer.size);
    }
    m_pushes.push_back({bank, tookSlot, std::move(buffers)});
    checkCounts();
  }

  /// Called before the pop: the buffers of the last push still hold what was written.
  void popping() {
    // The target also pops empty stacks, and then there is nothing to compare.
    if (m_pushes.empty())
      return;
    for (const Buffer &buffer : m_pushes.back().buffers)
      for (uint64_t i = 0; i < buffer.size; ++i)
        FUZZ_CHECK(buffer.start[i] == buffer.fill);
    m_pushes.pop_back();
  }

  // Depth counts every push, a bank's top only those that took a slot. A push, an all-zero list
  // and a transfer push give depth 3, top(0) 1 and top(1) 1.
  void checkCounts() const {
    int64_t tops[2] = {0, 0};
    for (const HostPush &push : m_pushes)
      tops[push.bank] += push.tookSlot ? 1 : 0;
    FUZZ_CHECK(m_stack.depth() == static_cast<int64_t>(m_pushes.size()));
    FUZZ_CHECK(m_stack.top(0) == tops[0]);
    FUZZ_CHECK(m_stack.top(1) == tops[1]);
  }

private:
  GrowingMemoryStack &m_stack;
  std::vector<HostPush> m_pushes;
};

/// The device stack and what it should hold.
class DeviceModel {
public:
  DeviceModel(GPUMemoryStack &stack, FakeGpuApi &fake) : m_stack(stack), m_fake(fake) {}

  bool roomFor(int64_t elements) const {
    // Each element may take a new block; stay inside every limit of the stack.
    return static_cast<int64_t>(m_pushes.size()) < GPUMemoryStack::kMaxDepth &&
           m_stack.elemCount() + elements <= GPUMemoryStack::kMaxElements &&
           m_stack.blockCount() + elements <= GPUMemoryStack::kMaxBlocks;
  }

  void pushed(const std::vector<DeviceElement> &elements) {
    for (const DeviceElement &element : elements) {
      // Only elements with the same handle can collide, so the offsets matter just within one
      // buffer.
      for (const std::vector<DeviceElement> &push : m_pushes)
        for (const DeviceElement &live : push)
          FUZZ_CHECK(live.handle != element.handle || live.byteOffset + live.size <= element.byteOffset ||
                     element.byteOffset + element.size <= live.byteOffset);
      // Marking the two ends is enough to notice an overwrite there without filling megabytes per
      // element. The size is at least 256 after rounding, so these are two different bytes.
      uint8_t *bytes = address(element);
      bytes[0] = element.fill;
      bytes[element.size - 1] = element.fill;
    }
    m_pushes.push_back(elements);
    check();
  }

  /// Called before the pop, which may free the elements' blocks.
  void popping() {
    if (m_pushes.empty())
      return;
    for (const DeviceElement &element : m_pushes.back()) {
      uint8_t *bytes = address(element);
      FUZZ_CHECK(bytes[0] == element.fill && bytes[element.size - 1] == element.fill);
    }
    m_pushes.pop_back();
  }

  // The block count has only an upper bound here, because the model does not follow which elements
  // share a block.
  void check() const {
    int64_t elements = 0;
    for (const std::vector<DeviceElement> &push : m_pushes)
      elements += static_cast<int64_t>(push.size());
    FUZZ_CHECK(m_stack.depth() == static_cast<int64_t>(m_pushes.size()));
    FUZZ_CHECK(m_stack.elemCount() == elements);
    FUZZ_CHECK(m_stack.blockCount() <= GPUMemoryStack::kMaxBlocks);
  }

  size_t depth() const { return m_pushes.size(); }

private:
  // The view is built with sizeLog2 0, so its offset counts single bytes, the unit DeviceElement
  // stores.
  uint8_t *address(const DeviceElement &element) const {
    // Throws (and so fails the run) when the element lies outside its device buffer.
    return m_fake.hostAddress(GPUBufferView{element.handle, element.byteOffset, 0}, element.size);
  }

  GPUMemoryStack &m_stack;
  FakeGpuApi &m_fake;
  std::vector<std::vector<DeviceElement>> m_pushes;
};

// Uses three bytes whichever kind is chosen, so changing the kind does not shift the operations
// that follow. A value of 100 gives 36, 100, 100 or 0 for kinds 0 to 3.
uint64_t hostSize(ByteReader &in) {
  uint8_t kind = in.next();
  uint64_t value = in.next16();
  switch (kind % 4) {
  case 0:
    return value % 64;
  case 1:
    return value % 4096;
  case 2:
    return value;
  default:
    return 0;
  }
}

// Kind 1 is never zero, while kind 2 is zero for a value of 0, so the caller must test the size
// and not the kind. Kinds 3 and 4 cover the 64 KiB upward from 7 and 9 MiB.
int64_t deviceSize(ByteReader &in) {
  uint8_t kind = in.next();
  int64_t value = in.next16();
  switch (kind % 5) {
  case 0:
    return 0;
  case 1:
    return 1 + value % 4096;
  case 2:
    return value * 16; // up to 1 MiB
  case 3:
    return 7 * kMiB + value;
  default:
    return 9 * kMiB + value;
  }
}

// The caller must have checked that the model is not full. The model is told of a push only after
// the returned addresses pass their checks.
void pushHost(Op op, ByteReader &in, GrowingMemoryStack &stack, HostModel &model, uint8_t fill) {
  if (op == kPushList) {
    uint8_t *targets[4] = {};
    uint64_t sizes[4] = {};
    int count = 1 + in.next() % 4;
    for (int i = 0; i < count; ++i)
      sizes[i] = hostSize(in);
    // An initializer_list cannot be given its length at run time, so all four lengths are written
    // out and count picks one: count 3 uses lists[2].
    std::initializer_list<MemListEntry> lists[4] = {
        {{&targets[0], sizes[0]}},
        {{&targets[0], sizes[0]}, {&targets[1], sizes[1]}},
        {{&targets[0], sizes[0]}, {&targets[1], sizes[1]}, {&targets[2], sizes[2]}},
        {{&targets[0], sizes[0]}, {&targets[1], sizes[1]}, {&targets[2], sizes[2]}, {&targets[3], sizes[3]}}};
    uint8_t *block = static_cast<uint8_t *>(stack.pushList(kTag, lists[count - 1]));
    std::vector<Buffer> buffers;
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
      FUZZ_CHECK((targets[i] == nullptr) == (sizes[i] == 0));
      // A null target passes too, since 0 % 32 is 0.
      FUZZ_CHECK(reinterpret_cast<uintptr_t>(targets[i]) % 32 == 0);
      // Entries lie back to back in 32-byte steps. Sizes 10, 0 and 40 must give offset 0, a null
      // pointer and offset 32, for a total of 32 + 64 = 96.
      if (targets[i])
        FUZZ_CHECK(targets[i] == block + total);
      total += (sizes[i] + 31) / 32 * 32;
      buffers.push_back({targets[i], sizes[i], static_cast<uint8_t>(fill + i)});
    }
    FUZZ_CHECK((block == nullptr) == (total == 0));
    model.pushed(0, std::move(buffers), total > 0);
    return;
  }
  uint64_t size = hostSize(in);
  int bank = op == kPush ? 0 : 1;
  uint8_t *block = static_cast<uint8_t *>(bank == 0 ? stack.push(size, kTag) : stack.pushTransfer(size, kTag));
  // Unlike a list, a single push of size 0 must still return a block, and it is modelled as taking
  // a slot.
  FUZZ_CHECK(block != nullptr);
  FUZZ_CHECK(reinterpret_cast<uintptr_t>(block) % (bank == 0 ? 32 : 4096) == 0);
  model.pushed(bank, {{block, size, fill}}, true);
}

void pushDevice(ByteReader &in, GPUMemoryStack &stack, DeviceModel &model, FakeGpuApi &fake, uint8_t fill) {
  int count = 1 + in.next() % 3;
  GPUBufferView views[3];
  int64_t sizes[3] = {};
  int64_t nonZero = 0;
  for (int i = 0; i < count; ++i) {
    sizes[i] = deviceSize(in);
    // Set before the push, because the stack reports each offset in units of 1 << sizeLog2 bytes,
    // here 1, 2 or 4.
    views[i].sizeLog2 = in.next() % 3;
    nonZero += sizes[i] != 0;
  }
  // Leaves only after all operands are read, so the next byte is again an operation.
  if (!model.roomFor(nonZero))
    return;
  int64_t depthBefore = stack.depth();
  int64_t elemsBefore = stack.elemCount();
  int64_t created = 0;
  try {
    created = stack.pushArray(count, sizes, views);
  } catch (const GPUError &) {
    // A failed push must leave the depth and the element count as they were. The model is not told
    // of it, so the two still agree.
    FUZZ_CHECK(stack.depth() == depthBefore && stack.elemCount() == elemsBefore);
    fake.setMallocFailsAfter(-1);
    return;
  }
  FUZZ_CHECK(created == nonZero);
  std::vector<DeviceElement> elements;
  for (int i = 0; i < count; ++i) {
    if (sizes[i] == 0) {
      FUZZ_CHECK(sameGpuBuffer(views[i], GPUBufferView{}));
      continue;
    }
    // Turns the offset back into bytes: 64 with sizeLog2 2 is byte 256.
    uint64_t byteOffset = views[i].offset << views[i].sizeLog2;
    FUZZ_CHECK(byteOffset % 256 == 0);
    // The model claims the whole padded range, 256 bytes for a size of 10 and 512 for 300, so a
    // neighbour placed in the padding counts as an overlap.
    uint64_t rounded = (static_cast<uint64_t>(sizes[i]) + 255) / 256 * 256;
    elements.push_back({views[i].handle, byteOffset, rounded, static_cast<uint8_t>(fill + i)});
  }
  model.pushed(elements);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  RecordingAlertSink sink;
  FakeGpuApi fake;
  ScopedGpuApi table(0, &fake);
  ByteReader in(data, size);
  size_t expectedAlerts = 0;
  {
    // The stacks live in an inner scope so that they are destroyed while the fake device table is
    // still installed, and before the final alert check, which thereby covers their destructors.
    GrowingMemoryStack host;
    GPUMemoryStack device;
    HostModel hostModel(host);
    DeviceModel deviceModel(device, fake);
    uint8_t fill = 1;
    // The step limit bounds the time a long input can take; bytes beyond it are ignored.
    for (int steps = 0; steps < 2000 && !in.atEnd(); ++steps) {
      Op op = static_cast<Op>(in.next() % kOpCount);
      // A step of 7 is odd, so all 256 values occur before one repeats. It also exceeds the up to
      // 3 added within a list, which keeps the fills of successive operations apart.
      fill = static_cast<uint8_t>(fill + 7);
      switch (op) {
      case kPush:
      case kPushTransfer:
      case kPushList:
        // A skipped push does not read its operands, so they are then taken as operations.
        if (!hostModel.full())
          pushHost(op, in, host, hostModel, fill);
        break;
      case kPop:
        // Popping an empty stack must raise exactly one alert. The depth is read before the pop
        // changes it.
        expectedAlerts += host.depth() == 0;
        hostModel.popping();
        host.pop();
        hostModel.checkCounts();
        break;
      case kTrim:
        // Trimming must not change the depth or the tops; whether live buffers kept their contents
        // shows when they are popped.
        host.trim();
        hostModel.checkCounts();
        break;
      case kGpuPush:
        pushDevice(in, device, deviceModel, fake, fill);
        break;
      case kGpuPop:
        expectedAlerts += device.depth() == 0;
        deviceModel.popping();
        device.pop();
        deviceModel.check();
        break;
      case kGpuRelease:
        device.releaseUnusedBlocks();
        deviceModel.check();
        break;
      case kGpuFailMalloc:
        fake.setMallocFailsAfter(in.next() % 3);
        break;
      case kGpuToggleFreeFails:
        fake.setFreeFails(in.next() & 1);
        break;
      default:
        break;
      }
      // Checked after every operation, so refused allocations and failing frees must add no alert;
      // only pops of an empty stack may.
      FUZZ_CHECK(sink.count() == expectedAlerts);
    }
    // Pops what the input left open, so those buffers get their content check too. The loop ends
    // at depth 0 and so expects no further alert.
    while (host.depth() > 0) {
      hostModel.popping();
      host.pop();
      hostModel.checkCounts();
    }
    while (device.depth() > 0) {
      deviceModel.popping();
      device.pop();
      deviceModel.check();
    }
    // Frees must work again before the release, since a refused one could keep a block and fail
    // the check that none remain.
    fake.setFreeFails(false);
    device.releaseUnusedBlocks();
    FUZZ_CHECK(device.blockCount() == 0);
  }
  FUZZ_CHECK(sink.count() == expectedAlerts);
  return 0;
}

std::vector<std::string> ziFuzzSeeds() {
  auto bytes = [](std::initializer_list<int> values) {
    std::string seed;
    for (int value : values)
      seed.push_back(static_cast<char>(value));
    return seed;
  };
  // Operands must match what the push functions read: kPush takes a kind and two value bytes,
  // while kPushList takes a count byte first and then three bytes per size. A missing byte would
  // make the next operation an operand.
  return {
      // push 100, pop, push 80 (reuse); push 100, pop, push 200 (new block).
      bytes({kPush, 2, 100, 0, kPop, kPush, 2, 80, 0, kPop, kPush, 2, 100, 0, kPop, kPush, 2, 200, 0, kPop}),
      // Cached 50, 300, 150 and a push of 120 (best fit).
      bytes({kPush, 2, 50, 0, kPush, 2, 44, 1, kPush, 2, 150, 0, kPop, kPop, kPop, kPush, 2, 120, 0, kTrim}),
      // A list of 10, 0, 40, an all-zero list, a transfer block, pops past the bottom.
      bytes({kPushList,     2, 0, 10, 0,    3,    0,    0,   0, 40, 0, kPushList, 0, 3, 0, 0,
             kPushTransfer, 2, 0, 16, kPop, kPop, kPop, kPop}),
      // Device: 10 B, then 300 B, a 9 MiB element, pops and a release.
      bytes({kGpuPush, 0, 1, 10, 0, 0, kGpuPush, 0,       1,       44,          1,      2,
             kGpuPush, 0, 4, 0,  0, 0, kGpuPop,  kGpuPop, kGpuPop, kGpuRelease, kGpuPop}),
      // Device failures: a refused allocation, then a failing free.
      bytes({kGpuPush, 0, 1, 10, 0, 0, kGpuFailMalloc,      0, kGpuPush, 1,          3, 0,
             0,        0, 4, 0,  0, 0, kGpuToggleFreeFails, 1, kGpuPop,  kGpuRelease}),
  };
}
