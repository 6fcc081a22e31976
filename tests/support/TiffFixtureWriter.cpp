// TiffFixtureWriter: the hand-made TIFF layout, PackBits and the shared small fixtures.
#include "tests/support/TiffFixtureWriter.h"

#include <cstring>
#include <stdexcept>

// Collects directories and data blobs in memory and turns them into one TIFF byte string. The add
// calls encode values at once in the byte order fixed here, but offsets to directories and blobs
// stay as zero placeholders with a note of their target. When the file is composed, a first pass
// assigns the offsets and a second writes the bytes and fills the placeholders, so both passes
// must agree on every size. The fixture functions below build whole images through these calls.
TiffFixtureWriter::TiffFixtureWriter(bool bigEndian) : m_bigEndian(bigEndian) {}

// Indexed by the TIFF type code: 3 (SHORT) gives 2 bytes, 5 (RATIONAL) gives 8. Code 0 and codes
// above 13 give 0.
uint32_t TiffFixtureWriter::typeSize(uint16_t type) {
  static const uint32_t sizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < 14 ? sizes[type] : 0;
}

void TiffFixtureWriter::put16(std::string &out, uint16_t v) const {
  const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  if (m_bigEndian) {
    out += b[1];
    out += b[0];
  } else {
    out.append(b, 2);
  }
}

// In big-endian order the shifts run 24, 16, 8, 0, otherwise 0, 8, 16, 24.
void TiffFixtureWriter::put32(std::string &out, uint32_t v) const {
  for (int i = 0; i < 4; ++i) {
    const int shift = m_bigEndian ? 8 * (3 - i) : 8 * i;
    out += static_cast<char>((v >> shift) & 0xFF);
  }
}

int TiffFixtureWriter::addDirectory() {
  m_dirs.emplace_back();
  return static_cast<int>(m_dirs.size()) - 1;
}

// Values are cut to the type's width without a range check, so -1 as a 2-byte type becomes FF FF.
// An 8-byte or unknown type throws at the first value.
void TiffFixtureWriter::addInts(int dir, uint16_t tag, uint16_t type, const std::vector<int64_t> &values) {
  std::string bytes;
  const uint32_t size = typeSize(type);
  for (int64_t v : values) {
    if (size == 1) {
      bytes += static_cast<char>(v & 0xFF);
    } else if (size == 2) {
      put16(bytes, static_cast<uint16_t>(v));
    } else if (size == 4) {
      put32(bytes, static_cast<uint32_t>(v));
    } else {
      throw std::invalid_argument("addInts: not an integer type");
    }
  }
  addBytes(dir, tag, type, static_cast<uint32_t>(values.size()), bytes);
}

void TiffFixtureWriter::addAscii(int dir, uint16_t tag, const std::string &text) {
  addBytes(dir, tag, 2, static_cast<uint32_t>(text.size() + 1), text + std::string(1, '\0'));
}

void TiffFixtureWriter::addRationals(int dir, uint16_t tag, uint16_t type,
                                     const std::vector<std::pair<uint32_t, uint32_t>> &values) {
  std::string bytes;
  for (const auto &[n, d] : values) {
    put32(bytes, n);
    put32(bytes, d);
  }
  addBytes(dir, tag, type, static_cast<uint32_t>(values.size()), bytes);
}

void TiffFixtureWriter::addFloats(int dir, uint16_t tag, const std::vector<float> &values) {
  std::string bytes;
  for (float f : values) {
    // The bit pattern goes through put32 to get the file's byte order: 1.0f is 0x3F800000, stored
    // as 00 00 80 3F in little-endian order.
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    put32(bytes, bits);
  }
  addBytes(dir, tag, 11, static_cast<uint32_t>(values.size()), bytes);
}

void TiffFixtureWriter::addDoubles(int dir, uint16_t tag, const std::vector<double> &values) {
  std::string bytes;
  for (double d : values) {
    uint64_t bits = 0;
    std::memcpy(&bits, &d, 8);
    // put32 orders the bytes only within each half, so the order of the halves must follow the
    // byte order too.
    if (m_bigEndian) {
      put32(bytes, static_cast<uint32_t>(bits >> 32));
      put32(bytes, static_cast<uint32_t>(bits));
    } else {
      put32(bytes, static_cast<uint32_t>(bits));
      put32(bytes, static_cast<uint32_t>(bits >> 32));
    }
  }
  addBytes(dir, tag, 12, static_cast<uint32_t>(values.size()), bytes);
}

