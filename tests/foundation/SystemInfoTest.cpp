// The timer, the processor values and their system sources, and the OS version.
#include "engine/foundation/SystemInfo.h"

#include "engine/foundation/Atomics.h"
#include "engine/foundation/PreciseTimer.h"
#include "platform/macos/SystemValues.h"

#include <gtest/gtest.h>

#include <climits>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks the timer, the processor and thread counts, the brand text and the OS version, together
// with the helpers that count cores from topology files or cpuinfo text. Functions that take their
// input as arguments run through tables of made-up cases. Values of the real machine differ from
// host to host, so they are tested by how they relate to each other or to a second source. The
// fake clock is one shared variable that a test sets before it builds a timer, and tests that
// override counts return to detected values before they end.
int64_t g_fakeNowUs = 0;
int64_t fakeClock() {
  return g_fakeNowUs;
}

// Strips spaces and tabs at both ends and keeps those inside. Blank text needs the early return:
// no first character is found, and substr from npos would throw.
std::string trimmedSpaces(const std::string &text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

TEST(PreciseTimerTest, InjectedClockTruncatesAndStaysSigned) {
  g_fakeNowUs = 1000000;
  PreciseTimer timer(fakeClock);
  EXPECT_EQ(timer.elapsedMs(), 0);
  // 1999 us is one short of two milliseconds: truncation gives 1 where rounding would give 2. One
  // more microsecond makes 2000, and the result steps to 2.
  g_fakeNowUs += 1999;
  EXPECT_EQ(timer.elapsedUs(), 1999);
  EXPECT_EQ(timer.elapsedMs(), 1);
  g_fakeNowUs += 1;
  EXPECT_EQ(timer.elapsedMs(), 2);
  // A clock behind the start gives a small negative time, never a huge one.
  g_fakeNowUs = 1000000 - 5000;
  EXPECT_EQ(timer.elapsedUs(), -5000);
  EXPECT_EQ(timer.elapsedMs(), -5);
  // Restarting takes the present clock value as the new origin, so the negative time is gone.
  timer.start();
  EXPECT_EQ(timer.elapsedUs(), 0);
}

TEST(PreciseTimerTest, MonotonicClockMovesForward) {
  PreciseTimer timer;
  // Only lower bounds are checked, because a loaded machine may sleep far longer than asked.
  sleepMs(15);
  EXPECT_GE(timer.elapsedMs(), 15);
  EXPECT_GE(timer.elapsedUs(), 15000);
}

TEST(SystemInfoTest, DefaultThreadTable) {
  struct Case {
    int64_t physical;
    int64_t logical;
    int64_t threads;
  };
  // The expected values fit the physical cores plus half of the extra logical processors, rounded
  // down: 4/8 gives 4 + 4/2 = 6. Odd input is brought into range first: -3/5 acts as 1/5 and gives
  // 1 + 4/2 = 3, and 8/4 acts as 4/4. Results stay between 1 and 128.
  const Case cases[] = {{4, 8, 6},       {6, 6, 6}, {1, 2, 1},  {0, 0, 1},
                        {200, 300, 128}, {8, 4, 4}, {-3, 5, 3}, {16, 32, 24}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.physical) + "/" + std::to_string(c.logical));
    EXPECT_EQ(defaultThreadCountFor(c.physical, c.logical), c.threads);
  }
}

TEST(SystemInfoTest, ProcessorValuesAreConsistent) {
  // The equalities below hold for freshly detected thread counts; an earlier call of a setter
  // would break them.
  detectCpuFeatures();
  EXPECT_GE(physicalCoreCount(), 1);
  EXPECT_LE(physicalCoreCount(), logicalProcessorCount());
  EXPECT_LE(logicalProcessorCount(), kMaxProcessorCount);
  EXPECT_EQ(extraLogicalProcessorCount(), logicalProcessorCount() - physicalCoreCount());
  EXPECT_EQ(defaultThreadCount(), defaultThreadCountFor(physicalCoreCount(), logicalProcessorCount()));
  EXPECT_EQ(processorThreadCount(), defaultThreadCount());
  EXPECT_EQ(profilingThreadCount(), defaultThreadCount());
  EXPECT_LE(systemPhysicalCoreCount(), systemLogicalProcessorCount());
}

TEST(SystemInfoTest, ThreadCountSettersClampAndDetectionResets) {
  setProcessorThreadCount(3);
  setProfilingThreadCount(2);
  EXPECT_EQ(processorThreadCount(), 3);
  EXPECT_EQ(profilingThreadCount(), 2);
  // Zero is raised to 1 and 1000 is cut to the maximum. The two settings get different values
  // throughout, so a setter that wrote to the wrong one would show.
  setProcessorThreadCount(0);
  setProfilingThreadCount(1000);
  EXPECT_EQ(processorThreadCount(), 1);
  EXPECT_EQ(profilingThreadCount(), kMaxProcessorCount);
  // Detection drops both overrides, which also leaves default counts for tests that run later in
  // this process.
  detectCpuFeatures();
  EXPECT_EQ(processorThreadCount(), defaultThreadCount());
  EXPECT_EQ(profilingThreadCount(), defaultThreadCount());
}

