// The OpenCL calls of the back end and its module back ends, bound at run time from the same
// loader library as the start-up's, so that the program loads without OpenCL.
#pragma once

#include "engine/gpu/GPUDriverStartup.h"

// The list is expanded twice: in the struct below to declare one pointer per name, and in
// loadRuntime() to look up the same name with dlsym. Adding a line therefore both declares and
// binds an entry, but also makes it mandatory, since a driver library without that symbol leaves
// the whole table null and turns the back end off. A name must be spelled exactly as the function
// in the OpenCL headers, because it serves as a C++ identifier and as the symbol string. The last
// line carries no backslash; a new last line needs one added to the line before it.
#define ZI_OPENCL_RUNTIME_CALLS(X)                                                                                     \
  X(clGetDeviceIDs)                                                                                                    \
  X(clGetDeviceInfo)                                                                                                   \
  X(clCreateContext)                                                                                                   \
  X(clReleaseContext)                                                                                                  \
  X(clCreateCommandQueue)                                                                                              \
  X(clReleaseCommandQueue)                                                                                             \
  X(clCreateBuffer)                                                                                                    \
  X(clReleaseMemObject)                                                                                                \
  X(clGetMemObjectInfo)                                                                                                \
  X(clEnqueueWriteBuffer)                                                                                              \
  X(clEnqueueReadBuffer)                                                                                               \
  X(clEnqueueCopyBuffer)                                                                                               \
  X(clEnqueueWriteBufferRect)                                                                                          \
  X(clEnqueueReadBufferRect)                                                                                           \
  X(clEnqueueCopyBufferRect)                                                                                           \
  X(clEnqueueMarkerWithWaitList)                                                                                       \
  X(clGetEventInfo)                                                                                                    \
  X(clGetEventProfilingInfo)                                                                                           \
  X(clWaitForEvents)                                                                                                   \
  X(clReleaseEvent)                                                                                                    \
  X(clFinish)                                                                                                          \
  X(clFlush)                                                                                                           \
  X(clCreateProgramWithSource)                                                                                         \
  X(clBuildProgram)                                                                                                    \
  X(clGetProgramBuildInfo)                                                                                             \
  X(clReleaseProgram)                                                                                                  \
  X(clCreateKernel)                                                                                                    \
  X(clReleaseKernel)                                                                                                   \
  X(clGetKernelInfo)                                                                                                   \
  X(clGetKernelWorkGroupInfo)                                                                                          \
  X(clSetKernelArg)                                                                                                    \
  X(clEnqueueNDRangeKernel)                                                                                            \
  X(clRetainKernel)                                                                                                    \
  X(clRetainProgram)                                                                                                   \
  X(clRetainContext)                                                                                                   \
  X(clGetProgramInfo)                                                                                                  \
  X(clGetContextInfo)

/// The bound entries; all null when the library or one entry is missing.
struct OpenCLRuntime {
// The pointer type is taken from the header's own declaration, so signature and calling convention
// cannot drift from it. decltype does not evaluate its operand, so naming the function here
// creates no link-time reference to it, which is what lets the program start without the library.
// The leading :: selects the global function rather than the member of the same name being
// declared.
#define ZI_OPENCL_ENTRY(name) decltype(&::name) name = nullptr;
  // For clFinish, for example, this expands to a member clFinish with the type of a pointer to the
  // global clFinish, initially null. A default-constructed struct is thus the valid "not loaded"
  // value that loadRuntime() returns on failure.
  ZI_OPENCL_RUNTIME_CALLS(ZI_OPENCL_ENTRY)
#undef ZI_OPENCL_ENTRY
  bool loaded() const {
    // Testing one entry is enough because loadRuntime() returns either a full table or an empty
    // one. Code that fills this struct in another way must keep that rule, or a true result would
    // no longer promise that the other pointers can be called. Check this before calling through a
    // member, since the members are null otherwise.
    return clEnqueueNDRangeKernel != nullptr;
  }
};

/// Loaded once from `kOpenCLLibrary`. Thread-safe.
const OpenCLRuntime &openCLRuntime();