// The count is not compared with the bytes, so a test can make them disagree.
void TiffFixtureWriter::addBytes(int dir, uint16_t tag, uint16_t type, uint32_t count, const std::string &bytes) {
  m_dirs[dir].entries.push_back(Entry{tag, type, count, bytes, {}, std::nullopt});
}

// A set field makes bytes() write this number as it is, and layout() reserves no value space for
// it.
void TiffFixtureWriter::addRaw(int dir, uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
  m_dirs[dir].entries.push_back(Entry{tag, type, count, std::string(), {}, field});
}

// Targets are resolved only in bytes(), so a directory may be pointed at before it is added. The
// type must be 2 or 4 bytes wide, the widths bytes() patches in.
void TiffFixtureWriter::addPointer(int dir, uint16_t tag, const std::vector<int> &targets, uint16_t type) {
  Entry e{tag, type, static_cast<uint32_t>(targets.size()), std::string(), {}, std::nullopt};
  for (int target : targets) {
    // The position is taken before the placeholder is appended: the third LONG target gets
    // position 8.
    e.refs.push_back(Ref{e.bytes.size(), false, target});
    e.bytes.append(typeSize(type), '\0');
  }
  m_dirs[dir].entries.push_back(e);
}

int TiffFixtureWriter::addBlob(const std::string &bytes) {
  m_blobs.push_back(bytes);
  return static_cast<int>(m_blobs.size()) - 1;
}

void TiffFixtureWriter::addStrips(int dir, const std::vector<int> &blobs, uint16_t type) {
  addStripOffsets(dir, blobs, type);
  addStripByteCounts(dir, blobs, type);
}

void TiffFixtureWriter::addStripOffsets(int dir, const std::vector<int> &blobs, uint16_t type, uint16_t tag) {
  Entry offsets{tag, type, static_cast<uint32_t>(blobs.size()), std::string(), {}, std::nullopt};
  for (int blob : blobs) {
    offsets.refs.push_back(Ref{offsets.bytes.size(), true, blob});
    offsets.bytes.append(typeSize(type), '\0');
  }
  m_dirs[dir].entries.push_back(offsets);
}

// Sizes are read now, so the blobs must already exist, whereas addStripOffsets needs their ids
// only when the file is composed.
void TiffFixtureWriter::addStripByteCounts(int dir, const std::vector<int> &blobs, uint16_t type, uint16_t tag) {
  std::vector<int64_t> counts;
  for (int blob : blobs) {
    counts.push_back(static_cast<int64_t>(m_blobs[blob].size()));
  }
  addInts(dir, tag, type, counts);
}

TiffFixtureWriter::Layout TiffFixtureWriter::layout() const {
  Layout l;
  uint32_t at = 8;
  for (const Directory &d : m_dirs) {
    l.dirOffsets.push_back(at);
    // A directory takes a 2-byte count, 12 bytes per entry and a 4-byte link. With two entries,
    // one holding 6 bytes, the first directory spans 8 to 38 and its values end at 44.
    at += 2 + 12 * static_cast<uint32_t>(d.entries.size()) + 4;
    for (const Entry &e : d.entries) {
      // Must match the choice bytes() makes between inline and outside values, or all later
      // offsets shift.
      if (!e.field && e.bytes.size() > 4) {
        at += static_cast<uint32_t>(e.bytes.size());
      }
    }
  }
  for (const std::string &blob : m_blobs) {
    l.blobOffsets.push_back(at);
    at += static_cast<uint32_t>(blob.size());
  }
  return l;
}

// Holds only for the current contents: an entry added later to an earlier directory moves this one
// by at least 12 bytes.
uint32_t TiffFixtureWriter::offsetOf(int dir) const {
  return layout().dirOffsets.at(dir);
}

