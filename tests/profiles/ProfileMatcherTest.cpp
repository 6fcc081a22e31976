// Profile matching: scores, the folder search, the final file check, the rating and the user texts.
#include "engine/profiles/ProfileMatcher.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "imageio/ImageIO.h"
#include "tests/profiles/ProfileMatcherFixtures.h"
#include "tests/profiles/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace matcher_fixtures;

namespace {

// Index 0 is the device, 1 the ISO, 3 the resolution and 5 the exposure time. The values run from
// 0 Ignore through 1 Low and 2 High to 3 Match; the scores expected below show weights of 1, 4 and
// 9 for the last three.
constexpr int32_t kDefaultPriorities[6] = {3, 2, 1, 1, 1, 1};

// Marked valid but otherwise empty, so that whatever a test does not set is absent on both sides
// and adds nothing to the score.
ExifInfo cleared() {
  ExifInfo e;
  e.clear();
  e.valid = 1;
  return e;
}

// ---------------------------------------------------------------------------------------------
// scoreProfile

TEST(ProfileMatcherScore, RelativeDifferenceAndPresenceRule) {
  // Exposure at Low (weight 1), everything else Ignore: the score is d_exposure itself.
  const int32_t priorities[6] = {0, 0, 0, 0, 0, 1};
  // The difference is relative to the larger magnitude: 400 against 800 gives 400 / 800 = 0.5, in
  // either order and for two negative values alike. Opposite signs count as 1, where -2 against 3
  // would otherwise give 5 / 3. A value present on one side only is also 1, and on neither side 0,
  // whatever the unused floats hold.
  struct Case {
    bool hasP;
    float p;
    bool hasI;
    float i;
    float expected;
  } const cases[] = {
      {true, 0.0f, true, 5.0f, 1.0f},     {true, -2.0f, true, 3.0f, 1.0f},  {true, 400.0f, true, 800.0f, 0.5f},
      {true, 800.0f, true, 400.0f, 0.5f}, {true, -4.0f, true, -2.0f, 0.5f}, {true, 3.0f, true, 3.0f, 0.0f},
      {false, 7.0f, false, 9.0f, 0.0f},   {true, 7.0f, false, 7.0f, 1.0f},  {false, 7.0f, true, 7.0f, 1.0f},
      // Opposite signs whose product underflows to zero still differ completely.
      {true, 1e-30f, true, -1e-30f, 1.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.hasP << " " << c.p << " / " << c.hasI << " " << c.i);
    ExifInfo p = cleared(), i = cleared();
    p.hasExposureTime = c.hasP, p.exposureTime = c.p;
    i.hasExposureTime = c.hasI, i.exposureTime = c.i;
    // Both outputs start at wrong values, so the checks prove that scoreProfile sets them. The
    // maximum of 8 is 7 for the terms without a priority plus 1 for exposure at Low; it does not
    // depend on the values compared.
    bool valid = false;
    float maximum = 0;
    EXPECT_FLOAT_EQ(ProfileMatcher::scoreProfile(p, i, priorities, valid, maximum), c.expected);
    EXPECT_TRUE(valid);
    EXPECT_FLOAT_EQ(maximum, 8.0f);
  }
}

TEST(ProfileMatcherScore, DeviceMatchComparesTrimmedCaseSensitiveTexts) {
  struct Case {
    const char *make;
    const char *model;
    bool valid;
  } const cases[] = {
      {"Canon", "EOS 5D", true},  {"  Canon ", " EOS 5D  ", true}, {"canon", "EOS 5D", false},
      {"Canon", "EOS 6D", false}, {"Nikon", "EOS 5D", false},      {"Canon", "EOS\t5D", false},
  };
  ExifInfo image = cleared();
  std::strcpy(image.make, "Canon");
  std::strcpy(image.model, "EOS 5D");
  const int32_t priorities[6] = {3, 0, 0, 0, 0, 0};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.make) + "|" + c.model);
    ExifInfo profile = cleared();
    std::strcpy(profile.make, c.make);
    std::strcpy(profile.model, c.model);
    // Starts at the opposite of the expected result, so an output left untouched fails the case.
    bool valid = !c.valid;
    float maximum = 0;
    const float score = ProfileMatcher::scoreProfile(profile, image, priorities, valid, maximum);
    EXPECT_EQ(valid, c.valid);
    // Besides clearing valid, a device mismatch costs the full Match weight, 9 × 1.
    EXPECT_FLOAT_EQ(score, c.valid ? 0.0f : 9.0f);
  }
}

