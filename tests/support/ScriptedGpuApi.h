// A scripted GPU back end for the GPU layer's tests: devices, names, memory, contexts, events and
// the layer's fault injection, over FakeGpuApi's host-memory buffers.
#pragma once

#include "tests/support/FakeGpuApi.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/// One scripted device.
struct ScriptedDevice {
  std::string name = "Scripted GPU";
  /// The second name; empty: the same as `name`.
  std::string secondName;
  int64_t totalBytes = int64_t{1} << 30;
  /// -1: the back end cannot tell.
  int64_t freeBytes = -1;
  /// What the back end's own device test does before the base part.
  enum class Test { pass, fail, throwGpuError } test = Test::pass;
  bool memoryQueryThrows = false;
  bool nameQueryThrows = false;
};

/// Contexts are numbered handles kept per thread; events complete at once or on command; the
/// layer's fault injection is honoured by every allocation, copy, `launchKernel` and release. The
/// scripting setters are meant for the test's thread before the back end is shared; the counters
/// and the per-thread state are thread-safe.
class ScriptedGpuApi final : public FakeGpuApi {
public:
  ScriptedGpuApi(int apiType, std::vector<ScriptedDevice> devices);
  /// Makes a device's memory query throw from now on (after detection, which queries it too).
  void setMemoryQueryThrows(int device, bool throws) { m_devices.at(size_t(device)).memoryQueryThrows = throws; }

  int getApiType() override { return m_apiType; }
  uint8_t getDeviceCount() override;
  bool testDevice(int device, GPULogText &log) override;
  void getDeviceName(int device, char *buffer, size_t size, int variant) override;
  void getDeviceMemory(int device, int64_t unused, int64_t &total, int64_t &free) override;
  void init() override;
  void createContext(int device, int deviceIndex, const char *tempFolder, int unused) override;
  void acquireContext(uint64_t context) override;
  void destroyContext() override;
  void releaseContext(uint64_t &contextOut, int deviceIndex) override;
  uint64_t createStream() override;
  void destroyStream(uint64_t stream) override;
  uint64_t createEvent(int flags) override;
  int getEventStatus(uint64_t event) override;
  void waitForGPUEventOnCPU(uint64_t event) override;
  void waitAndDestroyEvent(uint64_t *event) override;
  uint64_t mallocGPU(uint64_t size) override;
  void memcpyHtoD(const void *host, uint64_t handle, uint64_t byteOffset, uint64_t size) override;
  void memcpyDtoH(uint64_t handle, uint64_t byteOffset, void *host, uint64_t size) override;
  void memcpyDtoD(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                  uint64_t size) override;
  int getCurrentDeviceNumber() override;
  const char *getErrorString(int32_t native) override;
  using FakeGpuApi::memcpyDtoD;
  using FakeGpuApi::memcpyDtoH;
  using FakeGpuApi::memcpyHtoD;

  /// Stands in for a kernel launch on the calling thread's device.
  void launchKernel(const char *name);

  /// Scripting.
  void setReportedDeviceCount(int count) { m_reportedCount = count; }
  void setErrorText(int32_t native, const char *text) { m_errorTexts[native] = text; }
  void setDeviceCountThrows(bool throws) { m_countThrows = throws; }
  void setInitThrows(bool throws) { m_initThrows = throws; }
  /// The next `count` context creations throw GPUError.
  void failNextContextCreations(int count) { m_createFailures = count; }
  void failNextContextAcquisitions(int count) { m_acquireFailures = count; }
  void failNextContextDestructions(int count) { m_destroyFailures = count; }
  /// As a failing wait for the queued work: the thread leaves its context, gets the handle back
  /// and the release throws.
  void failNextContextReleases(int count) { m_releaseFailures = count; }
  /// False: events stay pending until `completeEvents`.
  void setEventsCompleteAtOnce(bool atOnce);
  void completeEvents();

  std::atomic<int64_t> contextsCreated{0};
  std::atomic<int64_t> contextsAcquired{0};
  std::atomic<int64_t> contextsReleased{0};
  std::atomic<int64_t> contextsDestroyed{0};
  std::atomic<int64_t> streamsCreated{0};
  std::atomic<int64_t> streamsDestroyed{0};
  std::atomic<int64_t> kernelLaunches{0};
  /// Contexts that exist now (created and not destroyed).
  int64_t liveContexts() const;

private:
  uint32_t errorCode(int device, uint32_t kind) const;
  int deviceOfThread() const;

  int m_apiType;
  std::vector<ScriptedDevice> m_devices;
  int m_reportedCount = -1;
  std::map<int32_t, std::string> m_errorTexts;
  bool m_countThrows = false;
  bool m_initThrows = false;
  std::atomic<int> m_createFailures{0};
  std::atomic<int> m_acquireFailures{0};
  std::atomic<int> m_destroyFailures{0};
  std::atomic<int> m_releaseFailures{0};

  mutable std::mutex m_stateMutex;
  uint64_t m_nextContext = 1;
  /// Context handle to its device number, for every live context.
  std::map<uint64_t, int> m_contexts;
  std::map<std::thread::id, uint64_t> m_current;
  bool m_eventsAtOnce = true;
  uint64_t m_nextEvent = 1;
  std::map<uint64_t, bool> m_events;
};
