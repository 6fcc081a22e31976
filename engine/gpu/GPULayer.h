// Starting and stopping the GPU layer, the registries that the back ends fill, and the settings
// operations that the host reaches through its GPU layer seam.
#pragma once

#include "engine/gpu/GPUDetectionHooks.h"
#include "engine/gpu/GPUDeviceManager.h"
#include "engine/gpu/GPUManager.h"

#include <cstdint>
#include <string>

/// The test switch that admits OpenCL devices of the CPU type (PoCL's) when it is "1"; read by the
/// layer's start only in builds with the test hooks (`setOpenCLCpuDevicesAllowed` in any build).
constexpr const char *kOpenCLAllowCpuVariable = "ZI_OPENCL_ALLOW_CPU";

/// One module back end (math, filter, SAD filter or motion of one API); the module back ends
/// fill in their operations. Registration builds nothing: kernels come with each context.
struct GPUModuleBackEnd {
  const char *name;
  void (*registerModule)();
  void (*unregisterModule)();
};

constexpr int kGpuModuleBackEndCount = 8;

/// The module back ends in their registration order: CUDA math, filter, SAD filter, motion, then
/// the same four of OpenCL.
GPUModuleBackEnd *gpuModuleBackEnds();

/// The back end of API `apiIndex` that detection creates after a successful driver start; null
/// (the default until a back end exists) leaves that API without devices.
void setGPUBackEndFactory(int apiIndex, GPUApi *(*factory)());

/// Starts the layer when `liveGPUSettings` has GPU use on: admits OpenCL CPU devices when the test
/// hooks are built in and their switch is "1" (the admission stays as it was otherwise), registers
/// the module back ends and creates the manager (device detection, the log headed by `logHeader`).
/// Returns whether the layer is active. Nothing happens while it already is. Host thread only.
bool startGPULayer(const GPUDetectionHooks &hooks, const char *logHeader);
/// The same with the drivers and back ends of `setup` (tests and tools).
bool startGPULayerWith(const GPUDetectionHooks &hooks, const char *logHeader, const GPUDetectionSetup &setup);
/// Destroys the manager (while no thread holds a slot) and unregisters the module back ends.
/// Must run before static destruction: the manager calls the drivers.
void stopGPULayer();
/// The layer's manager, null while it is not started (whatever `gpuManager` holds meanwhile).
GPUDeviceManager *gpuDeviceManager();

/// The settings operations of the host's seam; without a manager the text is empty, reading it
/// changes nothing and applying returns false.
std::string gpuLayerSettingsToString(const GPUSettings &settings);
void gpuLayerSettingsFromString(const std::string &text, GPUSettings &settings, const uint64_t *defaultPercentages);
bool gpuLayerApplySettings(const GPUSettings &settings, bool quiet);
