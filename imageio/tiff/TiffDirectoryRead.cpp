// TiffDirectory on file, reading: the raw entry table, entries from it, sub-directories and the strip chop.
#include "imageio/tiff/TiffDirectory.h"

#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffFileLayout.h"
#include "imageio/tiff/TiffIO.h"
#include "imageio/tiff/TiffImageFile.h"

#include <cstring>
#include <new>
#include <set>

namespace {

// Turns a directory's bytes on file into typed tag entries, then follows its pointer entries
// downwards. `read` starts `readTree`, which has `readEntries` fetch the raw table, convert each
// entry with `makeEntry` and pass it to `addEntry`, and then calls itself for the sub-directories.
// The `TiffImageFile` carries state shared by the whole tree: the directories and value bytes
// still allowed, and the offsets visited. Damage is contained by level: an unreadable value costs
// one entry, a failing sub-directory its pointer tag, and an unreadable table the directory. Strip
// division comes last because it needs the finished set of entries.
struct RawEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;        // host order
  // Kept unswapped because the swap unit depends on the type. A big-endian SHORT 5 lies here as 00
  // 05 00 00; swapped as one LONG on a little-endian host it becomes 00 00 05 00, with the 5 in
  // the wrong half.
  uint8_t fieldBytes[4]; // the value field as it lies in the file
};

// SHORT values of these tags are stored as unsigned int, so later code such as `chopSingleStrip`
// can look for a single class whichever width the file used.
bool isWidenedTag(uint32_t tag) {
  switch (tag) {
  case kTagImageWidth:
  case kTagImageLength:
  case kTagStripOffsets:
  case kTagRowsPerStrip:
  case kTagStripByteCounts:
  case kTagTileWidth:
  case kTagTileLength:
  case kTagTileByteCounts:
    return true;
  default:
    return false;
  }
}

// Count, table and next link are read in one forward run after a single seek, so nothing may move
// the stream in between. Also sets `directory.nextOffset`.
std::vector<RawEntry> readEntryTable(TiffDirectory &directory) {
  TiffIO &s = *directory.stream;
  TiffHandleIO &io = *s.io;
  uint16_t count = 0;
  if (io.seek(directory.offset, 0) != directory.offset || io.read(&count, 2) != 2) {
    throw TiffError(kTiffErrorDirectory, "Read of directory entries from file failed.");
  }
  s.swapShortIfNeeded(count);
  if (count > kTiffMaxDirectoryEntries) {
    throw TiffError(kTiffErrorDirectory, "Too large number of directory entries.");
  }
  std::vector<uint8_t> table;
  try {
    table.resize(static_cast<size_t>(count) * kTiffEntrySize);
  } catch (const std::bad_alloc &) {
    throw TiffError(kTiffErrorDirectory, "Failed to allocate memory for directory entries.");
  }
  // With count 0 the read is skipped and the stream already stands at the next link.
  if (!table.empty() && io.read(table.data(), static_cast<uint32_t>(table.size())) != int64_t(table.size())) {
    throw TiffError(kTiffErrorDirectory, "Read of directory entries from file failed.");
  }
  std::vector<RawEntry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t *at = table.data() + i * kTiffEntrySize;
    RawEntry &e = entries[i];
    // Copied field by field: an entry takes 12 bytes on file, while `RawEntry` holds the last four
    // twice and is larger.
    std::memcpy(&e.tag, at, 2);
    std::memcpy(&e.type, at + 2, 2);
    std::memcpy(&e.count, at + 4, 4);
    std::memcpy(&e.value, at + 8, 4);
    std::memcpy(e.fieldBytes, at + 8, 4);
    s.swapShortIfNeeded(e.tag);
    s.swapShortIfNeeded(e.type);
    s.swapLongIfNeeded(e.count);
    s.swapLongIfNeeded(e.value);
  }
  // A next offset that the file does not hold reads as 0.
  const int64_t linkAt = directory.offset + 2 + int64_t(count) * kTiffEntrySize;
  uint32_t next = 0;
  // The limit is tested before reading because the memory stream throws past its end instead of
  // returning a short count. With 3 entries at offset 8 the link lies at 8 + 2 + 36 = 46, so the
  // limit must be at least 50.
  if (linkAt + 4 > io.readLimit() || io.read(&next, 4) != 4) {
    next = 0;
  }
  s.swapLongIfNeeded(next);
  directory.nextOffset = next;
  return entries;
}

