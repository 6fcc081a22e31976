// The conformance suite of the GPU back ends, run against each kind of GPU that detection finds:
// OpenCL on PoCL's CPU device here, CUDA where an NVIDIA driver and device exist (skipped
// elsewhere). Allocation records and the allocation text, copies in every direction, a device
// conversion, events after long work, per-thread queues and fault injection with its log line.
#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/foundation/GPUMemoryStack.h"
#include "engine/gpu/CudaBackEnd.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPULayer.h"
#include "engine/gpu/OpenCLBackEnd.h"
#include "tests/support/ErrorLogCapture.h"
#include "tests/support/PoclGpuFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::HasSubstr;

constexpr const char *kAllocationText = "GPU failed to allocate the requested amount of memory.\n"
                                        "Try to reduce the amount of used GPU memory in Preferences > Performance.";

/// One kind of GPU under test.
struct BackEnd {
  int api;
  const char *name;
  /// The calling thread's current queue or stream.
  void *(*currentQueue)();
  /// A size above the largest allocation the current device grants.
  uint64_t (*tooLarge)();
};

void *openCLQueue() {
  return currentOpenCLBackEnd()->currentQueueForLaunch();
}
uint64_t openCLTooLarge() {
  return currentOpenCLBackEnd()->currentContext().maxAllocation + 1;
}
void *cudaQueue() {
  return currentCudaBackEnd()->currentStreamForLaunch();
}
// The CUDA driver grants no block beyond the device's memory.
uint64_t cudaTooLarge() {
  int64_t total = 0, free = 0;
  gpuApiTable[0]->getDeviceMemory(gpuApiTable[0]->getCurrentDeviceNumber(), -1, total, free);
  return uint64_t(total) + (uint64_t{1} << 30);
}

const BackEnd kBackEnds[] = {
    {1, "OpenCL", openCLQueue, openCLTooLarge},
    {0, "CUDA", cudaQueue, cudaTooLarge},
};

// Test names and failure messages show the back end's name.
void PrintTo(const BackEnd &backEnd, std::ostream *out) {
  *out << backEnd.name;
}

std::string backEndName(const ::testing::TestParamInfo<BackEnd> &info) {
  return info.param.name;
}

std::vector<std::string> linesWith(const std::string &text, const std::string &part) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos)
      found.push_back(line);
  return found;
}

/// The layer over the real drivers with every device enabled, two slots each. OpenCL must find
/// PoCL's device when ZI_OPENCL_ALLOW_CPU=1 is set (the test fails otherwise, so that CI cannot
/// lose GPU coverage silently); CUDA is skipped without a device.
class GPUApiConformance : public ::testing::TestWithParam<BackEnd> {
protected:
  void SetUp() override {
    stopGPULayer();
    liveGPUSettings = GPUSettings();
    const bool switchOn = admitOpenCLCpuDevicesForTests();
    startGPULayer(GPUDetectionHooks(), "GPU conformance");
    const BackEnd &backEnd = GetParam();
    const int devices = backEnd.api == 0 ? liveGPUSettings.cudaDeviceCount : liveGPUSettings.openCLDeviceCount;
    if (gpuDeviceManager() == nullptr || devices == 0 || gpuApiTable[backEnd.api] == nullptr) {
      if (backEnd.api == 1 && switchOn)
        FAIL() << "ZI_OPENCL_ALLOW_CPU=1 is set but no OpenCL device was found:\n" << gpuDetectionLog.text();
      GTEST_SKIP() << "no " << backEnd.name << " device";
    }
    GPUSettings settings = liveGPUSettings;
    for (int i = 0; i < settings.deviceCount; ++i)
      settings.deviceEnabled[i] = 1;
    settings.enabledDeviceCount = settings.deviceCount;
    settings.slotsPerDevice = 2;
    ASSERT_TRUE(gpuDeviceManager()->applySettings(settings, true));
    m_ready = true;
  }

  void TearDown() override {
    if (m_holding) {
      for (uint64_t handle : m_buffers)
        api().freeGPU(handle);
      m_buffers.clear();
      gpuManager->releaseDeviceSlot(true);
    }
    clearGPUFaults();
    stopGPULayer();
    liveGPUSettings = GPUSettings();
  }

