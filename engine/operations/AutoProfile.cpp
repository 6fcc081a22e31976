// Auto Profile: the profile built from the area the uniform-area search finds.
#include "engine/operations/FlatAreaSearch.h"

#include "engine/foundation/Image.h"
#include "engine/operations/ProfileRunThreads.h"

namespace {

/// Images under this many pixels on a side hold no usable area.
constexpr int64_t kMinAutoProfileSide = 64;

} // namespace

int32_t autoProfile(NoiseEngine &engine, const Image &image) {
  return autoProfile(engine, image, false, nullptr);
}

int32_t autoProfile(NoiseEngine &engine, const Image &image, bool calibrationTarget, FlatAreaReport *report) {
  engine.cancelRequested.store(0);
  if (report)
    *report = FlatAreaReport();
  if (!image.hasPixels || image.width < kMinAutoProfileSide || image.height < kMinAutoProfileSide)
    return autoProfileResultOf(kFlatAreaNone);
  int64_t x = 0, y = 0, w = 0, h = 0;
  // The build measures the area on the stacks the search's passes grew, reusing the blocks that are
  // large enough.
  ProfileStacks stacks;
  const FindFlatAreaError code = findFlatArea(engine, image, calibrationTarget, x, y, w, h, report, false, &stacks);
  if (code == kFlatAreaNone || code == kFlatAreaCancelled)
    return autoProfileResultOf(code);
  Image area;
  image.copyRectTo(x, y, w, h, area, image.sampleType);
  if (!engine.buildProfile(area, true, &stacks))
    return autoProfileResultOf(kFlatAreaCancelled);
  return autoProfileResultOf(code);
}
