// Processor counts from /sys and /proc, identity from cpuid, the release from uname.
#include "platform/macos/SystemValues.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// Works out how many processors and physical cores this process can use, and reads the CPU's
// identity and the kernel release. usableCpus() combines the kernel's online list with the
// affinity mask; systemPhysicalCoreCount() passes that list to the topology reader, then to the
// cpuinfo parser if the first finds nothing, and limits the result by the logical count. Failed
// reads turn into empty or zero results that lead to the next source. No state is kept between
// calls.
const char kCpuRoot[] = "/sys/devices/system/cpu";

// Reads through the stream buffer until the end instead of asking for a size first, because files
// under /proc report a size of zero. An empty file still succeeds, with empty text.
bool readWholeFile(const std::string &path, std::string &text) {
  std::ifstream in(path);
  if (!in)
    return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return true;
}

bool readInteger(const std::string &path, long long &value) {
  std::string text;
  if (!readWholeFile(path, text))
    return false;
  char *end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  // No digits means failure; text after the number, such as the final newline, is accepted.
  return end != text.c_str();
}

// A kernel CPU list such as "0-3,8-11"; false when malformed.
bool parseCpuList(const std::string &text, std::set<int> &cpus) {
  // "0-3,8-11" yields 0 to 3 and 8 to 11; a single number is a range of one. On failure the set
  // may hold the ranges read so far, so callers must check the result before using it.
  const char *p = text.c_str();
  while (*p && *p != '\n') {
    char *end = nullptr;
    const long first = std::strtol(p, &end, 10);
    if (end == p || first < 0)
      return false;
    long last = first;
    p = end;
    if (*p == '-') {
      last = std::strtol(p + 1, &end, 10);
      if (end == p + 1 || last < first)
        return false;
      p = end;
    }
    // Bounded: an odd file cannot make us insert millions of entries.
    for (long cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu)
      cpus.insert(static_cast<int>(cpu));
    if (*p == ',')
      ++p;
  }
  return true;
}

std::string trimmed(const std::string &text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return std::string();
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

} // namespace

std::vector<int> usableCpus() {
  std::set<int> online;
  std::string text;
  const bool haveOnline = readWholeFile(std::string(kCpuRoot) + "/online", text) && parseCpuList(text, online);
  std::vector<int> cpus;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    // With "0-3" online and a mask of 2, 3 and 5, the result is 2 and 3. Without a readable online
    // list the mask alone decides; without a mask, the online list does.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &mask) && (!haveOnline || online.count(cpu)))
        cpus.push_back(cpu);
  } else if (haveOnline) {
    cpus.assign(online.begin(), online.end());
  }
  return cpus;
}

int64_t physicalCoresFromTopology(const std::string &cpuRoot, const std::vector<int> &cpus) {
  // Core ids repeat across packages, so the pair identifies a core. Two hardware threads that both
  // report (0, 1) add one entry, and a CPU with an unreadable id is left out.
  std::set<std::pair<long long, long long>> cores;
  for (int cpu : cpus) {
    const std::string topology = cpuRoot + "/cpu" + std::to_string(cpu) + "/topology/";
    long long package = 0;
    long long core = 0;
    if (!readInteger(topology + "physical_package_id", package) || !readInteger(topology + "core_id", core))
      continue;
    cores.insert({package, core});
  }
  return static_cast<int64_t>(cores.size());
}

int64_t physicalCoresFromCpuinfo(const std::string &cpuinfo, const std::vector<int> &cpus) {
  const std::set<int> wanted(cpus.begin(), cpus.end());
  std::set<std::pair<std::string, std::string>> cores;
  long processor = -1;
  std::string package;
  std::string core;
  // Counts the processor gathered so far, if it is wanted and both ids were seen, then resets all
  // three fields so that no id leaks into the next block.
  auto finishBlock = [&] {
    if (processor >= 0 && wanted.count(static_cast<int>(processor)) && !package.empty() && !core.empty())
      cores.insert({package, core});
    processor = -1;
    package.clear();
    core.clear();
  };
  std::istringstream lines(cpuinfo);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (trimmed(line).empty()) {
      finishBlock();
      continue;
    }
    if (colon == std::string::npos)
      continue;
    const std::string key = trimmed(line.substr(0, colon));
    const std::string value = trimmed(line.substr(colon + 1));
    if (key == "processor") {
      // Also closes the previous block when no blank line separates the two; after a blank line
      // the fields are already reset and this adds nothing.
      finishBlock();
      char *end = nullptr;
      processor = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str())
        processor = -1;
    } else if (key == "physical id") {
      package = value;
    } else if (key == "core id") {
      core = value;
    }
  }
  // The last block may end with the text instead of a blank line.
  finishBlock();
  return static_cast<int64_t>(cores.size());
}

int64_t systemLogicalProcessorCount() {
  int64_t logical = sysconf(_SC_NPROCESSORS_ONLN);
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int64_t allowed = CPU_COUNT(&mask);
    // With 8 processors online and 4 allowed the answer is 4. When sysconf fails with -1, the
    // affinity count stands in for it.
    if (allowed > 0 && (logical <= 0 || allowed < logical))
      logical = allowed;
  }
  return logical > 0 ? logical : 0;
}

int64_t systemPhysicalCoreCount() {
  const int64_t logical = systemLogicalProcessorCount();
  const std::vector<int> cpus = usableCpus();
  int64_t physical = physicalCoresFromTopology(kCpuRoot, cpus);
  if (physical <= 0) {
    std::string cpuinfo;
    if (readWholeFile("/proc/cpuinfo", cpuinfo))
      physical = physicalCoresFromCpuinfo(cpuinfo, cpus);
  }
  // Zero here means neither source gave core ids, so each logical processor counts as a core. An
  // unknown logical count of 0 does not limit a physical count that was found.
  if (physical <= 0 || (logical > 0 && physical > logical))
    physical = logical;
  return physical;
}

void readProcessorIdentity(bool &hasSSE41, char (&brand)[49]) {
  std::memset(brand, 0, sizeof brand);
  hasSSE41 = false;
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx))
    hasSSE41 = (ecx & (1u << 19)) != 0;
  // Asks for the highest extended leaf first, because the three brand leaves may be read only if
  // the processor has them.
  if (static_cast<unsigned int>(__get_cpuid_max(0x80000000u, nullptr)) >= 0x80000004u) {
    unsigned int words[12] = {};
    // Each leaf gives 16 bytes of text in EAX, EBX, ECX, EDX order: leaf 1 of the loop fills words
    // 4 to 7.
    for (unsigned int leaf = 0; leaf < 3; ++leaf)
      __get_cpuid(0x80000002u + leaf, &words[leaf * 4], &words[leaf * 4 + 1], &words[leaf * 4 + 2],
                  &words[leaf * 4 + 3]);
    // Copies 48 of the 49 bytes; the last keeps the zero from memset and ends the string.
    std::memcpy(brand, words, 48);
  }
#endif
}

std::string systemOSRelease() {
  utsname names{};
  if (uname(&names) != 0)
    return std::string();
  // The returned string copies the text, since names ends with this call.
  return names.release;
}
