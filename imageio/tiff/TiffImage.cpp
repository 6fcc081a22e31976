// TiffImage: set-up, strip loading and scanline reading; the raw-data writing side in brief.
#include "imageio/tiff/TiffImage.h"

#include "imageio/tiff/TiffCodec.h"
#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffFileLayout.h"
#include "imageio/tiff/TiffIO.h"

#include <algorithm>
#include <fcntl.h>
#include <new>

namespace {

/// The library's raw buffer grows in steps of this many bytes, so that nearby strip sizes share it.
constexpr int64_t kRawBufferStep = 1024;

// Caps instead of wrapping: 3,000,000,000 becomes 2,147,483,647, where a plain cast would turn
// negative.
int32_t clampToInt32(uint64_t v) {
  return static_cast<int32_t>(std::min<uint64_t>(v, 0x7FFFFFFF));
}

// Marked noreturn, so callers can go straight on to use the value they have just checked.
[[noreturn]] void refuseLayout(const TiffIO &s) {
  throw TiffError(kTiffErrorGeneral, tiffFormat("%s: Unsupported image layout", s.name.c_str()));
}

} // namespace

// Both pointers are borrowed and must outlive this object. There is no codec until setUp has run,
// and the reading methods dereference it.
TiffImage::TiffImage(TiffDirectory *directory, TiffIO *stream, bool tiled)
    : directory(directory), stream(stream), tiled(tiled) {}

// Defined here because the header only forward-declares TiffCodec, and the unique_ptr needs the
// complete type to delete it.
TiffImage::~TiffImage() = default;

// These provisional values are clamped, not refused, so an oversized image can still be
// constructed; setUp replaces them with checked ones.
TiffStripImage::TiffStripImage(TiffDirectory *directory, TiffIO *stream) : TiffImage(directory, stream, false) {
  stripsPerImage = clampToInt32(directory->numberOfStrips());
  stripCount = stripsPerImage;
  m_unitSize = clampToInt32(directory->scanlineSize());
}

// Refuses an oversized row where the constructor would clamp it, because readScanline hands this
// size to the codec as the length of the caller's buffer.
int32_t TiffStripImage::computeUnitSize() {
  const uint64_t size = directory->scanlineSize();
  if (size > kTiffMaxDataBytes) {
    refuseLayout(*stream);
  }
  m_unitSize = static_cast<int32_t>(size);
  return m_unitSize;
}

TiffTileImage::TiffTileImage(TiffDirectory *directory, TiffIO *stream) : TiffImage(directory, stream, true) {}

// The unit here is one full tile of tileLength rows, not a single row.
int32_t TiffTileImage::computeUnitSize() {
  const uint64_t size = directory->tileSize(directory->tileLength());
  if (size > kTiffMaxDataBytes) {
    refuseLayout(*stream);
  }
  m_unitSize = static_cast<int32_t>(size);
  return m_unitSize;
}

// The order matters: counts are checked and stored first, then the codec is chosen and attached,
// and the unit size comes last. A throw part way leaves the object unfit for reading.
void TiffImage::setUp() {
  uint64_t strips = 0;
  if (tiled) {
    // Without the tile length tag the count falls back to one per sample, so 3 samples give 3;
    // strips do the same below.
    strips = directory->hasTag(kTagTileLength) ? directory->numberOfTiles() : directory->samplesPerPixel();
  } else {
    strips = directory->hasTag(kTagRowsPerStrip) ? directory->numberOfStrips() : directory->samplesPerPixel();
    if (directory->rowsPerStrip() == 0) {
      refuseLayout(*stream); // rows would be divided by it
    }
  }
  if (strips == 0 || strips > kTiffMaxDataBytes) {
    refuseLayout(*stream);
  }
  uint64_t perImage = strips;
  // With separate planes the total covers all planes: 30 strips and 3 samples give 10 per plane.
  // Fewer strips than samples, such as 2 for 3, divide to 0 and are refused below.
  if (directory->planarConfiguration() == 2) {
    const uint64_t samples = directory->samplesPerPixel();
    if (samples == 0) {
      refuseLayout(*stream);
    }
    perImage = strips / samples;
  }
  if (perImage == 0) {
    refuseLayout(*stream); // strips are taken modulo it
  }
  stripCount = static_cast<int32_t>(strips);
  stripsPerImage = static_cast<int32_t>(perImage);

  const unsigned short compression = directory->compression();
  if (compression == kCompressionNone) {
    codec = std::make_unique<TiffCodecNone>();
  } else if (compression == kCompressionPackBits) {
    codec = std::make_unique<TiffCodecPackBits>();
  } else {
    throw TiffError(kTiffErrorGeneral, tiffFormat("%s: Unsupported tiff compression in file ;", stream->name.c_str()));
  }
  // The codec is handed this object, so stripCount and stripsPerImage are already set at this
  // point, while m_unitSize is not yet recomputed.
  if (!codec->attach(directory, stream, this)) {
    throw TiffError(kTiffErrorGeneral, tiffFormat("%s: Problem intializing codec in;", stream->name.c_str()));
  }
  computeUnitSize();
}

