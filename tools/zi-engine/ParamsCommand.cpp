// zi-engine params: the run parameters and work estimates of a preset on a profile and image size.
#include "engine/foundation/Image.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tools/zi-engine/Command.h"
#include "tools/zi-engine/PresetFields.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

// The image when no --synthetic is given: a 24-megapixel colour photo.
constexpr int kDefaultWidth = 6000;
constexpr int kDefaultHeight = 4000;

// Names are found by position, so their order must follow the numeric codes. The bounds test
// covers negative codes and those past the table: 6 gives "no_sample", 7 gives "unknown".
std::string profileResultName(int code) {
  static const char *const names[] = {"ok",           "cannot_open",   "read_error", "not_a_profile",
                                      "older_version", "newer_version", "no_sample"};
  return code >= 0 && code < static_cast<int>(sizeof names / sizeof names[0]) ? names[code] : "unknown";
}

// Up to six significant digits, which hides the float's rounding error: 0.1f prints as 0.1.
std::string number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

// Taking the array by reference keeps its length in the type, so the loop knows its end and an
// array of another size does not compile. The test for empty text puts spaces only between values.
std::string row(const float (&values)[5]) {
  std::string text;
  for (float value : values)
    text += (text.empty() ? "" : " ") + number(value);
  return text;
}

// The name is the key prefix that keeps the three channels apart; each row holds five values in
// array order.
void addChannel(ResultWriter &out, const std::string &name, const ChannelFilterSettings &s) {
  out.addString(name + "_noise_level", row(s.noiseLevel));
  out.addString(name + "_reduction_amount", row(s.reductionAmount));
  out.addString(name + "_dots_removal", row(s.dotsRemoval));
  out.addString(name + "_lines_removal", row(s.linesRemoval));
  out.addString(name + "_detail_recovery_sensitivity", row(s.detailRecoverySensitivity));
  out.addString(name + "_detail_recovery_strength", row(s.detailRecoveryStrength));
  out.addString(name + "_edge_smoothing", row(s.edgeSmoothing));
  out.addInteger(name + "_prevent_over_sharpening", s.preventOverSharpening);
  out.addString(name + "_sharpening", row(s.sharpening));
  out.addString(name + "_temporal_factor", number(s.temporalFactor));
  out.addInteger(name + "_level_count", s.levelCount);
  out.addInteger(name + "_quality_mode", s.qualityMode);
}

// Loads the profile and the preset, hands both to a noise engine and prints what it derives from
// them: the settings of each channel, the tile sizes and the work estimates. A profile or preset
// that does not load ends the command before the engine is created.
bool runParams(const ParsedArguments &args, ResultWriter &out) {
  // The records are large: on the heap.
  auto profile = std::make_unique<DeviceNoiseProfile>();
  // Without --profile the engine works on the default-constructed profile made above.
  if (args.has("--profile")) {
    const std::string path = args.value("--profile");
    bool needsRebuild = false;
    const int code = profile->loadFromFile(path.c_str(), needsRebuild);
    if (code != kFileDone) {
      out.addResult(code, profileResultName(code));
      out.addString("message", profileLoadErrorMessage(path, code));
      return false;
    }
  }
  auto preset = std::make_unique<UserFilterParameters>();
  if (!loadPresetArgument(args, out, *preset))
    return false;
  // Only the size and the grey flag are set here, with no pixel data: the estimates below are
  // asked for an image described by these three fields.
  Image image;
  image.width = args.synthetic ? args.synthetic->width : kDefaultWidth;
  image.height = args.synthetic ? args.synthetic->height : kDefaultHeight;
  image.gray = args.synthetic && args.synthetic->grey;
  const bool fiveLevels = args.has("--five-levels");

  auto engine = std::make_unique<NoiseEngine>();
  // The engine gets plain pointers, so the profile and preset must outlive it; being declared
  // earlier, they are destroyed later. prepareRunParameters takes only the level flag, so all
  // three setters have to come before it, and the values printed below are read after it.
  engine->setProfile(profile.get());
  engine->setFilterParameters(preset.get());
  engine->setBaseTable(&baseChannelSettings);
  engine->prepareRunParameters(fiveLevels);

  out.addResult(kFileDone, "ok");
  // The order has to match the engine's channel indexes 0, 1 and 2, because the loop pairs them by
  // position.
  static const char *const channels[] = {"y", "cr", "cb"};
  for (int c = 0; c < 3; ++c)
    addChannel(out, channels[c], engine->channelSettings[c]);
  out.addInteger("tile_side", engine->tileSide);
  out.addInteger("tile_border", engine->tileBorder);
  // Worked out from the preset rather than read from the engine, so it needs the same fiveLevels
  // value that prepareRunParameters received.
  out.addInteger("level_count", requiredFilterLevels(*preset, fiveLevels));
  out.addInteger("effective_quality_mode", effectiveQualityMode(*preset));
  out.addBoolean("temporal_only", preset->meetsReferenceCondition());
  out.addInteger("filter_work", engine->filterWork(image, nullptr));
  out.addInteger("prepare_profile_work", engine->prepareProfileWork(image));
  out.addInteger("find_flat_area_work", engine->findFlatAreaWork(image));
  out.addInteger("build_profile_work", engine->buildProfileWork(image));
  out.addInteger("area_profile_work", engine->areaProfileWork(image));
  return true;
}

const CommandRegistration kParams({"params", "[--profile P.dnp] [--preset S.zpr|base] [--synthetic WxH[:grey]] [--five-levels]",
                                   ArgumentRules{{"--profile", "--preset"}, {"--five-levels"}, 0, true}, runParams});

} // namespace
