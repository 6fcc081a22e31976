// The CUDA filter module back end: images by capability, kernel sets and the registration that
// fills the filter module table.
#pragma once

#include "engine/gpu/CudaBackEnd.h"
#include "engine/gpu/kernels/FilterKernelNames.h"

#include <cstddef>

/// One thread's filter kernels under its context.
struct GPUFilterCudaThreadData {
  CUmodule module = nullptr;
#define ZI_FILTER_KERNEL_COUNT_ONE(name) +1
  CUfunction kernels[0 ZI_FILTER_KERNELS(ZI_FILTER_KERNEL_COUNT_ONE)] = {};
#undef ZI_FILTER_KERNEL_COUNT_ONE
};

/// The image for capability `cc` (false with null and 0 when there is none, as for capabilities
/// 3.0-3.4, whose entry no current toolkit builds).
bool getCudaFilterImage(int cc, const void *&image, size_t &size);

void registerCudaFilterModule();
void unregisterCudaFilterModule();