// Bad access modes, rows and samples throw, while a step that merely returns 0 becomes -1. The
// buffer must hold m_unitSize bytes, as no length is passed in.
int TiffImage::readScanline(void *buffer, uint32_t row, uint32_t sample) {
  checkRead(false);
  if (!seekTo(row, sample)) {
    return -1;
  }
  auto *out = static_cast<uint8_t *>(buffer);
  const int decoded = codec->decodeRow(out, m_unitSize, static_cast<uint16_t>(sample));
  // Advances even when decoding failed, so the codec's row names the one after the row just tried.
  // That is what lets an ascending read skip repositioning.
  ++codec->row;
  if (decoded) {
    codec->postDecode(out, m_unitSize);
  }
  return decoded ? 1 : -1;
}

void TiffImage::checkRead(bool tiles) const {
  if ((stream->openMode & O_ACCMODE) == O_WRONLY) {
    throw TiffError(kTiffErrorGeneral, stream->name + ": File not open for reading");
  }
  if (tiles && !tiled) {
    throw TiffError(kTiffErrorGeneral, stream->name + ": Can not read tiles from a stripped image");
  }
  if (!tiles && tiled) {
    throw TiffError(kTiffErrorGeneral, stream->name + ": Can not read scanlines from a tiled image");
  }
}

// Positions the codec at a row. With 16 rows per strip, row 37 lies in strip 2; for sample 1 of
// separate planes with 10 strips each, that becomes strip 12.
int TiffImage::seekTo(uint32_t row, uint32_t sample) {
  const uint32_t length = directory->imageLength();
  if (row >= length) {
    throw TiffError(kTiffErrorGeneral, tiffFormat("%lu: Row out of range, max %lu", static_cast<unsigned long>(row),
                                                  static_cast<unsigned long>(length)));
  }
  const uint32_t rows = directory->rowsPerStrip();
  if (rows == 0) {
    refuseLayout(*stream);
  }
  uint64_t strip = row / rows;
  if (directory->planarConfiguration() == 2) {
    const uint32_t samples = directory->samplesPerPixel();
    if (sample >= samples) {
      throw TiffError(kTiffErrorGeneral,
                      tiffFormat("%lu: Sample out of range, max %lu", static_cast<unsigned long>(sample),
                                 static_cast<unsigned long>(samples)));
    }
    strip += uint64_t(sample) * uint64_t(stripsPerImage);
  }
  // Three cases: another strip is loaded from the file, an earlier row of the current strip
  // restarts decoding from the buffer without file access, and a later row just moves forward.
  if (int64_t(strip) != currentStrip) {
    if (!fillStrip(strip)) {
      return 0;
    }
  } else if (row < codec->row) {
    if (!startStrip(strip)) {
      return 0;
    }
  }
  // Loading or restarting leaves the codec at the strip's first row, so for row 37 it stands at 32
  // and skips 5 rows. The distance is never negative here.
  if (row != codec->row) {
    if (!codec->seek(int64_t(row) - codec->row)) {
      return 0;
    }
    codec->row = row;
  }
  return 1;
}

int TiffImage::fillStrip(uint64_t strip) {
  currentStrip = -1; // nothing in the buffer counts until the strip has started
  uint32_t byteCount = 0;
  uint32_t stripOffset = 0;
  // A strip must have both an offset and a byte count: files with short lists are refused here.
  const bool listed = directory->listValue(kTagStripByteCounts, strip, byteCount) &&
                      directory->listValue(kTagStripOffsets, strip, stripOffset);
  // Byte counts of 0x80000000 and above turn negative in this cast, so the test below refuses them
  // together with zero.
  const auto n = static_cast<int32_t>(byteCount);
  if (!listed || n <= 0) {
    throw TiffError(kTiffErrorStripByteCount,
                    tiffFormat("%lu: Invalid strip byte count, strip %lu", static_cast<unsigned long>(byteCount),
                               static_cast<unsigned long>(strip)));
  }
  // Checked against the file before the buffer grows.
  if (uint64_t(stripOffset) + uint64_t(n) > uint64_t(stream->io->readLimit())) {
    throw TiffError(kTiffErrorRead, tiffFormat("%s: Read error at scanline %lu", stream->name.c_str(),
                                               static_cast<unsigned long>(codec->row)));
  }
  // The buffer is replaced only when a strip does not fit. A caller's buffer cannot be grown,
  // hence the ownership test; opening the file sets that flag before any buffer exists, so the
  // first load may allocate.
  if (n > codec->rawBufferSize) {
    if ((stream->flags & kTiffFlagOwnBuffer) == 0) {
      throw TiffError(kTiffErrorGeneral, tiffFormat("%s: Data buffer too small to hold strip %lu", stream->name.c_str(),
                                                    static_cast<unsigned long>(strip)));
    }
    setUpReadBuffer(nullptr, n);
  }
  if (readRawStrip(strip, codec->rawBuffer, n) != n) {
    return 0;
  }
  const uint32_t fillOrder = directory->fillOrder();
  // No common bit means the strip's bit order differs from the wanted one: flags 1 and fill order
  // 2 give 0, so the bytes are reversed. This happens in place and once per load; restarts go
  // directly to startStrip, which must not reverse again.
  if ((stream->flags & kTiffFillOrderMask & fillOrder) == 0 && (stream->flags & kTiffFlagNoBitReverse) == 0) {
    reverseBits(codec->rawBuffer, n);
  }
  return startStrip(strip);
}

