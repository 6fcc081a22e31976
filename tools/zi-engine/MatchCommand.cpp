// zi-engine match: the profile search for an image described on the command line, with every entry's score.
#include "engine/profiles/ExifDescriptions.h"
#include "engine/profiles/ProfileMatcher.h"
#include "imageio/ImageIO.h"
#include "tools/zi-engine/Command.h"

#include <cfloat>
#include <cstdio>
#include <string>

namespace {

// Searches a profile folder for an image that exists only as command-line values, then lists what
// the search looked at. The options fill an ImageIO object with EXIF fields and a content stamp,
// and findMatchingProfile works on that object. Afterwards each entry held by the matcher is
// scored again with the same priorities and printed with its quality and path. The search has to
// run first, since the listing reads the matcher's entries.
const char *resultName(AutoMatchResult result) {
  switch (result) {
  case AutoMatchResult::Found:
    return "Found";
  case AutoMatchResult::NoSuitableProfile:
    return "NoSuitableProfile";
  case AutoMatchResult::NoExif:
    return "NoExif";
  case AutoMatchResult::NoImage:
    return "NoImage";
  case AutoMatchResult::NoProfiles:
    return "NoProfiles";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "";
}

/// The score the search gives an entry, as text ("excluded" when a Match priority rules it out).
std::string entryScore(const MatchEntry &entry, const ImageIO &image, const int32_t *priorities) {
  // This value stays when the stamps do not match and either side lacks valid EXIF data; it prints
  // as 3.40282e+38.
  float score = FLT_MAX;
  // A stamp of 0 means none, so two missing stamps do not count as equal. Equal stamps give 0
  // without any look at the EXIF fields.
  if (image.contentStamp != 0 && entry.sourceContentStamp == image.contentStamp) {
    score = 0.0f;
  } else if (entry.exif.valid && image.exifInfo.valid) {
    bool valid = true;
    float maximum = 0.0f;
    score = ProfileMatcher::scoreProfile(entry.exif, image.exifInfo, priorities, valid, maximum);
    if (!valid)
      return "excluded";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%g", double(score));
  return text;
}

bool runMatch(const ParsedArguments &args, ResultWriter &out) {
  if (args.subjects.size() != 1)
    throw UsageError("match needs the profile folder");
  const std::string folder = args.subjects[0];
  ImageIO image;
  // Any one of the three options makes the EXIF data valid. The ISO flag is set only with --iso,
  // so that a make or model alone does not claim an ISO value.
  if (args.has("--make") || args.has("--model") || args.has("--iso")) {
    image.exifInfo.valid = 1;
    copyToCharBuffer(args.value("--make"), image.exifInfo.make, sizeof image.exifInfo.make);
    copyToCharBuffer(args.value("--model"), image.exifInfo.model, sizeof image.exifInfo.model);
    if (args.has("--iso")) {
      image.exifInfo.iso = int32_t(args.integer("--iso", 0, 1, 10000000));
      image.exifInfo.hasIso = 1;
    }
  }
  image.contentStamp = uint32_t(args.integer("--stamp", 0, 0, 0xFFFFFFFFll));

  // The options' defaults: device Match, ISO High, the rest Low.
  const int32_t priorities[kMatchingPriorityCount] = {3, 2, 1, 1, 1, 1};
  ProfileMatcher matcher;
  std::string path;
  const AutoMatchResult result = matcher.findMatchingProfile(priorities, &image, false, folder, path);
  out.addResult(int(result), resultName(result));
  out.addString("message", result == AutoMatchResult::Found ? "" : autoMatchMessage("", folder, result, &image));
  out.addString("path", path);
  // The number is raised before use, so the keys start at entry_1 and follow the iteration order
  // of the matcher's container.
  int n = 0;
  for (const auto &item : matcher.entries) {
    char quality[32];
    std::snprintf(quality, sizeof quality, "%g", double(item.second.quality));
    out.addString("entry_" + std::to_string(++n), entryScore(item.second, image, priorities) + " " + quality + " " +
                                                      item.second.path);
  }
  return result == AutoMatchResult::Found;
}

const CommandRegistration kMatch({"match", "DIR [--make M --model X --iso N --stamp S]",
                                  ArgumentRules{{"--make", "--model", "--iso", "--stamp"}, {}, 1, false}, runMatch});

} // namespace
