// ZITask synchronous runs: runFiltration's pending steps and render, runSmartProfile.
#include "task/ZITask.h"

#include "engine/profiles/ExifDescriptions.h"
#include "host/core/StringConversion.h"
#include "tests/support/SceneFixtures.h"
#include "tests/task/ZITaskFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

/// The stored fields of two profiles (all but the sample and EXIF pointers) are equal.
bool sameProfileBytes(const DeviceNoiseProfile &a, const DeviceNoiseProfile &b) {
  // Two ranges are compared, from samplePlaneSizes up to exifBlock and from deviceName through the
  // checksum. Pointers are left out because equal profiles may hold them at different addresses.
  // This depends on the field order of the struct: a field placed outside both ranges would go
  // unchecked.
  const size_t first = offsetof(DeviceNoiseProfile, samplePlaneSizes);
  const size_t exif = offsetof(DeviceNoiseProfile, exifBlock);
  const size_t names = offsetof(DeviceNoiseProfile, deviceName);
  const size_t end = offsetof(DeviceNoiseProfile, checksum) + sizeof(uint32_t);
  const auto *pa = reinterpret_cast<const unsigned char *>(&a);
  const auto *pb = reinterpret_cast<const unsigned char *>(&b);
  return std::memcmp(pa + first, pb + first, exif - first) == 0 &&
         std::memcmp(pa + names, pb + names, end - names) == 0;
}

/// The scene with its planted flat patch, as a host would hand it over: pixels and an EXIF block.
void loadScene(ZITask &task, bool withExif) {
  makeSceneImage(*task.source, 320, 240, kSampleUInt8);
  // The checksum comes after the pixels, so that it covers the finished image.
  task.source->updateChecksum();
  if (withExif) {
    const std::string exif = cameraExifBlock();
    task.source->readExifData(exif.data(), int32_t(exif.size()));
  }
}

class ZITaskRuns : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // An existing but empty folder leaves Smart Profile without candidates, whatever profiles the
    // machine running the tests has.
    scope.options.m_matchingProfileDir = dir.filePath("empty");
    ASSERT_TRUE(QDir().mkpath(scope.options.m_matchingProfileDir));
  }
  QTemporaryDir dir;
  OptionsScope scope;
};

TEST_F(ZITaskRuns, PendingAutoProfileOnATinyImageFailsWithoutRendering) {
  ZITask task;
  makeFlatPatchImage(*task.source, 60, 60, kSampleUInt8, 120.0f, 5.0f);
  task.pendingAutoProfile = true;
  // The copy is taken before the run, so the comparison below shows that a failed build leaves no
  // half-written profile behind.
  DeviceNoiseProfile before;
  before.copyFrom(*task.profile);
  TaskSignalLog log(task);
  EXPECT_FALSE(task.runFiltration());
  EXPECT_FALSE(task.output.isRendered());
  EXPECT_TRUE(sameProfileBytes(before, *task.profile));
  EXPECT_EQ(task.profileFileName, "Custom profile");
  EXPECT_FALSE(task.profileModified);
  // A failed run must not announce a profile change, since nothing changed.
  EXPECT_TRUE(log.only("profile").empty());
  EXPECT_TRUE(task.pendingAutoProfile); // only a built profile clears it
}

TEST_F(ZITaskRuns, PendingAutoProfileOnTheSceneBuildsNamesAndRenders) {
#ifdef ZI_SANITIZER_BUILD
  // Half a minute and more per scene there; the flat-image cases take the same task paths.
  GTEST_SKIP() << "the scene's engine runs are left to the plain build";
#endif
  ZITask task;
  loadScene(task, true);
  task.pendingAutoProfile = true;
  TaskSignalLog log(task);
  ASSERT_TRUE(task.runFiltration());
  EXPECT_TRUE(task.output.isRendered());
  EXPECT_EQ(task.output.image().width, 320);
  EXPECT_NE(task.profile->built, 0);
  EXPECT_TRUE(task.profileModified);
  // The expected name is derived from the same EXIF data as the task uses, with the extension
  // added.
  EXPECT_EQ(task.profileFileName, toQString(defaultProfileFileName(task.source->exifInfo, true, -1)) + ".dnp");
  // An empty default name would make both sides of the check above ".dnp", so that case is ruled
  // out here.
  EXPECT_NE(task.profileFileName, ".dnp");
  EXPECT_STRNE(task.profile->deviceName, "");
  // The profile keeps the stamp of the image it was built from, which ties the two together.
  EXPECT_EQ(task.profile->imageStamp, task.source->contentStamp);
  // Build, naming and device texts arrive as a single notification rather than one for each step.
  EXPECT_EQ(log.only("profile"), (Names{"profile 1 1 0 1 1"}));
  EXPECT_FALSE(task.pendingAutoProfile);
  EXPECT_FALSE(task.pendingAutoFineTune);
}

