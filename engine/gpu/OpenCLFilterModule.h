// The OpenCL filter module back end: its image, kernel sets and the registration that fills the
// filter module table.
#pragma once

#include "engine/gpu/OpenCLRuntime.h"
#include "engine/gpu/kernels/FilterKernelNames.h"

#include <cstdint>
#include <functional>

struct GPUFilterKernelLimits;

/// The kernels of one thread's filter set, in this order.
enum FilterKernel : int {
#define ZI_FILTER_KERNEL_ENUM(name) kFilter_##name,
  ZI_FILTER_KERNELS(ZI_FILTER_KERNEL_ENUM)
#undef ZI_FILTER_KERNEL_ENUM
      kFilterKernelCount,
};

/// One thread's filter kernels under its context.
struct GPUFilterThreadData {
  cl_program program = nullptr;
  cl_kernel kernels[kFilterKernelCount] = {};
};

/// The kernel entry names, indexed by `FilterKernel`.
extern const char *const kFilterKernelNames[kFilterKernelCount];

/// Caps each filter limit field at `cap` (the device maximum), then lowers it to the smallest group
/// size (from `groupSize`, 0 for unknown) of the kernels it serves; shared by both back ends.
void lowerFilterLimits(GPUFilterKernelLimits &limits, uint64_t cap, const std::function<uint64_t(int)> &groupSize);

/// Registers the module back end with the OpenCL registry and puts its implementation into
/// `gpuFilterModuleTable[1]`; unregistering undoes both.
void registerOpenCLFilterModule();
void unregisterOpenCLFilterModule();

/// Program builds since load (tests: a set that travels with its context is never rebuilt).
uint64_t openCLFilterProgramBuilds();