TEST(ProfileMatcherScore, UnweightedTermsAndSoftwareInMaximum) {
  const int32_t priorities[6] = {0, 2, 0, 0, 0, 0};
  ExifInfo p = cleared(), i = cleared();
  p.hasIso = i.hasIso = 1;
  p.iso = 800;
  i.iso = 400;
  bool valid = false;
  float maximum = 0;
  // ISO High: 4 × 0.5; nothing else present.
  EXPECT_FLOAT_EQ(ProfileMatcher::scoreProfile(p, i, priorities, valid, maximum), 2.0f);
  EXPECT_FLOAT_EQ(maximum, 7.0f + 4.0f);

  std::strcpy(p.software, "Firmware 1.0");
  std::strcpy(i.software, "Firmware 1.1");
  p.hasHighIsoNoiseReduction = 1; // one side only: 4 × 1
  p.hasWhiteBalance = i.hasWhiteBalance = 1;
  p.whiteBalance = 2;
  i.whiteBalance = 4; // rd 0.5
  // ISO adds 4 × 0.5 = 2, the differing software 1, noise reduction 4 and white balance 0.5.
  // Software enters the maximum only when both sides have a text, which raises it from 11 to 12;
  // the other terms without a priority are already part of the 7.
  const float score = ProfileMatcher::scoreProfile(p, i, priorities, valid, maximum);
  EXPECT_FLOAT_EQ(score, 2.0f + 1.0f + 4.0f + 0.5f);
  EXPECT_FLOAT_EQ(maximum, 1.0f + 7.0f + 4.0f);

  // Software empty on one side does not count, and the maximum drops back.
  i.software[0] = 0;
  ProfileMatcher::scoreProfile(p, i, priorities, valid, maximum);
  EXPECT_FLOAT_EQ(maximum, 7.0f + 4.0f);
}

TEST(ProfileMatcherScore, IsoFallsBackToExposureIndexAndResolutionFollowsExifDirectory) {
  const int32_t isoOnly[6] = {0, 1, 0, 0, 0, 0};
  ExifInfo p = cleared(), i = cleared();
  p.hasIso = 1;
  p.iso = 400; // the image lacks the ISO: the exposure index decides
  // The ISO is compared only if both sides have it. Here the profile alone does, so the exposure
  // indices 100 and 200 decide with 0.5; the presence rule applied to the ISO itself would give 1.
  p.hasExposureIndex = i.hasExposureIndex = 1;
  p.exposureIndex = 100;
  i.exposureIndex = 200;
  bool valid = false;
  float maximum = 0;
  EXPECT_FLOAT_EQ(ProfileMatcher::scoreProfile(p, i, isoOnly, valid, maximum), 0.5f);

  const int32_t resolutionOnly[6] = {0, 0, 0, 1, 0, 0};
  ExifInfo a = cleared(), b = cleared();
  a.width = 4000, a.height = 3000, a.resolutionX = 300, a.resolutionY = 300;
  b.width = 2000, b.height = 3000, b.resolutionX = 300, b.resolutionY = 150;
  b.hasExifDirectory = 1; // the image's flag: pixel size, (0 + 0.5) / 2
  EXPECT_FLOAT_EQ(ProfileMatcher::scoreProfile(a, b, resolutionOnly, valid, maximum), 0.25f);
  b.hasExifDirectory = 0; // dots per inch, (0 + 0.5) / 2 as well but from the other pair
  // 300 against 75 differs by 225 / 300 = 0.75, and the mean with the equal horizontal pair is
  // 0.375. The pixel sizes would still give 0.25, so the result shows which pair was read.
  b.resolutionY = 75;
  EXPECT_FLOAT_EQ(ProfileMatcher::scoreProfile(a, b, resolutionOnly, valid, maximum), 0.375f);
}

