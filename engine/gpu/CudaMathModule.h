// The CUDA math module back end: images by capability, kernel sets and the registration that
// fills the math module table.
#pragma once

#include "engine/gpu/CudaBackEnd.h"
#include "engine/gpu/kernels/MathKernelNames.h"

#include <cstddef>

/// One thread's math kernels under its context.
struct GPUMathCudaThreadData {
  CUmodule module = nullptr;
#define ZI_MATH_KERNEL_COUNT_ONE(name) +1
  CUfunction kernels[0 ZI_MATH_KERNELS(ZI_MATH_KERNEL_COUNT_ONE)] = {};
#undef ZI_MATH_KERNEL_COUNT_ONE
  /// The three parameter tables (`setParameterTable`), 0 until the first upload.
  CUdeviceptr tables[3] = {};
};

/// The image for capability `cc` (false with null and 0 when there is none, as for capabilities
/// 3.0-3.4, whose entry no current toolkit builds).
bool getCudaMathImage(int cc, const void *&image, size_t &size);

void registerCudaMathModule();
void unregisterCudaMathModule();
