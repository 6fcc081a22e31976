// TiffCodec: the shared codec steps, the uncompressed codec and PackBits.
#include "imageio/tiff/TiffCodec.h"

#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffIO.h"
#include "imageio/tiff/TiffImage.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

/// PackBits packets hold at most 128 bytes (header n from -127 to 127).
constexpr int64_t kPackBitsMaxRun = 128;
/// A row of at most 8192 bytes per default strip: the strip size TIFF writers traditionally aim at.
constexpr uint32_t kDefaultStripBytes = 8192;
/// Default tile side, and the multiple tile sides are rounded to (TIFF 6.0 asks for multiples of 16).
constexpr uint32_t kDefaultTileSide = 256;
constexpr uint32_t kTileSideMultiple = 16;

// Maps each byte to its mirror image, so bit 0 lands in bit 7: 0x06 (bits 1 and 2) becomes 0x40 |
// 0x20 = 0x60. The table is built once, on the first call, and the language makes that
// initialisation thread-safe.
const std::array<uint8_t, 256> &bitReversalTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
      uint8_t r = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (v & (1 << bit)) {
          r = static_cast<uint8_t>(r | (0x80 >> bit));
        }
      }
      t[static_cast<size_t>(v)] = r;
    }
    return t;
  }();
  return table;
}

} // namespace

// Works in place and is its own inverse: a second pass over the same bytes restores them.
void reverseBits(uint8_t *bytes, int64_t n) {
  const std::array<uint8_t, 256> &table = bitReversalTable();
  for (int64_t i = 0; i < n; ++i) {
    bytes[i] = table[bytes[i]];
  }
}

TiffCodec::TiffCodec() = default;

TiffCodec::~TiffCodec() = default;

// Binds only while all three pointers are null; a later call changes nothing and still returns 1.
int TiffCodec::attach(TiffDirectory *d, TiffIO *s, TiffImage *i) {
  if (!directory && !stream && !image) {
    directory = d;
    stream = s;
    image = i;
  }
  return 1;
}

// Swaps in place, with the sample size taken from the first BitsPerSample value; depths other than
// 16 and 32 pass unchanged. The loop bounds leave an incomplete last sample alone: with 5 bytes of
// 16-bit data, byte 4 stays as it is.
void TiffCodec::postDecode(uint8_t *buffer, int64_t size) {
  if (!stream->swaps()) {
    return;
  }
  const unsigned bits = directory->firstBitsPerSample();
  if (bits == 16) {
    for (int64_t i = 0; i + 1 < size; i += 2) {
      std::swap(buffer[i], buffer[i + 1]);
    }
  } else if (bits == 32) {
    for (int64_t i = 0; i + 3 < size; i += 4) {
      std::swap(buffer[i], buffer[i + 3]);
      std::swap(buffer[i + 1], buffer[i + 2]);
    }
  }
}

int TiffCodec::seek(int64_t) {
  throw TiffError(kTiffErrorGeneral, "Compression algorithm does not support random access");
}

// A nonzero request is kept. For 0, as many whole rows as fit the default strip are taken, but at
// least one: a 3000-byte scanline gives 2 rows, a 10000-byte one gives 1.
uint32_t TiffCodec::defaultStripSize(uint32_t rows) {
  if (rows >= 1) {
    return rows;
  }
  uint64_t scanline = directory->scanlineSize();
  if (scanline == 0) {
    scanline = 1;
  }
  const uint64_t quotient = kDefaultStripBytes / scanline;
  return quotient == 0 ? 1 : static_cast<uint32_t>(quotient);
}

void TiffCodec::defaultTileSize(uint32_t &width, uint32_t &length) {
  auto round = [](uint32_t side) {
    if (side < 1) {
      side = kDefaultTileSide;
    }
    // Rounds up, so 100 becomes 115 / 16 * 16 = 112. The sum is 64-bit because a side near the
    // 32-bit limit would wrap; the cap is the largest multiple of 16 that 32 bits hold.
    const uint64_t up = (uint64_t(side) + kTileSideMultiple - 1) / kTileSideMultiple * kTileSideMultiple;
    return static_cast<uint32_t>(std::min<uint64_t>(up, 0xFFFFFFF0u));
  };
  width = round(width);
  length = round(length);
}

// Data larger than the free room is split across flushes. On a 0 return, earlier parts may already
// have been buffered or flushed.
int TiffCodec::putRaw(const uint8_t *data, int64_t size) {
  while (size > 0) {
    if (rawCount >= rawBufferSize) {
      // The count is tested again after the flush: without room, n would be 0 and the loop would
      // never end.
      if (!image || !image->flushData() || rawCount >= rawBufferSize) {
        return 0;
      }
    }
    const int64_t room = rawBufferSize - rawCount;
    const int64_t n = std::min(room, size);
    std::memcpy(rawBuffer + rawCount, data, static_cast<size_t>(n));
    rawCount += static_cast<int32_t>(n);
    rawPointer = rawBuffer + rawCount;
    data += n;
    size -= n;
  }
  return 1;
}

