// The OpenCL math module back end: its image, kernel sets and the registration that fills the
// math module table.
#pragma once

#include "engine/gpu/OpenCLRuntime.h"
#include "engine/gpu/kernels/MathKernelNames.h"

#include <cstddef>
#include <cstdint>
#include <functional>

struct GPUMathKernelLimits;

/// The kernels of one thread's math set, in this order.
enum MathKernel : int {
#define ZI_MATH_KERNEL_ENUM(name) kMath_##name,
  ZI_MATH_KERNELS(ZI_MATH_KERNEL_ENUM)
#undef ZI_MATH_KERNEL_ENUM
      kMathKernelCount,
};

/// One thread's math kernels under its context and the three parameter-table buffers (filled by
/// the noise-mix operations; null until then).
struct GPUMathThreadData {
  cl_program program = nullptr;
  cl_kernel kernels[kMathKernelCount] = {};
  cl_mem buffers[3] = {};
};

/// The kernel entry names, indexed by `MathKernel`.
extern const char *const kMathKernelNames[kMathKernelCount];

/// Caps each limit field at `cap` (the device maximum), then lowers it to the smallest group size
/// (from `groupSize`, 0 for unknown) of the kernels it serves; the conversion and clear fields start
/// from the cap. Shared by both back ends.
void lowerMathLimits(GPUMathKernelLimits &limits, uint64_t cap, const std::function<uint64_t(int)> &groupSize);

/// Registers the module back end with the OpenCL registry and puts its implementation into
/// `gpuMathModuleTable[1]`; unregistering undoes both.
void registerOpenCLMathModule();
void unregisterOpenCLMathModule();

/// Program builds since load (tests: a set that travels with its context is never rebuilt).
uint64_t openCLMathProgramBuilds();

/// The calling thread's math set, or null.
GPUMathThreadData *currentOpenCLMathSet();
