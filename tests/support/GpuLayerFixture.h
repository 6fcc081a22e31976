// The GPU layer started over scripted back ends, for the life of a test.
#pragma once

#include "engine/gpu/GPULayer.h"
#include "tests/support/ScriptedGpuApi.h"

#include <vector>

/// Starts the layer with scripted CUDA and OpenCL back ends (an empty list: that driver fails to
/// start) and stops it in its destructor, which also restores the default `liveGPUSettings` and
/// clears injected faults. The back ends belong to the manager. Test thread only.
class ScriptedGpuLayer {
public:
  ScriptedGpuLayer(std::vector<ScriptedDevice> cudaDevices, std::vector<ScriptedDevice> openCLDevices,
                   int64_t deviceLimit = 16, const GPUDetectionHooks &hooks = GPUDetectionHooks());
  ~ScriptedGpuLayer();
  ScriptedGpuLayer(const ScriptedGpuLayer &) = delete;
  ScriptedGpuLayer &operator=(const ScriptedGpuLayer &) = delete;

  GPUDeviceManager &manager() { return *gpuDeviceManager(); }
  /// Enables every device with `slotsPerDevice` through `applySettings`; returns its result.
  bool enableAll(uint64_t slotsPerDevice = 1);

  /// Null when that back end was not created or was dropped.
  ScriptedGpuApi *cuda() const { return static_cast<ScriptedGpuApi *>(gpuApiTable[0]); }
  ScriptedGpuApi *openCL() const { return static_cast<ScriptedGpuApi *>(gpuApiTable[1]); }
};

/// Driver starts that always succeed, with one log line each.
bool scriptedCudaStart(GPULogText &log, uint8_t &flag);
bool scriptedOpenCLStart(GPULogText &log, uint8_t &flag);