TEST(ProfileMatcherScore, NotANumberUnderMatchExcludes) {
  ExifInfo p = cleared(), i = cleared();
  p.hasExposureTime = i.hasExposureTime = 1;
  p.exposureTime = std::numeric_limits<float>::quiet_NaN();
  i.exposureTime = 1.0f;
  const int32_t match[6] = {0, 0, 0, 0, 0, 3};
  // Comparisons with NaN are false, so a test such as "exclude if the difference is above 0" would
  // let this profile through. valid starts at true to catch that.
  bool valid = true;
  float maximum = 0;
  ProfileMatcher::scoreProfile(p, i, match, valid, maximum);
  EXPECT_FALSE(valid);
}

// ---------------------------------------------------------------------------------------------
// Search over a folder of profile files

const Shot kCanon400{"Canon", "EOS 5D", 400};
const Shot kCanon800{"Canon", "EOS 5D", 800};
const Shot kNikon400{"NIKON CORPORATION", "D750", 400};

// Each test gets its own folder with one sub-directory, and one matcher that keeps its table from
// one find to the next. path starts with a text, so a test that expects an empty path proves that
// the search cleared it.
class ProfileMatcherSearch : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    std::filesystem::create_directory(folder.file("sub"));
  }
  std::string add(const std::string &name, const Shot &shot, int32_t areaLevel = 5, uint32_t stamp = 0) {
    const std::string path = folder.file(name);
    // EXPECT and not ASSERT, because the fatal form returns without a value and does not compile
    // in a function that returns one.
    EXPECT_EQ(writeProfile(path, shot, areaLevel, stamp), 0);
    return path;
  }
  AutoMatchResult find(const int32_t *priorities, const Shot &shot, uint32_t stamp = 0, bool useFirst = false) {
    ImageIO image;
    makeImage(image, shot, stamp);
    return matcher.findMatchingProfile(priorities, &image, useFirst, folder.path(), path);
  }

  TempFolder folder;
  ProfileMatcher matcher;
  std::string path = "not emptied";
};

TEST_F(ProfileMatcherSearch, WinnerForPrioritySets) {
  // Area level 3 gives this file a lower quality than the two others. The first case thus shows
  // that score goes before quality: this one scores 0, canon800 scores 4 × 0.5 = 2 for its ISO.
  const std::string canon400 = add("canon400.dnp", kCanon400, 3);
  const std::string canon800 = add("sub/canon800.DNP", kCanon800, 5);
  const std::string nikon400 = add("sub/nikon400.dnp", kNikon400, 5);
  folder.write("notes.txt", "not a profile");
  folder.write("sub/broken.dnp", "garbage bytes that the reader refuses");
  // Refused unread: a 2 GB sparse file (read whole it took seconds) and a named pipe.
  std::filesystem::resize_file(folder.write("sub/huge.dnp", ""), uintmax_t{2} << 30);
  // Opening a pipe for reading blocks while it has no writer, so a search that tried to read this
  // one would hang.
  ASSERT_EQ(::mkfifo(folder.file("pipe.dnp").c_str(), 0600), 0);

  struct Case {
    const char *name;
    int32_t priorities[6];
    Shot image;
    AutoMatchResult result;
    std::string expected;
  } const cases[] = {
      {"defaults", {3, 2, 1, 1, 1, 1}, kCanon400, AutoMatchResult::Found, canon400},
      {"defaults 800", {3, 2, 1, 1, 1, 1}, kCanon800, AutoMatchResult::Found, canon800},
      // The device ignored, both ISO 400 profiles tie: the higher quality wins.
      {"iso match", {0, 3, 0, 0, 0, 0}, kCanon400, AutoMatchResult::Found, nikon400},
      {"iso high", {0, 2, 0, 0, 0, 0}, kCanon800, AutoMatchResult::Found, canon800},
      {"unknown device", {3, 0, 0, 0, 0, 0}, Shot{"Sony", "A7", 400}, AutoMatchResult::NoSuitableProfile, ""},
      {"iso nowhere", {0, 3, 0, 0, 0, 0}, Shot{"Canon", "EOS 5D", 1600}, AutoMatchResult::NoSuitableProfile, ""},
  };
  // The cases share one matcher and one path, so the last two also check that a path left from an
  // earlier hit is emptied.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find(c.priorities, c.image), c.result);
    EXPECT_EQ(path, c.expected);
  }
  EXPECT_EQ(matcher.entries.size(), 3u); // the refused file is left out, the upper-case name is in
  EXPECT_EQ(matcher.folderStamps.count(folder.file("sub")), 1u);
  EXPECT_EQ(matcher.stale, 0);
  EXPECT_EQ(matcher.changed, 1);
}

