// Processor counts and features, and the operating system's version.
#include "engine/foundation/SystemInfo.h"

#include "platform/macos/SystemValues.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Takes processor counts, SSE4.1 support and brand text from the platform layer and keeps them in
// process-wide state that the getters read. Each getter goes through ensureDetected first,
// directly or through another getter, and so do the setters, because detection resets both thread
// counts to the default. The values are stored relaxed; the release store of g_detected publishes
// them to a thread that reads the flag with acquire. The version functions at the end use none of
// this state.
std::atomic<bool> g_detected{false};
std::mutex g_detectMutex;
std::atomic<int64_t> g_physical{1};
std::atomic<int64_t> g_logical{1};
std::atomic<int64_t> g_processorThreads{1};
std::atomic<int64_t> g_profilingThreads{1};
std::atomic<int64_t> g_defaultThreads{1};
std::atomic<bool> g_hasSSE41{false};
// Written only before g_detected is set; the text is the same on every detection.
char g_brand[49] = {};

int64_t clampCount(int64_t count) {
  if (count < 1)
    return 1;
  return count > kMaxProcessorCount ? kMaxProcessorCount : count;
}

void ensureDetected() {
  if (!g_detected.load(std::memory_order_acquire))
    detectCpuFeatures();
}

// Detection at load, as the engine's first users expect the values without asking.
const bool g_detectedAtLoad = (ensureDetected(), true);

} // namespace

// Clamps again because callers may pass raw counts. With 8 physical and 16 logical the result is 8
// + 8 / 2 = 12; with 4 and 7 it is 4 + 3 / 2 = 5; with 16 and 8 physical drops to 8, giving 8.
int64_t defaultThreadCountFor(int64_t physical, int64_t logical) {
  const int64_t clampedLogical = clampCount(logical);
  int64_t clampedPhysical = clampCount(physical);
  if (clampedPhysical > clampedLogical)
    clampedPhysical = clampedLogical;
  return clampedPhysical + (clampedLogical - clampedPhysical) / 2;
}

void detectCpuFeatures() {
  std::lock_guard<std::mutex> lock(g_detectMutex);
  const int64_t logical = clampCount(systemLogicalProcessorCount());
  int64_t physical = clampCount(systemPhysicalCoreCount());
  if (physical > logical)
    physical = logical;
  const int64_t threads = defaultThreadCountFor(physical, logical);
  bool sse41 = false;
  char brand[49];
  readProcessorIdentity(sse41, brand);

  g_physical.store(physical, std::memory_order_relaxed);
  g_logical.store(logical, std::memory_order_relaxed);
  g_defaultThreads.store(threads, std::memory_order_relaxed);
  g_processorThreads.store(threads, std::memory_order_relaxed);
  g_profilingThreads.store(threads, std::memory_order_relaxed);
  g_hasSSE41.store(sse41, std::memory_order_relaxed);
  // Only the first detection copies the text: processorBrand hands out a bare pointer into
  // g_brand, so a later write would race with readers that hold it.
  if (!g_detected.load(std::memory_order_relaxed))
    std::memcpy(g_brand, brand, sizeof g_brand);
  g_detected.store(true, std::memory_order_release);
}

int64_t physicalCoreCount() {
  ensureDetected();
  return g_physical.load(std::memory_order_relaxed);
}

int64_t logicalProcessorCount() {
  ensureDetected();
  return g_logical.load(std::memory_order_relaxed);
}

int64_t extraLogicalProcessorCount() {
  return logicalProcessorCount() - physicalCoreCount();
}

int64_t processorThreadCount() {
  ensureDetected();
  return g_processorThreads.load(std::memory_order_relaxed);
}

int64_t profilingThreadCount() {
  ensureDetected();
  return g_profilingThreads.load(std::memory_order_relaxed);
}

int64_t defaultThreadCount() {
  ensureDetected();
  return g_defaultThreads.load(std::memory_order_relaxed);
}

bool hasSSE41() {
  ensureDetected();
  return g_hasSSE41.load(std::memory_order_relaxed);
}

const char *processorBrand() {
  ensureDetected();
  return g_brand;
}

void setProcessorThreadCount(int64_t count) {
  ensureDetected();
  g_processorThreads.store(clampCount(count), std::memory_order_relaxed);
}

void setProfilingThreadCount(int64_t count) {
  ensureDetected();
  g_profilingThreads.store(clampCount(count), std::memory_order_relaxed);
}

// Saving through the getters forces detection before the override, so a later first read cannot
// replace it. The thread counts, defaultThreadCount included, keep their values. Nested scopes
// must end in reverse order.
ProcessorCountsScope::ProcessorCountsScope(int64_t logical, int64_t physical)
    : m_savedLogical(logicalProcessorCount()), m_savedPhysical(physicalCoreCount()) {
  const int64_t clampedLogical = clampCount(logical);
  const int64_t clampedPhysical = clampCount(physical);
  g_logical.store(clampedLogical, std::memory_order_relaxed);
  g_physical.store(clampedPhysical > clampedLogical ? clampedLogical : clampedPhysical, std::memory_order_relaxed);
}

ProcessorCountsScope::~ProcessorCountsScope() {
  g_logical.store(m_savedLogical, std::memory_order_relaxed);
  g_physical.store(m_savedPhysical, std::memory_order_relaxed);
}

void parseOSVersion(const char *release, int32_t &major, int32_t &minor, int32_t &patch) {
  major = minor = patch = 0;
  if (!release)
    return;
  int32_t *parts[] = {&major, &minor, &patch};
  const char *p = release;
  for (int32_t *part : parts) {
    if (!std::isdigit(static_cast<unsigned char>(*p)))
      return;
    // The test before each digit keeps the 64-bit value from overflowing, as it grows at most one
    // digit past the limit: "5000000000" reaches 5000000000 and is stored as 2147483647.
    int64_t value = 0;
    // Digits beyond a 32-bit value are read but not kept.
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
      if (value < INT32_MAX)
        value = value * 10 + (*p - '0');
    *part = value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
    // A part without a following dot ends the parse, so "22" gives 22, 0, 0.
    if (*p != '.')
      return;
    ++p;
  }
}

void getOSVersion(int32_t &major, int32_t &minor, int32_t &patch) {
  const std::string release = systemOSRelease();
  parseOSVersion(release.c_str(), major, minor, patch);
}