int TiffCodecNone::decodeRow(uint8_t *buffer, int64_t size, uint16_t) {
  if (rawCount < size) {
    throw TiffError(kTiffErrorGeneral,
                    tiffFormat("DumpModeDecode: Not enough data for scanline %d", static_cast<int>(row)));
  }
  // A caller may pass the raw data itself as the buffer; the row is then already in place and only
  // the position moves.
  if (buffer != rawPointer && size > 0) {
    std::memcpy(buffer, rawPointer, static_cast<size_t>(size));
  }
  rawPointer += size;
  rawCount -= static_cast<int32_t>(size);
  return 1;
}

int TiffCodecNone::encodeRow(const uint8_t *buffer, int64_t size, uint16_t) {
  return putRaw(buffer, size);
}

int TiffCodecNone::seek(int64_t rows) {
  // Past the strip's end the next decode reports the missing data.
  const uint64_t skip = uint64_t(rows < 0 ? 0 : rows) * directory->scanlineSize();
  // With 100-byte rows, 250 bytes left and 3 rows to skip, the step is cut from 300 to 250. The
  // cut also keeps the value within 32 bits.
  const int32_t step = static_cast<int32_t>(std::min<uint64_t>(skip, uint64_t(rawCount)));
  rawPointer += step;
  rawCount -= step;
  return 1;
}

// Must run before encodeStrip, which cuts its data by this row size.
int TiffCodecPackBits::preEncode(uint16_t) {
  const uint64_t size = directory->isTiled() ? directory->tileRowSize() : directory->scanlineSize();
  rowSize = static_cast<int32_t>(std::min<uint64_t>(size, 0x7FFFFFFF));
  return 1;
}

int TiffCodecPackBits::decodeRow(uint8_t *buffer, int64_t size, uint16_t) {
  uint8_t *out = buffer;
  int64_t left = size;
  // Runs and literals longer than the request or the data are cut to fit; the excess is dropped.
  while (left > 0 && rawCount > 0) {
    // The header is signed: 0 to 127 announces n + 1 literal bytes, -127 to -1 repeats the next
    // byte 1 - n times (0xFE is -2, so 3 copies), and -128 is skipped.
    const int n = static_cast<int8_t>(*rawPointer++);
    --rawCount;
    if (n >= 0) {
      const int64_t available = std::min<int64_t>(n + 1, rawCount);
      const int64_t copy = std::min(available, left);
      if (copy > 0) {
        std::memcpy(out, rawPointer, static_cast<size_t>(copy));
      }
      out += copy;
      left -= copy;
      // Moves past the whole literal even if less was copied, so that the next read starts at a
      // header.
      rawPointer += available;
      rawCount -= static_cast<int32_t>(available);
    } else if (n != -128) {
      if (rawCount == 0) {
        break;
      }
      const uint8_t value = *rawPointer++;
      --rawCount;
      const int64_t copy = std::min<int64_t>(1 - n, left);
      if (copy > 0) {
        std::memset(out, value, static_cast<size_t>(copy));
      }
      out += copy;
      left -= copy;
    }
  }
  if (left > 0) {
    throw TiffError(kTiffErrorGeneral,
                    tiffFormat("PackBitsDecode: Not enough data for scanline %d", static_cast<int>(row)));
  }
  return 1;
}

int TiffCodecPackBits::encodeRow(const uint8_t *buffer, int64_t size, uint16_t) {
  int64_t i = 0;
  uint8_t packet[kPackBitsMaxRun + 1];
  while (i < size) {
    int64_t run = 1;
    // The limit keeps the header at 1 - 128 = -127 or above, clear of the no-op value -128.
    while (i + run < size && run < kPackBitsMaxRun && buffer[i + run] == buffer[i]) {
      ++run;
    }
    if (run >= 2) {
      packet[0] = static_cast<uint8_t>(static_cast<int8_t>(1 - run));
      packet[1] = buffer[i];
      if (!putRaw(packet, 2)) {
        return 0;
      }
      i += run;
      continue;
    }
    // A literal up to the next repeat or the packet limit.
    int64_t length = 0;
    // Stops before a byte equal to its successor, leaving the pair to a run packet: 1 2 3 3
    // becomes 01 01 02, then FF 03.
    while (i + length < size && length < kPackBitsMaxRun &&
           !(i + length + 1 < size && buffer[i + length] == buffer[i + length + 1])) {
      ++length;
    }
    if (length == 0) {
      length = 1;
    }
    packet[0] = static_cast<uint8_t>(length - 1);
    std::memcpy(packet + 1, buffer + i, static_cast<size_t>(length));
    if (!putRaw(packet, length + 1)) {
      return 0;
    }
    i += length;
  }
  return 1;
}

// Encodes row by row so that no packet spans two rows; decodeRow drops what exceeds its request,
// which would lose the start of the next row. With 100-byte rows, 250 bytes go out as 100, 100 and
// 50. A row size of 0 encodes everything as one piece.
int TiffCodecPackBits::encodeStrip(const uint8_t *buffer, int64_t size, uint16_t sample) {
  const int64_t chunk = rowSize > 0 ? rowSize : size;
  for (int64_t at = 0; at < size; at += chunk) {
    if (!encodeRow(buffer + at, std::min(chunk, size - at), sample)) {
      return 0;
    }
  }
  return 1;
}
