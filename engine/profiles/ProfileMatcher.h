// Profile matching by EXIF: the folder table of profile summaries, the search, the rating and its cache file.
#pragma once

#include "engine/foundation/ZICommonCriticalSection.h"
#include "imageio/ExifInfo.h"

#include <cstdint>
#include <string>
#include <unordered_map>

class DeviceNoiseProfile;
class ImageIO;
class MemFile;

/// How much one compared property counts; the weight is the square of the value.
enum MatchingPriority : int32_t {
  kPriorityIgnore = 0,
  kPriorityLow = 1,
  kPriorityHigh = 2,
  kPriorityMatch = 3, ///< a profile whose property differs at all is excluded
};

/// Number of priorities in a priorities record: device, ISO, compression, resolution, sharpness, exposure.
constexpr int kMatchingPriorityCount = 6;

enum class AutoMatchResult : int32_t {
  Found = 0,
  NoSuitableProfile = 1,
  NoExif = 2,
  NoImage = 3,
  NoProfiles = 4,
};

/// The summary of one profile file.
struct MatchEntry {
  std::string path;
  int64_t stamp = 0; ///< modification time in whole seconds when the entry was made
  ExifInfo exif{};   ///< the profile's EXIF block parsed; cleared when it has none
  uint32_t sourceContentStamp = 0;
  float quality = -1.0f; ///< -1 in a new, unfilled entry
};

/// File-status query: the modification time of `path` in whole seconds; false when it cannot be examined.
using FileTimeFunction = bool (*)(const std::string &path, int64_t &seconds);

/// The one matcher of a plug-in load: a table of profile summaries for one folder, refreshed only
/// where files or folders changed, kept between runs in the cache file. Thread-safe: every operation
/// on the matcher's state takes its own recursive lock; `rateProfile` and `scoreProfile` read no state.
/// The fields are public for the cache and diagnostics; read them only while no other thread uses it.
class ProfileMatcher {
public:
  ProfileMatcher();
  ProfileMatcher(const ProfileMatcher &) = delete;
  ProfileMatcher &operator=(const ProfileMatcher &) = delete;

  /// The next search rescans the folder.
  void invalidate();

  /// The best profile under `folder` for the image; `path` is emptied first and set for Found.
  /// `priorities` points to six values (device, ISO, compression, resolution, sharpness, exposure).
  AutoMatchResult findMatchingProfile(const int32_t *priorities, const ImageIO *image, bool useFirstWhenNone,
                                      const std::string &folder, std::string &path);

  /// -1 to 1: 1 built from this image, -1 either side without EXIF, 0 excluded by a Match priority.
  static float rateProfile(const int32_t *priorities, uint32_t imageContentStamp, const ExifInfo &imageExif,
                           const DeviceNoiseProfile &profile);

  /// The mismatch score (0 perfect); `valid` false when a Match property differs; `maximum` the largest
  /// score possible with these priorities.
  static float scoreProfile(const ExifInfo &profileExif, const ExifInfo &imageExif, const int32_t *priorities,
                            bool &valid, float &maximum);

  /// Rebuilds both tables for `folderPath`.
  void scanFolder();

  /// Writes the cache file layout at the file's position (nothing when a table or text exceeds the
  /// format's 16-bit limits).
  void saveCache(MemFile &file);
  /// Replaces path, flags and tables by the file's content; a bad file empties the tables.
  void loadCache(MemFile &file);

  /// Test seam: the one file-status query the matcher uses (null restores the system's).
  static void setFileTimeFunctionForTesting(FileTimeFunction function);

  std::string folderPath;
  std::unordered_map<std::string, MatchEntry> entries;
  std::unordered_map<std::string, int64_t> folderStamps;
  uint8_t skipChecksArmed = 0;
  uint8_t changed = 1;
  uint8_t stale = 0;
  uint8_t skipChecks = 0;

private:
  bool tableUsable(const std::string &folder) const;
  AutoMatchResult searchOnce(const int32_t *priorities, const ImageIO &image, bool useFirstWhenNone,
                             const std::string &folder, std::string &path, int64_t &bestStamp);
  void markBadCache();

  mutable ZICommonCriticalSection m_lock;
};

/// "Ignore", "Low", "High", "Match" for 0 to 3, else empty.
std::string matchingPriorityName(int32_t priority);

/// The user text for a search that did not return Found (`image` may be null).
std::string autoMatchMessage(const std::string &imageName, const std::string &folder, AutoMatchResult code,
                             const ImageIO *image);
