// Preset files of random records, as a damaged download or a hand edit would make them.
#pragma once

#include "engine/profiles/FileResult.h"
#include "engine/profiles/MemFile.h"
#include "engine/profiles/UserFilterParameters.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

/// A preset file whose header is current and whose record is random: each 4-byte word of the settings
/// (bytes 0 .. 317) a finite float of any magnitude from 1e-38 to 1e38 and either sign (three times
/// in four), else random bytes, which may spell NaN, an infinity or switches above 1. The quality modes
/// and the frame index are mostly in range and the record code mostly readable, so that most records
/// load; the rest of the record keeps its random bytes.
inline std::string randomPresetFile(std::mt19937 &rng) {
  UserFilterParameters record;
  auto *bytes = reinterpret_cast<uint8_t *>(&record);
  for (size_t i = 0; i < sizeof record; ++i)
    bytes[i] = static_cast<uint8_t>(rng());
  std::uniform_real_distribution<double> exponent(-38.0, 38.0);
  constexpr size_t kSettingsEnd = offsetof(UserFilterParameters, reserved);
  for (size_t at = 0; at + 4 <= kSettingsEnd; at += 4) {
    if (rng() % 4 == 0)
      continue;
    float value = static_cast<float>(std::pow(10.0, exponent(rng)));
    if (rng() % 2)
      value = -value;
    std::memcpy(bytes + at, &value, sizeof value);
  }
  if (rng() % 8 != 0) {
    record.qualityMode = static_cast<int32_t>(rng() % 3);
    record.temporalQualityMode = static_cast<int32_t>(rng() % 3);
    record.temporalFrameIndex = static_cast<int32_t>(rng() % 9) - 3;
  }
  static const char kReadableCodes[][4] = {"805", "802", "801", {0, 0, 0, 0}};
  if (rng() % 16 != 0)
    std::memcpy(record.versionCode, kReadableCodes[rng() % 4], sizeof record.versionCode);

  std::string file(kPresetHeaderSize, '\0');
  std::memcpy(&file[0], "805", 3);
  file[4] = static_cast<char>(kPresetMagic & 0xFF);
  file[5] = static_cast<char>(kPresetMagic >> 8);
  return file.append(reinterpret_cast<const char *>(&record), sizeof record);
}

/// Reads the bytes of a preset file into `target`: the reader's FileResult.
inline int readPresetBytes(UserFilterParameters &target, const std::string &bytes) {
  MemFile file;
  file.write(bytes.data(), static_cast<int64_t>(bytes.size()));
  file.seek(0);
  return target.readFrom(file);
}

struct RandomRecordCounts {
  int refused = 0;
  int loaded = 0;
};

/// Reads `count` random preset files of a generator seeded with `seed` and hands each record that
/// loads to `use(index, record)`.
template <typename Use> RandomRecordCounts forEachLoadedRandomRecord(int count, uint32_t seed, Use use) {
  std::mt19937 rng(seed);
  RandomRecordCounts counts;
  for (int n = 0; n < count; ++n) {
    UserFilterParameters record = builtInDefaultPresets[0];
    if (readPresetBytes(record, randomPresetFile(rng)) != kFileDone) {
      ++counts.refused;
      continue;
    }
    ++counts.loaded;
    use(n, record);
  }
  return counts;
}
