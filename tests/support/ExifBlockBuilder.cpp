// ExifBlockBuilder: lays out the EXIF block and the maker notes byte by byte.
#include "tests/support/ExifBlockBuilder.h"

namespace {

constexpr uint16_t kTagExifPointer = 34665;
constexpr uint16_t kTagMakerNote = 37500;

// An entry count of 2 bytes, 12 bytes per entry and a 4-byte next offset, so a directory with two
// entries takes 30 bytes.
uint32_t directorySize(size_t entries) { return uint32_t(2 + 12 * entries + 4); }

// Sums what `writeDirectory` puts after a directory. A value of up to 4 bytes sits inside its
// entry and adds nothing; an odd length is rounded up, so 5 bytes count as 6. This must match the
// padding there, or the offsets computed from it drift.
uint32_t valuesSize(const std::vector<ExifBlockBuilder::Entry> &entries) {
  uint32_t total = 0;
  for (const auto &e : entries)
    if (e.bytes.size() > 4)
      total += uint32_t(e.bytes.size() + (e.bytes.size() & 1));
  return total;
}

// 0x1234 becomes the bytes 12 34 when `big` is set and 34 12 otherwise.
std::string put16(bool big, uint16_t v) {
  std::string s(2, '\0');
  s[big ? 0 : 1] = char(v >> 8);
  s[big ? 1 : 0] = char(v & 0xFF);
  return s;
}

// Step i takes the i-th byte from the low end and places it from the back for big-endian, from the
// front for little-endian.
std::string put32(bool big, uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[big ? 3 - i : i] = char((v >> (8 * i)) & 0xFF);
  return s;
}

} // namespace

std::string ExifBlockBuilder::u16(uint16_t v) const { return put16(m_bigEndian, v); }
std::string ExifBlockBuilder::u32(uint32_t v) const { return put32(m_bigEndian, v); }

// The count includes the closing NUL: "abc" has count 4 and stays inside its entry, while "abcd"
// has count 5 and moves behind the directory.
void ExifBlockBuilder::addAscii(std::vector<Entry> &dir, uint16_t tag, const std::string &text) {
  dir.push_back({tag, 2, uint32_t(text.size() + 1), text + std::string(1, '\0')});
}

// Two values fill the 4 bytes of the entry; from three on they are stored out of line.
void ExifBlockBuilder::exifShorts(uint16_t tag, const std::vector<uint16_t> &values) {
  std::string bytes;
  for (uint16_t v : values)
    bytes += u16(v);
  exif().push_back({tag, 3, uint32_t(values.size()), bytes});
}

// Creates the EXIF directory even if it has no other entry, because `compose` writes the note only
// as part of that directory. A second call replaces the first note.
void ExifBlockBuilder::setMakerNote(std::function<std::string(uint32_t)> make) {
  exif();
  m_makeNote = std::move(make);
}

// Runs the whole layout and drops the bytes, so the note callback is called again here. A note of
// 4 bytes or fewer gives 0.
uint32_t ExifBlockBuilder::makerNoteOffset() const {
  uint32_t offset = 0;
  compose(&offset);
  return offset;
}

std::string ExifBlockBuilder::bytes() const { return compose(nullptr); }