  bool ready() const { return m_ready; }
  GPUApi &api() { return *gpuApiTable[GetParam().api]; }
  GPUMathModule &math() { return *gpuMathModuleTable[GetParam().api]; }

  /// Takes a slot of the back end's first device for the calling thread.
  bool acquireSlot() {
    GPUMemoryStack *stack = nullptr;
    int apiIndex = GetParam().api;
    m_holding = gpuManager->acquireDeviceSlot(stack, apiIndex, 0, true, true);
    return m_holding;
  }

  /// A device buffer of `bytes` bytes as a view of 4-byte elements, freed at tear-down.
  GPUBufferView buffer(uint64_t bytes) {
    GPUBufferView view;
    view.handle = api().mallocGPU(bytes);
    view.sizeLog2 = 2;
    m_buffers.push_back(view.handle);
    return view;
  }

private:
  bool m_ready = false;
  bool m_holding = false;
  std::vector<uint64_t> m_buffers;
};

TEST_P(GPUApiConformance, WithoutAContextCallsThrowThreadIsNotInitialized) {
  if (!ready())
    return;
  try {
    api().mallocGPU(256);
    FAIL() << "no throw";
  } catch (const GPUError &error) {
    EXPECT_EQ(gekThreadIsNotInitialized, error.kind());
    EXPECT_EQ(uint32_t(GetParam().api), error.apiIndex());
  }
}

TEST_P(GPUApiConformance, AllocationsAreRecordedAndTooLargeOnesRefusedWithTheUserText) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  resetGPUMallocStats();
  const uint64_t handle = api().mallocGPU(4096);
  const int device = api().getCurrentDeviceNumber();
  const GPUAllocationRecord record = gpuAllocationRecord(device, 0);
  EXPECT_TRUE(record.used);
  EXPECT_EQ(handle, record.second);
  EXPECT_EQ(4096, record.size);
  api().freeGPU(handle);
  EXPECT_FALSE(gpuAllocationRecord(device, 0).used);

  ErrorLogCapture log;
  try {
    api().mallocGPU(GetParam().tooLarge());
    FAIL() << "no throw";
  } catch (const GPUError &error) {
    EXPECT_STREQ(kAllocationText, error.what());
    EXPECT_EQ(gekNativeError, error.kind());
  }
  EXPECT_EQ(1u, linesWith(log.text(), "mallocGPU").size()) << log.text();
}

// A block freed by a thread without a context (a lost context's blocks, the memory stack's clean-up)
// is booked off its own device's records, here those of a second device, not device 0's.
TEST_P(GPUApiConformance, FreeWithoutAContextBooksTheBlocksOwnDevice) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  resetGPUMallocStats();
  const int device = api().getCurrentDeviceNumber();
  const int other = device + 1;
  const uint64_t kept = api().mallocGPU(4096);
  const uint64_t moved = api().mallocGPU(8192);
  UpdateMallocGPUStats(device, moved, 0, 0);
  UpdateMallocGPUStats(other, moved, 0, 8192);
  gpuManager->releaseDeviceSlot(true);
  {
    ErrorLogCapture log;
    try {
      api().freeGPU(moved);
    } catch (const GPUError &) {
      // CUDA's driver may refuse a free outside any context; the records are booked first.
    }
    EXPECT_EQ(0u, linesWith(log.text(), "UpdateMallocGPUStats").size()) << log.text();
  }
  EXPECT_FALSE(gpuAllocationRecord(other, 0).used);
  const GPUAllocationRecord record = gpuAllocationRecord(device, 0);
  EXPECT_TRUE(record.used);
  EXPECT_EQ(kept, record.second);
  ASSERT_TRUE(acquireSlot());
  api().freeGPU(kept);
  EXPECT_FALSE(gpuAllocationRecord(device, 0).used);
}

