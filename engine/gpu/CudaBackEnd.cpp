// The CUDA back end.
#include "engine/gpu/CudaBackEnd.h"

#include "engine/gpu/GPUDriverStartup.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPUModuleRegistry.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace {

// Implements the engine's GPU interface on the CUDA driver, whose functions are looked up at run
// time. A context is a heap record whose address serves as its handle. createContext or
// acquireContext binds it to the calling thread through t_state, and releaseContext unbinds it so
// that another thread can acquire it. Copies and events take their stream from
// currentStreamForLaunch, which marks work as queued until synchronize clears the mark. The check
// method turns a failing driver result into a GPUError that names the bound device.
constexpr uint32_t kCuda = 0;
constexpr const char *kAllocationText = "GPU failed to allocate the requested amount of memory.\n"
                                        "Try to reduce the amount of used GPU memory in Preferences > Performance.";

// The calling thread's binding. The owner field keeps one back-end instance from using a context
// bound by another. The stream starts as the context's own and differs from it after
// setCurrentStream.
struct ThreadState {
  const CudaGpuApi *owner = nullptr;
  CudaContextRecord *context = nullptr;
  CUstream stream = nullptr;
  bool queued = false;
};
thread_local ThreadState t_state;

std::atomic<const CudaRuntime *> g_override{nullptr};
std::atomic<CudaGpuApi *> g_instance{nullptr};

// Two steps, so that the argument is expanded before it is turned into text. cuda.h defines some
// names as versioned ones, such as cuMemAlloc as cuMemAlloc_v2, and dlsym must look up the
// versioned export that matches the declared signature.
#define ZI_CUDA_NAME_OF(name) #name
#define ZI_CUDA_VERSIONED_NAME(name) ZI_CUDA_NAME_OF(name)

CudaRuntime loadRuntime() {
  CudaRuntime found;
  void *library = dlopen(kCudaDriverLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    return found;
  // All or nothing: one missing symbol yields an empty table, so no caller meets a partly filled
  // one. The library stays open because the pointers lead into it.
  bool all = true;
#define ZI_CUDA_BIND(name)                                                                                             \
  found.name = reinterpret_cast<decltype(&::name)>(dlsym(library, ZI_CUDA_VERSIONED_NAME(name)));                      \
  all = all && found.name != nullptr;
  ZI_CUDA_RUNTIME_CALLS(ZI_CUDA_BIND)
#undef ZI_CUDA_BIND
  return all ? found : CudaRuntime();
}

// Null unless this instance has a context bound on the calling thread. Methods that can do without
// a context test this; those that need one call currentContext, which throws.
ThreadState *ownState(const CudaGpuApi *api) {
  return t_state.owner == api && t_state.context != nullptr ? &t_state : nullptr;
}

uint32_t nativeCode(int device, CUresult result) {
  return GPUError::makeCode(static_cast<uint32_t>(device), kCuda, gekNativeError, static_cast<int32_t>(result));
}

CUdeviceptr pointerOf(uint64_t handle, uint64_t offset) {
  return static_cast<CUdeviceptr>(handle + offset);
}

void destroyAllModuleKernels() {
  GPUModuleRegistry<CudaModuleCallbacks> &registry = cudaModuleRegistry();
  for (int i = 0; i < registry.count; ++i)
    registry.entries[i].destroyThreadKernels();
}

// Also takes a half-built record from createContext, hence the null tests. The stream goes before
// the context it belongs to. Driver results are ignored, since this runs during cleanup, where the
// first error matters.
void destroyRecord(CudaContextRecord *record) {
  const CudaRuntime &cu = cudaRuntime();
  if (record->stream != nullptr)
    cu.cuStreamDestroy(record->stream);
  if (record->context != nullptr)
    cu.cuCtxDestroy(record->context);
  delete record;
}

} // namespace

