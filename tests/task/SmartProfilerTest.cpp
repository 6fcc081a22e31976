// Smart Profile: the choice between the candidates, the searched folder, and the folder test of
// stored profiles.
#include "task/SmartProfiler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Any ordered comparison with NaN is false and NaN differs even from itself, so a table row
// holding it shows which side the choice falls on when the mismatch is no usable number. The NaN
// row with kind 0 expects the built profile.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Row of the choice table. The fields after the name follow the argument order of
// chooseSmartProfile, and the rows are filled by position, so a field moved here must move in the
// table too, or neighbouring integers swap without an error.
struct ChoiceCase {
  const char *name;
  bool stopped;
  // 0 marks a found match. The rows with 1 or 4 have no match to offer, so the outcome then rests
  // on the built profile alone.
  int32_t autoMatchResult;
  // Counts next to a found match: with autoMatchResult 0 and a 1 or 2 here, the match is still
  // treated as unusable.
  int32_t matchedLoadResult;
  bool rebuildFailed;
  // Without a match, 1 and 16 are still good enough to choose the built profile, while 2 and 4
  // leave nothing to choose. Next to a usable match, 16 and 32 lose to it.
  int32_t autoProfileResult;
  // Decides when both candidates are usable: 0 goes by the mismatch, 1 takes a profile built with
  // result 1, 2 keeps the match. Other values such as 7 and -1 choose nothing there, yet 7 still
  // gets the match when the build gave 4 or 16.
  int32_t kind;
  // Matters for kind 0 with build result 1. The limit itself belongs to the built profile: 0.49
  // keeps the match, 0.5 does not, and neither do infinity and NaN.
  float mismatch;
  SmartProfileChoice expected;
};

constexpr SmartProfileChoice kNone = SmartProfileChoice::None;
constexpr SmartProfileChoice kAuto = SmartProfileChoice::AutoProfile;
constexpr SmartProfileChoice kMatch = SmartProfileChoice::AutoMatch;

// Rows come in groups that change one input at a time. Kind 0 with mismatch 0.9 shows the use of
// this: build result 8 gives the match, although the same mismatch lies beyond the 0.5 limit that
// applies to result 1.
const ChoiceCase kChoiceCases[] = {
    // A 50 x 50 image has no area (4): a usable match wins whatever the kind.
    {"small image, kind 0", false, 0, 0, false, 4, 0, 0.9f, kMatch},
    {"small image, kind 1", false, 0, 0, false, 4, 1, 0.9f, kMatch},
    {"small image, kind 2", false, 0, 0, false, 4, 2, 0.9f, kMatch},
    {"small image, kind 7", false, 0, 0, false, 4, 7, 0.9f, kMatch},
    {"kind 1, area warning 8", false, 0, 0, false, 8, 1, 0.9f, kMatch},
    {"kind 1, built 1", false, 0, 0, false, 1, 1, 0.0f, kAuto},
    {"kind 0, mismatch 0.49", false, 0, 0, false, 1, 0, 0.49f, kMatch},
    {"kind 0, mismatch 0.5", false, 0, 0, false, 1, 0, 0.5f, kAuto},
    {"kind 0, mismatch NaN", false, 0, 0, false, 1, 0, kNaN, kAuto},
    {"kind 0, mismatch infinite", false, 0, 0, false, 1, 0, std::numeric_limits<float>::infinity(), kAuto},
    {"kind 0, area warning 8", false, 0, 0, false, 8, 0, 0.9f, kMatch},
    {"kind 2, built 1", false, 0, 0, false, 1, 2, 0.9f, kMatch},
    {"kind 2, area warning 8", false, 0, 0, false, 8, 2, 0.9f, kMatch},
    {"warning 16, kind 1", false, 0, 0, false, 16, 1, 0.9f, kMatch},
    {"warning 32, kind 0", false, 0, 0, false, 32, 0, 0.9f, kMatch},
    {"warning 16, kind 7", false, 0, 0, false, 16, 7, 0.9f, kMatch},
    {"build failed 2, match usable", false, 0, 0, false, 2, 1, 0.9f, kMatch},
    {"no profiles, warning 16", false, 4, 0, false, 16, 2, kNaN, kAuto},
    {"load failed, warning 16", false, 0, 2, false, 16, 2, kNaN, kAuto},
    {"rebuild failed, warning 16", false, 0, 0, true, 16, 2, kNaN, kAuto},
    {"no suitable profile, built 1", false, 1, 0, false, 1, 0, kNaN, kAuto},
    {"no match, failed 2", false, 4, 0, false, 2, 0, kNaN, kNone},
    {"no match, no area 4", false, 1, 0, false, 4, 1, kNaN, kNone},
    {"load failed, no area 4", false, 0, 1, false, 4, 2, kNaN, kNone},
    {"stopped, both usable", true, 0, 0, false, 1, 1, 0.0f, kNone},
    {"stopped, match only", true, 0, 0, false, 4, 2, 0.0f, kNone},
    {"kind 7, both usable", false, 0, 0, false, 1, 7, 0.1f, kNone},
    {"kind -1, both usable", false, 0, 0, false, 8, -1, 0.1f, kNone},
};

