// The OpenCL filter module back end.
#include "engine/gpu/OpenCLFilterModule.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/GPUFilterFrontEnd.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPUImages.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "engine/gpu/GPUThreadRecord.h"
#include "engine/gpu/OpenCLBackEnd.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <vector>

extern const unsigned char kOpenCLFilterImage[];
extern const size_t kOpenCLFilterImageSize;

const char *const kFilterKernelNames[kFilterKernelCount] = {
#define ZI_FILTER_KERNEL_NAME(name) #name,
    ZI_FILTER_KERNELS(ZI_FILTER_KERNEL_NAME)
#undef ZI_FILTER_KERNEL_NAME
};

namespace {

constexpr uint32_t kOpenCL = 1;
constexpr const char kSourceMagic[] = "ZICLSRC1";
constexpr size_t kSourceMagicLength = sizeof kSourceMagic - 1;

std::atomic<uint64_t> g_programBuilds{0};

// Both binary names carry the one source image, unpacked on first use.
ZIStatic<ZICommonCriticalSection> g_unpackLock(kStaticGpuFilterOpenCLUnpackLock);
unsigned char *g_unpacked = nullptr;

GPUModuleData<GPUFilterThreadData> &filterSets() {
  static GPUModuleData<GPUFilterThreadData> sets;
  return sets;
}

void releaseSet(GPUFilterThreadData *set) {
  if (set == nullptr)
    return;
  const OpenCLRuntime &cl = openCLRuntime();
  for (cl_kernel kernel : set->kernels)
    if (kernel != nullptr)
      cl.clReleaseKernel(kernel);
  if (set->program != nullptr)
    cl.clReleaseProgram(set->program);
  delete set;
}

int deviceNumber() {
  OpenCLGpuApi *api = currentOpenCLBackEnd();
  const int device = api ? api->getCurrentDeviceNumber() : -1;
  return device < 0 ? int(GPUError::kNoDevice) : device;
}

[[noreturn]] void fail(uint32_t kind, int32_t native, const char *operation, const char *detail = nullptr) {
  throwGPUError(GPUError::makeCode(uint32_t(deviceNumber()), kOpenCL, kind, native), operation, detail);
}

bool matchesBinaryName(const char *name) {
  return std::strcmp(name, "LLVMIR_addr32") == 0 || std::strcmp(name, "LLVMIR_addr64") == 0;
}

// Both names carry the module's source: driver binaries would load only on machines like the
// build machine.
bool getOpenCLBinary(const char *name, const void *&image, size_t &size) {
  image = nullptr;
  size = 0;
  if (!matchesBinaryName(name))
    return false;
  ZICriticalSectionGuard guard(*g_unpackLock.get());
  if (g_unpacked == nullptr)
    unpackGPUImage(kOpenCLFilterImage, kOpenCLFilterImageSize, g_unpacked);
  if (g_unpacked == nullptr)
    return false;
  image = g_unpacked;
  size = gpuImageUnpackedSize(kOpenCLFilterImage, kOpenCLFilterImageSize);
  return true;
}

// Built from memory: no file is written that another user could swap before the build.
void createOpenCLKernels(const void *image, size_t size, void *context, void *device) {
  const OpenCLRuntime &cl = openCLRuntime();
  const char *bytes = static_cast<const char *>(image);
  if (bytes == nullptr || size < kSourceMagicLength || std::memcmp(bytes, kSourceMagic, kSourceMagicLength) != 0)
    fail(gekNoSourceToLoad, 0, "createOpenCLKernels");
  const char *source = bytes + kSourceMagicLength;
  const size_t length = size - kSourceMagicLength;
  auto *set = new GPUFilterThreadData();
  cl_int status = CL_SUCCESS;
  cl_device_id id = static_cast<cl_device_id>(device);
  set->program = cl.clCreateProgramWithSource(static_cast<cl_context>(context), 1, &source, &length, &status);
  if (status != CL_SUCCESS) {
    releaseSet(set);
    fail(gekNativeError, status, "clCreateProgramWithSource");
  }
  g_programBuilds.fetch_add(1);
  status = cl.clBuildProgram(set->program, 1, &id, "-cl-std=CL1.2", nullptr, nullptr);
  if (status != CL_SUCCESS) {
    size_t logSize = 0;
    cl.clGetProgramBuildInfo(set->program, id, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize);
    std::vector<char> log(logSize + 1, '\0');
    if (logSize > 0)
      cl.clGetProgramBuildInfo(set->program, id, CL_PROGRAM_BUILD_LOG, logSize, log.data(), nullptr);
    writeErrorLog(log.data());
    releaseSet(set);
    fail(gekNativeError, status, "clBuildProgram", log.data());
  }
  for (int k = 0; k < kFilterKernelCount; ++k) {
    set->kernels[k] = cl.clCreateKernel(set->program, kFilterKernelNames[k], &status);
    if (status != CL_SUCCESS) {
      releaseSet(set);
      fail(gekKernelNotFound, status, "clCreateKernel", kFilterKernelNames[k]);
    }
  }
  if (!filterSets().add(set)) {
    releaseSet(set);
    fail(gekInitThreadDataFailed, 0, "createOpenCLKernels");
  }
}

void destroyThreadKernels() {
  releaseSet(filterSets().take());
}

void attachThreadKernels(uint64_t context) {
  filterSets().attach(context);
}

void detachThreadKernels(uint64_t context) {
  filterSets().detach(context);
}

const OpenCLModuleCallbacks kCallbacks = {matchesBinaryName,    getOpenCLBinary,     createOpenCLKernels,
                                          destroyThreadKernels, attachThreadKernels, detachThreadKernels};

// Kernel arguments: buffers, 64-bit integers and 32-bit floats.
struct Arg {
  enum Kind { buffer, integer, real } kind;
  uint64_t value;
  float number;
};
Arg buf(uint64_t handle) {
  return {Arg::buffer, handle, 0.0f};
}
Arg num(uint64_t value) {
  return {Arg::integer, value, 0.0f};
}
Arg flt(float value) {
  return {Arg::real, 0, value};
}

void setArg(cl_kernel kernel, cl_uint index, const Arg &arg) {
  const OpenCLRuntime &cl = openCLRuntime();
  cl_int status;
  if (arg.kind == Arg::buffer) {
    cl_mem buffer = reinterpret_cast<cl_mem>(static_cast<uintptr_t>(arg.value));
    status = cl.clSetKernelArg(kernel, index, sizeof buffer, &buffer);
  } else if (arg.kind == Arg::integer) {
    cl_long value = static_cast<cl_long>(arg.value);
    status = cl.clSetKernelArg(kernel, index, sizeof value, &value);
  } else {
    cl_float value = arg.number;
    status = cl.clSetKernelArg(kernel, index, sizeof value, &value);
  }
  if (status != CL_SUCCESS)
    fail(gekNativeError, status, "clSetKernelArg");
}

// Group counts are rounded up by the front ends: PoCL refuses a global size that is not a multiple
// of the group size, and every kernel checks its indices. Every filter launch is two-dimensional.
void launch(FilterKernel which, const GPULaunch &geometry, std::initializer_list<Arg> args) {
  constexpr int kDimensions = 2;
  for (int d = 0; d < kDimensions; ++d)
    if (geometry.groups[d] == 0 || geometry.groupSize[d] == 0)
      return;
  OpenCLGpuApi *api = currentOpenCLBackEnd();
  if (api == nullptr)
    fail(gekNotInitialized, 0, kFilterKernelNames[which]);
  cl_command_queue queue = api->currentQueueForLaunch();
  checkGPUFault(GPUFaultSite::launch, int(kOpenCL), deviceNumber(), kFilterKernelNames[which]);
  GPUFilterThreadData *set = filterSets().current();
  if (set == nullptr)
    fail(gekThreadIsNotInitialized, 0, "filter kernels");
  cl_kernel kernel = set->kernels[which];
  cl_uint index = 0;
  for (const Arg &arg : args)
    setArg(kernel, index++, arg);
  size_t global[kDimensions];
  size_t local[kDimensions];
  for (int d = 0; d < kDimensions; ++d) {
    global[d] = size_t(geometry.groups[d] * geometry.groupSize[d]);
    local[d] = size_t(geometry.groupSize[d]);
  }
  const cl_int status =
      openCLRuntime().clEnqueueNDRangeKernel(queue, kernel, kDimensions, nullptr, global, local, 0, nullptr, nullptr);
  if (status != CL_SUCCESS)
    fail(gekNativeError, status, kFilterKernelNames[which]);
}

class OpenCLFilterModule final : public GPUFilterModule {
public:
  void filterColumns(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                     uint64_t tileHeight, uint64_t r) override {
    launch(kFilter_filterColumns, g,
           {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), num(width), num(height),
            num(tileHeight), num(r)});
  }
  void filterColumnsKind2(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float s, uint64_t width,
                          uint64_t height, uint64_t tileHeight, uint64_t r) override {
    launch(kFilter_filterColumnsKind2, g,
           {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), flt(s), num(width), num(height),
            num(tileHeight), num(r)});
  }
  void filterRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                     uint64_t tileHeight) override {
    tile(kFilter_filterRadius1, g, src, dst, width, height, tileHeight);
  }
  void rootOfFilteredSquareRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                                   uint64_t height, uint64_t tileHeight) override {
    tile(kFilter_rootOfFilteredSquareRadius1, g, src, dst, width, height, tileHeight);
  }
  void scaledRootOfFilteredRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float s,
                                   uint64_t width, uint64_t height, uint64_t tileHeight) override {
    launch(kFilter_scaledRootOfFilteredRadius1, g,
           {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), flt(s), num(width), num(height),
            num(tileHeight)});
  }
  void box3x3(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
              uint64_t tileHeight) override {
    tile(kFilter_box3x3, g, src, dst, width, height, tileHeight);
  }
  void filterRows(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                  uint64_t r) override {
    launch(kFilter_filterRows, g,
           {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), num(width), num(height), num(r)});
  }
  void filterRowsKind1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                       uint64_t r) override {
    launch(kFilter_filterRowsKind1, g,
           {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), num(width), num(height), num(r)});
  }
  void filterRowsRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                         uint64_t height) override {
    plane(kFilter_filterRowsRadius1, g, src, dst, width, height);
  }
  void filterRowsKind1Radius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                              uint64_t height) override {
    plane(kFilter_filterRowsKind1Radius1, g, src, dst, width, height);
  }
  // The slope and the two flags exactly as the processor's lines derive them from the angle.
  void directionalGeneral(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float angle, uint64_t width,
                          uint64_t height, uint64_t r) override {
    bool shallow = false, mirrored = false;
    const float t = directionalLineSlope(angle, shallow, mirrored);
    launch(kFilter_directionalGeneral, g,
           {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), flt(t), num(width), num(height), num(r),
            num(shallow ? 1 : 0), num(mirrored ? 1 : 0)});
  }
  void diagonal45Radius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                         uint64_t height) override {
    plane(kFilter_diagonal45Radius1, g, src, dst, width, height);
  }
  void diagonal135Radius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                          uint64_t height) override {
    plane(kFilter_diagonal135Radius1, g, src, dst, width, height);
  }
  void maxOverDirections(const GPULaunch &g, GPUKernelBuffer stacked, GPUKernelBuffer index, GPUKernelBuffer maximum,
                         uint64_t n, uint64_t step, uint64_t count) override {
    maxOver(kFilter_maxOverDirections, g, stacked, index, maximum, n, step, count);
  }
  void maxOverDirectionsFloatIndex(const GPULaunch &g, GPUKernelBuffer stacked, GPUKernelBuffer index,
                                   GPUKernelBuffer maximum, uint64_t n, uint64_t step, uint64_t count) override {
    maxOver(kFilter_maxOverDirectionsFloatIndex, g, stacked, index, maximum, n, step, count);
  }
  void gatherByDirection(const GPULaunch &g, GPUKernelBuffer index, GPUKernelBuffer stacked, GPUKernelBuffer output,
                         uint64_t step, uint64_t n) override {
    gather(kFilter_gatherByDirection, g, index, stacked, output, step, n);
  }
  void gatherByDirectionFloatIndex(const GPULaunch &g, GPUKernelBuffer index, GPUKernelBuffer stacked,
                                   GPUKernelBuffer output, uint64_t step, uint64_t n) override {
    gather(kFilter_gatherByDirectionFloatIndex, g, index, stacked, output, step, n);
  }
  void preferPreviousDirection(const GPULaunch &g, GPUKernelBuffer previous, GPUKernelBuffer weight,
                               GPUKernelBuffer index, GPUKernelBuffer maximum, GPUKernelBuffer stacked, uint64_t step,
                               float k, uint64_t n) override {
    prefer(kFilter_preferPreviousDirection, g, previous, weight, index, maximum, stacked, step, k, n);
  }
  void preferPreviousDirectionFloatIndex(const GPULaunch &g, GPUKernelBuffer previous, GPUKernelBuffer weight,
                                         GPUKernelBuffer index, GPUKernelBuffer maximum, GPUKernelBuffer stacked,
                                         uint64_t step, float k, uint64_t n) override {
    prefer(kFilter_preferPreviousDirectionFloatIndex, g, previous, weight, index, maximum, stacked, step, k, n);
  }

