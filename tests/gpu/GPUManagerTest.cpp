// The GPU manager over scripted back ends: detection, slots, contexts, usable memory, error counts
// and the settings application.
#include "engine/foundation/GPUMemoryStack.h"
#include "engine/gpu/GPUErrors.h"
#include "tests/support/GpuLayerFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::HasSubstr;

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// occurs twice in "aaa".
int countOf(const std::string &text, const std::string &part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

ScriptedDevice device(const char *name, int64_t totalMb = 1024, int64_t freeMb = -1) {
  ScriptedDevice d;
  d.name = name;
  d.totalBytes = totalMb << 20;
  // Sizes are given in MiB and shifted to bytes. A negative free size stays -1, which marks it as
  // unknown; shifting it would turn it into some other number.
  d.freeBytes = freeMb < 0 ? -1 : freeMb << 20;
  return d;
}

/// A thread that takes a slot and holds it until the holder is destroyed.
class SlotHolder {
public:
  explicit SlotHolder(uint64_t passLimit = 0) {
    // Started in the constructor's body, not in the initialiser list. m_thread is declared before
    // the flags, so a thread started there could use them before they exist.
    m_thread = std::thread([this, passLimit] {
      GPUMemoryStack *stack = nullptr;
      int api = 0;
      m_acquired = gpuManager->acquireDeviceSlot(stack, api, passLimit, true, false);
      m_device = gpuManager->deviceIndexOfThread();
      // Stored last. The constructor waits for this flag, so m_acquired and m_device, which are
      // not atomic, are complete when another thread reads them.
      m_ready = true;
      while (!m_release.load())
        std::this_thread::yield();
      // Released on the thread that acquired it, because the manager keeps the held slot per
      // thread.
      gpuManager->releaseDeviceSlot(true);
    });
    // Waits for the attempt, not for success: a refused request also ends the wait, and acquired()
    // tells the two apart.
    while (!m_ready.load())
      std::this_thread::yield();
  }
  ~SlotHolder() {
    // The flag must be set before the join, or the thread would yield forever and the join would
    // never return.
    m_release = true;
    m_thread.join();
  }
  bool acquired() const { return m_acquired; }
  int device() const { return m_device; }

private:
  std::thread m_thread;
  std::atomic<bool> m_ready{false};
  std::atomic<bool> m_release{false};
  bool m_acquired = false;
  int m_device = -1;
};

/// Runs `work` on a new thread and waits for it.
template <class Work> void onOtherThread(Work work) {
  // A new thread holds no slot yet. An exception that leaves `work` would end the process, and a
  // failing ASSERT inside it returns only from `work`, not from the test.
  std::thread thread(work);
  thread.join();
}

TEST(GpuManagerDetection, OneCudaAndOneOpenCLDevice) {
  ScriptedGpuLayer layer({device("Green")}, {device("Red")});
  ASSERT_NE(gpuDeviceManager(), nullptr);
  EXPECT_EQ(gpuManager, gpuDeviceManager());
  EXPECT_EQ(liveGPUSettings.deviceCount, 2);
  EXPECT_EQ(liveGPUSettings.cudaDeviceCount, 1);
  EXPECT_EQ(liveGPUSettings.openCLDeviceCount, 1);
  // The slots exist for both passes of both devices before any device is enabled.
  EXPECT_EQ(layer.manager().slotCount(), 4u);
  ASSERT_TRUE(layer.enableAll(2));

  // Slots 0-3 serve devices 0, 1, 0, 1 in passes 0, 0, 1, 1: four threads take them in order.
  const int expectedDevice[4] = {0, 1, 0, 1};
  const int expectedApi[4] = {0, 1, 0, 1};
  std::vector<std::thread> holders;
  std::atomic<int> step{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < 4; ++i) {
    // Thread i starts only when thread i - 1 has its slot. Without this the threads would race and
    // the expected device for each i would not be fixed.
    while (step.load() != i)
      std::this_thread::yield();
    // i is captured by value because the loop goes on while the thread still uses it; everything
    // else outlives the threads, which are joined below.
    holders.emplace_back([&, i] {
      GPUMemoryStack *stack = nullptr;
      int api = -1;
      EXPECT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
      EXPECT_NE(stack, nullptr);
      EXPECT_EQ(gpuManager->deviceIndexOfThread(), expectedDevice[i]);
      EXPECT_EQ(api, expectedApi[i]);
      EXPECT_EQ(gpuManager->apiIndexOfThread(), expectedApi[i]);
      EXPECT_EQ(currentGpuApi(), gpuApiTable[expectedApi[i]]);
      EXPECT_NE(currentGPUThreadRecord(), nullptr);
      // Raised even when an expectation above failed, since EXPECT does not return, so a failure
      // cannot leave the main thread waiting.
      step += 1;
      while (!release.load())
        std::this_thread::yield();
      gpuManager->releaseDeviceSlot(true);
    });
  }
  while (step.load() != 4)
    std::this_thread::yield();
  EXPECT_EQ(gpuManager->countFreeDeviceSlots(0), 0u);
  release = true;
  for (std::thread &holder : holders)
    holder.join();
  EXPECT_EQ(layer.manager().freeSlotCount(), 4u);
  // The main thread never took a slot itself. It sees the answers for a thread without one: API 0,
  // device -1 and no record, whatever the other threads held.
  EXPECT_EQ(gpuManager->apiIndexOfThread(), 0);
  EXPECT_EQ(gpuManager->deviceIndexOfThread(), -1);
  EXPECT_EQ(currentGPUThreadRecord(), nullptr);
}

TEST(GpuManagerDetection, ThrowingCudaTestDropsCuda) {
  ScriptedDevice broken = device("Green");
  broken.test = ScriptedDevice::Test::throwGpuError;
  // The first CUDA device passes its test and is still dropped, because the second one throws and
  // takes the whole API with it.
  ScriptedGpuLayer layer({device("Green"), broken}, {device("Red")});
  EXPECT_EQ(gpuApiTable[0], nullptr);
  EXPECT_EQ(liveGPUSettings.cudaDeviceCount, 0);
  EXPECT_EQ(liveGPUSettings.openCLDeviceCount, 1);
  EXPECT_EQ(liveGPUSettings.deviceCount, 1);
  // With CUDA gone, the OpenCL device moves to index 0 of the device list; its number within its
  // own API is 0 as well.
  EXPECT_EQ(liveGPUSettings.deviceNumbers[0], 0);
  EXPECT_EQ(GPUDeviceManager::deviceDisplayName(0), "Red");
  // The error text went to the detection log, not the error log.
  EXPECT_THAT(gpuDetectionLog.text(), HasSubstr("in testDevice(.)"));
}

TEST(GpuManagerDetection, DeviceLimitAndFailedTests) {
  ScriptedDevice failing = device("Weak");
  failing.test = ScriptedDevice::Test::fail;
  // The limit of 4 counts devices in use. A, B and C take three places and D the fourth; "Weak"
  // fails its test and takes none. E and F are then too many.
  ScriptedGpuLayer layer({device("A"), failing, device("B"), device("C")}, {device("D"), device("E"), device("F")}, 4);
  const std::string log = gpuDetectionLog.text();
  EXPECT_EQ(countOf(log, "Check failed - will not use the device\n"), 1);
  EXPECT_EQ(countOf(log, "Check passed - will attempt to use the device\n"), 4);
  EXPECT_EQ(countOf(log, "Too many GPUs -- will not use the device\n"), 2);
  EXPECT_EQ(liveGPUSettings.cudaDeviceCount, 3);
  EXPECT_EQ(liveGPUSettings.openCLDeviceCount, 1);
  EXPECT_EQ(liveGPUSettings.deviceNumbers[1], 2); // "Weak" is device number 1 and was left out
  // Entry 3 is D, the first OpenCL device: numbers start again at 0 for each API.
  EXPECT_EQ(liveGPUSettings.deviceNumbers[3], 0);
  // Searching backwards from position 0 can match only at the start, so this checks that the log
  // begins with the text.
  EXPECT_EQ(log.rfind("Scripted GPU layer\n\nScripted CUDA driver started.\nChecking CUDA GPU #1:\n", 0), 0u);
  // With no stored text every device starts disabled.
  EXPECT_EQ(liveGPUSettings.enabledDeviceCount, 0);
  GPUMemoryStack *stack = nullptr;
  int api = 0;
  EXPECT_FALSE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
}

// The hooks are plain functions and cannot capture anything, so they record their calls and take
// their answer through these globals.
std::vector<std::string> g_hookCalls;
bool g_cudaAllowed = true;

bool cudaAllowedHook(std::string *log) {
  g_hookCalls.push_back("cudaAllowed");
  *log += "Looking for CUDA\n";
  return g_cudaAllowed;
}
void cudaStartingHook() {
  g_hookCalls.push_back("cudaStarting");
}
void cudaStartedHook() {
  g_hookCalls.push_back("cudaStarted");
}
bool openCLAllowedHook(std::string *log) {
  g_hookCalls.push_back("openCLAllowed");
  *log += "Looking for OpenCL\n";
  return true;
}
void openCLStartingHook() {
  g_hookCalls.push_back("openCLStarting");
}
void openCLStartedHook() {
  g_hookCalls.push_back("openCLStarted");
}

TEST(GpuManagerDetection, HooksInOrder) {
  GPUDetectionHooks hooks;
  hooks.cudaAllowed = cudaAllowedHook;
  hooks.cudaStarting = cudaStartingHook;
  hooks.cudaStarted = cudaStartedHook;
  hooks.openCLAllowed = openCLAllowedHook;
  hooks.openCLStarting = openCLStartingHook;
  hooks.openCLStarted = openCLStartedHook;
  // `calls` lists the hooks expected for both APIs; the OpenCL half is the same whatever happened
  // to CUDA.
  struct Case {
    bool cudaAllowed;
    bool cudaDevices;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {true, true, {"cudaAllowed", "cudaStarting", "cudaStarted", "openCLAllowed", "openCLStarting", "openCLStarted"}},
      // A failed driver start still reaches the after hook.
      {true, false, {"cudaAllowed", "cudaStarting", "cudaStarted", "openCLAllowed", "openCLStarting", "openCLStarted"}},
      // A refusing allowed hook: no other hook of its API.
      {false, true, {"cudaAllowed", "openCLAllowed", "openCLStarting", "openCLStarted"}},
  };
  for (const Case &c : cases) {
    // Cleared before the layer is built, because the hooks run during its construction.
    g_hookCalls.clear();
    g_cudaAllowed = c.cudaAllowed;
    std::vector<ScriptedDevice> cuda;
    if (c.cudaDevices)
      cuda.push_back(device("Green"));
    // Destroyed at the end of each round, so the next case detects from the beginning.
    ScriptedGpuLayer layer(cuda, {device("Red")}, 16, hooks);
    EXPECT_EQ(g_hookCalls, c.calls);
    // Present in the refused case too: what the hook wrote is kept even when it answers no.
    EXPECT_THAT(gpuDetectionLog.text(), HasSubstr("Looking for CUDA\n"));
    EXPECT_EQ(liveGPUSettings.cudaDeviceCount, c.cudaAllowed && c.cudaDevices ? 1 : 0);
  }
}

// Starts the layer over back ends of `reported` devices, all like `model`.
void startWithManyDevices(const ScriptedDevice &model, int reported) {
  // A start while a layer runs detects nothing new, so the layer of the calling test has to go
  // first.
  stopGPULayer();
  GPUDetectionSetup setup;
  setup.cudaStart = scriptedCudaStart;
  setup.openCLStart = scriptedOpenCLStart;
  setup.deviceLimit = 16;
  for (int api = 0; api < 2; ++api) {
    // The function is stored in the setup and called after this loop, so it captures by value; a
    // reference to `api` would dangle by then.
    std::function<GPUApi *()> create = [model, reported, api] {
      auto *backEnd = new ScriptedGpuApi(api, {model});
      // A single scripted device answers for all reported ones, so a large count needs no long
      // list.
      backEnd->setReportedDeviceCount(reported);
      return backEnd;
    };
    (api == 0 ? setup.createCuda : setup.createOpenCL) = create;
  }
  // Puts all settings back to their defaults, so the counts checked later can come only from the
  // new detection.
  liveGPUSettings = GPUSettings();
  startGPULayerWith(GPUDetectionHooks(), "Scripted GPU layer", setup);
}

TEST(GpuManagerDetection, BackEndDevicesAreCountedUpTo127) {
  // Starts an empty layer that the next call replaces. Its destructor stops whichever layer is
  // running at the end of the test.
  ScriptedGpuLayer layer({}, {});
  startWithManyDevices(device("Short"), 200);
  const std::string log = gpuDetectionLog.text();
  EXPECT_EQ(liveGPUSettings.cudaDeviceCount, 16);
  EXPECT_EQ(liveGPUSettings.openCLDeviceCount, 0);
  // Device number 127 would mean "no particular device" in an error code: it is never tested.
  EXPECT_EQ(countOf(log, "Checking CUDA GPU #127:"), 1);
  // The log counts from 1, so "#127" is device number 126, the last one examined, and "#128" would
  // be number 127.
  EXPECT_EQ(countOf(log, "Checking CUDA GPU #128:"), 0);
  // The CUDA back end has 127 counted devices with 16 in use, which leaves 111 refused. All 127
  // OpenCL devices are refused too, 238 in total.
  EXPECT_EQ(countOf(log, "Too many GPUs -- will not use the device\n"), 127 - 16 + 127);
}

TEST(GpuManagerDetection, LongNamesFillTheLogToItsEnd) {
  ScriptedGpuLayer layer({}, {});
  ScriptedDevice longName;
  longName.name = std::string(200, 'n');
  longName.secondName = std::string(200, 's');
  // 16 devices in use and the rest of two full back ends logged as too many: well past the buffer.
  startWithManyDevices(longName, 127);
  // Text beyond the capacity is dropped, and one byte stays reserved for the terminating zero
  // checked next.
  EXPECT_EQ(gpuDetectionLog.length(), size_t(kGpuDetectionLogBytes - 1));
  EXPECT_EQ(gpuDetectionLog.text()[kGpuDetectionLogBytes - 1], '\0');
  // A full log does not stop detection: the device list is the same as with short names.
  EXPECT_EQ(liveGPUSettings.deviceCount, 16);
}

TEST(GpuManagerSlots, HolderKeepsItsSlotAndPassLimits) {
  ScriptedGpuLayer layer({device("A"), device("B")}, {});
  ASSERT_TRUE(layer.enableAll(1));
  GPUMemoryStack *stack = nullptr;
  int api = 0;
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
  const int held = gpuManager->deviceIndexOfThread();
  // Set to a non-null value that is never used, so the null below shows that the refused request
  // cleared it.
  GPUMemoryStack *second = reinterpret_cast<GPUMemoryStack *>(1);
  // A thread holds at most one slot: a second request is refused even though the other device is
  // free, and the first slot stays its own.
  EXPECT_FALSE(gpuManager->acquireDeviceSlot(second, api, 0, true, false));
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(gpuManager->deviceIndexOfThread(), held);

  // One slot per device: the other device's first pass is left, then nothing.
  EXPECT_EQ(gpuManager->countFreeDeviceSlots(0), 1u);
  // A limit of 0 falls back to the slots per device from the settings, here 1, which leaves one
  // slot. A limit of 2 opens both passes: four slots less the held one.
  EXPECT_EQ(gpuManager->countFreeDeviceSlots(2), 3u);
  onOtherThread([] {
    GPUMemoryStack *s = nullptr;
    int a = 0;
    EXPECT_TRUE(gpuManager->acquireDeviceSlot(s, a, 0, true, false));
    EXPECT_EQ(gpuManager->deviceIndexOfThread(), 1);
    // A third thread is needed, because the main thread and this one already hold a slot each.
    onOtherThread([] {
      GPUMemoryStack *t = nullptr;
      int b = 0;
      // Both first-pass slots are taken, so a limit of 1 finds nothing, while 2 reaches the second
      // pass. The limit given here overrides the settings' one slot per device.
      EXPECT_FALSE(gpuManager->acquireDeviceSlot(t, b, 1, true, false));
      EXPECT_TRUE(gpuManager->acquireDeviceSlot(t, b, 2, true, false));
      EXPECT_EQ(gpuManager->deviceIndexOfThread(), 0); // slot 2: device 0, second pass
      gpuManager->releaseDeviceSlot(true);
    });
    gpuManager->releaseDeviceSlot(true);
  });
  gpuManager->releaseDeviceSlot(true);
  EXPECT_EQ(layer.manager().freeSlotCount(), 4u);
}

TEST(GpuManagerSlots, OnlyGivenApi) {
  ScriptedGpuLayer layer({device("A")}, {device("B")});
  ASSERT_TRUE(layer.enableAll(1));
  GPUMemoryStack *stack = nullptr;
  // Used in both directions: it names the wanted API on entry, as the last argument asks, and
  // reports the API of the slot on return.
  int api = 1;
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, true));
  EXPECT_EQ(api, 1);
  // Slot 0 is free and comes first, but its device is a CUDA one and is passed over.
  EXPECT_EQ(gpuManager->deviceIndexOfThread(), 1);
  gpuManager->releaseDeviceSlot(true);
}