const CudaRuntime &cudaRuntime() {
  if (const CudaRuntime *fake = g_override.load())
    return *fake;
  // Loaded once, on the first call without an override. A failed load is kept too, so a driver
  // installed later is not found until the process restarts.
  static const CudaRuntime loaded = loadRuntime();
  return loaded;
}

void setCudaRuntimeForTesting(const CudaRuntime *runtime) {
  g_override.store(runtime);
}

CudaGpuApi *currentCudaBackEnd() {
  return g_instance.load();
}

CudaGpuApi::CudaGpuApi() {
  g_instance.store(this);
}

CudaGpuApi::~CudaGpuApi() {
  CudaGpuApi *self = this;
  // Clears the registration only if it still names this object; a back end constructed later stays
  // registered. The local copy is needed because a failed exchange writes the current value into
  // it.
  g_instance.compare_exchange_strong(self, nullptr);
  // Reaches only the destroying thread's binding and does not free the record, so destroyContext
  // has to come first.
  if (t_state.owner == this)
    t_state = ThreadState();
}

void CudaGpuApi::check(CUresult result, const char *operation) const {
  if (result == CUDA_SUCCESS)
    return;
  // Without a bound context, as during init, the code carries kNoDevice in place of a device
  // number.
  const ThreadState *state = ownState(this);
  throwGPUError(nativeCode(state ? state->context->deviceNumber : int(GPUError::kNoDevice), result), operation);
}

const CudaContextRecord &CudaGpuApi::currentContext() const {
  const ThreadState *state = ownState(this);
  if (state == nullptr)
    throwGPUError(GPUError::makeCode(GPUError::kNoDevice, kCuda, gekThreadIsNotInitialized), "currentContext");
  return *state->context;
}

CUstream CudaGpuApi::currentStreamForLaunch() {
  // Called for its exception: a thread without a context stops here. The queued mark is set before
  // the caller launches anything, so a failed launch costs at most one needless wait.
  currentContext();
  t_state.queued = true;
  return t_state.stream;
}

void CudaGpuApi::init() {
  const CudaRuntime &cu = cudaRuntime();
  if (!cu.loaded())
    throwGPUError(GPUError::makeCode(GPUError::kNoDevice, kCuda, gekNotInitialized), "init");
  int count = 0;
  check(cu.cuDeviceGetCount(&count), "cuDeviceGetCount");
  m_deviceCount = count;
}

uint8_t CudaGpuApi::getDeviceCount() {
  // Capped because the result has 8 bits: 256 devices would otherwise read as 0.
  return static_cast<uint8_t>(m_deviceCount > 255 ? 255 : m_deviceCount);
}

int CudaGpuApi::getDeviceVersion(int device) {
  const CudaRuntime &cu = cudaRuntime();
  CUdevice id = 0;
  check(cu.cuDeviceGet(&id, device), "cuDeviceGet");
  int major = 0, minor = 0;
  check(cu.cuDeviceGetAttribute(&major, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, id), "cuDeviceGetAttribute");
  check(cu.cuDeviceGetAttribute(&minor, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, id), "cuDeviceGetAttribute");
  // Compute capability 8.6 gives 8 * 100 + 6 * 10 = 860. The registry's getCudaImage takes this
  // form.
  return major * 100 + minor * 10;
}

int CudaGpuApi::getDeviceVersion() {
  return currentContext().capability;
}

// Beyond the base test, a device passes only if each registered module has an image for its
// capability, as createContext fails when one is missing. A driver error counts as a failed test
// and does not reach the caller.
bool CudaGpuApi::testDevice(int device, GPULogText &log) {
  if (!GPUApi::testDevice(device, log))
    return false;
  try {
    const int capability = getDeviceVersion(device);
    GPUModuleRegistry<CudaModuleCallbacks> &registry = cudaModuleRegistry();
    for (int i = 0; i < registry.count; ++i) {
      const void *image = nullptr;
      size_t size = 0;
      if (!registry.entries[i].getCudaImage(capability, image, size))
        return false;
    }
    return true;
  } catch (const GPUError &) {
    return false;
  }
}

