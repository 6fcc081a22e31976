// TiffImage: the image data of one directory, read row by row from uncompressed or PackBits strips.
#pragma once

#include <cstdint>
#include <memory>

struct TiffIO;
class TiffCodec;
class TiffDirectory;

/// The image-data object of one directory (created by `TiffDirectory::image()`, owned by it).
/// Finds the strip of a row, loads its raw bytes once (one seek, one read) into the codec's reusable
/// buffer and decodes rows from it. Not thread-safe: one thread at a time, like its file.
class TiffImage {
public:
  TiffImage(TiffDirectory *directory, TiffIO *stream, bool tiled);
  virtual ~TiffImage();
  TiffImage(const TiffImage &) = delete;
  TiffImage &operator=(const TiffImage &) = delete;

  /// Strip counts, codec by Compression, attach, unit size; throws TiffError for what it cannot read.
  void setUp();
  /// Decodes row `row` (of plane `sample` for separate planes, else 0) into `buffer` of unitSize() bytes.
  /// Returns 1, or -1 when a step refused without throwing. Rows read fastest ascending within a plane.
  int readScanline(void *buffer, uint32_t row, uint32_t sample);

  void checkRead(bool tiles) const;
  int seekTo(uint32_t row, uint32_t sample);
  int fillStrip(uint64_t strip);
  int64_t readRawStrip(uint64_t strip, void *buffer, int64_t size);
  int startStrip(uint64_t strip);
  /// A caller's buffer (not owned), or with null a library buffer of `size` rounded up to 1024 bytes.
  void setUpReadBuffer(void *buffer, int64_t size);

  // Writing side (no caller in the system; `flushData` refuses unless the been-writing flag is set).
  int appendToStrip(uint64_t strip, const uint8_t *data, int64_t size);
  int flushRawData();
  int flushData();

  virtual int32_t computeUnitSize() = 0;
  virtual int32_t unitSize() const { return m_unitSize; }

  TiffDirectory *directory;
  TiffIO *stream;
  std::unique_ptr<TiffCodec> codec;
  int32_t stripsPerImage = 0;
  int32_t stripCount = 0;
  bool decoderReady = false;
  bool postEncodePending = false;
  bool tiled;
  int64_t currentStrip = -1;
  int64_t currentTile = -1;

protected:
  int32_t m_unitSize = 0;
};

/// Image data in strips; reads scanlines.
class TiffStripImage final : public TiffImage {
public:
  /// Asks the directory for numberOfStrips() and scanlineSize(); their errors pass.
  TiffStripImage(TiffDirectory *directory, TiffIO *stream);
  int32_t computeUnitSize() override;
};

/// Image data in tiles: geometry and set-up only, every scanline read is refused.
class TiffTileImage final : public TiffImage {
public:
  TiffTileImage(TiffDirectory *directory, TiffIO *stream);
  int32_t computeUnitSize() override;
};
