// The input image and the Auto Profile result lines shared by the profile-search subcommands.
#include "tools/zi-engine/ProfileSearchInput.h"

#include "engine/operations/RunParameters.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/ProfileFixtures.h"
#include "tests/support/SceneFixtures.h"
#include "tools/zi-engine/ImageLoadNames.h"

#include <cstdio>

namespace {

/// The tools hold a few copies of the image: 100 megapixels is a few GB at most.
constexpr int64_t kMaxPixels = int64_t(100) << 20;

} // namespace

// Any image already held by `loaded` is released first. After a failure `loaded` is still not null
// but holds an object whose load failed, so callers must go by the returned bool and not by the
// pointer.
bool loadImageFile(const std::string &path, ResultWriter &out, std::unique_ptr<ImageIO> &loaded) {
  loaded = std::make_unique<ImageIO>();
  const ImageIOResult result = loaded->load(path.c_str(), false, true);
  if (result.code == kImageLoaded)
    return true;
  out.addResult(result.code, loadResultName(result.code));
  out.addString("message", imageLoadErrorMessage(path, result.code, nullptr));
  return false;
}

bool loadSearchInput(const ParsedArguments &args, ResultWriter &out, std::unique_ptr<ImageIO> &loaded,
                     Image &synthetic, const Image *&source) {
  // Exactly one source is accepted: a synthetic image with no file arguments, or one file without
  // --synthetic. Giving both is refused rather than letting one win.
  if (args.synthetic ? !args.subjects.empty() : args.subjects.size() != 1)
    throw UsageError("needs one image file or --synthetic WxH");
  if (!args.synthetic) {
    const std::string &path = args.subjects[0];
    if (!loadImageFile(path, out, loaded))
      return false;
    // `source` borrows from `loaded`, or from `synthetic` further down, without copying; the
    // caller has to keep both alive while using it.
    source = loaded.get();
    return true;
  }
  makeSearchSynthetic(*args.synthetic, synthetic);
  source = &synthetic;
  return true;
}

// The size and the scene options are checked before an image is made, so an oversized request
// fails without allocating its planes.
void makeSearchSynthetic(const SyntheticSpec &s, Image &synthetic) {
  if (int64_t(s.width) * s.height > kMaxPixels)
    throw UsageError("at most 100 megapixels");
  // Options that would have no effect on another kind are refused instead of ignored. A patch of 0
  // counts as not given.
  if ((s.clipped || s.nopatch || s.patch > 0) && s.kind != "scene")
    throw UsageError(":clipped, :nopatch and :patch belong to kind=scene");
  // Depths of 8 and 16 bits give integer samples; other values of `bits` end up as float.
  const SampleType type = s.bits == 8 ? kSampleUInt8 : s.bits == 16 ? kSampleUInt16 : kSampleFloat;
  if (s.kind == "smooth") {
    makeSyntheticImage(synthetic, s.width, s.height, type, s.grey, s.alpha, uint32_t(s.seed));
  } else if (s.kind == "scene") {
    if (s.grey || s.alpha)
      throw UsageError("kind=scene has three colour planes and no alpha");
    SceneOptions options;
    options.noise = float(s.noise);
    options.seed = uint32_t(s.seed);
    options.clipped = s.clipped;
    options.noPatch = s.nopatch;
    options.patchSide = s.patch;
    makeSceneImage(synthetic, s.width, s.height, type, options);
  } else if (s.alpha ||
             !makeProfileFixtureImage(synthetic, s.kind, s.width, s.height, type, s.grey, float(s.mean),
                                      float(s.noise), uint32_t(s.seed))) {
    // Reached for an unknown kind and for patch or grid with alpha. The alpha test comes first, so
    // in that case no fixture image is made.
    throw UsageError("synthetic kinds here: smooth, scene, patch, grid (no alpha for the last three)");
  }
}

// The values are powers of two but are matched whole, not as flags: a combination such as 3 gives
// "unknown".
std::string autoProfileResultName(int32_t result) {
  switch (result) {
  case 1:
    return "built";
  case 2:
    return "failed";
  case 4:
    return "no_area";
  case 8:
    return "small_area";
  case 16:
    return "not_noise_like";
  case 32:
    return "clipped";
  default:
    return "unknown";
  }
}

// The 6 is the length of the table and must grow with it. The numbering differs from that of
// autoProfileResultName: "no_area" is 1 here and 4 there.
std::string findFlatAreaResultName(int32_t code) {
  static const char *const names[] = {"found", "no_area", "small_area", "not_noise_like", "clipped", "cancelled"};
  return code >= 0 && code < 6 ? names[code] : "unknown";
}

// Results 8, 16 and 32 name a shortcoming of the area but still count as built, like 1. Only 2, 4
// and unknown values mean that there is no profile.
bool autoProfileBuilt(int32_t result) {
  return result == 1 || result == 8 || result == 16 || result == 32;
}

// 0.5 with four digits gives "0.5000". snprintf cuts off what does not fit, so a huge value loses
// its tail instead of overrunning the 64 bytes.
std::string fixedText(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// The prefix goes in front of each key, so several searches can report to one writer without their
// keys colliding. The overall result and the area search are written separately, as they use
// different code tables.
void addAutoProfileResults(ResultWriter &out, const std::string &prefix, int32_t result, const FlatAreaReport &report,
                           float progress) {
  out.addInteger(prefix + "result", result);
  out.addString(prefix + "result_name", autoProfileResultName(result));
  out.addInteger(prefix + "find_result", report.code);
  out.addString(prefix + "find_result_name", findFlatAreaResultName(report.code));
  // Printed as x,y,width,height, the order that --area of the profile command takes, so the value
  // can be passed on as it is.
  const AreaRect &a = report.area;
  out.addString(prefix + "area", std::to_string(a.x) + "," + std::to_string(a.y) + "," + std::to_string(a.width) +
                                     "," + std::to_string(a.height));
  out.addString(prefix + "scores", fixedText(report.scores[0], 4) + " " + fixedText(report.scores[1], 4) + " " +
                                       fixedText(report.scores[2], 4));
  // The pruned count depends on which candidates finished first; the result does not.
  out.addInteger(prefix + "candidates", report.candidates);
  out.addInteger(prefix + "pruned_candidates", report.prunedCandidates);
  out.addInteger(prefix + "measured_planes", report.measuredPlanes);
  out.addString(prefix + "progress", fixedText(progress, 4));
}

// The engine is given raw pointers to objects this class owns on the heap, so those objects must
// not be replaced without calling the setters again. The preset is a copy of
// builtInFilterParameters and can be changed per instance, while baseChannelSettings is passed by
// address and is shared by all instances.
SearchEngine::SearchEngine()
    : profile(std::make_unique<DeviceNoiseProfile>()),
      preset(std::make_unique<UserFilterParameters>(builtInFilterParameters)),
      engine(std::make_unique<NoiseEngine>()) {
  engine->setProfile(profile.get());
  engine->setFilterParameters(preset.get());
  engine->setBaseTable(&baseChannelSettings);
}