void CudaGpuApi::getDeviceName(int device, char *buffer, size_t size, int) {
  if (size == 0)
    return;
  // Emptied before the driver calls, so a throw leaves the caller a valid empty string.
  buffer[0] = '\0';
  const CudaRuntime &cu = cudaRuntime();
  CUdevice id = 0;
  check(cu.cuDeviceGet(&id, device), "cuDeviceGet");
  // Zero-filled and passed as one byte shorter, so the name is terminated even if it fills the
  // space; snprintf then cuts it to the caller's size.
  char name[256] = {};
  check(cu.cuDeviceGetName(name, int(sizeof name - 1), id), "cuDeviceGetName");
  std::snprintf(buffer, size, "%s", name);
}

void CudaGpuApi::getDeviceMemory(int device, int64_t, int64_t &total, int64_t &free) {
  const CudaRuntime &cu = cudaRuntime();
  CUdevice id = 0;
  check(cu.cuDeviceGet(&id, device), "cuDeviceGet");
  size_t bytes = 0;
  check(cu.cuDeviceTotalMem(&bytes, id), "cuDeviceTotalMem");
  total = int64_t(bytes);
  // Stays -1, meaning unknown, unless the calling thread has a context of this very device.
  free = -1;
  // Free memory is known only inside a context of that device.
  if (const ThreadState *state = ownState(this)) {
    if (state->context->deviceNumber == device) {
      size_t available = 0, all = 0;
      check(cu.cuMemGetInfo(&available, &all), "cuMemGetInfo");
      free = int64_t(available);
    }
  }
}

int64_t CudaGpuApi::backEndQuery(int64_t) {
  return 0;
}

void CudaGpuApi::createContext(int device, int, const char *, int) {
  const CudaRuntime &cu = cudaRuntime();
  auto *record = new CudaContextRecord();
  record->deviceNumber = device;
  // Each driver step runs only if those before it succeeded, so the result holds the first error
  // and one cleanup below serves them all. cuCtxCreate also makes the context current on this
  // thread, which cuStreamCreate relies on.
  CUresult result = cu.cuDeviceGet(&record->device, device);
  int threads = 0;
  if (result == CUDA_SUCCESS)
    result = cu.cuDeviceGetAttribute(&threads, CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK, record->device);
  record->maxThreadsPerBlock = uint64_t(threads);
  if (result == CUDA_SUCCESS)
    result = cu.cuCtxCreate(&record->context, 0, record->device);
  if (result == CUDA_SUCCESS)
    result = cu.cuStreamCreate(&record->stream, CU_STREAM_NON_BLOCKING);
  if (result != CUDA_SUCCESS) {
    destroyRecord(record);
    throwGPUError(nativeCode(device, result), "createContext");
  }
  // Bound before the remaining steps, so that errors raised through check name this device.
  // Nothing has been queued on the new stream yet.
  t_state = ThreadState{this, record, record->stream, false};
  try {
    record->capability = getDeviceVersion(device);
    GPUModuleRegistry<CudaModuleCallbacks> &registry = cudaModuleRegistry();
    for (int i = 0; i < registry.count; ++i) {
      const void *image = nullptr;
      size_t size = 0;
      if (!registry.entries[i].getCudaImage(record->capability, image, size))
        throwGPUError(GPUError::makeCode(uint32_t(device), kCuda, gekGetModuleFailed), "createContext");
      registry.entries[i].createCudaKernels(image, size);
    }
  } catch (...) {
    // Kernels are destroyed while their context is still current; then the thread is unbound and
    // the record freed. The caller gets the original exception.
    destroyAllModuleKernels();
    t_state = ThreadState();
    cu.cuCtxSetCurrent(nullptr);
    destroyRecord(record);
    throw;
  }
}

