// The GPU layer started over scripted back ends.
#include "tests/support/GpuLayerFixture.h"

#include "engine/gpu/GPUFaultInjection.h"

// Puts scripted driver starts and back ends into a detection set-up and starts the GPU layer on
// it. The constructor first stops a running layer and resets `liveGPUSettings`, so settings of an
// earlier test do not carry over. `enableAll` comes after that start, as it works from the device
// count then in the settings.
bool scriptedCudaStart(GPULogText &log, uint8_t &flag) {
  flag = 0;
  log.append("Scripted CUDA driver started.\n");
  return true;
}

bool scriptedOpenCLStart(GPULogText &log, uint8_t &flag) {
  flag = 0;
  log.append("Scripted OpenCL driver started.\n");
  return true;
}

ScriptedGpuLayer::ScriptedGpuLayer(std::vector<ScriptedDevice> cudaDevices, std::vector<ScriptedDevice> openCLDevices,
                                   int64_t deviceLimit, const GPUDetectionHooks &hooks) {
  stopGPULayer();
  liveGPUSettings = GPUSettings();
  GPUDetectionSetup setup;
  setup.deviceLimit = deviceLimit;
  if (!cudaDevices.empty()) {
    setup.cudaStart = scriptedCudaStart;
    // The lambda holds its own copy of the device list, so it does not depend on the constructor's
    // argument.
    setup.createCuda = [cudaDevices] { return new ScriptedGpuApi(0, cudaDevices); };
  }
  if (!openCLDevices.empty()) {
    setup.openCLStart = scriptedOpenCLStart;
    setup.createOpenCL = [openCLDevices] { return new ScriptedGpuApi(1, openCLDevices); };
  }
  startGPULayerWith(hooks, "Scripted GPU layer", setup);
}

ScriptedGpuLayer::~ScriptedGpuLayer() {
  stopGPULayer();
  clearGPUFaults();
  liveGPUSettings = GPUSettings();
}

bool ScriptedGpuLayer::enableAll(uint64_t slotsPerDevice) {
  // Edits a copy and leaves the live settings to `applySettings`.
  GPUSettings settings = liveGPUSettings;
  for (int i = 0; i < settings.deviceCount; ++i)
    settings.deviceEnabled[i] = 1;
  settings.enabledDeviceCount = settings.deviceCount;
  settings.slotsPerDevice = slotsPerDevice;
  return manager().applySettings(settings, true);
}
