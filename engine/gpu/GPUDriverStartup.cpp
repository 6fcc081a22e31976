// CUDA and OpenCL driver start-up and the run-time binding of their libraries.
#include "engine/gpu/GPUDriverStartup.h"

#include "engine/foundation/SystemInfo.h"
#include "platform/elf/ElfObjectCheck.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<const CudaDriverEntries *> g_cudaOverride{nullptr};
std::atomic<const OpenCLEntries *> g_openCLOverride{nullptr};
std::atomic<bool> g_allowCpu{false};
std::atomic<cl_platform_id> g_chosenPlatform{nullptr};

// The loader's cache: the "glibc-ld.so.cache1.1" layout of a 48-byte header, then 24-byte entries
// whose name offsets count from the start of the file. A cache of the older layout is not read; the
// default folders are searched instead.
constexpr char kLoaderCache[] = "/etc/ld.so.cache";
constexpr char kLoaderCacheMagic[] = "glibc-ld.so.cache1.1";
constexpr size_t kLoaderCacheHeader = 48, kLoaderCacheEntry = 24;
// A cache is some hundred kilobytes; a larger one is not read.
constexpr long kMaxLoaderCacheBytes = 16L << 20;
// The entry flags of a 64-bit library of this machine: ELF libc6 plus the machine's kind.
#if defined(__x86_64__)
constexpr int32_t kLoaderCacheFlags = 0x0303;
constexpr const char *kLoaderDefaultFolders[] = {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64",
                                                 "/usr/lib64", "/lib", "/usr/lib"};
#elif defined(__aarch64__)
constexpr int32_t kLoaderCacheFlags = 0x0a03;
constexpr const char *kLoaderDefaultFolders[] = {"/lib/aarch64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/lib64",
                                                 "/usr/lib64", "/lib", "/usr/lib"};
#endif

bool fileExists(const std::string &path) {
  return ::access(path.c_str(), F_OK) == 0;
}

uint32_t readU32(const std::vector<char> &bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

/// The path the loader's cache gives for `name`, or empty.
std::string fromLoaderCache(const char *name) {
  std::vector<char> bytes;
  if (FILE *file = std::fopen(kLoaderCache, "rb")) {
    if (std::fseek(file, 0, SEEK_END) == 0) {
      const long size = std::ftell(file);
      if (size > 0 && size <= kMaxLoaderCacheBytes && std::fseek(file, 0, SEEK_SET) == 0) {
        bytes.resize(static_cast<size_t>(size));
        if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
          bytes.clear();
      }
    }
    std::fclose(file);
  }
  if (bytes.size() < kLoaderCacheHeader || std::memcmp(bytes.data(), kLoaderCacheMagic, sizeof kLoaderCacheMagic - 1) != 0)
    return std::string();
  const uint64_t count = readU32(bytes, 20);
  if (count > (bytes.size() - kLoaderCacheHeader) / kLoaderCacheEntry)
    return std::string();
  // A name offset must leave a terminating zero inside the file.
  auto text = [&bytes](uint32_t at) -> const char * {
    if (at >= bytes.size() || std::memchr(bytes.data() + at, '\0', bytes.size() - at) == nullptr)
      return nullptr;
    return bytes.data() + at;
  };
  for (uint64_t i = 0; i < count; ++i) {
    const size_t entry = kLoaderCacheHeader + i * kLoaderCacheEntry;
    int32_t flags = 0;
    uint64_t hwcap = 0;
    std::memcpy(&flags, bytes.data() + entry, sizeof flags);
    std::memcpy(&hwcap, bytes.data() + entry + 16, sizeof hwcap);
    const char *key = text(readU32(bytes, entry + 4));
    const char *value = text(readU32(bytes, entry + 8));
    // Entries for processor-level sub-folders (non-zero hwcap) are left to the plain one.
    if (flags == kLoaderCacheFlags && hwcap == 0 && key != nullptr && value != nullptr && std::strcmp(key, name) == 0)
      return value;
  }
  return std::string();
}

template <class Fn> bool bind(void *library, const char *name, Fn &slot) {
  slot = reinterpret_cast<Fn>(dlsym(library, name));
  return slot != nullptr;
}

const char *const kCudaAdvice = "If you use an NVIDIA card, please install the latest CUDA driver from NVIDIA.\n";
const char *const kOpenCLFailure = "Failed to initialize OpenCL.\n"
                                   "If you use an AMD card, please make sure that you are running Mac OS X 10.7 or "
                                   "later.";

// Buffer of the platform text queries.
constexpr size_t kPlatformTextBytes = 1000;
// Longer platform texts are cut; this bounds what a driver can make the layer allocate.
constexpr size_t kMaxPlatformTextBytes = 1 << 20;

// A platform text into `buffer` (cut at its size, always terminated); false when the query fails.
bool platformText(const OpenCLEntries &cl, cl_platform_id platform, cl_platform_info what, char *buffer, size_t size) {
  buffer[0] = '\0';
  size_t needed = 0;
  if (cl.getPlatformInfo(platform, what, 0, nullptr, &needed) != CL_SUCCESS)
    return false;
  if (needed == 0)
    return true;
  if (needed > kMaxPlatformTextBytes)
    needed = kMaxPlatformTextBytes;
  std::vector<char> text(needed + 1, '\0');
  if (cl.getPlatformInfo(platform, what, needed, text.data(), nullptr) != CL_SUCCESS)
    return false;
  text[needed] = '\0';
  std::snprintf(buffer, size, "%s", text.data());
  return true;
}

// Devices of the accepted types on a platform; -1 when the query fails otherwise than "none".
int64_t acceptedDeviceCount(const OpenCLEntries &cl, cl_platform_id platform, cl_int *status) {
  cl_uint count = 0;
  cl_int result = cl.getDeviceIDs(platform, openCLAcceptedDeviceTypes(), 0, nullptr, &count);
  if (status)
    *status = result;
  if (result == CL_DEVICE_NOT_FOUND)
    return 0;
  return result == CL_SUCCESS ? static_cast<int64_t>(count) : -1;
}

// Reads a decimal number of at most nine digits starting at text[pos].
int32_t decimalAt(const char *text, size_t pos) {
  int32_t value = 0;
  for (int digits = 0; digits < 9 && text[pos] >= '0' && text[pos] <= '9'; ++digits, ++pos)
    value = value * 10 + (text[pos] - '0');
  return value;
}

} // namespace

