// The profile page's file commands: Save As proposals and answers, the overwrite and unsaved-changes
// questions, loading, Zedi Vuzud over a folder made here, the EXIF export, the forwards and the viewer.
#include "ui/profilepage/ProfilePage.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "engine/profiles/ProfileMatcher.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/StringConversion.h"
#include "task/ZITask.h"
#include "tests/profiles/ProfileMatcherFixtures.h"
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/ui/profilepage/ProfilePageFixtures.h"
#include "ui/editor/EditorDialogs.h"
#include "ui/profilepage/ProfilePageAdvancedSidePanel.h"
#include "ui/profilepage/ProfilePageSimpleSidePanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QSignalSpy>

#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

using namespace profilepagetests;
using matcher_fixtures::Shot;

namespace {

// Compared whole with the filter of the recorded requests, so it has to agree with the page's text
// to the character.
const QString kProfileFilter = QStringLiteral("Device Noise Profile (*.dnp)");
// Not shown as a sheet.
const QFileDialog::Options kDialogOptions{QFileDialog::Option(0x00000008)};
const QString kUnsavedQuestion =
    QStringLiteral("The current device noise profile has unsaved changes.\n\nDiscard them and continue?");
// The two shots differ in model and number, so a profile written for one is told apart from the
// other's when an image made from either is matched.
const Shot kCameraA{"Tarnwick", "Camera A", 800};
const Shot kCameraB{"Tarnwick", "Camera B", 1600};

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike;
// compare against bytes that are not empty.
QByteArray readAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening for writing cuts an existing file to nothing first, and the file is closed on return, so
// the bytes are there for the next reader.
bool writeBytes(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The message functions return text in the local 8-bit encoding, while the recorded boxes hold
// QString; this makes the two comparable.
QString text(const std::string &local) {
  return QString::fromLocal8Bit(local.c_str());
}

/// Records what the viewer launcher was given.
struct RecordingDialogs : EditorDialogs {
  // Takes the place of the real launcher, so no window opens and the test can go on at once.
  void runProfileViewer(QWidget *parent, ZITask *task) override {
    ++runs;
    lastParent = parent;
    lastTask = task;
  }
  int runs = 0;
  QWidget *lastParent = nullptr;
  ZITask *lastTask = nullptr;
};

// Runs each test on a page with its own temporary folder. The folder settings and the profile
// matcher are reached through global pointers, so SetUp aims them at members of the fixture and
// TearDown puts the former ones back. Dialogs and message boxes are answered from queues and
// recorded in f.boxes.
class ProfilePageFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Saved before being overwritten, as TearDown has no other source for the former pointers.
    previousFolders = currentFolders;
    previousMatcher = profileMatcher;
    currentFolders = &folders;
    profileMatcher = &matcher;
    f.scope.options.m_independentImProfPresDir = true;
    f.scope.options.m_independentOpenSaveDir = true;
    // A fatal failure in SetUp keeps the test body from running, so no test works without a
    // folder.
    ASSERT_TRUE(dir.isValid());
    useTask(64, 64);
  }
  void TearDown() override {
    // The simulated key is global state too. Clearing it here covers a test that ended before its
    // own reset.
    setCommandKeyPressedForTesting(false);
    currentFolders = previousFolders;
    profileMatcher = previousMatcher;
  }
  // The page is moved to the new task before the assignment destroys the old one. In the other
  // order the page would point to a freed task for a moment.
  void useTask(int64_t width, int64_t height) {
    auto next = makeNoiseTask(width, height);
    f.setTask(next.get());
    f.task = std::move(next);
  }
  QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
  /// A built working profile of camera A with unsaved changes, named `name`.
  void makeWorkingProfile(const QString &name, bool withExif = true) {
    DeviceNoiseProfile &profile = *f.task->profile;
    // Built and modified together are what makes the page ask before it drops the profile; one of
    // them alone does not.
    profile.built = 1;
    profile.areaLevel = 5;
    std::strcpy(profile.deviceName, "Working device");
    if (withExif) {
      const std::string block = matcher_fixtures::exifBlock(kCameraA);
      profile.exifBlock.assign(block.data(), block.size());
    }
    // Comes after the last field is written, because a checksum taken earlier would not cover the
    // later changes.
    profile.updateChecksum();
    f.task->profileFileName = name;
    // Name and flag are set directly, without a notification, so the page learns of them only when
    // a command reads them.
    f.task->profileModified = true;
  }
  /// The matching folder of the options, with a profile of each camera.
  QString makeMatchingFolder() {
    const QString folder = path(QStringLiteral("match"));
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    EXPECT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(matcher_fixtures::writeProfile(pathToStdString(folder + "/A.dnp"), kCameraA), 0);
    EXPECT_EQ(matcher_fixtures::writeProfile(pathToStdString(folder + "/B.dnp"), kCameraB), 0);
    f.scope.options.m_matchingProfileDir = folder;
    return folder;
  }
  /// The name of the profile's device as loaded.
  QString deviceName() const { return QString::fromUtf8(f.task->profile->deviceName); }

