// The display mapping of the image views: per output channel a scale and an offset.
#pragma once

#include "engine/foundation/SampleType.h"

class BresenhamDrawer;
class ImageWithLevels;

/// What the drawer shows is scale[c] × v + offset[c] per output channel R, G, B.
struct DisplayLevels {
  float scale[3];
  float offset[3];
};

/// The levels of component mode `componentMode` (0..18) at level adjustment `levelAdjustment`
/// (0..100, 50 neutral): the value-range rule (modes 0..4) with the source's smallest and largest
/// sample on its own scale (16-bit ranges are divided by 255 here), the chroma rule (5, 6), the band
/// rule (7..18) with the band's low and high levels of `freqImage`. Levels that were never computed or
/// are not finite count as no band image (0 and 255); equal band bounds are widened by one each way.
/// Never returns a non-finite scale or offset.
DisplayLevels computeDisplayLevels(int componentMode, int levelAdjustment, float valueMin, float valueMax,
                                   SampleType sourceType, const ImageWithLevels *freqImage);

/// Stores `levels` in the drawer; false (nothing stored) when all six equal the drawer's exactly.
bool applyDisplayLevels(BresenhamDrawer &drawer, const DisplayLevels &levels);
