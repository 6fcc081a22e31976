// The input image and the Auto Profile result lines shared by the profile-search subcommands.
#pragma once

#include "engine/foundation/Image.h"
#include "engine/operations/FlatAreaSearch.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "imageio/ImageIO.h"
#include "tools/zi-engine/CommandLine.h"
#include "tools/zi-engine/ResultWriter.h"

#include <memory>
#include <string>

/// Loads `path` through ImageIO into `loaded`; false after adding the load result and its message
/// to `out`.
bool loadImageFile(const std::string &path, ResultWriter &out, std::unique_ptr<ImageIO> &loaded);

/// The subject file (through ImageIO) or the synthetic image of `args`: kinds "smooth", "scene"
/// (with :clipped, :nopatch and :patch), "patch" and "grid". False after adding the load failure to `out`;
/// `source` points at the image otherwise. Throws UsageError for an unknown kind.
bool loadSearchInput(const ParsedArguments &args, ResultWriter &out, std::unique_ptr<ImageIO> &loaded,
                     Image &synthetic, const Image *&source);

/// A new profile, the built-in preset and an engine bound to both and the base table: the set-up
/// of the profile-search subcommands.
struct SearchEngine {
  SearchEngine();
  std::unique_ptr<DeviceNoiseProfile> profile;
  std::unique_ptr<UserFilterParameters> preset;
  std::unique_ptr<NoiseEngine> engine;
};

/// The synthetic image `description` asks for (kinds as above); throws UsageError for an unknown kind or
/// too many pixels.
void makeSearchSynthetic(const SyntheticSpec &description, Image &image);

/// Name of an Auto Profile result: 1 built, 2 failed, 4 no_area, 8 small_area, 16 not_noise_like,
/// 32 clipped.
std::string autoProfileResultName(int32_t result);
/// Name of a uniform-area search code: 0 found ... 5 cancelled.
std::string findFlatAreaResultName(int32_t code);
/// True for the Auto Profile results that leave a profile: 1, 8, 16 and 32.
bool autoProfileBuilt(int32_t result);

/// `result`, `result_name`, `find_result`, `find_result_name`, `area`, `scores` and `progress`,
/// each key after `prefix`.
void addAutoProfileResults(ResultWriter &out, const std::string &prefix, int32_t result, const FlatAreaReport &report,
                           float progress);

/// `value` with `digits` decimals.
std::string fixedText(double value, int digits);