TEST(GpuManagerSlots, ContextIsCreatedOnceAndReacquired) {
  ScriptedGpuLayer layer({device("A")}, {});
  ASSERT_TRUE(layer.enableAll(1));
  ScriptedGpuApi &cuda = *layer.cuda();
  GPUThreadRecord *first = nullptr;
  // The threads run one after another and get the same slot. The first creates its context and the
  // next two take over the saved one: one creation, two acquisitions, three releases.
  for (int round = 0; round < 3; ++round) {
    onOtherThread([&] {
      GPUMemoryStack *stack = nullptr;
      int api = 0;
      ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
      if (round == 0)
        first = currentGPUThreadRecord();
      // The record belongs to the slot's context and not to the thread, so each later thread sees
      // the same pointer.
      EXPECT_EQ(currentGPUThreadRecord(), first);
      EXPECT_EQ(cuda.getCurrentDeviceNumber(), 0);
      gpuManager->releaseDeviceSlot(true);
    });
  }
  EXPECT_EQ(cuda.contextsCreated.load(), 1);
  EXPECT_EQ(cuda.contextsAcquired.load(), 2);
  EXPECT_EQ(cuda.contextsReleased.load(), 3);
  EXPECT_TRUE(layer.manager().slotHasSavedContext(0));
}

TEST(GpuManagerSlots, QuietContextFailureLeavesTheSlotFree) {
  ScriptedGpuLayer layer({device("A")}, {});
  ASSERT_TRUE(layer.enableAll(1));
  ScriptedGpuApi &cuda = *layer.cuda();
  GPUMemoryStack *stack = nullptr;
  int api = 0;
  cuda.failNextContextCreations(1);
  ::testing::internal::CaptureStdout();
  // With the fourth argument true, the failed creation becomes a plain refusal instead of an
  // exception, and the slot is free again.
  EXPECT_FALSE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(stack, nullptr);
  EXPECT_EQ(layer.manager().freeSlotCount(), 2u);

  // A saved context that fails to come back stays saved; without quiet the error passes on.
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
  gpuManager->releaseDeviceSlot(true);
  cuda.failNextContextAcquisitions(1);
  ::testing::internal::CaptureStdout();
  // With that argument false, the same kind of failure reaches the caller as a GPUError.
  EXPECT_THROW(gpuManager->acquireDeviceSlot(stack, api, 0, false, false), GPUError);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(layer.manager().freeSlotCount(), 2u);
  EXPECT_TRUE(layer.manager().slotHasSavedContext(0));
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
  // Still one: the failed creation is not counted, and the last acquisition reused the saved
  // context instead of making another.
  EXPECT_EQ(cuda.contextsCreated.load(), 1);
  gpuManager->releaseDeviceSlot(true);
}

