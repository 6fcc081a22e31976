// The SAD-filter and motion module back ends: their images, their place in the registries, their
// kernel sets on PoCL (built once per context, the SAD set's constant tables released with it),
// the shared build and launch helpers, and the slots whose kernels come later.
#include "engine/filter/GPUMotionFrontEnd.h"
#include "engine/filter/GPUSADFilterFrontEnd.h"
#include "engine/gpu/CudaMathModule.h"
#include "engine/gpu/CudaMotionModule.h"
#include "engine/gpu/CudaSADFilterModule.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUImages.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "engine/gpu/OpenCLMathModule.h"
#include "engine/gpu/OpenCLModuleKit.h"
#include "engine/gpu/OpenCLMotionModule.h"
#include "engine/gpu/OpenCLSADFilterModule.h"
#include "tests/support/GpuModuleImages.h"
#include "tests/support/PoclGpuFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "paths_of_GPUModuleBackEndsTest.h"

namespace {

using ::testing::HasSubstr;

// One row per module back end, holding what the image tests need to treat SAD filter and motion
// alike: the source its OpenCL image must contain, the register and unregister calls for both
// APIs, and the CUDA getter with the table behind it. The getter's int is a device capability; its
// bool tells whether an image exists, with pointer and size returned through the references.
struct ModuleCase {
  const char *name;
  const char *source;
  void (*registerOpenCL)();
  void (*unregisterOpenCL)();
  void (*registerCuda)();
  void (*unregisterCuda)();
  bool (*getCudaImage)(int, const void *&, size_t &);
  const CudaImageEntry *images;
  int imageCount;
};

// The name is more than a trace label: it forms the fatbin's file name and selects the extra rules
// text expected in the SAD-filter image. The row order also matters, because the threaded test
// registers in this order and then takes the last two registry entries.
const ModuleCase kModules[] = {
    {"SADFilter", ZI_SAD_FILTER_KERNEL_SOURCE, registerOpenCLSADFilterModule, unregisterOpenCLSADFilterModule,
     registerCudaSADFilterModule, unregisterCudaSADFilterModule, getCudaSADFilterImage, kCudaSADFilterImages,
     kCudaSADFilterImageCount},
    {"Motion", ZI_MOTION_KERNEL_SOURCE, registerOpenCLMotionModule, unregisterOpenCLMotionModule,
     registerCudaMotionModule, unregisterCudaMotionModule, getCudaMotionImage, kCudaMotionImages,
     kCudaMotionImageCount},
};

// Each image unpacks to exactly what it was made of: the OpenCL one to the magic, the shared header
// and the module source; each CUDA one to its fatbin (SASS and PTX of its capability), five with
// an 11.x toolkit and none for 3.0.
TEST(GPUModuleImages, EveryImageUnpacksToItsSource) {
  for (const ModuleCase &module : kModules) {
    SCOPED_TRACE(module.name);
    module.registerOpenCL();
    // Registration appends, so right after the call the newest entry belongs to this module. That
    // holds only while nothing else registers in between.
    const OpenCLModuleCallbacks entry = openCLModuleRegistry().entries[openCLModuleRegistry().count - 1];
    const void *image = nullptr;
    size_t size = 0;
    ASSERT_TRUE(entry.getOpenCLBinary("LLVMIR_addr64", image, size));
    // The SAD-filter source takes the block-matching filter's shared rules in after the header.
    std::string expected = "ZICLSRC1" + fileText(ZI_KERNEL_HEADER) + "\n";
    // The pieces must be joined in the order header, rules, module source, with a newline after
    // each, since the comparison below is byte for byte over the whole image.
    if (std::string(module.name) == "SADFilter")
      expected += fileText(ZI_SAD_FILTER_RULES) + "\n";
    expected += fileText(module.source) + "\n";
    EXPECT_EQ(expected, std::string(static_cast<const char *>(image), size));
    const void *other = nullptr;
    EXPECT_TRUE(entry.getOpenCLBinary("LLVMIR_addr32", other, size));
    // Both address widths must yield the very same pointer, not just equal bytes: the image is
    // unpacked once and shared between the two names.
    EXPECT_EQ(image, other);
    EXPECT_TRUE(entry.matchesBinaryName("LLVMIR_addr32"));
    EXPECT_FALSE(entry.getOpenCLBinary("LLVMIR_addr16", other, size));
    // The pointer still holds the image from the successful ask above, so finding null here proves
    // that a refused ask clears its outputs and doesn't leave stale values behind.
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(0u, size);
    module.unregisterOpenCL();

    module.registerCuda();
    ASSERT_EQ(6, module.imageCount);
    // The first table row is the capability without an image in any build, which is why at most
    // five of the six rows can be filled.
    EXPECT_EQ(nullptr, module.images[0].image);
    int built = 0;
    for (int i = 0; i < module.imageCount; ++i) {
      const CudaImageEntry &cuda = module.images[i];
      // The rows must list the same capabilities in the same order as the math module's table, so
      // an index means the same device generation in both.
      EXPECT_EQ(kCudaMathImages[i].capability, cuda.capability);
      if (cuda.image == nullptr)
        continue;
      ++built;
      ASSERT_TRUE(module.getCudaImage(cuda.capability, image, size)) << cuda.capability;
      uint32_t magic = 0;
      ASSERT_GT(size, sizeof magic);
      // Copying the four bytes out avoids reading a 32-bit value through a pointer whose alignment
      // the getter doesn't promise.
      std::memcpy(&magic, image, sizeof magic);
      EXPECT_EQ(0xBA55ED50u, magic);
      // The file name carries the capability without its last digit: 700 gives SADFilter_70.fatbin
      // for the first module.
      const std::string fatbin = fileText(std::string(ZI_CUDA_IMAGE_DIR) + "/" + module.name + "_" +
                                          std::to_string(cuda.capability / 10) + ".fatbin");
      EXPECT_EQ(fatbin, std::string(static_cast<const char *>(image), size)) << cuda.capability;
    }
    // Images come all together or not at all: zero for a build without them, five otherwise. Any
    // count between means that a capability was dropped on the way.
    EXPECT_TRUE(built == 0 || built == 5) << built;
    for (int cc : {300, 320, 210}) {
      // A nonzero start value makes the zero check below meaningful, because a getter that left
      // the size alone would fail it.
      size = 1;
      EXPECT_FALSE(module.getCudaImage(cc, image, size)) << cc;
      EXPECT_EQ(nullptr, image);
      EXPECT_EQ(0u, size);
    }
    module.unregisterCuda();
  }
}

// Eight threads asking at once unpack each module's OpenCL image and its 7.0 CUDA image once.
TEST(GPUModuleImages, ThreadsAskingAtOnceUnpackEachImageOnce) {
  for (const ModuleCase &module : kModules) {
    module.registerOpenCL();
    module.registerCuda();
  }
  const int last = openCLModuleRegistry().count;
  ASSERT_GE(last, 2);
  // The entries are copied by value, the SAD filter first and motion second, following the
  // registration loop above.
  const std::vector<OpenCLModuleCallbacks> entries = {openCLModuleRegistry().entries[last - 2],
                                                      openCLModuleRegistry().entries[last - 1]};
  // One row answers for both modules, on the rule that CUDA images are built as a full set or not
  // at all. The last row is used because the first is empty in either case.
  const bool cudaImages = kCudaSADFilterImages[kCudaSADFilterImageCount - 1].image != nullptr;
  const uint64_t before = gpuImageUnpackCount();
  std::vector<CudaModuleImageGetter> cuda;
  for (const ModuleCase &module : kModules)
    if (cudaImages)
      cuda.push_back(module.getCudaImage);
  EXPECT_EQ(0, failedImageAsksOfEightThreads(entries, cuda));
  // Two OpenCL images plus, when built, two CUDA ones make four unpacks, however many threads
  // asked. The count is compared as a rise over its earlier value, and this needs the four images
  // to be not yet unpacked when the threads start.
  EXPECT_EQ(before + (cudaImages ? 4 : 2), gpuImageUnpackCount());
  for (const ModuleCase &module : kModules) {
    module.unregisterCuda();
    module.unregisterOpenCL();
  }
}

// The layer registers the module back ends in the list's order: every CUDA one, then every OpenCL
// one, math before SAD filter before motion; each fills its table entry, unregistering clears it.
TEST(GPUModuleBackEnds, TheLayerRegistersThemInTheListsOrder) {
  const GPUModuleBackEnd *list = gpuModuleBackEnds();
  const char *const names[kGpuModuleBackEndCount] = {"CUDA math",         "CUDA filter",  "CUDA SAD filter",
                                                     "CUDA motion",       "OpenCL math",  "OpenCL filter",
                                                     "OpenCL SAD filter", "OpenCL motion"};
  for (int i = 0; i < kGpuModuleBackEndCount; ++i)
    EXPECT_STREQ(names[i], list[i].name);
  EXPECT_EQ(registerCudaSADFilterModule, list[2].registerModule);
  EXPECT_EQ(registerCudaMotionModule, list[3].registerModule);
  EXPECT_EQ(registerOpenCLSADFilterModule, list[6].registerModule);
  EXPECT_EQ(registerOpenCLMotionModule, list[7].registerModule);

  // The counts taken before registering let the searches below skip older entries, and they are
  // the values both registries must return to at the end.
  const int cudaBefore = cudaModuleRegistry().count;
  const int openCLBefore = openCLModuleRegistry().count;
  for (int i = 0; i < kGpuModuleBackEndCount; ++i)
    if (list[i].registerModule != nullptr)
      list[i].registerModule();
  // Entries by the image they give for a capability-7.0 device and for "LLVMIR_addr64".
  auto cudaIndexOf = [&](bool (*getImage)(int, const void *&, size_t &)) {
    // A CUDA entry is recognised by its getter's address, so the search works even in a build
    // without CUDA images. No match gives -1.
    for (int i = cudaBefore; i < cudaModuleRegistry().count; ++i)
      if (cudaModuleRegistry().entries[i].getCudaImage == getImage)
        return i;
    return -1;
  };
  const int cudaMath = cudaIndexOf(getCudaMathImage);
  const int cudaSAD = cudaIndexOf(getCudaSADFilterImage);
  const int cudaMotion = cudaIndexOf(getCudaMotionImage);
  // This check rules out -1 for the math entry. The two strict comparisons after it then also
  // prove that the others were found, since a -1 there would be smaller than its predecessor.
  EXPECT_LE(0, cudaMath);
  EXPECT_LT(cudaMath, cudaSAD);
  EXPECT_LT(cudaSAD, cudaMotion);
  auto openCLIndexOf = [&](const std::string &sourcePath) {
    const std::string source = fileText(sourcePath);
    // An OpenCL entry is recognised by its unpacked text. The image also holds the prefix and the
    // shared header, so the module source is searched for inside it and not compared as a whole.
    for (int i = openCLBefore; i < openCLModuleRegistry().count; ++i) {
      const void *image = nullptr;
      size_t size = 0;
      if (openCLModuleRegistry().entries[i].getOpenCLBinary("LLVMIR_addr64", image, size) &&
          std::string(static_cast<const char *>(image), size).find(source) != std::string::npos)
        return i;
    }
    return -1;
  };
  const int openCLSAD = openCLIndexOf(ZI_SAD_FILTER_KERNEL_SOURCE);
  const int openCLMotion = openCLIndexOf(ZI_MOTION_KERNEL_SOURCE);
  // The first new position must already be taken, so the SAD filter can come no earlier than one
  // past the old count. A failed search, being -1, fails here too.
  EXPECT_LE(openCLBefore + 1, openCLSAD) << "after the math module";
  EXPECT_LT(openCLSAD, openCLMotion);
  // Index 0 of each table is the CUDA back end and index 1 the OpenCL one, the same numbering as
  // the api value used when a device slot is acquired.
  EXPECT_NE(nullptr, gpuSADFilterModuleTable[0]);
  EXPECT_NE(nullptr, gpuSADFilterModuleTable[1]);
  EXPECT_NE(nullptr, gpuMotionModuleTable[0]);
  EXPECT_NE(nullptr, gpuMotionModuleTable[1]);
  EXPECT_NE(gpuSADFilterModuleTable[0], gpuSADFilterModuleTable[1]);

  // Unregistering runs in the same order as registering, so a back end must remove its own entry
  // wherever it stands and can't rely on being the last one.
  for (int i = 0; i < kGpuModuleBackEndCount; ++i)
    if (list[i].unregisterModule != nullptr)
      list[i].unregisterModule();
  EXPECT_EQ(cudaBefore, cudaModuleRegistry().count);
  EXPECT_EQ(openCLBefore, openCLModuleRegistry().count);
  EXPECT_EQ(nullptr, gpuSADFilterModuleTable[0]);
  EXPECT_EQ(nullptr, gpuSADFilterModuleTable[1]);
  EXPECT_EQ(nullptr, gpuMotionModuleTable[0]);
  EXPECT_EQ(nullptr, gpuMotionModuleTable[1]);
}

// Runs one slot and requires a GPUError of the not-supported kind whose text names the operation,
// so that a log shows which slot was hit. An exception of another type isn't caught here and
// reaches the test framework.
void expectNotSupported(const std::function<void()> &call, const std::string &operation) {
  try {
    call();
    ADD_FAILURE() << operation << ": no throw";
  } catch (const GPUError &error) {
    EXPECT_EQ(gekNotSupported, error.kind()) << operation;
    EXPECT_THAT(error.what(), HasSubstr(operation));
  }
}

// Until their kernels come, every launching slot of both back ends throws gekNotSupported, before
// touching a device.
TEST(GPUModuleBackEnds, EverySlotWithoutItsKernelThrowsNotSupported) {
  registerCudaSADFilterModule();
  registerCudaMotionModule();
  registerOpenCLSADFilterModule();
  registerOpenCLMotionModule();
  const GPULaunch g;
  // A null buffer and a default launch are enough, because the calls must throw before they use
  // their arguments on a device.
  const GPUKernelBuffer b{0, 0};
  for (int api = 0; api < 2; ++api) {
    SCOPED_TRACE(api);
    GPUSADFilterModule &sad = *gpuSADFilterModuleTable[api];
    const std::vector<std::pair<std::string, std::function<void()>>> sadSlots = {
        {"sadOp0", [&] { sad.sadOp0(g, b, 1, 1, 0, 24, b); }},
        {"sadOp1", [&] { sad.sadOp1(g, b, 1, 1, 1, 16, 1, b, b); }},
        {"sadOp2", [&] { sad.sadOp2(g, b, 1, 1, 1, 16, 1, b, b); }},
        {"sadOp3", [&] { sad.sadOp3(g, b, 16, 1, 1, 1, 1, 1, 1, b, b, b, b); }},
        {"sadOp4", [&] { sad.sadOp4(g, b, 16, 0, 1, 1, 32, 32, 1, 1, b, b, b, b); }},
        {"sadOp5", [&] { sad.sadOp5(g, b, b, 1, 1, b, 1.0f, 0.0f, 1.0f, 1); }},
        {"sadOp6", [&] { sad.sadOp6(g, b, b, 1, 1, 2, 4, 0.4f, 8, b); }},
        {"sadOp7", [&] { sad.sadOp7(g, b, 1, 1, 1, 16, 1, b, b, b, b); }},
    };
    // The SAD slots have kernels: without a thread's kernel set they refuse before any launch.
    for (const auto &slot : sadSlots) {
      try {
        slot.second();
        ADD_FAILURE() << slot.first << ": no throw";
      } catch (const GPUError &error) {
        EXPECT_EQ(gekThreadIsNotInitialized, error.kind()) << slot.first;
        EXPECT_THAT(error.what(), HasSubstr(slot.first));
      }
    }

    GPUMotionModule &motion = *gpuMotionModuleTable[api];
    std::vector<std::pair<std::string, std::function<void()>>> motionSlots;
    // The block search steps that nothing calls stay without kernels.
    using Step =
        void (GPUMotionModule::*)(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t);
    const std::pair<int, Step> steps[] = {{10, &GPUMotionModule::motionOp10},
                                          {12, &GPUMotionModule::motionOp12},
                                          {18, &GPUMotionModule::motionOp18},
                                          {20, &GPUMotionModule::motionOp20},
                                          {21, &GPUMotionModule::motionOp21}};
    const uint64_t words[2] = {1, 1};
    // The step is captured by value because the lambdas run after this loop has ended. The module,
    // launch, buffer and words are captured by reference and outlive the calls.
    for (const auto &step : steps)
      motionSlots.push_back(
          {"motionOp" + std::to_string(step.first), [&, step] { (motion.*step.second)(g, &b, 1, words, 2); }});
    for (const auto &slot : motionSlots)
      expectNotSupported(slot.second, slot.first);
  }
  unregisterOpenCLMotionModule();
  unregisterOpenCLSADFilterModule();
  unregisterCudaMotionModule();
  unregisterCudaSADFilterModule();
}

using GPUModuleKernelSetTest = PoclGpuTest;

// Each context builds the SAD-filter and motion programs once; a set parked at release is taken by
// the next thread on that slot without a build.
TEST_F(GPUModuleKernelSetTest, EachContextBuildsTheSetsOnceAndTheyTravelWithIt) {
  if (!ready())
    return;
  // The build counter is global to the process, so the test works with its rise and not its
  // absolute value.
  const uint64_t builds = openCLModuleProgramBuilds();
  GPUSADFilterThreadData *sad = nullptr;
  GPUMotionThreadData *motion = nullptr;
  // A kernel set is looked up for the calling thread, so the first owner has to be a separate
  // thread. If it gets no slot, both pointers stay null and the assertions after the join report
  // it, which keeps fatal assertions out of the thread.
  std::thread first([&] {
    GPUMemoryStack *stack = nullptr;
    int api = 1;
    if (!gpuManager->acquireDeviceSlot(stack, api, 0, true, true))
      return;
    sad = currentOpenCLSADFilterSet();
    motion = currentOpenCLMotionSet();
    gpuManager->releaseDeviceSlot(true);
  });
  first.join();
  ASSERT_NE(nullptr, sad);
  ASSERT_NE(nullptr, motion);
  // The set is read after its thread has ended. This is valid because the set belongs to the
  // context, which was parked and not destroyed.
  EXPECT_NE(nullptr, sad->program);
  EXPECT_NE(nullptr, motion->program);
  EXPECT_EQ(builds + 2, openCLModuleProgramBuilds());
  ASSERT_TRUE(acquireSlot());
  // Equal pointers show that the parked set itself was handed over, not an equal one built again;
  // the unchanged build count confirms it.
  EXPECT_EQ(sad, currentOpenCLSADFilterSet());
  EXPECT_EQ(motion, currentOpenCLMotionSet());
  EXPECT_EQ(builds + 2, openCLModuleProgramBuilds());
}

// The SAD set's two constant tables hold what was uploaded and go with the context, as do the
// programs: references taken here before are the last ones afterwards.
TEST_F(GPUModuleKernelSetTest, TheConstantTablesAreTheThreadsOwnAndReleasedWithTheContext) {
  if (!ready())
    return;
  GPUSADFilterModule &module = *gpuSADFilterModuleTable[1];
  std::vector<int32_t> pattern(kSADPatternTableBytes / 4);
  // The values cycle from -8 to 8: index 0 gives -8, 16 gives 8 and 17 starts again at -8.
  // Negative numbers are thus part of the round trip.
  for (size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = int32_t(i % 17) - 8;
  std::vector<uint8_t> sectors(kSADSectorTableBytes);
  // The product wraps at 256, so index 85 stores 255 and index 86 stores 2.
  for (size_t i = 0; i < sectors.size(); ++i)
    sectors[i] = uint8_t(i * 3);
  try {
    // No slot has been acquired yet, so the thread has no kernel set to put a table into, and the
    // upload must refuse even with a correct index and size.
    module.uploadConstantTable(0, pattern.data(), kSADPatternTableBytes);
    ADD_FAILURE() << "no throw";
  } catch (const GPUError &error) {
    EXPECT_EQ(gekThreadIsNotInitialized, error.kind());
  }

  ASSERT_TRUE(acquireSlot());
  // The first two cases swap the sizes of the two tables; the other two use an index outside 0 and
  // 1. All four must end in the same error kind.
  const struct {
    int32_t index;
    uint64_t size;
  } wrong[] = {{0, kSADSectorTableBytes}, {1, kSADPatternTableBytes}, {2, kSADSectorTableBytes}, {-1, 128}};
  for (const auto &c : wrong) {
    try {
      module.uploadConstantTable(c.index, pattern.data(), c.size);
      ADD_FAILURE() << c.index << " " << c.size;
    } catch (const GPUError &error) {
      EXPECT_EQ(gekIncorrectSymbolSize, error.kind());
    }
  }
  GPUSADFilterThreadData *set = currentOpenCLSADFilterSet();
  ASSERT_NE(nullptr, set);
  // Tables are created at their first upload. Finding both still null also proves that none of the
  // refused calls above left a buffer behind.
  EXPECT_EQ(nullptr, set->tables[0]);
  EXPECT_EQ(nullptr, set->tables[1]);
  module.uploadConstantTable(0, pattern.data(), kSADPatternTableBytes);
  module.uploadConstantTable(1, sectors.data(), kSADSectorTableBytes);
  // Element 5 was -3 and becomes 99. The second upload must replace the table's content, and the
  // read-back is compared with the changed pattern.
  pattern[5] = 99;
  module.uploadConstantTable(0, pattern.data(), kSADPatternTableBytes);
  const OpenCLRuntime &cl = openCLRuntime();
  cl_command_queue queue = openCL().currentQueueForLaunch();
  std::vector<int32_t> patternBack(pattern.size());
  std::vector<uint8_t> sectorsBack(sectors.size());
  // The reads are blocking, so the vectors are filled by the time each call returns and can be
  // compared at once.
  ASSERT_EQ(CL_SUCCESS, cl.clEnqueueReadBuffer(queue, set->tables[0], CL_TRUE, 0, kSADPatternTableBytes,
                                               patternBack.data(), 0, nullptr, nullptr));
  ASSERT_EQ(CL_SUCCESS, cl.clEnqueueReadBuffer(queue, set->tables[1], CL_TRUE, 0, kSADSectorTableBytes,
                                               sectorsBack.data(), 0, nullptr, nullptr));
  EXPECT_EQ(pattern, patternBack);
  EXPECT_EQ(sectors, sectorsBack);

  // The back end binds no retain of buffers; the test takes it from the same library.
  void *library = dlopen(kOpenCLLibrary, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library);
  // The header's declaration serves only for the pointer type inside decltype, which isn't
  // evaluated, so the test needs no link-time reference to the function.
  auto retainMemObject = reinterpret_cast<decltype(&::clRetainMemObject)>(dlsym(library, "clRetainMemObject"));
  ASSERT_NE(nullptr, retainMemObject);
  // The handles are copied out first because the set that holds them goes away with the context.
  cl_mem tables[2] = {set->tables[0], set->tables[1]};
  cl_program programs[2] = {set->program, currentOpenCLMotionSet()->program};
  // The extra reference keeps each object alive through the context's destruction. Without it, the
  // queries afterwards would use handles that may already be freed.
  for (cl_mem table : tables)
    ASSERT_EQ(CL_SUCCESS, retainMemObject(table));
  for (cl_program program : programs)
    ASSERT_EQ(CL_SUCCESS, cl.clRetainProgram(program));
  openCL().destroyContext();
  EXPECT_EQ(nullptr, currentOpenCLSADFilterSet());
  EXPECT_EQ(nullptr, currentOpenCLMotionSet());
  cl_uint count = 0;
  for (cl_mem table : tables) {
    ASSERT_EQ(CL_SUCCESS, cl.clGetMemObjectInfo(table, CL_MEM_REFERENCE_COUNT, sizeof count, &count, nullptr));
    // A count of one means that the test's own reference is the last and the back end gave up all
    // of its own. A higher count would be a leak; the release that follows then frees the object.
    EXPECT_EQ(1u, count);
    cl.clReleaseMemObject(table);
  }
  for (cl_program program : programs) {
    ASSERT_EQ(CL_SUCCESS, cl.clGetProgramInfo(program, CL_PROGRAM_REFERENCE_COUNT, sizeof count, &count, nullptr));
    EXPECT_EQ(1u, count);
    cl.clReleaseProgram(program);
  }
  dlclose(library);
  releaseSlot();
}

// The shared helpers over a small program of the test's own: build, kernels by name, a launch with
// buffer, integer and float arguments, a missing kernel and a source that does not compile.
TEST_F(GPUModuleKernelSetTest, TheKitBuildsFindsAndLaunchesKernels) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const OpenCLContextRecord &record = openCL().currentContext();
  const std::string image = std::string("ZICLSRC1") +
                            "__kernel void fill(__global float *out, long offset, long n, float value) {\n"
                            "  long i = get_global_id(0);\n"
                            "  if (i < n) out[offset + i] = value * (float)i;\n"
                            "}\n";
  cl_program program = buildOpenCLModuleProgram(image.data(), image.size(), record.context, record.device);
  const char *const names[2] = {"fill", "absent"};
  // Starting from null handles lets the checks below tell a kernel that was created from one that
  // was never reached or not found.
  cl_kernel kernels[2] = {};
  try {
    createOpenCLModuleKernels(program, names, 2, kernels);
    ADD_FAILURE() << "no throw";
  } catch (const GPUError &error) {
    EXPECT_EQ(gekKernelNotFound, error.kind());
    EXPECT_THAT(error.what(), HasSubstr("absent"));
  }
  // Kernels are created in the order of the names, and the one made before the failure stays in
  // the caller's array. The caller therefore still owns it and has to release it, as happens
  // further down.
  ASSERT_NE(nullptr, kernels[0]);
  EXPECT_EQ(nullptr, kernels[1]);
  EXPECT_GT(openCLKernelGroupSize(kernels[0], record.device), 0u);

  const GPUBufferView out = buffer(4 * 100);
  std::vector<float> zeros(100, 0.0f);
  // Clearing the buffer first gives the elements outside the written range a known value, so a
  // write at a wrong offset shows up.
  openCL().memcpyHtoD(zeros.data(), out, 400);
  GPULaunch launch;
  // Four groups of 16 make 64 work items, more than the 50 elements asked for. The kernel's own
  // bound turns items 50 to 63 into no-ops.
  launch.groupSize[0] = 16;
  launch.groups[0] = 4;
  // The arguments are bound by position and must match the kernel's parameter list in order and
  // type: buffer, offset 10, length 50, factor 0.5.
  launchOpenCLKernel(kernels[0], "fill", launch, 1, {clBuffer(out.handle), clInteger(10), clInteger(50), clReal(0.5f)});
  std::vector<float> back(100);
  openCL().memcpyDtoH(out, back.data(), 400);
  // Item 0 writes 0 at element 10 and item 49 writes 24.5 at element 59; the rest stay zero.
  // Multiples of one half are exact in a float, so plain equality is enough.
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(i >= 10 && i < 60 ? 0.5f * float(i - 10) : 0.0f, back[size_t(i)]) << i;
  // The kernel array still has a null in its second place, so the release helper must skip empty
  // entries. This program has no constant tables, hence the null pointer and zero count.
  releaseOpenCLModuleObjects(program, kernels, 2, nullptr, 0);

  const std::string broken = std::string("ZICLSRC1") + "__kernel void broken(__global float *a) { a[0] = ; }\n";
  try {
    buildOpenCLModuleProgram(broken.data(), broken.size(), record.context, record.device);
    ADD_FAILURE() << "no throw";
  } catch (const GPUError &error) {
    // The runtime's own error code must survive inside the GPUError, next to a message that names
    // the failing call.
    EXPECT_EQ(CL_BUILD_PROGRAM_FAILURE, error.nativeCode());
    EXPECT_THAT(error.what(), HasSubstr("clBuildProgram"));
    EXPECT_THAT(error.what(), HasSubstr("["));
  }
  try {
    // These four bytes lack the source prefix that the other images start with, so the helper must
    // refuse them before compiling. The literal is split because a hex escape takes in every hex
    // digit that follows, and the E would otherwise become part of it.
    buildOpenCLModuleProgram("\x7f"
                             "ELF",
                             4, record.context, record.device);
    ADD_FAILURE() << "no throw";
  } catch (const GPUError &error) {
    EXPECT_EQ(gekNoSourceToLoad, error.kind());
  }
}

} // namespace