std::string loaderLibraryFile(const char *name) {
  if (name == nullptr || *name == '\0')
    return std::string();
  if (std::strchr(name, '/') != nullptr)
    return name;
  // LD_LIBRARY_PATH: folders split at ':' or ';', an empty one naming the current folder.
  if (const char *list = std::getenv("LD_LIBRARY_PATH")) {
    const std::string folders(list);
    size_t begin = 0;
    while (begin <= folders.size()) {
      const size_t end = std::min(folders.find_first_of(":;", begin), folders.size());
      const std::string folder = end > begin ? folders.substr(begin, end - begin) : std::string(".");
      const std::string candidate = folder + "/" + name;
      if (fileExists(candidate))
        return candidate;
      begin = end + 1;
    }
  }
  const std::string cached = fromLoaderCache(name);
  if (!cached.empty())
    return cached;
  for (const char *folder : kLoaderDefaultFolders) {
    const std::string candidate = std::string(folder) + "/" + name;
    if (fileExists(candidate))
      return candidate;
  }
  return std::string();
}

void *openDriverLibrary(const char *name, int mode, std::string *why) {
  if (name == nullptr)
    return nullptr;
  // A library this process holds already is mapped; opening it again maps nothing.
  if (void *loaded = dlopen(name, RTLD_NOLOAD | mode))
    return loaded;
  const std::string file = loaderLibraryFile(name);
  if (file.empty()) {
    if (why != nullptr)
      *why = "is not found";
    return nullptr;
  }
  // The loader maps the segments a file claims: one that is cut short faults with SIGBUS instead of
  // failing, so the file is checked first and loaded by the path that was checked.
  std::string reason;
  if (!elfcheck::isCompleteElfObject(file.c_str(), &reason)) {
    if (why != nullptr)
      *why = file + " " + reason;
    return nullptr;
  }
  return dlopen(file.c_str(), mode);
}

