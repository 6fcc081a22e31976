// The OpenCL motion module back end: its image, kernel sets and the registration that fills the
// motion module table.
#pragma once

#include "engine/gpu/OpenCLRuntime.h"
#include "engine/gpu/kernels/MotionKernelNames.h"

#include <array>
#include <cstdint>
#include <functional>

struct GPUMotionKernelLimits;

/// The kernels of one thread's motion set, in this order.
enum MotionKernel : int {
#define ZI_MOTION_KERNEL_ENUM(name) kMotion_##name,
  ZI_MOTION_KERNELS(ZI_MOTION_KERNEL_ENUM)
#undef ZI_MOTION_KERNEL_ENUM
      kMotionKernelCount,
};

/// The kernel entry names, indexed by `MotionKernel`.
extern const std::array<const char *, kMotionKernelCount> kMotionKernelNames;

/// One thread's motion kernels under its context.
struct GPUMotionThreadData {
  cl_program program = nullptr;
  std::array<cl_kernel, kMotionKernelCount> kernels{};
};

/// Lowers each motion limit field to the smallest group size (from `groupSize`, 0 for unknown) of
/// the kernels it serves; shared by both back ends.
void lowerMotionLimits(GPUMotionKernelLimits &limits, const std::function<uint64_t(int)> &groupSize);

/// Registers the module back end with the OpenCL registry and puts its implementation into
/// `gpuMotionModuleTable[1]`; unregistering undoes both and frees the unpacked image.
void registerOpenCLMotionModule();
void unregisterOpenCLMotionModule();

/// The calling thread's motion set, or null.
GPUMotionThreadData *currentOpenCLMotionSet();