TEST(SystemInfoTest, SSE41FlagMatchesTheCompiler) {
#if defined(__x86_64__) || defined(__i386__)
  // Fills the feature table that __builtin_cpu_supports reads. That builtin answers with some
  // non-zero number, not necessarily 1, hence the comparison with 0 below.
  __builtin_cpu_init();
  EXPECT_EQ(hasSSE41(), __builtin_cpu_supports("sse4.1") != 0);
#else
  GTEST_SKIP() << "not an x86 processor";
#endif
}

TEST(SystemInfoTest, BrandIsTerminatedAndMatchesCpuinfo) {
  const char *brand = processorBrand();
  // The brand has at most 48 characters and a terminator. strnlen gives 49 when the terminator is
  // missing, and the assertion then stops the test before anything reads past the end.
  ASSERT_LT(strnlen(brand, 49), 49u);
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  std::string modelName;
  // Without this file the stream fails at once, the name stays empty and the test is skipped
  // below.
  while (std::getline(cpuinfo, line))
    if (line.rfind("model name", 0) == 0) {
      modelName = trimmedSpaces(line.substr(line.find(':') + 1));
      break;
    }
  if (modelName.empty() || brand[0] == '\0')
    GTEST_SKIP() << "no brand text on this machine";
  if (trimmedSpaces(brand) == modelName)
    return;
#if defined(__x86_64__) || defined(__i386__)
  // The kernel reads its text once at boot; a virtual machine restored on another host then reports a
  // different brand than /proc/cpuinfo shows. Tell that apart from a misread brand.
  unsigned int words[12] = {};
  // Each leaf yields 16 bytes in the order EAX, EBX, ECX, EDX, so leaf 1 fills words 4 to 7. A
  // leaf the processor lacks leaves its words zero.
  for (unsigned int leaf = 0; leaf < 3; ++leaf)
    __get_cpuid(0x80000002u + leaf, &words[leaf * 4], &words[leaf * 4 + 1], &words[leaf * 4 + 2], &words[leaf * 4 + 3]);
  // One byte more than is copied, so a text of the full 48 characters still ends in a zero.
  char direct[49] = {};
  std::memcpy(direct, words, 48);
  ASSERT_STREQ(brand, direct);
  GTEST_SKIP() << "the processor reports \"" << brand << "\", the kernel recorded \"" << modelName << "\" at boot";
#else
  EXPECT_EQ(trimmedSpaces(brand), modelName);
#endif
}

TEST(SystemInfoTest, OSVersionFromTheRelease) {
  struct Case {
    const char *release;
    int32_t major, minor, patch;
  };
  // Parsing ends at the first part that is not a number, and later parts stay 0: "3.x.1" gives
  // 3.0.0, not 3.0.1. Text behind a part's digits is ignored. A number too large for int32_t
  // becomes INT32_MAX, and the parts after it are still read.
  const Case cases[] = {
      {"6.1.0-18-amd64", 6, 1, 0},
      {"5.10.197", 5, 10, 197},
      {"4.19", 4, 19, 0},
      {"6", 6, 0, 0},
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"3.x.1", 3, 0, 0},
      {"99999999999.2.3", INT32_MAX, 2, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.release);
    // No case expects -1, so an output the parser forgot to write is noticed.
    int32_t major = -1, minor = -1, patch = -1;
    parseOSVersion(c.release, major, minor, patch);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(patch, c.patch);
  }
  int32_t major = -1, minor = -1, patch = -1;
  getOSVersion(major, minor, patch);
  EXPECT_GT(major, 0);
  EXPECT_GE(minor, 0);
  EXPECT_GE(patch, 0);
}

namespace {

/// A fake /sys/devices/system/cpu tree: each CPU gets (package, core), or no topology when package < 0.
class FakeCpuTree {
public:
  // A CPU's index in the vector becomes its number in the tree, so cpus[3] describes cpu3.
  // Whatever is created here is recorded for the destructor, including directories without a
  // topology.
  explicit FakeCpuTree(const std::vector<std::pair<int, int>> &cpus) {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/zi-cpu-test-XXXXXX";
    m_root = mkdtemp(pattern);
    for (size_t cpu = 0; cpu < cpus.size(); ++cpu) {
      const std::string dir = m_root + "/cpu" + std::to_string(cpu);
      mkdir(dir.c_str(), 0700);
      m_dirs.push_back(dir);
      if (cpus[cpu].first < 0)
        continue;
      mkdir((dir + "/topology").c_str(), 0700);
      write(dir + "/topology/physical_package_id", std::to_string(cpus[cpu].first) + "\n");
      write(dir + "/topology/core_id", std::to_string(cpus[cpu].second) + "\n");
    }
  }
  // rmdir removes only empty directories, so files go first, then topology, the CPU directory and
  // the root. For a CPU without topology the first rmdir fails, which is harmless.
  ~FakeCpuTree() {
    for (const std::string &file : m_files)
      unlink(file.c_str());
    for (const std::string &dir : m_dirs) {
      rmdir((dir + "/topology").c_str());
      rmdir(dir.c_str());
    }
    rmdir(m_root.c_str());
  }
  const std::string &root() const { return m_root; }

private:
  void write(const std::string &path, const std::string &text) {
    // The temporary stream closes at the end of this statement, so the text is on file before a
    // reader opens it.
    std::ofstream(path) << text;
    m_files.push_back(path);
  }
  std::string m_root;
  std::vector<std::string> m_dirs;
  std::vector<std::string> m_files;
};

} // namespace

