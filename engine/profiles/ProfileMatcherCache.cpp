// The matcher's cache file: writer and hardened reader of the version-3 layout with its checksum trailer.
#include "engine/profiles/ProfileMatcher.h"

#include "engine/profiles/MemFile.h"

#include <cstring>
#include <limits>

namespace {

constexpr uint16_t kCacheVersion = 3;
/// Lengths and counts are stored in 16 bits.
constexpr size_t kMaxCacheField = std::numeric_limits<uint16_t>::max();
/// A folder record without its path bytes: length (2) and time (8).
constexpr int64_t kFolderRecordFixed = 10;
/// An entry record without its path bytes: length (2), stamp (8), ExifInfo (316), source stamp (4), quality (4).
constexpr int64_t kEntryRecordFixed = 334;
static_assert(kEntryRecordFixed == 2 + 8 + sizeof(ExifInfo) + 4 + 4, "entry record layout");

void writeU16(MemFile &file, uint16_t value) {
  const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
  file.write(bytes, 2);
}

void writeText(MemFile &file, const std::string &text) {
  writeU16(file, uint16_t(text.size()));
  file.write(text.data(), int64_t(text.size()));
}

// Numbers are stored as their little-endian in-memory images.
template <typename T> void writeValue(MemFile &file, const T &value) { file.write(&value, sizeof value); }

bool readU16(MemFile &file, uint16_t &value) {
  value = 0;
  uint8_t bytes[2] = {0, 0};
  if (!file.read(bytes, 2))
    return false;
  value = uint16_t(bytes[0] | bytes[1] << 8);
  return true;
}

template <typename T> bool readValue(MemFile &file, T &value) {
  value = T{};
  return file.read(&value, sizeof value);
}

/// A path of `length` bytes, keyed up to its first NUL.
bool readText(MemFile &file, uint16_t length, std::string &text) {
  text.assign(length, '\0');
  if (!file.read(text.data(), length))
    return false;
  text.resize(::strnlen(text.data(), text.size()));
  return true;
}

int64_t remaining(const MemFile &file) { return file.size() - file.position(); }

} // namespace

void ProfileMatcher::saveCache(MemFile &file) {
  ZICriticalSectionGuard guard(m_lock);
  // Beyond the format's limits nothing is written: the empty file reads back as bad and is rebuilt.
  if (folderPath.size() > kMaxCacheField || folderStamps.size() > kMaxCacheField || entries.size() > kMaxCacheField)
    return;
  for (const auto &item : folderStamps)
    if (item.first.size() > kMaxCacheField)
      return;
  for (const auto &item : entries)
    if (item.second.path.size() > kMaxCacheField)
      return;

  writeU16(file, kCacheVersion);
  writeText(file, folderPath);
  writeValue(file, skipChecks);
  writeValue(file, skipChecksArmed);
  writeValue(file, stale);
  writeU16(file, uint16_t(folderStamps.size()));
  for (const auto &item : folderStamps) {
    writeText(file, item.first);
    writeValue(file, item.second);
  }
  writeU16(file, uint16_t(entries.size()));
  for (const auto &item : entries) {
    const MatchEntry &entry = item.second;
    writeText(file, entry.path);
    writeValue(file, entry.stamp);
    file.write(&entry.exif, sizeof entry.exif);
    writeValue(file, entry.sourceContentStamp);
    writeValue(file, entry.quality);
  }
  file.appendChecksum();
}

void ProfileMatcher::markBadCache() {
  entries.clear();
  folderStamps.clear();
  skipChecksArmed = 0;
  stale = 1;
  changed = 1;
}

void ProfileMatcher::loadCache(MemFile &file) {
  ZICriticalSectionGuard guard(m_lock);
  file.seek(file.size() < 4 ? 0 : file.size() - 4);
  if (!file.verifyChecksum())
    return markBadCache();
  file.seek(0);
  uint16_t version = 0;
  if (!readU16(file, version) || version != kCacheVersion)
    return markBadCache();

  // A read past the end can only end in a bad file, so the reader stops at the first one.
  uint16_t length = 0;
  std::string text;
  if (!readU16(file, length) || !readText(file, length, text))
    return markBadCache();
  folderPath = text;
  if (!readValue(file, skipChecks) || !readValue(file, skipChecksArmed) || !readValue(file, stale))
    return markBadCache();

  uint16_t count = 0;
  if (!readU16(file, count))
    return markBadCache();
  folderStamps.clear();
  // Checked up front so that a hostile count costs no work.
  if (int64_t(count) * kFolderRecordFixed > remaining(file))
    return markBadCache();
  for (uint16_t k = 0; k < count; ++k) {
    int64_t time = 0;
    if (!readU16(file, length) || !readText(file, length, text) || !readValue(file, time))
      return markBadCache();
    folderStamps[text] = time;
  }

  if (!readU16(file, count))
    return markBadCache();
  entries.clear();
  if (int64_t(count) * kEntryRecordFixed > remaining(file))
    return markBadCache();
  for (uint16_t k = 0; k < count; ++k) {
    MatchEntry entry;
    if (!readU16(file, length) || !readText(file, length, entry.path) || !readValue(file, entry.stamp) ||
        !file.read(&entry.exif, sizeof entry.exif) || !readValue(file, entry.sourceContentStamp) ||
        !readValue(file, entry.quality))
      return markBadCache();
    // The texts come from outside: terminate them within their arrays.
    entry.exif.make[sizeof entry.exif.make - 1] = 0;
    entry.exif.model[sizeof entry.exif.model - 1] = 0;
    entry.exif.software[sizeof entry.exif.software - 1] = 0;
    const std::string key = entry.path;
    entries[key] = entry;
  }

  if (!file.verifyChecksum())
    return markBadCache();
  changed = 0;
}
