// The OpenCL back end on a real device (PoCL's CPU device in tests): detection, contexts and their
// kernel sets, bad images. What both back ends must do is in GPUApiConformanceTest.
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "engine/gpu/OpenCLMathModule.h"
#include "tests/support/PoclGpuFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::HasSubstr;

using OpenCLBackEndTest = PoclGpuTest;

TEST_F(OpenCLBackEndTest, DetectionAdmitsTheDeviceAndPassesItsCheck) {
  if (!ready())
    return;
  EXPECT_EQ(1, liveGPUSettings.openCLDeviceCount);
  EXPECT_THAT(gpuDetectionLog.text(), HasSubstr("Check passed - will attempt to use the device"));
  char name[256];
  openCL().getDeviceName(0, name, sizeof name, 0);
  EXPECT_GT(std::strlen(name), 0u);
  int64_t total = 0, free = 0;
  openCL().getDeviceMemory(0, -1, total, free);
  EXPECT_GT(total, 0);
  EXPECT_EQ(-1, free);
  EXPECT_FALSE(openCL().pinMemory(nullptr, 4096));
  EXPECT_STREQ("CL_OUT_OF_RESOURCES", openCL().getErrorString(-5));
  EXPECT_STREQ("CL_INVALID_WORK_GROUP_SIZE", openCL().getErrorString(-54));
  EXPECT_EQ(nullptr, openCL().getErrorString(-1000));
}

TEST_F(OpenCLBackEndTest, ContextsBuildKernelsOnceAndTravelWithTheirSlot) {
  if (!ready())
    return;
  const uint64_t builds = openCLMathProgramBuilds();
  GPUMathThreadData *sets[2] = {};
  void *queues[2] = {};
  std::atomic<int> acquired{0};
  std::atomic<bool> release{false};
  auto worker = [&](int i) {
    GPUMemoryStack *stack = nullptr;
    int api = 1;
    if (!gpuManager->acquireDeviceSlot(stack, api, 0, true, true))
      return;
    sets[i] = currentOpenCLMathSet();
    OpenCLGpuApi &backEnd = *currentOpenCLBackEnd();
    queues[i] = backEnd.currentQueueForLaunch();
    // A stream of its own on one thread leaves the other's queue alone.
    const uint64_t stream = i == 0 ? backEnd.createStream() : 0;
    if (stream != 0)
      backEnd.setCurrentStream(stream);
    acquired.fetch_add(1);
    while (!release.load())
      std::this_thread::yield();
    if (stream != 0) {
      backEnd.setCurrentStream(0);
      backEnd.destroyStream(stream);
    }
    gpuManager->releaseDeviceSlot(true);
  };
  std::thread first(worker, 0);
  std::thread second(worker, 1);
  while (acquired.load() < 2 && !HasFailure())
    std::this_thread::yield();
  release = true;
  first.join();
  second.join();
  ASSERT_EQ(2, acquired.load());
  EXPECT_EQ(builds + 2, openCLMathProgramBuilds());
  ASSERT_NE(nullptr, sets[0]);
  ASSERT_NE(nullptr, sets[1]);
  EXPECT_NE(sets[0], sets[1]);
  EXPECT_NE(queues[0], queues[1]);

  // Another thread takes a saved context: the set parked under it, no build.
  GPUMathThreadData *again = nullptr;
  std::thread third([&] {
    GPUMemoryStack *stack = nullptr;
    int api = 1;
    if (gpuManager->acquireDeviceSlot(stack, api, 0, true, true)) {
      again = currentOpenCLMathSet();
      gpuManager->releaseDeviceSlot(true);
    }
  });
  third.join();
  EXPECT_TRUE(again == sets[0] || again == sets[1]);
  EXPECT_EQ(builds + 2, openCLMathProgramBuilds());
}