// The value bytes of `raw` in file order, or false when they cannot all be read (the entry is dropped).
bool valueBytes(const RawEntry &raw, TiffIO &s, TiffImageFile &file, std::vector<uint8_t> &bytes) {
  // The product needs 64 bits: 0x20000000 DOUBLEs make 2^32 bytes, which would wrap to 0 in 32
  // bits and pass as an empty value.
  const uint64_t total = uint64_t(raw.count) * tiffTypeSize(raw.type);
  if (tiffValueInField(raw.type, raw.count)) {
    bytes.assign(raw.fieldBytes, raw.fieldBytes + total);
    return true;
  }
  if (total == 0) {
    bytes.clear();
    return true;
  }
  // Checked against the file before anything is allocated.
  if (total > kTiffMaxDataBytes || uint64_t(raw.value) + total > uint64_t(s.io->readLimit()) ||
      int64_t(total) > file.valueBytesLeft) {
    return false;
  }
  bytes.resize(total);
  if (s.io->seek(raw.value, 0) != int64_t(raw.value) ||
      s.io->read(bytes.data(), static_cast<uint32_t>(total)) != int64_t(total)) {
    return false;
  }
  // Charged after a complete read, so a dropped entry costs nothing. Entries that share one block
  // on file each pay for it, which bounds the total memory used by a whole tree.
  file.valueBytesLeft -= int64_t(total);
  return true;
}

// `bytes` must hold at least `count` elements of T. The result is still in file order; the caller
// swaps it.
template <class T> std::vector<T> decodeValues(const std::vector<uint8_t> &bytes, uint32_t count) {
  std::vector<T> values(count);
  if (count > 0) {
    std::memcpy(values.data(), bytes.data(), sizeof(T) * count);
  }
  return values;
}

// One value gives the scalar class; any other count, 0 included, gives the vector class, so users
// of an entry have to try both. `type` is passed apart from `raw.type` because widened SHORTs are
// labelled LONG.
template <class T>
std::unique_ptr<TiffTagEntry> makeTyped(const RawEntry &raw, uint16_t type, std::vector<T> &&values) {
  // Cannot turn negative: `valueBytes` held count times type size below 2^31, and `makeEntry`
  // refused types of size 0.
  const auto count = static_cast<int32_t>(raw.count);
  if (raw.count == 1) {
    return std::make_unique<TiffTagEntryT<T>>(raw.tag, type, count, values.front());
  }
  return std::make_unique<TiffTagEntryT<std::vector<T>>>(raw.tag, type, count, std::move(values));
}

// A zero denominator gives 0 rather than infinity, so 5/0 reads as 0. The sign matters for the
// halves: 0xFFFFFFFF over 2 is -0.5 when signed, but about 2147483648 when unsigned.
float rationalQuotient(uint32_t numerator, uint32_t denominator, bool isSigned) {
  if (numerator == 0 || denominator == 0) {
    return 0.0f;
  }
  if (isSigned) {
    return static_cast<float>(static_cast<int32_t>(numerator)) / static_cast<float>(static_cast<int32_t>(denominator));
  }
  return static_cast<float>(numerator) / static_cast<float>(denominator);
}

