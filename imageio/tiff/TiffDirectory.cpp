// TiffDirectory: entries, sub-directories, named getters, geometry and the image-data object.
#include "imageio/tiff/TiffDirectory.h"

#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffIO.h"
#include "imageio/tiff/TiffImage.h"

#include <limits>
#include <utility>

namespace {

// Stands for a size too large for 64 bits. It compares as larger than a real limit, where a
// wrapped product could look small and pass.
constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

// A saturated operand stays saturated through further nonzero factors, so the geometry getters can
// chain calls without checking each step; a zero factor still gives 0.
uint64_t mulSat(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kSaturated : product;
}

// Needs a nonzero `b`. Adding the remainder test, rather than b - 1 before dividing, cannot wrap
// for large `a`: 1000 / 256 is 3 with remainder 232, so the result is 4.
uint64_t ceilDiv(uint64_t a, uint64_t b) {
  return a / b + (a % b != 0 ? 1 : 0);
}

// Whole bytes of `bits`, rounded up, without wrapping at the top.
uint64_t bytesOfBits(uint64_t bits) {
  // Saturated bits become 2^61 bytes here, whereas adding 7 before the division would wrap and
  // give 0.
  return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

using DefaultTable = std::map<uint32_t, std::unique_ptr<TiffTagEntry>>;

// Function-local static: built once, race-free, by whichever thread constructs the first directory.
const DefaultTable &defaultTable() {
  static const DefaultTable table = [] {
    DefaultTable t;
    // The value class matters as much as the number: defaultedValue() casts to the exact class, so
    // a default added with the wrong helper would be reported as a missing tag.
    auto addShort = [&t](uint32_t tag, unsigned short v) {
      t[tag] = std::make_unique<TiffTagEntryT<unsigned short>>(tag, kTiffShort, 1, v);
    };
    auto addLong = [&t](uint32_t tag, unsigned int v) {
      t[tag] = std::make_unique<TiffTagEntryT<unsigned int>>(tag, kTiffLong, 1, v);
    };
    addLong(kTagNewSubfileType, 0);
    addShort(kTagBitsPerSample, 1);
    addShort(kTagCompression, kCompressionNone);
    addShort(263, 1); // Threshholding
    addShort(kTagFillOrder, 1);
    addShort(274, 1); // Orientation
    addShort(kTagSamplesPerPixel, 1);
    addLong(kTagRowsPerStrip, kTiffRowsPerStripAll);
    addShort(kTagPlanarConfiguration, 1);
    addShort(290, 2); // GrayResponseUnit
    addShort(kTagResolutionUnit, 2);
    addLong(kTagImageDepth, 1);
    addLong(kTagTileDepth, 1);
    return t;
  }();
  return table;
}

// These values are positions and lengths in one particular file, so copyFrom() must not carry them
// into a directory of another.
bool isDataLocationTag(uint32_t tag) {
  return tag == kTagStripOffsets || tag == kTagStripByteCounts || tag == kTagTileOffsets || tag == kTagTileByteCounts;
}

// Being noreturn lets the getters end with this call instead of a return value.
[[noreturn]] void throwTagNotFound(uint32_t tag) {
  throw TiffError(kTiffErrorTagNotFound, tiffFormat("Tag %d not found.", static_cast<int>(tag)));
}

} // namespace

bool isTiffPointerTag(uint32_t tag) {
  switch (tag) {
  case kTagSubIFDs:
  case 33424:
  case 33426:
  case kTagExifIFD:
  case kTagGpsIFD:
  case kTagInteroperabilityIFD:
    return true;
  default:
    return false;
  }
}

// The entry belongs to the shared table, so callers must neither free nor change it.
const TiffTagEntry *tiffDefaultEntry(uint32_t tag) {
  const DefaultTable &table = defaultTable();
  auto it = table.find(tag);
  return it == table.end() ? nullptr : it->second.get();
}

TiffDirectory::TiffDirectory(TiffIO *stream, int32_t parentTag, int64_t offset, int32_t index)
    : stream(stream), offset(offset), parentTag(parentTag), index(index) {
  // Builds the shared table up front, so that later lookups find it ready.
  defaultTable();
}

// Offset 0 marks a directory with nothing on file to read.
TiffDirectory::TiffDirectory(TiffIO *stream, int32_t parentTag, int32_t index)
    : TiffDirectory(stream, parentTag, 0, index) {}

// Defined here because destroying m_image needs the complete TiffImage type, which the header only
// declares.
TiffDirectory::~TiffDirectory() = default;

// The directory keeps ownership. The pointer dies when the tag is removed or replaced, but until
// then a caller can edit the entry in place, even through a const directory.
TiffTagEntry *TiffDirectory::findEntry(uint32_t tag) const {
  auto it = m_entries.find(tag);
  return it == m_entries.end() ? nullptr : it->second.get();
}

// An own entry wins even when its class is one the getter cannot use; the getter then throws
// instead of falling back to the default.
const TiffTagEntry *TiffDirectory::findEntryOrDefault(uint32_t tag) const {
  if (const TiffTagEntry *own = findEntry(tag)) {
    return own;
  }
  return tiffDefaultEntry(tag);
}

void TiffDirectory::addEntry(const TiffTagEntry &entry) {
  // Cloned before the old entry is removed, because `entry` may be the very object stored under
  // this tag.
  std::unique_ptr<TiffTagEntry> copy = entry.clone();
  const uint32_t tag = copy->tag;
  // Also drops the sub-directories of the old entry, so pointers obtained from subDirectory() for
  // this tag become invalid.
  removeTag(tag);
  // The reference stays good after the move below, since only the owning pointer moves and not the
  // entry itself.
  const TiffTagEntry &stored = *copy;
  m_entries[tag] = std::move(copy);
  // isTiled() tests this flag, not the entries, so storing either tile dimension is what switches
  // to tile geometry.
  if ((tag == kTagTileWidth || tag == kTagTileLength) && stream) {
    stream->flags |= kTiffFlagTiled;
  }
  if (isTiffPointerTag(tag)) {
    createSubDirectories(stored);
  }
}

void TiffDirectory::createSubDirectories(const TiffTagEntry &entry) {
  DirectoryList list;
  const auto tag = static_cast<int32_t>(entry.tag);
  // The count selects the value class to look for: several offsets are held as a vector, a single
  // one as a plain unsigned int. The sub-directories made here know their offset but have no
  // entries until they are read or copied into.
  if (entry.unsignedCount() > 1) {
    // Other classes of pointer entry (a SHORT GPS pointer, say) give no sub-directories.
    if (const auto *many = dynamic_cast<const TiffTagEntryT<std::vector<unsigned int>> *>(&entry)) {
      uint16_t i = 0; // sub-directory indexes are 16-bit
      for (unsigned int value : many->value) {
        list.push_back(std::make_unique<TiffDirectory>(stream, tag, static_cast<int64_t>(value), i++));
      }
    }
  } else if (entry.unsignedCount() == 1) {
    if (const auto *one = dynamic_cast<const TiffTagEntryT<unsigned int> *>(&entry)) {
      list.push_back(std::make_unique<TiffDirectory>(stream, tag, static_cast<int64_t>(one->value), 0));
    }
  }
  // Without a list there is no map key either, so subDirectories() returns false rather than true
  // with an empty result.
  if (!list.empty()) {
    m_subDirectoryLists[entry.tag] = std::move(list);
  }
}

bool TiffDirectory::removeTag(uint32_t tag) {
  auto it = m_entries.find(tag);
  if (it == m_entries.end()) {
    return false;
  }
  m_entries.erase(it);
  // Entry and sub-directories go together; otherwise sub-directories would remain reachable under
  // a tag that the directory no longer has.
  m_subDirectoryLists.erase(tag);
  return true;
}

// The list is cleared before the lookup, so it is empty after a false result. The pointers in it
// are borrowed from this directory.
bool TiffDirectory::subDirectories(uint32_t tag, std::vector<TiffDirectory *> &list) const {
  list.clear();
  auto it = m_subDirectoryLists.find(tag);
  if (it == m_subDirectoryLists.end()) {
    return false;
  }
  for (const auto &directory : it->second) {
    list.push_back(directory.get());
  }
  return true;
}

// Null covers both an unknown tag and an index past the end.
TiffDirectory *TiffDirectory::subDirectory(uint32_t tag, uint32_t index) const {
  auto it = m_subDirectoryLists.find(tag);
  if (it == m_subDirectoryLists.end() || index >= it->second.size()) {
    return nullptr;
  }
  return it->second[index].get();
}

void TiffDirectory::copyFrom(const TiffDirectory &other) {
  // Copying onto itself would let addEntry() erase the map node that the loop below is standing
  // on.
  if (&other == this) {
    return;
  }
  for (const auto &[tag, entry] : other.m_entries) {
    if (!isDataLocationTag(tag)) {
      // For a pointer tag this also creates the empty sub-directories that the second loop fills,
      // so the entries must be copied first.
      addEntry(*entry);
    }
  }
  for (const auto &[tag, theirs] : other.m_subDirectoryLists) {
    auto mine = m_subDirectoryLists.find(tag);
    if (mine == m_subDirectoryLists.end()) {
      continue;
    }
    // Pairs by position and stops at the shorter list, so a surplus on either side is left alone.
    for (size_t i = 0; i < theirs.size() && i < mine->second.size(); ++i) {
      mine->second[i]->copyFrom(*theirs[i]);
    }
  }
}

// Construction and set-up fail differently: constructor exceptions reach the caller, while a
// failing setUp() gives null. Tiled or strip is decided once, at creation, because later calls
// return the cached object.
TiffImage *TiffDirectory::image() {
  if (m_image) {
    return m_image.get();
  }
  if (!stream) {
    return nullptr; // a directory without a file has no data to read
  }
  // Constructor errors (a missing ImageWidth, ImageLength or BitsPerSample) pass to the caller.
  std::unique_ptr<TiffImage> created;
  if (isTiled()) {
    created = std::make_unique<TiffTileImage>(this, stream);
  } else {
    created = std::make_unique<TiffStripImage>(this, stream);
  }
  try {
    created->setUp();
  } catch (...) {
    return nullptr;
  }
  // Cached after a successful set-up only, so a failed attempt leaves nothing half-built behind
  // and the next call tries again.
  m_image = std::move(created);
  return m_image.get();
}

// Returns a reference into the stored entry, so assigning through a getter changes the directory
// itself. The cast accepts exactly one class: a width held as unsigned short gives the same error
// as a missing width. Replacing or removing the tag invalidates the reference.
template <class T> T &TiffDirectory::ownValue(uint32_t tag) const {
  if (auto *entry = dynamic_cast<TiffTagEntryT<T> *>(findEntry(tag))) {
    return entry->value;
  }
  throwTagNotFound(tag);
}

// Returns a copy, because the value may come from the default table that all directories share.
template <class T> T TiffDirectory::defaultedValue(uint32_t tag) const {
  if (const auto *entry = dynamic_cast<const TiffTagEntryT<T> *>(findEntryOrDefault(tag))) {
    return entry->value;
  }
  throwTagNotFound(tag);
}

unsigned int &TiffDirectory::imageWidth() const {
  return ownValue<unsigned int>(kTagImageWidth);
}
unsigned int &TiffDirectory::imageLength() const {
  return ownValue<unsigned int>(kTagImageLength);
}
unsigned short TiffDirectory::compression() const {
  return defaultedValue<unsigned short>(kTagCompression);
}
unsigned short &TiffDirectory::photometric() const {
  return ownValue<unsigned short>(kTagPhotometric);
}
unsigned short TiffDirectory::fillOrder() const {
  return defaultedValue<unsigned short>(kTagFillOrder);
}
unsigned short TiffDirectory::samplesPerPixel() const {
  return defaultedValue<unsigned short>(kTagSamplesPerPixel);
}
unsigned int TiffDirectory::rowsPerStrip() const {
  return defaultedValue<unsigned int>(kTagRowsPerStrip);
}
float &TiffDirectory::xResolution() const {
  return ownValue<float>(kTagXResolution);
}
float &TiffDirectory::yResolution() const {
  return ownValue<float>(kTagYResolution);
}
// Hands out a writable reference, so it needs an own entry: an absent tag throws even though the
// table has a default of 2.
unsigned short &TiffDirectory::resolutionUnit() const {
  return ownValue<unsigned short>(kTagResolutionUnit);
}
unsigned int &TiffDirectory::tileWidth() const {
  return ownValue<unsigned int>(kTagTileWidth);
}
unsigned int &TiffDirectory::tileLength() const {
  return ownValue<unsigned int>(kTagTileLength);
}
unsigned int TiffDirectory::imageDepth() const {
  return defaultedValue<unsigned int>(kTagImageDepth);
}
unsigned int TiffDirectory::tileDepth() const {
  return defaultedValue<unsigned int>(kTagTileDepth);
}

// Looks at own entries only, so a missing tag throws although the table holds a default of 1. A
// single value comes back as a list of one.
std::vector<unsigned short> TiffDirectory::bitsPerSample() const {
  const TiffTagEntry *entry = findEntry(kTagBitsPerSample);
  if (const auto *many = dynamic_cast<const TiffTagEntryT<std::vector<unsigned short>> *>(entry)) {
    return many->value;
  }
  if (const auto *one = dynamic_cast<const TiffTagEntryT<unsigned short> *>(entry)) {
    return {one->value};
  }
  throwTagNotFound(kTagBitsPerSample);
}

unsigned short TiffDirectory::firstBitsPerSample() const {
  const TiffTagEntry *entry = findEntry(kTagBitsPerSample);
  if (const auto *many = dynamic_cast<const TiffTagEntryT<std::vector<unsigned short>> *>(entry)) {
    return many->value.empty() ? 0 : many->value.front();
  }
  if (const auto *one = dynamic_cast<const TiffTagEntryT<unsigned short> *>(entry)) {
    return one->value;
  }
  throwTagNotFound(kTagBitsPerSample);
}

// Accepts two value classes, unlike the other scalar getters. An int keeps its low 16 bits, so
// 65538 reads as 2.
unsigned short TiffDirectory::planarConfiguration() const {
  const TiffTagEntry *entry = findEntryOrDefault(kTagPlanarConfiguration);
  if (const auto *asShort = dynamic_cast<const TiffTagEntryT<unsigned short> *>(entry)) {
    return asShort->value;
  }
  if (const auto *asInt = dynamic_cast<const TiffTagEntryT<int> *>(entry)) {
    return static_cast<unsigned short>(asInt->value & 0xFFFF);
  }
  throwTagNotFound(kTagPlanarConfiguration);
}

// A lone offset or byte count is stored as a plain value, not a vector, so both forms are turned
// into a list here.
std::vector<unsigned int> TiffDirectory::listGetter(uint32_t tag) const {
  const TiffTagEntry *entry = findEntry(tag);
  if (const auto *one = dynamic_cast<const TiffTagEntryT<unsigned int> *>(entry)) {
    return {one->value};
  }
  if (const auto *many = dynamic_cast<const TiffTagEntryT<std::vector<unsigned int>> *>(entry)) {
    return many->value;
  }
  throwTagNotFound(tag);
}

std::vector<unsigned int> TiffDirectory::stripOffsets() const {
  return listGetter(kTagStripOffsets);
}
std::vector<unsigned int> TiffDirectory::stripByteCounts() const {
  return listGetter(kTagStripByteCounts);
}
std::vector<unsigned int> TiffDirectory::tileOffsets() const {
  return listGetter(kTagTileOffsets);
}
std::vector<unsigned int> TiffDirectory::tileByteCounts() const {
  return listGetter(kTagTileByteCounts);
}

// A plain value acts as a list of one, so only index 0 is valid. Out of range returns false and
// leaves `value` untouched, while a missing tag throws.
bool TiffDirectory::listValue(uint32_t tag, uint64_t i, uint32_t &value) const {
  const TiffTagEntry *entry = findEntry(tag);
  if (const auto *one = dynamic_cast<const TiffTagEntryT<unsigned int> *>(entry)) {
    if (i != 0) {
      return false;
    }
    value = one->value;
    return true;
  }
  if (const auto *many = dynamic_cast<const TiffTagEntryT<std::vector<unsigned int>> *>(entry)) {
    if (i >= many->value.size()) {
      return false;
    }
    value = many->value[i];
    return true;
  }
  throwTagNotFound(tag);
}

uint64_t TiffDirectory::listLength(uint32_t tag) const {
  const TiffTagEntry *entry = findEntry(tag);
  if (dynamic_cast<const TiffTagEntryT<unsigned int> *>(entry)) {
    return 1;
  }
  if (const auto *many = dynamic_cast<const TiffTagEntryT<std::vector<unsigned int>> *>(entry)) {
    return many->value.size();
  }
  throwTagNotFound(tag);
}

// A directory without a stream counts as a strip image.
bool TiffDirectory::isTiled() const {
  return stream && (stream->flags & kTiffFlagTiled) != 0;
}

uint64_t TiffDirectory::numberOfTiles() const {
  if (!isTiled()) {
    throw TiffError(kTiffErrorGeneral, "No number of tiles for strip image");
  }
  const uint64_t tw = tileWidth(), tl = tileLength(), td = tileDepth();
  uint64_t tiles = 0;
  // Guards the divisions in ceilDiv(); a zero tile dimension gives 0 tiles.
  if (tw != 0 && tl != 0 && td != 0) {
    tiles = mulSat(mulSat(ceilDiv(imageWidth(), tw), ceilDiv(imageLength(), tl)), ceilDiv(imageDepth(), td));
  }
  // Configuration 2 stores each sample in its own plane with its own tiles. A 1000 x 600 image of
  // depth 1 in 256 x 256 tiles has 4 * 3 = 12 tiles, or 36 with three separate samples.
  return planarConfiguration() == 2 ? mulSat(tiles, samplesPerPixel()) : tiles;
}

uint64_t TiffDirectory::numberOfStrips() const {
  if (isTiled()) {
    throw TiffError(kTiffErrorGeneral, "No number of strips for tile image");
  }
  const uint32_t rows = rowsPerStrip();
  const uint64_t length = imageLength();
  uint64_t strips = 0;
  // The value for "whole image" gives one strip, except that an image without rows has none.
  // Otherwise the last strip may be short: 100 rows at 30 per strip give 4 strips.
  if (rows == kTiffRowsPerStripAll) {
    strips = length != 0 ? 1 : 0;
  } else if (rows != 0) { // RowsPerStrip 0 describes no strips; the image set-up refuses it
    strips = ceilDiv(length, rows);
  }
  return planarConfiguration() == 2 ? mulSat(strips, samplesPerPixel()) : strips;
}

uint64_t TiffDirectory::scanlineSize() const {
  if (isTiled()) {
    throw TiffError(kTiffErrorGeneral, "No scanline size for tile image");
  }
  // The first sample's depth is applied to all samples. Rounding to bytes comes last, so padding
  // occurs once per row: 5 pixels of three 4-bit samples are 60 bits or 8 bytes interleaved, but
  // 20 bits or 3 bytes per separate plane.
  uint64_t bits = mulSat(firstBitsPerSample(), imageWidth());
  if (planarConfiguration() == 1) {
    bits = mulSat(bits, samplesPerPixel());
  }
  return bytesOfBits(bits);
}

// Same calculation as scanlineSize(), but over the tile width, so tiles at the right edge count at
// full width. A zero width or length gives 0.
uint64_t TiffDirectory::tileRowSize() const {
  if (!isTiled()) {
    throw TiffError(kTiffErrorGeneral, "No tile row size for strip image");
  }
  const uint64_t tl = tileLength(), tw = tileWidth();
  if (tl == 0 || tw == 0) {
    return 0;
  }
  uint64_t bits = mulSat(firstBitsPerSample(), tw);
  if (planarConfiguration() == 1) {
    bits = mulSat(bits, samplesPerPixel());
  }
  return bytesOfBits(bits);
}

uint64_t TiffDirectory::stripSize(uint32_t rows) const {
  if (isTiled()) {
    throw TiffError(kTiffErrorGeneral, "No vStripsize for tile image");
  }
  // `rows` is used as given apart from the whole-image value, so a caller wanting the size of a
  // short last strip must pass its actual row count.
  const uint64_t count = rows == kTiffRowsPerStripAll ? imageLength() : rows;
  return mulSat(count, scanlineSize());
}

uint64_t TiffDirectory::tileSize(uint32_t rows) const {
  if (!isTiled()) {
    throw TiffError(kTiffErrorGeneral, "vTileSize for strip image");
  }
  // Takes `rows` literally, with no whole-image value as in stripSize(). The depth multiplies the
  // result because a tile holds that many layers: 16 rows of 48 bytes at depth 2 are 1536 bytes.
  return mulSat(mulSat(rows, tileRowSize()), tileDepth());
}
