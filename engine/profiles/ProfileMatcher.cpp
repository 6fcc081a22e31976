// Profile matching: scores, the folder scan, the search with its final file check, the rating and messages.
#include "engine/profiles/ProfileMatcher.h"

#include "engine/foundation/FileHelpers.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/ExifDescriptions.h"
#include "imageio/ImageIO.h"

#include <sys/stat.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

/// Below this many entries every search rescans; from it on unchanged folder times are trusted.
constexpr size_t kTrustFolderTimesEntries = 100;
/// How often the search is repeated when its chosen file changed after the table was made.
constexpr int kMaxSearchRepeats = 2;

// Default behind g_fileTime. On failure `seconds` keeps what the caller put there.
bool systemFileTime(const std::string &path, int64_t &seconds) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return false;
  seconds = int64_t(status.st_mtime);
  return true;
}

// Atomic because the test setter may replace it while a search reads it; the release store pairs
// with the acquire load in fileTime.
std::atomic<FileTimeFunction> g_fileTime{&systemFileTime};

/// The time, or false: a file or folder that cannot be examined counts as changed.
bool fileTime(const std::string &path, int64_t &seconds) {
  // Zeroed first, so a failing time function that leaves the output alone still yields 0.
  seconds = 0;
  return g_fileTime.load(std::memory_order_acquire)(path, seconds);
}

/// A fixed-size text member up to its first NUL, never beyond the array.
template <size_t N> std::string boundedText(const char (&text)[N]) {
  // The bound matters for a field filled to its last byte, which has no NUL to stop at.
  return std::string(text, ::strnlen(text, N));
}

/// Relative difference in single precision: 0 equal, 1 for a zero or opposite signs, else in (0, 1).
float relativeDifference(float a, float b) {
  // Has to precede the zero test, so that two zeros count as equal and never reach the division.
  if (a == b)
    return 0.0f;
  // Signs compared directly: a product of two tiny values can underflow to zero.
  if (a == 0.0f || b == 0.0f || std::signbit(a) != std::signbit(b))
    return 1.0f;
  // Ordering by signed value keeps the difference positive for negative pairs too: -100 and -200
  // give (-100 - -200) / 200 = 0.5, just as 100 and 200 do.
  const float larger = a > b ? a : b;
  const float smaller = a > b ? b : a;
  const float magnitude = std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b);
  return (larger - smaller) / magnitude;
}

// Compares an optional field: absent on both sides is no difference, present on one side only is
// the full difference 1, and otherwise the values decide.
float presence(bool hasP, float p, bool hasI, float i) {
  if (!hasP && !hasI)
    return 0.0f;
  if (hasP != hasI)
    return 1.0f;
  return relativeDifference(i, p);
}

/// Priorities outside 0..3 (a damaged options record) are taken as the nearest valid one.
int32_t clampedPriority(int32_t priority) {
  return priority < kPriorityIgnore ? kPriorityIgnore : (priority > kPriorityMatch ? kPriorityMatch : priority);
}

} // namespace

void ProfileMatcher::setFileTimeFunctionForTesting(FileTimeFunction function) {
  // A null function brings the system's file time back.
  g_fileTime.store(function ? function : &systemFileTime, std::memory_order_release);
}

ProfileMatcher::ProfileMatcher() {
  entries.max_load_factor(1.0f);
  folderStamps.max_load_factor(1.0f);
}

// Forces the next search to rescan: tableUsable tests `stale` before the skipChecks shortcut.
// Entries whose file time is unchanged are still reused by that scan.
void ProfileMatcher::invalidate() {
  ZICriticalSectionGuard guard(m_lock);
  stale = 1;
  changed = 1;
}