TEST(GpuManagerSlots, UsableMemory) {
  ScriptedGpuLayer layer({device("Unknown free", 1000, -1), device("Known free", 1000, 400)}, {});
  GPUSettings settings = liveGPUSettings;
  settings.deviceEnabled[0] = settings.deviceEnabled[1] = 1;
  settings.enabledDeviceCount = 2;
  settings.memoryPercent[0] = 50;
  settings.memoryPercent[1] = 90;
  settings.slotsPerDevice = 2;
  ASSERT_TRUE(layer.manager().applySettings(settings, true));
  // This thread holds no slot yet, so there is no device to answer for.
  EXPECT_EQ(gpuManager->usableDeviceMemory(), 0u);

  GPUMemoryStack *stack = nullptr;
  int api = 0;
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
  EXPECT_EQ(gpuManager->usableDeviceMemory(), uint64_t(500) << 20); // unknown free: percent of total
  gpuManager->releaseDeviceSlot(true);

  // Device 1 while another thread holds device 0's first slot; a block pushed on its stack.
  SlotHolder other(1);
  // Declared after the layer and so destroyed before it: the helper thread gives its slot back
  // while the manager still exists.
  ASSERT_TRUE(other.acquired());
  // A limit of 1 leaves only device 1, because the helper holds the first-pass slot of device 0.
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 1, true, false));
  ASSERT_EQ(gpuManager->deviceIndexOfThread(), 1);
  GPUBufferView view;
  view.sizeLog2 = 2;
  stack->pushList({{&view, 1024}});
  // Read from the stack because the block it reserves may be larger than the 1024 bytes asked for.
  const uint64_t held = uint64_t(stack->totalBlockBytes());
  // Memory the stack already holds counts as usable on top of the free 400 MiB, and the 90 percent
  // apply to the sum. The check is for exact equality, so the arithmetic must stay in float, as
  // written.
  const float expected = 0.9f * float((uint64_t(400) << 20) + held);
  EXPECT_EQ(gpuManager->usableDeviceMemory(), uint64_t(expected));
  int64_t total = 0, free = 0;
  bool known = false;
  layer.manager().getDeviceMemory(1, total, free, known);
  EXPECT_TRUE(known);
  // The free figure also includes the blocks held by the stack, but not the percentage.
  EXPECT_EQ(free, (int64_t(400) << 20) + int64_t(held));
  stack->pop();
  gpuManager->releaseDeviceSlot(true);
}