TEST(SmartProfileChoice, FollowsTheResultsKindAndMismatch) {
  for (const ChoiceCase &c : kChoiceCases) {
    SCOPED_TRACE(c.name);
    // The choice works on plain values, so no image, profile or runner is needed. EXPECT lets the
    // loop go on after a failing row, and the trace names that row.
    EXPECT_EQ(chooseSmartProfile(c.stopped, c.autoMatchResult, c.matchedLoadResult, c.rebuildFailed,
                                 c.autoProfileResult, c.kind, c.mismatch),
              c.expected);
  }
}

// A path, the switch for searching beside the source, and the folder the runner must end up with;
// "/profiles" is the fallback handed to each runner.
struct SearchFolderCase {
  const char *sourcePath;
  bool searchSourceFolder;
  const char *expected;
};

TEST(SmartProfiler, SearchesTheSourceFolderOnlyForASourceFile) {
  const SearchFolderCase cases[] = {
      {"/photos/2020/a.jpg", true, "/photos/2020"},
      {"/a.jpg", true, "/"},
      {"a.jpg", true, "."},
      {"/photos/2020/a.jpg", false, "/profiles"},
      // A host image has no file: its empty path must not turn into the current folder.
      {"", true, "/profiles"},
      {"", false, "/profiles"},
  };
  // The runner gets pointers to the target and the kind, so both are declared outside the loop and
  // outlive each runner.
  DeviceNoiseProfile target;
  const int kind = 0;
  const int32_t priorities[6] = {3, 2, 1, 1, 1, 1};
  for (const SearchFolderCase &c : cases) {
    SCOPED_TRACE(c.sourcePath);
    // The folder is already settled by the constructor: the test reads it without calling run(),
    // which is why null pointers will do for the other inputs.
    SmartProfiler runner(nullptr, &target, nullptr, &kind, priorities, c.sourcePath, "/profiles", c.searchSourceFolder);
    EXPECT_EQ(runner.searchFolder, c.expected);
  }
}

TEST(SmartProfiler, StartsWithCopiesOfTheTargetAndTheConstructorsValues) {
  DeviceNoiseProfile target;
  // A value set by hand and a refreshed checksum make the copies recognisable: both candidates
  // must show colour mode 2, and the match candidate the same checksum.
  target.colorMode = 2;
  target.updateChecksum();
  const int kind = 1;
  const int32_t priorities[6] = {3, 0, 1, 2, 1, 0};
  SmartProfiler runner(nullptr, &target, nullptr, &kind, priorities, "/x/y.tif", "/m", false);
  EXPECT_EQ(runner.autoProfileCandidate.colorMode, 2);
  EXPECT_EQ(runner.autoMatchCandidate.colorMode, 2);
  EXPECT_EQ(runner.autoMatchCandidate.checksum, target.checksum);
  EXPECT_EQ(runner.kind, 1);
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(runner.priorities[k], priorities[k]);
  // The result starts at 1, the same number a successful build gives, so it says nothing about a
  // build until a run has taken place.
  EXPECT_EQ(runner.autoProfileResult, 1);
  EXPECT_FALSE(runner.autoProfileChosen);
  for (int64_t v : runner.area)
    EXPECT_EQ(v, -1);
  // Without an image the run chooses nothing and leaves the target alone.
  EXPECT_FALSE(runner.run());
  EXPECT_EQ(target.colorMode, 2);
}

