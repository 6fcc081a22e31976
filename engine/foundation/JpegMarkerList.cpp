// JpegMarkerList: deep copies of a decoder's saved marker segments.
#include "engine/foundation/JpegMarkerList.h"

#include "engine/foundation/Allocator.h"
#include "engine/foundation/SampleRows.h"

#include <cstdio>
#include <jpeglib.h>

namespace {

// Allocation tag of the marker copies ("JMKL").
constexpr uint64_t kMarkerDataTag = 0x4A4D4B4Cu;

} // namespace

void JpegMarkerList::clear() {
  for (int64_t i = 0; i < m_count; ++i) {
    if (m_entries[i].data != nullptr)
      Free(m_entries[i].data);
  }
  // All 32 slots are reset, so no freed pointer stays behind in an entry.
  for (JpegMarker &entry : m_entries)
    entry = JpegMarker();
  m_count = 0;
}

// There is no bounds check here: the caller guarantees m_count < kMaxMarkers. readSavedMarkers
// tests it in its loop, and copyFrom starts from an empty list and adds at most as many entries as
// another list holds.
void JpegMarkerList::append(uint8_t code, const uint8_t *data, uint32_t length) {
  JpegMarker &entry = m_entries[m_count];
  entry.code = code;
  entry.length = length;
  entry.data = nullptr;
  if (length > 0 && data != nullptr) {
    entry.data = static_cast<uint8_t *>(Malloc(length, kMarkerDataTag));
    copyBytes(entry.data, data, length);
  } else {
    // A nonzero length that comes with null data is stored as 0, so readers may rely on `length`
    // alone.
    entry.length = 0;
  }
  ++m_count;
}

JpegMarkerList &JpegMarkerList::copyFrom(const JpegMarkerList &other) {
  // Clearing first would free the blocks about to be copied.
  if (&other == this)
    return *this;
  clear();
  for (int64_t i = 0; i < other.m_count; ++i)
    append(other.m_entries[i].code, other.m_entries[i].data, other.m_entries[i].length);
  return *this;
}

bool JpegMarkerList::readSavedMarkers(const jpeg_decompress_struct *decoder) {
  clear();
  if (decoder == nullptr)
    return true;
  // The count test caps the copy: a chain of 40 markers yields the first 32.
  for (jpeg_saved_marker_ptr marker = decoder->marker_list; marker != nullptr && m_count < kMaxMarkers;
       marker = marker->next)
    append(uint8_t(marker->marker), marker->data, uint32_t(marker->data_length));
  return true;
}

const JpegMarker *JpegMarkerList::find(int code) const {
  for (int64_t i = 0; i < m_count; ++i) {
    // Only the low 8 bits of `code` count, so 0xFFE1 finds an entry stored as 0xE1. The returned
    // pointer refers into this list, and its contents change with the next clear, copyFrom or
    // readSavedMarkers.
    if (m_entries[i].code == uint8_t(code))
      return &m_entries[i];
  }
  return nullptr;
}
