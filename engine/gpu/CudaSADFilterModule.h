// The CUDA SAD-filter module back end: images by capability, kernel sets with the two constant
// tables, and the registration that fills the SAD-filter module table.
#pragma once

#include "engine/gpu/CudaBackEnd.h"
#include "engine/gpu/CudaImages.h"
#include "engine/gpu/OpenCLSADFilterModule.h"

#include <array>
#include <cstddef>

/// The module's images in capability order.
extern const CudaImageEntry kCudaSADFilterImages[];
extern const int kCudaSADFilterImageCount;

/// One thread's SAD-filter kernels under its context and its two constant tables (0 until
/// uploaded).
struct GPUSADFilterCudaThreadData {
  CUmodule module = nullptr;
  std::array<CUfunction, kSADFilterKernelCount> kernels{};
  CUdeviceptr tables[2] = {};
};

/// The image for capability `cc` (false with null and 0 when there is none).
bool getCudaSADFilterImage(int cc, const void *&image, size_t &size);

void registerCudaSADFilterModule();
void unregisterCudaSADFilterModule();