TEST(GpuManagerSlots, UsableMemoryIsForgottenWhenTheDeviceIsIdle) {
  ScriptedGpuLayer layer({device("A", 1000, 400)}, {});
  ASSERT_TRUE(layer.enableAll(2));
  GPUMemoryStack *stack = nullptr;
  int api = 0;
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
  const uint64_t before = gpuManager->usableDeviceMemory();
  gpuManager->releaseDeviceSlot(true);
  // A changed percent counts from the device's next busy period on.
  GPUSettings settings = liveGPUSettings;
  // Applied while no slot is held, so it takes effect at once.
  settings.memoryPercent[0] = 50;
  ASSERT_TRUE(layer.manager().applySettings(settings, true));
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
  // The free memory is unchanged and only the percentage fell. A figure kept from the first
  // holding would equal `before` and fail here.
  EXPECT_LT(gpuManager->usableDeviceMemory(), before);
  gpuManager->releaseDeviceSlot(true);
}

TEST(GpuManagerSlots, ThirdErrorDisablesTheDeviceOnce) {
  ScriptedGpuLayer layer({device("A")}, {device("B")});
  ASSERT_TRUE(layer.enableAll(1));
  GPUMemoryStack *stack = nullptr;
  int api = 0;
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
  ::testing::internal::CaptureStdout();
  // Two more errors than it takes to disable the device: they are still counted, but the message
  // must not come again.
  for (int i = 0; i < 5; ++i)
    gpuManager->countDeviceError();
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(countOf(log, "Too many errors, disabling GPU device..."), 1);
  EXPECT_EQ(deviceErrorCounts[0], 5u);
  // The device is switched off while this thread still holds its slot; the slot remains valid
  // until the release below.
  EXPECT_EQ(liveGPUSettings.deviceEnabled[0], 0);
  EXPECT_EQ(liveGPUSettings.enabledDeviceCount, 1);
  gpuManager->releaseDeviceSlot(true);
  // Clears the counts only. The device stays disabled, as the next acquisition shows by landing on
  // device 1.
  layer.manager().resetErrorCounts();
  EXPECT_EQ(deviceErrorCounts[0], 0u);
  // The disabled device's slots are not handed out.
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
  EXPECT_EQ(gpuManager->deviceIndexOfThread(), 1);
  gpuManager->releaseDeviceSlot(true);
}