private:
  static void tile(FilterKernel which, const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                   uint64_t height, uint64_t tileHeight) {
    launch(
        which, g,
        {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), num(width), num(height), num(tileHeight)});
  }
  static void plane(FilterKernel which, const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                    uint64_t height) {
    launch(which, g, {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), num(width), num(height)});
  }
  static void maxOver(FilterKernel which, const GPULaunch &g, GPUKernelBuffer stacked, GPUKernelBuffer index,
                      GPUKernelBuffer maximum, uint64_t n, uint64_t step, uint64_t count) {
    launch(which, g,
           {buf(stacked.handle), num(stacked.offset), buf(index.handle), num(index.offset), buf(maximum.handle),
            num(maximum.offset), num(n), num(step), num(count)});
  }
  static void gather(FilterKernel which, const GPULaunch &g, GPUKernelBuffer index, GPUKernelBuffer stacked,
                     GPUKernelBuffer output, uint64_t step, uint64_t n) {
    launch(which, g,
           {buf(index.handle), num(index.offset), buf(stacked.handle), num(stacked.offset), buf(output.handle),
            num(output.offset), num(step), num(n)});
  }
  static void prefer(FilterKernel which, const GPULaunch &g, GPUKernelBuffer previous, GPUKernelBuffer weight,
                     GPUKernelBuffer index, GPUKernelBuffer maximum, GPUKernelBuffer stacked, uint64_t step, float k,
                     uint64_t n) {
    launch(which, g,
           {buf(previous.handle), num(previous.offset), buf(weight.handle), num(weight.offset), buf(index.handle),
            num(index.offset), buf(maximum.handle), num(maximum.offset), buf(stacked.handle), num(stacked.offset),
            num(step), flt(k), num(n)});
  }
};

