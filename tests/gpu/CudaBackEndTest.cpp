// The CUDA back end where no NVIDIA device exists: the embedded images and their choice, the
// device check and the rectangle copies over a scripted driver, start-up failing cleanly. On a
// machine with a CUDA device GPUApiConformanceTest runs against it.
#include "engine/gpu/CudaBackEnd.h"
#include "engine/gpu/CudaImages.h"
#include "engine/gpu/CudaMathModule.h"
#include "engine/gpu/GPUDriverStartup.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPULayer.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "tests/support/GpuLayerFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using ::testing::HasSubstr;

// Tests the CUDA back end without hardware. Driver functions written here are placed in a
// CudaRuntime and installed with setCudaRuntimeForTesting, and the tests then read what the back
// end logged, counted or handed to the driver. The image tests work on the embedded table
// directly. The runtime, the live settings and the layer are shared by all tests, so those that
// change them stop the layer, reset the settings and withdraw their local runtime before
// returning. The helper here passes the chooser's negative "no image" answer through instead of
// using it as an index.
int capabilityAt(int index) {
  return index < 0 ? -1 : kCudaMathImages[index].capability;
}

TEST(CudaImages, TheChooserFollowsTheCapabilityRanges) {
  // The choice is not simply the highest capability at or below the device's: 620 takes 600
  // although 610 is nearer, and the 610 image serves only 610 here. 450 falls back to 350, all
  // from 700 up take 700, and below 300 there is no image.
  const struct {
    int cc;
    int chosen;
  } cases[] = {{750, 700}, {860, 700}, {900, 700}, {700, 700}, {620, 600}, {610, 610}, {600, 600}, {520, 500},
               {500, 500}, {370, 350}, {450, 350}, {350, 350}, {320, 300}, {300, 300}, {210, -1},  {0, -1}};
  for (const auto &c : cases)
    EXPECT_EQ(c.chosen, capabilityAt(chooseCudaImage(c.cc, kCudaMathImages, kCudaMathImageCount))) << c.cc;
  // With a count of 0 no entry may be considered, even though 700 would match one.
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
    // Copying the bytes avoids reading them through a pointer of the wrong type or alignment. The
    // size is asserted first, so the copy stays inside the image.
    std::memcpy(&magic, image, sizeof magic);
    EXPECT_EQ(0xBA55ED50u, magic) << kCudaMathImages[i].capability;
  }
  // A toolkit that builds any of them (11.x) builds all five from 3.5 on; newer ones none.
  EXPECT_TRUE(built == 0 || built == 5) << built;

  // 300 and 320 choose the oldest entry, whose image is null, and 210 chooses no entry at all.
  // Both ways of failing must clear the outputs; size starts at 1 so that an untouched one is
  // noticed.
  for (int cc : {300, 320, 210}) {
    size = 1;
    EXPECT_FALSE(getCudaMathImage(cc, image, size)) << cc;
    EXPECT_EQ(nullptr, image);
    EXPECT_EQ(0u, size);
  }
  if (built == 5) {
    // Both capabilities choose the same entry, so the pointers themselves must be equal, not just
    // the contents.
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
// The ordinal doubles as the device handle, which lets the attribute and name functions index
// kCapabilities with it.
CUresult fakeGet(CUdevice *device, int ordinal) {
  *device = ordinal;
  return ordinal >= 0 && ordinal < 2 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_DEVICE;
}
// Only the two capability numbers differ between the devices. Any other attribute reads 1024, so
// further queries get an answer without being listed.
CUresult fakeAttribute(int *value, CUdevice_attribute what, CUdevice device) {
  if (what == CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR)
    *value = kCapabilities[device][0];
  else if (what == CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR)
    *value = kCapabilities[device][1];
  else
    *value = 1024;
  return CUDA_SUCCESS;
}
// The name contains the capability, and the test later finds each device's part of the log by it.
CUresult fakeName(char *name, int size, CUdevice device) {
  std::snprintf(name, size_t(size), "Scripted CUDA %d.%d", kCapabilities[device][0], kCapabilities[device][1]);
  return CUDA_SUCCESS;
}
// Launches are refused, so a device check that passes cannot rest on a kernel having run.
CUresult fakeLaunch(CUfunction, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, CUstream, void **,
                    void **) {
  return CUDA_ERROR_NOT_SUPPORTED;
}
// Two GiB. The shift is done in size_t because the result does not fit a 32-bit int.
CUresult fakeTotal(size_t *bytes, CUdevice) {
  *bytes = size_t{2} << 30;
  return CUDA_SUCCESS;
}

TEST(CudaBackEnd, ADeviceWithoutAnImageFailsItsCheckAndANewerOneTakesTheLastImage) {
  const void *image = nullptr;
  size_t size = 0;
  // Without images the newer device could not pass its check either, so there would be nothing to
  // tell apart.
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
  // Start-up is scripted but the back end is a real CudaGpuApi, so its own device check runs over
  // the functions above.
  GPUDetectionSetup setup;
  setup.cudaStart = scriptedCudaStart;
  setup.createCuda = [] { return new CudaGpuApi(); };
  startGPULayerWith(GPUDetectionHooks(), "Scripted CUDA", setup);
  const std::string log = gpuDetectionLog.text();
  // The refused device leaves no gap: the one usable device sits in slot 0, which holds its driver
  // ordinal 1.
  EXPECT_EQ(1, liveGPUSettings.cudaDeviceCount);
  EXPECT_EQ(1, liveGPUSettings.deviceNumbers[0]);
  const size_t first = log.find("Scripted CUDA 3.0");
  const size_t second = log.find("Scripted CUDA 8.6");
  ASSERT_NE(std::string::npos, first);
  ASSERT_NE(std::string::npos, second);
  // The log is cut at the device names because it holds both verdicts; a search of the whole text
  // would not show which device got which.
  EXPECT_THAT(log.substr(first, second - first), HasSubstr("Check failed - will not use the device"));
  EXPECT_THAT(log.substr(second), HasSubstr("Check passed - will attempt to use the device"));
  // The layer stops while the scripted runtime is still installed, so driver calls made on the way
  // down reach the fakes.
  stopGPULayer();
  liveGPUSettings = GPUSettings();
  setCudaRuntimeForTesting(nullptr);
}

// A scripted driver that records the rectangle copies and the synchronisations.
std::vector<CUDA_MEMCPY2D> g_rectCopies;
int g_synchronizations = 0;
// The handle only has to be non-null. The fakes that receive a context ignore it and never
// dereference it.
CUresult fakeContext(CUcontext *context, unsigned, CUdevice) {
  *context = reinterpret_cast<CUcontext>(uintptr_t{0x1000});
  return CUDA_SUCCESS;
}
CUresult fakeStream(CUstream *stream, unsigned) {
  *stream = reinterpret_cast<CUstream>(uintptr_t{0x2000});
  return CUDA_SUCCESS;
}
CUresult fakeSynchronize(CUstream) {
  ++g_synchronizations;
  return CUDA_SUCCESS;
}
CUresult fakeRect(const CUDA_MEMCPY2D *copy, CUstream) {
  // Stores the descriptor by value, since the caller's struct may be gone once the call returns.
  g_rectCopies.push_back(*copy);
  return CUDA_SUCCESS;
}
CUresult fakeSetCurrent(CUcontext) {
  return CUDA_SUCCESS;
}
CUresult fakeStreamDestroy(CUstream) {
  return CUDA_SUCCESS;
}
CUresult fakeContextDestroy(CUcontext) {
  return CUDA_SUCCESS;
}

// Each rectangle copy hands the driver both ends as given (host x, row and pitch; the device
// pointer at the handle plus the offset with its own x, row and pitch) and the row size; the copies
// that touch host memory return only after the stream is synchronised; an empty one copies nothing.
TEST(CudaBackEnd, RectangleCopiesDescribeBothEndsAndWaitForHostMemory) {
  CudaRuntime fake;
  fake.cuDeviceGet = fakeGet;
  fake.cuDeviceGetAttribute = fakeAttribute;
  fake.cuCtxCreate = fakeContext;
  fake.cuStreamCreate = fakeStream;
  fake.cuStreamSynchronize = fakeSynchronize;
  fake.cuMemcpy2DAsync = fakeRect;
  fake.cuCtxSetCurrent = fakeSetCurrent;
  fake.cuStreamDestroy = fakeStreamDestroy;
  fake.cuCtxDestroy = fakeContextDestroy;
  setCudaRuntimeForTesting(&fake);
  // The table above has no functions for loading modules, so the registry must be empty before a
  // context is created.
  ASSERT_EQ(0, cudaModuleRegistry().count);
  CudaGpuApi api;
  api.createContext(1, 0, "", 0);
  GPUCopyRect rect;
  // All eight fields hold different numbers, so two that were swapped on the way to the driver
  // would fail the comparison.
  rect.hostXBytes = 3;
  rect.hostRow = 2;
  rect.hostPitch = 40;
  rect.deviceXBytes = 5;
  rect.deviceRow = 7;
  rect.devicePitch = 64;
  rect.widthBytes = 12;
  rect.rows = 9;
  std::vector<uint8_t> host(1024);
  g_rectCopies.clear();
  g_synchronizations = 0;
  api.memcpyHtoDRect(host.data(), 0x10000, 256, rect);
  EXPECT_EQ(1, g_synchronizations);
  api.memcpyDtoHRect(0x20000, 512, host.data(), rect);
  EXPECT_EQ(2, g_synchronizations);
  // The source end comes first, as in the two calls before. The device fields of the rectangle
  // describe both ends here and the host fields play no part. No host memory is touched, so the
  // count of synchronisations stays at 2.
  api.memcpyDtoDRect(0x10000, 256, 0x20000, 512, rect);
  EXPECT_EQ(2, g_synchronizations);
  GPUCopyRect empty = rect;
  empty.rows = 0;
  api.memcpyHtoDRect(host.data(), 0x10000, 256, empty);
  ASSERT_EQ(3u, g_rectCopies.size());

  struct End {
    CUmemorytype type;
    CUdeviceptr device;
    size_t x, y, pitch;
  };
  const End hostEnd = {CU_MEMORYTYPE_HOST, 0, 3, 2, 40};
  const End first = {CU_MEMORYTYPE_DEVICE, 0x10000 + 256, 5, 7, 64};
  const End second = {CU_MEMORYTYPE_DEVICE, 0x20000 + 512, 5, 7, 64};
  // Row i gives source and destination of the i-th recorded copy, in the order of the calls above.
  // Handle and offset arrive as one pointer: 0x10000 + 256 is 0x10100.
  const End ends[3][2] = {{hostEnd, first}, {second, hostEnd}, {first, second}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const CUDA_MEMCPY2D &copy = g_rectCopies[size_t(i)];
    EXPECT_EQ(12u, copy.WidthInBytes);
    EXPECT_EQ(9u, copy.Height);
    const End &src = ends[i][0];
    const End &dst = ends[i][1];
    EXPECT_EQ(src.type, copy.srcMemoryType);
    // The host pointer of a device end must be null, just as the device pointer of a host end must
    // be 0.
    EXPECT_EQ(src.type == CU_MEMORYTYPE_HOST ? host.data() : nullptr, copy.srcHost);
    EXPECT_EQ(src.device, copy.srcDevice);
    EXPECT_EQ(src.x, copy.srcXInBytes);
    EXPECT_EQ(src.y, copy.srcY);
    EXPECT_EQ(src.pitch, copy.srcPitch);
    EXPECT_EQ(dst.type, copy.dstMemoryType);
    EXPECT_EQ(dst.type == CU_MEMORYTYPE_HOST ? host.data() : nullptr, copy.dstHost);
    EXPECT_EQ(dst.device, copy.dstDevice);
    EXPECT_EQ(dst.x, copy.dstXInBytes);
    EXPECT_EQ(dst.y, copy.dstY);
    EXPECT_EQ(dst.pitch, copy.dstPitch);
  }
  api.destroyContext();
  setCudaRuntimeForTesting(nullptr);
}

// Without an NVIDIA driver and device, start-up reports why and creates no back end.
TEST(CudaBackEnd, StartUpFailsCleanlyWithoutADevice) {
  GPULogText log;
  // Starts at 1 to show that cudaInit writes 0 to it whether or not it succeeds.
  uint8_t flag = 1;
  const bool started = cudaInit(log, flag);
  EXPECT_EQ(0, flag);
  // The driver can start on a machine that has no device. The failure texts below do not apply
  // then, so the test ends here.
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
  // A driver that loaded but failed to initialise also gets this far. The error checked here
  // belongs only to the case where nothing was loaded.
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
  // Slot 0 stays null when start-up finds no CUDA device, so no back end object was put there.
  EXPECT_EQ(nullptr, gpuApiTable[0]);
  stopGPULayer();
  liveGPUSettings = GPUSettings();
}

} // namespace
