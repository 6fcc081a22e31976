// The base part of the device test that every GPU back end calls from its own.
#include "engine/gpu/GPUApi.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr size_t kNameBytes = 256;
constexpr int64_t kMegabyte = int64_t{1} << 20;
} // namespace

bool GPUApi::testDevice(int device, GPULogText &log) {
  try {
    // Two names of at most 255 characters plus the fixed words need about 540 bytes, so 768 hold
    // the longest line.
    char line[3 * kNameBytes];
    std::snprintf(line, sizeof line, "Checking %s GPU #%d:\n", getApiType() == 0 ? "CUDA" : "OpenCL", device + 1);
    log.append(line);

    char name[kNameBytes] = {};
    char second[kNameBytes] = {};
    getDeviceName(device, name, sizeof name, 0);
    getDeviceName(device, second, sizeof second, 1);
    // The back end filled both arrays; a zero in the last byte keeps strcmp and the %s prints
    // inside them.
    name[sizeof name - 1] = '\0';
    second[sizeof second - 1] = '\0';
    if (std::strcmp(name, second) != 0)
      std::snprintf(line, sizeof line, "GPU device name is: %s (%s)\n", name, second);
    else
      std::snprintf(line, sizeof line, "GPU device name is: %s\n", name);
    log.append(line);

    int64_t total = 0;
    int64_t free = 0;
    getDeviceMemory(device, -1, total, free);
    // A free figure of -1 means that the back end can't tell it, so the total stands alone. With 3
    // of 4 GiB free the line reads "3072 MB available during initialization (4096 MB total)".
    if (free == -1)
      std::snprintf(line, sizeof line, "%d MB available during initialization%s\n", static_cast<int>(total / kMegabyte),
                    "");
    else
      std::snprintf(line, sizeof line, "%d MB available during initialization%s (%d MB total)\n",
                    static_cast<int>(free / kMegabyte), "", static_cast<int>(total / kMegabyte));
    log.append(line);
    return true;
  } catch (...) {
    // Lines logged before the exception stay in the log.
    return false;
  }
}