TEST_F(ProfileMatcherSearch, EqualScoreAndQualityGoesToFirstEnumerated) {
  add("a.dnp", kCanon400, 4);
  add("sub/b.dnp", kCanon400, 4);
  // Both files score 0 with the same quality. Which is first depends on the container, so the
  // expected path is taken from entries instead of naming a file.
  ASSERT_EQ(find(kDefaultPriorities, kCanon400), AutoMatchResult::Found);
  EXPECT_EQ(path, matcher.entries.begin()->first);
}

TEST_F(ProfileMatcherSearch, ProfileOfThisImageWinsDespiteExifAndMatch) {
  add("canon.dnp", kCanon800, 5); // scores above 0, and has the higher quality
  // The device differs under Match and the area level is the lowest, so only the equal stamp can
  // make this file win.
  const std::string own = add("sub/own.dnp", kNikon400, 1, 0xABCDu);
  EXPECT_EQ(find(kDefaultPriorities, kCanon400, 0xABCDu), AutoMatchResult::Found);
  EXPECT_EQ(path, own);
  // A stamp of 0 was never computed: it identifies nothing.
  add("sub/zero.dnp", kNikon400, 5, 0);
  // Image and zero.dnp now both carry stamp 0. If that counted as equal the Nikon file would win;
  // instead the EXIF comparison decides, and only the Canon file passes device Match.
  EXPECT_EQ(find(kDefaultPriorities, kCanon400, 0), AutoMatchResult::Found);
  EXPECT_EQ(path, folder.file("canon.dnp"));
}

TEST_F(ProfileMatcherSearch, NothingQualifiesAndFirstWhenNone) {
  add("a.dnp", kNikon400);
  add("sub/b.dnp", kCanon800);
  const Shot sony{"Sony", "A7", 400};
  EXPECT_EQ(find(kDefaultPriorities, sony), AutoMatchResult::NoSuitableProfile);
  EXPECT_EQ(path, "");
  // With useFirst the first entry replaces the refusal, even though its device does not match.
  EXPECT_EQ(find(kDefaultPriorities, sony, 0, true), AutoMatchResult::Found);
  EXPECT_EQ(path, matcher.entries.begin()->first);
}

TEST_F(ProfileMatcherSearch, EntriesWithoutExifCompeteThroughQuality) {
  // Both files get area level 5, so quality cannot explain the first result below.
  const std::string plain = add("plain.dnp", Shot{}, 5);
  add("sub/nikon.dnp", kNikon400, 5);
  // Device ignored; the Nikon scores finitely and wins over the profile without EXIF.
  const int32_t loose[6] = {0, 1, 0, 0, 0, 0};
  EXPECT_EQ(find(loose, kCanon400), AutoMatchResult::Found);
  EXPECT_EQ(path, folder.file("sub/nikon.dnp"));
  // Under device Match only the profile without EXIF is left.
  EXPECT_EQ(find(kDefaultPriorities, kCanon400), AutoMatchResult::Found);
  EXPECT_EQ(path, plain);
}

TEST_F(ProfileMatcherSearch, ImageWithoutExifOrNoImage) {
  add("a.dnp", kCanon400, 5);
  // useFirst is on and still the result is NoExif: the fallback does not cover an image without
  // EXIF. An equal content stamp does, as the next search shows, because it needs no EXIF on the
  // image.
  EXPECT_EQ(find(kDefaultPriorities, Shot{}, 0, true), AutoMatchResult::NoExif);
  EXPECT_EQ(path, "");
  const std::string own = add("sub/own.dnp", kNikon400, 1, 77);
  EXPECT_EQ(find(kDefaultPriorities, Shot{}, 77), AutoMatchResult::Found);
  EXPECT_EQ(path, own);
  EXPECT_EQ(matcher.findMatchingProfile(kDefaultPriorities, nullptr, false, folder.path(), path),
            AutoMatchResult::NoImage);
  EXPECT_EQ(path, "");
}

