// The on-file layout of classic TIFF directories shared by the directory reader and writer.
#pragma once

#include <cstdint>

/// One entry on file: tag 2, type 2, count 4, value field 4.
constexpr uint32_t kTiffEntrySize = 12;
/// The most entries a directory may announce; bounds the raw table at 3072 bytes.
constexpr uint32_t kTiffMaxDirectoryEntries = 256;
/// Every value list, strip and row must stay below 2^31 bytes: counts and sizes are signed 32-bit
/// in the library's interfaces, so larger ones cannot be told apart from errors.
constexpr uint64_t kTiffMaxDataBytes = 0x7FFFFFFFu;
/// A single uncompressed strip is divided into strips of about this many bytes.
constexpr uint64_t kTiffChopStripBytes = 8192;

/// Whether `count` values of `type` lie in the 4-byte value field (else at the offset it holds).
/// LONG, SLONG and FLOAT with count 0 count as out of line with no bytes.
bool tiffValueInField(uint32_t type, uint32_t count);
