// zi-engine gpu-detect: starts the GPU layer as the plug-in does and prints the detection log and
// what it found; every detected device is enabled, as the options do with a stored device text.
#include "engine/gpu/GPUDriverStartup.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPULayer.h"
#include "tools/zi-engine/Command.h"

#include <cstdint>
#include <iostream>
#include <string>

namespace {

// Brings the GPU layer up, switches every detected device on and prints the detection log, the
// device totals and one group of keys per device. The switches are set in a copy of the live
// settings, which goes to the manager through applySettings; the report then reads the live
// settings again. Finding no usable GPU is still an "ok" result, and use_gpu carries the answer.
// The layer is stopped last, because the device queries need it running.
bool runGpuDetect(const ParsedArguments &args, ResultWriter &out) {
  if (args.openCLCpu)
    setOpenCLCpuDevicesAllowed(true);
  const bool active = startGPULayer(GPUDetectionHooks(), "zi-engine gpu-detect");
  GPUDeviceManager *manager = gpuDeviceManager();
  if (manager != nullptr) {
    GPUSettings settings = liveGPUSettings;
    for (int i = 0; i < settings.deviceCount; ++i)
      settings.deviceEnabled[i] = 1;
    settings.enabledDeviceCount = settings.deviceCount;
    manager->applySettings(settings, true);
  }
  const std::string log = gpuDetectionLog.text();
  if (args.json)
    out.addString("detection_log", log);
  else
    std::cout << log << (log.empty() || log.back() == '\n' ? "" : "\n");

  out.addResult(0, "ok");
  out.addBoolean("use_gpu", active);
  out.addInteger("devices", liveGPUSettings.deviceCount);
  out.addInteger("cuda_devices", liveGPUSettings.cudaDeviceCount);
  out.addInteger("opencl_devices", liveGPUSettings.openCLDeviceCount);
  for (int i = 0; manager != nullptr && i < liveGPUSettings.deviceCount; ++i) {
    const std::string key = "device." + std::to_string(i) + ".";
    char name[256] = {};
    // CUDA devices come first in the device list: with 2 CUDA and 1 OpenCL device, indexes 0 and 1
    // use table entry 0 and index 2 uses entry 1.
    GPUApi *api = gpuApiTable[i < liveGPUSettings.cudaDeviceCount ? 0 : 1];
    api->getDeviceName(liveGPUSettings.deviceNumbers[i], name, sizeof name, 0);
    name[sizeof name - 1] = '\0';
    int64_t total = 0, free = 0;
    bool freeKnown = false;
    manager->getDeviceMemory(i, total, free, freeKnown);
    out.addString(key + "name", name);
    out.addString(key + "display_name", GPUDeviceManager::deviceDisplayName(i));
    // The shift turns bytes into binary megabytes: 8589934592 gives 8192.
    out.addInteger(key + "total_mb", total >> 20);
    out.addBoolean(key + "enabled", liveGPUSettings.deviceEnabled[i] != 0);
  }
  stopGPULayer();
  return true;
}

const CommandRegistration kGpuDetect({"gpu-detect", "", ArgumentRules{}, runGpuDetect});

} // namespace
