// Both profile side panels with a profile built by the engine, over a colour and a grey source, in the
// system and the dark look, written to the build tree.
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/ui/profilepage/SidePanelFixtures.h"
#include "ui/profilepage/ProfilePageAdvancedSidePanelLowerPart.h"
#include "ui/widgets/ApplicationStylist.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>

using namespace profilepagetests;
using namespace sidepaneltests;

namespace {} // namespace

TEST(ProfileSidePanelScreenshot, BothPanelsColourAndGreyInBothLooks) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  for (bool gray : {false, true}) {
    std::unique_ptr<ZITask> task = makeSourceTask(kCanon400, gray, 160);
    task->profileFileName = QStringLiteral("Canon EOS 5D ISO 400.dnp");
    ASSERT_TRUE(buildProfileOn(*task, QRect(16, 16, 128, 128)));
    std::strcpy(task->profile->deviceName, "Canon EOS 5D");
    std::strcpy(task->profile->deviceMode, "ISO 400, JPEG fine");
    for (bool dark : {false, true}) {
      for (int mode : {0, 1}) {
        const QString name =
            QStringLiteral("side_panel_%1_%2_%3.png")
                .arg(mode == 0 ? "simple" : "advanced", gray ? "grey" : "colour", dark ? "dark" : "system");
        SCOPED_TRACE(name.toStdString());
        PageFixture f;
        globalOptions->m_colorTheme = dark ? 1 : 0;
        if (dark)
          stylist->applyDarkStyle(nullptr, 0.2f);
        else
          stylist->applySystemStyle();
        // The panels were built under the options' default theme: let them follow the look in force.
        emit stylist->styleApplied();
        f.window->setEditorMode(mode);
        f.task = std::move(task);
        f.setTask(f.task.get());
        f.window->emitSrcImageChanged(true);
        f.window->showProfilePage(true);
        f.window->resize(1000, 700);
        f.window->show();
        f.select(QRect(20, 20, 48, 48));
        f.window->updateControlsState();
        runPostedEvents();
        QWidget *panel = mode == 0 ? static_cast<QWidget *>(simplePanel(f.page)) : advancedPanel(f.page);
        ASSERT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->width(), 290);
        if (mode == 1) {
          ProfilePageAdvancedSidePanelLowerPart *lower = advancedPanel(f.page)->measurementsPanel();
          EXPECT_TRUE(lower->isVisible());
          EXPECT_EQ(lower->channelButtonsWidget->isVisible(), !gray);
        }
        // From the window, so that the side area's background and the group title above the panel show.
        const QRect area(panel->mapTo(f.window.get(), QPoint(0, 0)) - QPoint(4, 24), panel->size() + QSize(8, 28));
        EXPECT_TRUE(f.window->grab(area).toImage().save(screenshotPath(QStringLiteral("profilepage"), name)));
        if (dark && !gray) {
          const QString window = QStringLiteral("side_panel_window_%1_dark.png").arg(mode == 0 ? "simple" : "advanced");
          EXPECT_TRUE(f.window->grab().toImage().save(screenshotPath(QStringLiteral("profilepage"), window)));
        }
        f.window->hide();
        task = std::move(f.task);
      }
    }
  }
  stylist->applySystemStyle();
}