void CudaGpuApi::acquireContext(uint64_t context) {
  auto *record = reinterpret_cast<CudaContextRecord *>(static_cast<uintptr_t>(context));
  if (record == nullptr)
    throwGPUError(GPUError::makeCode(GPUError::kNoDevice, kCuda, gekInvalidGPUContext), "acquireContext");
  // Made current before t_state changes, so a failure here leaves the thread's former binding in
  // place.
  check(cudaRuntime().cuCtxSetCurrent(record->context), "cuCtxSetCurrent");
  // The queued mark starts as true because this thread cannot tell what was left on the stream;
  // the first ensureSynchronized then waits.
  t_state = ThreadState{this, record, record->stream, true};
  GPUModuleRegistry<CudaModuleCallbacks> &registry = cudaModuleRegistry();
  for (int i = 0; i < registry.count; ++i)
    registry.entries[i].attachThreadKernels(context);
}

void CudaGpuApi::releaseContext(uint64_t &contextOut, int) {
  contextOut = 0;
  ThreadState *state = ownState(this);
  if (state == nullptr)
    return;
  const CudaRuntime &cu = cudaRuntime();
  // The result is kept and not checked at once: a failed wait must not leave the context bound to
  // this thread.
  const CUresult result = cu.cuStreamSynchronize(state->context->stream);
  const uint64_t handle = reinterpret_cast<uintptr_t>(state->context);
  const int device = state->context->deviceNumber;
  GPUModuleRegistry<CudaModuleCallbacks> &registry = cudaModuleRegistry();
  for (int i = 0; i < registry.count; ++i)
    registry.entries[i].detachThreadKernels(handle);
  t_state = ThreadState();
  cu.cuCtxSetCurrent(nullptr);
  // Set before either throw below, so the caller holds the handle even when the release reports an
  // error, and can acquire the context again to destroy it.
  contextOut = handle;
  if (result != CUDA_SUCCESS)
    throwGPUError(nativeCode(device, result), "releaseContext");
  checkGPUFault(GPUFaultSite::release, int(kCuda), device, "releaseContext");
}

// Destroys the context bound to the calling thread; a released one must be acquired first. The
// result of the wait is ignored because teardown goes on regardless, with kernels before the
// context that holds them.
void CudaGpuApi::destroyContext() {
  ThreadState *state = ownState(this);
  if (state == nullptr)
    return;
  CudaContextRecord *record = state->context;
  cudaRuntime().cuStreamSynchronize(record->stream);
  destroyAllModuleKernels();
  t_state = ThreadState();
  cudaRuntime().cuCtxSetCurrent(nullptr);
  destroyRecord(record);
}

uint64_t CudaGpuApi::createStream() {
  currentContext();
  CUstream stream = nullptr;
  check(cudaRuntime().cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), "createStream");
  return reinterpret_cast<uintptr_t>(stream);
}

void CudaGpuApi::destroyStream(uint64_t stream) {
  if (stream == 0)
    return;
  auto s = reinterpret_cast<CUstream>(static_cast<uintptr_t>(stream));
  // If the thread is using this stream, it falls back to the context's own, so later launches do
  // not use a destroyed handle.
  if (ThreadState *state = ownState(this))
    if (state->stream == s)
      state->stream = state->context->stream;
  check(cudaRuntime().cuStreamDestroy(s), "destroyStream");
}

void CudaGpuApi::setCurrentStream(uint64_t stream) {
  const CudaContextRecord &record = currentContext();
  // Zero selects the context's own stream. Any other value must be a live handle from
  // createStream; it is not checked.
  t_state.stream = stream == 0 ? record.stream : reinterpret_cast<CUstream>(static_cast<uintptr_t>(stream));
}

