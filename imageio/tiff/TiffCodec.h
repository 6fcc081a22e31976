// TiffCodec: decoding and encoding of strip data, uncompressed (TiffCodecNone) and PackBits.
#pragma once

#include <cstdint>
#include <memory>

struct TiffIO;
class TiffDirectory;
class TiffImage;

/// One codec per image-data object (owned by it). Holds the raw bytes of the current strip and decodes
/// from `rawPointer` on; decoders never write beyond their request nor read beyond `rawCount`.
/// Not thread-safe.
class TiffCodec {
public:
  TiffCodec();
  virtual ~TiffCodec();
  TiffCodec(const TiffCodec &) = delete;
  TiffCodec &operator=(const TiffCodec &) = delete;

  /// Stores the three once; later calls change nothing. Returns 1.
  virtual int attach(TiffDirectory *directory, TiffIO *stream, TiffImage *image);
  virtual int setUpDecode() { return 1; }
  virtual int setUpEncode() { return 1; }
  virtual int preDecode(uint16_t) { return 1; }
  virtual int preEncode(uint16_t) { return 1; }
  virtual int postEncode() { return 1; }
  /// Decoded samples to host order by the first BitsPerSample (16 or 32) when the file's order differs.
  virtual void postDecode(uint8_t *buffer, int64_t size);
  virtual int decodeRow(uint8_t *buffer, int64_t size, uint16_t sample) = 0;
  virtual int encodeRow(const uint8_t *buffer, int64_t size, uint16_t sample) = 0;
  virtual int decodeStrip(uint8_t *buffer, int64_t size, uint16_t sample) = 0;
  virtual int encodeStrip(const uint8_t *buffer, int64_t size, uint16_t sample) = 0;
  virtual int decodeTile(uint8_t *buffer, int64_t size, uint16_t sample) = 0;
  virtual int encodeTile(const uint8_t *buffer, int64_t size, uint16_t sample) = 0;
  virtual void close() {}
  /// Skips `rows` rows within the strip; the base refuses (TiffError 1).
  virtual int seek(int64_t rows);
  virtual void cleanup() {}
  virtual uint32_t defaultStripSize(uint32_t rows);
  virtual void defaultTileSize(uint32_t &width, uint32_t &length);

  /// Appends `size` encoded bytes to the raw buffer, flushing it when full; 0 when a flush fails.
  int putRaw(const uint8_t *data, int64_t size);

  TiffDirectory *directory = nullptr;
  TiffIO *stream = nullptr;
  TiffImage *image = nullptr;
  int64_t row = -1;
  uint8_t *rawBuffer = nullptr;
  int32_t rawBufferSize = 0;
  uint8_t *rawPointer = nullptr;
  int32_t rawCount = 0;
  /// The library's own raw buffer (a caller's buffer is only pointed at).
  std::unique_ptr<uint8_t[]> ownedBuffer;
};

/// Compression 1: data stored as it is.
class TiffCodecNone final : public TiffCodec {
public:
  int decodeRow(uint8_t *buffer, int64_t size, uint16_t sample) override;
  int encodeRow(const uint8_t *buffer, int64_t size, uint16_t sample) override;
  int decodeStrip(uint8_t *buffer, int64_t size, uint16_t sample) override { return decodeRow(buffer, size, sample); }
  int encodeStrip(const uint8_t *buffer, int64_t size, uint16_t sample) override {
    return encodeRow(buffer, size, sample);
  }
  int decodeTile(uint8_t *buffer, int64_t size, uint16_t sample) override { return decodeRow(buffer, size, sample); }
  int encodeTile(const uint8_t *buffer, int64_t size, uint16_t sample) override {
    return encodeRow(buffer, size, sample);
  }
  int seek(int64_t rows) override;
};

/// Compression 32773: TIFF 6.0 PackBits. Rows must be decoded in order within a strip.
class TiffCodecPackBits final : public TiffCodec {
public:
  int preEncode(uint16_t sample) override;
  int decodeRow(uint8_t *buffer, int64_t size, uint16_t sample) override;
  int encodeRow(const uint8_t *buffer, int64_t size, uint16_t sample) override;
  int decodeStrip(uint8_t *buffer, int64_t size, uint16_t sample) override { return decodeRow(buffer, size, sample); }
  int encodeStrip(const uint8_t *buffer, int64_t size, uint16_t sample) override;
  int decodeTile(uint8_t *buffer, int64_t size, uint16_t sample) override { return decodeRow(buffer, size, sample); }
  int encodeTile(const uint8_t *buffer, int64_t size, uint16_t sample) override {
    return encodeStrip(buffer, size, sample);
  }

  int32_t rowSize = 0;
};

/// Reverses the bit order of each of `n` bytes (FillOrder 2 data).
void reverseBits(uint8_t *bytes, int64_t n);