TEST_F(ProfileMatcherSearch, EmptyOrMissingFolder) {
  EXPECT_EQ(find(kDefaultPriorities, kCanon400), AutoMatchResult::NoProfiles);
  ImageIO image;
  const std::string missing = folder.file("missing");
  // A missing folder gives the same result as an empty one, even with useFirst on, since there is
  // no first entry to return. folderPath takes the new folder all the same.
  EXPECT_EQ(matcher.findMatchingProfile(kDefaultPriorities, &image, true, missing, path),
            AutoMatchResult::NoProfiles);
  EXPECT_EQ(matcher.folderPath, missing);
  EXPECT_NE(autoMatchMessage("", missing, AutoMatchResult::NoProfiles, &image).find("matching:\n " + missing + "\n\n"),
            std::string::npos);
}

/// Folder times unchanged by an added file: the shortcut trusts them from 100 entries on.
class ProfileMatcherShortcut : public ProfileMatcherSearch, public testing::WithParamInterface<int> {};

TEST_P(ProfileMatcherShortcut, AddedFileSeenOnlyBelowHundredEntries) {
  const int count = GetParam();
  // One file goes to the top folder and count - 1 copies of its bytes to the sub-directory. All
  // are Nikon profiles, so none can match the Canon image under device Match.
  const std::string filler = folder.file("filler.dnp");
  ASSERT_EQ(writeProfile(filler, kNikon400), 0);
  const std::string bytes = TempFolder::read(filler);
  for (int k = 1; k < count; ++k)
    folder.write("sub/filler" + std::to_string(k) + ".dnp", bytes);
  EXPECT_EQ(find(kDefaultPriorities, kCanon400), AutoMatchResult::NoSuitableProfile);
  ASSERT_EQ(matcher.entries.size(), size_t(count));

  struct stat before {};
  ASSERT_EQ(::stat(folder.path().c_str(), &before), 0);
  const std::string added = add("canon.dnp", kCanon400);
  // Adding a file moves the modification time of its folder. Putting back the times taken before
  // makes the folder look untouched, so canon.dnp is found only if the folder is really read
  // again.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.path().c_str(), times, 0), 0);

  const AutoMatchResult result = find(kDefaultPriorities, kCanon400);
  // What counts is the number of entries known before this search. With 100 the unchanged folder
  // time is believed and the new file is missed; with 99 the folder is read again, although there
  // are 100 profiles by now.
  if (count >= 100) {
    EXPECT_EQ(result, AutoMatchResult::NoSuitableProfile);
    // invalidate forces the rescan.
    matcher.invalidate();
    EXPECT_EQ(find(kDefaultPriorities, kCanon400), AutoMatchResult::Found);
  } else {
    EXPECT_EQ(result, AutoMatchResult::Found);
    EXPECT_EQ(path, added);
  }
}

// 99 is the last count that rescans and 100 the first that does not, so a limit shifted by one in
// either direction fails one of the two runs.
INSTANTIATE_TEST_SUITE_P(EntryCounts, ProfileMatcherShortcut, testing::Values(99, 100));

// ---------------------------------------------------------------------------------------------
// The final file check, through a double of the file-status query

struct StatusDouble {
  // Path of the one file whose time is falsified. It must be spelled exactly as the matcher passes
  // it, since the paths are compared as strings.
  std::string target;
  int queries = 0;
  std::string replacement; // written over the target at its second query
  bool alwaysNewer = false;
};
// Global because the hook is a plain function, which has no object to keep the state in.
StatusDouble g_double;

