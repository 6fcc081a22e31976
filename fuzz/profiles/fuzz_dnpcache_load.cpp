// Fuzz target: arbitrary bytes, sealed with a correct checksum, as the matcher's cache file; every
// loaded entry's texts then go through the description and trimming helpers.
#include "engine/foundation/Checksums.h"
#include "engine/profiles/ExifDescriptions.h"
#include "engine/profiles/MemFile.h"
#include "engine/profiles/ProfileMatcher.h"

#include "fuzz/support/FuzzSeeds.h"

#include <cstring>

namespace {

// Seals the input bytes with their checksum and feeds them to a ProfileMatcher through an
// in-memory file, so mutated contents get past the checksum test and reach the parser. After
// loading, the target traps if a matcher marked changed still holds entries or folder stamps, or
// if an Exif text lacks its final zero. The seed builders compose the same byte layout from small
// little-endian helpers and leave the checksum to the target.
std::string sealed(std::string bytes) {
  const uint32_t sum = blockChecksum(bytes.data(), bytes.size());
  for (int k = 0; k < 4; ++k)
    bytes.push_back(char(sum >> (8 * k)));
  return bytes;
}

std::string u16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }

// The length prefix has 16 bits, so a text must stay below 65536 bytes for prefix and content to
// agree.
std::string text(const std::string &t) { return u16(uint16_t(t.size())) + t; }

// Copies the ExifInfo as raw memory, so the seeds follow the struct's layout in this build.
std::string entryRecord(const std::string &path, const ExifInfo &exif) {
  std::string out = text(path) + std::string(8, '\x01');
  out.append(reinterpret_cast<const char *>(&exif), sizeof exif);
  return out + std::string(4, '\x02') + std::string(4, '\0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes = sealed(std::string(reinterpret_cast<const char *>(data), size));
  MemFile file;
  file.write(bytes.data(), int64_t(bytes.size()));
  file.seek(0);
  ProfileMatcher matcher;
  matcher.loadCache(file);
  if (matcher.changed && (!matcher.entries.empty() || !matcher.folderStamps.empty()))
    __builtin_trap();
  for (const auto &item : matcher.entries) {
    const ExifInfo &exif = item.second.exif;
    // The last byte of each array must be zero before the helpers below read the arrays as C
    // strings.
    if (exif.make[31] || exif.model[39] || exif.software[95])
      __builtin_trap();
    describeExif(exif, 0);
    describeExif(exif, 1);
    describeExif(exif, 2);
    trimSpaces(exif.make);
    trimSpaces(exif.model);
    trimSpaces(exif.software);
  }
  return 0;
}

// The fixtures of the cache tests, without their checksum (the target adds it).
std::vector<std::string> ziFuzzSeeds() {
  ExifInfo canon;
  canon.clear();
  canon.valid = 1;
  std::strcpy(canon.make, "Canon");
  std::strcpy(canon.model, "EOS 5D");
  canon.iso = 400;
  canon.hasIso = 1;
  ExifInfo hostile;
  std::memset(&hostile, 'x', sizeof hostile);
  const std::string empty = u16(3) + text("") + std::string(3, '\0') + u16(0) + u16(0);
  // The explicit length 10 keeps the zero byte inside the first path, and /p/b.dnp comes twice,
  // the second time with Exif texts that have no terminator.
  const std::string populated = u16(3) + text("/p") + std::string{1, 1, 0} + u16(1) + text("/p") +
                                std::string(8, '\x05') + u16(3) + entryRecord(std::string("/p/a.dnp\0x", 10), canon) +
                                entryRecord("/p/b.dnp", canon) + entryRecord("/p/b.dnp", hostile);
  return {empty, populated, u16(2) + empty.substr(2), populated.substr(0, populated.size() / 2), ""};
}
