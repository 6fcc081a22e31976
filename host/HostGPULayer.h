// The GPU layer's start-up, hooks and settings text as the host uses them; a null layer until the GPU wave.
#pragma once

#include "engine/gpu/GPUManager.h"

#include <string>

/// Six hook slots the environment fills before initGPU; an empty slot is skipped.
struct GPUDetectionHooks {
  bool (*cudaAllowed)(std::string *logText) = nullptr;
  void (*cudaStarting)() = nullptr;
  void (*cudaStarted)() = nullptr;
  bool (*openCLAllowed)(std::string *logText) = nullptr;
  void (*openCLStarting)() = nullptr;
  void (*openCLStarted)() = nullptr;
};

/// The operations behind the functions below. The null layer stays inactive with no devices and
/// calls no hook; tests install a fake. Host thread only.
struct GPULayerSeam {
  bool (*init)(const GPUDetectionHooks &hooks, const char *logHeader) = nullptr;
  void (*shutdown)() = nullptr;
  std::string (*toText)(const GPUSettings &settings) = nullptr;
  void (*fromText)(const std::string &text, GPUSettings &settings, const uint64_t *defaultPercentages) = nullptr;
  bool (*apply)(const GPUSettings &settings, bool flag) = nullptr;
};

/// Null restores the null layer; the seam stays the caller's.
void setGPULayerSeamForTesting(const GPULayerSeam *seam);

/// The hooks installed for the next initGPU.
GPUDetectionHooks &gpuDetectionHooks();
void initGPU(const char *logHeader);
void shutdownGPU();
/// Whether the GPU layer started; the GPU keys are read and written only then.
bool isGPULayerActive();
std::string gpuSettingsToString(const GPUSettings &settings);
void gpuSettingsFromString(const std::string &text, GPUSettings &settings, const uint64_t *defaultPercentages);
bool gpuApplySettings(const GPUSettings &settings, bool flag);
