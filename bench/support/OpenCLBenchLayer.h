// The GPU layer over the real drivers with every detected device enabled, for one benchmark run
// (PoCL's CPU device where no GPU exists: the benchmarks admit it themselves).
#pragma once

#include "engine/foundation/GPUMemoryStack.h"
#include "engine/gpu/GPUDriverStartup.h"
#include "engine/gpu/GPULayer.h"

#include <cstdlib>
#include <cstring>

namespace benchsupport {

struct OpenCLBenchOptions {
  bool holdSlot = true; ///< take a device slot for this thread at once
  int slotsPerDevice = 0; ///< 0 keeps the detected setting
  bool keepDeviceBlocks = false; ///< slots keep their device blocks on release, as the host sets it
};

class OpenCLBenchLayer {
public:
  explicit OpenCLBenchLayer(const char *user, OpenCLBenchOptions options = OpenCLBenchOptions()) {
    stopGPULayer();
    liveGPUSettings = GPUSettings();
    // The gpu environment's switch, admitted here too: without the test hooks the layer reads none.
    const char *allow = std::getenv(kOpenCLAllowCpuVariable);
    if (allow != nullptr && std::strcmp(allow, "1") == 0)
      setOpenCLCpuDevicesAllowed(true);
    startGPULayer(GPUDetectionHooks(), user);
    if (gpuDeviceManager() == nullptr || liveGPUSettings.openCLDeviceCount == 0)
      return;
    GPUSettings settings = liveGPUSettings;
    for (int i = 0; i < settings.deviceCount; ++i)
      settings.deviceEnabled[i] = 1;
    settings.enabledDeviceCount = settings.deviceCount;
    if (options.slotsPerDevice > 0)
      settings.slotsPerDevice = options.slotsPerDevice;
    if (options.keepDeviceBlocks)
      settings.freeEmptyBlocksOnRelease = 0;
    ok = gpuDeviceManager()->applySettings(settings, true) && (!options.holdSlot || (held = acquire()));
  }
  ~OpenCLBenchLayer() {
    if (held)
      release();
    stopGPULayer();
    liveGPUSettings = GPUSettings();
  }
  OpenCLBenchLayer(const OpenCLBenchLayer &) = delete;
  OpenCLBenchLayer &operator=(const OpenCLBenchLayer &) = delete;

  bool acquire() {
    int api = 1;
    return gpuManager->acquireDeviceSlot(stack, api, 0, true, true);
  }
  void release() { gpuManager->releaseDeviceSlot(true); }

  bool ok = false;
  bool held = false;
  GPUMemoryStack *stack = nullptr;
};

} // namespace benchsupport
