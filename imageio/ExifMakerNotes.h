// Camera maker-note readers (CANON, CASIO, PENTAX; NIKON is in ExifInfo.h) over a bounds-checked view.
#pragma once

#include <cstddef>
#include <cstdint>

/// Byte order guesses: a real maker-note directory holds far fewer entries than these, so a larger
/// count read in the file's order means the note was written in the other one.
constexpr uint32_t kCanonPentaxMaxEntries = 180;
constexpr uint32_t kNikonMaxEntries = 50;

/// Bytes of one TIFF-style directory entry: tag 16, type 16, count 32, value or offset 32.
constexpr uint64_t kMakerNoteEntrySize = 12;

/// A read-only view of one maker note's bytes with the byte order used to read numbers from it.
/// Every read says whether it stayed inside the note; nothing is read past its end. Not owning.
class MakerNoteView {
public:
  MakerNoteView(const uint8_t *data, uint64_t size, bool bigEndian) : m_data(data), m_size(size), m_bigEndian(bigEndian) {}

  uint64_t size() const { return m_size; }
  bool bigEndian() const { return m_bigEndian; }
  void setBigEndian(bool bigEndian) { m_bigEndian = bigEndian; }
  const uint8_t *data() const { return m_data; }

  bool contains(uint64_t at, uint64_t count) const { return at <= m_size && count <= m_size - at; }
  bool read8(uint64_t at, uint8_t &value) const;
  bool read16(uint64_t at, uint16_t &value) const;
  bool read32(uint64_t at, uint32_t &value) const;
  /// Whether the bytes at `at` equal the `count` bytes of `text`.
  bool startsWith(uint64_t at, const char *text, uint64_t count) const;

private:
  const uint8_t *m_data;
  uint64_t m_size;
  bool m_bigEndian;
};

/// One 12-byte directory entry as it stands in the note.
struct MakerNoteEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;
  uint16_t firstHalf = 0;  ///< the value field's first 16-bit half in the note's byte order
  uint16_t secondHalf = 0; ///< its second half
};

/// Reads the entry count at `directoryAt`, swapping the byte order once when it exceeds `maxEntries`;
/// false when it still does or the count lies outside the note.
bool readMakerNoteEntryCount(MakerNoteView &note, uint64_t directoryAt, uint32_t maxEntries, uint32_t &count);
/// Entry `index` of the directory at `directoryAt`; false when it reaches past the note.
bool readMakerNoteEntry(const MakerNoteView &note, uint64_t directoryAt, uint32_t index, MakerNoteEntry &entry);

/// The ISO of a CANON note (camera settings or shot information); `makerNoteOffset` is the note's
/// position in its file, which the cameras' out-of-line offsets count from. False without a value.
bool readCanonMakerNote(const MakerNoteView &note, int64_t makerNoteOffset, int32_t &iso);
/// The ISO of a CASIO note (always big-endian). False without a value.
bool readCasioMakerNote(const MakerNoteView &note, int32_t &iso);
/// The ISO of a PENTAX or ASAHI note. False without a value.
bool readPentaxMakerNote(const MakerNoteView &note, int32_t &iso);
