// The profile page in both looks with a drawn selection and its hint lines, written to the build tree.
#include "ui/profilepage/ProfilePage.h"

#include "engine/foundation/Image.h"
#include "task/ZITask.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/ui/profilepage/ProfilePageFixtures.h"
#include "ui/viewer/ProfilePageHintGraphicsItem.h"
#include "ui/viewer/ProfilePageView.h"
#include "ui/widgets/ApplicationStylist.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>

using namespace profilepagetests;

namespace {} // namespace

// Renders the page once per look, with a fresh window and task each time, and saves a picture of
// each. A generated scene is loaded, the page shown and fitted, and a selection made whose warning
// text is checked before the grab. The look is applied before the fixture exists, so the window is
// created under it.
TEST(ProfilePageScreenshot, SelectionWithItsHintsInBothLooks) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  const struct {
    bool dark;
    const char *name;
  } looks[] = {{false, "profile_page_selection_system.png"}, {true, "profile_page_selection_dark.png"}};
  for (const auto &look : looks) {
    SCOPED_TRACE(look.name);
    if (look.dark)
      stylist->applyDarkStyle(nullptr, 0.2f);
    else
      stylist->applySystemStyle();
    PageFixture f;
    f.task = std::make_unique<ZITask>();
    makeSceneImage(*f.task->source, 640, 480, kSampleUInt8);
    f.task->source->updateChecksum();
    f.setTask(f.task.get());
    f.page->setViewerMode(0, 1);
    f.window->showProfilePage(true);
    f.window->resize(1000, 640);
    f.window->show();
    f.view()->zoomFit(true);
    // Lets the show, resize and zoom events take effect before the selection is made.
    QApplication::processEvents();
    // Over the textured background, so that the warning box has something to say.
    f.select(QRect(30, 40, 300, 300));
    QApplication::processEvents();
    EXPECT_TRUE(f.view()->hintItem->warningVisible);
    // Only the fixed start of the text is compared, so the test does not depend on the measured
    // level.
    EXPECT_TRUE(f.view()->hintItem->warningText.startsWith("Noise Level: "));
    const QImage shot = f.window->grab().toImage();
    EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("profilepage"), QString::fromLatin1(look.name))));
    f.window->hide();
  }
  // The stylist outlives the test, and the last pass leaves it dark.
  stylist->applySystemStyle();
}