std::string TiffFixtureWriter::bytes() const {
  const Layout l = layout();
  std::string out = m_bigEndian ? "MM" : "II";
  put16(out, 42);
  put32(out, m_first >= 0 && m_first < int(m_dirs.size()) ? l.dirOffsets[m_first] : 0);
  for (size_t i = 0; i < m_dirs.size(); ++i) {
    const Directory &d = m_dirs[i];
    // Only the written number changes; the table and all offsets still follow the real entry
    // count.
    put16(out, d.announced ? *d.announced : static_cast<uint16_t>(d.entries.size()));
    uint32_t valueAt = l.dirOffsets[i] + 2 + 12 * static_cast<uint32_t>(d.entries.size()) + 4;
    std::string values;
    for (const Entry &e : d.entries) {
      std::string bytes = e.bytes;
      for (const Ref &r : e.refs) {
        // An id that was never handed out throws std::out_of_range here.
        const uint32_t target = r.toBlob ? l.blobOffsets.at(r.id) : l.dirOffsets.at(r.id);
        std::string v;
        if (typeSize(e.type) == 2) {
          put16(v, static_cast<uint16_t>(target));
        } else {
          put32(v, target);
        }
        bytes.replace(r.at, v.size(), v);
      }
      put16(out, e.tag);
      put16(out, e.type);
      put32(out, e.count);
      if (e.field) {
        put32(out, *e.field);
      } else if (bytes.size() <= 4) {
        // Short values sit at the start of the field whatever the byte order: a big-endian SHORT 1
        // becomes 00 01 00 00.
        out += bytes + std::string(4 - bytes.size(), '\0');
      } else {
        put32(out, valueAt);
        values += bytes;
        valueAt += static_cast<uint32_t>(bytes.size());
      }
    }
    // The link may name any directory, an earlier one or itself included, so chains can loop.
    put32(out, d.next >= 0 ? l.dirOffsets.at(d.next) : 0);
    out += values;
  }
  for (const std::string &blob : m_blobs) {
    out += blob;
  }
  return out;
}

// Alternates repeat packets for runs of 3 to 128 equal bytes with literal packets of 1 to 128
// bytes. "aaab" becomes -2, a, 0, b.
std::string TiffFixtureWriter::packBits(const std::string &data) {
  std::string out;
  size_t i = 0;
  while (i < data.size()) {
    size_t run = 1;
    while (i + run < data.size() && run < 128 && data[i + run] == data[i]) {
      ++run;
    }
    if (run >= 3) {
      // The header is 1 - run, from -2 for 3 bytes to -127 for 128, so -128 is not produced.
      out += static_cast<char>(static_cast<int8_t>(1 - static_cast<int>(run)));
      out += data[i];
      i += run;
      continue;
    }
    size_t start = i;
    while (i < data.size() && i - start < 128) {
      // A literal stops where a run of three starts; pairs stay inside it. The run test above has
      // just failed at start, so at least one byte is taken.
      if (i + 2 < data.size() && data[i] == data[i + 1] && data[i] == data[i + 2]) {
        break;
      }
      ++i;
    }
    out += static_cast<char>(i - start - 1);
    out.append(data, start, i - start);
  }
  return out;
}

