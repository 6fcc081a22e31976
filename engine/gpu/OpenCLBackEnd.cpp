// The OpenCL back end.
#include "engine/gpu/OpenCLBackEnd.h"

#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPUModuleRegistry.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kOpenCL = 1;
constexpr const char *kAllocationText = "GPU failed to allocate the requested amount of memory.\n"
                                        "Try to reduce the amount of used GPU memory in Preferences > Performance.";

// The calling thread's state: which back end it belongs to, its context, current queue and
// whether work was queued since its last synchronisation.
struct ThreadState {
  const OpenCLGpuApi *owner = nullptr;
  OpenCLContextRecord *context = nullptr;
  cl_command_queue queue = nullptr;
  bool queued = false;
};
thread_local ThreadState t_state;

// The back end that detection created (one per layer start); the module back ends reach it here
// even when a wrapper stands in `gpuApiTable`.
std::atomic<OpenCLGpuApi *> g_instance{nullptr};

ThreadState *ownState(const OpenCLGpuApi *api) {
  return t_state.owner == api && t_state.context != nullptr ? &t_state : nullptr;
}

uint32_t nativeCode(int device, cl_int status) {
  return GPUError::makeCode(static_cast<uint32_t>(device), kOpenCL, gekNativeError, status);
}

template <class T> T deviceValue(cl_device_id device, cl_device_info what) {
  T value{};
  if (openCLRuntime().clGetDeviceInfo(device, what, sizeof value, &value, nullptr) != CL_SUCCESS)
    return T{};
  return value;
}

const char *const kErrorNames[] = {
    "CL_SUCCESS",
    "CL_DEVICE_NOT_FOUND",
    "CL_DEVICE_NOT_AVAILABLE",
    "CL_COMPILER_NOT_AVAILABLE",
    "CL_MEM_OBJECT_ALLOCATION_FAILURE",
    "CL_OUT_OF_RESOURCES",
    "CL_OUT_OF_HOST_MEMORY",
    "CL_PROFILING_INFO_NOT_AVAILABLE",
    "CL_MEM_COPY_OVERLAP",
    "CL_IMAGE_FORMAT_MISMATCH",
    "CL_IMAGE_FORMAT_NOT_SUPPORTED",
    "CL_BUILD_PROGRAM_FAILURE",
    "CL_MAP_FAILURE",
    "CL_MISALIGNED_SUB_BUFFER_OFFSET",
    "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST",
    "CL_COMPILE_PROGRAM_FAILURE",
    "CL_LINKER_NOT_AVAILABLE",
    "CL_LINK_PROGRAM_FAILURE",
    "CL_DEVICE_PARTITION_FAILED",
    "CL_KERNEL_ARG_INFO_NOT_AVAILABLE",
};
// Codes -30 to -68.
const char *const kInvalidNames[] = {
    "CL_INVALID_VALUE",
    "CL_INVALID_DEVICE_TYPE",
    "CL_INVALID_PLATFORM",
    "CL_INVALID_DEVICE",
    "CL_INVALID_CONTEXT",
    "CL_INVALID_QUEUE_PROPERTIES",
    "CL_INVALID_COMMAND_QUEUE",
    "CL_INVALID_HOST_PTR",
    "CL_INVALID_MEM_OBJECT",
    "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR",
    "CL_INVALID_IMAGE_SIZE",
    "CL_INVALID_SAMPLER",
    "CL_INVALID_BINARY",
    "CL_INVALID_BUILD_OPTIONS",
    "CL_INVALID_PROGRAM",
    "CL_INVALID_PROGRAM_EXECUTABLE",
    "CL_INVALID_KERNEL_NAME",
    "CL_INVALID_KERNEL_DEFINITION",
    "CL_INVALID_KERNEL",
    "CL_INVALID_ARG_INDEX",
    "CL_INVALID_ARG_VALUE",
    "CL_INVALID_ARG_SIZE",
    "CL_INVALID_KERNEL_ARGS",
    "CL_INVALID_WORK_DIMENSION",
    "CL_INVALID_WORK_GROUP_SIZE",
    "CL_INVALID_WORK_ITEM_SIZE",
    "CL_INVALID_GLOBAL_OFFSET",
    "CL_INVALID_EVENT_WAIT_LIST",
    "CL_INVALID_EVENT",
    "CL_INVALID_OPERATION",
    "CL_INVALID_GL_OBJECT",
    "CL_INVALID_BUFFER_SIZE",
    "CL_INVALID_MIP_LEVEL",
    "CL_INVALID_GLOBAL_WORK_SIZE",
    "CL_INVALID_PROPERTY",
    "CL_INVALID_IMAGE_DESCRIPTOR",
    "CL_INVALID_COMPILER_OPTIONS",
    "CL_INVALID_LINKER_OPTIONS",
    "CL_INVALID_DEVICE_PARTITION_COUNT",
};

