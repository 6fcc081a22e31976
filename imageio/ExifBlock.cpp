// EXIF blocks: taking the host's block, keeping and describing a directory, and writing a profile's block.
#include "imageio/ImageIO.h"

#include "imageio/ScopedTiffFile.h"
#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffImageFile.h"

#include <climits>
#include <cstring>
#include <vector>

namespace {

// Carries photo metadata from a TIFF directory or a block of EXIF bytes into exifInfo, and back
// out into a newly written block. Reading a block also keeps a copy of its directory in
// exifDirectory. Writing starts from that copy, or from the APP1 segment in jpegMarkers when there
// is none, and then adjusts the compression and ISO entries from exifInfo, so its result depends
// on which reading calls ran before.
constexpr uint32_t kTagIsoSpeedRatings = 34855;
constexpr uint32_t kTagExposureIndex = 41493;
// A SHORT ISOSpeedRatings of 65535 means "higher"; 0 means "not recorded" (the maker note had it).
constexpr uint32_t kIsoShortOverflow = 65535;
// "Exif\0\0" in front of the TIFF data of an APP1 segment.
constexpr uint32_t kExifHeaderSize = 6;
constexpr uint8_t kMarkerApp1 = 0xE1;

// The first ISOSpeedRatings value when it is 0 or 65535, i.e. carries no real sensitivity.
bool isoRatingsUnset(const TiffDirectory &exif) {
  const TiffTagEntry *entry = exif.findEntry(kTagIsoSpeedRatings);
  // The start value 1 makes a missing entry, an empty list or another type count as set.
  uint32_t v = 1;
  if (const auto *s = dynamic_cast<const TiffTagEntryT<unsigned short> *>(entry))
    v = s->value;
  else if (const auto *l = dynamic_cast<const TiffTagEntryT<unsigned int> *>(entry))
    v = l->value;
  else if (const auto *sl = dynamic_cast<const TiffTagEntryT<std::vector<unsigned short>> *>(entry); sl && !sl->value.empty())
    v = sl->value.front();
  else if (const auto *ll = dynamic_cast<const TiffTagEntryT<std::vector<unsigned int>> *>(entry); ll && !ll->value.empty())
    v = ll->value.front();
  return v == 0 || v == kIsoShortOverflow;
}

} // namespace

void ImageIO::applyUncompressedRule() {
  if (!exifInfo.hasCompression && (fileType == kFileTypeBmp || fileType == kFileTypeTiff)) {
    exifInfo.compression = kExifUncompressed;
    exifInfo.hasCompression = 1;
  }
}

void ImageIO::readExifFromDirectory(const TiffDirectory *directory) {
  if (!directory)
    return;
  exifInfo.readDirectory(directory);
  applyUncompressedRule();
}

// The old copy goes first, so null simply clears it, and `directory` must not be that copy itself.
void ImageIO::takeExifDirectory(const TiffDirectory *directory) {
  dropExifCopy();
  if (!directory)
    return;
  auto holder = std::make_unique<TiffImageFile>();
  TiffDirectory *copy = holder->addDirectory();
  exifDirectory.reset(copy);
  exifFile = std::move(holder);
  copy->copyFrom(*directory);
}

// The block is opened and parsed before the old copy is dropped, so bytes that fail there leave it
// in place. Exceptions end here; the caller gets no sign of failure.
void ImageIO::readExifData(const void *data, int32_t size) {
  if (!data || size <= 0)
    return;
  try {
    ScopedTiffFile block;
    // Read-only: the library never writes into the host's bytes.
    block.file.openMemory(const_cast<void *>(data), size, "r");
    const TiffDirectory *first = block.file.getDirectory(0);
    dropExifCopy();
    if (first) {
      takeExifDirectory(first);
      exifInfo.readDirectory(first);
      applyUncompressedRule();
    }
  } catch (...) {
  }
}

bool ImageIO::findExifSegment(const uint8_t *&data, uint32_t &length) const {
  const JpegMarker *segment = jpegMarkers.find(kMarkerApp1);
  // The length test must come first to keep the comparison inside the segment. A segment of 106
  // bytes yields 100 bytes of TIFF data.
  if (!segment || segment->length < kExifHeaderSize || std::memcmp(segment->data, "Exif\0", 5) != 0)
    return false;
  data = segment->data + kExifHeaderSize;
  length = segment->length - kExifHeaderSize;
  return true;
}

uint32_t ImageIO::makeExifBlock(void *buffer, uint32_t size) {
  ScopedTiffFile writer;
  writer.file.openMemory(buffer, size > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(size), "w");
  TiffDirectory *root = writer.file.addDirectory();
  if (exifDirectory) {
    root->copyFrom(*exifDirectory);
  } else {
    const uint8_t *data = nullptr;
    uint32_t length = 0;
    if (!findExifSegment(data, length) || length > uint32_t(INT32_MAX))
      return 0; // the writer is dropped unwritten
    ScopedTiffFile reader;
    reader.file.openMemory(const_cast<uint8_t *>(data), int32_t(length), "r");
    if (const TiffDirectory *first = reader.file.getDirectory(0))
      root->copyFrom(*first);
  }
  if (exifInfo.hasCompression && exifInfo.compression == kExifUncompressed)
    root->addEntry(TiffTagEntryT<unsigned short>(kTagCompression, kTiffShort, 1, kCompressionNone));
  // The ISO is written only where the directory lacks a usable one: a stored 65535 with iso 102400
  // becomes a LONG of 102400, while a stored 400 stays. An exposure index suppresses this
  // altogether.
  TiffDirectory *exif = root->subDirectory(kTagExifIFD, 0);
  if (exif && exifInfo.hasIso && !exif->hasTag(kTagExposureIndex) &&
      (!exif->hasTag(kTagIsoSpeedRatings) || exifInfo.iso > int32_t(kIsoShortOverflow) || isoRatingsUnset(*exif)))
    exif->addEntry(TiffTagEntryT<unsigned int>(kTagIsoSpeedRatings, kTiffLong, 1, uint32_t(exifInfo.iso)));
  int64_t written = 0;
  writer.file.close(&written);
  return uint32_t(written);
}
