// Our stand-ins for the system values the engine asks for: processor counts, identity, OS release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Processors this process may run on: the online CPUs in its affinity mask, ascending.
std::vector<int> usableCpus();

/// Distinct (package, core) pairs under `cpuRoot`/cpuN/topology for the CPUs in `cpus`; 0 when none
/// could be read. `cpuRoot` is "/sys/devices/system/cpu" outside tests.
int64_t physicalCoresFromTopology(const std::string &cpuRoot, const std::vector<int> &cpus);

/// Distinct ("physical id", "core id") pairs of the processors in `cpus` in a /proc/cpuinfo text; 0 when
/// the text has none.
int64_t physicalCoresFromCpuinfo(const std::string &cpuinfo, const std::vector<int> &cpus);

/// Online processors (sysconf), never above the affinity count; 0 when unknown.
int64_t systemLogicalProcessorCount();

/// Physical cores from the topology, else /proc/cpuinfo, else the logical count; never above it.
int64_t systemPhysicalCoreCount();

/// The processor's SSE4.1 flag (leaf 1, ECX bit 19) and 48-byte brand text (leaves 0x80000002 to
/// 0x80000004, only when the highest extended leaf reaches them; else empty). `brand` gets 49 bytes,
/// NUL-terminated.
void readProcessorIdentity(bool &hasSSE41, char (&brand)[49]);

/// The kernel release from uname ("6.1.0-18-amd64"); empty when unknown.
std::string systemOSRelease();