// Works on copies of both directories, so the builder is unchanged and can be composed repeatedly
// or extended afterwards.
std::string ExifBlockBuilder::compose(uint32_t *noteOffsetOut) const {
  std::vector<Entry> root = m_root;
  std::vector<Entry> exif = m_exif;
  if (m_hasExif)
    root.push_back({kTagExifPointer, 4, 1, u32(0)});
  // The note's length does not depend on its place: lay out with a placeholder, then make it for real.
  const std::string probe = m_makeNote ? m_makeNote(0) : std::string();
  // Added last, so the note's value ends the block and its position can be found by counting back
  // from the end.
  if (m_makeNote)
    exif.push_back({kTagMakerNote, 7, uint32_t(probe.size()), probe});
  const uint32_t rootAt = 8;
  // The pointer entry is already in `root`, and its 4 bytes are inline, so the placeholder does
  // not affect the size. With one 5-byte text besides the pointer, this is 8 + 30 + 6 = 44.
  const uint32_t exifAt = rootAt + directorySize(root.size()) + valuesSize(root);
  if (m_hasExif)
    root.back().bytes = u32(exifAt);
  uint32_t noteAt = exifAt + directorySize(exif.size()) + valuesSize(exif);
  if (m_makeNote) {
    // Steps back from the end of the EXIF values over the note and its padding byte.
    noteAt -= uint32_t(probe.size() + (probe.size() & 1));
    if (probe.size() <= 4)
      noteAt = 0; // inline: its place is the entry's value field (not needed by the tests)
    // The entry's count and all offsets come from the probe, so the callback must return the same
    // length for every offset.
    exif.back().bytes = m_makeNote(noteAt);
  }
  if (noteOffsetOut)
    *noteOffsetOut = noteAt;

  std::string out = m_bigEndian ? "MM" : "II";
  out += u16(42) + u32(rootAt);
  // Appends one directory and its values to `out`. The offsets it writes are right only if `out`
  // is exactly `at` bytes long on entry, hence the root is written first.
  auto writeDirectory = [&](const std::vector<Entry> &dir, uint32_t at) {
    uint32_t valueAt = at + directorySize(dir.size());
    std::string values;
    out += u16(uint16_t(dir.size()));
    for (const Entry &e : dir) {
      out += u16(e.tag) + u16(e.type) + u32(e.count);
      if (e.bytes.size() <= 4) {
        // Short values start at the first byte of the field in both byte orders, with zeros behind
        // them.
        out += e.bytes + std::string(4 - e.bytes.size(), '\0');
      } else {
        // The size of `values` before the append is where this value starts; the padding keeps
        // each start even relative to `valueAt`.
        out += u32(valueAt + uint32_t(values.size()));
        values += e.bytes;
        if (e.bytes.size() & 1)
          values += '\0';
      }
    }
    out += u32(0);
    out += values;
  };
  writeDirectory(root, rootAt);
  if (m_hasExif)
    writeDirectory(exif, exifAt);
  return out;
}

namespace maker_notes {

// Each `field` is appended unchecked and must be 4 bytes long, or the entries after it shift.
std::string directory(bool bigEndian, const std::vector<NoteEntry> &entries) {
  std::string out = put16(bigEndian, uint16_t(entries.size()));
  for (const NoteEntry &e : entries)
    out += put16(bigEndian, e.tag) + put16(bigEndian, e.type) + put32(bigEndian, e.count) + e.field;
  return out + put32(bigEndian, 0);
}

std::string halves(bool bigEndian, uint16_t a, uint16_t b) { return put16(bigEndian, a) + put16(bigEndian, b); }

// A negative `setting16` leaves out the camera settings. With both entries the directory takes 30
// bytes, so the settings start at `noteOffset` + 30 and the shot information 34 bytes later, at +
// 64.
std::string canon(bool bigEndian, uint32_t noteOffset, int setting16, bool withShotInfo, int16_t base,
                  int16_t automatic) {
  const size_t entries = (setting16 >= 0 ? 1 : 0) + (withShotInfo ? 1 : 0);
  uint32_t valueAt = uint32_t(2 + 12 * entries + 4);
  std::vector<NoteEntry> list;
  std::string values;
  if (setting16 >= 0) {
    list.push_back({1, 3, 17, put32(bigEndian, noteOffset + valueAt)});
    for (int i = 0; i < 17; ++i)
      values += put16(bigEndian, i == 16 ? uint16_t(setting16) : 0);
    valueAt += 34;
  }
  if (withShotInfo) {
    list.push_back({4, 3, 3, put32(bigEndian, noteOffset + valueAt)});
    values += put16(bigEndian, 0) + put16(bigEndian, uint16_t(automatic)) + put16(bigEndian, uint16_t(base));
  }
  return directory(bigEndian, list) + values;
}

// The explicit length is needed because the literal contains NUL bytes, at which a plain
// conversion would stop.
std::string nikonEmbedded(const std::string &tiff) { return std::string("Nikon\0\x02\x10\0\0", 10) + tiff; }

// Only `at` == 8 adds the 8-byte prefix; with another value the directory starts at once.
std::string nikonDirectory(bool bigEndian, uint32_t at, uint16_t tag, uint16_t a, uint16_t b) {
  const std::string prefix = at == 8 ? std::string("Nikon\0\x01\0", 8) : std::string();
  return prefix + directory(bigEndian, {{tag, 3, 2, halves(bigEndian, a, b)}});
}

std::string casio(bool headered, uint16_t a, uint16_t b) {
  const std::string prefix = headered ? std::string("QVC\0\0\0", 6) : std::string();
  return prefix + directory(true, {{uint16_t(headered ? 0x3014 : 0x0014), 3, 2, halves(true, a, b)}});
}

// `order` is written as given and is not tied to `bigEndian`, so a test can make the two disagree.
// The single value takes the first half of the field.
std::string pentax(const std::string &order, bool bigEndian, uint16_t v) {
  return std::string("AOC\0", 4) + order + directory(bigEndian, {{0x0014, 3, 1, halves(bigEndian, v, 0)}});
}

} // namespace maker_notes
