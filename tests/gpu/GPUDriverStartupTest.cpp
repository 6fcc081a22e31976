// CUDA and OpenCL start-up over injected entry points, the toolkit's stub driver and PoCL, and the
// OpenCL version parser.
#include "engine/gpu/GPUDriverStartup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the CUDA and OpenCL start-up over fake entry points, real libraries and damaged copies of
// them, and checks the outcome together with the log text. The fakes are plain functions and so
// take their answers from globals, which a test sets before it calls runCudaInit or runOpenCLInit.
// Those two install an entry table, run the start-up into a fresh log, take the table out again
// and return "ok:" or "no:" followed by the log, so that one comparison covers both. The library
// tests at the end write their copies into a temporary folder and point LD_LIBRARY_PATH at it.
const char *const kCudaAdvice = "If you use an NVIDIA card, please install the latest CUDA driver from NVIDIA.\n";

// The case table fills this by position, so the order of the fields matters; fields a case leaves
// out keep the values given here.
struct FakeCuda {
  CUresult init = CUDA_SUCCESS;
  int version = 11080;
  CUresult firstQuery = CUDA_SUCCESS;
  CUresult secondQuery = CUDA_SUCCESS;
  int queries = 0;
} g_cuda;

CUresult CUDAAPI fakeCuInit(unsigned int) {
  return g_cuda.init;
}
CUresult CUDAAPI fakeCuDriverGetVersion(int *version) {
  *version = g_cuda.version;
  // The first query and the later ones have separate results, so a case can let the driver answer
  // once and fail when it is asked again.
  return ++g_cuda.queries == 1 ? g_cuda.firstQuery : g_cuda.secondQuery;
}

std::string runCudaInit(const CudaDriverEntries &entries) {
  // The count restarts with each run; otherwise firstQuery would apply to the first run alone.
  g_cuda.queries = 0;
  setCudaDriverEntriesForTesting(&entries);
  auto log = std::make_unique<GPULogText>();
  // Starts at a value other than 0, so that the check below proves the start-up wrote the flag, on
  // failure as well as on success.
  uint8_t flag = 7;
  const bool ok = cudaInit(*log, flag);
  // The table belongs to the caller and may be a temporary, so it is taken out before this
  // function returns.
  setCudaDriverEntriesForTesting(nullptr);
  EXPECT_EQ(flag, 0);
  return std::string(ok ? "ok:" : "no:") + log->text();
}