  PageFixture f;
  QTemporaryDir dir;
  // The settings and the matcher die before the page does. That works because TearDown has already
  // turned the global pointers away from them.
  CurrentFolders folders;
  ProfileMatcher matcher;
  CurrentFolders *previousFolders = nullptr;
  ProfileMatcher *previousMatcher = nullptr;
};

} // namespace

// ---- Save As

TEST_F(ProfilePageFilesTest, SaveAsProposesTheNameInTheRememberedFolder) {
  const QString save = path(QStringLiteral("save"));
  const QString open = path(QStringLiteral("open"));
  // The rows follow the order of fallback: the save folder, then the open folder, then the current
  // one. Of a stored path only the file name is used, and an extension such as .DNP is kept as it
  // is. Without a name the proposal is the bare folder, and without a folder as well it is empty.
  const struct Row {
    const char *label;
    QString name;
    bool saveExists, openExists;
    QString expected;
  } rows[] = {
      {"save folder", "Camera A1", true, true, save + "/Camera A1.dnp"},
      {"open folder", "Camera A1", false, true, open + "/Camera A1.dnp"},
      {"current folder", "Camera A1", false, false, QDir::current().absoluteFilePath("Camera A1.dnp")},
      {"file name of a path", "/elsewhere/Camera A1.DNP", true, false, save + "/Camera A1.DNP"},
      {"no name", "", true, true, save},
      {"no name, no folder", "", false, false, QString()},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    // Earlier rows may have created either folder, so both are removed and then made again only
    // where the row asks for them.
    QDir(save).removeRecursively();
    QDir(open).removeRecursively();
    if (row.saveExists) {
      ASSERT_TRUE(QDir().mkpath(save));
    }
    if (row.openExists) {
      ASSERT_TRUE(QDir().mkpath(open));
    }
    // The settings name both folders whether or not they are on disk, so the page has to check for
    // itself which one it can use.
    folders.profileSaveDir = save;
    folders.profileOpenDir = open;
    makeWorkingProfile(row.name);
    f.boxes.fileRequests.clear();
    f.page->saveProfile(); // cancelled
    ASSERT_EQ(f.boxes.fileRequests.size(), 1u);
    // No answer was queued, so the request was recorded and then treated as cancelled.
    const FileDialogRequest &request = f.boxes.fileRequests.front();
    EXPECT_EQ(request.kind, FileDialogRequest::Save);
    EXPECT_EQ(request.caption, "Save Device Noise Profile As");
    EXPECT_EQ(request.folder, row.expected);
    EXPECT_EQ(request.filter, kProfileFilter);
    EXPECT_EQ(request.parent, f.page);
    EXPECT_EQ(request.options, kDialogOptions);
    // Cancelled: nothing remembered, nothing written, nothing said.
    EXPECT_EQ(folders.profileSaveDir, save);
    EXPECT_EQ(f.task->profileFileName, row.name);
    EXPECT_TRUE(f.task->profileModified);
    EXPECT_TRUE(f.boxes.boxes.empty());
  }
}

TEST_F(ProfilePageFilesTest, SaveAsAddsTheExtensionOnceAndRemembersTheFolder) {
  // The extension is recognised in either case: X.DNP stays as it is, while x becomes x.dnp.
  const struct Row { QString answer, written; } rows[] = {{"x", "x.dnp"}, {"X.DNP", "X.DNP"}, {"y.dnp", "y.dnp"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.answer.toStdString());
    makeWorkingProfile("Camera A1");
    // Reset in each row, as is the folder below, so that the values checked afterwards can come
    // only from this save.
    matcher.stale = 0;
    folders.profileSaveDir.clear();
    f.boxes.queueFileAnswer(path(row.answer));
    f.page->saveProfile();
    EXPECT_TRUE(QFileInfo::exists(path(row.written)));
    // Guards against a doubled extension, which would turn y.dnp into y.dnp.dnp.
    EXPECT_FALSE(QFileInfo::exists(path(row.written + ".dnp")));
    EXPECT_EQ(f.task->profileFileName, path(row.written));
    EXPECT_FALSE(f.task->profileModified);
    EXPECT_EQ(folders.profileSaveDir, dir.path());
    EXPECT_EQ(matcher.stale, 1);
    EXPECT_TRUE(f.boxes.boxes.empty());
  }
}

