// The GPU layer's start-up, hooks and settings text as the host uses them.
#include "host/core/HostGPULayer.h"

#include "engine/gpu/GPULayer.h"

namespace {

// Sends the host's GPU calls through a table of function pointers, so that a different layer can
// replace the engine's. initGPU passes the detection hooks to the table's init and keeps the
// answer, so the hooks must be filled in beforehand. shutdownGPU reaches the layer only if that
// answer was true. An empty entry in the table gives false, an empty text or no change.
const GPULayerSeam kGpuLayer{startGPULayer, stopGPULayer, gpuLayerSettingsToString, gpuLayerSettingsFromString,
                             gpuLayerApplySettings};
const GPULayerSeam kNullLayer{};

const GPULayerSeam *g_seam = &kGpuLayer;
bool g_active = false;

// The local static is built on first use, so the hooks exist however early they are asked for.
GPUDetectionHooks &hooks() {
  static GPUDetectionHooks installed;
  return installed;
}

} // namespace

void setGPULayerSeamForTesting(const GPULayerSeam *seam) {
  g_seam = seam != nullptr ? seam : &kGpuLayer;
  // The flag described the previous layer, which is not shut down here; that has to happen before
  // the switch.
  g_active = false;
}

const GPULayerSeam *nullGPULayerSeam() {
  return &kNullLayer;
}

GPUDetectionHooks &gpuDetectionHooks() {
  return hooks();
}

void initGPU(const char *logHeader) {
  g_active = g_seam != nullptr && g_seam->init != nullptr && g_seam->init(hooks(), logHeader);
}

void shutdownGPU() {
  if (g_active && g_seam != nullptr && g_seam->shutdown != nullptr)
    g_seam->shutdown();
  // Clearing the flag makes a second shutdown do nothing.
  g_active = false;
}

bool isGPULayerActive() {
  return g_active;
}

std::string gpuSettingsToString(const GPUSettings &settings) {
  return g_seam != nullptr && g_seam->toText != nullptr ? g_seam->toText(settings) : std::string();
}

void gpuSettingsFromString(const std::string &text, GPUSettings &settings, const uint64_t *defaultPercentages) {
  if (g_seam != nullptr && g_seam->fromText != nullptr)
    g_seam->fromText(text, settings, defaultPercentages);
}

bool gpuApplySettings(const GPUSettings &settings, bool flag) {
  if (g_seam != nullptr && g_seam->apply != nullptr)
    return g_seam->apply(settings, flag);
  return false;
}