// Gives the real modification time in whole seconds, or false if stat fails, and alters it for the
// target only. By default the first query gets the true time, which ends up in the table; from the
// second on the answer is one second later, as if the file had been written since.
bool doubleFileTime(const std::string &path, int64_t &seconds) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return false;
  seconds = int64_t(status.st_mtime);
  if (path != g_double.target)
    return true;
  ++g_double.queries;
  if (g_double.alwaysNewer) {
    // The count grows with each query, so each answer is later than the one before and a check
    // never agrees with the time stored earlier.
    seconds += g_double.queries;
  } else if (g_double.queries >= 2) {
    // The rewrite happens once, so later reads find the replacement. The temporary stream closes
    // at the end of the statement, which gets all its bytes into the file before the matcher reads
    // it again.
    if (g_double.queries == 2)
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          .write(g_double.replacement.data(), std::streamsize(g_double.replacement.size()));
    seconds += 1; // the file changed after the table was made
  }
  return true;
}

class ProfileMatcherFileCheck : public ProfileMatcherSearch {
protected:
  // The base SetUp has to run as well, since it creates the sub-directory. Resetting g_double
  // starts the query count at 0 for each test.
  void SetUp() override {
    ProfileMatcherSearch::SetUp();
    g_double = StatusDouble{};
    ProfileMatcher::setFileTimeFunctionForTesting(&doubleFileTime);
  }
  // The hook is static and outlives the fixture; left in place, it would send the searches of
  // later tests through the double.
  void TearDown() override { ProfileMatcher::setFileTimeFunctionForTesting(nullptr); }
};

TEST_F(ProfileMatcherFileCheck, ChangedBestFileMakesTheSearchRunAgain) {
  const std::string best = add("best.dnp", kCanon400, 5);
  const std::string second = add("sub/second.dnp", kCanon800, 5);
  // The extension .tmp keeps this file out of the search; it only supplies the replacement bytes.
  const std::string other = folder.file("other.tmp");
  ASSERT_EQ(writeProfile(other, kNikon400), 0);
  g_double.target = best;
  g_double.replacement = TempFolder::read(other);
  // The first search picks best.dnp; its check finds it rewritten as a Nikon profile, so the fresh
  // search excludes it and returns the other Canon profile.
  EXPECT_EQ(find(kDefaultPriorities, kCanon400), AutoMatchResult::Found);
  EXPECT_EQ(path, second);
  // Shows that the entry was read again and not merely dropped: its make is now that of the
  // replacement.
  EXPECT_EQ(matcher.entries.at(best).exif.make, std::string("NIKON CORPORATION"));
}

TEST_F(ProfileMatcherFileCheck, FileChangingOnEveryQueryEndsAfterBoundedRepeats) {
  const std::string best = add("best.dnp", kCanon400, 5);
  g_double.target = best;
  g_double.alwaysNewer = true;
  // After a limited number of repeats the search still returns its best file, but leaves stale at
  // 1 because the table could not be brought in line with the file.
  EXPECT_EQ(find(kDefaultPriorities, kCanon400), AutoMatchResult::Found);
  EXPECT_EQ(path, best);
  EXPECT_EQ(matcher.stale, 1);
  EXPECT_LE(g_double.queries, 10);
}

// ---------------------------------------------------------------------------------------------
// rateProfile

