// The entry's update services: the performance test's frame flag.
#include "host/HostUpdateServices.h"

#include "ui/preferences/Benchmark.h"

namespace {

HostUpdateServices g_hostUpdateServices;

} // namespace

void HostUpdateServices::clearBenchmarkFrameFlag() {
  clearBenchmarkTestFrameFlag();
}

void installHostUpdateServices() {
  setUpdateServices(&g_hostUpdateServices);
}

void removeHostUpdateServices() {
  if (&updateServices() == &g_hostUpdateServices)
    setUpdateServices(nullptr);
}