// A release whose wait for the queued work fails (a sticky kernel fault) loses the context: it
// and its device blocks go, the slot is free for a fresh context, and settings apply.
TEST(GpuManagerSlots, FailedReleaseLosesTheContextAndFreesTheSlot) {
  // `settingsWaiting` adds a changed record that can be applied only once the slot is free, so the
  // failing release has to finish that work as well.
  struct Case {
    const char *name;
    bool quiet;
    bool settingsWaiting;
  } cases[] = {{"quiet", true, false}, {"settings waiting", true, true}, {"not quiet", false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedGpuLayer layer({device("A")}, {});
    ASSERT_TRUE(layer.enableAll(1));
    // As in the plug-in: the slot's device blocks stay for its next owner.
    liveGPUSettings.freeEmptyBlocksOnRelease = 0;
    ScriptedGpuApi &cuda = *layer.cuda();
    // Copied after the line above changed the live settings, so the two records differ only in the
    // memory percentage.
    GPUSettings changed = liveGPUSettings;
    changed.memoryPercent[0] = 60;
    cuda.failNextContextReleases(1);
    bool threw = false;
    std::string log;
    onOtherThread([&] {
      GPUMemoryStack *stack = nullptr;
      int api = 0;
      ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
      GPUBufferView view;
      view.sizeLog2 = 2;
      stack->pushList({{&view, 4096}});
      stack->pop();
      // The popped block stays allocated, which gives the later check for zero live buffers
      // something to prove.
      ASSERT_EQ(cuda.liveBuffers(), 1);
      if (c.settingsWaiting) {
        // Refused for now, since this thread holds a slot; the record waits for the release.
        EXPECT_FALSE(layer.manager().applySettings(changed, true));
      }
      ::testing::internal::CaptureStdout();
      try {
        gpuManager->releaseDeviceSlot(c.quiet);
      } catch (const GPUError &) {
        // Caught on this thread, because an exception leaving a thread's function ends the
        // process.
        threw = true;
      }
      log = ::testing::internal::GetCapturedStdout();
    });
    EXPECT_EQ(threw, !c.quiet);
    // Printed once in each case, whether the error was swallowed or passed on.
    EXPECT_EQ(countOf(log, "releaseContext"), 1) << log;
    // The slot counts as free even though its release failed; otherwise the device would lose a
    // slot for good.
    EXPECT_EQ(layer.manager().freeSlotCount(), layer.manager().slotCount());
    EXPECT_FALSE(layer.manager().slotHasSavedContext(0));
    EXPECT_EQ(cuda.liveContexts(), 0);
    EXPECT_EQ(cuda.liveBuffers(), 0);
    EXPECT_FALSE(layer.manager().settingsPending());
    // 60 shows that the waiting record was applied during the failing release; the other cases
    // keep the 100 from the start.
    EXPECT_EQ(liveGPUSettings.memoryPercent[0], c.settingsWaiting ? 60u : 100u);
    changed.memoryPercent[0] = 70;
    // Succeeds at once only if nothing still counts as held after the lost context.
    EXPECT_TRUE(layer.manager().applySettings(changed, true));
    onOtherThread([&] {
      GPUMemoryStack *stack = nullptr;
      int api = 0;
      ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
      EXPECT_EQ(gpuManager->deviceIndexOfThread(), 0);
      gpuManager->releaseDeviceSlot(true);
    });
    // The first context was lost, so the slot needed a second one, which is then saved in the
    // normal way.
    EXPECT_EQ(cuda.contextsCreated.load(), 2);
    EXPECT_TRUE(layer.manager().slotHasSavedContext(0));
  }
}

TEST(GpuManagerSettings, ApplyEqualPendingAndReplaced) {
  ScriptedGpuLayer layer({device("A")}, {device("B")});
  ASSERT_TRUE(layer.enableAll(1));
  ScriptedGpuApi &cuda = *layer.cuda();
  // A record equal to the live one needs no change and counts as applied.
  EXPECT_TRUE(layer.manager().applySettings(liveGPUSettings, false));

  GPUMemoryStack *stack = nullptr;
  int api = 0;
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
  // Released and taken again, so the slot now has a context that was saved once and is in use,
  // which the settings change must later destroy.
  gpuManager->releaseDeviceSlot(true);
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));

  GPUSettings first = liveGPUSettings;
  first.memoryPercent[0] = 60;
  GPUSettings second = liveGPUSettings;
  second.memoryPercent[0] = 70;
  // False means the record is waiting, not rejected. Only one can wait, so `second` below replaces
  // `first`.
  EXPECT_FALSE(layer.manager().applySettings(first, false));
  EXPECT_TRUE(layer.manager().applySettings(first, false)); // the waiting record itself
  EXPECT_FALSE(layer.manager().applySettings(second, false));
  // While the slot is held, the live settings stay as they were.
  EXPECT_EQ(liveGPUSettings.memoryPercent[0], 100u);
  EXPECT_TRUE(layer.manager().settingsPending());

  gpuManager->releaseDeviceSlot(true);
  // The release of the last held slot applies the waiting record. The value goes from 100 to 70;
  // the replaced 60 never takes effect.
  EXPECT_EQ(liveGPUSettings.memoryPercent[0], 70u);
  EXPECT_FALSE(layer.manager().settingsPending());
  // The saved context was destroyed on the way.
  EXPECT_EQ(cuda.contextsDestroyed.load(), 1);
  EXPECT_EQ(cuda.liveContexts(), 0);
  EXPECT_FALSE(layer.manager().slotHasSavedContext(0));
}

