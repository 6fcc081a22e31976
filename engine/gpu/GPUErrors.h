// GPU error texts, the detection log they go to while detection runs, and the allocation records.
#pragma once

#include "engine/gpu/GPUApi.h"

#include <cstddef>
#include <cstdint>
#include <string>

/// The name of a `GPUErrorKind` ("gekNativeError"); "?" for a value outside the table.
const char *gpuErrorKindName(uint32_t kind);

/// The text of an error code without the operation suffix, into `buffer` (cut at `size` - 1 bytes,
/// terminated). Never fails: back-end queries that throw or have no answer give the fall-back forms.
void formatGPUError(uint32_t code, char *buffer, size_t size);
std::string formatGPUErrorText(uint32_t code);

/// The full report text: the error text, " in ", `operation`, "(.)" and, when `detail` is given,
/// its first 50 characters in brackets with line feeds as spaces ("..." when cut).
std::string gpuErrorReportText(uint32_t code, const char *operation, const char *detail);

/// Appends the report text to the detection log while detection runs, else writes it to the error
/// log. A report made while this thread builds an error text is dropped, so it never recurses.
void reportGPUError(uint32_t code, const char *operation, const char *detail);

/// Reports and throws `GPUError(code)` with the report text as its message.
[[noreturn]] void throwGPUError(uint32_t code, const char *operation, const char *detail = nullptr);

/// The detection log that the detection log dialog shows, and the pointer that is set to it while
/// detection runs (null otherwise). Written by the detecting thread only.
extern GPULogText gpuDetectionLog;
extern GPULogText *gpuDetectionLogPointer;

/// Records of device blocks per device (16) and record (1024). A record is in use by its own mark,
/// never by the value of an identifying word; a size of -1 marks the end of the records in use.
struct GPUAllocationRecord {
  uint64_t first = 0;
  uint64_t second = ~uint64_t{0};
  int64_t size = -1;
  bool used = false;
};

constexpr int kGpuAllocationDevices = 16;
constexpr int kGpuAllocationRecords = 1024;

/// size > 0 records the block (w1, w2) of `device`; size <= 0 removes its record, and an unknown
/// block writes "UpdateMallocGPUStats Error!" to the error log. Devices outside 0-15 are ignored.
/// Thread-safe.
void UpdateMallocGPUStats(int device, uint64_t w1, uint64_t w2, int64_t size);
/// Removes the record of a freed block (w1, w2) from the device whose records hold it, looking at
/// `callerDevice` (the freeing thread's device, -1 without a context) first; a block no device
/// holds writes "UpdateMallocGPUStats Error!". Thread-safe.
void UpdateFreedGPUStats(int callerDevice, uint64_t w1, uint64_t w2);
/// Clears every record (run at load). Thread-safe.
void resetGPUMallocStats();
/// A copy of one record (tests and diagnostics). Thread-safe.
GPUAllocationRecord gpuAllocationRecord(int device, int index);