/// Creates `relative` (with its folders) under `root` holding a few bytes.
void touch(const QString &root, const QString &relative) {
  const QString path = root + "/" + relative;
  // Opening a file for writing creates the file but not its missing folders, so the path is made
  // first.
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  // A failed ASSERT leaves only this helper; the calling test carries on and its later checks then
  // fail as well.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
}

// Takes the existing path first and the new link second, as symlink does. The names are encoded to
// the bytes the file system expects.
void makeLink(const QString &target, const QString &linkPath) {
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()), 0);
}

TEST(HasProfilesInFolder, FindsProfilesAnywhereInTheTree) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = dir.path();
  QDir().mkpath(root + "/a/b/c");
  QDir().mkpath(root + "/other");
  touch(root, "a/b/notes.txt");
  // Near miss: the extension has to be the last one, so "profile.dnp.bak" does not count.
  touch(root, "other/profile.dnp.bak");
  EXPECT_FALSE(hasProfilesInFolder(root));
  touch(root, "a/b/c/deep.dnp");
  EXPECT_TRUE(hasProfilesInFolder(root));
  // The search also looks at files lying directly in the folder it starts from.
  EXPECT_TRUE(hasProfilesInFolder(root + "/a/b/c"));
  EXPECT_FALSE(hasProfilesInFolder(root + "/other"));
}

TEST(HasProfilesInFolder, IgnoresLetterCaseAndFoldersNamedLikeProfiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A folder whose name ends in .dnp is no profile, but it must still be entered: the file added
  // below lies inside it.
  QDir().mkpath(dir.path() + "/fake.dnp/inner");
  EXPECT_FALSE(hasProfilesInFolder(dir.path()));
  touch(dir.path(), "fake.dnp/inner/A.DNP");
  EXPECT_TRUE(hasProfilesInFolder(dir.path()));
}

TEST(HasProfilesInFolder, MissingOrEmptyFolderOrAFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EXPECT_FALSE(hasProfilesInFolder(dir.path() + "/missing"));
  EXPECT_FALSE(hasProfilesInFolder(QString()));
  EXPECT_FALSE(hasProfilesInFolder(dir.path()));
  touch(dir.path(), "single.dnp");
  // The path names a profile file, not a folder, so there is nothing to search, although its
  // parent folder gives true.
  EXPECT_FALSE(hasProfilesInFolder(dir.path() + "/single.dnp"));
  EXPECT_TRUE(hasProfilesInFolder(dir.path()));
}

TEST(HasProfilesInFolder, EndsOnALinkLoopWithoutProfiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = dir.path();
  QDir().mkpath(root + "/a/b");
  // Following this link leads back to the root, so the path a/b/up/a/b/up could grow without end;
  // the second link closes a shorter loop inside a.
  makeLink(root, root + "/a/b/up");
  makeLink(root + "/a", root + "/a/again");
  EXPECT_FALSE(hasProfilesInFolder(root));
  EXPECT_FALSE(hasProfilesInFolder(root + "/a/b"));
}

TEST(HasProfilesInFolder, FollowsLinkedFolders) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = dir.path();
  QDir().mkpath(root + "/tree/sub");
  // Lies outside the searched tree, so the first check is false and the link alone makes the file
  // reachable.
  touch(root, "elsewhere/deeper/linked.dnp");
  EXPECT_FALSE(hasProfilesInFolder(root + "/tree"));
  makeLink(root + "/elsewhere", root + "/tree/sub/link");
  EXPECT_TRUE(hasProfilesInFolder(root + "/tree"));
}

TEST(HasProfilesInFolder, EndsOnWideTreesAndUnreadableFolders) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = dir.path();
  // Makes 400 branches of two folders each, 800 folders to walk.
  for (int k = 0; k < 400; ++k)
    QDir().mkpath(root + QString("/f%1/g").arg(k));
  QDir().mkpath(root + "/locked/inside");
  touch(root, "locked/inside/hidden.dnp");
  QFile::setPermissions(root + "/locked", QFileDevice::Permissions());
  // Root reads the folder anyway; either way the walk ends.
  EXPECT_EQ(hasProfilesInFolder(root), ::geteuid() == 0);
  // Gives the access back before the test ends: the last check needs to read the folder, and so
  // does the removal of the temporary folder.
  QFile::setPermissions(root + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  EXPECT_TRUE(hasProfilesInFolder(root));
}

} // namespace
