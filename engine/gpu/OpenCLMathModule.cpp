// The OpenCL math module back end.
#include "engine/gpu/OpenCLMathModule.h"

#include "engine/filter/GPUMathFrontEnd.h"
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
#include <string>
#include <vector>

extern const unsigned char kOpenCLMathImage[];
extern const size_t kOpenCLMathImageSize;

const char *const kMathKernelNames[kMathKernelCount] = {
#define ZI_MATH_KERNEL_NAME(name) #name,
    ZI_MATH_KERNELS(ZI_MATH_KERNEL_NAME)
#undef ZI_MATH_KERNEL_NAME
};

namespace {

constexpr uint32_t kOpenCL = 1;
constexpr const char kSourceMagic[] = "ZICLSRC1";
constexpr size_t kSourceMagicLength = sizeof kSourceMagic - 1;

std::atomic<uint64_t> g_programBuilds{0};

// Both binary names carry the one source image, unpacked on first use.
ZIStatic<ZICommonCriticalSection> g_unpackLock(kStaticGpuMathOpenCLUnpackLock);
unsigned char *g_unpacked = nullptr;

GPUModuleData<GPUMathThreadData> &mathSets() {
  static GPUModuleData<GPUMathThreadData> sets;
  return sets;
}

void releaseSet(GPUMathThreadData *set) {
  if (set == nullptr)
    return;
  const OpenCLRuntime &cl = openCLRuntime();
  for (cl_kernel kernel : set->kernels)
    if (kernel != nullptr)
      cl.clReleaseKernel(kernel);
  for (cl_mem buffer : set->buffers)
    if (buffer != nullptr)
      cl.clReleaseMemObject(buffer);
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
    unpackGPUImage(kOpenCLMathImage, kOpenCLMathImageSize, g_unpacked);
  if (g_unpacked == nullptr)
    return false;
  image = g_unpacked;
  size = gpuImageUnpackedSize(kOpenCLMathImage, kOpenCLMathImageSize);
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
  auto *set = new GPUMathThreadData();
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
  for (int k = 0; k < kMathKernelCount; ++k) {
    set->kernels[k] = cl.clCreateKernel(set->program, kMathKernelNames[k], &status);
    if (status != CL_SUCCESS) {
      releaseSet(set);
      fail(gekKernelNotFound, status, "clCreateKernel", kMathKernelNames[k]);
    }
  }
  if (!mathSets().add(set)) {
    releaseSet(set);
    fail(gekInitThreadDataFailed, 0, "createOpenCLKernels");
  }
}

void destroyThreadKernels() {
  releaseSet(mathSets().take());
}

void attachThreadKernels(uint64_t context) {
  mathSets().attach(context);
}

void detachThreadKernels(uint64_t context) {
  mathSets().detach(context);
}

const OpenCLModuleCallbacks kCallbacks = {matchesBinaryName,    getOpenCLBinary,     createOpenCLKernels,
                                          destroyThreadKernels, attachThreadKernels, detachThreadKernels};

GPUMathThreadData &ownSet() {
  GPUMathThreadData *set = mathSets().current();
  if (set == nullptr)
    fail(gekThreadIsNotInitialized, 0, "math kernels");
  return *set;
}

// Kernel arguments: buffers, 64-bit integers and 32-bit floats.
struct Arg {
  enum Kind { buffer, integer, real, int32 } kind;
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
Arg bits32(uint32_t value) {
  return {Arg::int32, value, 0.0f};
}

// One channel's level tables: 5 levels of 257 floats.
constexpr uint64_t kParameterTableBytes = 5 * 257 * sizeof(float);

void setArg(cl_kernel kernel, cl_uint index, const Arg &arg) {
  const OpenCLRuntime &cl = openCLRuntime();
  cl_int status;
  if (arg.kind == Arg::buffer) {
    cl_mem buffer = reinterpret_cast<cl_mem>(static_cast<uintptr_t>(arg.value));
    status = cl.clSetKernelArg(kernel, index, sizeof buffer, &buffer);
  } else if (arg.kind == Arg::integer) {
    cl_long value = static_cast<cl_long>(arg.value);
    status = cl.clSetKernelArg(kernel, index, sizeof value, &value);
  } else if (arg.kind == Arg::int32) {
    cl_int value = static_cast<cl_int>(static_cast<uint32_t>(arg.value));
    status = cl.clSetKernelArg(kernel, index, sizeof value, &value);
  } else {
    cl_float value = arg.number;
    status = cl.clSetKernelArg(kernel, index, sizeof value, &value);
  }
  if (status != CL_SUCCESS)
    fail(gekNativeError, status, "clSetKernelArg");
}

// Group counts are rounded up by the front ends: PoCL refuses a global size that is not a multiple
// of the group size, and every kernel checks its indices.
void launch(MathKernel which, const GPULaunch &geometry, int dimensions, std::initializer_list<Arg> args) {
  for (int d = 0; d < dimensions; ++d)
    if (geometry.groups[d] == 0 || geometry.groupSize[d] == 0)
      return;
  OpenCLGpuApi *api = currentOpenCLBackEnd();
  if (api == nullptr)
    fail(gekNotInitialized, 0, kMathKernelNames[which]);
  cl_command_queue queue = api->currentQueueForLaunch();
  checkGPUFault(GPUFaultSite::launch, int(kOpenCL), deviceNumber(), kMathKernelNames[which]);
  cl_kernel kernel = ownSet().kernels[which];
  cl_uint index = 0;
  for (const Arg &arg : args)
    setArg(kernel, index++, arg);
  size_t global[3] = {1, 1, 1};
  size_t local[3] = {1, 1, 1};
  for (int d = 0; d < dimensions; ++d) {
    global[d] = size_t(geometry.groups[d] * geometry.groupSize[d]);
    local[d] = size_t(geometry.groupSize[d]);
  }
  const cl_int status = openCLRuntime().clEnqueueNDRangeKernel(queue, kernel, cl_uint(dimensions), nullptr, global,
                                                               local, 0, nullptr, nullptr);
  if (status != CL_SUCCESS)
    fail(gekNativeError, status, kMathKernelNames[which]);
}

class OpenCLMathModule final : public GPUMathModule {
public:
  void clear16(const GPULaunch &g, GPUKernelBuffer buffer, uint64_t units) override {
    launch(kMath_clear16, g, 1, {buf(buffer.handle), num(buffer.offset), num(units)});
  }
  void clear4(const GPULaunch &g, GPUKernelBuffer buffer, uint64_t units) override {
    launch(kMath_clear4, g, 1, {buf(buffer.handle), num(buffer.offset), num(units)});
  }
  void copyRect(const GPULaunch &g, GPUKernelBuffer src, uint64_t srcPitch, GPUKernelBuffer dst, uint64_t dstPitch,
                uint64_t width, uint64_t height) override {
    launch(kMath_copyRect, g, 2,
           {buf(src.handle), num(src.offset), num(srcPitch), buf(dst.handle), num(dst.offset), num(dstPitch),
            num(width), num(height)});
  }
  void convertU8ToFloat(const GPULaunch &g, GPUKernelBuffer raw, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_convertU8ToFloat, g, 1, {buf(raw.handle), num(raw.offset), buf(out.handle), num(out.offset), num(n)});
  }
  void convertU16ToFloat(const GPULaunch &g, GPUKernelBuffer raw, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_convertU16ToFloat, g, 1, {buf(raw.handle), num(raw.offset), buf(out.handle), num(out.offset), num(n)});
  }
  void convertFloatToU8(const GPULaunch &g, GPUKernelBuffer in, GPUKernelBuffer raw, uint64_t n) override {
    launch(kMath_convertFloatToU8, g, 1, {buf(in.handle), num(in.offset), buf(raw.handle), num(raw.offset), num(n)});
  }
  void convertFloatToU16(const GPULaunch &g, GPUKernelBuffer in, GPUKernelBuffer raw, uint64_t n) override {
    launch(kMath_convertFloatToU16, g, 1, {buf(in.handle), num(in.offset), buf(raw.handle), num(raw.offset), num(n)});
  }
  void convertFloatToU8Dithered(const GPULaunch &g, GPUKernelBuffer in, GPUKernelBuffer raw, GPUKernelBuffer table,
                                uint64_t pitch, uint64_t rows) override {
    launch(kMath_convertFloatToU8Dithered, g, 1,
           {buf(in.handle), num(in.offset), buf(raw.handle), num(raw.offset), buf(table.handle), num(table.offset),
            num(pitch), num(rows)});
  }
  void convertFloatToU16Dithered(const GPULaunch &g, GPUKernelBuffer in, GPUKernelBuffer raw, GPUKernelBuffer table,
                                 uint64_t pitch, uint64_t rows) override {
    launch(kMath_convertFloatToU16Dithered, g, 1,
           {buf(in.handle), num(in.offset), buf(raw.handle), num(raw.offset), buf(table.handle), num(table.offset),
            num(pitch), num(rows)});
  }
  void copyThreePlanes(const GPULaunch &g, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                       uint64_t n) override {
    launch(kMath_copyThreePlanes, g, 1,
           {buf(in[0].handle), num(in[0].offset), buf(in[1].handle), num(in[1].offset), buf(in[2].handle),
            num(in[2].offset), buf(out[0].handle), num(out[0].offset), buf(out[1].handle), num(out[1].offset),
            buf(out[2].handle), num(out[2].offset), num(n)});
  }
  void abs(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n) override {
    launch(kMath_absolute, g, 1, {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), num(n)});
  }
  void add(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_add, g, 1,
           {buf(a.handle), num(a.offset), buf(b.handle), num(b.offset), buf(out.handle), num(out.offset), num(n)});
  }
  void addScaled(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, float k,
                 uint64_t n) override {
    launch(
        kMath_addScaled, g, 1,
        {buf(a.handle), num(a.offset), buf(b.handle), num(b.offset), buf(out.handle), num(out.offset), flt(k), num(n)});
  }
  void blend(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, float wa, float wb,
             uint64_t n) override {
    launch(kMath_blend, g, 1,
           {buf(a.handle), num(a.offset), buf(b.handle), num(b.offset), buf(out.handle), num(out.offset), flt(wa),
            flt(wb), num(n)});
  }
  void scaleOffset(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float scale, float offset,
                   uint64_t n) override {
    launch(kMath_scaleOffset, g, 1,
           {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), flt(scale), flt(offset), num(n)});
  }
  void max(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_maximum, g, 1,
           {buf(a.handle), num(a.offset), buf(b.handle), num(b.offset), buf(out.handle), num(out.offset), num(n)});
  }
  void multiplyScaleAdd(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer c,
                        GPUKernelBuffer out, float k, uint64_t n) override {
    launch(kMath_multiplyScaleAdd, g, 1,
           {buf(a.handle), num(a.offset), buf(b.handle), num(b.offset), buf(c.handle), num(c.offset), buf(out.handle),
            num(out.offset), flt(k), num(n)});
  }
  void scale(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float k, uint64_t n) override {
    launch(kMath_scale, g, 1, {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), flt(k), num(n)});
  }
  void multiply(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_multiply, g, 1,
           {buf(a.handle), num(a.offset), buf(b.handle), num(b.offset), buf(out.handle), num(out.offset), num(n)});
  }
  void scaleOffsetClamp(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float scale, float offset,
                        float low, float high, uint64_t n) override {
    launch(kMath_scaleOffsetClamp, g, 1,
           {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), flt(scale), flt(offset), flt(low),
            flt(high), num(n)});
  }
  void square(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n) override {
    launch(kMath_square, g, 1, {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), num(n)});
  }
  void subtract(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_subtract, g, 1,
           {buf(a.handle), num(a.offset), buf(b.handle), num(b.offset), buf(out.handle), num(out.offset), num(n)});
  }
  void rgbToLumaChroma(const GPULaunch &g, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                       uint64_t n) override {
    threePlanes(kMath_rgbToLumaChroma, g, in, out, n);
  }
  void lumaChromaToRgb(const GPULaunch &g, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                       uint64_t n) override {
    threePlanes(kMath_lumaChromaToRgb, g, in, out, n);
  }
  void rgbToOpponent(const GPULaunch &g, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                     uint64_t n) override {
    threePlanes(kMath_rgbToOpponent, g, in, out, n);
  }
  void opponentToRgb(const GPULaunch &g, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                     uint64_t n) override {
    threePlanes(kMath_opponentToRgb, g, in, out, n);
  }
  void downsample2x(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                    uint64_t height) override {
    launch(kMath_downsample2x, g, 2,
           {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), num(width), num(height)});
  }
  void upsample2x(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                  bool oddWidth, bool oddHeight) override {
    launch(kMath_upsample2x, g, 2,
           {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), num(width), num(height),
            num(oddWidth ? 1 : 0), num(oddHeight ? 1 : 0)});
  }

  void sqrtAbs(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n) override {
    launch(kMath_sqrtAbs, g, 1, {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), num(n)});
  }
  void scaledSqrtAbs(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float s, uint64_t n) override {
    launch(kMath_scaledSqrtAbs, g, 1,
           {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), flt(s), num(n)});
  }
  void reciprocal(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n) override {
    launch(kMath_reciprocal, g, 1, {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), num(n)});
  }
  void divideBiased(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, float bias,
                    uint64_t n) override {
    twoPlanesScalar(kMath_divideBiased, g, a, b, out, bias, n);
  }
  void attenuateByRatio(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, float inverseT,
                        uint64_t n) override {
    twoPlanesScalar(kMath_attenuateByRatio, g, a, b, out, inverseT, n);
  }
  void attenuateByRatioSquared(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out,
                               float inverseT, uint64_t n) override {
    twoPlanesScalar(kMath_attenuateByRatioSquared, g, a, b, out, inverseT, n);
  }
  void attenuateByDifferenceSquared(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out,
                                    float inverseT, uint64_t n) override {
    twoPlanesScalar(kMath_attenuateByDifferenceSquared, g, a, b, out, inverseT, n);
  }

  void reduceStage1(const GPULaunch &g, GPUKernelBuffer source, GPUKernelBuffer partials, uint64_t n) override {
    launch(
        kMath_reduceStage1, g, 1,
        {buf(source.handle), num(source.offset), buf(partials.handle), num(partials.offset), num(n), num(g.groups[0])});
  }
  void reduceStage2(const GPULaunch &g, GPUKernelBuffer partials, GPUKernelBuffer partialsEnd, GPUKernelBuffer result,
                    uint64_t groups) override {
    launch(kMath_reduceStage2, g, 1,
           {buf(partials.handle), num(partials.offset), buf(partialsEnd.handle), num(partialsEnd.offset),
            buf(result.handle), num(result.offset), num(groups)});
  }
  void scaleToBytes(const GPULaunch &g, GPUKernelBuffer plane, GPUKernelBuffer values, uint64_t pitch,
                    GPUKernelBuffer bytes, uint64_t stride, uint64_t width, uint64_t height) override {
    launch(kMath_scaleToBytes, g, 1,
           {buf(plane.handle), num(plane.offset), buf(values.handle), num(values.offset), num(pitch), buf(bytes.handle),
            num(bytes.offset), num(stride), num(width), num(height)});
  }

  void upsample2xOp1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                     bool, bool) override {
    launch(kMath_upsample2xOp1, g, 2,
           {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), num(width), num(height)});
  }
  void upsample2xOp2(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                     bool, bool) override {
    launch(kMath_upsample2xOp2, g, 2,
           {buf(src.handle), num(src.offset), buf(dst.handle), num(dst.offset), num(width), num(height)});
  }

  void levelNoiseMix(const GPULaunch &g, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                     const float coefficients[9], int32_t level, uint64_t n) override {
    GPUMathThreadData &set = ownSet();
    for (cl_mem table : set.buffers)
      if (table == nullptr)
        fail(gekNotInitialized, 0, "levelNoiseMix", "parameter tables");
    auto table = [&](int k) { return buf(reinterpret_cast<uintptr_t>(set.buffers[k])); };
    uint32_t ninth;
    std::memcpy(&ninth, &coefficients[8], sizeof ninth);
    launch(kMath_levelNoiseMix, g, 1,
           {buf(in[0].handle),
            num(in[0].offset),
            buf(in[1].handle),
            num(in[1].offset),
            buf(in[2].handle),
            num(in[2].offset),
            buf(out[0].handle),
            num(out[0].offset),
            buf(out[1].handle),
            num(out[1].offset),
            buf(out[2].handle),
            num(out[2].offset),
            table(0),
            table(1),
            table(2),
            flt(coefficients[0]),
            flt(coefficients[1]),
            flt(coefficients[2]),
            flt(coefficients[3]),
            flt(coefficients[4]),
            flt(coefficients[5]),
            flt(coefficients[6]),
            flt(coefficients[7]),
            bits32(ninth),
            num(uint64_t(level)),
            num(n)});
  }
  // Into the calling thread's own set, so two slots never share tables; a blocking write, as the
  // host table may go away after the call.
  void setParameterTable(const void *table, int32_t channel, uint64_t size) override {
    if (channel < 0 || channel > 2 || size != kParameterTableBytes)
      fail(gekIncorrectSymbolSize, 0, "setParameterTable");
    GPUMathThreadData &set = ownSet();
    OpenCLGpuApi *api = currentOpenCLBackEnd();
    if (api == nullptr)
      fail(gekNotInitialized, 0, "setParameterTable");
    const OpenCLRuntime &cl = openCLRuntime();
    cl_int status = CL_SUCCESS;
    if (set.buffers[channel] == nullptr) {
      set.buffers[channel] =
          cl.clCreateBuffer(api->currentContext().context, CL_MEM_READ_ONLY, kParameterTableBytes, nullptr, &status);
      if (status != CL_SUCCESS) {
        set.buffers[channel] = nullptr;
        fail(gekNativeError, status, "clCreateBuffer");
      }
    }
    status = cl.clEnqueueWriteBuffer(api->currentQueueForLaunch(), set.buffers[channel], CL_TRUE, 0,
                                     kParameterTableBytes, table, 0, nullptr, nullptr);
    if (status != CL_SUCCESS)
      fail(gekNativeError, status, "setParameterTable");
  }