// Returns exactly `size` or throws; a short read counts as an error. The buffer must have room for
// `size` bytes, which is not checked here.
int64_t TiffImage::readRawStrip(uint64_t strip, void *buffer, int64_t size) {
  uint32_t stripOffset = 0;
  if (!directory->listValue(kTagStripOffsets, strip, stripOffset) || size < 0 || uint64_t(size) > kTiffMaxDataBytes) {
    throw TiffError(kTiffErrorStripByteCount,
                    tiffFormat("%lu: Invalid strip byte count, strip %lu",
                               static_cast<unsigned long>(size < 0 ? 0 : size), static_cast<unsigned long>(strip)));
  }
  if (stream->io->seek(stripOffset, 0) != int64_t(stripOffset)) {
    throw TiffError(kTiffErrorSeek,
                    tiffFormat("%s: Seek error at scanline %lu, strip %lu", stream->name.c_str(),
                               static_cast<unsigned long>(codec->row), static_cast<unsigned long>(strip)));
  }
  if (stream->io->read(buffer, static_cast<uint32_t>(size)) != size) {
    throw TiffError(kTiffErrorRead, tiffFormat("%s: Read error at scanline %lu", stream->name.c_str(),
                                               static_cast<unsigned long>(codec->row)));
  }
  return size;
}

// Rewinds decoding to the start of a strip whose bytes are already in the raw buffer. It reads
// nothing from the file, so the caller must have loaded that strip.
int TiffImage::startStrip(uint64_t strip) {
  // Done once per image, on first use. The flag is set only after success, so a failed attempt is
  // repeated next time.
  if (!decoderReady) {
    if (!codec->setUpDecode()) {
      return 0;
    }
    decoderReady = true;
  }
  uint32_t byteCount = 0;
  if (!directory->listValue(kTagStripByteCounts, strip, byteCount)) {
    return 0;
  }
  currentStrip = static_cast<int64_t>(strip);
  // Strip 12 with 10 strips per plane and 16 rows each starts at row 2 * 16 = 32 of its plane; the
  // division below gives plane 1 to preDecode.
  codec->row = static_cast<int64_t>(strip % uint64_t(stripsPerImage)) * int64_t(directory->rowsPerStrip());
  codec->rawPointer = codec->rawBuffer;
  // Limited to the buffer's size, so the count given to the decoder never reaches past the
  // allocation.
  codec->rawCount = static_cast<int32_t>(std::min<uint64_t>(byteCount, uint64_t(codec->rawBufferSize)));
  return codec->preDecode(static_cast<uint16_t>(strip / uint64_t(stripsPerImage)));
}

// Drops the old contents, so a loaded strip is lost; fillStrip marks no strip as current before
// calling this. The fields are cleared first so that a failed allocation leaves no dangling
// pointer.
void TiffImage::setUpReadBuffer(void *buffer, int64_t size) {
  codec->ownedBuffer.reset();
  codec->rawBuffer = nullptr;
  codec->rawBufferSize = 0;
  if (buffer) {
    codec->rawBuffer = static_cast<uint8_t *>(buffer);
    codec->rawBufferSize = clampToInt32(uint64_t(std::max<int64_t>(size, 0)));
    stream->flags &= ~kTiffFlagOwnBuffer;
  } else {
    // Rounds up to whole steps: 1500 gives 2523 / 1024 = 2 steps, or 2048 bytes, and 1024 stays
    // 1024. Size 0 stays 0, allocates nothing and ends in the error below.
    int64_t rounded = (std::max<int64_t>(size, 0) + kRawBufferStep - 1) / kRawBufferStep * kRawBufferStep;
    // Near the limit the rounding itself could exceed it, so the exact size is used.
    if (rounded > int64_t(kTiffMaxDataBytes)) {
      rounded = size;
    }
    if (rounded > 0) {
      // The nothrow form yields null on failure, which lets the code below report a TiffError
      // instead of std::bad_alloc.
      codec->ownedBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(rounded)]);
    }
    if (!codec->ownedBuffer) {
      throw TiffError(kTiffErrorNoBufferSpace, tiffFormat("%s: No space for data buffer at scanline %ld",
                                                          stream->name.c_str(), static_cast<long>(codec->row)));
    }
    codec->rawBuffer = codec->ownedBuffer.get();
    codec->rawBufferSize = static_cast<int32_t>(rounded);
    stream->flags |= kTiffFlagOwnBuffer;
  }
  codec->rawPointer = codec->rawBuffer;
  codec->rawCount = 0;
}