TEST(ProfileMatcherRate, Cases) {
  ImageIO image;
  makeImage(image, kCanon400, 99);
  // Returns an owning pointer. Dereferencing it directly in the calls below is valid because the
  // temporary lives until the end of the full expression.
  auto profileOf = [](const Shot &shot, uint32_t stamp) {
    auto p = std::make_unique<DeviceNoiseProfile>();
    p->imageStamp = stamp;
    if (!shot.make.empty()) {
      const std::string block = exifBlock(shot);
      p->exifBlock.assign(block.data(), block.size());
    }
    return p;
  };
  const int32_t priorities[6] = {3, 2, 0, 0, 0, 0};
  // An equal non-zero stamp gives 1 although the device differs under Match. A profile without
  // EXIF gets -1, and two zero stamps do not change that. One excluded by Match gets 0, which
  // keeps it apart from one that cannot be compared.
  EXPECT_FLOAT_EQ(ProfileMatcher::rateProfile(priorities, 99, image.exifInfo, *profileOf(kNikon400, 99)), 1.0f);
  EXPECT_FLOAT_EQ(ProfileMatcher::rateProfile(priorities, 99, image.exifInfo, *profileOf(Shot{}, 5)), -1.0f);
  EXPECT_FLOAT_EQ(ProfileMatcher::rateProfile(priorities, 0, image.exifInfo, *profileOf(Shot{}, 0)), -1.0f);
  EXPECT_FLOAT_EQ(ProfileMatcher::rateProfile(priorities, 99, image.exifInfo, *profileOf(kNikon400, 5)), 0.0f);
  // ISO High: score 4 × 0.5; maximum 7 + 9 + 4.
  EXPECT_FLOAT_EQ(ProfileMatcher::rateProfile(priorities, 99, image.exifInfo, *profileOf(kCanon800, 5)),
                  (20.0f - 2.0f) / 20.0f);
  // EXIF is needed on the image side too: the stamps 99 and 5 differ and there is nothing to
  // compare, so the rating is -1.
  ExifInfo none;
  none.clear();
  EXPECT_FLOAT_EQ(ProfileMatcher::rateProfile(priorities, 99, none, *profileOf(kCanon400, 5)), -1.0f);
}

// ---------------------------------------------------------------------------------------------
// Names and messages

TEST(ProfileMatcherText, PriorityNames) {
  const char *const expected[] = {"Ignore", "Low", "High", "Match"};
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(matchingPriorityName(k), expected[k]);
  // The values just outside 0 to 3 give an empty text.
  EXPECT_EQ(matchingPriorityName(4), "");
  EXPECT_EQ(matchingPriorityName(-1), "");
}

TEST(ProfileMatcherText, Messages) {
  ImageIO withIso, withoutIso;
  makeImage(withIso, kCanon400);
  makeImage(withoutIso, Shot{"Canon", "EOS 5D", 0});
  // This image has EXIF and lacks only the ISO, so the additional reason expected below stems from
  // the missing ISO and not from missing EXIF.
  ASSERT_TRUE(withoutIso.exifInfo.valid);
  EXPECT_EQ(autoMatchMessage("", "", AutoMatchResult::NoProfiles, &withIso),
            "Zolt Image tried to find a matching profile for the input image.\n"
            "Zolt Image found no noise profiles in the folder used for matching:\n \n\n"
            "Please either put some noise profiles to that folder or adjust its location\n"
            "(you can adjust its location in the Matching section \nin Zolt Image Preferences).");
  EXPECT_EQ(autoMatchMessage("/img/a.jpg", "/p", AutoMatchResult::NoImage, nullptr),
            "Zolt Image tried to find a matching profile for the image:\n /img/a.jpg\n\n"
            "Zolt Image could not match device noise profile because there is no image.");
  EXPECT_EQ(autoMatchMessage("", "/p", AutoMatchResult::NoExif, nullptr),
            "Zolt Image tried to find a matching profile for the input image.\n"
            "Automatic profile matching is not possible because the input image contains no EXIF information\n"
            "or the image editor does not provide this information to Zolt Image plug-in.");
  const std::string reason = autoMatchMessage("", "/p", AutoMatchResult::NoSuitableProfile, &withIso);
  // With an ISO there is a single reason and a singular heading; without one the ISO reason is
  // added and the heading turns plural. A null image gets the same text as an image without ISO.
  EXPECT_NE(reason.find("Possible reason:\n\n"), std::string::npos);
  EXPECT_EQ(reason.find("ISO rate"), std::string::npos);
  const std::string reasons = autoMatchMessage("", "/p", AutoMatchResult::NoSuitableProfile, &withoutIso);
  EXPECT_NE(reasons.find("Possible reasons:\n\n"), std::string::npos);
  EXPECT_NE(reasons.find("  section of the image)."), std::string::npos);
  EXPECT_EQ(autoMatchMessage("", "/p", AutoMatchResult::NoSuitableProfile, nullptr), reasons);
  EXPECT_EQ(autoMatchMessage("", "/p", AutoMatchResult::Found, &withIso),
            "Zolt Image tried to find a matching profile for the input image.\n");
}

} // namespace
