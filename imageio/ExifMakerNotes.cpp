// The CANON, CASIO and PENTAX maker-note readers and the bounds-checked view they share.
#include "imageio/ExifMakerNotes.h"

#include <cmath>
#include <cstring>

namespace {

// Extracts the ISO from the maker notes of three camera families. Each reader takes the note as a
// bounds-checked view, works on its own view so a change of byte order never reaches the caller,
// reads the entry count, then walks the 12-byte directory entries in order until one settles the
// answer. The count must be read before the entries, because that step may swap the byte order
// which the entry reads rely on. The caller's `iso` is written only just before a reader returns
// true.
constexpr uint16_t kTypeShort = 3;

// CANON camera settings (tag 1): setting 16 is the ISO; shot information (tag 4): settings 1 and 2.
constexpr uint16_t kCanonCameraSettings = 1;
constexpr uint16_t kCanonShotInfo = 4;
constexpr uint32_t kCanonIsoSettingIndex = 16;
// A setting above 16384 carries the ISO itself in its low 14 bits.
constexpr uint16_t kCanonDirectIsoFlag = 16384;
constexpr uint16_t kCanonDirectIsoMask = 16383;
// A direct ISO above this counts as no value: 22784 gives 22784 & 16383 = 6400 and is kept, 22785
// gives 6401 and is dropped.
constexpr int32_t kCanonMaxDirectIso = 6400;

// Maker notes with a header carry their directory 6 bytes in ("QVC\0.." and "AOC\0MM").
constexpr uint64_t kHeaderedDirectoryAt = 6;
// Only notes longer than this have room for a header and an entry.
constexpr uint64_t kMinHeaderedNoteSize = 8;

// Several codes share one ISO (9, 200 and 262 all give 200) and the rows are not sorted by code,
// so the search has to be linear. An unlisted code gives 0, which the caller treats as failure.
int32_t pentaxIso(uint16_t v) {
  struct Row {
    uint16_t code;
    int32_t iso;
  };
  static constexpr Row kTable[] = {
      {3, 50},     {50, 50},    {258, 50},   {4, 64},     {5, 80},     {6, 100},    {100, 100},  {260, 100},
      {7, 125},    {125, 125},  {8, 160},    {160, 160},  {9, 200},    {200, 200},  {262, 200},  {10, 250},
      {250, 250},  {11, 320},   {320, 320},  {12, 400},   {264, 400},  {400, 400},  {13, 500},   {14, 640},
      {15, 800},   {266, 800},  {800, 800},  {16, 1000},  {17, 1250},  {18, 1600},  {268, 1600}, {1600, 1600},
      {259, 70},   {261, 140},  {263, 280},  {265, 560},  {267, 1100}, {269, 2200}, {21, 3200},  {270, 3200},
      {3200, 3200}, {22, 4000}, {23, 5000},  {24, 6400},
  };
  for (const Row &row : kTable) {
    if (row.code == v)
      return row.iso;
  }
  return 0;
}

} // namespace

bool MakerNoteView::read8(uint64_t at, uint8_t &value) const {
  if (!contains(at, 1))
    return false;
  value = m_data[at];
  return true;
}

bool MakerNoteView::read16(uint64_t at, uint16_t &value) const {
  if (!contains(at, 2))
    return false;
  // Bytes 01 02 give 258 in big-endian order and 513 in little-endian order.
  const uint16_t a = m_data[at], b = m_data[at + 1];
  value = m_bigEndian ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a);
  return true;
}

bool MakerNoteView::read32(uint64_t at, uint32_t &value) const {
  if (!contains(at, 4))
    return false;
  const uint8_t *p = m_data + at;
  // The bytes are widened to unsigned before the shift, since a byte of 128 or more shifted by 24
  // would not fit a signed int.
  value = m_bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                      : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  return true;
}

bool MakerNoteView::startsWith(uint64_t at, const char *text, uint64_t count) const {
  // The length is explicit because the signatures contain a zero byte, at which a string
  // comparison would stop.
  return contains(at, count) && std::memcmp(m_data + at, text, count) == 0;
}

bool readMakerNoteEntryCount(MakerNoteView &note, uint64_t directoryAt, uint32_t maxEntries, uint32_t &count) {
  uint16_t n = 0;
  if (!note.read16(directoryAt, n))
    return false;
  // A non-zero count of up to 180 read in the wrong order becomes at least 256, so it is caught
  // here: 5 turns into 1280, and the swap brings back 5. The new order stays set in `note` for the
  // entries that follow.
  if (n > maxEntries) {
    note.setBigEndian(!note.bigEndian());
    note.read16(directoryAt, n);
    if (n > maxEntries)
      return false;
  }
  count = n;
  return true;
}

bool readMakerNoteEntry(const MakerNoteView &note, uint64_t directoryAt, uint32_t index, MakerNoteEntry &entry) {
  // The 2 skips the entry count: entry 1 of a directory at 6 starts at 6 + 2 + 12 = 20.
  const uint64_t at = directoryAt + 2 + uint64_t(index) * kMakerNoteEntrySize;
  // The value field is read both whole and as halves, because a single SHORT fills only its first
  // two bytes; in a big-endian note the whole number would hold it shifted up by 16 bits. On
  // failure `entry` may be partly filled.
  return note.read16(at, entry.tag) && note.read16(at + 2, entry.type) && note.read32(at + 4, entry.count) &&
         note.read32(at + 8, entry.value) && note.read16(at + 8, entry.firstHalf) &&
         note.read16(at + 10, entry.secondHalf);
}