TEST_F(ProfilePageFilesTest, AnAddedExtensionThatNamesAnExistingFileAsksFirst) {
  const QByteArray old("old profile bytes");
  const QString oldPath = path("old.dnp");
  const QString question = "old.dnp already exists.\nDo you want to replace it?";
  // The file dialog sees only the name that was typed. For "old" it cannot know that old.dnp will
  // be overwritten, so the page has to ask; for "old.dnp" the dialog has had its chance to ask,
  // and a second question would be one too many.
  const struct Row {
    const char *label;
    QString answer;
    int button; // 0: no question expected
    bool written;
  } rows[] = {
      {"No keeps the file", path("old"), QMessageBox::No, false},
      {"Yes replaces it", path("old"), QMessageBox::Yes, true},
      {"full name is the dialog's question", oldPath, 0, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    // Written again for every row, because a row that replaces the file would leave other bytes
    // for the next.
    ASSERT_TRUE(writeBytes(oldPath, old));
    makeWorkingProfile("Camera A1");
    f.boxes.boxes.clear();
    folders.profileSaveDir.clear();
    if (row.button != 0)
      f.boxes.queueButton(row.button);
    // The file answer and the button answer sit in separate queues, so it does not matter which is
    // queued first, even though the dialog comes before the question.
    f.boxes.queueFileAnswer(row.answer);
    f.page->saveProfile();
    if (row.button != 0) {
      ASSERT_EQ(f.boxes.boxes.size(), 1u);
      EXPECT_EQ(f.boxes.boxes[0].title, "Confirm");
      EXPECT_EQ(f.boxes.boxes[0].message, question);
    } else {
      EXPECT_TRUE(f.boxes.boxes.empty());
    }
    // The file exists in every row, so only its bytes tell whether it was replaced.
    EXPECT_EQ(readAll(oldPath) != old, row.written);
    EXPECT_EQ(f.task->profileModified, !row.written);
    // No ends the command before anything is remembered.
    EXPECT_EQ(folders.profileSaveDir.isEmpty(), !row.written);
  }
}

TEST_F(ProfilePageFilesTest, AFailedSaveReportsKeepsTheNameAndMarksTheMatcherStale) {
  // A regular file used as if it were a folder: nothing can be created below it, whatever the
  // rights of the user.
  const QString blocker = path("file");
  ASSERT_TRUE(writeBytes(blocker, "not a folder"));
  const struct Row {
    const char *label;
    QString answer;
  } rows[] = {{"below a regular file", blocker + "/sub.dnp"}, {"a folder", dir.path() + "/folder.dnp"}};
  // The second answer names a folder that already exists, so opening it as a file for writing
  // fails.
  ASSERT_TRUE(QDir().mkpath(dir.path() + "/folder.dnp"));
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    makeWorkingProfile("Camera A1");
    matcher.stale = 0;
    f.boxes.boxes.clear();
    f.boxes.queueFileAnswer(row.answer);
    f.page->saveProfile();
    ASSERT_EQ(f.boxes.boxes.size(), 1u);
    EXPECT_EQ(f.boxes.boxes[0].title, "Information");
    const QString message = f.boxes.boxes[0].message;
    bool matched = false;
    // Which code is reported depends on how the write failed, so any of the save messages for this
    // very path will do.
    for (int code = 1; code <= 8 && !matched; ++code)
      matched = message == text(profileSaveErrorMessage(pathToStdString(row.answer), code));
    EXPECT_TRUE(matched) << message.toStdString();
    // Name and modified flag stay as they were, so the changes still count as unsaved and the
    // command can be repeated.
    EXPECT_EQ(f.task->profileFileName, "Camera A1");
    EXPECT_TRUE(f.task->profileModified);
    // The mark is set on failure too; a write that breaks off may already have changed a file in
    // the folder.
    EXPECT_EQ(matcher.stale, 1);
  }
}

// ---- Loading

TEST_F(ProfilePageFilesTest, LoadTakesTheChosenFileAndRemembersItsFolder) {
  const QString stored = path("stored");
  ASSERT_TRUE(QDir().mkpath(stored));
  const QString file = stored + "/A.dnp";
  ASSERT_EQ(matcher_fixtures::writeProfile(pathToStdString(file), kCameraA), 0);
  const struct Row {
    const char *label;
    // The start folder differs from the one that holds the chosen file, so the check on the
    // remembered folder can tell the two apart. A folder that is gone is passed to the dialog as
    // an empty string.
    QString openDir, startFolder;
  } rows[] = {{"open folder present", dir.path(), dir.path()}, {"open folder missing", path("gone"), QString()}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    f.task->newProfile();
    folders.profileOpenDir = row.openDir;
    // An arbitrary area, so that the return to kSearchArea after the load is visible.
    f.page->profileArea = QRect(1, 2, 30, 40);
    f.boxes.fileRequests.clear();
    // Created after newProfile, whose own notification would otherwise be counted with that of the
    // load.
    QSignalSpy changes(f.task.get(), &ZITask::profileChanged);
    f.boxes.queueFileAnswer(file);
    f.page->loadProfile();
    ASSERT_EQ(f.boxes.fileRequests.size(), 1u);
    const FileDialogRequest &request = f.boxes.fileRequests.front();
    EXPECT_EQ(request.kind, FileDialogRequest::Open);
    EXPECT_EQ(request.caption, "Load Device Noise Profile");
    EXPECT_EQ(request.folder, row.startFolder);
    EXPECT_EQ(request.filter, kProfileFilter);
    EXPECT_EQ(request.options, kDialogOptions);
    EXPECT_EQ(f.task->profileFileName, file);
    EXPECT_EQ(deviceName(), "Test device");
    EXPECT_FALSE(f.task->profileModified);
    EXPECT_EQ(folders.profileOpenDir, stored);
    EXPECT_EQ(f.page->profileArea, ProfilePage::kSearchArea);
    // A chosen file tells of its device.
    ASSERT_EQ(changes.count(), 1);
    // Argument 5 says that the device name or mode changed; a load through the dialog sets it.
    EXPECT_TRUE(changes[0][5].value<Bool>());
    EXPECT_TRUE(f.boxes.boxes.empty());
  }
}

