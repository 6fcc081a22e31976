// The CUDA back end where no NVIDIA device exists: the embedded images and their choice, the
// device check over a scripted driver, start-up failing cleanly; on a machine with a CUDA device
// the conformance test runs against it.
#include "engine/gpu/CudaBackEnd.h"
#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/foundation/GPUMemoryStack.h"
#include "engine/gpu/CudaImages.h"
#include "engine/gpu/CudaMathModule.h"
#include "engine/gpu/GPUDriverStartup.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPULayer.h"
#include "tests/support/GpuLayerFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using ::testing::HasSubstr;

int capabilityAt(int index) {
  return index < 0 ? -1 : kCudaMathImages[index].capability;
}

TEST(CudaImages, TheChooserFollowsTheCapabilityRanges) {
  const struct {
    int cc;
    int chosen;
  } cases[] = {{750, 700}, {860, 700}, {900, 700}, {700, 700}, {620, 600}, {610, 610}, {600, 600}, {520, 500},
               {500, 500}, {370, 350}, {450, 350}, {350, 350}, {320, 300}, {300, 300}, {210, -1},  {0, -1}};
  for (const auto &c : cases)
    EXPECT_EQ(c.chosen, capabilityAt(chooseCudaImage(c.cc, kCudaMathImages, kCudaMathImageCount))) << c.cc;
  EXPECT_EQ(-1, chooseCudaImage(700, kCudaMathImages, 0));
}

TEST(CudaImages, EveryEmbeddedImageIsAFatbinAndTheOldestEntryHasNone) {
  ASSERT_EQ(6, kCudaMathImageCount);
  EXPECT_EQ(nullptr, kCudaMathImages[0].image) << "no toolkit on Debian 12 builds capability 3.0";
  registerCudaMathModule();
  int built = 0;
  const void *image = nullptr;
  size_t size = 0;
  for (int i = 0; i < kCudaMathImageCount; ++i) {
    if (kCudaMathImages[i].image == nullptr)
      continue;
    ++built;
    ASSERT_TRUE(getCudaMathImage(kCudaMathImages[i].capability, image, size));
    uint32_t magic = 0;
    ASSERT_GT(size, sizeof magic);
    std::memcpy(&magic, image, sizeof magic);
    EXPECT_EQ(0xBA55ED50u, magic) << kCudaMathImages[i].capability;
  }
  // A toolkit that builds any of them (11.x) builds all five from 3.5 on; newer ones none.
  EXPECT_TRUE(built == 0 || built == 5) << built;

  for (int cc : {300, 320, 210}) {
    size = 1;
    EXPECT_FALSE(getCudaMathImage(cc, image, size)) << cc;
    EXPECT_EQ(nullptr, image);
    EXPECT_EQ(0u, size);
  }
  if (built == 5) {
    const void *latest = nullptr;
    EXPECT_TRUE(getCudaMathImage(700, latest, size));
    EXPECT_TRUE(getCudaMathImage(860, image, size));
    EXPECT_EQ(latest, image);
  }
  unregisterCudaMathModule();
}

// A scripted driver with two devices: capability 3.0 and 8.6.
const int kCapabilities[2][2] = {{3, 0}, {8, 6}};
CUresult fakeCount(int *count) {
  *count = 2;
  return CUDA_SUCCESS;
}
CUresult fakeGet(CUdevice *device, int ordinal) {
  *device = ordinal;
  return ordinal >= 0 && ordinal < 2 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_DEVICE;
}
CUresult fakeAttribute(int *value, CUdevice_attribute what, CUdevice device) {
  if (what == CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR)
    *value = kCapabilities[device][0];
  else if (what == CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR)
    *value = kCapabilities[device][1];
  else
    *value = 1024;
  return CUDA_SUCCESS;
}
CUresult fakeName(char *name, int size, CUdevice device) {
  std::snprintf(name, size_t(size), "Scripted CUDA %d.%d", kCapabilities[device][0], kCapabilities[device][1]);
  return CUDA_SUCCESS;
}
CUresult fakeLaunch(CUfunction, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, CUstream, void **,
                    void **) {
  return CUDA_ERROR_NOT_SUPPORTED;
}
CUresult fakeTotal(size_t *bytes, CUdevice) {
  *bytes = size_t{2} << 30;
  return CUDA_SUCCESS;
}

