// The CUDA kernel images of the modules, one per compute capability of the build's list, and the
// choice of image for a device.
#pragma once

#include <cstddef>

/// One capability's packed image (major x 100 + minor x 10) and the size of its array; `image` is
/// null when the build's toolkit could not make it.
struct CudaImageEntry {
  int capability;
  const unsigned char *image;
  const size_t *size;
};

/// The math module's images in capability order.
extern const CudaImageEntry kCudaMathImages[];
extern const int kCudaMathImageCount;
/// The filter module's images, the same way.
extern const CudaImageEntry kCudaFilterImages[];
extern const int kCudaFilterImageCount;

/// The entry for a device of capability `cc`: the entry of that capability; else, above the
/// highest, the highest; else the highest entry below `cc` whose minor version is 0 or 5 (so 6.2
/// takes 6.0 and 3.7 takes 3.5); -1 below the lowest. Entries ascend.
int chooseCudaImage(int cc, const CudaImageEntry *table, int count);