cl_mem memOf(uint64_t handle) {
  return reinterpret_cast<cl_mem>(static_cast<uintptr_t>(handle));
}

// Undoes the module kernels of the calling thread and the context; used when a creation fails.
void destroyRecord(OpenCLContextRecord *record) {
  const OpenCLRuntime &cl = openCLRuntime();
  if (record->queue != nullptr)
    cl.clReleaseCommandQueue(record->queue);
  if (record->context != nullptr)
    cl.clReleaseContext(record->context);
  delete record;
}

void destroyAllModuleKernels() {
  GPUModuleRegistry<OpenCLModuleCallbacks> &registry = openCLModuleRegistry();
  for (int i = 0; i < registry.count; ++i)
    registry.entries[i].destroyThreadKernels();
}

} // namespace

const char *openCLErrorName(int32_t code) {
  if (code <= 0 && code > -int32_t(sizeof kErrorNames / sizeof kErrorNames[0]))
    return kErrorNames[-code];
  const int32_t invalid = -30 - code;
  if (invalid >= 0 && invalid < int32_t(sizeof kInvalidNames / sizeof kInvalidNames[0]))
    return kInvalidNames[invalid];
  return nullptr;
}

OpenCLGpuApi::OpenCLGpuApi() {
  g_instance.store(this);
}

OpenCLGpuApi::~OpenCLGpuApi() {
  OpenCLGpuApi *self = this;
  g_instance.compare_exchange_strong(self, nullptr);
  if (t_state.owner == this)
    t_state = ThreadState();
}

void OpenCLGpuApi::check(cl_int status, const char *operation) const {
  if (status == CL_SUCCESS)
    return;
  const ThreadState *state = ownState(this);
  throwGPUError(nativeCode(state ? state->context->deviceNumber : int(GPUError::kNoDevice), status), operation);
}

const OpenCLContextRecord &OpenCLGpuApi::currentContext() const {
  const ThreadState *state = ownState(this);
  if (state == nullptr)
    throwGPUError(GPUError::makeCode(GPUError::kNoDevice, kOpenCL, gekThreadIsNotInitialized), "currentContext");
  return *state->context;
}

cl_command_queue OpenCLGpuApi::currentQueueForLaunch() {
  currentContext();
  t_state.queued = true;
  return t_state.queue;
}

cl_device_id OpenCLGpuApi::deviceAt(int device) const {
  if (device < 0 || device >= int(m_devices.size()))
    throwGPUError(GPUError::makeCode(GPUError::kNoDevice, kOpenCL, gekInvalidDeviceRequested), "device");
  return m_devices[size_t(device)];
}

void OpenCLGpuApi::init() {
  const OpenCLRuntime &cl = openCLRuntime();
  m_devices.clear();
  cl_platform_id platform = openCLChosenPlatform();
  if (!cl.loaded() || platform == nullptr)
    throwGPUError(GPUError::makeCode(GPUError::kNoDevice, kOpenCL, gekNotInitialized), "init");
  cl_uint count = 0;
  cl_int status = cl.clGetDeviceIDs(platform, openCLAcceptedDeviceTypes(), 0, nullptr, &count);
  if (status == CL_DEVICE_NOT_FOUND || count == 0)
    return;
  check(status, "clGetDeviceIDs");
  m_devices.resize(count);
  check(cl.clGetDeviceIDs(platform, openCLAcceptedDeviceTypes(), count, m_devices.data(), nullptr), "clGetDeviceIDs");
}

uint8_t OpenCLGpuApi::getDeviceCount() {
  return static_cast<uint8_t>(m_devices.size() > 255 ? 255 : m_devices.size());
}