namespace tiff_fixtures {

uint8_t greyPixel(uint32_t i, uint32_t y) {
  return static_cast<uint8_t>((i + 3 * y) & 0xFF);
}

// The last strip holds the rows left over: height 10 with 4 rows per strip gives 4, 4 and 2. For
// 16-bit samples the pattern still runs over bytes, not samples.
std::string greyImage(bool bigEndian, uint32_t width, uint32_t height, uint32_t rowsPerStrip, bool packBits,
                      uint16_t samples, uint16_t bits) {
  TiffFixtureWriter w(bigEndian);
  const int d = w.addDirectory();
  const uint32_t rowBytes = width * samples * (bits / 8);
  const uint32_t perStrip = rowsPerStrip == 0 ? height : rowsPerStrip;
  std::vector<int> blobs;
  for (uint32_t first = 0; first < height; first += perStrip) {
    std::string strip;
    for (uint32_t y = first; y < height && y < first + perStrip; ++y) {
      for (uint32_t i = 0; i < rowBytes; ++i) {
        strip += static_cast<char>(greyPixel(i, y));
      }
    }
    blobs.push_back(w.addBlob(packBits ? TiffFixtureWriter::packBits(strip) : strip));
  }
  w.addInts(d, 256, 4, {width});
  w.addInts(d, 257, 4, {height});
  w.addInts(d, 258, 3, std::vector<int64_t>(samples, bits));
  w.addInts(d, 259, 3, {packBits ? 32773 : 1});
  w.addInts(d, 262, 3, {samples >= 3 ? 2 : 1});
  // Offsets and byte counts are added separately to keep the tags ascending, since the writer does
  // not sort them.
  w.addStripOffsets(d, blobs);
  w.addInts(d, 277, 3, {samples});
  if (rowsPerStrip != 0) {
    w.addInts(d, 278, 4, {rowsPerStrip});
  }
  w.addStripByteCounts(d, blobs);
  return w.bytes();
}

namespace {

constexpr uint32_t kClaimTileSide = 256;

// The tags that describe `claim`'s pixels, without the data location.
void addClaimedLayout(TiffFixtureWriter &w, int d, const ClaimedImage &claim) {
  w.addInts(d, 256, 4, {claim.width});
  w.addInts(d, 257, 4, {claim.height});
  w.addInts(d, 258, 3, std::vector<int64_t>(claim.samples, claim.bits));
  w.addInts(d, 259, 3, {claim.packBits ? 32773 : 1});
  w.addInts(d, 262, 3, {claim.samples >= 3 ? 2 : 1});
  w.addInts(d, 277, 3, {claim.samples});
  // SampleFormat 3 marks IEEE floating point, given once per sample.
  if (claim.bits == 32) {
    w.addInts(d, 339, 3, std::vector<int64_t>(claim.samples, 3));
  }
}

// `bytes` of data as the file stores them: raw, or PackBits-encoded.
std::string claimData(const ClaimedImage &claim, uint64_t bytes) {
  // Four such bytes form the float 0x40404040, about 3.004, so float samples are finite. PackBits
  // stores each 128 of them in 2 bytes.
  const std::string raw(static_cast<size_t>(bytes), '\x40');
  return claim.packBits ? TiffFixtureWriter::packBits(raw) : raw;
}

} // namespace

std::string repeatedStripImage(const ClaimedImage &claim) {
  TiffFixtureWriter w(false);
  const int d = w.addDirectory();
  addClaimedLayout(w, d, claim);
  const uint64_t rowBytes = uint64_t(claim.width) * claim.samples * (claim.bits / 8);
  // The blob is added once and its id repeated for each row. At the default 60000 rows each strip
  // table takes 240000 bytes.
  const std::vector<int> strips(claim.height, w.addBlob(claimData(claim, rowBytes)));
  w.addStripOffsets(d, strips);
  w.addInts(d, 278, 4, {1});
  w.addStripByteCounts(d, strips);
  return w.bytes();
}

std::string repeatedTileImage(const ClaimedImage &claim) {
  TiffFixtureWriter w(false);
  const int d = w.addDirectory();
  addClaimedLayout(w, d, claim);
  const uint64_t tileBytes = uint64_t(kClaimTileSide) * kClaimTileSide * claim.samples * (claim.bits / 8);
  // Rounded up so that partly covered edges get a full tile: 60000 pixels need 235 tiles, so the
  // default claim lists 55225.
  const uint64_t across = (claim.width + kClaimTileSide - 1) / kClaimTileSide;
  const uint64_t down = (claim.height + kClaimTileSide - 1) / kClaimTileSide;
  const std::vector<int> tiles(static_cast<size_t>(across * down), w.addBlob(claimData(claim, tileBytes)));
  w.addInts(d, 322, 3, {kClaimTileSide});
  w.addInts(d, 323, 3, {kClaimTileSide});
  // The strip helpers serve tiles as well, given the TileOffsets and TileByteCounts tags.
  w.addStripOffsets(d, tiles, 4, 324);
  w.addStripByteCounts(d, tiles, 4, 325);
  return w.bytes();
}

} // namespace tiff_fixtures