TEST(SystemValuesTest, PhysicalCoresFromTopology) {
  // Two packages, two cores each, two threads per core.
  FakeCpuTree tree({{0, 0}, {0, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 0}, {1, 1}, {1, 1}, {-1, 0}});
  struct Case {
    const char *name;
    std::vector<int> cpus;
    int64_t cores;
  };
  // Cores are distinct (package, core) pairs: CPUs 0 and 4 both have core id 0, but in packages 0
  // and 1, so they count as 2. CPU 8 has a directory without topology, 9 and 200 have no
  // directory, and none of them adds a core.
  const Case cases[] = {
      {"all", {0, 1, 2, 3, 4, 5, 6, 7}, 4},
      {"one thread per core", {0, 2, 4, 6}, 4},
      {"siblings only", {0, 1}, 1},
      {"core ids repeat across packages", {0, 4}, 2},
      {"missing topology is skipped", {0, 8}, 1},
      {"only missing entries", {8, 9, 200}, 0},
      {"none usable", {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(physicalCoresFromTopology(tree.root(), c.cpus), c.cores);
  }
}

TEST(SystemValuesTest, PhysicalCoresFromCpuinfo) {
  const std::string cpuinfo = "processor\t: 0\nmodel name\t: Test CPU\nphysical id\t: 0\ncore id\t\t: 0\n\n"
                              "processor\t: 1\nphysical id\t: 0\ncore id\t\t: 0\n\n"
                              "processor\t: 2\nphysical id\t: 0\ncore id\t\t: 1\n\n"
                              "processor\t: 3\nphysical id\t: 1\ncore id\t\t: 1\n";
  // The pairs are (0,0), (0,0), (0,1) and (1,1), so three cores. The last record has no blank line
  // behind it and must still count.
  EXPECT_EQ(physicalCoresFromCpuinfo(cpuinfo, {0, 1, 2, 3}), 3);
  EXPECT_EQ(physicalCoresFromCpuinfo(cpuinfo, {0, 1}), 1);
  EXPECT_EQ(physicalCoresFromCpuinfo(cpuinfo, {3, 7}), 1);
  // Virtual machines and other architectures may list no core ids at all.
  EXPECT_EQ(physicalCoresFromCpuinfo("processor : 0\nmodel name : X\n\nprocessor : 1\n", {0, 1}), 0);
  EXPECT_EQ(physicalCoresFromCpuinfo("garbage without colons\n\n\n:::\nprocessor: x\n", {0}), 0);
  EXPECT_EQ(physicalCoresFromCpuinfo("", {0}), 0);
}

TEST(SystemValuesTest, UsableCpusAreWithinTheLogicalCount) {
  const std::vector<int> cpus = usableCpus();
  EXPECT_FALSE(cpus.empty());
  EXPECT_LE(static_cast<int64_t>(cpus.size()), systemLogicalProcessorCount());
}

TEST(SystemInfoTest, ProcessorCountsScopeStandsForAnotherMachineAndRestores) {
  const int64_t logical = logicalProcessorCount();
  const int64_t physical = physicalCoreCount();
  // Logical comes before physical here, the reverse of the thread table above. Physical is capped
  // by logical, so 2/4 becomes 2/2, and values below 1 are raised to 1.
  const struct {
    int64_t logical, physical, wantLogical, wantPhysical;
  } cases[] = {{8, 4, 8, 4}, {1, 1, 1, 1}, {2, 4, 2, 2}, {0, -3, 1, 1}, {1000, 200, kMaxProcessorCount, kMaxProcessorCount}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.logical) + "/" + std::to_string(c.physical));
    {
      ProcessorCountsScope outer(c.logical, c.physical);
      EXPECT_EQ(logicalProcessorCount(), c.wantLogical);
      EXPECT_EQ(physicalCoreCount(), c.wantPhysical);
      EXPECT_EQ(extraLogicalProcessorCount(), c.wantLogical - c.wantPhysical);
      {
        // Leaving the inner scope must bring back the outer scope's counts, not the machine's own.
        ProcessorCountsScope inner(2, 1);
        EXPECT_EQ(logicalProcessorCount(), 2);
      }
      EXPECT_EQ(logicalProcessorCount(), c.wantLogical);
    }
    EXPECT_EQ(logicalProcessorCount(), logical);
    EXPECT_EQ(physicalCoreCount(), physical);
  }
}