TEST(CudaBackEnd, ADeviceWithoutAnImageFailsItsCheckAndANewerOneTakesTheLastImage) {
  const void *image = nullptr;
  size_t size = 0;
  if (!getCudaMathImage(860, image, size))
    GTEST_SKIP() << "this build's toolkit made no CUDA images";
  CudaRuntime fake;
  fake.cuDeviceGetCount = fakeCount;
  fake.cuDeviceGet = fakeGet;
  fake.cuDeviceGetAttribute = fakeAttribute;
  fake.cuDeviceGetName = fakeName;
  fake.cuDeviceTotalMem = fakeTotal;
  fake.cuLaunchKernel = fakeLaunch;
  setCudaRuntimeForTesting(&fake);
  stopGPULayer();
  liveGPUSettings = GPUSettings();
  GPUDetectionSetup setup;
  setup.cudaStart = scriptedCudaStart;
  setup.createCuda = [] { return new CudaGpuApi(); };
  startGPULayerWith(GPUDetectionHooks(), "Scripted CUDA", setup);
  const std::string log = gpuDetectionLog.text();
  EXPECT_EQ(1, liveGPUSettings.cudaDeviceCount);
  EXPECT_EQ(1, liveGPUSettings.deviceNumbers[0]);
  const size_t first = log.find("Scripted CUDA 3.0");
  const size_t second = log.find("Scripted CUDA 8.6");
  ASSERT_NE(std::string::npos, first);
  ASSERT_NE(std::string::npos, second);
  EXPECT_THAT(log.substr(first, second - first), HasSubstr("Check failed - will not use the device"));
  EXPECT_THAT(log.substr(second), HasSubstr("Check passed - will attempt to use the device"));
  stopGPULayer();
  liveGPUSettings = GPUSettings();
  setCudaRuntimeForTesting(nullptr);
}

// Without an NVIDIA driver and device, start-up reports why and creates no back end.
TEST(CudaBackEnd, StartUpFailsCleanlyWithoutADevice) {
  GPULogText log;
  uint8_t flag = 1;
  const bool started = cudaInit(log, flag);
  EXPECT_EQ(0, flag);
  if (started) {
    CudaGpuApi api;
    api.init();
    if (api.getDeviceCount() > 0)
      GTEST_SKIP() << "a CUDA device is present";
    return;
  }
  EXPECT_THAT(log.text(),
              testing::AnyOf(HasSubstr("Failed to load CUDA driver"), HasSubstr("Failed to initialize CUDA driver.")));
  CudaGpuApi api;
  if (!cudaRuntime().loaded()) {
    try {
      api.init();
      FAIL() << "no throw";
    } catch (const GPUError &error) {
      EXPECT_EQ(gekNotInitialized, error.kind());
      EXPECT_EQ(0u, error.apiIndex());
    }
  }
  // The layer's own start finds no CUDA device.
  stopGPULayer();
  liveGPUSettings = GPUSettings();
  startGPULayer(GPUDetectionHooks(), "CUDA start-up test");
  EXPECT_EQ(0, liveGPUSettings.cudaDeviceCount);
  EXPECT_EQ(nullptr, gpuApiTable[0]);
  stopGPULayer();
  liveGPUSettings = GPUSettings();
}

// The conformance of the CUDA back end on a real device: copies, conversions, allocation records.
TEST(CudaBackEnd, ConformanceOnACudaDevice) {
  stopGPULayer();
  liveGPUSettings = GPUSettings();
  startGPULayer(GPUDetectionHooks(), "CUDA conformance");
  if (liveGPUSettings.cudaDeviceCount == 0) {
    stopGPULayer();
    liveGPUSettings = GPUSettings();
    GTEST_SKIP() << "no CUDA device";
  }
  GPUSettings settings = liveGPUSettings;
  for (int i = 0; i < settings.deviceCount; ++i)
    settings.deviceEnabled[i] = 1;
  settings.enabledDeviceCount = settings.deviceCount;
  ASSERT_TRUE(gpuDeviceManager()->applySettings(settings, true));
  GPUMemoryStack *stack = nullptr;
  int api = 0;
  ASSERT_TRUE(gpuManager->acquireDeviceSlot(stack, api, 0, true, true));
  GPUApi &cuda = *gpuApiTable[0];
  std::vector<uint8_t> bytes(1001);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = uint8_t(i * 7);
  const uint64_t raw = cuda.mallocGPU(1024);
  const uint64_t floats = cuda.mallocGPU(4096);
  cuda.memcpyHtoD(bytes.data(), raw, 0, bytes.size());
  GPULaunch launch;
  launch.groupSize[0] = 64;
  launch.groups[0] = 4;
  gpuMathModuleTable[0]->convertU8ToFloat(launch, {raw, 0}, {floats, 0}, bytes.size());
  std::vector<float> out(bytes.size());
  cuda.memcpyDtoH(floats, 0, out.data(), out.size() * 4);
  for (size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(float(bytes[i]), out[i]) << i;
  cuda.freeGPU(raw);
  cuda.freeGPU(floats);
  gpuManager->releaseDeviceSlot(true);
  stopGPULayer();
  liveGPUSettings = GPUSettings();
}

} // namespace
