// A scripted GPU back end for the GPU layer's tests.
#include "tests/support/ScriptedGpuApi.h"

#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUFaultInjection.h"

#include <cstdio>

// Plays a GPU back end from a script: device queries answer from the list given here, contexts and
// events are numbered entries in maps, and buffers come from FakeGpuApi. A thread gets its current
// context from createContext or acquireContext and loses it through releaseContext, which keeps
// the context alive, or destroyContext, which ends it. Allocations, copies and launches first look
// up the calling thread's device and hand it to the fault check. One mutex guards the context and
// event maps, while the armed failure counts and the statistics are atomics.
ScriptedGpuApi::ScriptedGpuApi(int apiType, std::vector<ScriptedDevice> devices)
    : m_apiType(apiType), m_devices(std::move(devices)) {}

uint32_t ScriptedGpuApi::errorCode(int device, uint32_t kind) const {
  return GPUError::makeCode(device < 0 ? GPUError::kNoDevice : uint32_t(device), uint32_t(m_apiType), kind);
}

uint8_t ScriptedGpuApi::getDeviceCount() {
  if (m_countThrows)
    throwGPUError(errorCode(-1, gekNoDeviceFound), "getDeviceCount");
  // A count set by the test wins, even 0; otherwise the list's size is used. The cap prevents
  // wrap-around in uint8_t, where 256 would become 0.
  const int count = m_reportedCount >= 0 ? m_reportedCount : int(m_devices.size());
  return static_cast<uint8_t>(count > 255 ? 255 : count);
}

bool ScriptedGpuApi::testDevice(int device, GPULogText &log) {
  // The index wraps, so a reported count above the list's size reuses entries: with 2 devices,
  // device 5 is entry 1. The list must not be empty.
  const ScriptedDevice &scripted = m_devices[size_t(device) % m_devices.size()];
  if (scripted.test == ScriptedDevice::Test::throwGpuError)
    throwGPUError(errorCode(device, gekInvalidDeviceRequested), "testDevice");
  // The base test runs even when the script says fail; both must pass for a true result.
  const bool base = GPUApi::testDevice(device, log);
  return base && scripted.test == ScriptedDevice::Test::pass;
}

void ScriptedGpuApi::getDeviceName(int device, char *buffer, size_t size, int variant) {
  if (device < 0)
    throwGPUError(errorCode(device, gekInvalidDeviceRequested), "getDeviceName");
  const ScriptedDevice &scripted = m_devices[size_t(device) % m_devices.size()];
  if (scripted.nameQueryThrows)
    throw GPUError(errorCode(device, gekNotSupported), "name query failed");
  const std::string &name = variant == 1 && !scripted.secondName.empty() ? scripted.secondName : scripted.name;
  if (size > 0)
    std::snprintf(buffer, size, "%s", name.c_str());
}

void ScriptedGpuApi::getDeviceMemory(int device, int64_t, int64_t &total, int64_t &free) {
  const ScriptedDevice &scripted = m_devices[size_t(device) % m_devices.size()];
  if (scripted.memoryQueryThrows)
    throw GPUError(errorCode(device, gekNotSupported), "memory query failed");
  total = scripted.totalBytes;
  free = scripted.freeBytes;
}

void ScriptedGpuApi::init() {
  if (m_initThrows)
    throwGPUError(errorCode(-1, gekNotInitialized), "init");
}

void ScriptedGpuApi::createContext(int device, int, const char *, int) {
  // An armed failure is used up and thrown before any state changes, so the thread keeps the
  // context it had and contextsCreated does not move.
  if (m_createFailures.load() > 0) {
    m_createFailures -= 1;
    throwGPUError(errorCode(device, gekInvalidGPUContext), "createContext");
  }
  std::lock_guard<std::mutex> lock(m_stateMutex);
  const uint64_t context = m_nextContext++;
  m_contexts[context] = device;
  m_current[std::this_thread::get_id()] = context;
  contextsCreated += 1;
}

void ScriptedGpuApi::acquireContext(uint64_t context) {
  if (m_acquireFailures.load() > 0) {
    m_acquireFailures -= 1;
    throwGPUError(errorCode(-1, gekInvalidGPUContext), "acquireContext");
  }
  std::lock_guard<std::mutex> lock(m_stateMutex);
  if (m_contexts.count(context) == 0)
    throw GPUError(errorCode(-1, gekInvalidGPUContext), "acquireContext of an unknown context");
  // Replaces any context the thread already had; that one stays alive in m_contexts.
  m_current[std::this_thread::get_id()] = context;
  contextsAcquired += 1;
}

void ScriptedGpuApi::destroyContext() {
  // Thrown before the maps change, so the context stays current and the call can be repeated.
  if (m_destroyFailures.load() > 0) {
    m_destroyFailures -= 1;
    throwGPUError(errorCode(-1, gekInvalidGPUContext), "destroyContext");
  }
  std::lock_guard<std::mutex> lock(m_stateMutex);
  auto current = m_current.find(std::this_thread::get_id());
  if (current == m_current.end())
    throw GPUError(errorCode(-1, gekThreadIsNotInitialized), "destroyContext without a context");
  m_contexts.erase(current->second);
  m_current.erase(current);
  contextsDestroyed += 1;
}

