// Starting the CUDA and OpenCL drivers before their back ends are created, with the driver
// libraries bound at run time so that the program loads without them.
#pragma once

#include "engine/gpu/GPUApi.h"

#include <cstdint>
#include <cudaTypedefs.h>
#include <string>

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

/// The CUDA driver entry points the layer calls, by the versioned names that cuda.h maps them to.
/// All null when the library is absent or lacks one of them.
struct CudaDriverEntries {
  PFN_cuInit_v2000 cuInit = nullptr;
  PFN_cuDriverGetVersion_v2020 cuDriverGetVersion = nullptr;
  PFN_cuDeviceGetCount_v2000 cuDeviceGetCount = nullptr;
  PFN_cuDeviceGet_v2000 cuDeviceGet = nullptr;
  PFN_cuDeviceGetName_v2000 cuDeviceGetName = nullptr;
  PFN_cuDeviceTotalMem_v3020 cuDeviceTotalMem_v2 = nullptr;
  PFN_cuCtxCreate_v3020 cuCtxCreate_v2 = nullptr;
  PFN_cuCtxDestroy_v4000 cuCtxDestroy_v2 = nullptr;
  PFN_cuMemGetInfo_v3020 cuMemGetInfo_v2 = nullptr;
  PFN_cuGetErrorString_v6000 cuGetErrorString = nullptr;
};

/// The OpenCL entry points of the ocl-icd loader that the layer calls; all null when absent.
struct OpenCLEntries {
  decltype(&::clGetPlatformIDs) getPlatformIDs = nullptr;
  decltype(&::clGetPlatformInfo) getPlatformInfo = nullptr;
  decltype(&::clGetDeviceIDs) getDeviceIDs = nullptr;
  decltype(&::clGetDeviceInfo) getDeviceInfo = nullptr;
  decltype(&::clReleaseKernel) releaseKernel = nullptr;
  decltype(&::clReleaseMemObject) releaseMemObject = nullptr;
};

/// The driver libraries tried: only these names, so no toolkit stub is ever picked up.
constexpr const char *kCudaDriverLibrary = "libcuda.so.1";
constexpr const char *kOpenCLLibrary = "libOpenCL.so.1";

/// The file the system loader would map for the library `name`: `name` itself when it holds a '/';
/// else the first folder of LD_LIBRARY_PATH holding it, then the loader's cache entry for this
/// machine, then the loader's default folders. Empty when none has it. A run path recorded in the
/// caller is not looked at: no library of ours records one for a driver.
std::string loaderLibraryFile(const char *name);
/// dlopen of `name` once the file the loader would map is a complete ELF object of this machine
/// (platform/elf/ElfObjectCheck.h); null otherwise, with the reason in `why` when given. A library
/// the process holds already is returned as it is.
void *openDriverLibrary(const char *name, int mode, std::string *why = nullptr);

/// Binds every entry from the library at `path` (RTLD_NOW | RTLD_LOCAL); false, with `entries`
/// all null, when the library or one entry is missing. The library stays loaded.
bool loadCudaDriverEntries(const char *path, CudaDriverEntries &entries);
bool loadOpenCLEntries(const char *path, OpenCLEntries &entries);

/// The entries in use: a test's when installed, else those of `kCudaDriverLibrary` and
/// `kOpenCLLibrary`, loaded once. Thread-safe.
const CudaDriverEntries &cudaDriverEntries();
const OpenCLEntries &openCLEntries();

/// Installs fake entry tables (all null: library absent); null restores the loaded ones. The
/// tables stay the caller's.
void setCudaDriverEntriesForTesting(const CudaDriverEntries *entries);
void setOpenCLEntriesForTesting(const OpenCLEntries *entries);

/// Whether OpenCL devices of the CPU type are accepted besides GPUs (the switch
/// ZI_OPENCL_ALLOW_CPU=1, read by the layer's start). Thread-safe.
void setOpenCLCpuDevicesAllowed(bool allowed);
bool openCLCpuDevicesAllowed();
/// The OpenCL device types the layer accepts now.
cl_device_type openCLAcceptedDeviceTypes();

/// Starts the CUDA driver; true when it may be used. Appends what it found to `log`; `flag` is
/// always set to 0.
bool cudaInit(GPULogText &log, uint8_t &flag);
/// Starts OpenCL: chooses the platform, checks its profile and version and looks for devices of
/// the accepted types. Same contract as `cudaInit`.
bool openCLInit(GPULogText &log, uint8_t &flag);

/// Reads "OpenCL <major>.<minor> ... (<Mon> <day> <year> <hh>:<mm>:<ss>)"; every output is 0 first
/// and stays 0 where the text does not fit. `date` is yyyymmdd and `time` hhmmss when the build
/// date has all six parts. Reads no byte past the terminator.
void parseOpenCLVersionString(const char *text, int32_t &major, int32_t &minor, int32_t &date, int32_t &time);

/// The OpenCL platform chosen by the last `openCLInit` (null when it failed before choosing).
cl_platform_id openCLChosenPlatform();
