// GPU error texts, their outlets, and the allocation records.
#include "engine/gpu/GPUErrors.h"

#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZICommonCriticalSection.h"
#include "engine/foundation/ZIStatic.h"

#include <cstdio>

GPULogText gpuDetectionLog;
GPULogText *gpuDetectionLogPointer = nullptr;

namespace {

constexpr const char *kKindNames[] = {
    "gekSuccess",
    "gekNativeError",
    "gekNotInitialized",
    "gekNoSourceToLoad",
    "gekAlreadyInitialized",
    "gekNoDeviceFound",
    "gekInvalidDeviceRequested",
    "gekKernelNotFound",
    "gekZMustBeOne",
    "gekThreadIsNotInitialized",
    "gekUnknownModule",
    "gekIncorrectSymbolSize",
    "gekUnknownSymbol",
    "gekInvalidGPUContext",
    "gekGetModuleFailed",
    "gekNotSupported",
    "gekInitThreadDataFailed",
    "gekFreePinnedWithoutAlloc",
    "gekOutOfPinnedBuffers",
    "gekCouldNotCreateTempFile",
};

// Detail texts are shown up to this many characters.
constexpr size_t kDetailChars = 50;
constexpr size_t kNameBytes = 256;

// Set while this thread builds an error text: back-end queries that report an error of their own
// would otherwise come back here.
thread_local int t_buildingText = 0;

struct TextBuildScope {
  TextBuildScope() { ++t_buildingText; }
  ~TextBuildScope() { --t_buildingText; }
};

const char *apiName(uint32_t api) {
  return api == 0 ? "CUDA" : "OpenCL";
}

// The device text: the device's name when the back end knows it, else the numbered fall-back.
std::string deviceText(uint32_t device, uint32_t api) {
  if (device == GPUError::kNoDevice)
    return "?";
  GPUApi *backEnd = gpuApiTable[api];
  if (backEnd != nullptr) {
    try {
      if (device < backEnd->getDeviceCount()) {
        char name[kNameBytes] = {};
        backEnd->getDeviceName(static_cast<int>(device), name, sizeof name, 0);
        name[sizeof name - 1] = '\0';
        return name;
      }
    } catch (...) {
      // The fall-back below names the device as well.
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "'%s device #%u'", apiName(api), device);
  return text;
}

// The driver's text for a native code, or empty when the back end has none or fails.
std::string driverText(uint32_t api, int32_t native) {
  GPUApi *backEnd = gpuApiTable[api];
  if (backEnd == nullptr)
    return std::string();
  try {
    const char *text = backEnd->getErrorString(native);
    return text != nullptr ? std::string(text) : std::string();
  } catch (...) {
    return std::string();
  }
}

} // namespace

const char *gpuErrorKindName(uint32_t kind) {
  return kind < sizeof kKindNames / sizeof kKindNames[0] ? kKindNames[kind] : "?";
}

std::string formatGPUErrorText(uint32_t code) {
  TextBuildScope building;
  const uint32_t device = GPUError::deviceOf(code);
  const uint32_t api = GPUError::apiIndexOf(code);
  const uint32_t kind = GPUError::kindOf(code);
  const std::string where = deviceText(device, api);
  std::string text;
  char numbers[64];
  if (kind == gekNativeError) {
    const int32_t native = GPUError::nativeOf(code);
    std::string message = driverText(api, native);
    if (!message.empty()) {
      text = "GPU error at " + where;
      std::snprintf(numbers, sizeof numbers, " (%u): ", device);
      text += numbers + message;
      std::snprintf(numbers, sizeof numbers, " (%d)", native);
      return text + numbers;
    }
  }
  text = "Internal GPU error at " + where;
  std::snprintf(numbers, sizeof numbers, " (%u): ", device);
  text += numbers;
  text += gpuErrorKindName(kind);
  std::snprintf(numbers, sizeof numbers, " (%u)", kind);
  return text + numbers;
}

void formatGPUError(uint32_t code, char *buffer, size_t size) {
  if (buffer == nullptr || size == 0)
    return;
  std::snprintf(buffer, size, "%s", formatGPUErrorText(code).c_str());
}

std::string gpuErrorReportText(uint32_t code, const char *operation, const char *detail) {
  std::string text = formatGPUErrorText(code);
  text += " in ";
  text += operation != nullptr ? operation : "";
  text += "(.)";
  if (detail != nullptr) {
    std::string shown(detail, std::char_traits<char>::length(detail));
    const bool cut = shown.size() > kDetailChars;
    if (cut)
      shown.resize(kDetailChars);
    for (char &c : shown)
      if (c == '\n')
        c = ' ';
    text += " [" + shown;
    if (cut)
      text += "...";
    text += "]";
  }
  return text;
}

void reportGPUError(uint32_t code, const char *operation, const char *detail) {
  if (t_buildingText > 0)
    return;
  const std::string text = gpuErrorReportText(code, operation, detail);
  if (gpuDetectionLogPointer != nullptr) {
    gpuDetectionLogPointer->append(text);
    gpuDetectionLogPointer->append("\n");
  } else {
    writeErrorLog(text.c_str());
  }
}

void throwGPUError(uint32_t code, const char *operation, const char *detail) {
  reportGPUError(code, operation, detail);
  throw GPUError(code, gpuErrorReportText(code, operation, detail));
}

namespace {

ZIStatic<ZICommonCriticalSection> g_allocationLock(kStaticGpuAllocationStatsLock);
GPUAllocationRecord g_records[kGpuAllocationDevices][kGpuAllocationRecords];

// The records are cleared when the program is loaded.
const bool g_recordsReset = (resetGPUMallocStats(), true);

// The source line that the removal error names, kept from the original log format.
constexpr int64_t kRemovalErrorLine = 381;

} // namespace

void resetGPUMallocStats() {
  ZICriticalSectionGuard guard(*g_allocationLock.get());
  for (auto &device : g_records)
    for (GPUAllocationRecord &record : device)
      record = GPUAllocationRecord();
}

namespace {

// Clears the record of the block (w1, w2) among one device's records; false when none holds it.
bool removeRecordLocked(GPUAllocationRecord *records, uint64_t w1, uint64_t w2) {
  for (int i = 0; i < kGpuAllocationRecords; ++i) {
    GPUAllocationRecord &record = records[i];
    if (!record.used && record.size == -1)
      break;
    if (record.used && record.first == w2 && record.second == w1) {
      record.used = false;
      record.first = 0;
      record.second = ~uint64_t{0};
      // The last record ends the table; otherwise the end mark moves back when the next one is the end.
      const bool nextIsEnd = i + 1 == kGpuAllocationRecords || records[i + 1].size == -1;
      record.size = nextIsEnd ? -1 : 0;
      return true;
    }
  }
  return false;
}

void writeUnknownBlockError() {
  writeErrorLog("UpdateMallocGPUStats Error!", "UpdateMallocGPUStats", kRemovalErrorLine);
}

} // namespace

void UpdateMallocGPUStats(int device, uint64_t w1, uint64_t w2, int64_t size) {
  if (device < 0 || device >= kGpuAllocationDevices)
    return;
  (void)g_recordsReset;
  ZICriticalSectionGuard guard(*g_allocationLock.get());
  GPUAllocationRecord *records = g_records[device];
  if (size > 0) {
    for (int i = 0; i < kGpuAllocationRecords; ++i) {
      if (!records[i].used) {
        records[i].first = w2;
        records[i].second = w1;
        records[i].size = size;
        records[i].used = true;
        return;
      }
    }
    return; // table full: the block goes unrecorded
  }
  if (!removeRecordLocked(records, w1, w2))
    writeUnknownBlockError();
}

void UpdateFreedGPUStats(int callerDevice, uint64_t w1, uint64_t w2) {
  (void)g_recordsReset;
  ZICriticalSectionGuard guard(*g_allocationLock.get());
  if (callerDevice >= 0 && callerDevice < kGpuAllocationDevices && removeRecordLocked(g_records[callerDevice], w1, w2))
    return;
  for (int device = 0; device < kGpuAllocationDevices; ++device)
    if (device != callerDevice && removeRecordLocked(g_records[device], w1, w2))
      return;
  writeUnknownBlockError();
}

GPUAllocationRecord gpuAllocationRecord(int device, int index) {
  if (device < 0 || device >= kGpuAllocationDevices || index < 0 || index >= kGpuAllocationRecords)
    return GPUAllocationRecord();
  ZICriticalSectionGuard guard(*g_allocationLock.get());
  return g_records[device][index];
}
