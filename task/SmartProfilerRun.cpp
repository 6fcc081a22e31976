// Smart Profile's run: the Auto Profile part, the Zedi Vuzud part, the choice and the final step.
#include "task/SmartProfiler.h"

#include "engine/foundation/Image.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/profiles/ProfileMatcher.h"
#include "host/core/PluginEnvironment.h"
#include "imageio/ImageIO.h"

#include <cmath>
#include <limits>
#include <memory>

namespace {

/// Images under this size in either direction have no uniform area worth searching.
constexpr int64_t kMinAutoProfileSide = 64;

// The mask holds bits 1, 8, 16 and 32, so results 2 and 4 fail the test: 4 & 0x39 is 0, while 8 &
// 0x39 is 8.
bool usable(int32_t autoProfileResult) {
  return (autoProfileResult & kUsableAutoProfileResults) != 0;
}

} // namespace

// All three steps begin and end even when their work is skipped, so the booked units still add up
// to the total that run() announced.
void SmartProfiler::runAutoProfilePart(int64_t searchUnits, int64_t areaUnits, int64_t prepareUnits) {
  engine->setProfile(&autoProfileCandidate);
  int64_t left = -1;
  int64_t top = -1;
  int64_t width = -1;
  int64_t height = -1;
  int32_t searchResult = kFlatAreaNone;

  beginProfileStep(searchUnits);
  if (image->width < kMinAutoProfileSide || image->height < kMinAutoProfileSide) {
    autoProfileResult = 4;
  } else if (!stopped()) {
    searchResult = engine->findFlatArea(*image, false, left, top, width, height);
    if (searchResult == kFlatAreaNone)
      autoProfileResult = 4;
    else if (searchResult == kFlatAreaCancelled)
      autoProfileResult = 2;
  }
  endStep();

  beginProfileStep(areaUnits);
  // Passing this test leaves the search result as the only source for the final code, since
  // autoProfileResult still holds its initial 1.
  if (autoProfileResult != 2 && autoProfileResult != 4 && !stopped()) {
    // Stays false when the rectangle is rejected, which then counts as a failed build. Subtracting
    // the offset avoids overflow in left + width: for an image 100 wide, left 90 and width 20 fail
    // because 20 > 10.
    bool built = false;
    // The engine's rectangle is trusted no further than the image.
    if (left >= 0 && top >= 0 && width > 0 && height > 0 && width <= image->width - left &&
        height <= image->height - top) {
      Image sample;
      image->copyRectTo(left, top, width, height, sample, image->sampleType);
      built = engine->buildProfile(sample, true);
    }
    if (built)
      autoProfileResult = autoProfileResultOf(searchResult);
    else
      autoProfileResult = stopped() ? 1 : 2;
    // A stop leaves the result at 1, which usable() accepts, so each such test also needs
    // stopped().
    if (!stopped() && usable(autoProfileResult)) {
      area[0] = left;
      area[1] = top;
      area[2] = width;
      area[3] = height;
    }
  }
  endStep();

  beginProfileStep(prepareUnits);
  if (usable(autoProfileResult) && !stopped()) {
    // Built from this image's own area: no tuning to it.
    if (!engine->prepareProfile(*image, 0, nullptr) && !stopped())
      autoProfileResult = 2;
  }
  endStep();
}

void SmartProfiler::runAutoMatchPart(int64_t units) {
  beginProfileStep(units);
  if (!stopped()) {
    // Must precede the rebuild below, which takes no profile argument and works on the engine's
    // current one.
    engine->setProfile(&autoMatchCandidate);
    // Declared outside the branch so that a matcher created there outlives the raw pointer used
    // for the search.
    std::unique_ptr<ProfileMatcher> ownMatcher;
    ProfileMatcher *matcher = profileMatcher;
    if (!matcher) {
      ownMatcher = std::make_unique<ProfileMatcher>();
      matcher = ownMatcher.get();
    }
    autoMatchResult = static_cast<int32_t>(
        matcher->findMatchingProfile(priorities, image, searchSourceFolder, searchFolder, matchedProfilePath));
    // A stop before the search leaves autoMatchResult at its initial 0, the same value as success;
    // the choice therefore gets the stop flag separately.
    if (autoMatchResult == 0 && !stopped()) {
      bool needsRebuild = false;
      matchedLoadResult = autoMatchCandidate.loadFromFile(matchedProfilePath.c_str(), needsRebuild);
      if (matchedLoadResult == 0 && !stopped() && needsRebuild)
        rebuildFailed = !engine->rebuildProfile();
    }
  }
  endStep();
}

bool SmartProfiler::run() {
  if (!image || !engine || !targetProfile) {
    setWorkTotals(0);
    return false;
  }
  const int64_t search = engine->findFlatAreaWork(*image);
  const int64_t build = engine->areaProfileWork(*image);
  const int64_t prepare = engine->prepareProfileWork(*image);
  // The Zedi Vuzud part is weighted as a twentieth of the area build.
  const int64_t match = static_cast<int64_t>(static_cast<double>(build) * 0.05);
  // Prepare counts twice, once for the Auto Profile part and once for the final step. With build
  // 1000, search 200 and prepare 100, match is 50 and the total 1450.
  setWorkTotals(build + search + match + 2 * prepare);

  runAutoProfilePart(search, build, prepare);
  runAutoMatchPart(match);

  float mismatch = std::numeric_limits<float>::quiet_NaN();
  const bool autoMatchUsable = autoMatchResult == 0 && matchedLoadResult == 0 && !rebuildFailed;
  // The comparison runs only where the choice reads it; otherwise mismatch stays not a number.
  if (kind == 0 && autoProfileResult == 1 && autoMatchUsable && !stopped())
    mismatch = autoMatchCandidate.mismatchWith(autoProfileCandidate);
  const SmartProfileChoice choice = chooseSmartProfile(stopped(), autoMatchResult, matchedLoadResult, rebuildFailed,
                                                       autoProfileResult, kind, mismatch);
  autoProfileChosen = choice == SmartProfileChoice::AutoProfile;

  bool result = false;
  beginProfileStep(prepare);
  // This candidate was already prepared in its own part, so copying it is enough.
  if (choice == SmartProfileChoice::AutoProfile) {
    targetProfile->copyFrom(autoProfileCandidate);
    result = true;
  } else if (choice == SmartProfileChoice::AutoMatch) {
    engine->setProfile(&autoMatchCandidate);
    // The matched profile is prepared only once chosen, and reaches the target only if that
    // succeeds without a stop.
    result = engine->prepareProfile(*image, 1, nullptr) && !stopped();
    if (result)
      targetProfile->copyFrom(autoMatchCandidate);
  }
  endStep();
  // Both candidates are members of this runner, so the engine must not be left pointing at either.
  engine->setProfile(targetProfile);
  return result;
}
