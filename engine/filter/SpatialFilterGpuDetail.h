// Helpers shared by the two halves of the GPU spatial filter.
#pragma once

#include "engine/gpu/GPUApi.h"

/// True when the calling thread's record allows 1-byte index planes (the byte-store flag); a
/// thread without a record uses 4-byte planes, which every device supports.
bool gpuIndexPlanesAreBytes();

/// The calling thread's GPU interface; throws GPUError when there is none.
GPUApi &threadGpuApi();