TEST_P(GPUApiConformance, PlainAndRectangleCopiesInEveryDirection) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  std::vector<uint8_t> host(1024);
  std::iota(host.begin(), host.end(), uint8_t(0));
  const GPUBufferView a = buffer(1024);
  const GPUBufferView b = buffer(1024);
  api().memcpyHtoD(host.data(), a, 1024);
  api().memcpyDtoD(a.handle, 16, b.handle, 0, 512);
  std::vector<uint8_t> back(1024, 0xEE);
  api().memcpyDtoH(b, back.data(), 512);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 512, host.begin() + 16));
  EXPECT_EQ(0xEE, back[512]);

  // 3 rows of 5 bytes from a host pitch of 20 at (2, 1) to a device pitch of 8 at (1, 2), byte
  // offset 64; device to device to byte offset 128; back out to a fresh host rectangle.
  GPUCopyRect rect;
  rect.hostXBytes = 2;
  rect.hostRow = 1;
  rect.hostPitch = 20;
  rect.deviceXBytes = 1;
  rect.deviceRow = 2;
  rect.devicePitch = 8;
  rect.widthBytes = 5;
  rect.rows = 3;
  std::vector<uint8_t> zeros(1024, 0);
  api().memcpyHtoD(zeros.data(), a, 1024);
  api().memcpyHtoD(zeros.data(), b, 1024);
  api().memcpyHtoDRect(host.data(), a.handle, 64, rect);
  api().memcpyDtoDRect(a.handle, 64, b.handle, 128, rect);
  std::vector<uint8_t> device(1024);
  api().memcpyDtoH(b, device.data(), 1024);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 5; ++col)
      EXPECT_EQ(host[size_t((1 + row) * 20 + 2 + col)], device[size_t(128 + (2 + row) * 8 + 1 + col)]);
  EXPECT_EQ(0, device[128 + 2 * 8]);
  EXPECT_EQ(0, device[128 + 2 * 8 + 6]);
  std::vector<uint8_t> out(100, 0xEE);
  api().memcpyDtoHRect(b.handle, 128, out.data(), rect);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 5; ++col)
      EXPECT_EQ(host[size_t((1 + row) * 20 + 2 + col)], out[size_t((1 + row) * 20 + 2 + col)]);
  EXPECT_EQ(0xEE, out[20 + 1]);
  EXPECT_EQ(0xEE, out[20 + 7]);
  EXPECT_EQ(0xEE, out[0]);
}

TEST_P(GPUApiConformance, BytesConvertToFloatsOnTheDevice) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  std::vector<uint8_t> bytes(1001);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = uint8_t(i * 7);
  const GPUBufferView raw = buffer(1024);
  const GPUBufferView floats = buffer(4096);
  api().memcpyHtoD(bytes.data(), raw, bytes.size());
  GPULaunch launch;
  launch.groupSize[0] = 64;
  launch.groups[0] = 4;
  math().convertU8ToFloat(launch, {raw.handle, 0}, {floats.handle, 0}, bytes.size());
  std::vector<float> out(bytes.size());
  api().memcpyDtoH(floats, out.data(), out.size() * 4);
  for (size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(float(bytes[i]), out[i]) << i;
}

TEST_P(GPUApiConformance, AnEventAfterLongWorkCompletesOnlyAfterTheWait) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  // Enough conversions of a few megabytes that the queue is still busy when the event is asked.
  constexpr uint64_t kSamples = uint64_t{4} << 20;
  const GPUBufferView floats = buffer(4 * kSamples);
  const GPUBufferView shorts = buffer(2 * kSamples);
  GPULaunch launch;
  launch.groupSize[0] = 64;
  launch.groups[0] = ((kSamples + 3) / 4 + 63) / 64;
  for (int i = 0; i < 8; ++i)
    math().convertFloatToU16(launch, {floats.handle, 0}, {shorts.handle, 0}, kSamples);
  uint64_t event = api().createEvent(1);
  EXPECT_EQ(0, api().getEventStatus(event));
  api().waitForGPUEventOnCPU(event);
  EXPECT_NE(0, api().getEventStatus(event));
  api().destroyEvent(&event);
  EXPECT_EQ(0u, event);
  api().synchronize();
}

