// The GPU layer over the real drivers for one zi-engine command, every detected device enabled.
#pragma once

#include "engine/gpu/GPUDeviceManager.h"
#include "engine/gpu/GPUDriverStartup.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPULayer.h"
#include "engine/gpu/GPUManager.h"

#include <cstdint>

/// Starts the layer (detection titled `title`; `openCLCpu` admits OpenCL CPU devices), enables every
/// detected device at `memoryPercent` and stops the layer when the command ends.
class GpuLayerScope {
public:
  GpuLayerScope(const char *title, bool openCLCpu, uint64_t memoryPercent, uint64_t slotsPerDevice, bool onlyGpu) {
    if (openCLCpu)
      setOpenCLCpuDevicesAllowed(true);
    startGPULayer(GPUDetectionHooks(), title);
    if (GPUDeviceManager *manager = gpuDeviceManager()) {
      GPUSettings settings = liveGPUSettings;
      for (int i = 0; i < settings.deviceCount; ++i) {
        settings.deviceEnabled[i] = 1;
        settings.memoryPercent[i] = memoryPercent;
      }
      settings.enabledDeviceCount = settings.deviceCount;
      settings.slotsPerDevice = slotsPerDevice;
      settings.useOnlyGPU = onlyGpu ? 1 : 0;
      manager->applySettings(settings, true);
      manager->resetErrorCounts();
    }
  }
  ~GpuLayerScope() {
    clearGPUFaults();
    stopGPULayer();
    liveGPUSettings = GPUSettings();
  }
  GpuLayerScope(const GpuLayerScope &) = delete;
  GpuLayerScope &operator=(const GpuLayerScope &) = delete;
  bool usable() const { return gpuManager != nullptr && liveGPUSettings.enabledDeviceCount > 0; }
};