TEST(GpuManagerSettings, TryApplyNeverLeavesARecordWaiting) {
  ScriptedGpuLayer layer({device("A")}, {device("B")});
  ASSERT_TRUE(layer.enableAll(1));
  GPUDeviceManager &manager = layer.manager();
  GPUSettings other = liveGPUSettings;
  other.memoryPercent[0] = 60;

  GPUMemoryStack *stack = nullptr;
  int api = 0;
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
  // The live record needs no change, even while a slot is held.
  EXPECT_TRUE(manager.tryApplySettings(liveGPUSettings, true));
  // Unlike applySettings, a refusal here leaves nothing behind, so the release below changes
  // nothing and the value stays 100.
  EXPECT_FALSE(manager.tryApplySettings(other, true));
  EXPECT_FALSE(manager.settingsPending());
  gpuManager->releaseDeviceSlot(true);
  EXPECT_EQ(liveGPUSettings.memoryPercent[0], 100u);

  // A record another caller left waiting stays the waiting one.
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
  GPUSettings waiting = liveGPUSettings;
  waiting.memoryPercent[0] = 70;
  EXPECT_FALSE(manager.applySettings(waiting, true));
  // The refused attempt neither becomes the waiting record nor removes it: after the release the
  // value is 70, not 60.
  EXPECT_FALSE(manager.tryApplySettings(other, true));
  EXPECT_TRUE(manager.settingsPending());
  gpuManager->releaseDeviceSlot(true);
  EXPECT_EQ(liveGPUSettings.memoryPercent[0], 70u);

  // Idle: applied at once.
  EXPECT_TRUE(manager.tryApplySettings(other, true));
  EXPECT_EQ(liveGPUSettings.memoryPercent[0], 60u);
}