uint64_t CudaGpuApi::createEvent(int) {
  CUstream stream = currentStreamForLaunch();
  CUevent event = nullptr;
  check(cudaRuntime().cuEventCreate(&event, CU_EVENT_DEFAULT), "createEvent");
  // The event completes once the work queued on this stream before it has finished. If recording
  // fails, the event is destroyed here, as the caller never receives its handle.
  const CUresult result = cudaRuntime().cuEventRecord(event, stream);
  if (result != CUDA_SUCCESS) {
    cudaRuntime().cuEventDestroy(event);
    check(result, "cuEventRecord");
  }
  return reinterpret_cast<uintptr_t>(event);
}

void CudaGpuApi::destroyEvent(uint64_t *event) {
  if (event == nullptr || *event == 0)
    return;
  // The caller's handle is zeroed before the result is checked, so a throw cannot lead to a second
  // destroy of the same event.
  CUevent e = reinterpret_cast<CUevent>(static_cast<uintptr_t>(*event));
  *event = 0;
  check(cudaRuntime().cuEventDestroy(e), "destroyEvent");
}

void CudaGpuApi::waitAndDestroyEvent(uint64_t *event) {
  if (event == nullptr || *event == 0)
    return;
  // If the wait throws, the event is not destroyed and the caller's handle stays set.
  waitForGPUEventOnCPU(*event);
  destroyEvent(event);
}

double CudaGpuApi::timeBetweenEvents(uint64_t first, uint64_t second) {
  float ms = 0.0f;
  // The driver gives milliseconds, and only once both events have completed; before that its
  // not-ready result is thrown as an error.
  check(cudaRuntime().cuEventElapsedTime(&ms, reinterpret_cast<CUevent>(static_cast<uintptr_t>(first)),
                                         reinterpret_cast<CUevent>(static_cast<uintptr_t>(second))),
        "timeBetweenEvents");
  return double(ms);
}

uint64_t CudaGpuApi::getEventTimestamp(uint64_t) {
  // CUDA events carry no absolute time; only differences are known.
  return 0;
}

int CudaGpuApi::getEventStatus(uint64_t event) {
  const CUresult result = cudaRuntime().cuEventQuery(reinterpret_cast<CUevent>(static_cast<uintptr_t>(event)));
  // Not ready is an answer here, not an error: 0 means pending and 1 complete, while other
  // failures throw.
  if (result == CUDA_ERROR_NOT_READY)
    return 0;
  check(result, "getEventStatus");
  return 1;
}

void CudaGpuApi::waitForGPUEventOnCPU(uint64_t event) {
  check(cudaRuntime().cuEventSynchronize(reinterpret_cast<CUevent>(static_cast<uintptr_t>(event))),
        "waitForGPUEventOnCPU");
}

void CudaGpuApi::synchronize() {
  currentContext();
  check(cudaRuntime().cuStreamSynchronize(t_state.stream), "synchronize");
  // Reached only if the wait succeeded; after a failure the work still counts as queued.
  t_state.queued = false;
}

void CudaGpuApi::ensureSynchronized() {
  currentContext();
  if (t_state.queued)
    synchronize();
}

uint64_t CudaGpuApi::mallocGPU(uint64_t size) {
  const CudaContextRecord &record = currentContext();
  checkGPUFault(GPUFaultSite::allocation, int(kCuda), record.deviceNumber, "mallocGPU");
  CUdeviceptr pointer = 0;
  // Size 0 is refused without calling the driver. A reported success with a null pointer is
  // treated below as out of memory, so a returned handle is never 0.
  const CUresult result = size == 0 ? CUDA_ERROR_INVALID_VALUE : cudaRuntime().cuMemAlloc(&pointer, size);
  if (result != CUDA_SUCCESS || pointer == 0) {
    const uint32_t code = nativeCode(record.deviceNumber, result != CUDA_SUCCESS ? result : CUDA_ERROR_OUT_OF_MEMORY);
    reportGPUError(code, "mallocGPU", nullptr);
    // Thrown directly so that the exception carries the advice on memory use as its text.
    throw GPUError(code, kAllocationText);
  }
  UpdateMallocGPUStats(record.deviceNumber, uint64_t(pointer), 0, int64_t(size));
  return uint64_t(pointer);
}