TEST_F(ZITaskRuns, ProfilesBuiltWithoutExifAreNamedAfterTheFileOrCustom) {
  struct Case {
    QString sourceFile;
    QString expected;
  };
  // Only the last extension is removed, so "holiday.shot.tif" becomes "holiday.shot". Unlike the
  // name taken from EXIF, neither name here gets a .dnp ending.
  const Case cases[] = {{dir.filePath("holiday.shot.tif"), "holiday.shot"}, {QString(), "Custom profile"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected.toStdString());
    ZITask task;
    // A flat image is one uniform area: the cheapest Auto Profile there is.
    makeFlatPatchImage(*task.source, 96, 96, kSampleUInt8, 120.0f, 5.0f);
    task.source->updateChecksum();
    task.sourceFileName = c.sourceFile;
    // A new task is already called "Custom profile", so without another name first the second case
    // would pass even if the run set none.
    task.profileFileName = "old.dnp";
    task.pendingAutoProfile = true;
    ASSERT_TRUE(task.runFiltration());
    EXPECT_EQ(task.profileFileName, c.expected);
  }
}

TEST_F(ZITaskRuns, PendingAutoFineTuneOnALoadedProfileRenders) {
  ZITask task;
  DeviceNoiseProfile built;
  makeBuiltProfile(built, 4.0f);
  task.setProfile(built, "given.dnp");
  // The seven levels have the same value that the profile was built with.
  const float sigmas[kGridLevels] = {4, 4, 4, 4, 4, 4, 4};
  makeGridImage(*task.source, 224, 96, kSampleUInt8, sigmas);
  task.source->updateChecksum();
  // The order matters: taking in a built profile by a load clears this flag, so it is set only
  // once the profile is in place.
  task.pendingAutoFineTune = true;
  TaskSignalLog log(task);
  EXPECT_TRUE(task.runFiltration());
  EXPECT_TRUE(task.output.isRendered());
  EXPECT_EQ(task.profileFileName, "given.dnp");
  EXPECT_TRUE(task.profileModified);
  // Fine tuning changes the data and the modified flag but not the name, so the second digit is 0.
  EXPECT_EQ(log.only("profile"), (Names{"profile 1 0 0 1 0"}));
}

TEST_F(ZITaskRuns, NothingPendingOnlyRendersAndKeepsTheProfile) {
  int hooks = 0;
  // A local class cannot use the variables of the function around it, so the counter is reached
  // through a pointer.
  struct HookedTask : ZITask {
    int *calls = nullptr;
    void filterFinishedHook(bool success, bool flag) override {
      EXPECT_TRUE(success);
      EXPECT_FALSE(flag);
      ++*calls;
    }
  } hooked;
  // The hook dereferences this pointer, which starts as null, so it must be set before the run.
  hooked.calls = &hooks;
  makeFlatPatchImage(*hooked.source, 96, 64, kSampleUInt16, 120.0f, 5.0f);
  hooked.outputSampleType = kSampleUInt16;
  TaskSignalLog log(hooked);
  EXPECT_TRUE(hooked.runFiltration());
  // The hook runs once per run, also when there is only rendering to do.
  EXPECT_EQ(hooks, 1);
  EXPECT_TRUE(hooked.output.isRendered());
  EXPECT_EQ(hooked.output.image().sampleType, kSampleUInt16);
  EXPECT_TRUE(log.only("profile").empty());
  EXPECT_FALSE(hooked.profileModified);
}

TEST_F(ZITaskRuns, PendingSmartProfileWithoutCandidatesFailsAndKeepsTheProfile) {
  ZITask task;
  makeFlatPatchImage(*task.source, 60, 60, kSampleUInt8, 120.0f, 5.0f);
  task.pendingSmartProfile = true;
  DeviceNoiseProfile before;
  before.copyFrom(*task.profile);
  EXPECT_FALSE(task.runFiltration());
  EXPECT_FALSE(task.output.isRendered());
  // The run stops at the failed Smart Profile step: nothing is rendered and the old profile is
  // still whole.
  EXPECT_TRUE(sameProfileBytes(before, *task.profile));
  EXPECT_FALSE(task.profileModified);

  // The starting values differ from what a failed call might plausibly write, false and 0, so any
  // write to the output arguments would show.
  bool chosen = true;
  int32_t result = -1;
  EXPECT_FALSE(task.runSmartProfile(chosen, result));
  EXPECT_TRUE(chosen); // untouched on failure
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(sameProfileBytes(before, *task.profile));
}

} // namespace