bool OpenCLGpuApi::testDevice(int device, GPULogText &log) {
  if (!GPUApi::testDevice(device, log))
    return false;
  try {
    char name[32];
    std::snprintf(name, sizeof name, "LLVMIR_addr%d",
                  int(deviceValue<cl_uint>(deviceAt(device), CL_DEVICE_ADDRESS_BITS)));
    GPUModuleRegistry<OpenCLModuleCallbacks> &registry = openCLModuleRegistry();
    for (int i = 0; i < registry.count; ++i)
      if (!registry.entries[i].matchesBinaryName(name))
        return false;
    return true;
  } catch (const GPUError &) {
    return false;
  }
}

void OpenCLGpuApi::getDeviceName(int device, char *buffer, size_t size, int variant) {
  if (size == 0)
    return;
  buffer[0] = '\0';
  const cl_device_info what = variant == 1 ? CL_DEVICE_VENDOR : CL_DEVICE_NAME;
  char text[512] = {};
  check(openCLRuntime().clGetDeviceInfo(deviceAt(device), what, sizeof text - 1, text, nullptr), "clGetDeviceInfo");
  text[sizeof text - 1] = '\0';
  std::snprintf(buffer, size, "%s", text);
}

void OpenCLGpuApi::getDeviceMemory(int device, int64_t, int64_t &total, int64_t &free) {
  total = static_cast<int64_t>(deviceValue<cl_ulong>(deviceAt(device), CL_DEVICE_GLOBAL_MEM_SIZE));
  free = -1;
}

int OpenCLGpuApi::getDeviceVersion(int device) {
  char text[128] = {};
  check(openCLRuntime().clGetDeviceInfo(deviceAt(device), CL_DEVICE_VERSION, sizeof text - 1, text, nullptr),
        "clGetDeviceInfo");
  int32_t major = 0, minor = 0, date = 0, time = 0;
  parseOpenCLVersionString(text, major, minor, date, time);
  return major * 100 + minor * 10;
}

int OpenCLGpuApi::getDeviceVersion() {
  return getDeviceVersion(currentContext().deviceNumber);
}

int64_t OpenCLGpuApi::backEndQuery(int64_t) {
  return 0;
}

void OpenCLGpuApi::createContext(int device, int, const char *, int) {
  const OpenCLRuntime &cl = openCLRuntime();
  cl_device_id id = deviceAt(device);
  auto *record = new OpenCLContextRecord();
  record->device = id;
  record->deviceNumber = device;
  record->maxAllocation = deviceValue<cl_ulong>(id, CL_DEVICE_MAX_MEM_ALLOC_SIZE);
  record->maxWorkGroupSize = deviceValue<size_t>(id, CL_DEVICE_MAX_WORK_GROUP_SIZE);
  cl_int status = CL_SUCCESS;
  record->context = cl.clCreateContext(nullptr, 1, &id, nullptr, nullptr, &status);
  if (status == CL_SUCCESS)
    record->queue = cl.clCreateCommandQueue(record->context, id, CL_QUEUE_PROFILING_ENABLE, &status);
  if (status != CL_SUCCESS) {
    destroyRecord(record);
    throwGPUError(nativeCode(device, status), "createContext");
  }
  t_state = ThreadState{this, record, record->queue, false};
  // Every module's kernels, or nothing: a failure leaves no set behind and no context.
  try {
    char name[32];
    std::snprintf(name, sizeof name, "LLVMIR_addr%d", int(deviceValue<cl_uint>(id, CL_DEVICE_ADDRESS_BITS)));
    GPUModuleRegistry<OpenCLModuleCallbacks> &registry = openCLModuleRegistry();
    for (int i = 0; i < registry.count; ++i) {
      const void *image = nullptr;
      size_t size = 0;
      if (!registry.entries[i].getOpenCLBinary(name, image, size))
        throwGPUError(GPUError::makeCode(uint32_t(device), kOpenCL, gekNoSourceToLoad), "createContext");
      registry.entries[i].createOpenCLKernels(image, size, record->context, record->device);
    }
  } catch (...) {
    destroyAllModuleKernels();
    t_state = ThreadState();
    destroyRecord(record);
    throw;
  }
}

void OpenCLGpuApi::acquireContext(uint64_t context) {
  auto *record = reinterpret_cast<OpenCLContextRecord *>(static_cast<uintptr_t>(context));
  if (record == nullptr)
    throwGPUError(GPUError::makeCode(GPUError::kNoDevice, kOpenCL, gekInvalidGPUContext), "acquireContext");
  t_state = ThreadState{this, record, record->queue, true};
  GPUModuleRegistry<OpenCLModuleCallbacks> &registry = openCLModuleRegistry();
  for (int i = 0; i < registry.count; ++i)
    registry.entries[i].attachThreadKernels(context);
}