private:
  static void twoPlanesScalar(MathKernel which, const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b,
                              GPUKernelBuffer out, float k, uint64_t n) {
    launch(
        which, g, 1,
        {buf(a.handle), num(a.offset), buf(b.handle), num(b.offset), buf(out.handle), num(out.offset), flt(k), num(n)});
  }
  static void threePlanes(MathKernel which, const GPULaunch &g, const GPUKernelBuffer in[3],
                          const GPUKernelBuffer out[3], uint64_t n) {
    launch(which, g, 1,
           {buf(in[0].handle), num(in[0].offset), buf(in[1].handle), num(in[1].offset), buf(in[2].handle),
            num(in[2].offset), buf(out[0].handle), num(out[0].offset), buf(out[1].handle), num(out[1].offset),
            buf(out[2].handle), num(out[2].offset), num(n)});
  }
};

OpenCLMathModule *g_module = nullptr;

uint64_t kernelGroupSize(cl_kernel kernel, cl_device_id device) {
  size_t size = 0;
  if (openCLRuntime().clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof size, &size,
                                               nullptr) != CL_SUCCESS)
    return 0;
  return size;
}

// The record's math limits: each field the smallest kernel limit of the kernels it serves, capped
// by the device maximum; fields whose kernels come later keep the default under the cap.
void mathLimits(GPUMathKernelLimits &limits) {
  OpenCLGpuApi *api = currentOpenCLBackEnd();
  GPUMathThreadData *set = mathSets().current();
  if (api == nullptr || set == nullptr)
    return;
  const OpenCLContextRecord &record = api->currentContext();
  const uint64_t cap = record.maxWorkGroupSize;
  uint64_t *fields = reinterpret_cast<uint64_t *>(&limits);
  for (size_t i = 0; i < sizeof limits / sizeof(uint64_t); ++i)
    fields[i] = std::min(fields[i], cap);
  uint64_t conversion = cap;
  for (int k = kMath_convertU8ToFloat; k <= kMath_convertFloatToU16Dithered; ++k)
    if (const uint64_t size = kernelGroupSize(set->kernels[k], record.device))
      conversion = std::min(conversion, size);
  limits.conversion = conversion;
  uint64_t clear = cap;
  for (int k : {kMath_clear16, kMath_clear4})
    if (const uint64_t size = kernelGroupSize(set->kernels[k], record.device))
      clear = std::min(clear, size);
  limits.clear = clear;
  lowerMathLimits(limits, [&](int k) { return kernelGroupSize(set->kernels[k], record.device); });
}

