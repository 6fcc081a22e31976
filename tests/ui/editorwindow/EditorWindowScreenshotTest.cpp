// Screenshots of the editor window: both tabs, Beginner and Advanced, system and dark look.
#include "ui/editor/FiltrationTaskEditorForm.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "task/FreqImage.h"
#include "task/ZITask.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/ui/editorwindow/EditorWindowFixtures.h"
#include "ui/widgets/ApplicationStylist.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <memory>

using namespace editorwindowtests;

namespace {

/// Lets the frequency images of the assist views finish, so that the views show them (a wait bound).
void settle(ZITask &task) {
  QElapsedTimer clock;
  clock.start();
  do {
    runPostedEvents();
  } while (task.freqImage && task.freqImage->isCalculating() && clock.elapsed() < kHangGuardMs);
  runPostedEvents();
}

/// A task whose working profile is built on its own image by the engine, as after Auto Profile: the
/// windows show a real quality and noise level. The first build is kept and copied into later tasks.
std::unique_ptr<ZITask> makeProfiledTask() {
  static std::unique_ptr<DeviceNoiseProfile> built;
  auto task = makeTask(640, 480, false);
  task->sourceFileName = QStringLiteral("sample.tif");
  if (built == nullptr) {
    task->startBuildProfile(task->source.get(), 160, 120, 320, 240, true);
    EXPECT_TRUE(waitUntilIdle(*task));
    EXPECT_EQ(task->profile->built, 1);
    built = std::make_unique<DeviceNoiseProfile>();
    built->copyFrom(*task->profile);
  } else {
    task->setProfile(*built, QStringLiteral("sample"));
  }
  return task;
}

TEST(EditorWindowScreenshots, TheAdvancedProfilePanelsCaptionsAreWholeAtTheFirstSizeInBothLooks) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "system");
    WindowScope scope;
    ModalRecorder boxes;
    scope.store->setValue(QStringLiteral("AdvancedControlsMode"), 1);
    auto task = makeProfiledTask();
    FiltrationTaskEditorForm form(nullptr, task.get(), 0);
    dark ? stylist->applyDarkStyle(nullptr, 0.2f) : stylist->applySystemStyle();
    form.show();
    runPostedEvents();
    const auto visible = [&form](const char *name) {
      QLabel *found = nullptr;
      for (QLabel *label : form.findChildren<QLabel *>(QString::fromLatin1(name)))
        if (label->isVisible())
          found = label;
      return found;
    };
    // The profile's own values, then values as long as a damaged profile gives.
    for (const char *value : {"", "3872983.5"}) {
      SCOPED_TRACE(value);
      if (*value != 0) {
        for (const char *name : {"noiseLevelLabel", "noiseLevelSelectionLabel"})
          if (QLabel *label = visible(name))
            label->setText(QString::fromLatin1(value));
        runPostedEvents();
      }
      for (const char *name : {"qualityCaptionLabel", "matchCaptionLabel", "noiseLevelsCaptionLabel",
                               "noiseLevelCaptionLabel", "noiseLevelSelectionCaptionLabel"}) {
        SCOPED_TRACE(name);
        QLabel *caption = visible(name);
        ASSERT_NE(caption, nullptr);
        EXPECT_GE(caption->width(), caption->minimumSizeHint().width()) << caption->text().toStdString();
      }
      // A value narrower than its text shows it elided, not cut to other digits.
      QLabel *level = visible("noiseLevelLabel");
      ASSERT_NE(level, nullptr);
      const QString full = level->text();
      const QString elided = level->fontMetrics().elidedText(full, Qt::ElideRight, level->contentsRect().width());
      if (*value != 0) {
        EXPECT_NE(elided, full); // the long value does not fit the first size
      }
      if (elided != full) {
        const QImage drawn = level->grab().toImage();
        level->setText(elided);
        EXPECT_EQ(drawn, level->grab().toImage()) << elided.toStdString();
        level->setText(full);
      }
    }
  }
  stylist->applySystemStyle();
}

TEST(EditorWindowScreenshots, BothTabsBothModesBothLooks) {
  const QString dir = QString::fromUtf8(ZI_SCREENSHOT_DIR) + QStringLiteral("/editor");
  QDir().mkpath(dir);
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  for (bool dark : {false, true}) {
    for (int mode : {0, 1}) {
      WindowScope scope;
      ModalRecorder boxes;
      scope.store->setValue(QStringLiteral("AdvancedControlsMode"), mode);
      auto task = makeProfiledTask();
      FiltrationTaskEditorForm form(nullptr, task.get(), 0);
      // Each window puts the system look back when it goes: the look is set for the window at hand.
      if (dark)
        stylist->applyDarkStyle(nullptr, 0.2f);
      else
        stylist->applySystemStyle();
      form.show();
      runPostedEvents();
      for (int tab : {0, 1}) {
        form.modeTabs->setCurrentIndex(tab);
        settle(*task);
        const QPixmap picture = form.grab();
        EXPECT_GE(picture.width(), 1000);
        const QString name = QStringLiteral("%1/editor-window-%2-%3-%4.png")
                                 .arg(dir, tab == 0 ? QStringLiteral("profile") : QStringLiteral("filter"),
                                      mode != 0 ? QStringLiteral("advanced") : QStringLiteral("beginner"),
                                      dark ? QStringLiteral("dark") : QStringLiteral("system"));
        EXPECT_TRUE(picture.save(name, "PNG")) << name.toStdString();
      }
    }
  }
  stylist->applySystemStyle();
}

} // namespace