TEST_F(ProfilePageFilesTest, ACancelledLoadDoesNothing) {
  makeWorkingProfile("Camera A1");
  folders.profileOpenDir = dir.path();
  f.page->profileArea = QRect(1, 2, 30, 40);
  QSignalSpy changes(f.task.get(), &ZITask::profileChanged);
  // With no answer queued the dialog counts as cancelled, and area, folder and profile have to
  // stay untouched.
  f.page->loadProfile();
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(f.page->profileArea, QRect(1, 2, 30, 40));
  EXPECT_EQ(folders.profileOpenDir, dir.path());
  EXPECT_TRUE(f.boxes.boxes.empty());
}

TEST_F(ProfilePageFilesTest, AFileThatIsNoProfileGivesTheLoadMessage) {
  const QString preset = path("settings.zpr");
  // The length is passed explicitly and covers the whole literal: three letters, three control
  // bytes and twenty characters of text.
  ASSERT_TRUE(writeBytes(preset, QByteArray("ZPR\x01\x02\x03 not a noise profile", 26)));
  const QString random = path("random.dnp");
  // Bytes that look random but are the same in every run. The product wraps in unsigned
  // arithmetic, and the shift brings higher bits down into the byte that is kept: index 0 gives 0
  // and index 1 gives 187.
  QByteArray noise(4096, '\0');
  for (int i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  ASSERT_TRUE(writeBytes(random, noise));
  // Four kinds of bad input: a file of another format, noise under the right extension, a path
  // that does not exist and a folder.
  const QString rows[] = {preset, random, path("missing.dnp"), dir.path()};
  for (const QString &file : rows) {
    SCOPED_TRACE(file.toStdString());
    f.task->newProfile();
    f.boxes.boxes.clear();
    f.boxes.queueFileAnswer(file);
    f.page->loadProfile();
    ASSERT_EQ(f.boxes.boxes.size(), 1u);
    EXPECT_EQ(f.boxes.boxes[0].title, "Information");
    const QString message = f.boxes.boxes[0].message;
    bool matched = false;
    // The code depends on where reading stops, so any load message for this path is accepted, but
    // some message has to appear.
    for (int code = 1; code <= 6 && !matched; ++code)
      matched = message == text(profileLoadErrorMessage(pathToStdString(file), code));
    EXPECT_TRUE(matched) << message.toStdString();
    // This is the name newProfile left behind, so the failed load has replaced neither the name
    // nor the empty profile.
    EXPECT_EQ(f.task->profileFileName, "Custom profile");
    EXPECT_EQ(f.task->profile->built, 0);
  }
}

// A profile with a noise value that is no number is refused with the reader's text, the one zi-engine
// prints for the same file.
TEST_F(ProfilePageFilesTest, ADamagedProfileIsRefusedWithTheReadersText) {
  DeviceNoiseProfile damaged;
  damaged.built = 1;
  // Set 3 gets one ordinary noise value and, at the same index, a median that is no number; the
  // rest of the profile stays as constructed.
  damaged.noiseSets[3].levelNoise(1) = 1.0f;
  damaged.noiseSets[3].levelMedianRms(1) = std::nanf("");
  // The checksum is taken over the damaged value, so it agrees with the file and the refusal has
  // to come from the check of the value itself.
  damaged.updateChecksum();
  const QString file = path("damaged.dnp");
  ASSERT_EQ(damaged.saveToFile(file.toLocal8Bit().constData(), false), 0);
  f.task->newProfile();
  f.boxes.boxes.clear();
  f.boxes.queueFileAnswer(file);
  f.page->loadProfile();
  ASSERT_EQ(f.boxes.boxes.size(), 1u);
  // Here the exact code 2 is required, unlike in the test above, where any load message passes.
  EXPECT_EQ(f.boxes.boxes[0].message, text(profileLoadErrorMessage(pathToStdString(file), 2)));
  EXPECT_EQ(f.task->profile->built, 0);
}

// ---- The unsaved-changes question

TEST_F(ProfilePageFilesTest, UnsavedChangesAreDiscardedOnlyWhenTheUserAgrees) {
  const QString folder = makeMatchingFolder();
  const QString chosen = folder + "/B.dnp";
  // The source is given camera A's data, so the match command finds A.dnp and really has something
  // to load.
  matcher_fixtures::makeImage(*f.task->source, kCameraA);
  // The commands capture by reference and run later, so the chosen path and the fixture have to
  // outlive the loops below.
  const std::function<void()> commands[] = {
      [&] { f.page->newProfile(); },
      [&] {
        f.boxes.queueFileAnswer(chosen);
        f.page->loadProfile();
      },
      [&] { f.page->loadProfile(chosen); },
      [&] { f.page->autoMatchProfile(); },
  };
  const char *names[] = {"New", "chosen file", "list entry", "Zedi Vuzud hit"};
  for (int c = 0; c < 4; ++c) {
    for (const int answer : {int(QMessageBox::No), int(QMessageBox::Yes)}) {
      SCOPED_TRACE(testing::Message() << names[c] << (answer == QMessageBox::Yes ? ", Yes" : ", No"));
      makeWorkingProfile("Camera A1");
      // The object's raw bytes are kept, which catches a change in any field stored directly in it
      // without listing the fields. The pointer is fetched again afterwards, so a replaced object
      // would have to match as well.
      const QByteArray before(reinterpret_cast<const char *>(f.task->profile.get()), sizeof(DeviceNoiseProfile));
      f.page->profileArea = QRect(1, 2, 30, 40);
      f.boxes.boxes.clear();
      // Queued before the command runs, because the question is asked and answered inside the
      // call.
      f.boxes.queueButton(answer);
      commands[c]();
      ASSERT_EQ(f.boxes.boxes.size(), 1u);
      EXPECT_EQ(f.boxes.boxes[0].title, "Confirm");
      EXPECT_EQ(f.boxes.boxes[0].message, kUnsavedQuestion);
      if (answer == QMessageBox::No) {
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(f.task->profile.get()), sizeof(DeviceNoiseProfile)),
                  before);
        EXPECT_EQ(f.task->profileFileName, "Camera A1");
        EXPECT_TRUE(f.task->profileModified);
        EXPECT_EQ(f.page->profileArea, QRect(1, 2, 30, 40));
      } else {
        // Each command leaves a different name, so it is enough that the old one is gone.
        EXPECT_NE(f.task->profileFileName, "Camera A1");
        EXPECT_FALSE(f.task->profileModified);
      }
    }
  }
}

