// The filter record's rectangles in 16-bit or 32-bit coordinates, and rectangle intersection.
#pragma once

#include "platform/photoshop/FilterInterface.h"

/// True when the 32-bit fields are in use: big-document data present, the host is not 'GKON' and
/// the flag is set. Otherwise the 16-bit fields are read signed and written truncated.
bool uses32BitCoordinates(const FilterRecord &record);

/// Image size as (v = height, h = width).
VPoint filterImageSize(const FilterRecord &record);
VRect filterRect(const FilterRecord &record);

void setInRect(FilterRecord &record, const VRect &rect);
void setOutRect(FilterRecord &record, const VRect &rect);
void setMaskRect(FilterRecord &record, const VRect &rect);

/// The request that tells the host nothing more is wanted.
constexpr VRect kEmptyRect = {0, 0, 0, 0};

/// Edges: max of tops and lefts, min of bottoms and rights. Disjoint inputs give an empty rectangle
/// (bottom not below top, or right not right of left).
VRect intersectRects(const VRect &a, const VRect &b);

inline bool isEmptyRect(const VRect &rect) {
  return rect.bottom <= rect.top || rect.right <= rect.left;
}
