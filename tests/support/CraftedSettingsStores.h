// Settings files whose stream-typed values crash or exhaust the toolkit's reader, built in code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace crafted {

/// The INI escape of bytes, as the toolkit writes the payload of a stream-typed value.
inline std::string iniEscaped(const std::string &bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += "\\x";
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

inline std::string bigEndian32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

/// One key under [General] holding "@Variant(" with the stream bytes.
inline std::string variantStore(const std::string &stream) {
  return "[General]\nJunk=@Variant(" + iniEscaped(stream) + ")\n";
}

// Variant type numbers of the toolkit's streams (Qt 5).
constexpr uint32_t kListType = 9, kStringListType = 11, kImageType = 70, kPolygonType = 71;

/// A polygon claiming 2^31 - 1 points: 58 bytes, and a crash inside QtGui at the first access.
inline std::string polygonStore() {
  return "[General]\nJunk=@Variant(\\0\\0\\0G\\x7f\\xff\\xff\\xff)\nStartCount=7\n";
}

/// Lists nested `depth` deep: the reader recurses once per level.
inline std::string nestedListStore(int depth) {
  std::string stream;
  for (int i = 0; i < depth; ++i)
    stream += bigEndian32(kListType) + bigEndian32(1);
  stream += bigEndian32(kListType) + bigEndian32(0);
  return variantStore(stream);
}

/// A string list whose count claims 2^31 - 1 entries.
inline std::string stringListCountStore() {
  return variantStore(bigEndian32(kStringListType) + bigEndian32(0x7fffffff));
}

/// A PNG image header claiming 16,000 x 16,000 pixels (with a valid header checksum).
inline std::string imageStore() {
  auto crc32 = [](const std::string &bytes) {
    uint32_t crc = 0xffffffffu;
    for (unsigned char b : bytes) {
      crc ^= b;
      for (int k = 0; k < 8; ++k)
        crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
  };
  const std::string header = "IHDR" + bigEndian32(16000) + bigEndian32(16000) + std::string("\x08\x02\x00\x00\x00", 5);
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + bigEndian32(13) + header + bigEndian32(crc32(header));
  return variantStore(bigEndian32(kImageType) + bigEndian32(1) + png);
}

/// Every crafted store by name, the forms that hide the value from a plain byte search included.
inline std::vector<std::pair<std::string, std::string>> all() {
  return {
      {"polygon count", polygonStore()},
      {"nested lists", nestedListStore(40000)},
      {"string list count", stringListCountStore()},
      {"image", imageStore()},
      {"escaped at sign", "[General]\nJunk=\\x40Variant(\\0\\0\\0G\\x7f\\xff\\xff\\xff)\n"},
      {"list element", "[General]\nNumThreads=2\nJunk=a, @Variant(\\0\\0\\0G\\x7f\\xff\\xff\\xff)\n"},
      {"quoted date in a section", "[Other]\nWhen=\"@DateTime(\\0\\0\\0\\x10\\x7f\\xff\\xff\\xff)\"\n"},
  };
}

} // namespace crafted