void ScriptedGpuApi::releaseContext(uint64_t &contextOut, int) {
  int device = -1;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    auto current = m_current.find(std::this_thread::get_id());
    if (current == m_current.end())
      throw GPUError(errorCode(-1, gekThreadIsNotInitialized), "releaseContext without a context");
    // The handle is handed out and the thread detached before either failure below can throw, so
    // the caller can still acquire the context afterwards. Its entry in m_contexts stays, and
    // liveContexts goes on counting it.
    contextOut = current->second;
    device = m_contexts[current->second];
    m_current.erase(current);
    contextsReleased += 1;
  }
  if (m_releaseFailures.load() > 0) {
    m_releaseFailures -= 1;
    throwGPUError(errorCode(device, gekNativeError), "releaseContext");
  }
  checkGPUFault(GPUFaultSite::release, m_apiType, device, "releaseContext");
}

int ScriptedGpuApi::deviceOfThread() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  auto current = m_current.find(std::this_thread::get_id());
  if (current == m_current.end())
    return -1;
  auto context = m_contexts.find(current->second);
  // Also -1 when another thread has destroyed the context that this thread still has as current.
  return context == m_contexts.end() ? -1 : context->second;
}

int ScriptedGpuApi::getCurrentDeviceNumber() {
  return deviceOfThread();
}

int64_t ScriptedGpuApi::liveContexts() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return int64_t(m_contexts.size());
}

uint64_t ScriptedGpuApi::createStream() {
  streamsCreated += 1;
  return uint64_t(streamsCreated.load());
}

void ScriptedGpuApi::destroyStream(uint64_t) {
  streamsDestroyed += 1;
}

void ScriptedGpuApi::setEventsCompleteAtOnce(bool atOnce) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  m_eventsAtOnce = atOnce;
}

void ScriptedGpuApi::completeEvents() {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  for (auto &event : m_events)
    event.second = true;
}

uint64_t ScriptedGpuApi::createEvent(int) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  const uint64_t event = m_nextEvent++;
  // The setting is copied at creation, so changing it later affects new events only.
  m_events[event] = m_eventsAtOnce;
  return event;
}

int ScriptedGpuApi::getEventStatus(uint64_t event) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  auto found = m_events.find(event);
  // An unknown or destroyed event reads as 0, the same as a pending one.
  return found != m_events.end() && found->second ? 1 : 0;
}

void ScriptedGpuApi::waitForGPUEventOnCPU(uint64_t event) {
  // A pending event completes when waited for: the scripted device has no queue that could stall.
  std::lock_guard<std::mutex> lock(m_stateMutex);
  auto found = m_events.find(event);
  if (found != m_events.end())
    found->second = true;
}

void ScriptedGpuApi::waitAndDestroyEvent(uint64_t *event) {
  // The wait locks m_stateMutex itself, and that mutex is not recursive, so the lock below must
  // come after it.
  waitForGPUEventOnCPU(*event);
  std::lock_guard<std::mutex> lock(m_stateMutex);
  m_events.erase(*event);
  *event = 0;
}

uint64_t ScriptedGpuApi::mallocGPU(uint64_t size) {
  // Checked before the base call, so a fault thrown here allocates nothing.
  checkGPUFault(GPUFaultSite::allocation, m_apiType, deviceOfThread(), "mallocGPU");
  return FakeGpuApi::mallocGPU(size);
}

void ScriptedGpuApi::memcpyHtoD(const void *host, uint64_t handle, uint64_t byteOffset, uint64_t size) {
  checkGPUFault(GPUFaultSite::copy, m_apiType, deviceOfThread(), "memcpyHtoD");
  FakeGpuApi::memcpyHtoD(host, handle, byteOffset, size);
}

void ScriptedGpuApi::memcpyDtoH(uint64_t handle, uint64_t byteOffset, void *host, uint64_t size) {
  checkGPUFault(GPUFaultSite::copy, m_apiType, deviceOfThread(), "memcpyDtoH");
  FakeGpuApi::memcpyDtoH(handle, byteOffset, host, size);
}

void ScriptedGpuApi::memcpyDtoD(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                                uint64_t size) {
  checkGPUFault(GPUFaultSite::copy, m_apiType, deviceOfThread(), "memcpyDtoD");
  FakeGpuApi::memcpyDtoD(srcHandle, srcOffset, dstHandle, dstOffset, size);
}

void ScriptedGpuApi::launchKernel(const char *name) {
  checkGPUFault(GPUFaultSite::launch, m_apiType, deviceOfThread(), name);
  // Reached only when the fault check returns, so a launch that throws is not counted.
  kernelLaunches += 1;
}

const char *ScriptedGpuApi::getErrorString(int32_t native) {
  auto found = m_errorTexts.find(native);
  // The pointer refers to the stored string and holds until setErrorText changes that entry.
  return found == m_errorTexts.end() ? nullptr : found->second.c_str();
}
