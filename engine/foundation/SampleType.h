// The sample types of image planes and their bytes per sample, shared by every layer.
#pragma once

#include <cstdint>

/// Sample type of an image plane or row. Float samples use the 8-bit scale: float 255 is 8-bit 255
/// and 16-bit 65535. Values arrive from hosts and files as plain integers; code that takes a
/// SampleType treats anything but 0, 1 and 2 as "do nothing".
enum SampleType : int32_t {
  kSampleUInt8 = 0,
  kSampleUInt16 = 1,
  kSampleFloat = 2,
};

/// Bytes per sample, indexed by SampleType (valid types only).
inline constexpr int64_t sampleBytes[3] = {1, 2, 4};

/// True for the three types that have entries in sampleBytes.
constexpr bool isValidSampleType(int32_t type) {
  return type >= kSampleUInt8 && type <= kSampleFloat;
}
