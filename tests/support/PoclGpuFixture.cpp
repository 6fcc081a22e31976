// The GPU layer over the real drivers.
#include "tests/support/PoclGpuFixture.h"

#include "engine/gpu/GPUDriverStartup.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUFaultInjection.h"

#include <cstdlib>
#include <cstring>

// Gives each test a freshly started GPU layer and takes it down afterwards. SetUp clears old
// state, admits CPU devices before the layer starts so that detection can count them, then applies
// settings with every device enabled. Slots and buffers taken during the test are tracked in the
// fixture, and TearDown gives them back before it stops the layer.
bool admitOpenCLCpuDevicesForTests() {
  const char *allow = std::getenv(kOpenCLAllowCpuVariable);
  const bool on = allow != nullptr && std::strcmp(allow, "1") == 0;
  if (on)
    setOpenCLCpuDevicesAllowed(true);
  return on;
}

void PoclGpuTest::SetUp() {
  stopGPULayer();
  liveGPUSettings = GPUSettings();
  const bool switchOn = admitOpenCLCpuDevicesForTests();
  startGPULayer(GPUDetectionHooks(), "OpenCL test");
  GPUDeviceManager *manager = gpuDeviceManager();
  const bool found = manager != nullptr && liveGPUSettings.openCLDeviceCount > 0 && currentOpenCLBackEnd() != nullptr;
  if (!found) {
    // Both macros return from SetUp, so m_ready stays false on either path.
    if (switchOn)
      FAIL() << "ZI_OPENCL_ALLOW_CPU=1 is set but no OpenCL device was found:\n" << gpuDetectionLog.text();
    GTEST_SKIP() << "no OpenCL device";
  }
  GPUSettings settings = liveGPUSettings;
  for (int i = 0; i < settings.deviceCount; ++i)
    settings.deviceEnabled[i] = 1;
  settings.enabledDeviceCount = settings.deviceCount;
  settings.slotsPerDevice = slotsPerDevice;
  ASSERT_TRUE(manager->applySettings(settings, true));
  m_ready = true;
}

void PoclGpuTest::TearDown() {
  // Buffers are freed while the slot is still held, hence before releaseSlot.
  if (m_stack != nullptr) {
    for (uint64_t handle : m_buffers)
      openCL().freeGPU(handle);
    m_buffers.clear();
    releaseSlot();
  }
  clearGPUFaults();
  stopGPULayer();
  liveGPUSettings = GPUSettings();
}

bool PoclGpuTest::acquireSlot() {
  int api = 1;
  return gpuManager->acquireDeviceSlot(m_stack, api, 0, true, true);
}

void PoclGpuTest::releaseSlot() {
  if (m_stack != nullptr)
    gpuManager->releaseDeviceSlot(true);
  // Clearing the pointer makes a second release do nothing.
  m_stack = nullptr;
}

GPUBufferView PoclGpuTest::buffer(uint64_t bytes) {
  GPUBufferView view;
  view.handle = openCL().mallocGPU(bytes);
  // Elements of 1 << 2 = 4 bytes.
  view.sizeLog2 = 2;
  m_buffers.push_back(view.handle);
  return view;
}