void OpenCLGpuApi::releaseContext(uint64_t &contextOut, int) {
  contextOut = 0;
  ThreadState *state = ownState(this);
  if (state == nullptr)
    return;
  // The next owner's queue starts with nothing of ours pending.
  const cl_int status = openCLRuntime().clFinish(state->context->queue);
  const uint64_t handle = reinterpret_cast<uintptr_t>(state->context);
  GPUModuleRegistry<OpenCLModuleCallbacks> &registry = openCLModuleRegistry();
  for (int i = 0; i < registry.count; ++i)
    registry.entries[i].detachThreadKernels(handle);
  t_state = ThreadState();
  contextOut = handle;
  const int device = reinterpret_cast<OpenCLContextRecord *>(handle)->deviceNumber;
  if (status != CL_SUCCESS)
    throwGPUError(nativeCode(device, status), "releaseContext");
  checkGPUFault(GPUFaultSite::release, int(kOpenCL), device, "releaseContext");
}

void OpenCLGpuApi::destroyContext() {
  ThreadState *state = ownState(this);
  if (state == nullptr)
    return;
  OpenCLContextRecord *record = state->context;
  openCLRuntime().clFinish(record->queue);
  destroyAllModuleKernels();
  t_state = ThreadState();
  destroyRecord(record);
}

uint64_t OpenCLGpuApi::createStream() {
  const OpenCLContextRecord &record = currentContext();
  cl_int status = CL_SUCCESS;
  cl_command_queue queue =
      openCLRuntime().clCreateCommandQueue(record.context, record.device, CL_QUEUE_PROFILING_ENABLE, &status);
  check(status, "createStream");
  return reinterpret_cast<uintptr_t>(queue);
}

void OpenCLGpuApi::destroyStream(uint64_t stream) {
  if (stream == 0)
    return;
  auto queue = reinterpret_cast<cl_command_queue>(static_cast<uintptr_t>(stream));
  if (ThreadState *state = ownState(this))
    if (state->queue == queue)
      state->queue = state->context->queue;
  check(openCLRuntime().clReleaseCommandQueue(queue), "destroyStream");
}

void OpenCLGpuApi::setCurrentStream(uint64_t stream) {
  const OpenCLContextRecord &record = currentContext();
  t_state.queue = stream == 0 ? record.queue : reinterpret_cast<cl_command_queue>(static_cast<uintptr_t>(stream));
}

uint64_t OpenCLGpuApi::createEvent(int) {
  cl_command_queue queue = currentQueueForLaunch();
  cl_event event = nullptr;
  check(openCLRuntime().clEnqueueMarkerWithWaitList(queue, 0, nullptr, &event), "createEvent");
  // Submitted, so that a later status query sees progress.
  openCLRuntime().clFlush(queue);
  return reinterpret_cast<uintptr_t>(event);
}

void OpenCLGpuApi::destroyEvent(uint64_t *event) {
  if (event == nullptr || *event == 0)
    return;
  cl_event e = reinterpret_cast<cl_event>(static_cast<uintptr_t>(*event));
  *event = 0;
  check(openCLRuntime().clReleaseEvent(e), "destroyEvent");
}

void OpenCLGpuApi::waitAndDestroyEvent(uint64_t *event) {
  if (event == nullptr || *event == 0)
    return;
  waitForGPUEventOnCPU(*event);
  destroyEvent(event);
}

uint64_t OpenCLGpuApi::getEventTimestamp(uint64_t event) {
  cl_ulong stamp = 0;
  check(openCLRuntime().clGetEventProfilingInfo(reinterpret_cast<cl_event>(static_cast<uintptr_t>(event)),
                                                CL_PROFILING_COMMAND_END, sizeof stamp, &stamp, nullptr),
        "getEventTimestamp");
  return stamp;
}

double OpenCLGpuApi::timeBetweenEvents(uint64_t first, uint64_t second) {
  return (double(getEventTimestamp(second)) - double(getEventTimestamp(first))) / 1e6;
}

int OpenCLGpuApi::getEventStatus(uint64_t event) {
  cl_int status = CL_QUEUED;
  check(openCLRuntime().clGetEventInfo(reinterpret_cast<cl_event>(static_cast<uintptr_t>(event)),
                                       CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof status, &status, nullptr),
        "getEventStatus");
  if (status < 0)
    check(status, "getEventStatus");
  return status == CL_COMPLETE ? 1 : 0;
}

