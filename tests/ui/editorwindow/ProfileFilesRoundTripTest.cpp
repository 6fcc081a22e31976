// The profile page's files on the real editor window: Auto Profile on the planted scene, Save As, New and
// Load give the same profile back; a file that is no profile leaves the profile as it was.
#include "ui/editor/FiltrationTaskEditorForm.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/StringConversion.h"
#include "task/ZITask.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/ui/editorwindow/EditorWindowFixtures.h"
#include "ui/profilepage/ProfilePage.h"
#include "ui/viewer/ProfilePageHintGraphicsItem.h"
#include "ui/viewer/ProfilePageView.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMessageBox>

#include <memory>

using namespace editorwindowtests;

namespace {

// Small enough for the sanitizer trees, with the scene's patch for the search to find.
constexpr int64_t kSceneWidth = 384;
constexpr int64_t kSceneHeight = 288;

struct RoundTripFixture : testing::Test {
  void SetUp() override {
    previousFolders = currentFolders;
    currentFolders = &folders;
    task = std::make_unique<ZITask>();
    makeSceneImage(*task->source, kSceneWidth, kSceneHeight, kSampleUInt8);
    task->source->updateChecksum();
    form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
    form->resize(1000, 640);
    form->show();
    runPostedEvents();
    page = static_cast<ProfilePage *>(form->page(1));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->profileView, nullptr);
  }
  void TearDown() override {
    task->terminateThread(true);
    runPostedEvents();
    form.reset();
    currentFolders = previousFolders;
  }
  /// Auto Profile on the whole image, going on past the small-area questions.
  void autoProfile() {
    boxes.queueButton(QMessageBox::Yes);
    boxes.queueButton(QMessageBox::Yes);
    page->autoBuildProfile();
    ASSERT_TRUE(waitUntilIdle(*task));
    ASSERT_NE(task->profile->built, 0);
    boxes.boxes.clear();
  }
  QString path(const QString &name) const { return scope.folder.filePath(name); }

  WindowScope scope;
  ModalRecorder boxes;
  CurrentFolders folders;
  CurrentFolders *previousFolders = nullptr;
  std::unique_ptr<ZITask> task;
  std::unique_ptr<FiltrationTaskEditorForm> form;
  ProfilePage *page = nullptr;
};

} // namespace

TEST_F(RoundTripFixture, SaveNewAndLoadGiveTheProfileBack) {
  autoProfile();
  ASSERT_TRUE(page->profileView->hasSelection());
  const float quality = task->profile->quality();
  const QString device = QString::fromUtf8(task->profile->deviceName);
  task->profileModified = true; // as after a hand edit: Save As clears it

  boxes.queueFileAnswer(path("round"));
  page->saveProfile();
  ASSERT_TRUE(boxes.boxes.empty());
  const QString saved = path("round.dnp");
  ASSERT_TRUE(QFile::exists(saved));
  EXPECT_FALSE(task->profileModified);

  page->newProfile();
  EXPECT_EQ(task->profile->built, 0);

  boxes.queueFileAnswer(saved);
  page->loadProfile();
  ASSERT_TRUE(boxes.boxes.empty());
  EXPECT_NE(task->profile->built, 0);
  EXPECT_FLOAT_EQ(task->profile->quality(), quality);
  EXPECT_EQ(QString::fromUtf8(task->profile->deviceName), device);
  EXPECT_EQ(task->profileFileName, saved);
  EXPECT_FALSE(task->profileModified);
  EXPECT_EQ(page->profileArea, ProfilePage::kSearchArea);
  // The selection the profile was built on is no longer its area: the hint compares it with the profile.
  ASSERT_TRUE(page->profileView->hasSelection());
  EXPECT_TRUE(page->profileView->hintItem->warningText.contains(QLatin1Char('%')))
      << page->profileView->hintItem->warningText.toStdString();
}

TEST_F(RoundTripFixture, AFileThatIsNoProfileLeavesTheBuiltProfile) {
  autoProfile();
  const float quality = task->profile->quality();
  const QString name = task->profileFileName;
  const QString preset = path("settings.zpr");
  {
    QFile file(preset);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2842, '\x11'));
  }
  // A fresh build is an unsaved change: the user lets it go.
  ASSERT_TRUE(task->profileModified);
  boxes.queueButton(QMessageBox::Yes);
  boxes.queueFileAnswer(preset);
  page->loadProfile();
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].title, "Confirm");
  const QString message = boxes.boxes[1].message;
  bool matched = false;
  for (int code = 1; code <= 6 && !matched; ++code)
    matched = message == QString::fromLocal8Bit(profileLoadErrorMessage(pathToStdString(preset), code).c_str());
  EXPECT_TRUE(matched) << message.toStdString();
  EXPECT_EQ(task->profileFileName, name);
  EXPECT_NE(task->profile->built, 0);
  EXPECT_FLOAT_EQ(task->profile->quality(), quality);
}
