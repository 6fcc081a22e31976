// The CUDA motion module back end: images by capability, kernel sets and the registration that
// fills the motion module table.
#pragma once

#include "engine/gpu/CudaBackEnd.h"
#include "engine/gpu/CudaImages.h"
#include "engine/gpu/OpenCLMotionModule.h"

#include <array>
#include <cstddef>

/// The module's images in capability order.
extern const CudaImageEntry kCudaMotionImages[];
extern const int kCudaMotionImageCount;

/// One thread's motion kernels under its context.
struct GPUMotionCudaThreadData {
  CUmodule module = nullptr;
  std::array<CUfunction, kMotionKernelCount> kernels{};
};

/// The image for capability `cc` (false with null and 0 when there is none).
bool getCudaMotionImage(int cc, const void *&image, size_t &size);

void registerCudaMotionModule();
void unregisterCudaMotionModule();