TEST(GpuManagerSettings, FailedContextDestructionKeepsTheContext) {
  ScriptedGpuLayer layer({device("A")}, {});
  ASSERT_TRUE(layer.enableAll(1));
  GPUMemoryStack *stack = nullptr;
  int api = 0;
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
  gpuManager->releaseDeviceSlot(true);
  layer.cuda()->failNextContextDestructions(1);
  GPUSettings changed = liveGPUSettings;
  changed.memoryPercent[0] = 80;
  ::testing::internal::CaptureStdout();
  // No slot is held, yet the change is refused, because applying it first requires the saved
  // context to be destroyed.
  EXPECT_FALSE(layer.manager().applySettings(changed, true));
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(layer.manager().slotHasSavedContext(0));
  // Both slots are free again, so the failure does not block later use of the device.
  EXPECT_EQ(layer.manager().freeSlotCount(), 2u);
  // The manager's destructor destroys it at the stop.
}

TEST(GpuManagerSettings, DevicePartStaysDetections) {
  ScriptedGpuLayer layer({device("A")}, {device("B")});
  // Plays a stored record that describes other hardware. The counts and device numbers must come
  // from detection, or the indices would point at devices that do not exist.
  GPUSettings foreign = liveGPUSettings;
  foreign.deviceCount = 9;
  foreign.cudaDeviceCount = 9;
  foreign.deviceNumbers[1] = 7;
  layer.manager().applySettings(foreign, true);
  EXPECT_EQ(liveGPUSettings.deviceCount, 2);
  EXPECT_EQ(liveGPUSettings.cudaDeviceCount, 1);
  // B is the first OpenCL device, so its number within that API is 0 and the 7 is ignored.
  EXPECT_EQ(liveGPUSettings.deviceNumbers[1], 0);
}