TEST_F(ProfilePageFilesTest, NoQuestionForASavedOrUnbuiltProfileOrWhenNothingIsLoaded) {
  makeMatchingFolder();
  const QString chosen = f.scope.options.m_matchingProfileDir + "/B.dnp";
  // The first three rows lack one of the two conditions for the question. The last two meet both
  // but end with nothing to load, which shows that the question comes only after a file was chosen
  // or found.
  const struct Row {
    const char *label;
    bool built, modified;
    std::function<void()> command;
    bool loads;
  } rows[] = {
      {"saved profile, New", true, false, [&] { f.page->newProfile(); }, true},
      {"saved profile, list entry", true, false, [&] { f.page->loadProfile(chosen); }, true},
      {"unbuilt changed profile, list entry", false, true, [&] { f.page->loadProfile(chosen); }, true},
      {"cancelled dialog", true, true, [&] { f.page->loadProfile(); }, false},
      {"Zedi Vuzud miss", true, true,
       [&] {
         matcher_fixtures::makeImage(*f.task->source, Shot{"Other", "Maker", 100});
         // The folder still holds profiles of two other cameras, and this row needs the search to
         // reject them both.
         f.scope.options.m_priorities[0] = kPriorityMatch;
         f.page->autoMatchProfile();
       },
       false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    makeWorkingProfile("Camera A1");
    // Overrides the built and modified state that makeWorkingProfile has just set.
    f.task->profile->built = row.built ? 1 : 0;
    f.task->profileModified = row.modified;
    f.boxes.boxes.clear();
    row.command();
    // Other boxes are allowed, since a search without a hit reports its own message.
    for (const RecordedBox &box : f.boxes.boxes)
      EXPECT_NE(box.message, kUnsavedQuestion);
    EXPECT_EQ(f.task->profileFileName != "Camera A1", row.loads);
  }
}

// ---- Zedi Vuzud

TEST_F(ProfilePageFilesTest, ZediVuzudLoadsTheMatchingProfileQuietly) {
  const QString folder = makeMatchingFolder();
  const struct Row {
    Shot shot;
    QString expected;
  } rows[] = {{kCameraA, folder + "/A.dnp"}, {kCameraB, folder + "/B.dnp"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.shot.model);
    // Leaves an unbuilt profile, so the load has nothing to ask about and any recorded box would
    // be an error message.
    f.task->newProfile();
    matcher_fixtures::makeImage(*f.task->source, row.shot);
    f.page->profileArea = QRect(1, 2, 30, 40);
    QSignalSpy changes(f.task.get(), &ZITask::profileChanged);
    f.page->autoMatchProfile();
    EXPECT_TRUE(f.boxes.boxes.empty());
    // Both paths are resolved first, because the temporary folder may be reached through a
    // symbolic link and the same file could then be spelled in two ways.
    EXPECT_EQ(QFileInfo(f.task->profileFileName).canonicalFilePath(), QFileInfo(row.expected).canonicalFilePath());
    EXPECT_EQ(f.page->profileArea, ProfilePage::kSearchArea);
    // Loaded as a Zedi Vuzud hit: no device-name change is told.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_TRUE(changes[0][3].value<Bool>());
    // A load through the file dialog sets this flag, a hit does not. The panels still have to take
    // over the new name and mode, which the next test checks.
    EXPECT_FALSE(changes[0][5].value<Bool>());
  }
}

TEST_F(ProfilePageFilesTest, AfterZediVuzudBothPanelsShowTheLoadedProfilesNameAndMode) {
  const QString folder = makeMatchingFolder();
  {
    // Camera A's profile with texts of its own.
    DeviceNoiseProfile found;
    // Required by the signature of loadFromFile; its result plays no part here.
    bool rebuild = false;
    ASSERT_EQ(found.loadFromFile(pathToStdString(folder + "/A.dnp").c_str(), rebuild), 0);
    std::strcpy(found.deviceName, "Camera A body");
    std::strcpy(found.deviceMode, "ISO 800, fine");
    // The texts were changed after loading, so the checksum is renewed before the file is written
    // back.
    found.updateChecksum();
    ASSERT_EQ(found.saveToFile(pathToStdString(folder + "/A.dnp").c_str(), false), 0);
  }
  matcher_fixtures::makeImage(*f.task->source, kCameraA);
  auto *simple = static_cast<ProfilePageSimpleSidePanel *>(f.page->simpleSidePanel);
  // The first cast goes to the real type, and the pointer then converts to the base class. Both
  // panels can so be checked through the same inherited edit fields.
  ProfilePageSimpleSidePanel *advanced = static_cast<ProfilePageAdvancedSidePanel *>(f.page->advancedSidePanel);
  const auto expectTexts = [&](const char *name, const char *mode) {
    for (ProfilePageSimpleSidePanel *panel : {simple, advanced}) {
      EXPECT_EQ(panel->deviceNameEdit->text(), QString::fromUtf8(name));
      EXPECT_EQ(panel->deviceModeEdit->toPlainText(), QString::fromUtf8(mode));
    }
  };
  {
    SCOPED_TRACE("an edited profile, then Zedi Vuzud with Yes to the question");
    makeWorkingProfile("Camera A1");
    f.task->setProfileDeviceName(QStringLiteral("Edited name"));
    f.task->setProfileDeviceMode(QStringLiteral("Edited mode"));
    expectTexts("Edited name", "Edited mode");
    // The edited profile is built and modified, so the command asks first; without this answer the
    // load would not be certain to go ahead.
    f.boxes.queueButton(QMessageBox::Yes);
    f.page->autoMatchProfile();
    ASSERT_EQ(QFileInfo(f.task->profileFileName).fileName(), "A.dnp");
    expectTexts("Camera A body", "ISO 800, fine");
    f.window->resize(1000, 640);
    f.window->showProfilePage(true);
    f.window->show();
    // Lets the pending layout and paint events run, so that the picture shows the finished page.
    QApplication::processEvents();
    EXPECT_TRUE(f.window->grab().save(
        screenshotPath(QStringLiteral("profilepage"), QStringLiteral("profile_page_zedi_vuzud_after_edit.png"))));
  }
  {
    SCOPED_TRACE("New, then Zedi Vuzud");
    // The first block left its question in the record, which would spoil the check for no boxes at
    // the end.
    f.boxes.boxes.clear();
    // The profile just loaded is unmodified, so New asks nothing and clears both text fields.
    f.page->newProfile();
    expectTexts("", "");
    f.page->autoMatchProfile();
    ASSERT_EQ(QFileInfo(f.task->profileFileName).fileName(), "A.dnp");
    expectTexts("Camera A body", "ISO 800, fine");
    EXPECT_TRUE(f.boxes.boxes.empty());
  }
}

TEST_F(ProfilePageFilesTest, ZediVuzudMissesGiveTheirMatchMessages) {
  const QString empty = path("empty");
  ASSERT_TRUE(QDir().mkpath(empty));
  const QString folder = makeMatchingFolder();
  // The size column makes the task: 64 gives a source of 64 by 64, and 0 gives a task that counts
  // as having no source. An empty Shot stands for an image without EXIF data. An empty, a missing
  // and an unusable folder all share one result code.
  const struct Row {
    const char *label;
    int64_t size;
    Shot shot;
    QString folder;
    AutoMatchResult code;
  } rows[] = {
      {"empty folder", 64, kCameraA, empty, AutoMatchResult::NoProfiles},
      {"missing folder", 64, kCameraA, path("missing"), AutoMatchResult::NoProfiles},
      {"folder that is a file", 64, kCameraA, folder + "/A.dnp", AutoMatchResult::NoProfiles},
      {"source without EXIF", 64, Shot{}, folder, AutoMatchResult::NoExif},
      {"no source", 0, Shot{}, folder, AutoMatchResult::NoImage},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    // A new task for each row, which also brings back the default profile name checked at the end.
    useTask(row.size, row.size);
    matcher_fixtures::makeImage(*f.task->source, row.shot);
    f.scope.options.m_matchingProfileDir = row.folder;
    f.boxes.boxes.clear();
    f.page->autoMatchProfile();
    ASSERT_EQ(f.boxes.boxes.size(), 1u);
    EXPECT_EQ(f.boxes.boxes[0].title, "Information");
    // The message function takes a null image when there is no source, so the test has to pass the
    // same to arrive at the same text.
    const ImageIO *image = row.size > 0 ? f.task->source.get() : nullptr;
    EXPECT_EQ(f.boxes.boxes[0].message,
              text(autoMatchMessage(std::string(), pathToStdString(row.folder), row.code, image)));
    EXPECT_EQ(f.task->profileFileName, "Custom profile");
  }
}

TEST_F(ProfilePageFilesTest, CommandHeldRescansTheFolderAtOnce) {
  const QString folder = makeMatchingFolder();
  const Shot cameraC{"Tarnwick", "Camera C", 400};
  matcher_fixtures::makeImage(*f.task->source, cameraC);
  // The first search has to come back empty although profiles of cameras A and B are in the
  // folder.
  f.scope.options.m_priorities[0] = kPriorityMatch;
  f.page->autoMatchProfile(); // scans; nothing for camera C
  ASSERT_EQ(f.boxes.boxes.size(), 1u);
  // Added after the scan, so the matcher's list does not contain it yet.
  ASSERT_EQ(matcher_fixtures::writeProfile(pathToStdString(folder + "/C.dnp"), cameraC), 0);
  f.boxes.boxes.clear();
  // Simulates the held key for this one call. The search then reads the folder anew and finds
  // C.dnp without waiting for the list to be renewed by other means.
  setCommandKeyPressedForTesting(true);
  f.page->autoMatchProfile();
  setCommandKeyPressedForTesting(false);
  EXPECT_TRUE(f.boxes.boxes.empty());
  EXPECT_EQ(QFileInfo(f.task->profileFileName).fileName(), "C.dnp");
}

TEST_F(ProfilePageFilesTest, TheImageFolderFlagSearchesTheSourceFolderOrForHostImagesTheMatchingFolder) {
  const QString folder = makeMatchingFolder();
  const QString imageFolder = path("images");
  ASSERT_TRUE(QDir().mkpath(imageFolder));
  // Camera A now has a profile in both folders, so the path of the loaded file tells which folder
  // was searched.
  ASSERT_EQ(matcher_fixtures::writeProfile(pathToStdString(imageFolder + "/Beside.dnp"), kCameraA), 0);
  f.scope.options.m_matchInImageFolder = true;
  const struct Row {
    const char *label;
    QString sourceFile, expected;
  } rows[] = {
      {"host image", QString(), folder + "/A.dnp"},
      {"image file", imageFolder + "/photo.tif", imageFolder + "/Beside.dnp"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    f.task->newProfile();
    // An empty name stands for an image handed over by the host, which has no folder of its own.
    // The photo is never created on disk; only the folder part of its path matters.
    f.task->sourceFileName = row.sourceFile;
    matcher_fixtures::makeImage(*f.task->source, kCameraA);
    f.boxes.boxes.clear();
    f.page->autoMatchProfile();
    EXPECT_TRUE(f.boxes.boxes.empty());
    EXPECT_EQ(QFileInfo(f.task->profileFileName).canonicalFilePath(), QFileInfo(row.expected).canonicalFilePath());
  }
}

TEST_F(ProfilePageFilesTest, AFoundFileThatFailsToLoadGivesTheLoadMessage) {
  const QString folder = makeMatchingFolder();
  matcher_fixtures::makeImage(*f.task->source, kCameraA);
  // This first search fills the cache with an entry for A.dnp, which the second search below
  // relies on.
  f.page->autoMatchProfile(); // scans and loads A
  ASSERT_TRUE(f.boxes.boxes.empty());
  f.task->newProfile();
  // Spoil A behind the cache's back: same modification time, so the cached entry still names it.
  const QString a = folder + "/A.dnp";
  struct stat before {};
  // The times are read before the file is overwritten, as the write changes them.
  ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &before), 0);
  ASSERT_TRUE(writeBytes(a, QByteArray(64, 'x')));
  utimbuf times{before.st_atime, before.st_mtime};
  // Has to follow the write. With the old modification time back in place the matcher still names
  // the file, and the failure shows up only when it is loaded.
  ASSERT_EQ(::utime(QFile::encodeName(a).constData(), &times), 0);
  f.page->autoMatchProfile();
  ASSERT_EQ(f.boxes.boxes.size(), 1u);
  const QString message = f.boxes.boxes[0].message;
  bool matched = false;
  // The matcher may report the path as it was given or in absolute form, so the message is
  // accepted with either spelling.
  for (int code = 1; code <= 6 && !matched; ++code)
    matched = message == text(profileLoadErrorMessage(pathToStdString(QFileInfo(a).absoluteFilePath()), code)) ||
              message == text(profileLoadErrorMessage(pathToStdString(a), code));
  EXPECT_TRUE(matched) << message.toStdString();
  EXPECT_EQ(f.task->profileFileName, "Custom profile");
}

