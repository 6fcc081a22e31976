// The OpenCL SAD-filter module back end: its image, kernel sets with the two constant tables, and
// the registration that fills the SAD-filter module table.
#pragma once

#include "engine/gpu/OpenCLRuntime.h"
#include "engine/gpu/kernels/SADFilterKernelNames.h"

#include <array>
#include <cstdint>

/// The kernels of one thread's SAD-filter set, in this order.
enum SADFilterKernel : int {
#define ZI_SAD_FILTER_KERNEL_ENUM(name) kSADFilter_##name,
  ZI_SAD_FILTER_KERNELS(ZI_SAD_FILTER_KERNEL_ENUM)
#undef ZI_SAD_FILTER_KERNEL_ENUM
      kSADFilterKernelCount,
};

/// The kernel entry names, indexed by `SADFilterKernel`.
extern const std::array<const char *, kSADFilterKernelCount> kSADFilterKernelNames;

/// One thread's SAD-filter kernels under its context and its two constant tables (the pattern
/// offsets and the sector sizes; null until uploaded).
struct GPUSADFilterThreadData {
  cl_program program = nullptr;
  std::array<cl_kernel, kSADFilterKernelCount> kernels{};
  cl_mem tables[2] = {};
};

/// Registers the module back end with the OpenCL registry and puts its implementation into
/// `gpuSADFilterModuleTable[1]`; unregistering undoes both and frees the unpacked image.
void registerOpenCLSADFilterModule();
void unregisterOpenCLSADFilterModule();

/// The calling thread's SAD-filter set, or null.
GPUSADFilterThreadData *currentOpenCLSADFilterSet();