TEST(GpuCudaInit, InjectedEntryPoints) {
  CudaDriverEntries fake;
  fake.cuInit = fakeCuInit;
  fake.cuDriverGetVersion = fakeCuDriverGetVersion;
  struct Case {
    FakeCuda cuda;
    std::string expected;
  };
  // CUDA encodes a version as 1000 * major + 10 * minor: 6000 is 6.0 and refused, 6050 is 6.5 and
  // the lowest accepted, 10010 is 10.1. The success line prints the number undecoded. In the last
  // case the first version query succeeds and the second fails, which must still end the start-up.
  const Case cases[] = {
      {{CUDA_ERROR_NO_DEVICE, 11080}, "no:Failed to initialize CUDA driver.\n" + std::string(kCudaAdvice)},
      {{CUDA_SUCCESS, 6000},
       "no:CUDA driver is too old: installed version 6.0, required version: 6.5 or higher. \n" +
           std::string(kCudaAdvice)},
      {{CUDA_SUCCESS, 6050}, "ok:CUDA driver version: 6050\nNVIDIA CUDA initialized successfully.\n"},
      {{CUDA_SUCCESS, 10010}, "ok:CUDA driver version: 10010\nNVIDIA CUDA initialized successfully.\n"},
      {{CUDA_SUCCESS, 11080, CUDA_SUCCESS, CUDA_ERROR_UNKNOWN},
       "no:Could not obtain CUDA driver version.\n" + std::string(kCudaAdvice)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    g_cuda = c.cuda;
    EXPECT_EQ(runCudaInit(fake), c.expected);
  }
}

TEST(GpuCudaInit, MissingLibraryNamesTheLibraryTried) {
  // An entry table without functions stands for a driver that did not load, so the start-up
  // reports the load failure and not a failed cuInit.
  EXPECT_EQ(runCudaInit(CudaDriverEntries()),
            "no:Failed to load CUDA driver (\"libcuda.so.1\")\n" + std::string(kCudaAdvice));
  CudaDriverEntries none;
  EXPECT_FALSE(loadCudaDriverEntries("libzi-no-such-driver.so.1", none));
  EXPECT_EQ(none.cuInit, nullptr);
}

TEST(GpuCudaInit, ToolkitStubLibrary) {
  const std::string stub = ZI_CUDA_STUB_LIBRARY;
  ASSERT_FALSE(stub.empty()) << "the build found no stubs/libcuda.so beside the CUDA toolkit's libraries";
  CudaDriverEntries entries;
  ASSERT_TRUE(loadCudaDriverEntries(stub.c_str(), entries)) << stub;
  // The stub library loads and has the entry points, but its cuInit reports an error. The start-up
  // must therefore fail with the initialization message, not the load message.
  EXPECT_EQ(entries.cuInit(0), CUDA_ERROR_STUB_LIBRARY);
  EXPECT_EQ(runCudaInit(entries), "no:Failed to initialize CUDA driver.\n" + std::string(kCudaAdvice));
}

// The defaults describe a platform that start-up accepts; each case spoils one property of a copy.
struct FakePlatform {
  std::string name;
  std::string profile = "FULL_PROFILE";
  std::string version = "OpenCL 1.2 (Feb 25 2016 21:24:11)";
  cl_uint gpus = 1;
  cl_uint cpus = 0;
};

std::vector<FakePlatform> g_platforms;
cl_int g_platformIdsResult = CL_SUCCESS;

// Handles are the index plus one, so that platform 0 does not get a null handle. platformOf takes
// the one off again, and a handle holds only as long as g_platforms keeps its order.
cl_platform_id platformId(size_t i) {
  return reinterpret_cast<cl_platform_id>(uintptr_t(i + 1));
}
const FakePlatform &platformOf(cl_platform_id id) {
  return g_platforms[reinterpret_cast<uintptr_t>(id) - 1];
}

// Follows OpenCL's two-step use: a call with a null array yields the count, a second one fills at
// most the requested number of handles. A forced error returns before anything is written.
cl_int CL_API_CALL fakeGetPlatformIDs(cl_uint entries, cl_platform_id *platforms, cl_uint *count) {
  if (g_platformIdsResult != CL_SUCCESS)
    return g_platformIdsResult;
  if (count)
    *count = cl_uint(g_platforms.size());
  for (cl_uint i = 0; platforms && i < entries && i < g_platforms.size(); ++i)
    platforms[i] = platformId(i);
  return CL_SUCCESS;
}

// Sizes include the terminating zero, so the 5000-character name needs 5001 bytes. A smaller
// buffer gets CL_INVALID_VALUE, though the needed size has already been reported. Queries other
// than name and profile are answered with the version.
cl_int CL_API_CALL fakeGetPlatformInfo(cl_platform_id id, cl_platform_info what, size_t size, void *value,
                                       size_t *returned) {
  const FakePlatform &platform = platformOf(id);
  const std::string &text = what == CL_PLATFORM_NAME      ? platform.name
                            : what == CL_PLATFORM_PROFILE ? platform.profile
                                                          : platform.version;
  if (returned)
    *returned = text.size() + 1;
  if (value) {
    if (size < text.size() + 1)
      return CL_INVALID_VALUE;
    std::memcpy(value, text.c_str(), text.size() + 1);
  }
  return CL_SUCCESS;
}

// The type is a bit mask, so the GPU and CPU counts add up when both are asked for. A count of
// zero is returned as CL_DEVICE_NOT_FOUND, as OpenCL does; device handles are not filled in.
cl_int CL_API_CALL fakeGetDeviceIDs(cl_platform_id id, cl_device_type type, cl_uint, cl_device_id *, cl_uint *count) {
  const FakePlatform &platform = platformOf(id);
  cl_uint found = ((type & CL_DEVICE_TYPE_GPU) ? platform.gpus : 0) + ((type & CL_DEVICE_TYPE_CPU) ? platform.cpus : 0);
  if (count)
    *count = found;
  return found == 0 ? CL_DEVICE_NOT_FOUND : CL_SUCCESS;
}

// This text and the next have no newline at the end, unlike kCudaAdvice, and the expected logs end
// the same way.
const char *const kOpenCLFailure = "Failed to initialize OpenCL.\nIf you use an AMD card, please make sure that you "
                                   "are running Mac OS X 10.7 or later.";
const char *const kNoDevice = "Failed to find AMD GPU Devices.\nIf you use an AMD card, please make sure that you "
                              "are running Mac OS X 10.7 or later.";

// Both the entry table and the CPU switch are process-wide, so they are set for this run and put
// back before returning; later tests rely on finding the real entries and the switch off.
std::string runOpenCLInit(bool allowCpu = false) {
  OpenCLEntries fake;
  fake.getPlatformIDs = fakeGetPlatformIDs;
  fake.getPlatformInfo = fakeGetPlatformInfo;
  fake.getDeviceIDs = fakeGetDeviceIDs;
  setOpenCLEntriesForTesting(&fake);
  setOpenCLCpuDevicesAllowed(allowCpu);
  auto log = std::make_unique<GPULogText>();
  uint8_t flag = 7;
  const bool ok = openCLInit(*log, flag);
  setOpenCLEntriesForTesting(nullptr);
  setOpenCLCpuDevicesAllowed(false);
  EXPECT_EQ(flag, 0);
  return std::string(ok ? "ok:" : "no:") + log->text();
}

TEST(GpuOpenCLInit, FakeEntryTable) {
  // The default version text's date and time as numbers: Feb 25 2016 becomes 20160225 and 21:24:11
  // becomes 212411.
  const std::string versionLine = "OpenCL driver version: 20160225.212411\n";
  struct Case {
    std::vector<FakePlatform> platforms;
    std::string expected;
  };
  FakePlatform good{"Some GPU"};
  FakePlatform embedded = good;
  embedded.profile = "EMBEDDED_PROFILE";
  FakePlatform old = good;
  old.version = "OpenCL 1.0 (Feb 25 2016 21:24:11)";
  FakePlatform undated = good;
  undated.version = "OpenCL 1.1 build 4";
  FakePlatform cpuOnly = good;
  cpuOnly.gpus = 0;
  cpuOnly.cpus = 1;
  FakePlatform longName = good;
  longName.name = std::string(5000, 'p');
  // The version line shows how far the start-up got: a wrong profile fails before it, an old
  // version or a missing device after it. In the last case the embedded platform also has a GPU,
  // so it is the one chosen and then refused, with no return to the good one before it.
  const Case cases[] = {
      {{}, "no:" + std::string(kOpenCLFailure)},
      {{embedded}, "no:" + std::string(kOpenCLFailure)},
      {{old}, "no:" + versionLine + kOpenCLFailure},
      // Without a build date the driver's own version words stand in the line, not "0.0".
      {{undated}, "ok:OpenCL driver version: 1.1 build 4\nOpenCL initialized successfully.\n"},
      {{cpuOnly}, "no:" + versionLine + kNoDevice},
      // On Linux no operating-system version check: the kernel's version is no macOS version.
      {{good}, "ok:" + versionLine + "OpenCL initialized successfully.\n"},
      {{longName}, "ok:" + versionLine + "OpenCL initialized successfully.\n"},
      // The last platform with a GPU is chosen, whatever comes after it.
      {{embedded, good, cpuOnly}, "ok:" + versionLine + "OpenCL initialized successfully.\n"},
      {{good, embedded}, "no:" + std::string(kOpenCLFailure)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    g_platforms = c.platforms;
    EXPECT_EQ(runOpenCLInit(), c.expected);
  }
  // The platform refused in the table above is accepted once CPU devices count.
  g_platforms = {cpuOnly};
  EXPECT_EQ(runOpenCLInit(true), "ok:" + versionLine + "OpenCL initialized successfully.\n");
  // Two equal platforms, so that only the choice differs: the handle must be the second one's,
  // index 1.
  g_platforms = {good, good};
  runOpenCLInit();
  EXPECT_EQ(openCLChosenPlatform(), platformId(1));
  g_platformIdsResult = CL_OUT_OF_HOST_MEMORY;
  EXPECT_EQ(runOpenCLInit(), "no:" + std::string(kOpenCLFailure));
  // The forced error is a global that runOpenCLInit does not reset, so it is put back here for the
  // tests that follow.
  g_platformIdsResult = CL_SUCCESS;
}

TEST(GpuOpenCLInit, PoclCpuDeviceNeedsTheSwitch) {
  auto log = std::make_unique<GPULogText>();
  uint8_t flag = 0;
  setOpenCLCpuDevicesAllowed(false);
  EXPECT_FALSE(openCLInit(*log, flag));
  // PoCL's version text carries no build date: its own words ("3.0 PoCL ...") stand in the line.
  EXPECT_THAT(log->text(), HasSubstr("OpenCL driver version: "));
  EXPECT_THAT(log->text(), HasSubstr("PoCL"));
  EXPECT_THAT(log->text(), Not(HasSubstr("OpenCL driver version: 0.0\n")));
  EXPECT_THAT(log->text(), HasSubstr(kNoDevice));
  // The checks below look at the start of the text, so the first attempt's lines have to go.
  log->clear();
  setOpenCLCpuDevicesAllowed(true);
  EXPECT_TRUE(openCLInit(*log, flag)) << log->text();
  // Switched off before the remaining checks, so that it does not stay on for other tests.
  setOpenCLCpuDevicesAllowed(false);
  EXPECT_THAT(log->text(), StartsWith("OpenCL driver version: "));
  EXPECT_THAT(log->text(), HasSubstr("PoCL"));
  EXPECT_THAT(log->text(), EndsWith("\nOpenCL initialized successfully.\n"));
}

TEST(GpuOpenCLVersion, Parser) {
  struct Case {
    const char *text;
    int32_t major, minor, date, time;
  };
  // Dates read as yyyymmdd and times as hhmmss; an unknown month counts as 0, hence 20160025. A
  // time without exactly three parts, or a year too long for the number, clears date and time but
  // keeps the version. "OpenCL " takes 7 characters, so a major of 7 digits puts the dot at
  // position 14 and passes, while 8 digits put it at 15 and everything is 0. A minor may likewise
  // have 6 digits but not 7, and a space must follow it.
  const Case cases[] = {
      {"OpenCL 1.2 (Feb 25 2016 21:24:11)", 1, 2, 20160225, 212411},
      {"OpenCL 1.2 (Feb  25 2016 21:24:11)", 1, 2, 20160225, 212411},
      {"OpenCL 3.0 PoCL 3.1+debian  Linux, None+Asserts, RELOC, SPIR, LLVM 15.0.6, SLEEF, DISTRO, POCL_DEBUG", 3, 0, 0,
       0},
      {"OpenCL 1.2 (Xyz 25 2016 21:24:11)", 1, 2, 20160025, 212411},
      {"OpenCL 1.2 (Feb 25 2016 21:24)", 1, 2, 0, 0},
      {"OpenCL 1.2 (Feb 25 2016 21:24:11:09)", 1, 2, 0, 0},
      {"OpenCL", 0, 0, 0, 0},
      {"OpenCL ", 0, 0, 0, 0},
      {"OpenCL x", 0, 0, 0, 0},
      {"OpenCL 1.2", 0, 0, 0, 0},
      {"OpenCL 12", 0, 0, 0, 0},
      {"OpenCL 12345678.9 (Feb 25 2016 21:24:11)", 0, 0, 0, 0}, // the dot at position 15
      {"OpenCL 1234567.8 (Feb 25 2016 21:24:11)", 1234567, 8, 20160225, 212411},
      {"OpenCL 1.2345678 (Feb 25 2016 21:24:11)", 0, 0, 0, 0}, // the space 8 after the dot
      {"OpenCL 1.234567 (Feb 25 2016 21:24:11)", 1, 234567, 20160225, 212411},
      {"Vendor 1.2 (Feb 25 2016 21:24:11)", 0, 0, 0, 0},
      {"OpenCL 2.0 )", 2, 0, 0, 0},
      {"OpenCL 2.0 (Feb 25 999999999 21:24:11)", 2, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Starting at -1 shows that the parser writes all four outputs even when it finds nothing.
    int32_t major = -1, minor = -1, date = -1, time = -1;
    parseOpenCLVersionString(c.text, major, minor, date, time);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
  }
  int32_t major = -1, minor = -1, date = -1, time = -1;
  parseOpenCLVersionString(nullptr, major, minor, date, time);
  // Had the parser returned early on null without writing, the sum would be -4.
  EXPECT_EQ(major + minor + date + time, 0);
}

// Copies of a real driver library cut short, and a text in its place, in a folder of their own.
class CutDriverLibraries : public ::testing::Test {
protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the name it chose into the pattern itself.
    char pattern[] = "/tmp/zi-cut-drivers-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_folder = pattern;
    const char *previous = std::getenv("LD_LIBRARY_PATH");
    // Whether the variable was set is kept apart from its value, so that TearDown can tell an
    // unset path from an empty one. The value is copied because a later setenv may invalidate
    // getenv's pointer.
    m_hadPath = previous != nullptr;
    m_previousPath = previous ? previous : "";
  }
  void TearDown() override {
    if (m_hadPath)
      ::setenv("LD_LIBRARY_PATH", m_previousPath.c_str(), 1);
    else
      ::unsetenv("LD_LIBRARY_PATH");
    std::error_code ignored;
    // With an error code the removal does not throw, so a leftover folder cannot fail a test.
    std::filesystem::remove_all(m_folder, ignored);
  }
  /// The first `length` bytes of `source` (all of it for SIZE_MAX) as `name` in the folder.
  std::string cutCopy(const std::string &source, const std::string &name, size_t length) const {
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The minimum matters because resize would otherwise pad a short file with zeros; SIZE_MAX
    // thus keeps the whole library.
    bytes.resize(std::min(length, bytes.size()));
    const std::string path = m_folder + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // its path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }
  /// The cuts of the issue: 1 KB, 20 KB and half the library, and a linker script's text.
  std::vector<std::string> damagedCopies(const std::string &source, const std::string &name) const {
    const size_t size = std::filesystem::file_size(source);
    std::vector<std::string> copies;
    // The length is part of each name, so the copies do not overwrite one another. The source has
    // to be longer than 20480 bytes for the second copy to be a cut one.
    for (size_t length : {size_t{1024}, size_t{20480}, size / 2})
      copies.push_back(cutCopy(source, name + "." + std::to_string(length), length));
    const std::string text = m_folder + "/" + name + ".text";
    std::ofstream(text) << "INPUT(" << name << ")\n";
    copies.push_back(text);
    return copies;
  }
  std::string m_folder;
  bool m_hadPath = false;
  std::string m_previousPath;
};

TEST_F(CutDriverLibraries, TheLoaderFileIsTheOneTheLoaderMaps) {
  const std::string file = loaderLibraryFile(kOpenCLLibrary);
  ASSERT_FALSE(file.empty());
  void *library = dlopen(kOpenCLLibrary, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  link_map *map = nullptr;
  ASSERT_EQ(dlinfo(library, RTLD_DI_LINKMAP, &map), 0);
  // Both paths are resolved first, since a library is often reached through symbolic links and the
  // two spellings may differ.
  EXPECT_EQ(std::filesystem::canonical(file), std::filesystem::canonical(map->l_name));

  // A path names itself; a folder of LD_LIBRARY_PATH comes before the cache; a name nobody has is none.
  EXPECT_EQ(loaderLibraryFile("/some/where/libx.so"), "/some/where/libx.so");
  const std::string copy = cutCopy(file, kOpenCLLibrary, SIZE_MAX);
  ::setenv("LD_LIBRARY_PATH", ("/nowhere::" + m_folder).c_str(), 1);
  // The path lists a folder without the library and an empty entry before the right folder; the
  // look-up must go past both. It must also read the variable as it is now, while glibc's own
  // loader reads it once at process start.
  EXPECT_EQ(loaderLibraryFile(kOpenCLLibrary), copy);
  EXPECT_EQ(loaderLibraryFile("libzi-no-such-driver.so.1"), "");
}

TEST_F(CutDriverLibraries, CutOrTextLibrariesAreMissingDriversAndTheWholeOneLoads) {
  const std::string opencl = loaderLibraryFile(kOpenCLLibrary);
  ASSERT_FALSE(opencl.empty());
  for (const std::string &copy : damagedCopies(opencl, "libzi-cut-opencl.so.1")) {
    SCOPED_TRACE(copy);
    OpenCLEntries entries;
    // Filled beforehand, so that the null check below proves a failed load empties the table.
    entries.getPlatformIDs = fakeGetPlatformIDs;
    EXPECT_FALSE(loadOpenCLEntries(copy.c_str(), entries));
    EXPECT_EQ(entries.getPlatformIDs, nullptr);
  }
  const std::string stub = ZI_CUDA_STUB_LIBRARY;
  ASSERT_FALSE(stub.empty());
  for (const std::string &copy : damagedCopies(stub, "libzi-cut-cuda.so.1")) {
    SCOPED_TRACE(copy);
    CudaDriverEntries entries;
    EXPECT_FALSE(loadCudaDriverEntries(copy.c_str(), entries));
    EXPECT_EQ(entries.cuInit, nullptr);
  }
  // By name through LD_LIBRARY_PATH, as the layer opens its drivers.
  const std::string half = cutCopy(stub, "libzi-cut-by-name.so.1", std::filesystem::file_size(stub) / 2);
  ::setenv("LD_LIBRARY_PATH", m_folder.c_str(), 1);
  std::string why;
  // Opened by bare name, so the reason must give the full path of the file found, which shows that
  // the folder on the path was searched.
  EXPECT_EQ(openDriverLibrary("libzi-cut-by-name.so.1", RTLD_NOW | RTLD_LOCAL, &why), nullptr);
  EXPECT_THAT(why, HasSubstr(half + " is cut short"));

  CudaDriverEntries whole;
  // The counterpart to the refusals above: an uncut copy in the same folder loads, so it was the
  // damage that stopped the others.
  EXPECT_TRUE(loadCudaDriverEntries(cutCopy(stub, "libzi-whole-cuda.so.1", SIZE_MAX).c_str(), whole));
}

// In a fresh process (nothing of OpenCL loaded yet), a cut libOpenCL.so.1 first on the library path
// leaves OpenCL without devices, with the start-up's failure line, instead of a bus error.
TEST_F(CutDriverLibraries, StartUpOverACutOpenCLLibraryLogsTheFailure) {
  const std::string opencl = loaderLibraryFile(kOpenCLLibrary);
  ASSERT_FALSE(opencl.empty());
  const size_t half = std::filesystem::file_size(opencl) / 2;
  const std::string folder = m_folder;
  cutCopy(opencl, kOpenCLLibrary, half);
  // The statement runs in a child process, so its setenv does not reach this one. Its exit code is
  // 0 when the start-up fails, as wanted, and 1 when it succeeds; a death by signal, such as a bus
  // error, matches neither. The log goes to stderr because that is the text EXPECT_EXIT compares.
  EXPECT_EXIT(
      {
        ::setenv("LD_LIBRARY_PATH", folder.c_str(), 1);
        auto log = std::make_unique<GPULogText>();
        uint8_t flag = 0;
        const bool ok = openCLInit(*log, flag);
        std::fprintf(stderr, "%s:%s\n", ok ? "ok" : "no", log->text());
        std::exit(ok ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "no:Failed to initialize OpenCL");
}

} // namespace