int TiffImage::flushData() {
  if ((stream->flags & kTiffFlagBeenWriting) == 0) {
    return 0;
  }
  if (postEncodePending) {
    // Cleared before the call, so postEncode is not repeated by a later flush even if it throws.
    postEncodePending = false;
    codec->postEncode();
  }
  return flushRawData();
}

// An empty buffer counts as success. The buffer is rewound only after the append succeeded; bits
// are reversed in place before that, by the same test as in fillStrip.
int TiffImage::flushRawData() {
  if (codec->rawCount > 0) {
    const uint32_t fillOrder = directory->fillOrder();
    if ((stream->flags & kTiffFillOrderMask & fillOrder) == 0 && (stream->flags & kTiffFlagNoBitReverse) == 0) {
      reverseBits(codec->rawBuffer, codec->rawCount);
    }
    const int64_t strip = tiled ? currentTile : currentStrip;
    // The index is still -1 when no strip or tile has been chosen, and must be caught before the
    // unsigned cast.
    if (strip < 0 || !appendToStrip(uint64_t(strip), codec->rawBuffer, codec->rawCount)) {
      return 0;
    }
    codec->rawCount = 0;
    codec->rawPointer = codec->rawBuffer;
  }
  return 1;
}

// Works on copies of the offset and count lists and stores them back only after the write
// succeeded, so a failed write leaves the directory's entries unchanged.
int TiffImage::appendToStrip(uint64_t strip, const uint8_t *data, int64_t size) {
  const uint32_t offsetsTag = tiled ? kTagTileOffsets : kTagStripOffsets;
  const uint32_t countsTag = tiled ? kTagTileByteCounts : kTagStripByteCounts;
  std::vector<unsigned int> offsets = tiled ? directory->tileOffsets() : directory->stripOffsets();
  std::vector<unsigned int> counts = tiled ? directory->tileByteCounts() : directory->stripByteCounts();
  if (strip >= offsets.size() || strip >= counts.size() || size < 0 || uint64_t(size) > kTiffMaxDataBytes) {
    throw TiffError(kTiffErrorStripByteCount,
                    tiffFormat("%lu: Invalid strip byte count, strip %lu",
                               static_cast<unsigned long>(size < 0 ? 0 : size), static_cast<unsigned long>(strip)));
  }
  TiffHandleIO &io = *stream->io;
  // Offset 0 means the strip has no place yet, so it starts at the end of the file. Otherwise the
  // data continues behind its existing bytes: offset 1000 and count 200 continue at 1200.
  if (offsets[strip] == 0) {
    offsets[strip] = static_cast<unsigned int>(io.seek(0, 2));
  } else {
    const int64_t end = int64_t(offsets[strip]) + counts[strip];
    if (io.seek(end, 0) != end) {
      throw TiffError(kTiffErrorGeneral, tiffFormat("%s: Seek error at scanline %lu", stream->name.c_str(),
                                                    static_cast<unsigned long>(codec->row)));
    }
  }
  if (io.write(data, static_cast<uint32_t>(size)) != size) {
    throw TiffError(kTiffErrorGeneral, tiffFormat("%s: Write error at scanline %lu", stream->name.c_str(),
                                                  static_cast<unsigned long>(codec->row)));
  }
  counts[strip] += static_cast<unsigned int>(size);
  // A list of one is stored as a plain value and longer ones as a vector. The range check above
  // ensures at least one element, so front() is valid, and the length is taken before the vector
  // is moved from.
  auto store = [this](uint32_t tag, std::vector<unsigned int> &&values) {
    const auto n = static_cast<int32_t>(values.size());
    if (values.size() < 2) {
      directory->addEntry(TiffTagEntryT<unsigned int>(tag, kTiffLong, n, values.front()));
    } else {
      directory->addEntry(TiffTagEntryT<std::vector<unsigned int>>(tag, kTiffLong, n, std::move(values)));
    }
  };
  store(offsetsTag, std::move(offsets));
  store(countsTag, std::move(counts));
  return 1;
}
