// Old-layout profile files for the profile, task and host tests.
#include "tests/support/OldProfileFiles.h"

#include "engine/foundation/RangeCoder.h"
#include "engine/profiles/ProfileScrambler.h"

#include <cstring>
#include <string>

namespace {

// Assembles the profile front to back in one byte vector: a plain 12-byte header, two strings, a
// run of blocks, then the optional sample and closing stamp. The blocks are scrambled one at a
// time with the same key that the header stores in the clear; the sample and stamp stay plain.
// Numbers are copied as they lie in memory, so they take the byte order of the machine.
template <typename T> void appendPlain(std::vector<uint8_t> &out, const T &value) {
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

} // namespace

std::vector<uint8_t> oldProfileFile(const char *code, uint16_t magic, uint8_t key, const OldFileSample *sample) {
  std::vector<uint8_t> out(code, code + 3);
  out.push_back(0);
  out.push_back(magic & 0xFF);
  out.push_back(magic >> 8);
  out.push_back(sample != nullptr ? 1 : 0);
  out.push_back(key);
  out.insert(out.end(), 4, 0);
  const char strings[] = "Old\0Mode";
  // The array's size counts the literal's closing zero, so nine bytes go out and both strings are
  // terminated.
  out.insert(out.end(), strings, strings + sizeof strings);
  out.push_back(1);
  // Taken by value, so scrambling in place changes only this copy.
  auto scrambled = [&](std::vector<uint8_t> block) {
    scrambleBytes(block.data(), static_cast<int64_t>(block.size()), key);
    out.insert(out.end(), block.begin(), block.end());
  };
  const std::string c(code);
  if (c == "20q" || c == "20r")
    scrambled(std::vector<uint8_t>(864)), scrambled(std::vector<uint8_t>(4279));
  else if (c == "301")
    scrambled(std::vector<uint8_t>(2400)), scrambled(std::vector<uint8_t>(4279));
  else
    scrambled(std::vector<uint8_t>(4279));
  for (int ch = 0; ch < 3; ++ch) {
    std::vector<uint8_t> eq(252);
    for (int l = 0; l < 9; ++l) {
      const float v = 2.0f, f = 0.5f;
      // Each 28-byte record holds the level at offset 0 and four factors at offsets 4 to 16; its
      // last 8 bytes stay zero.
      std::memcpy(&eq[l * 28], &v, 4);
      for (int k = 0; k < 4; ++k)
        std::memcpy(&eq[l * 28 + 4 + 4 * k], &f, 4);
    }
    scrambled(eq);
  }
  scrambled({1});
  if (sample != nullptr) {
    appendPlain(out, sample->width);
    appendPlain(out, sample->height);
    const size_t n = size_t(sample->width) * size_t(sample->height);
    for (const std::vector<uint8_t> &plane : sample->planes) {
      // The packer's worst case is far below eight bytes per sample.
      std::vector<uint8_t> packed(8 * n + 64);
      const int32_t size = static_cast<int32_t>(
          packDeltaBytes(plane.data(), int64_t(n), packed.data(), static_cast<uint32_t>(packed.size())));
      // The packed length goes before the bytes because it varies with the plane's content.
      appendPlain(out, size);
      out.insert(out.end(), packed.begin(), packed.begin() + size);
    }
  }
  if (c != "20q" && c != "20r")
    appendPlain(out, uint32_t{77});
  return out;
}