std::unique_ptr<TiffTagEntry> makeEntry(const RawEntry &raw, TiffIO &s, TiffImageFile &file) {
  // An ASCII entry without bytes has to go here, since the string below is built up to `end() -
  // 1`.
  if (tiffTypeSize(raw.type) == 0 || (raw.type == kTiffAscii && raw.count == 0)) {
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  if (!valueBytes(raw, s, file, bytes)) {
    return nullptr;
  }
  const uint32_t n = raw.count;
  switch (raw.type) {
  case kTiffByte:
    return makeTyped<unsigned char>(raw, raw.type, std::move(bytes));
  case kTiffSByte:
  case kTiffUndefined:
    return makeTyped<char>(raw, raw.type, decodeValues<char>(bytes, n));
  case kTiffAscii: // the last byte, normally the terminating zero, is dropped whatever it is
    // The count still includes the dropped byte: "abc" with its zero has count 4 and a text of
    // length 3. The writer relies on this when it puts the zero back.
    return std::make_unique<TiffTagEntryT<std::string>>(raw.tag, raw.type, static_cast<int32_t>(n),
                                                        std::string(bytes.begin(), bytes.end() - 1));
  case kTiffShort:
  case kTiffSShort: {
    std::vector<uint16_t> values = decodeValues<uint16_t>(bytes, n);
    s.swapShortArrayIfNeeded(values.data(), values.size());
    if (raw.type == kTiffShort && isWidenedTag(raw.tag)) {
      return makeTyped<unsigned int>(raw, kTiffLong, std::vector<unsigned int>(values.begin(), values.end()));
    }
    if (raw.type == kTiffShort) {
      return makeTyped<unsigned short>(raw, raw.type, std::move(values));
    }
    return makeTyped<short>(raw, raw.type, std::vector<short>(values.begin(), values.end()));
  }
  case kTiffLong:
  case kTiffIfd:
  case kTiffSLong:
  case kTiffFloat: {
    std::vector<uint32_t> values = decodeValues<uint32_t>(bytes, n);
    s.swapLongArrayIfNeeded(values.data(), values.size());
    if (raw.type == kTiffLong || raw.type == kTiffIfd) {
      return makeTyped<unsigned int>(raw, raw.type, std::move(values));
    }
    if (raw.type == kTiffSLong) {
      return makeTyped<int>(raw, raw.type, std::vector<int>(values.begin(), values.end()));
    }
    // The bits are swapped as integers and then copied, not converted: 0x3F800000 has to become
    // 1.0, whereas a numeric conversion would give 1065353216.0.
    std::vector<float> floats(n);
    if (n > 0) {
      std::memcpy(floats.data(), values.data(), sizeof(float) * n);
    }
    return makeTyped<float>(raw, raw.type, std::move(floats));
  }
  case kTiffRational:
  case kTiffSRational: {
    // Doubling cannot overflow: at 8 bytes each, the size limit in `valueBytes` keeps n below
    // 2^28.
    std::vector<uint32_t> halves = decodeValues<uint32_t>(bytes, n * 2);
    s.swapLongArrayIfNeeded(halves.data(), halves.size());
    std::vector<float> values(n);
    for (uint32_t i = 0; i < n; ++i) {
      values[i] = rationalQuotient(halves[2 * i], halves[2 * i + 1], raw.type == kTiffSRational);
    }
    return makeTyped<float>(raw, raw.type, std::move(values));
  }
  case kTiffDouble: {
    std::vector<uint64_t> values = decodeValues<uint64_t>(bytes, n);
    s.swapLong64ArrayIfNeeded(values.data(), values.size());
    std::vector<double> doubles(n);
    if (n > 0) {
      std::memcpy(doubles.data(), values.data(), sizeof(double) * n);
    }
    return makeTyped<double>(raw, raw.type, std::move(doubles));
  }
  default:
    return nullptr;
  }
}

// Whether a pointer entry may lead to sub-directories: one LONG (or IFD), or such values that lead nowhere read
// before in this tree and not twice to the same place.
bool acceptPointer(const TiffTagEntry &entry, const TiffImageFile &file) {
  // An EXIF pointer must be exactly one LONG or IFD; other pointer tags may list several offsets.
  if (entry.tag == kTagExifIFD && ((entry.type != kTiffLong && entry.type != kTiffIfd) || entry.count != 1)) {
    return false;
  }
  std::vector<unsigned int> values;
  if (const auto *one = dynamic_cast<const TiffTagEntryT<unsigned int> *>(&entry)) {
    values.push_back(one->value);
  } else if (const auto *many = dynamic_cast<const TiffTagEntryT<std::vector<unsigned int>> *>(&entry)) {
    values = many->value;
  } else {
    return false; // a SHORT GPS pointer and the like
  }
  // `readTree` takes one from `directoriesLeft` for each directory, so a list longer than the
  // remainder is refused whole.
  if (values.size() > file.directoriesLeft) {
    return false;
  }
  std::set<int64_t> seen;
  for (unsigned int value : values) {
    // The first test refuses a way back to this directory or one above it, as `readTree` records
    // an offset before reading its entries. The second refuses repeats within one entry, such as
    // {500, 500}.
    if (file.visitedOffsets.count(value) != 0 || !seen.insert(value).second) {
      return false;
    }
  }
  return true;
}

} // namespace

