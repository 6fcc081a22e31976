// Private copies of the marker segments a JPEG decoder saved, and the image readers' result record.
#pragma once

#include <cstdint>

struct jpeg_decompress_struct;

/// One saved marker segment: its JPEG marker byte (0xE1 for APP1) and its data.
struct JpegMarker {
  uint8_t *data = nullptr; ///< Malloc block of `length` bytes, null when empty
  uint8_t code = 0;
  uint32_t length = 0;
};

/// Up to 32 marker segments copied out of a decoder so they outlive it. Owns the data of its first
/// count() entries. Not thread-safe.
class JpegMarkerList {
public:
  static constexpr int64_t kMaxMarkers = 32;

  JpegMarkerList() = default;
  ~JpegMarkerList() { clear(); }
  JpegMarkerList(const JpegMarkerList &) = delete;
  JpegMarkerList &operator=(const JpegMarkerList &) = delete;

  /// Frees every entry's data and empties the list.
  void clear();

  /// Replaces this list with a deep copy of `other`; copying a list onto itself leaves it unchanged.
  JpegMarkerList &copyFrom(const JpegMarkerList &other);

  /// Replaces this list with copies of the first 32 markers in `decoder`'s saved-marker chain (the
  /// markers asked for with jpeg_save_markers); later ones are dropped. A null decoder empties it.
  bool readSavedMarkers(const jpeg_decompress_struct *decoder);

  /// The first entry whose marker code equals `code` (as 8-bit values), or null.
  const JpegMarker *find(int code) const;

  int64_t count() const { return m_count; }
  /// Entry `index`, 0 <= index < count().
  const JpegMarker &entry(int64_t index) const { return m_entries[index]; }

private:
  void append(uint8_t code, const uint8_t *data, uint32_t length);

  JpegMarker m_entries[kMaxMarkers];
  int64_t m_count = 0;
};

/// Result of an image-file operation: a result code and a value that goes with it.
struct ImageIOResult {
  ImageIOResult(int32_t resultCode, int64_t resultDetail) : code(resultCode), detail(resultDetail) {}

  int32_t code;
  int64_t detail;
};
