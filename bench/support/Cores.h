// How many cores a benchmark's "all threads" means.
#pragma once

#include <sched.h>

#include <thread>

namespace benchsupport {

/// The processors this process may run on (so `taskset` picks the cores measured), else the
/// machine's count; as `std::thread::hardware_concurrency`, 0 when unknown.
inline unsigned coreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

} // namespace benchsupport