void CudaGpuApi::freeGPU(uint64_t handle) {
  if (handle == 0)
    return;
  const ThreadState *state = ownState(this);
  // The statistics entry goes first: once the driver has freed the block, another thread may be
  // given the same address. Without a bound context the device is given as -1.
  UpdateFreedGPUStats(state ? state->context->deviceNumber : -1, handle, 0);
  check(cudaRuntime().cuMemFree(static_cast<CUdeviceptr>(handle)), "freeGPU");
}

void *CudaGpuApi::mallocPinned(uint64_t size) {
  void *host = nullptr;
  // A request for 0 bytes asks for 1, because the driver rejects an empty allocation.
  check(cudaRuntime().cuMemAllocHost(&host, size ? size : 1), "mallocPinned");
  return host;
}

void CudaGpuApi::freePinned(void *host) {
  if (host != nullptr)
    check(cudaRuntime().cuMemFreeHost(host), "freePinned");
}

bool CudaGpuApi::pinMemory(void *host, uint64_t length) {
  // Failure is returned, not thrown, so the caller can go on with unpinned memory. Such memory
  // must not be passed to unpinMemory, which ignores the driver's result.
  return cudaRuntime().cuMemHostRegister(host, length, 0) == CUDA_SUCCESS;
}

void CudaGpuApi::unpinMemory(void *host) {
  cudaRuntime().cuMemHostUnregister(host);
}

uint64_t CudaGpuApi::getMaxWorkGroupSize() {
  return currentContext().maxThreadsPerBlock;
}

int CudaGpuApi::getCurrentDeviceNumber() {
  const ThreadState *state = ownState(this);
  return state ? state->context->deviceNumber : -1;
}

const char *CudaGpuApi::getErrorString(int32_t native) {
  const CudaRuntime &cu = cudaRuntime();
  const char *name = nullptr;
  // The function pointer is tested because an error may need its text when the driver could not be
  // loaded and the table is empty. The returned name belongs to the driver and must not be freed.
  if (cu.cuGetErrorName == nullptr || cu.cuGetErrorName(CUresult(native), &name) != CUDA_SUCCESS)
    return nullptr;
  return name;
}

// Host copies wait for their stream: the host scratch is reused at once, and reads must have
// their bytes on return.

void CudaGpuApi::memcpyHtoD(const void *host, uint64_t handle, uint64_t byteOffset, uint64_t size) {
  // An empty copy returns before the context check, so it is allowed on a thread without a
  // context.
  if (size == 0)
    return;
  CUstream stream = currentStreamForLaunch();
  checkGPUFault(GPUFaultSite::copy, int(kCuda), currentContext().deviceNumber, "memcpyHtoD");
  check(cudaRuntime().cuMemcpyHtoDAsync(pointerOf(handle, byteOffset), host, size, stream), "memcpyHtoD");
  synchronize();
}

void CudaGpuApi::memcpyDtoH(uint64_t handle, uint64_t byteOffset, void *host, uint64_t size) {
  if (size == 0)
    return;
  CUstream stream = currentStreamForLaunch();
  checkGPUFault(GPUFaultSite::copy, int(kCuda), currentContext().deviceNumber, "memcpyDtoH");
  check(cudaRuntime().cuMemcpyDtoHAsync(host, pointerOf(handle, byteOffset), size, stream), "memcpyDtoH");
  synchronize();
}

void CudaGpuApi::memcpyDtoD(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                            uint64_t size) {
  if (size == 0)
    return;
  // Only queued, not waited for: later work on the same stream sees the result, but the CPU or
  // another stream must synchronize first. The driver call takes the destination before the
  // source.
  CUstream stream = currentStreamForLaunch();
  checkGPUFault(GPUFaultSite::copy, int(kCuda), currentContext().deviceNumber, "memcpyDtoD");
  check(cudaRuntime().cuMemcpyDtoDAsync(pointerOf(dstHandle, dstOffset), pointerOf(srcHandle, srcOffset), size, stream),
        "memcpyDtoD");
}