// RATIONAL, SRATIONAL and DOUBLE reach the default because a single value already takes 8 bytes.
// Reader and writer share this rule and must agree on it, or offsets would be taken for values.
bool tiffValueInField(uint32_t type, uint32_t count) {
  switch (type) {
  case kTiffByte:
  case kTiffAscii:
  case kTiffSByte:
  case kTiffUndefined:
    return count <= 4;
  case kTiffShort:
  case kTiffSShort:
    return count <= 2;
  case kTiffLong:
  case kTiffSLong:
  case kTiffFloat:
  case kTiffIfd:
    return count == 1;
  default:
    return false;
  }
}

// Failures of this top directory reach the caller, unlike those further down, which `readTree`
// absorbs.
void TiffDirectory::read(TiffImageFile &file) {
  try {
    readTree(file, 0);
  } catch (int) {
    // The EXIF rule's marker never leaves the reader.
    throw TiffError(kTiffErrorDirectory, "Not an EXIF directory.");
  }
}

void TiffDirectory::readTree(TiffImageFile &file, int depth) {
  // The writer stores 0 as the pointer to an empty directory, so this is a valid end and uses no
  // allowance.
  if (offset == 0) {
    return;
  }
  if (depth > kTiffMaxSubDirectoryDepth) {
    throw TiffError(kTiffErrorDirectory, "Too deeply nested directories.");
  }
  if (file.directoriesLeft == 0) {
    throw TiffError(kTiffErrorDirectory, "Too many directories.");
  }
  --file.directoriesLeft;
  file.visitedOffsets.insert(offset);
  readEntries(file);

  // Sub-directories in ascending tag order; a failing one costs its pointer tag only.
  std::vector<uint32_t> tags;
  // The tags are copied because `removeTag` runs inside the loop below; each one is looked up
  // afresh before use.
  for (const auto &list : m_subDirectoryLists) {
    tags.push_back(list.first);
  }
  for (uint32_t tag : tags) {
    auto it = m_subDirectoryLists.find(tag);
    if (it == m_subDirectoryLists.end()) {
      continue;
    }
    for (size_t i = 0; i < it->second.size(); ++i) {
      // Catches everything, the int marker of a false EXIF directory and memory failures included,
      // so the parent's own entries survive.
      try {
        it->second[i]->readTree(file, depth + 1);
      } catch (...) {
        // The whole tag goes even if just one of its directories fails. `it` must not be used
        // after the removal, hence the break.
        removeTag(tag);
        break;
      }
    }
  }
}

void TiffDirectory::readEntries(TiffImageFile &file) {
  const std::vector<RawEntry> table = readEntryTable(*this);
  for (const RawEntry &raw : table) {
    try {
      std::unique_ptr<TiffTagEntry> entry = makeEntry(raw, *stream, file);
      if (!entry) {
        continue;
      }
      // Tag 256 (ImageWidth) fails this test, while 33434 (ExposureTime) passes. An int is thrown
      // so that the handlers below can tell it from an ordinary entry failure and rethrow it.
      if (parentTag == static_cast<int32_t>(kTagExifIFD) && entry->tag < 32768) {
        throw 1; // not an EXIF directory: the parent drops its pointer
      }
      if (isTiffPointerTag(entry->tag) && !acceptPointer(*entry, file)) {
        continue;
      }
      if (entry->tag == kTagMakerNote) {
        // The typed entry is given the note's bytes but not their place in the file, so the offset
        // is saved from the raw entry.
        makerNoteOffset = raw.value;
      }
      addEntry(*entry);
    } catch (int) {
      throw;
    } catch (const std::bad_alloc &) {
      throw;
    } catch (...) {
      // This entry only is dropped.
    }
  }
  if (hasTag(kTagImageWidth) && hasTag(kTagImageLength) && (hasTag(kTagStripOffsets) || hasTag(kTagTileOffsets))) {
    const uint64_t strips = isTiled() ? numberOfTiles() : numberOfStrips();
    // Compressed data cannot be cut at row boundaries, so it stays in one strip.
    if ((stream->flags & kTiffFlagStripChop) != 0 && strips == 1 && compression() == kCompressionNone) {
      chopSingleStrip();
    }
  }
}

