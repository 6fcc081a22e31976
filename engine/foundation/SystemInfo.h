// Processor counts and features, detected once, and the operating system's version.
#pragma once

#include <cstdint>

/// Counts above this are clamped: the engine's per-thread tables have 128 entries.
constexpr int64_t kMaxProcessorCount = 128;

/// Fills the processor values below. Runs at load and again when asked (the first host call);
/// each run resets both thread counts to the default. Thread-safe.
void detectCpuFeatures();

/// The processor values; the first read detects them. Counts are 1 to 128, physical <= logical.
/// Thread-safe.
int64_t physicalCoreCount();
int64_t logicalProcessorCount();
int64_t extraLogicalProcessorCount();
/// Threads that filter runs use; starts as the default, later set from the options.
int64_t processorThreadCount();
/// Threads that profile-building runs use; starts as the default, later set from the options.
int64_t profilingThreadCount();
int64_t defaultThreadCount();
bool hasSSE41();
/// The processor's brand text, NUL-terminated within 49 bytes; empty when the processor has none.
const char *processorBrand();

/// Both clamp to 1 ... 128.
void setProcessorThreadCount(int64_t count);
void setProfilingThreadCount(int64_t count);

/// Sets the profile thread count for its lifetime, then restores the former count (tests and
/// tools that try several counts).
class ProfileThreadsScope {
public:
  explicit ProfileThreadsScope(int64_t count) : m_saved(profilingThreadCount()) { setProfilingThreadCount(count); }
  ~ProfileThreadsScope() { setProfilingThreadCount(m_saved); }
  ProfileThreadsScope(const ProfileThreadsScope &) = delete;
  ProfileThreadsScope &operator=(const ProfileThreadsScope &) = delete;

private:
  int64_t m_saved;
};

/// For its lifetime the three processor counts answer `logical` and `physical`, clamped as detection
/// clamps them; at its end the former counts come back. Harness only: lets tests stand for machines
/// of any size.
class ProcessorCountsScope {
public:
  ProcessorCountsScope(int64_t logical, int64_t physical);
  ~ProcessorCountsScope();
  ProcessorCountsScope(const ProcessorCountsScope &) = delete;
  ProcessorCountsScope &operator=(const ProcessorCountsScope &) = delete;

private:
  int64_t m_savedLogical;
  int64_t m_savedPhysical;
};

/// Physical cores plus half the extra logical processors (rounded toward zero), after clamping both
/// counts to 1 ... 128 and physical to at most logical.
int64_t defaultThreadCountFor(int64_t physical, int64_t logical);

/// The operating system's version from uname's release ("6.1.0-18-amd64" gives 6, 1, 0); all 0 when unknown.
void getOSVersion(int32_t &major, int32_t &minor, int32_t &patch);

/// Reads "major.minor.patch" from the start of a release text; missing parts stay 0.
void parseOSVersion(const char *release, int32_t &major, int32_t &minor, int32_t &patch);
