// The profile block scrambler, its frozen constants, and the string reader of profile files.
#pragma once

#include <cstdint>

class MemFile;

/// Stored files depend on these two values: never change them.
constexpr uint32_t kScramblerIncrement = 0x9E3779B9u;
constexpr uint8_t kDefaultScramblerKey = 0x5A;

/// Scrambles (key != 0) or unscrambles n bytes in place; each block restarts at the key byte.
void scrambleBytes(uint8_t *data, int64_t n, uint8_t key);
void unscrambleBytes(uint8_t *data, int64_t n, uint8_t key);

void writeScrambledBlock(MemFile &file, const void *data, int64_t n, uint8_t key);
/// False (nothing changed) when fewer than n bytes remain.
bool readScrambledBlock(MemFile &file, void *data, int64_t n, uint8_t key);
/// Reads up to and including a NUL; keeps the first capacity − 1 bytes, always NUL-terminated.
/// False when the data ends first.
bool readNulTerminatedString(MemFile &file, char *buffer, int64_t capacity);