bool loadCudaDriverEntries(const char *path, CudaDriverEntries &entries) {
  entries = CudaDriverEntries();
  void *library = openDriverLibrary(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    return false;
  CudaDriverEntries found;
  const bool all =
      bind(library, "cuInit", found.cuInit) && bind(library, "cuDriverGetVersion", found.cuDriverGetVersion) &&
      bind(library, "cuDeviceGetCount", found.cuDeviceGetCount) && bind(library, "cuDeviceGet", found.cuDeviceGet) &&
      bind(library, "cuDeviceGetName", found.cuDeviceGetName) &&
      bind(library, "cuDeviceTotalMem_v2", found.cuDeviceTotalMem_v2) &&
      bind(library, "cuCtxCreate_v2", found.cuCtxCreate_v2) &&
      bind(library, "cuCtxDestroy_v2", found.cuCtxDestroy_v2) &&
      bind(library, "cuMemGetInfo_v2", found.cuMemGetInfo_v2) &&
      bind(library, "cuGetErrorString", found.cuGetErrorString);
  if (all)
    entries = found;
  return all;
}

bool loadOpenCLEntries(const char *path, OpenCLEntries &entries) {
  entries = OpenCLEntries();
  void *library = openDriverLibrary(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    return false;
  OpenCLEntries found;
  const bool all = bind(library, "clGetPlatformIDs", found.getPlatformIDs) &&
                   bind(library, "clGetPlatformInfo", found.getPlatformInfo) &&
                   bind(library, "clGetDeviceIDs", found.getDeviceIDs) &&
                   bind(library, "clGetDeviceInfo", found.getDeviceInfo) &&
                   bind(library, "clReleaseKernel", found.releaseKernel) &&
                   bind(library, "clReleaseMemObject", found.releaseMemObject);
  if (all)
    entries = found;
  return all;
}

const CudaDriverEntries &cudaDriverEntries() {
  if (const CudaDriverEntries *fake = g_cudaOverride.load())
    return *fake;
  static const CudaDriverEntries loaded = [] {
    CudaDriverEntries entries;
    loadCudaDriverEntries(kCudaDriverLibrary, entries);
    return entries;
  }();
  return loaded;
}

const OpenCLEntries &openCLEntries() {
  if (const OpenCLEntries *fake = g_openCLOverride.load())
    return *fake;
  static const OpenCLEntries loaded = [] {
    OpenCLEntries entries;
    loadOpenCLEntries(kOpenCLLibrary, entries);
    return entries;
  }();
  return loaded;
}

void setCudaDriverEntriesForTesting(const CudaDriverEntries *entries) {
  g_cudaOverride.store(entries);
}

void setOpenCLEntriesForTesting(const OpenCLEntries *entries) {
  g_openCLOverride.store(entries);
}

void setOpenCLCpuDevicesAllowed(bool allowed) {
  g_allowCpu.store(allowed);
}

bool openCLCpuDevicesAllowed() {
  return g_allowCpu.load();
}

cl_device_type openCLAcceptedDeviceTypes() {
  return CL_DEVICE_TYPE_GPU | (g_allowCpu.load() ? CL_DEVICE_TYPE_CPU : 0);
}

cl_platform_id openCLChosenPlatform() {
  return g_chosenPlatform.load();
}

bool cudaInit(GPULogText &log, uint8_t &flag) {
  flag = 0;
  const CudaDriverEntries &cuda = cudaDriverEntries();
  if (cuda.cuInit == nullptr) {
    log.append("Failed to load CUDA driver ");
    log.append("(\"");
    log.append(kCudaDriverLibrary);
    log.append("\")");
    log.append("\n");
    log.append(kCudaAdvice);
    return false;
  }
  if (cuda.cuInit(0) != CUDA_SUCCESS) {
    log.append("Failed to initialize CUDA driver.\n");
    log.append(kCudaAdvice);
    return false;
  }
  int version = 0;
  char line[256];
  // A failed first query leaves 0, which the age check refuses.
  cuda.cuDriverGetVersion(&version);
  if (version < 6050) {
    std::snprintf(line, sizeof line,
                  "CUDA driver is too old: installed version %d.%d, required version: %d.%d or higher. \n",
                  version / 1000, (version % 100) / 10, 6, 5);
    log.append(line);
    log.append(kCudaAdvice);
    return false;
  }
  if (cuda.cuDriverGetVersion(&version) != CUDA_SUCCESS) {
    log.append("Could not obtain CUDA driver version.\n");
    log.append(kCudaAdvice);
    return false;
  }
  std::snprintf(line, sizeof line, "CUDA driver version: %d\n", version);
  log.append(line);
  log.append("NVIDIA CUDA initialized successfully.\n");
  return true;
}

bool openCLInit(GPULogText &log, uint8_t &flag) {
  flag = 0;
  g_chosenPlatform.store(nullptr);
  const OpenCLEntries &cl = openCLEntries();
  if (cl.getPlatformIDs == nullptr) {
    log.append(kOpenCLFailure);
    return false;
  }
  cl_uint count = 0;
  if (cl.getPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) {
    log.append(kOpenCLFailure);
    return false;
  }
  std::vector<cl_platform_id> platforms(count);
  cl_uint listed = 0;
  if (cl.getPlatformIDs(count, platforms.data(), &listed) != CL_SUCCESS || listed == 0) {
    log.append(kOpenCLFailure);
    return false;
  }
  if (listed < count)
    platforms.resize(listed);

  char text[kPlatformTextBytes];
  cl_platform_id chosen = nullptr;
#if defined(__APPLE__)
  for (cl_platform_id platform : platforms) {
    if (!platformText(cl, platform, CL_PLATFORM_NAME, text, sizeof text))
      break;
    if (std::strcmp(text, "Apple") == 0)
      chosen = platform;
  }
#else
  // The last platform, in the loader's order, with a device of an accepted type; else the last one,
  // so that the device step below still reports a platform without such devices.
  for (cl_platform_id platform : platforms)
    if (acceptedDeviceCount(cl, platform, nullptr) > 0)
      chosen = platform;
  if (chosen == nullptr)
    chosen = platforms.back();
#endif
  if (chosen == nullptr) {
    log.append(kOpenCLFailure);
    return false;
  }
  g_chosenPlatform.store(chosen);

  if (!platformText(cl, chosen, CL_PLATFORM_PROFILE, text, sizeof text) || std::strcmp(text, "FULL_PROFILE") != 0) {
    log.append(kOpenCLFailure);
    return false;
  }
  if (!platformText(cl, chosen, CL_PLATFORM_VERSION, text, sizeof text))
    return false;
  int32_t major = 0, minor = 0, date = 0, time = 0;
  parseOpenCLVersionString(text, major, minor, date, time);
  char line[128];
  if (date != 0 || time != 0) {
    std::snprintf(line, sizeof line, "OpenCL driver version: %d.%d\n", date, time);
  } else {
    // No build date in the text (only Apple's drivers give one): the driver's own words, not "0.0".
    const char *words = text;
    if (std::strncmp(words, "OpenCL ", 7) == 0)
      words += 7;
    std::snprintf(line, sizeof line, "OpenCL driver version: %.96s\n", words);
  }
  log.append(line);
  if (major < 1 || (major == 1 && minor < 1)) {
    log.append(kOpenCLFailure);
    return false;
  }
#if defined(__APPLE__)
  int32_t osMajor = 0, osMinor = 0, osPatch = 0;
  getOSVersion(osMajor, osMinor, osPatch);
  const bool osAccepted = osMajor > 10 || (osMajor == 10 && (osMinor > 9 || (osMinor == 9 && osPatch >= 5)));
  if (!osAccepted) {
    log.append("This version of OpenCL framework is not supported.\n"
               "If you use an AMD card, please make sure that you are running Mac OS X 10.7 or later.");
    return false;
  }
#endif
  cl_int status = CL_SUCCESS;
  const int64_t devices = acceptedDeviceCount(cl, chosen, &status);
  if (devices == 0) {
    log.append("Failed to find AMD GPU Devices.\n"
               "If you use an AMD card, please make sure that you are running Mac OS X 10.7 or later.");
    return false;
  }
  if (devices < 0) {
    log.append(kOpenCLFailure);
    return false;
  }
  log.append("OpenCL initialized successfully.\n");
  return true;
}

void parseOpenCLVersionString(const char *text, int32_t &major, int32_t &minor, int32_t &date, int32_t &time) {
  major = minor = date = time = 0;
  if (text == nullptr || std::strncmp(text, "OpenCL ", 7) != 0 || text[7] == '\0')
    return;
  // Positions counted from the start of the text.
  constexpr size_t kVersionStart = 7;
  constexpr size_t kLastDotPosition = 15;
  constexpr size_t kMaxMinorLength = 8;
  size_t dot = 0;
  bool seenDot = false;
  size_t pos = kVersionStart;
  while (text[pos] != '\0' && text[pos] != ' ') {
    if (text[pos] == '.') {
      dot = pos;
      seenDot = true;
    }
    ++pos;
  }
  if (text[pos] == '\0' || !seenDot || dot >= kLastDotPosition || pos - dot >= kMaxMinorLength)
    return;
  major = decimalAt(text, kVersionStart);
  minor = decimalAt(text, dot + 1);

  const size_t length = std::strlen(text);
  if (length == 0 || text[length - 1] != ')')
    return;
  size_t open = length - 1;
  while (open > 0 && text[open - 1] != '(')
    --open;
  if (open == 0)
    return;
  // Tokens between "(" and ")", split at spaces, ":" and ")".
  int32_t values[6] = {};
  int tokens = 0;
  size_t i = open;
  while (i < length) {
    while (i < length && (text[i] == ' ' || text[i] == ':' || text[i] == ')'))
      ++i;
    if (i >= length)
      break;
    const size_t start = i;
    while (i < length && text[i] != ' ' && text[i] != ':' && text[i] != ')')
      ++i;
    if (tokens == 0) {
      static const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
      for (int month = 0; month < 12; ++month)
        if (i - start >= 3 && std::strncmp(text + start, kMonths[month], 3) == 0)
          values[0] = month + 1;
    } else if (tokens < 6) {
      values[tokens] = decimalAt(text, start);
    }
    ++tokens;
  }
  if (tokens != 6)
    return;
  // A driver's numbers can be as long as it likes: figures that do not fit stay 0.
  const int64_t fullDate = int64_t(values[2]) * 10000 + int64_t(values[0]) * 100 + values[1];
  const int64_t fullTime = int64_t(values[3]) * 10000 + int64_t(values[4]) * 100 + values[5];
  if (fullDate > INT32_MAX || fullTime > INT32_MAX)
    return;
  date = int32_t(fullDate);
  time = int32_t(fullTime);
}
