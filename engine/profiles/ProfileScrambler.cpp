// The profile block scrambler, its frozen constants, and the string reader of profile files.
#include "engine/profiles/ProfileScrambler.h"

#include "engine/profiles/MemFile.h"

#include <vector>

void scrambleBytes(uint8_t *data, int64_t n, uint8_t key) {
  if (key == 0)
    return;
  uint32_t running = key;
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t plain = data[i];
    data[i] = static_cast<uint8_t>(plain ^ (running & 0xFF));
    // The odd last byte uses the key as it stands; advancing after it changes nothing stored.
    running += plain + kScramblerIncrement;
  }
}

void unscrambleBytes(uint8_t *data, int64_t n, uint8_t key) {
  if (key == 0)
    return;
  uint32_t running = key;
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t plain = static_cast<uint8_t>(data[i] ^ (running & 0xFF));
    data[i] = plain;
    running += plain + kScramblerIncrement;
  }
}

void writeScrambledBlock(MemFile &file, const void *data, int64_t n, uint8_t key) {
  std::vector<uint8_t> copy(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + n);
  scrambleBytes(copy.data(), n, key);
  file.write(copy.data(), n);
}

bool readScrambledBlock(MemFile &file, void *data, int64_t n, uint8_t key) {
  if (!file.read(data, n))
    return false;
  unscrambleBytes(static_cast<uint8_t *>(data), n, key);
  return true;
}

bool readNulTerminatedString(MemFile &file, char *buffer, int64_t capacity) {
  int64_t length = 0;
  for (;;) {
    char ch;
    if (!file.read(&ch, 1))
      return false;
    if (length < capacity - 1)
      buffer[length++] = ch;
    if (ch == '\0')
      break;
  }
  buffer[length < capacity ? length : capacity - 1] = '\0';
  return true;
}