// Sums the weighted differences between profile p and image i, so a lower score is a better match
// and 0 is a perfect one. `maximum` receives the largest score possible under these priorities,
// which rateProfile needs to normalise. `valid` turns false when a field of priority Match differs
// at all.
float ProfileMatcher::scoreProfile(const ExifInfo &p, const ExifInfo &i, const int32_t *priorities, bool &valid,
                                   float &maximum) {
  float d[kMatchingPriorityCount];
  const bool sameDevice = trimSpaces(boundedText(p.make)) == trimSpaces(boundedText(i.make)) &&
                          trimSpaces(boundedText(p.model)) == trimSpaces(boundedText(i.model));
  d[0] = sameDevice ? 0.0f : 1.0f;
  // ISO counts only when both sides have it. Otherwise the exposure index takes its place, and the
  // term is 0 when neither side has that either.
  if (p.hasIso && i.hasIso)
    d[1] = relativeDifference(float(i.iso), float(p.iso));
  else
    d[1] = presence(p.hasExposureIndex, p.exposureIndex, i.hasExposureIndex, i.exposureIndex);
  d[2] = presence(p.hasCompression, float(p.compression), i.hasCompression, float(i.compression));
  // The image alone decides whether pixel size or resolution is compared. Each is the mean of two
  // differences: equal heights and widths of 6000 and 3000 give (0 + 0.5) / 2 = 0.25.
  if (i.hasExifDirectory == 1)
    d[3] = (relativeDifference(float(i.height), float(p.height)) + relativeDifference(float(i.width), float(p.width))) /
           2.0f;
  else
    d[3] = (relativeDifference(i.resolutionX, p.resolutionX) + relativeDifference(i.resolutionY, p.resolutionY)) / 2.0f;
  d[4] = presence(p.hasSharpness, float(p.sharpness), i.hasSharpness, float(i.sharpness));
  d[5] = presence(p.hasExposureTime, p.exposureTime, i.hasExposureTime, i.exposureTime);

  const std::string softwareP = trimSpaces(boundedText(p.software));
  const std::string softwareI = trimSpaces(boundedText(i.software));
  // Software differs only when both sides name one; a blank on either side costs nothing.
  const float software = (!softwareP.empty() && !softwareI.empty() && softwareP != softwareI) ? 1.0f : 0.0f;
  const float highIsoNR = presence(p.hasHighIsoNoiseReduction, float(p.highIsoNoiseReduction),
                                   i.hasHighIsoNoiseReduction, float(i.highIsoNoiseReduction));
  const float lightSource = presence(p.hasWhiteBalance, float(p.whiteBalance), i.hasWhiteBalance, float(i.whiteBalance));
  const float contrast = presence(p.hasContrast, float(p.contrast), i.hasContrast, float(i.contrast));
  const float saturation = presence(p.hasSaturation, float(p.saturation), i.hasSaturation, float(i.saturation));

  // Software goes into both score and maximum. With all priorities 0 and nothing else different, a
  // software mismatch gives score 1 of maximum 8, which rateProfile turns into 0.875.
  float score = software + 4.0f * highIsoNR + lightSource + contrast + saturation;
  // The unweighted terms at their largest: 4 for high-ISO NR and 1 for each of the other three.
  maximum = software + 7.0f;
  valid = true;
  for (int k = 0; k < kMatchingPriorityCount; ++k) {
    const int32_t priority = clampedPriority(priorities[k]);
    // Squaring spreads the priorities 0 to 3 into weights 0, 1, 4 and 9, so an ignored field adds
    // nothing to the score or the maximum.
    const float weight = float(priority * priority);
    score += weight * d[k];
    maximum += weight;
    // Only an exact 0 passes, so a NaN difference fails as well. The loop still runs on, which
    // keeps score and maximum complete.
    if (priority == kPriorityMatch && !(d[k] == 0.0f))
      valid = false;
  }
  return score;
}

// Rates one profile for an image: 1 is perfect, 0 means a Match field differs, and -1 means that
// EXIF data is missing on either side, so nothing could be compared. Example: ISO 200 against 400
// at priority 2, other priorities 0 and all else equal, scores 4 * 0.5 = 2 of 7 + 4 = 11 and rates
// 9 / 11, about 0.82.
float ProfileMatcher::rateProfile(const int32_t *priorities, uint32_t imageContentStamp, const ExifInfo &imageExif,
                                  const DeviceNoiseProfile &profile) {
  // A stamp of 0 was never computed and identifies no image.
  if (imageContentStamp != 0 && imageContentStamp == profile.imageStamp)
    return 1.0f;
  ExifInfo profileExif;
  profileExif.clear();
  profileExif.readFromExifData(profile.exifBlock.data(), int64_t(profile.exifBlock.size()));
  if (!profileExif.valid || !imageExif.valid)
    return -1.0f;
  bool valid = true;
  float maximum = 0.0f;
  const float score = scoreProfile(profileExif, imageExif, priorities, valid, maximum);
  if (!valid)
    return 0.0f;
  if (maximum != 0.0f)
    return (maximum - score) / maximum;
  return 1.0f;
}

