// Kernel modules for the scripted GPU back end: every launch is counted and passes the layer's
// fault injection, and only the output conversions write anything.
#pragma once

#include "tests/support/ScriptedGpuApi.h"

#include <cstdint>
#include <memory>

class GPUFilterModule;
class GPUMathModule;
class GPUSADFilterModule;

/// Puts scripted math, filter and SAD-filter modules beside the scripted back end at `apiIndex`
/// (0 CUDA, 1 OpenCL) for the life of the guard. Their kernels do nothing but the conversions of
/// float planes to 8- or 16-bit samples, which write `kMark8` or `kMark16` into every sample, so a
/// device item's downloaded pixels are known. Install after the layer started and drop before it
/// stops; the modules are thread-safe as the back end is.
class ScriptedGpuModules {
public:
  static constexpr uint8_t kMark8 = 0x5A;
  static constexpr uint16_t kMark16 = 0x5A5A;

  ScriptedGpuModules(ScriptedGpuApi &api, int apiIndex);
  ~ScriptedGpuModules();
  ScriptedGpuModules(const ScriptedGpuModules &) = delete;
  ScriptedGpuModules &operator=(const ScriptedGpuModules &) = delete;

private:
  int m_index;
  std::unique_ptr<GPUMathModule> m_math;
  std::unique_ptr<GPUFilterModule> m_filter;
  std::unique_ptr<GPUSADFilterModule> m_sad;
  GPUMathModule *m_previousMath;
  GPUFilterModule *m_previousFilter;
  GPUSADFilterModule *m_previousSad;
};