OpenCLFilterModule *g_module = nullptr;

uint64_t kernelGroupSize(cl_kernel kernel, cl_device_id device) {
  size_t size = 0;
  if (openCLRuntime().clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof size, &size,
                                               nullptr) != CL_SUCCESS)
    return 0;
  return size;
}

// The record's filter limits: each field the smallest kernel limit of the kernels it serves,
// capped by the device maximum.
void filterLimits(GPUFilterKernelLimits &limits) {
  OpenCLGpuApi *api = currentOpenCLBackEnd();
  GPUFilterThreadData *set = filterSets().current();
  if (api == nullptr || set == nullptr)
    return;
  const OpenCLContextRecord &record = api->currentContext();
  const uint64_t cap = record.maxWorkGroupSize;
  uint64_t *fields = reinterpret_cast<uint64_t *>(&limits);
  for (size_t i = 0; i < sizeof limits / sizeof(uint64_t); ++i)
    fields[i] = std::min(fields[i], cap);
  lowerFilterLimits(limits, [&](int k) { return kernelGroupSize(set->kernels[k], record.device); });
}

} // namespace

void lowerFilterLimits(GPUFilterKernelLimits &limits, const std::function<uint64_t(int)> &groupSize) {
  const struct {
    int kernel;
    uint64_t GPUFilterKernelLimits::*field;
  } served[] = {
      {kFilter_filterColumns, &GPUFilterKernelLimits::tileWidth2D},
      {kFilter_filterColumnsKind2, &GPUFilterKernelLimits::tileWidth2D},
      {kFilter_filterRadius1, &GPUFilterKernelLimits::tileWidth2D},
      {kFilter_rootOfFilteredSquareRadius1, &GPUFilterKernelLimits::tileWidth2D},
      {kFilter_scaledRootOfFilteredRadius1, &GPUFilterKernelLimits::tileWidth2D},
      {kFilter_box3x3, &GPUFilterKernelLimits::tileWidth2D},
      {kFilter_filterRowsRadius1, &GPUFilterKernelLimits::row},
      {kFilter_filterRowsKind1Radius1, &GPUFilterKernelLimits::row},
      {kFilter_filterRows, &GPUFilterKernelLimits::rowWide},
      {kFilter_filterRowsKind1, &GPUFilterKernelLimits::rowWide},
      {kFilter_directionalGeneral, &GPUFilterKernelLimits::directional},
      {kFilter_diagonal45Radius1, &GPUFilterKernelLimits::directional},
      {kFilter_diagonal135Radius1, &GPUFilterKernelLimits::directional},
      {kFilter_maxOverDirections, &GPUFilterKernelLimits::directionMax},
      {kFilter_maxOverDirectionsFloatIndex, &GPUFilterKernelLimits::directionMax},
      {kFilter_gatherByDirection, &GPUFilterKernelLimits::gather},
      {kFilter_gatherByDirectionFloatIndex, &GPUFilterKernelLimits::gather},
      {kFilter_preferPreviousDirection, &GPUFilterKernelLimits::preferPrevious},
      {kFilter_preferPreviousDirectionFloatIndex, &GPUFilterKernelLimits::preferPrevious},
  };
  for (const auto &entry : served)
    if (const uint64_t size = groupSize(entry.kernel))
      limits.*entry.field = std::min(limits.*entry.field, size);
}

void registerOpenCLFilterModule() {
  registerOpenCLModule(kCallbacks);
  if (g_module == nullptr)
    g_module = new OpenCLFilterModule();
  gpuFilterModuleTable[1] = g_module;
  setGPUFilterKernelLimitSource(1, filterLimits);
  setGpuDirectionClassifier(classifyDirectionAngle);
}

void unregisterOpenCLFilterModule() {
  {
    ZICriticalSectionGuard guard(*g_unpackLock.get());
    delete[] g_unpacked;
    g_unpacked = nullptr;
  }
  unregisterOpenCLModule(kCallbacks);
  if (gpuFilterModuleTable[1] == g_module)
    gpuFilterModuleTable[1] = nullptr;
  setGPUFilterKernelLimitSource(1, nullptr);
  delete g_module;
  g_module = nullptr;
}

uint64_t openCLFilterProgramBuilds() {
  return g_programBuilds.load();
}