TEST_F(ProfilePageFilesTest, ACyrillicMatchingFolderRoundTrips) {
  // A name outside ASCII has to survive the way from QString to the byte path used for the files
  // and back again into the task's file name.
  const QString folder = path(QString::fromUtf8("Профили"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(matcher_fixtures::writeProfile(pathToStdString(folder + "/A.dnp"), kCameraA), 0);
  f.scope.options.m_matchingProfileDir = folder;
  matcher_fixtures::makeImage(*f.task->source, kCameraA);
  f.page->autoMatchProfile();
  EXPECT_TRUE(f.boxes.boxes.empty());
  EXPECT_EQ(QFileInfo(f.task->profileFileName).canonicalFilePath(), QFileInfo(folder + "/A.dnp").canonicalFilePath());
}

// ---- EXIF export

TEST_F(ProfilePageFilesTest, TheExifExportWritesTheBlockAsDnpTif) {
  const std::string block = matcher_fixtures::exifBlock(kCameraA);
  // The answers x and x.dnp lead to the same file, x.dnp.tif: a missing .dnp is added, one already
  // there is not repeated, and .tif follows in both cases.
  const struct Row {
    const char *label;
    bool special;
    QString answer, written;
  } rows[] = {
      {"special name", true, QString(), "111632303.dnp.tif"},
      {"plain answer", false, path("x"), "x.dnp.tif"},
      {"answer with .dnp", false, path("x.dnp"), "x.dnp.tif"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    // Two rows write to the same name, so a file left by the first could hide a failure in the
    // second.
    QFile::remove(path(row.written));
    makeWorkingProfile("Camera A1");
    folders.profileSaveDir = dir.path();
    f.boxes.fileRequests.clear();
    // The special row accepts the proposal.
    f.boxes.queueFileAnswer(row.special ? path("111632303") : row.answer);
    f.page->saveProfileEXIFToFile(row.special);
    ASSERT_EQ(f.boxes.fileRequests.size(), 1u);
    const FileDialogRequest &request = f.boxes.fileRequests.front();
    EXPECT_EQ(request.caption, "Save EXIF From Device Noise Profile As");
    EXPECT_EQ(request.filter, kProfileFilter);
    // Unlike Save As, the proposal is the bare name without an extension.
    EXPECT_EQ(request.folder, path(row.special ? "111632303" : "Camera A1"));
    // The export is the block byte for byte, with nothing put before or after it.
    EXPECT_EQ(readAll(path(row.written)), QByteArray(block.data(), int(block.size())));
    EXPECT_TRUE(f.boxes.boxes.empty());
  }
}

TEST_F(ProfilePageFilesTest, AProfileWithoutExifExportsNothingButRemembersTheFolder) {
  makeWorkingProfile("Camera A1", false);
  const QString target = path("sub");
  ASSERT_TRUE(QDir().mkpath(target));
  // The answer is accepted, not cancelled, which is why the folder is remembered although there is
  // no block to write.
  f.boxes.queueFileAnswer(target + "/none");
  f.page->saveProfileEXIFToFile(false);
  // Looks for any file at all, so an empty file would be noticed whatever extension it had been
  // given.
  EXPECT_TRUE(QDir(target).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(f.boxes.boxes.empty());
  EXPECT_EQ(folders.profileSaveDir, target);
}

// ---- Forwards and the viewer

TEST_F(ProfilePageFilesTest, TheForwardsChangeTheProfileAndNotify) {
  // The first three commands change noise data, the last only the texts, and the two flags of the
  // notification keep these cases apart.
  const struct Row {
    const char *label;
    std::function<void()> command;
    bool dataChanged, deviceNameModeChanged;
  } rows[] = {
      {"Auto Complete", [&] { f.page->autoComplete(); }, true, false},
      {"Undo Last Fine-Tuning", [&] { f.page->undoLastMeasurement(); }, true, false},
      {"Reset Fine-Tuning", [&] { f.page->resetEqualizer(); }, true, false},
      {"device name and mode", [&] { f.page->updateProfileDevNameMode(); }, false, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    makeWorkingProfile("Camera A1");
    // Cleared so that the flag checked below can only have been set by the command.
    f.task->profileModified = false;
    QSignalSpy changes(f.task.get(), &ZITask::profileChanged);
    row.command();
    EXPECT_TRUE(f.task->profileModified);
    // Exactly one notification for each command; a second would make every listener do its work
    // twice.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][1].value<Bool>(), row.dataChanged);
    EXPECT_TRUE(changes[0][4].value<Bool>());
    EXPECT_EQ(changes[0][5].value<Bool>(), row.deviceNameModeChanged);
  }
}

TEST_F(ProfilePageFilesTest, TheViewerOpensOverTheWindowOnTheCurrentTask) {
  RecordingDialogs dialogs;
  // The call returns the dialogs in use before. They are put back before the checks, since the
  // recording object is local and the global setting must not outlive it.
  EditorDialogs *previous = setEditorDialogs(&dialogs);
  f.page->showProfileViewer();
  setEditorDialogs(previous);
  EXPECT_EQ(dialogs.runs, 1);
  // The parent is the window and not the page, so the viewer belongs to the whole editor window.
  EXPECT_EQ(dialogs.lastParent, f.window.get());
  EXPECT_EQ(dialogs.lastTask, f.task.get());
}
