// The GPU layer's start-up, hooks and settings text as the host uses them.
#pragma once

#include "engine/gpu/GPUDetectionHooks.h"
#include "engine/gpu/GPUManager.h"

#include <string>

/// The operations behind the functions below: the GPU layer's own by default. The null layer
/// (`nullGPULayerSeam`) stays inactive with no devices and calls no hook; tests install it or a
/// fake. `init` returns whether the layer is active. Host thread only.
struct GPULayerSeam {
  bool (*init)(const GPUDetectionHooks &hooks, const char *logHeader) = nullptr;
  void (*shutdown)() = nullptr;
  std::string (*toText)(const GPUSettings &settings) = nullptr;
  void (*fromText)(const std::string &text, GPUSettings &settings, const uint64_t *defaultPercentages) = nullptr;
  bool (*apply)(const GPUSettings &settings, bool flag) = nullptr;
};

/// Null restores the GPU layer's own operations; the seam stays the caller's.
void setGPULayerSeamForTesting(const GPULayerSeam *seam);
/// The layer that starts nothing.
const GPULayerSeam *nullGPULayerSeam();

/// The hooks installed for the next initGPU.
GPUDetectionHooks &gpuDetectionHooks();
void initGPU(const char *logHeader);
void shutdownGPU();
/// Whether the GPU layer started; the GPU keys are read and written only then.
bool isGPULayerActive();
std::string gpuSettingsToString(const GPUSettings &settings);
void gpuSettingsFromString(const std::string &text, GPUSettings &settings, const uint64_t *defaultPercentages);
bool gpuApplySettings(const GPUSettings &settings, bool flag);
