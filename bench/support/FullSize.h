// The benchmarks' size switch: ctest runs each benchmark once at a small size; the figures are quoted
// for the full size.
#pragma once

#include <cstdlib>
#include <cstring>

namespace benchsupport {

/// ZI_BENCH_FULL_SIZE=1 in the environment selects the sizes the figures are quoted for.
inline bool fullSizeRequested() {
  const char *value = std::getenv("ZI_BENCH_FULL_SIZE");
  return value && std::strcmp(value, "1") == 0;
}

} // namespace benchsupport