void OpenCLGpuApi::waitForGPUEventOnCPU(uint64_t event) {
  cl_event e = reinterpret_cast<cl_event>(static_cast<uintptr_t>(event));
  check(openCLRuntime().clWaitForEvents(1, &e), "waitForGPUEventOnCPU");
}

void OpenCLGpuApi::synchronize() {
  currentContext();
  check(openCLRuntime().clFinish(t_state.queue), "synchronize");
  t_state.queued = false;
}

void OpenCLGpuApi::ensureSynchronized() {
  currentContext();
  if (t_state.queued)
    synchronize();
}

uint64_t OpenCLGpuApi::mallocGPU(uint64_t size) {
  const OpenCLContextRecord &record = currentContext();
  const uint32_t failure = nativeCode(record.deviceNumber, CL_MEM_OBJECT_ALLOCATION_FAILURE);
  checkGPUFault(GPUFaultSite::allocation, int(kOpenCL), record.deviceNumber, "mallocGPU");
  // The driver's limit for one buffer; PoCL's is a fraction of its memory.
  if (size == 0 || size > record.maxAllocation) {
    reportGPUError(failure, "mallocGPU", nullptr);
    throw GPUError(failure, kAllocationText);
  }
  cl_int status = CL_SUCCESS;
  cl_mem buffer = openCLRuntime().clCreateBuffer(record.context, CL_MEM_READ_WRITE, size, nullptr, &status);
  if (status != CL_SUCCESS || buffer == nullptr) {
    const uint32_t code = nativeCode(record.deviceNumber, status != CL_SUCCESS ? status : CL_OUT_OF_RESOURCES);
    reportGPUError(code, "mallocGPU", nullptr);
    throw GPUError(code, kAllocationText);
  }
  const uint64_t handle = reinterpret_cast<uintptr_t>(buffer);
  UpdateMallocGPUStats(record.deviceNumber, handle, 0, int64_t(size));
  return handle;
}

void OpenCLGpuApi::freeGPU(uint64_t handle) {
  if (handle == 0)
    return;
  const ThreadState *state = ownState(this);
  UpdateFreedGPUStats(state ? state->context->deviceNumber : -1, handle, 0);
  check(openCLRuntime().clReleaseMemObject(memOf(handle)), "freeGPU");
}

void *OpenCLGpuApi::mallocPinned(uint64_t size) {
  // Plain page-aligned memory: OpenCL has no pinning of host memory the engine allocates.
  void *memory = nullptr;
  if (posix_memalign(&memory, 4096, size ? size : 1) != 0)
    return nullptr;
  return memory;
}

void OpenCLGpuApi::freePinned(void *host) {
  std::free(host);
}

bool OpenCLGpuApi::pinMemory(void *, uint64_t) {
  return false;
}

void OpenCLGpuApi::unpinMemory(void *) {}

bool OpenCLGpuApi::isRectUploadSupported() {
  return m_rectCopies;
}

bool OpenCLGpuApi::isRectDownloadSupported() {
  return m_rectCopies;
}

uint64_t OpenCLGpuApi::getMaxWorkGroupSize() {
  return currentContext().maxWorkGroupSize;
}

int OpenCLGpuApi::getCurrentDeviceNumber() {
  const ThreadState *state = ownState(this);
  return state ? state->context->deviceNumber : -1;
}

const char *OpenCLGpuApi::getErrorString(int32_t native) {
  return openCLErrorName(native);
}

// Copies. Writes from host memory block until the driver has taken the bytes, since callers reuse
// their host scratch at once; reads into host memory return when the bytes are there.

void OpenCLGpuApi::memcpyHtoD(const void *host, uint64_t handle, uint64_t byteOffset, uint64_t size) {
  if (size == 0)
    return;
  cl_command_queue queue = currentQueueForLaunch();
  checkGPUFault(GPUFaultSite::copy, int(kOpenCL), currentContext().deviceNumber, "memcpyHtoD");
  check(
      openCLRuntime().clEnqueueWriteBuffer(queue, memOf(handle), CL_TRUE, byteOffset, size, host, 0, nullptr, nullptr),
      "memcpyHtoD");
}

