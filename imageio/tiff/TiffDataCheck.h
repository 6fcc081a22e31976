// The plausibility check of a TIFF image's data before its pixels are allocated.
#pragma once

#include "imageio/tiff/TiffDirectory.h"

#include <cstdint>
#include <vector>

/// The largest number of decoded bytes one raw byte can give, per codec (0: no known bound).
/// PackBits: a 2-byte run (header -127 and one byte) repeats that byte 128 times.
constexpr uint64_t kPackBitsMaxExpansion = 64;
/// LZW: after a Clear code the k-th code can emit at most k + 1 bytes; the 3838 codes of one table
/// (9 to 12 bits, about 5405 bytes) give at most about 7.37 million bytes, a ratio below 1366.
constexpr uint64_t kLzwMaxExpansion = 1366;
/// Deflate: a 258-byte match costs at least two bits, the well-known 1032:1 limit of the format.
constexpr uint64_t kDeflateMaxExpansion = 1032;

/// Compression values that other readers of TIFF files decode (this library reads none and PackBits).
constexpr uint16_t kCompressionLzw = 5;
constexpr uint16_t kCompressionAdobeDeflate = 8;
constexpr uint16_t kCompressionDeflate = 32946;

/// The expansion bound of `compression` (1 for none), 0 when the codec has none that is known.
uint64_t tiffMaxExpansion(uint16_t compression);

/// One strip or tile that a reader will decode: where its raw bytes lie and how many it decodes to.
struct TiffDataUnit {
  uint64_t offset = 0;
  uint64_t byteCount = 0;
  uint64_t decodedBytes = 0;
};

/// Whether a file of `fileSize` bytes can hold the image data `units` claim, read only from the
/// directory's tables: every unit lies inside the file; uncompressed units hold their decoded bytes and
/// do not overlap; a compressed unit decodes to at most its byte count times the codec's expansion, and
/// all of them together to at most the bytes they cover times it (units that share bytes count those
/// once). A codec without a known bound is checked for the byte ranges only. Sorts `units`.
bool tiffDataFitsFile(std::vector<TiffDataUnit> &units, uint16_t compression, uint64_t fileSize);
