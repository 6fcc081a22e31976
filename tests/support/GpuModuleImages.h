// Helpers of the tests of the GPU modules' embedded images.
#pragma once

#include "engine/gpu/GPUModuleRegistry.h"

#include <cstddef>
#include <string>
#include <vector>

/// The bytes of the file at `path`; a file that cannot be opened fails the test and gives "".
std::string fileText(const std::string &path);

/// A module's image for a CUDA capability (`getCudaMathImage` and its kind).
using CudaModuleImageGetter = bool (*)(int cc, const void *&image, size_t &size);

/// Eight threads at once ask each of `openCL` for its "LLVMIR_addr64" binary and each of `cuda`
/// for its image of capability 8.6; the number of asks that failed.
int failedImageAsksOfEightThreads(const std::vector<OpenCLModuleCallbacks> &openCL,
                                  const std::vector<CudaModuleImageGetter> &cuda);