void OpenCLGpuApi::memcpyDtoH(uint64_t handle, uint64_t byteOffset, void *host, uint64_t size) {
  if (size == 0)
    return;
  cl_command_queue queue = currentQueueForLaunch();
  checkGPUFault(GPUFaultSite::copy, int(kOpenCL), currentContext().deviceNumber, "memcpyDtoH");
  check(openCLRuntime().clEnqueueReadBuffer(queue, memOf(handle), CL_TRUE, byteOffset, size, host, 0, nullptr, nullptr),
        "memcpyDtoH");
}

void OpenCLGpuApi::memcpyDtoD(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                              uint64_t size) {
  if (size == 0)
    return;
  cl_command_queue queue = currentQueueForLaunch();
  checkGPUFault(GPUFaultSite::copy, int(kOpenCL), currentContext().deviceNumber, "memcpyDtoD");
  check(openCLRuntime().clEnqueueCopyBuffer(queue, memOf(srcHandle), memOf(dstHandle), srcOffset, dstOffset, size, 0,
                                            nullptr, nullptr),
        "memcpyDtoD");
}

// The view's byte offset joins the device x offset: OpenCL adds the origin's x to the row start.
void OpenCLGpuApi::memcpyHtoDRect(const void *host, uint64_t handle, uint64_t byteOffset, const GPUCopyRect &rect) {
  if (rect.widthBytes == 0 || rect.rows == 0)
    return;
  cl_command_queue queue = currentQueueForLaunch();
  checkGPUFault(GPUFaultSite::copy, int(kOpenCL), currentContext().deviceNumber, "memcpyHtoDRect");
  const size_t bufferOrigin[3] = {size_t(byteOffset + rect.deviceXBytes), size_t(rect.deviceRow), 0};
  const size_t hostOrigin[3] = {size_t(rect.hostXBytes), size_t(rect.hostRow), 0};
  const size_t region[3] = {size_t(rect.widthBytes), size_t(rect.rows), 1};
  check(openCLRuntime().clEnqueueWriteBufferRect(queue, memOf(handle), CL_TRUE, bufferOrigin, hostOrigin, region,
                                                 rect.devicePitch, 0, rect.hostPitch, 0, host, 0, nullptr, nullptr),
        "memcpyHtoDRect");
}

void OpenCLGpuApi::memcpyDtoHRect(uint64_t handle, uint64_t byteOffset, void *host, const GPUCopyRect &rect) {
  if (rect.widthBytes == 0 || rect.rows == 0)
    return;
  cl_command_queue queue = currentQueueForLaunch();
  checkGPUFault(GPUFaultSite::copy, int(kOpenCL), currentContext().deviceNumber, "memcpyDtoHRect");
  const size_t bufferOrigin[3] = {size_t(byteOffset + rect.deviceXBytes), size_t(rect.deviceRow), 0};
  const size_t hostOrigin[3] = {size_t(rect.hostXBytes), size_t(rect.hostRow), 0};
  const size_t region[3] = {size_t(rect.widthBytes), size_t(rect.rows), 1};
  check(openCLRuntime().clEnqueueReadBufferRect(queue, memOf(handle), CL_TRUE, bufferOrigin, hostOrigin, region,
                                                rect.devicePitch, 0, rect.hostPitch, 0, host, 0, nullptr, nullptr),
        "memcpyDtoHRect");
}

void OpenCLGpuApi::memcpyDtoDRect(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                                  const GPUCopyRect &rect) {
  if (rect.widthBytes == 0 || rect.rows == 0)
    return;
  cl_command_queue queue = currentQueueForLaunch();
  checkGPUFault(GPUFaultSite::copy, int(kOpenCL), currentContext().deviceNumber, "memcpyDtoDRect");
  const size_t srcOrigin[3] = {size_t(srcOffset + rect.deviceXBytes), size_t(rect.deviceRow), 0};
  const size_t dstOrigin[3] = {size_t(dstOffset + rect.deviceXBytes), size_t(rect.deviceRow), 0};
  const size_t region[3] = {size_t(rect.widthBytes), size_t(rect.rows), 1};
  check(openCLRuntime().clEnqueueCopyBufferRect(queue, memOf(srcHandle), memOf(dstHandle), srcOrigin, dstOrigin, region,
                                                rect.devicePitch, 0, rect.devicePitch, 0, 0, nullptr, nullptr),
        "memcpyDtoDRect");
}

OpenCLGpuApi *currentOpenCLBackEnd() {
  return g_instance.load();
}