// Divides a single strip by rewriting tags alone; the pixel data stays put. With rows of 3000
// bytes, 8192 / 3000 gives 2 rows or 6000 bytes a strip, so 21000 bytes become strips of 6000,
// 6000, 6000 and 3000.
void TiffDirectory::chopSingleStrip() {
  const bool tiled = isTiled();
  const uint32_t offsetsTag = tiled ? kTagTileOffsets : kTagStripOffsets;
  const uint32_t countsTag = tiled ? kTagTileByteCounts : kTagStripByteCounts;
  const uint64_t rowBlock = tiled ? tileSize(1) : stripSize(1);
  const TiffTagEntry *offsets = findEntry(offsetsTag);
  const TiffTagEntry *counts = findEntry(countsTag);
  // This runs outside the per-entry handler, so a missing tag fails the directory.
  if (!offsets) {
    throw TiffError(kTiffErrorTagNotFound, tiffFormat("Tag %d not found.", static_cast<int>(offsetsTag)));
  }
  if (!counts) {
    throw TiffError(kTiffErrorTagNotFound, tiffFormat("Tag %d not found.", static_cast<int>(countsTag)));
  }
  const auto *offsetOne = dynamic_cast<const TiffTagEntryT<unsigned int> *>(offsets);
  const auto *countOne = dynamic_cast<const TiffTagEntryT<unsigned int> *>(counts);
  // Only one strip given as one value each, of a sound size and within the file, is divided.
  if (!offsetOne || !countOne || rowBlock == 0 || rowBlock > kTiffMaxDataBytes) {
    return;
  }
  // Copied out now, since `addEntry` below puts new entries under the same tags and the pointers
  // are not used after that.
  uint64_t bytesLeft = countOne->value;
  uint64_t at = offsetOne->value;
  if (bytesLeft == 0 || at + bytesLeft > uint64_t(stream->io->readLimit())) {
    return;
  }
  uint64_t rows = 1;
  uint64_t stripBytes = rowBlock;
  // A row longer than the target size gets a strip of its own, as rows are not split.
  if (rowBlock <= kTiffChopStripBytes) {
    rows = kTiffChopStripBytes / rowBlock;
    stripBytes = rowBlock * rows;
  }
  // Divides only when strips get shorter than they already are.
  if (rows >= rowsPerStrip()) {
    return;
  }
  const uint64_t strips = bytesLeft / stripBytes + (bytesLeft % stripBytes != 0 ? 1 : 0);
  std::vector<unsigned int> newOffsets, newCounts;
  newOffsets.reserve(strips);
  newCounts.reserve(strips);
  for (uint64_t i = 0; i < strips; ++i) {
    if (bytesLeft < stripBytes) {
      stripBytes = bytesLeft;
    }
    newOffsets.push_back(static_cast<unsigned int>(at));
    newCounts.push_back(static_cast<unsigned int>(stripBytes));
    at += stripBytes;
    bytesLeft -= stripBytes;
  }
  const auto n = static_cast<int32_t>(strips);
  // Keeps the rule of `makeTyped`: a single value is stored in the scalar class.
  if (strips == 1) {
    addEntry(TiffTagEntryT<unsigned int>(offsetsTag, kTiffLong, n, newOffsets.front()));
    addEntry(TiffTagEntryT<unsigned int>(countsTag, kTiffLong, n, newCounts.front()));
  } else {
    addEntry(TiffTagEntryT<std::vector<unsigned int>>(offsetsTag, kTiffLong, n, std::move(newOffsets)));
    addEntry(TiffTagEntryT<std::vector<unsigned int>>(countsTag, kTiffLong, n, std::move(newCounts)));
  }
  if (auto *rowsEntry = dynamic_cast<TiffTagEntryT<unsigned int> *>(findEntry(kTagRowsPerStrip))) {
    rowsEntry->value = static_cast<unsigned int>(rows);
  } else {
    addEntry(TiffTagEntryT<unsigned int>(kTagRowsPerStrip, kTiffLong, 1, static_cast<unsigned int>(rows)));
  }
}