const GPUKernelLimitSource kLimitSource = {mathLimits, nullptr, nullptr};

} // namespace

void lowerMathLimits(GPUMathKernelLimits &limits, const std::function<uint64_t(int)> &groupSize) {
  const struct {
    int kernel;
    uint64_t GPUMathKernelLimits::*field;
  } served[] = {
      {kMath_copyThreePlanes, &GPUMathKernelLimits::planeOp},
      {kMath_absolute, &GPUMathKernelLimits::abs},
      {kMath_add, &GPUMathKernelLimits::add},
      {kMath_addScaled, &GPUMathKernelLimits::blend},
      {kMath_blend, &GPUMathKernelLimits::blend},
      {kMath_scaleOffset, &GPUMathKernelLimits::scaleOffset},
      {kMath_maximum, &GPUMathKernelLimits::max},
      {kMath_multiplyScaleAdd, &GPUMathKernelLimits::multiplyScaleAdd},
      {kMath_scale, &GPUMathKernelLimits::scale},
      {kMath_multiply, &GPUMathKernelLimits::multiply},
      {kMath_scaleOffsetClamp, &GPUMathKernelLimits::clamp},
      {kMath_square, &GPUMathKernelLimits::square},
      {kMath_subtract, &GPUMathKernelLimits::subtract},
      {kMath_rgbToLumaChroma, &GPUMathKernelLimits::planeOp},
      {kMath_lumaChromaToRgb, &GPUMathKernelLimits::planeOp},
      {kMath_rgbToOpponent, &GPUMathKernelLimits::planeOp},
      {kMath_opponentToRgb, &GPUMathKernelLimits::planeOp},
      {kMath_downsample2x, &GPUMathKernelLimits::downsample},
      {kMath_upsample2x, &GPUMathKernelLimits::upsample},
      {kMath_sqrtAbs, &GPUMathKernelLimits::sqrtAbs},
      {kMath_scaledSqrtAbs, &GPUMathKernelLimits::scaledSqrtAbs},
      {kMath_reciprocal, &GPUMathKernelLimits::reciprocal},
      {kMath_divideBiased, &GPUMathKernelLimits::divide},
      {kMath_attenuateByRatio, &GPUMathKernelLimits::attenuate},
      {kMath_attenuateByRatioSquared, &GPUMathKernelLimits::attenuateSquared},
      {kMath_attenuateByDifferenceSquared, &GPUMathKernelLimits::attenuate},
      {kMath_scaleToBytes, &GPUMathKernelLimits::scaleOffset},
      {kMath_upsample2xOp1, &GPUMathKernelLimits::upsampleVariant},
      {kMath_upsample2xOp2, &GPUMathKernelLimits::upsampleVariant},
      {kMath_levelNoiseMix, &GPUMathKernelLimits::sevenPlane},
  };
  for (const auto &entry : served)
    if (const uint64_t size = groupSize(entry.kernel))
      limits.*entry.field = std::min(limits.*entry.field, size);
}

void registerOpenCLMathModule() {
  registerOpenCLModule(kCallbacks);
  if (g_module == nullptr)
    g_module = new OpenCLMathModule();
  gpuMathModuleTable[1] = g_module;
  setGPUKernelLimitSource(1, &kLimitSource);
}

void unregisterOpenCLMathModule() {
  {
    ZICriticalSectionGuard guard(*g_unpackLock.get());
    delete[] g_unpacked;
    g_unpacked = nullptr;
  }
  unregisterOpenCLModule(kCallbacks);
  if (gpuMathModuleTable[1] == g_module)
    gpuMathModuleTable[1] = nullptr;
  setGPUKernelLimitSource(1, nullptr);
  delete g_module;
  g_module = nullptr;
}

uint64_t openCLMathProgramBuilds() {
  return g_programBuilds.load();
}

GPUMathThreadData *currentOpenCLMathSet() {
  return mathSets().current();
}
