// The filter record's rectangles in 16-bit or 32-bit coordinates, and rectangle intersection.
#include "host/entry/HostRects.h"

#include <algorithm>

namespace {

// Lets callers work with one 32-bit rectangle type whichever set of fields the host uses. Reads
// widen the 16-bit fields or return the 32-bit ones, and writes go through setRect, which narrows
// when needed. Both directions ask uses32BitCoordinates on each call, so the choice follows the
// record's flag at that moment.
VRect widen(const PSRect &rect) {
  return {rect.top, rect.left, rect.bottom, rect.right};
}

// Truncation to 16 bits is what a host without 32-bit coordinates can take.
PSRect narrow(const VRect &rect) {
  return {static_cast<int16_t>(rect.top), static_cast<int16_t>(rect.left), static_cast<int16_t>(rect.bottom),
          static_cast<int16_t>(rect.right)};
}

void setRect(FilterRecord &record, const VRect &rect, PSRect FilterRecord::*field16, VRect BigDocumentStruct::*field32) {
  if (uses32BitCoordinates(record)) {
    record.bigDocumentData->*field32 = rect;
  } else {
    // A coordinate beyond 32767 wraps here: 40000 is stored as -25536.
    record.*field16 = narrow(rect);
  }
}

} // namespace

bool uses32BitCoordinates(const FilterRecord &record) {
  // The null test must stay first, since the last operand reads through the pointer.
  return record.bigDocumentData != nullptr && record.hostSig != kHostSigNo32BitCoordinates &&
         record.bigDocumentData->PluginUsing32BitCoordinates != 0;
}

VPoint filterImageSize(const FilterRecord &record) {
  if (uses32BitCoordinates(record)) {
    return record.bigDocumentData->imageSize32;
  }
  return {record.imageSize.v, record.imageSize.h};
}

VRect filterRect(const FilterRecord &record) {
  if (uses32BitCoordinates(record)) {
    return record.bigDocumentData->filterRect32;
  }
  return widen(record.filterRect);
}

void setInRect(FilterRecord &record, const VRect &rect) {
  setRect(record, rect, &FilterRecord::inRect, &BigDocumentStruct::inRect32);
}

void setOutRect(FilterRecord &record, const VRect &rect) {
  setRect(record, rect, &FilterRecord::outRect, &BigDocumentStruct::outRect32);
}

void setMaskRect(FilterRecord &record, const VRect &rect) {
  setRect(record, rect, &FilterRecord::maskRect, &BigDocumentStruct::maskRect32);
}

VRect intersectRects(const VRect &a, const VRect &b) {
  // The result is not normalised: rows 0 to 10 against 20 to 30 give top 20 and bottom 10.
  return {std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom), std::min(a.right, b.right)};
}