TEST(GpuManagerStart, NothingWhileGpuUseIsOff) {
  // An earlier layer has to be gone, because a start on top of a running one would return early
  // and prove nothing.
  stopGPULayer();
  liveGPUSettings = GPUSettings();
  liveGPUSettings.useGPU = 0;
  GPUDetectionSetup setup;
  setup.cudaStart = scriptedCudaStart;
  setup.createCuda = [] { return new ScriptedGpuApi(0, {ScriptedDevice()}); };
  // With GPU use off the start returns false and leaves neither a manager nor a back end, although
  // the setup offers a working device.
  EXPECT_FALSE(startGPULayerWith(GPUDetectionHooks(), "off", setup));
  EXPECT_EQ(gpuDeviceManager(), nullptr);
  EXPECT_EQ(gpuApiTable[0], nullptr);
  // Turns GPU use back on through the defaults, which the layer below needs to start.
  liveGPUSettings = GPUSettings();
  // A second start while the layer runs detects nothing again.
  ScriptedGpuLayer layer({ScriptedDevice()}, {});
  GPUDeviceManager *first = gpuDeviceManager();
  // Returns true because a layer is running, and the unchanged manager pointer shows that the new
  // setup was not used.
  EXPECT_TRUE(startGPULayerWith(GPUDetectionHooks(), "again", setup));
  EXPECT_EQ(gpuDeviceManager(), first);
}

TEST(GpuManagerStop, DestroysContextsAndBackEnds) {
  // Held through a pointer so that it can be destroyed in the middle of the test and the globals
  // checked afterwards.
  auto layer = std::make_unique<ScriptedGpuLayer>(std::vector<ScriptedDevice>{device("A")},
                                                  std::vector<ScriptedDevice>{device("B")});
  ASSERT_TRUE(layer->enableAll(1));
  // Leaves a saved context behind, so the stop has one to destroy that no thread is using.
  onOtherThread([] {
    GPUMemoryStack *stack = nullptr;
    int api = 0;
    ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, false));
    gpuManager->releaseDeviceSlot(true);
  });
  layer.reset();
  // Every global pointer is cleared, so code that asks after the stop finds null instead of a
  // destroyed object.
  EXPECT_EQ(gpuManager, nullptr);
  EXPECT_EQ(gpuDeviceManager(), nullptr);
  EXPECT_EQ(gpuApiTable[0], nullptr);
  EXPECT_EQ(gpuApiTable[1], nullptr);
  EXPECT_EQ(currentGPUThreadRecord(), nullptr);
}

} // namespace
