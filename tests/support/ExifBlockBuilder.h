// ExifBlockBuilder: EXIF blocks (classic TIFF in memory) and camera maker notes composed in code for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// Composes an EXIF block in "II" or "MM" order: header, root directory, an optional EXIF sub-directory
/// and an optional maker note as the last value of the EXIF sub-directory. Entries are written in the
/// order added; values longer than 4 bytes follow their directory. Independent of the library's writer.
/// A plain value type; not thread-safe.
class ExifBlockBuilder {
public:
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::string bytes; // value bytes in file order
  };

  explicit ExifBlockBuilder(bool bigEndian) : m_bigEndian(bigEndian) {}

  bool bigEndian() const { return m_bigEndian; }
  std::string u16(uint16_t v) const;
  std::string u32(uint32_t v) const;

  void rootAscii(uint16_t tag, const std::string &text) { addAscii(m_root, tag, text); }
  void rootShort(uint16_t tag, uint16_t v) { m_root.push_back({tag, 3, 1, u16(v)}); }
  void rootLong(uint16_t tag, uint32_t v) { m_root.push_back({tag, 4, 1, u32(v)}); }
  void rootRational(uint16_t tag, uint32_t num, uint32_t den) { m_root.push_back({tag, 5, 1, u32(num) + u32(den)}); }
  void rootEntry(const Entry &entry) { m_root.push_back(entry); }

  /// Any call on the EXIF sub-directory creates it.
  void exifShort(uint16_t tag, uint16_t v) { exif().push_back({tag, 3, 1, u16(v)}); }
  void exifShorts(uint16_t tag, const std::vector<uint16_t> &values);
  void exifLong(uint16_t tag, uint32_t v) { exif().push_back({tag, 4, 1, u32(v)}); }
  void exifRational(uint16_t tag, uint32_t num, uint32_t den, bool isSigned = false) {
    exif().push_back({tag, uint16_t(isSigned ? 10 : 5), 1, u32(num) + u32(den)});
  }
  void exifEntry(const Entry &entry) { exif().push_back(entry); }
  /// The maker note bytes, made once the note's position in the block (from byte 0) is known.
  void setMakerNote(std::function<std::string(uint32_t noteOffset)> make);
  void setMakerNote(const std::string &bytes) {
    setMakerNote([bytes](uint32_t) { return bytes; });
  }

  std::string bytes() const;
  /// Where the maker note's bytes start in `bytes()`.
  uint32_t makerNoteOffset() const;

private:
  std::vector<Entry> &exif() {
    m_hasExif = true;
    return m_exif;
  }
  void addAscii(std::vector<Entry> &dir, uint16_t tag, const std::string &text);
  std::string compose(uint32_t *noteOffset) const;

  bool m_bigEndian;
  bool m_hasExif = false;
  std::vector<Entry> m_root;
  std::vector<Entry> m_exif;
  std::function<std::string(uint32_t)> m_makeNote;
};

/// Maker notes of the four makers the reader knows, in their cameras' layouts.
namespace maker_notes {
/// One entry of a maker-note directory: the value field's 4 bytes as given (file order).
struct NoteEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::string field;
};
/// A 16-bit entry count, 12-byte entries and a zero next offset, in the given order.
std::string directory(bool bigEndian, const std::vector<NoteEntry> &entries);
/// Two 16-bit values a, b as a 4-byte value field.
std::string halves(bool bigEndian, uint16_t a, uint16_t b);

/// CANON note at `noteOffset` of its block: camera settings (tag 1, 17 values, setting 16 = `setting16`)
/// and/or shot information (tag 4, 3 values: 0, automatic, base), out of line at absolute offsets.
std::string canon(bool bigEndian, uint32_t noteOffset, int setting16, bool withShotInfo, int16_t base,
                  int16_t automatic);
/// NIKON "Nikon\0" + version + a TIFF block from byte 10 (offsets relative to it) holding `tiff`.
std::string nikonEmbedded(const std::string &tiff);
/// NIKON directory at byte `at` (0 or 8) with one SHORT entry `tag` holding the halves a, b.
std::string nikonDirectory(bool bigEndian, uint32_t at, uint16_t tag, uint16_t a, uint16_t b);
/// CASIO, big-endian: "QVC\0" + 2 bytes + directory with tag 0x3014, or a plain directory with 0x0014.
std::string casio(bool headered, uint16_t a, uint16_t b);
/// PENTAX: "AOC\0" + `order` ("MM", "II" or two other bytes) + directory in `bigEndian`, tag 0x0014.
std::string pentax(const std::string &order, bool bigEndian, uint16_t v);
} // namespace maker_notes
