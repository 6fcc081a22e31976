// Screenshots of the editor window: both tabs, Beginner and Advanced, system and dark look.
#include "ui/editor/FiltrationTaskEditorForm.h"

#include "task/FreqImage.h"
#include "task/ZITask.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/ui/editorwindow/EditorWindowFixtures.h"
#include "ui/widgets/ApplicationStylist.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>

using namespace editorwindowtests;

namespace {

/// Lets the frequency images of the assist views finish, so that the views show them (a wait bound).
void settle(ZITask &task) {
  QElapsedTimer clock;
  clock.start();
  do {
    runPostedEvents();
  } while (task.freqImage && task.freqImage->isCalculating() && clock.elapsed() < 60000);
  runPostedEvents();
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
      auto task = makeTask(640, 480, true);
      task->sourceFileName = QStringLiteral("sample.tif");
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