bool readCanonMakerNote(const MakerNoteView &source, int64_t makerNoteOffset, int32_t &iso) {
  MakerNoteView note = source;
  uint32_t n = 0;
  if (!readMakerNoteEntryCount(note, 0, kCanonPentaxMaxEntries, n))
    return false;
  const int64_t length = int64_t(note.size());
  for (uint32_t k = 0; k < n; ++k) {
    MakerNoteEntry e;
    if (!readMakerNoteEntry(note, 0, k, e))
      return false;
    if (e.type != kTypeShort || (e.tag != kCanonCameraSettings && e.tag != kCanonShotInfo))
      continue;
    // The cameras store out-of-line offsets from the start of the file, not of the note.
    const int64_t i = int64_t(e.value) - makerNoteOffset;
    // Rejecting negative distances here is what makes the later casts to unsigned valid. With the
    // note at 1000, a stored offset of 1200 gives 200.
    const bool inside = i > 0 && i < length;
    if (e.tag == kCanonCameraSettings) {
      if (!inside || e.count <= kCanonIsoSettingIndex)
        continue;
      uint16_t v = 0;
      if (!note.read16(uint64_t(i) + 2 * kCanonIsoSettingIndex, v))
        return false;
      int32_t value = 0;
      if (v > kCanonDirectIsoFlag) {
        value = v & kCanonDirectIsoMask;
        if (value > kCanonMaxDirectIso)
          value = 0;
      } else {
        // Each step doubles the ISO, starting from 50 at code 16.
        switch (v) {
        case 16: value = 50; break;
        case 17: value = 100; break;
        case 18: value = 200; break;
        case 19: value = 400; break;
        case 20: value = 800; break;
        default: break;
        }
      }
      if (value != 0) {
        iso = value;
        return true;
      }
      // Without a usable ISO here the scan goes on, so a later shot information entry can still
      // supply one.
      continue;
    }
    // Shot information ends the scan with or without a value.
    if (!inside || e.count <= 2)
      return false;
    uint16_t automaticBits = 0, baseBits = 0;
    if (!note.read16(uint64_t(i) + 2, automaticBits) || !note.read16(uint64_t(i) + 4, baseBits))
      return false;
    // Both settings are signed: 0xFFE0 means -32, one stop down in units of 1/32.
    const int32_t base = int16_t(baseBits), automatic = int16_t(automaticBits);
    if (base == 0)
      return false;
    // The automatic part counts only while the sum stays positive; otherwise the base stands
    // alone.
    const int32_t j = base + automatic > 0 ? base + automatic : base;
    const int32_t k32 = j < 0 ? -j : j;
    const int32_t low = k32 & 31;
    // APEX thirds: 12/32 and 20/32 stand for one and two thirds of a stop.
    const double fraction = low == 12 ? 32.0 / 3.0 : low == 20 ? 64.0 / 3.0 : double(low);
    // A base of 160 with automatic 0 gives 160 / 32 = 5 and ISO 2^5 * 3.125 = 100. A sum of 172
    // has low bits 12, so it becomes 170.67 / 32 = 5.33 and ISO 126.
    const double m = (j < 0 ? -1.0 : 1.0) * (double(k32 - low) + fraction) / 32.0;
    // These limits correspond to ISO 25 and 204800, which also keeps the result within 32 bits.
    if (m < 3.0 || m > 16.0)
      return false;
    iso = int32_t(std::lround(std::pow(2.0, m) * 3.125));
    return true;
  }
  return false;
}

bool readCasioMakerNote(const MakerNoteView &source, int32_t &iso) {
  if (source.size() <= kMinHeaderedNoteSize)
    return false;
  MakerNoteView note(source.data(), source.size(), true);
  const bool headered = note.startsWith(0, "QVC\0", 4);
  const uint64_t directoryAt = headered ? kHeaderedDirectoryAt : 0;
  const uint16_t wanted = headered ? 0x3014 : 0x0014;
  uint16_t n = 0;
  if (!note.read16(directoryAt, n))
    return false;
  // The count has no upper limit here; one that is too large ends at the first entry reaching past
  // the note.
  for (uint32_t k = 0; k < n; ++k) {
    MakerNoteEntry e;
    if (!readMakerNoteEntry(note, directoryAt, k, e))
      return false;
    if (e.tag != wanted || e.type != kTypeShort)
      continue;
    // The second half is used only when the first is zero; two zeros end the scan without a value.
    const int32_t value = e.firstHalf > 0 ? e.firstHalf : e.secondHalf;
    if (value <= 0)
      return false;
    iso = value;
    return true;
  }
  return false;
}

bool readPentaxMakerNote(const MakerNoteView &source, int32_t &iso) {
  if (source.size() <= kMinHeaderedNoteSize)
    return false;
  MakerNoteView note = source;
  uint64_t directoryAt = 0;
  if (note.startsWith(0, "AOC\0", 4)) {
    directoryAt = kHeaderedDirectoryAt;
    // With any other two bytes the order of the source view stays, and the count check below may
    // still swap it.
    if (note.startsWith(4, "MM", 2))
      note.setBigEndian(true);
    else if (note.startsWith(4, "II", 2))
      note.setBigEndian(false);
  }
  uint32_t n = 0;
  if (!readMakerNoteEntryCount(note, directoryAt, kCanonPentaxMaxEntries, n))
    return false;
  for (uint32_t k = 0; k < n; ++k) {
    MakerNoteEntry e;
    if (!readMakerNoteEntry(note, directoryAt, k, e))
      return false;
    if ((e.tag != 0x0014 && e.tag != 0x3014) || e.type != kTypeShort)
      continue;
    // The first matching entry decides: an unknown code fails at once, and later entries are not
    // tried.
    const int32_t value = pentaxIso(e.firstHalf);
    if (value == 0)
      return false;
    iso = value;
    return true;
  }
  return false;
}