// Destroying a context releases every kernel, the program and the context: references taken here
// before are the last ones afterwards.
TEST_F(OpenCLBackEndTest, DestroyingAContextReleasesEveryObject) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const OpenCLRuntime &cl = openCLRuntime();
  GPUMathThreadData *set = currentOpenCLMathSet();
  ASSERT_NE(nullptr, set);
  cl_kernel kernel = set->kernels[0];
  cl_program program = set->program;
  cl_context context = openCL().currentContext().context;
  ASSERT_EQ(CL_SUCCESS, cl.clRetainKernel(kernel));
  ASSERT_EQ(CL_SUCCESS, cl.clRetainProgram(program));
  ASSERT_EQ(CL_SUCCESS, cl.clRetainContext(context));
  openCL().destroyContext();
  EXPECT_EQ(nullptr, currentOpenCLMathSet());
  cl_uint count = 0;
  ASSERT_EQ(CL_SUCCESS, cl.clGetKernelInfo(kernel, CL_KERNEL_REFERENCE_COUNT, sizeof count, &count, nullptr));
  EXPECT_EQ(1u, count);
  cl.clReleaseKernel(kernel);
  ASSERT_EQ(CL_SUCCESS, cl.clGetProgramInfo(program, CL_PROGRAM_REFERENCE_COUNT, sizeof count, &count, nullptr));
  EXPECT_EQ(1u, count);
  cl.clReleaseProgram(program);
  ASSERT_EQ(CL_SUCCESS, cl.clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof count, &count, nullptr));
  EXPECT_EQ(1u, count);
  cl.clReleaseContext(context);
  // The slot's owner has no context now; the manager's release finds nothing to park.
  releaseSlot();
}

// A source that does not compile reports the start of its build log; an image without the source
// magic is refused before any build.
TEST_F(OpenCLBackEndTest, BadImagesAreRefusedWithTheBuildLog) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  GPUModuleRegistry<OpenCLModuleCallbacks> &registry = openCLModuleRegistry();
  ASSERT_GT(registry.count, 0);
  const OpenCLModuleCallbacks math = registry.entries[0];
  const OpenCLContextRecord &record = openCL().currentContext();
  GPUMathThreadData *before = currentOpenCLMathSet();
  const std::string broken = std::string("ZICLSRC1") + "__kernel void broken(__global float *a) { a[0] = ; }\n";
  try {
    math.createOpenCLKernels(broken.data(), broken.size(), record.context, record.device);
    FAIL() << "no throw";
  } catch (const GPUError &error) {
    EXPECT_EQ(CL_BUILD_PROGRAM_FAILURE, error.nativeCode());
    EXPECT_THAT(error.what(), HasSubstr("clBuildProgram"));
    EXPECT_THAT(error.what(), HasSubstr("["));
  }
  const char binary[] = "\x7f"
                        "ELF not a source";
  try {
    math.createOpenCLKernels(binary, sizeof binary, record.context, record.device);
    FAIL() << "no throw";
  } catch (const GPUError &error) {
    EXPECT_EQ(gekNoSourceToLoad, error.kind());
  }
  EXPECT_EQ(before, currentOpenCLMathSet());
}

// A second module whose kernels cannot be built: the context and the first module's set go.
bool anyName(const char *) {
  return true;
}
bool someImage(const char *, const void *&image, size_t &size) {
  static const char kText[] = "ZICLSRC1";
  image = kText;
  size = 8;
  return true;
}
void failingCreate(const void *, size_t, void *, void *) {
  throw GPUError(GPUError::makeCode(0, 1, gekNativeError, CL_BUILD_PROGRAM_FAILURE), "failing module");
}
void noKernels() {}
void noKernelsAt(uint64_t) {}

TEST_F(OpenCLBackEndTest, AContextFailingAtTheSecondModuleLeavesNoSetAndAFreeSlot) {
  if (!ready())
    return;
  const OpenCLModuleCallbacks failing = {anyName, someImage, failingCreate, noKernels, noKernelsAt, noKernelsAt};
  ASSERT_TRUE(registerOpenCLModule(failing));
  const uint64_t freeBefore = gpuDeviceManager()->freeSlotCount();
  EXPECT_FALSE(acquireSlot());
  unregisterOpenCLModule(failing);
  EXPECT_EQ(nullptr, currentOpenCLMathSet());
  EXPECT_EQ(freeBefore, gpuDeviceManager()->freeSlotCount());
  EXPECT_EQ(-1, openCL().getCurrentDeviceNumber());
  // The slot works afterwards.
  EXPECT_TRUE(acquireSlot());
  EXPECT_NE(nullptr, currentOpenCLMathSet());
}

} // namespace