// Rebuilds the table for folderPath, which the caller sets beforehand. The lock must be recursive,
// since findMatchingProfile already holds it when searchOnce calls this.
void ProfileMatcher::scanFolder() {
  ZICriticalSectionGuard guard(m_lock);
  std::vector<std::string> folders;
  listFolderRecursive(folders, folderPath);
  // Folder times are taken before the files are listed, so a change made during the scan can still
  // show up as a different time in tableUsable.
  folderStamps.clear();
  for (const std::string &folder : folders) {
    int64_t time = 0;
    folderStamps[folder] = fileTime(folder, time) ? time : 0;
  }

  std::vector<std::string> files;
  listFolder(files, folderPath, "*.dnp", true);
  // Built beside the old table, so unchanged entries can be copied over while deleted files simply
  // drop out.
  std::unordered_map<std::string, MatchEntry> table;
  table.max_load_factor(1.0f);
  for (const std::string &file : files) {
    int64_t time = 0;
    const bool known = fileTime(file, time);
    const auto old = entries.find(file);
    // An unchanged time spares loading the profile again. A file whose time cannot be read is
    // always loaded afresh.
    if (known && old != entries.end() && old->second.stamp == time) {
      table[file] = old->second;
      continue;
    }
    // A fresh record per file, so nothing of a previous profile can leak into this entry.
    auto profile = std::make_unique<DeviceNoiseProfile>();
    bool needsRebuild = false;
    // An unreadable profile is left out without ending the scan. Having no entry, it is tried
    // again at the next one.
    if (profile->loadFromFile(file.c_str(), needsRebuild) != 0)
      continue;
    MatchEntry entry;
    entry.path = file;
    entry.stamp = known ? time : 0;
    entry.exif.clear();
    entry.exif.readFromExifData(profile->exifBlock.data(), int64_t(profile->exifBlock.size()));
    entry.sourceContentStamp = profile->imageStamp;
    entry.quality = profile->quality();
    table[file] = entry;
  }
  entries.swap(table);
  changed = 1;
  // Cleared only now that the new table is in place.
  stale = 0;
}

// Tells whether the table can serve a search of `folder` without a rescan. The caller holds the
// lock. A stale table, another folder or missing folder times rule it out before any shortcut
// applies.
bool ProfileMatcher::tableUsable(const std::string &folder) const {
  if (stale || folderPath != folder || folderStamps.empty())
    return false;
  // searchOnce arms this, so the first search after skipChecks is switched on still goes through
  // the checks below.
  if (skipChecks && skipChecksArmed)
    return true;
  if (entries.size() < kTrustFolderTimesEntries)
    return false;
  // Only folder times are compared here. Rewriting a file in place need not change its folder's
  // time, so findMatchingProfile checks the chosen file itself afterwards.
  for (const auto &item : folderStamps) {
    int64_t time = 0;
    // A recorded 0 means the folder could not be examined: it counts as changed.
    if (item.second == 0 || !fileTime(item.first, time) || time != item.second)
      return false;
  }
  return true;
}

// Runs one pass over the table, rescanning first if needed, and hands back the best entry's path
// along with the time recorded for it. The caller holds the lock and compares that time with the
// file's current one.
AutoMatchResult ProfileMatcher::searchOnce(const int32_t *priorities, const ImageIO &image, bool useFirstWhenNone,
                                           const std::string &folder, std::string &path, int64_t &bestStamp) {
  path.clear();
  if (!tableUsable(folder)) {
    // Must be set before the scan, which reads the folder from this member.
    folderPath = folder;
    scanFolder();
  }
  folderPath = folder;
  // Takes effect from the next search; with skipChecks off it disarms the shortcut again.
  skipChecksArmed = skipChecks;
  if (entries.empty())
    return AutoMatchResult::NoProfiles;

  const bool imageHasExif = image.exifInfo.valid != 0;
  const uint32_t imageStamp = image.contentStamp;
  const MatchEntry *best = nullptr;
  float bestScore = FLT_MAX;
  float bestQuality = -1.0f;
  for (const auto &item : entries) {
    const MatchEntry &entry = item.second;
    // An entry without valid EXIF keeps FLT_MAX and so loses to any scored entry; among such
    // entries quality decides.
    float score = FLT_MAX;
    if (imageStamp != 0 && entry.sourceContentStamp == imageStamp) {
      // A profile built from this very image gets the best possible score, without its EXIF or the
      // Match priorities being looked at.
      score = 0.0f;
    } else if (!imageHasExif) {
      // Without EXIF only a profile built from this image can be chosen.
      continue;
    } else if (entry.exif.valid) {
      bool valid = true;
      float maximum = 0.0f;
      score = scoreProfile(entry.exif, image.exifInfo, priorities, valid, maximum);
      if (!valid)
        continue;
    }
    // Equal scores are settled by quality: at score 2 each, quality 0.8 replaces 0.6. If quality
    // ties too, the entry met first stays, and the map's order is unspecified.
    if (score < bestScore || (score == bestScore && entry.quality > bestQuality)) {
      best = &entry;
      bestScore = score;
      bestQuality = entry.quality;
    }
  }
  if (!best) {
    // Comes before the fallback, so an image without EXIF never receives an arbitrary profile,
    // even with useFirstWhenNone.
    if (!imageHasExif)
      return AutoMatchResult::NoExif;
    if (!useFirstWhenNone)
      return AutoMatchResult::NoSuitableProfile;
    // "First" means first in the hash map's order, which is neither alphabetical nor stable across
    // rescans.
    best = &entries.begin()->second;
  }
  path = best->path;
  bestStamp = best->stamp;
  return AutoMatchResult::Found;
}