namespace {

// One end of a rectangle copy: host memory or a device buffer, with its x offset in bytes, first
// row and pitch. A destination host end comes from a writable pointer.
struct RectEnd {
  CUmemorytype type;
  const void *host;
  CUdeviceptr device;
  uint64_t xBytes, row, pitch;
};

RectEnd hostEnd(const void *host, const GPUCopyRect &rect) {
  return {CU_MEMORYTYPE_HOST, host, 0, rect.hostXBytes, rect.hostRow, rect.hostPitch};
}

RectEnd deviceEnd(uint64_t handle, uint64_t byteOffset, const GPUCopyRect &rect) {
  return {CU_MEMORYTYPE_DEVICE, nullptr,        pointerOf(handle, byteOffset),
          rect.deviceXBytes,    rect.deviceRow, rect.devicePitch};
}

// The three rectangle copies: rows of `widthBytes` bytes on the thread's stream; `wait` for copies
// that touch host memory, which must be read or reused on return.
void copyRect(CudaGpuApi &api, const char *operation, const GPUCopyRect &rect, const RectEnd &src, const RectEnd &dst,
              bool wait) {
  if (rect.widthBytes == 0 || rect.rows == 0)
    return;
  CUstream stream = api.currentStreamForLaunch();
  checkGPUFault(GPUFaultSite::copy, int(kCuda), api.currentContext().deviceNumber, operation);
  CUDA_MEMCPY2D copy;
  // Clears the array fields, which are not set below. Of the host and device pointers, the driver
  // reads the one that the memory type selects.
  std::memset(&copy, 0, sizeof copy);
  copy.WidthInBytes = rect.widthBytes;
  copy.Height = rect.rows;
  copy.srcMemoryType = src.type;
  copy.srcHost = src.host;
  copy.srcDevice = src.device;
  copy.srcXInBytes = src.xBytes;
  // A copy starts at base + row * pitch + x bytes: row 2, pitch 256 and x 16 begin at byte 528.
  copy.srcY = src.row;
  copy.srcPitch = src.pitch;
  copy.dstMemoryType = dst.type;
  copy.dstHost = const_cast<void *>(dst.host);
  copy.dstDevice = dst.device;
  copy.dstXInBytes = dst.xBytes;
  copy.dstY = dst.row;
  copy.dstPitch = dst.pitch;
  api.check(cudaRuntime().cuMemcpy2DAsync(&copy, stream), operation);
  if (wait)
    api.synchronize();
}

} // namespace

void CudaGpuApi::memcpyHtoDRect(const void *host, uint64_t handle, uint64_t byteOffset, const GPUCopyRect &rect) {
  copyRect(*this, "memcpyHtoDRect", rect, hostEnd(host, rect), deviceEnd(handle, byteOffset, rect), true);
}

void CudaGpuApi::memcpyDtoHRect(uint64_t handle, uint64_t byteOffset, void *host, const GPUCopyRect &rect) {
  copyRect(*this, "memcpyDtoHRect", rect, deviceEnd(handle, byteOffset, rect), hostEnd(host, rect), true);
}

void CudaGpuApi::memcpyDtoDRect(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                                const GPUCopyRect &rect) {
  // Both ends use the rectangle's device x, row and pitch; its host fields are ignored. Source and
  // destination positions can therefore differ only through the handles and byte offsets. The copy
  // is queued without a wait, as no host memory is involved.
  copyRect(*this, "memcpyDtoDRect", rect, deviceEnd(srcHandle, srcOffset, rect), deviceEnd(dstHandle, dstOffset, rect),
           false);
}
