// The two module registries.
#include "engine/gpu/GPUModuleRegistry.h"

// Holds one CUDA and one OpenCL registry as function-local statics, so each is ready at its first
// use, even during static initialisation. Registering returns false once 16 entries are held;
// unregistering drops equal entries and does nothing when there are none.
GPUModuleRegistry<CudaModuleCallbacks> &cudaModuleRegistry() {
  static GPUModuleRegistry<CudaModuleCallbacks> registry;
  return registry;
}

GPUModuleRegistry<OpenCLModuleCallbacks> &openCLModuleRegistry() {
  static GPUModuleRegistry<OpenCLModuleCallbacks> registry;
  return registry;
}

bool registerCudaModule(const CudaModuleCallbacks &callbacks) {
  return cudaModuleRegistry().add(callbacks);
}

void unregisterCudaModule(const CudaModuleCallbacks &callbacks) {
  cudaModuleRegistry().remove(callbacks);
}

bool registerOpenCLModule(const OpenCLModuleCallbacks &callbacks) {
  return openCLModuleRegistry().add(callbacks);
}

void unregisterOpenCLModule(const OpenCLModuleCallbacks &callbacks) {
  openCLModuleRegistry().remove(callbacks);
}
