// Fuzz target: arbitrary bytes as a preset file through the reader. A loaded record passes the
// reader's checks; any other result leaves the target as it was.
#include "engine/profiles/FileResult.h"
#include "engine/profiles/MemFile.h"
#include "engine/profiles/UserFilterParameters.h"

#include "fuzz/support/FuzzSeeds.h"

#include <cstring>

namespace {

// Loads arbitrary bytes as a preset into a target that was first given recognisable values, then
// checks the result code against the target's state. A completed load must satisfy the record
// rules, while another result must leave the target equal to its earlier copy. The seeds join a
// small header to a raw parameter record, varying the code, the magic and the length.
UserFilterParameters targetBefore() {
  UserFilterParameters p = builtInFilterParameters;
  p.channelReductionAmounts[0] = 0.123f;
  p.panelMode = 2;
  std::strcpy(p.description, "before");
  return p;
}

// Bytes 0 to 2 hold the code, bytes 4 and 5 the magic with its low byte first, and the rest of the
// header stays zero.
std::string presetFile(const char *code, uint16_t magic, const UserFilterParameters &record) {
  std::string bytes(kPresetHeaderSize, '\0');
  std::memcpy(&bytes[0], code, 3);
  bytes[4] = static_cast<char>(magic & 0xFF);
  bytes[5] = static_cast<char>(magic >> 8);
  return bytes.append(reinterpret_cast<const char *>(&record), sizeof record);
}

// The version code must read 805 after a load, whatever code the file's header carried.
bool passesChecks(const UserFilterParameters &p) {
  return p.temporalFrameIndex <= UserFilterParameters::kMaxTemporalFrameIndex && p.qualityMode >= 0 &&
         p.qualityMode <= UserFilterParameters::kMaxQualityMode && p.temporalQualityMode >= 0 &&
         p.temporalQualityMode <= UserFilterParameters::kMaxQualityMode && p.description[2047] == '\0' &&
         p.tuningAssistOn == 0 && p.temporalOnly == 0 && p.temporalStrengthOnly == 0 &&
         std::memcmp(p.versionCode, "805", 3) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemFile file;
  file.write(data, static_cast<int64_t>(size));
  file.seek(0);
  const UserFilterParameters before = targetBefore();
  UserFilterParameters target = before;
  const int result = target.readFrom(file);
  // Relies on kFileDone and kFileNewerVersion being the lowest and highest result codes.
  if (result < kFileDone || result > kFileNewerVersion)
    __builtin_trap();
  if (result == kFileDone ? !passesChecks(target) : !target.isEqual(before))
    __builtin_trap();
  // The record's checksums must run on whatever was loaded.
  (void)target.effectiveChecksum();
  return 0;
}

std::vector<std::string> ziFuzzSeeds() {
  UserFilterParameters noCode = builtInFilterParameters;
  std::memset(noCode.versionCode, 0, sizeof noCode.versionCode);
  const std::string current = presetFile("805", kPresetMagic, builtInFilterParameters);
  // The last seed stops inside the record, whose description alone takes 2048 characters.
  return {
      current,
      presetFile("800", kPresetMagic, noCode),
      presetFile("801", kPresetMagic, builtInFilterParameters),
      presetFile("20r", kPresetMagic, builtInFilterParameters),
      presetFile("805", kProfileMagic, builtInFilterParameters),
      current.substr(0, 1000),
  };
}