TEST_P(GPUApiConformance, TwoThreadsKeepSeparateCurrentQueues) {
  if (!ready())
    return;
  void *queues[2] = {};
  void *afterOwnStream = nullptr;
  std::atomic<int> acquired{0};
  std::atomic<bool> release{false};
  const BackEnd backEnd = GetParam();
  auto worker = [&](int i) {
    GPUMemoryStack *stack = nullptr;
    int apiIndex = backEnd.api;
    if (!gpuManager->acquireDeviceSlot(stack, apiIndex, 0, true, true))
      return;
    GPUApi &own = *gpuApiTable[backEnd.api];
    queues[i] = backEnd.currentQueue();
    acquired.fetch_add(1);
    while (acquired.load() < 2 && !release.load())
      std::this_thread::yield();
    // A stream of its own on the first thread leaves the other's queue alone.
    uint64_t stream = 0;
    if (i == 0) {
      stream = own.createStream();
      own.setCurrentStream(stream);
      afterOwnStream = backEnd.currentQueue();
    }
    while (!release.load())
      std::this_thread::yield();
    if (i == 1) {
      EXPECT_EQ(queues[1], backEnd.currentQueue());
    }
    if (stream != 0) {
      own.setCurrentStream(0);
      own.destroyStream(stream);
    }
    gpuManager->releaseDeviceSlot(true);
  };
  std::thread first(worker, 0);
  std::thread second(worker, 1);
  while ((acquired.load() < 2 || afterOwnStream == nullptr) && !HasFailure())
    std::this_thread::yield();
  release = true;
  first.join();
  second.join();
  ASSERT_EQ(2, acquired.load());
  EXPECT_NE(queues[0], queues[1]);
  EXPECT_NE(queues[0], afterOwnStream);
  EXPECT_NE(queues[1], afterOwnStream);
}

// The N-th launch, allocation and copy each throw the driver's error once, with one error-log line
// that names it; the calls around it succeed.
TEST_P(GPUApiConformance, InjectedFaultsThrowOnceWithOneLogLineNamingTheDriversError) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const GPUBufferView floats = buffer(4096);
  const GPUBufferView bytes = buffer(1024);
  std::vector<uint8_t> host(1024, 1);
  struct Case {
    GPUFaultSite site;
    const char *operation;
    std::function<void()> call;
  };
  GPULaunch launch;
  launch.groupSize[0] = 64;
  launch.groups[0] = 4;
  const std::vector<Case> cases = {
      {GPUFaultSite::launch, "convertU8ToFloat",
       [&] {
         math().convertU8ToFloat(launch, {bytes.handle, 0}, {floats.handle, 0}, 1024);
       }},
      {GPUFaultSite::allocation, "mallocGPU", [&] { api().freeGPU(api().mallocGPU(256)); }},
      {GPUFaultSite::copy, "memcpyHtoD", [&] { api().memcpyHtoD(host.data(), bytes, 1024); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.operation);
    const int32_t native = injectedFaultNativeCode(c.site, GetParam().api);
    const char *driverName = api().getErrorString(native);
    ASSERT_NE(nullptr, driverName);
    injectGPUFault(c.site, 2, false);
    EXPECT_NO_THROW(c.call());
    ErrorLogCapture log;
    try {
      c.call();
      ADD_FAILURE() << "no throw";
    } catch (const GPUError &error) {
      EXPECT_EQ(gekNativeError, error.kind());
      EXPECT_EQ(native, error.nativeCode());
      EXPECT_THAT(error.what(), HasSubstr(driverName));
    }
    const std::string text = log.text();
    const std::vector<std::string> lines = linesWith(text, driverName);
    ASSERT_EQ(1u, lines.size()) << text;
    EXPECT_THAT(lines[0], HasSubstr("GPU error at "));
    EXPECT_THAT(lines[0], HasSubstr(" in " + std::string(c.operation) + "(.)"));
    EXPECT_NO_THROW(c.call());
    clearGPUFaults();
  }
  api().synchronize();
}

INSTANTIATE_TEST_SUITE_P(BackEnds, GPUApiConformance, ::testing::ValuesIn(kBackEnds), backEndName);

} // namespace
