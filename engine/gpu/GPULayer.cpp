// Starting and stopping the GPU layer; compiled to read no test switch without test hooks.
#include "engine/gpu/GPULayer.h"

#include "engine/gpu/CudaBackEnd.h"
#include "engine/gpu/CudaFilterModule.h"
#include "engine/gpu/CudaMathModule.h"
#include "engine/gpu/CudaMotionModule.h"
#include "engine/gpu/CudaSADFilterModule.h"
#include "engine/gpu/GPUDriverStartup.h"
#include "engine/gpu/GPUThreadRecord.h"
#include "engine/gpu/OpenCLBackEnd.h"
#include "engine/gpu/OpenCLFilterModule.h"
#include "engine/gpu/OpenCLMathModule.h"
#include "engine/gpu/OpenCLMotionModule.h"
#include "engine/gpu/OpenCLSADFilterModule.h"

#include <cstdlib>
#include <cstring>

namespace {

// Brings the GPU layer up and down around a single manager, `g_manager`. Starting registers the
// module back ends, builds the manager from a detection setup and publishes it as `gpuManager`;
// stopping takes the same steps back in reverse order. The settings functions reach the manager's
// code only between the two, and otherwise give an empty text, no change or false.
GPUModuleBackEnd g_moduleBackEnds[kGpuModuleBackEndCount] = {
    {"CUDA math", registerCudaMathModule, unregisterCudaMathModule},
    {"CUDA filter", registerCudaFilterModule, unregisterCudaFilterModule},
    {"CUDA SAD filter", registerCudaSADFilterModule, unregisterCudaSADFilterModule},
    {"CUDA motion", registerCudaMotionModule, unregisterCudaMotionModule},
    {"OpenCL math", registerOpenCLMathModule, unregisterOpenCLMathModule},
    {"OpenCL filter", registerOpenCLFilterModule, unregisterOpenCLFilterModule},
    {"OpenCL SAD filter", registerOpenCLSADFilterModule, unregisterOpenCLSADFilterModule},
    {"OpenCL motion", registerOpenCLMotionModule, unregisterOpenCLMotionModule},
};

GPUApi *createOpenCLBackEnd() {
  return new OpenCLGpuApi();
}

GPUApi *createCudaBackEnd() {
  return new CudaGpuApi();
}

// Indexed by API: 0 is CUDA, 1 is OpenCL.
GPUApi *(*g_backEndFactories[2])() = {createCudaBackEnd, createOpenCLBackEnd};

GPUDeviceManager *g_manager = nullptr;

} // namespace

GPUModuleBackEnd *gpuModuleBackEnds() {
  return g_moduleBackEnds;
}

// Read only by `startGPULayer`, so a factory must be set before that call; `startGPULayerWith`
// uses the setup it is given.
void setGPUBackEndFactory(int apiIndex, GPUApi *(*factory)()) {
  g_backEndFactories[apiIndex & 1] = factory;
}

bool startGPULayer(const GPUDetectionHooks &hooks, const char *logHeader) {
  GPUDetectionSetup setup;
  setup.cudaStart = cudaInit;
  setup.openCLStart = openCLInit;
  // A null factory leaves the creator that `GPUDetectionSetup` starts out with.
  if (GPUApi * (*cuda)() = g_backEndFactories[0])
    setup.createCuda = cuda;
  if (GPUApi * (*openCL)() = g_backEndFactories[1])
    setup.createOpenCL = openCL;
  return startGPULayerWith(hooks, logHeader, setup);
}

bool startGPULayerWith(const GPUDetectionHooks &hooks, const char *logHeader, const GPUDetectionSetup &setup) {
  // A repeated start succeeds but ignores its arguments: the running manager keeps its first hooks
  // and setup.
  if (g_manager != nullptr)
    return true;
  if (!liveGPUSettings.useGPU)
    return false;
#ifdef ZI_TEST_HOOKS
  // A test switch: the test runs let PoCL's processor device stand in for a GPU.
  const char *allowCpu = std::getenv(kOpenCLAllowCpuVariable);
  // Only the exact text "1" counts, and the switch only turns acceptance on; other values leave
  // the current state.
  if (allowCpu != nullptr && std::strcmp(allowCpu, "1") == 0)
    setOpenCLCpuDevicesAllowed(true);
#endif
  // Modules are registered before the manager is built and unregistered after it is deleted, so it
  // never exists without them. Null entries are skipped because `gpuModuleBackEnds` hands out the
  // table for changing.
  for (GPUModuleBackEnd &module : g_moduleBackEnds)
    if (module.registerModule != nullptr)
      module.registerModule();
  g_manager = new GPUDeviceManager(createGPUThreadRecord, destroyGPUThreadRecord, logHeader, hooks, setup);
  gpuManager = g_manager;
  // A tool or test that builds no engine never installs the foundation's lookup otherwise.
  setApiIndexOfThreadHook(gpuManagerApiIndexOfThread);
  return true;
}

void stopGPULayer() {
  if (g_manager != nullptr) {
    if (gpuManager == g_manager)
      gpuManager = nullptr;
    // Deleted while still reachable as the manager, so that its context clean-up finds the back ends.
    GPUManager *saved = gpuManager;
    // A foreign manager in `gpuManager` is set aside during the deletion and put back afterwards;
    // if ours was published, `saved` is null and the pointer ends null.
    gpuManager = g_manager;
    delete g_manager;
    g_manager = nullptr;
    gpuManager = saved;
  }
  // Runs even when no manager was started, so the unregister functions must accept a call without
  // a prior registration.
  for (GPUModuleBackEnd &module : g_moduleBackEnds)
    if (module.unregisterModule != nullptr)
      module.unregisterModule();
}

GPUDeviceManager *gpuDeviceManager() {
  return g_manager;
}

std::string gpuLayerSettingsToString(const GPUSettings &settings) {
  return g_manager != nullptr ? GPUDeviceManager::settingsToString(settings) : std::string();
}

// Without a manager `settings` keeps the values the caller passed in.
void gpuLayerSettingsFromString(const std::string &text, GPUSettings &settings, const uint64_t *defaultPercentages) {
  if (g_manager != nullptr)
    GPUDeviceManager::settingsFromString(text, settings, defaultPercentages);
}

bool gpuLayerApplySettings(const GPUSettings &settings, bool quiet) {
  return g_manager != nullptr && g_manager->applySettings(settings, quiet);
}