// Searches, then confirms that the chosen file still has the time recorded in the table. If not,
// the table is marked stale and the search repeated. The lock is held throughout, so no other
// search can swap the table in between.
AutoMatchResult ProfileMatcher::findMatchingProfile(const int32_t *priorities, const ImageIO *image,
                                                    bool useFirstWhenNone, const std::string &folder,
                                                    std::string &path) {
  path.clear();
  if (!image)
    return AutoMatchResult::NoImage;
  ZICriticalSectionGuard guard(m_lock);
  for (int repeat = 0;; ++repeat) {
    int64_t bestStamp = 0;
    const AutoMatchResult result = searchOnce(priorities, *image, useFirstWhenNone, folder, path, bestStamp);
    if (result != AutoMatchResult::Found)
      return result;
    int64_t time = 0;
    if (fileTime(path, time) && time == bestStamp)
      return result;
    // Overrides both skipChecks and trusted folder times, so the repeat really rescans and reloads
    // the changed file.
    stale = 1;
    changed = 1;
    // A file that keeps changing (or cannot be examined) must not make the search run forever.
    if (repeat == kMaxSearchRepeats)
      return result;
  }
}

// Does not clamp as scoreProfile does: a priority of 7 gives an empty text, not "Match".
std::string matchingPriorityName(int32_t priority) {
  switch (priority) {
  case kPriorityIgnore:
    return "Ignore";
  case kPriorityLow:
    return "Low";
  case kPriorityHigh:
    return "High";
  case kPriorityMatch:
    return "Match";
  default:
    return "";
  }
}

// Builds the user's message from an opening that names the image, if it has a name, and a reason
// chosen by the code. `folder` is used only when no profiles were found.
std::string autoMatchMessage(const std::string &imageName, const std::string &folder, AutoMatchResult code,
                             const ImageIO *image) {
  std::string text = imageName.empty()
                         ? std::string("Zolt Image tried to find a matching profile for the input image.\n")
                         : "Zolt Image tried to find a matching profile for the image:\n " + imageName + "\n\n";
  switch (code) {
  case AutoMatchResult::NoSuitableProfile:
    // A readable ISO rate rules out the second reason, so the short text is used; a null image
    // gets the long one.
    if (image && image->exifInfo.valid && image->exifInfo.hasIso)
      text += "Zolt Image could not find a device noise profile that matches this image.\n\nPossible reason:\n\n"
              "- the folder used for profile matching contains no suitable profiles\n"
              "  (please check the profile matching settings in Zolt Image Preferences).";
    else
      text += "Zolt Image could not find a device noise profile that matches this image.\n\nPossible reasons:\n\n"
              "- the folder used for profile matching contains no suitable profiles\n"
              "  (please check the profile matching settings in Zolt Image Preferences);\n\n"
              "- the ISO rate is not available or not readable in the metadata of\n"
              "  the input image\n"
              "  (please check the availability of the ISO rate in the standard EXIF\n"
              "  section of the image).";
    break;
  case AutoMatchResult::NoExif:
    text += "Automatic profile matching is not possible because the input image contains no EXIF information\n"
            "or the image editor does not provide this information to Zolt Image plug-in.";
    break;
  case AutoMatchResult::NoImage:
    text += "Zolt Image could not match device noise profile because there is no image.";
    break;
  case AutoMatchResult::NoProfiles:
    text += "Zolt Image found no noise profiles in the folder used for matching:\n " + folder +
            "\n\nPlease either put some noise profiles to that folder or adjust its location\n"
            "(you can adjust its location in the Matching section \nin Zolt Image Preferences).";
    break;
  // Found has no reason to report and leaves just the opening.
  default:
    break;
  }
  return text;
}
