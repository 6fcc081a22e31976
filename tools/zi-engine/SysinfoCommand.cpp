// zi-engine sysinfo: the processor values and the operating system's version.
#include "engine/foundation/SystemInfo.h"
#include "tools/zi-engine/Command.h"

#include <string>

namespace {

// Reports the processor and thread counts, SSE4.1 support, the processor's brand and the operating
// system's version, each under a fixed key. The static registration at the end ties the
// subcommand's name to its function and gives it no options.
std::string withoutSurroundingSpaces(const std::string &text) {
  const size_t first = text.find_first_not_of(' ');
  // An empty or all-space text has no first character to keep, and substr would throw
  // std::out_of_range if it started at npos.
  if (first == std::string::npos) {
    return "";
  }
  // Both ends are inclusive, hence the + 1: for "  ab " first is 2, last is 3 and the length 2.
  // Inner spaces stay.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool runSysinfo(const ParsedArguments &, ResultWriter &out) {
  out.addInteger("physical_cores", physicalCoreCount());
  out.addInteger("logical_processors", logicalProcessorCount());
  out.addInteger("default_threads", defaultThreadCount());
  out.addInteger("processor_threads", processorThreadCount());
  out.addInteger("profiling_threads", profilingThreadCount());
  out.addBoolean("sse41", hasSSE41());
  // Brand texts are padded with spaces to their 48 bytes on some processors.
  out.addString("processor_brand", withoutSurroundingSpaces(processorBrand()));
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;
  getOSVersion(major, minor, patch);
  out.addString("os_version", std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch));
  return true;
}

const CommandRegistration kSysinfo({"sysinfo", "", ArgumentRules{}, runSysinfo});

} // namespace
