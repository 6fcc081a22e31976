// TiffDirectory: one image file directory in memory, with its sub-directories, getters and geometry.
#pragma once

#include "imageio/tiff/TiffTagEntry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct TiffIO;
class TiffImage;
class TiffImageFile;

/// Tags the library treats by name.
constexpr uint32_t kTagNewSubfileType = 254;
constexpr uint32_t kTagImageWidth = 256;
constexpr uint32_t kTagImageLength = 257;
constexpr uint32_t kTagBitsPerSample = 258;
constexpr uint32_t kTagCompression = 259;
constexpr uint32_t kTagPhotometric = 262;
constexpr uint32_t kTagFillOrder = 266;
constexpr uint32_t kTagStripOffsets = 273;
constexpr uint32_t kTagSamplesPerPixel = 277;
constexpr uint32_t kTagRowsPerStrip = 278;
constexpr uint32_t kTagStripByteCounts = 279;
constexpr uint32_t kTagXResolution = 282;
constexpr uint32_t kTagYResolution = 283;
constexpr uint32_t kTagPlanarConfiguration = 284;
constexpr uint32_t kTagResolutionUnit = 296;
constexpr uint32_t kTagTileWidth = 322;
constexpr uint32_t kTagTileLength = 323;
constexpr uint32_t kTagTileOffsets = 324;
constexpr uint32_t kTagTileByteCounts = 325;
constexpr uint32_t kTagSubIFDs = 330;
constexpr uint32_t kTagImageDepth = 32997;
constexpr uint32_t kTagTileDepth = 32998;
constexpr uint32_t kTagExifIFD = 34665;
constexpr uint32_t kTagGpsIFD = 34853;
constexpr uint32_t kTagMakerNote = 37500;
constexpr uint32_t kTagInteroperabilityIFD = 40965;

constexpr uint16_t kCompressionNone = 1;
constexpr uint16_t kCompressionPackBits = 32773;

/// RowsPerStrip when the tag is absent: the whole image is one strip.
constexpr uint32_t kTiffRowsPerStripAll = 4294967295u;

/// Whether entries of `tag` hold offsets of further directories (SubIFDs, EXIF, GPS, interoperability ...).
bool isTiffPointerTag(uint32_t tag);
/// The default entry of a baseline tag, or null; shared, created once (thread-safe), never stored.
const TiffTagEntry *tiffDefaultEntry(uint32_t tag);

/// One TIFF directory: entries ascending by tag, sub-directories per pointer tag, and the image-data object.
/// Owns its entries, sub-directories and image data; `stream` belongs to the file. Not thread-safe: a
/// directory and its file are used by one thread at a time (the shared tag tables are safe to share).
/// Sizes are bytes, computed in 64 bits and saturated, never wrapped.
class TiffDirectory {
public:
  using EntryMap = std::map<uint32_t, std::unique_ptr<TiffTagEntry>>;
  using DirectoryList = std::vector<std::unique_ptr<TiffDirectory>>;

  /// A directory to be read from `offset`.
  TiffDirectory(TiffIO *stream, int32_t parentTag, int64_t offset, int32_t index);
  /// A new, empty directory.
  TiffDirectory(TiffIO *stream, int32_t parentTag, int32_t index);
  ~TiffDirectory();
  TiffDirectory(const TiffDirectory &) = delete;
  TiffDirectory &operator=(const TiffDirectory &) = delete;

  // Entries.
  TiffTagEntry *findEntry(uint32_t tag) const;
  bool hasTag(uint32_t tag) const { return findEntry(tag) != nullptr; }
  const TiffTagEntry *findEntryOrDefault(uint32_t tag) const;
  /// Stores a clone of `entry`, replacing an entry of the same tag and its sub-directories; a pointer
  /// entry gets new, unread sub-directories.
  void addEntry(const TiffTagEntry &entry);
  bool removeTag(uint32_t tag);
  bool subDirectories(uint32_t tag, std::vector<TiffDirectory *> &list) const;
  TiffDirectory *subDirectory(uint32_t tag, uint32_t index) const;
  /// Copies every entry except the data locations (273, 279, 324, 325), then the sub-directories pairwise.
  void copyFrom(const TiffDirectory &other);
  const EntryMap &entries() const { return m_entries; }
  const std::map<uint32_t, DirectoryList> &subDirectoryLists() const { return m_subDirectoryLists; }

  /// The image-data object, created and set up on first call; null when the set-up fails.
  TiffImage *image();

  // Named getters; TiffError 3003 "Tag %d not found." for a missing tag or another class.
  unsigned int &imageWidth() const;
  unsigned int &imageLength() const;
  std::vector<unsigned short> bitsPerSample() const;
  unsigned short compression() const;
  unsigned short &photometric() const;
  unsigned short fillOrder() const;
  unsigned short samplesPerPixel() const;
  unsigned int rowsPerStrip() const;
  float &xResolution() const;
  float &yResolution() const;
  unsigned short planarConfiguration() const;
  unsigned short &resolutionUnit() const;
  unsigned int &tileWidth() const;
  unsigned int &tileLength() const;
  unsigned int imageDepth() const;
  unsigned int tileDepth() const;
  std::vector<unsigned int> stripOffsets() const;
  std::vector<unsigned int> stripByteCounts() const;
  std::vector<unsigned int> tileOffsets() const;
  std::vector<unsigned int> tileByteCounts() const;

  /// The first BitsPerSample value without copying the list (3003 when missing, 0 for an empty list).
  unsigned short firstBitsPerSample() const;
  /// Value `i` of a data-location list (273, 279, 324, 325) without copying it; false when out of range.
  bool listValue(uint32_t tag, uint64_t i, uint32_t &value) const;
  /// The number of values of a data-location list (3003 when missing).
  uint64_t listLength(uint32_t tag) const;

  // Geometry; TiffError 1 when asked of the other kind of image.
  bool isTiled() const;
  uint64_t numberOfTiles() const;
  uint64_t numberOfStrips() const;
  uint64_t scanlineSize() const;
  uint64_t tileRowSize() const;
  uint64_t stripSize(uint32_t rows) const;
  uint64_t tileSize(uint32_t rows) const;

  // On file.
  /// Fills the directory and its sub-directories from `offset`; nothing when `offset` is 0.
  void read(TiffImageFile &file);
  /// Writes every sub-directory (recursively, first), then this directory.
  void writeWithSubDirectories();
  /// Writes this directory at the end of the file and links it into the chain (main chain only).
  void write();

  TiffIO *stream;
  int64_t writePosition = 0;
  int64_t valuePosition = 0;
  int64_t offset;
  uint32_t nextOffset = 0;
  int32_t parentTag;
  int32_t index;
  int64_t makerNoteOffset = 0;

private:
  template <class T> T &ownValue(uint32_t tag) const;
  template <class T> T defaultedValue(uint32_t tag) const;
  std::vector<unsigned int> listGetter(uint32_t tag) const;
  void createSubDirectories(const TiffTagEntry &entry);
  void readTree(TiffImageFile &file, int depth);
  void readEntries(TiffImageFile &file);
  void chopSingleStrip();

  std::unique_ptr<TiffImage> m_image;
  EntryMap m_entries;
  std::map<uint32_t, DirectoryList> m_subDirectoryLists;
};

/// Converts a non-negative value to a fraction within `tolerance`; TiffError 3002 outside the rational range.
void toRational(double value, uint32_t &numerator, uint32_t &denominator, double tolerance);
