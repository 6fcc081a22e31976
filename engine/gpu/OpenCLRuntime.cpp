// Run-time binding of the OpenCL calls.
#include "engine/gpu/OpenCLRuntime.h"

#include <dlfcn.h>

namespace {

// The result is all or nothing: one failed lookup discards the other pointers, so callers never
// meet a half-filled table.
OpenCLRuntime loadRuntime() {
  OpenCLRuntime found;
  void *library = openDriverLibrary(kOpenCLLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    return found;
  bool all = true;
#define ZI_OPENCL_BIND(name)                                                                                           \
  found.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                                             \
  all = all && found.name != nullptr;
  ZI_OPENCL_RUNTIME_CALLS(ZI_OPENCL_BIND)
#undef ZI_OPENCL_BIND
  return all ? found : OpenCLRuntime();
}

} // namespace

// The local static makes concurrent first calls wait for one load. A failed load is kept too and
// is not retried.
const OpenCLRuntime &openCLRuntime() {
  static const OpenCLRuntime runtime = loadRuntime();
  return runtime;
}
