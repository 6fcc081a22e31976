// TiffFixtureWriter: composes classic TIFF bytes by hand for tests, independent of imageio/tiff.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// Builds a classic TIFF file in "II" or "MM" order from directories of entries given as numbers or as
/// raw bytes, with chains, pointer entries to other directories, strip data blobs and deliberate garbage.
/// Entries are written in the order added (not sorted); values of more than 4 bytes go after their
/// directory. Offsets are resolved when `bytes()` lays the file out: header, then each directory with its
/// values, then the blobs. Not thread-safe; a plain value type.
class TiffFixtureWriter {
public:
  explicit TiffFixtureWriter(bool bigEndian);

  int addDirectory();
  /// The first chain directory (the header's offset); -1 writes offset 0. Default: the first added.
  void setFirst(int dir) { m_first = dir; }
  /// The next-directory link of `dir`; -1 for none.
  void setNext(int dir, int nextDir) { m_dirs[dir].next = nextDir; }
  /// An entry count to announce instead of the real one (the table itself stays as built).
  void setAnnouncedCount(int dir, uint16_t count) { m_dirs[dir].announced = count; }

  /// Integer values of any integer type (BYTE, SHORT, LONG, SBYTE, UNDEFINED, SSHORT, SLONG).
  void addInts(int dir, uint16_t tag, uint16_t type, const std::vector<int64_t> &values);
  /// ASCII with the terminating zero added (count = text length + 1).
  void addAscii(int dir, uint16_t tag, const std::string &text);
  void addRationals(int dir, uint16_t tag, uint16_t type, const std::vector<std::pair<uint32_t, uint32_t>> &values);
  void addFloats(int dir, uint16_t tag, const std::vector<float> &values);
  void addDoubles(int dir, uint16_t tag, const std::vector<double> &values);
  /// Any type and count with the value bytes given in file order.
  void addBytes(int dir, uint16_t tag, uint16_t type, uint32_t count, const std::string &bytes);
  /// A deliberate entry: any type and count with the value field given as a number (an offset, say).
  void addRaw(int dir, uint16_t tag, uint16_t type, uint32_t count, uint32_t field);
  /// A pointer entry whose LONG values are the offsets of `targets` (SHORT when `type` says so).
  void addPointer(int dir, uint16_t tag, const std::vector<int> &targets, uint16_t type = 4);

  /// A data blob placed after the directories; returns its id.
  int addBlob(const std::string &bytes);
  /// StripOffsets and StripByteCounts for `blobs` (SHORT or LONG), tags 273 and 279, one after the other.
  void addStrips(int dir, const std::vector<int> &blobs, uint16_t type = 4);
  void addStripOffsets(int dir, const std::vector<int> &blobs, uint16_t type = 4, uint16_t tag = 273);
  void addStripByteCounts(int dir, const std::vector<int> &blobs, uint16_t type = 4, uint16_t tag = 279);

  /// The composed file.
  std::string bytes() const;
  /// Offset of `dir` in the composed file.
  uint32_t offsetOf(int dir) const;

  bool bigEndian() const { return m_bigEndian; }
  void put16(std::string &out, uint16_t v) const;
  void put32(std::string &out, uint32_t v) const;

  /// TIFF 6.0 PackBits, written here independently of the library's encoder.
  static std::string packBits(const std::string &data);

private:
  struct Ref {
    size_t at;   // byte position in the entry's value bytes
    bool toBlob; // else a directory
    int id;
  };
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::string bytes;
    std::vector<Ref> refs;
    std::optional<uint32_t> field;
  };
  struct Directory {
    std::vector<Entry> entries;
    int next = -1;
    std::optional<uint16_t> announced;
  };
  struct Layout {
    std::vector<uint32_t> dirOffsets;
    std::vector<uint32_t> blobOffsets;
  };

  Layout layout() const;
  static uint32_t typeSize(uint16_t type);

  bool m_bigEndian;
  int m_first = 0;
  std::vector<Directory> m_dirs;
  std::vector<std::string> m_blobs;
};

/// Small ready-made fixtures shared by tests, the fuzz seeds and the benchmark.
namespace tiff_fixtures {
/// An 8-bit grey (or `samples`-sample chunky) image of `width` x `height` in strips of `rowsPerStrip` rows
/// (0: no RowsPerStrip tag, one strip), raw or PackBits; byte i of row y is greyPixel(i, y).
std::string greyImage(bool bigEndian, uint32_t width, uint32_t height, uint32_t rowsPerStrip, bool packBits,
                      uint16_t samples = 1, uint16_t bits = 8);
/// The value the image above holds at byte `i` of row `y` (8-bit samples).
uint8_t greyPixel(uint32_t i, uint32_t y);

/// What a crafted file claims: `width` x `height` pixels of `samples` samples of `bits` bits (32: float),
/// grey for 1 sample, RGB for 3; raw or PackBits.
struct ClaimedImage {
  uint32_t width = 60000;
  uint32_t height = 60000;
  uint16_t samples = 1;
  uint16_t bits = 8;
  bool packBits = false;
};
/// A file a few hundred kilobytes long that claims `claim`: RowsPerStrip 1 and every StripOffsets entry
/// pointing at the same one-row strip, so that only the strip tables grow with the claimed size.
std::string repeatedStripImage(const ClaimedImage &claim);
/// The same with 256 x 256 tiles, every TileOffsets entry pointing at the same tile.
std::string repeatedTileImage(const ClaimedImage &claim);
} // namespace tiff_fixtures
