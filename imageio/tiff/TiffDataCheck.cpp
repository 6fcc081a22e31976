// tiffDataFitsFile: what the strip or tile tables claim against what the file can hold.
#include "imageio/tiff/TiffDataCheck.h"

#include <algorithm>
#include <limits>

namespace {

// The raw bytes that `decoded` bytes need at least, with `expansion` decoded bytes per raw byte.
uint64_t leastRawBytes(uint64_t decoded, uint64_t expansion) { return decoded / expansion + (decoded % expansion != 0); }

} // namespace

uint64_t tiffMaxExpansion(uint16_t compression) {
  switch (compression) {
  case kCompressionNone:
    return 1;
  case kCompressionPackBits:
    return kPackBitsMaxExpansion;
  case kCompressionLzw:
    return kLzwMaxExpansion;
  case kCompressionAdobeDeflate:
  case kCompressionDeflate:
    return kDeflateMaxExpansion;
  default:
    // Zero stands for an unknown bound: tiffDataFitsFile tests for it before dividing and then
    // checks the byte ranges alone.
    return 0;
  }
}

bool tiffDataFitsFile(std::vector<TiffDataUnit> &units, uint16_t compression, uint64_t fileSize) {
  const uint64_t expansion = tiffMaxExpansion(compression);
  const bool raw = compression == kCompressionNone;
  uint64_t decoded = 0;
  for (const TiffDataUnit &u : units) {
    // The offset test comes first so that fileSize - u.offset cannot wrap below zero; comparing by
    // subtraction also avoids overflow in offset plus byteCount.
    if (u.byteCount == 0 || u.offset > fileSize || u.byteCount > fileSize - u.offset)
      return false;
    if (expansion != 0 && u.byteCount < leastRawBytes(u.decodedBytes, expansion))
      return false;
    // Saturating sum: decoded is first capped at the maximum less the new amount, so huge claims
    // stay huge instead of wrapping to a small total.
    decoded = std::min(decoded, std::numeric_limits<uint64_t>::max() - u.decodedBytes) + u.decodedBytes;
  }
  if (expansion == 0)
    return true;
  std::sort(units.begin(), units.end(),
            [](const TiffDataUnit &a, const TiffDataUnit &b) { return a.offset < b.offset; });
  uint64_t covered = 0, end = 0;
  for (const TiffDataUnit &u : units) {
    const uint64_t unitEnd = u.offset + u.byteCount;
    // With ascending offsets, overlap shows against end alone. For units at 100 (50 bytes) and 120
    // (60 bytes), end is 150 and the second adds 180 - 150 = 30, so covered is 80, not 110.
    if (u.offset < end) {
      if (raw)
        return false;
      if (unitEnd > end) {
        covered += unitEnd - end;
        end = unitEnd;
      }
    } else {
      covered += u.byteCount;
      end = unitEnd;
    }
  }
  return leastRawBytes(decoded, expansion) <= covered;
}
