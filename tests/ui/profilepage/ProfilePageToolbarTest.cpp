// The profile page's toolbar: its form, the enabling by task and selection, the clicks that reach the page
// and its screenshot in both looks.
#include "ui/profilepage/ProfilePageToolbar.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/ProfileMatcher.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/StringConversion.h"
#include "task/ZEThread.h"
#include "task/ZITask.h"
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/ui/profilepage/ProfilePageFixtures.h"
#include "ui/profilepage/ProfilePage.h"
#include "ui/viewer/ProfilePageView.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/WindowUtilities.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QTest>

using namespace profilepagetests;

namespace {

// The cast gives null if the page's toolbar is of another type, so each caller asserts the result
// before using it.
ProfilePageToolbar *toolbarOf(const PageFixture &f) {
  return qobject_cast<ProfilePageToolbar *>(f.page->pageToolbar);
}

} // namespace

TEST(ProfilePageToolbarForm, ButtonsTextsAndOrder) {
  ProfilePageToolbar toolbar(nullptr);
  EXPECT_EQ(toolbar.objectName(), "profilePageToolbar");
  EXPECT_EQ(toolbar.windowTitle(), "Form");
  EXPECT_EQ(toolbar.size(), QSize(529, 32));
  EXPECT_EQ(toolbar.buttonsContainer(), toolbar.buttonsWidget);
  EXPECT_EQ(toolbar.buttonsWidget->minimumSize(), QSize(390, 32));
  EXPECT_EQ(toolbar.buttonsWidget->maximumHeight(), 32);
  // Without a layout the buttons stand at the fixed positions listed below, 4 pixels apart: 4 + 88
  // + 4 = 96, 96 + 88 + 4 = 188 and 188 + 87 + 4 = 279. The last one ends at 279 + 105 = 384,
  // inside the minimum width of 390.
  EXPECT_EQ(toolbar.buttonsWidget->layout(), nullptr);
  const struct Row {
    SquareButton *button;
    QRect geometry;
    const char *text;
    const char *toolTip;
  } rows[] = {
      {toolbar.autoProfileButton, QRect(4, 4, 88, 24), "Auto Profile",
       "Automatically build a device noise profile using the input image"},
      {toolbar.loadProfileButton, QRect(96, 4, 88, 24), "Load Profile",
       "Load a device noise profile from the hard drive"},
      {toolbar.autoMatchButton, QRect(188, 4, 87, 24), "Zedi Vuzud",
       "Automatically find and load a device noise profile that matches the input image"},
      {toolbar.autoFineTuneButton, QRect(279, 4, 105, 24), "Dori Dida-Zavo",
       "Automatically fine-tune the current noise profile using the whole input image"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.button->parentWidget(), toolbar.buttonsWidget);
    EXPECT_EQ(row.button->geometry(), row.geometry);
    EXPECT_EQ(row.button->minimumHeight(), 24);
    EXPECT_EQ(row.button->maximumHeight(), 24);
    EXPECT_EQ(row.button->text(), row.text);
    EXPECT_EQ(row.button->toolTip(), row.toolTip);
    EXPECT_FALSE(row.button->icon().isNull());
  }
  // Tab order: left to right.
  EXPECT_EQ(toolbar.autoProfileButton->nextInFocusChain(), toolbar.loadProfileButton);
  // The focus chain is a single ring through the window's widgets, so another widget slipped in
  // between two buttons would fail this as well as a wrong order.
  EXPECT_EQ(toolbar.loadProfileButton->nextInFocusChain(), toolbar.autoMatchButton);
  EXPECT_EQ(toolbar.autoMatchButton->nextInFocusChain(), toolbar.autoFineTuneButton);
}

TEST(ProfilePageToolbarEnabling, FollowsTheSelectionAndTheProfile) {
  PageFixture f;
  f.task = makeNoiseTask(400, 400);
  f.setTask(f.task.get());
  ProfilePageToolbar *toolbar = toolbarOf(f);
  ASSERT_NE(toolbar, nullptr);
  // Auto Profile goes off when a selection has a side below 32, and 32 x 32 is the first size that
  // passes. Without a selection it stays on, since the page can search for an area. Dori Dida-Zavo
  // depends on the built flag alone.
  const struct Row {
    const char *label;
    QRect selection; // null: no selection
    bool built;
    bool autoProfile, autoFineTune;
  } rows[] = {
      {"31 x 400 selection", QRect(0, 0, 31, 400), true, false, true},
      {"400 x 31 selection", QRect(0, 0, 400, 31), true, false, true},
      {"32 x 32 selection", QRect(10, 10, 32, 32), true, true, true},
      {"no selection", QRect(), false, true, false},
      {"no built profile", QRect(10, 10, 64, 64), false, true, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    if (row.selection.isNull())
      f.view()->clearSelection();
    else
      f.select(row.selection);
    f.task->profile->built = row.built ? 1 : 0;
    // The buttons are brought up to date by this signal, not by the changes to the selection flag
    // or profile themselves, so it is sent after both are set.
    emit f.window->controlsStateChanged();
    EXPECT_EQ(toolbar->autoProfileButton->isEnabled(), row.autoProfile);
    EXPECT_EQ(toolbar->autoFineTuneButton->isEnabled(), row.autoFineTune);
    EXPECT_TRUE(toolbar->loadProfileButton->isEnabled());
    EXPECT_TRUE(toolbar->autoMatchButton->isEnabled());
  }
  // A profile built later turns Dori Dida-Zavo on with the next controls-state change.
  f.task->profile->built = 1;
  // Setting the flag sends no signal, so the button must still show the old state here.
  EXPECT_FALSE(toolbar->autoFineTuneButton->isEnabled());
  f.window->updateControlsState();
  EXPECT_TRUE(toolbar->autoFineTuneButton->isEnabled());
}

TEST(ProfilePageToolbarEnabling, LoadAndZediVuzudStayOnWithoutAnImage) {
  PageFixture f;
  f.task = makeNoiseTask(0, 0);
  f.setTask(f.task.get());
  ProfilePageToolbar *toolbar = toolbarOf(f);
  ASSERT_NE(toolbar, nullptr);
  f.window->updateControlsState();
  EXPECT_TRUE(toolbar->loadProfileButton->isEnabled());
  EXPECT_TRUE(toolbar->autoMatchButton->isEnabled());
  // Even a 0 x 0 image leaves Auto Profile on, as there is no selection that could be too small.
  // The toolbar does not judge the image's size; the page does that when the button is clicked.
  EXPECT_TRUE(toolbar->autoProfileButton->isEnabled());
  EXPECT_FALSE(toolbar->autoFineTuneButton->isEnabled());
}

TEST(ProfilePageToolbarClicks, EachButtonReachesItsPageSlot) {
  ProfileMatcher matcher;
  ProfileMatcher *previousMatcher = profileMatcher;
  // The matcher is a global that the page reaches during the clicks. The inner block destroys the
  // fixture while this matcher is still set and alive, and the previous pointer is put back after
  // that.
  profileMatcher = &matcher;
  {
    PageFixture f;
    f.task = makeNoiseTask(0, 0);
    f.setTask(f.task.get());
    ProfilePageToolbar *toolbar = toolbarOf(f);
    ASSERT_NE(toolbar, nullptr);

    QTest::mouseClick(toolbar->loadProfileButton, Qt::LeftButton);
    // Asserted before the first entry is read. The fixture records the request for a file, so the
    // test can check the caption.
    ASSERT_EQ(f.boxes.fileRequests.size(), 1u);
    EXPECT_EQ(f.boxes.fileRequests[0].caption, "Load Device Noise Profile");

    QTest::mouseClick(toolbar->autoMatchButton, Qt::LeftButton);
    ASSERT_EQ(f.boxes.boxes.size(), 1u);
    // The expected text is made by the same function with the NoImage result, so this checks which
    // result was reported and for which folder, not the wording. The text is a byte string in the
    // local encoding and is converted accordingly.
    EXPECT_EQ(
        f.boxes.boxes[0].message,
        QString::fromLocal8Bit(autoMatchMessage(std::string(), pathToStdString(f.scope.options.m_matchingProfileDir),
                                                AutoMatchResult::NoImage, nullptr)
                                   .c_str()));

    // Auto Profile on an image below the search's 64 pixels: the page's own refusal.
    auto small = makeNoiseTask(48, 48);
    f.setTask(small.get());
    // Removes the matcher's box, so that entry 0 below is the refusal of the 48 x 48 image.
    f.boxes.boxes.clear();
    QTest::mouseClick(toolbar->autoProfileButton, Qt::LeftButton);
    ASSERT_EQ(f.boxes.boxes.size(), 1u);
    EXPECT_TRUE(f.boxes.boxes[0].message.startsWith("Image is too small to find a uniform area"));

    small->profile->built = 1;
    // The button must be enabled first, because a disabled one ignores the click and no run would
    // start.
    f.window->updateControlsState();
    QTest::mouseClick(toolbar->autoFineTuneButton, Qt::LeftButton);
    EXPECT_EQ(runningFunction(*small), ZEThread::AutoFineTune);
    small->terminateThread(true);
    runPostedEvents();
    // The small task is declared after the fixture and so is destroyed before it. The run is
    // stopped and the window detached while the task still exists.
    f.setTask(nullptr);
  }
  profileMatcher = previousMatcher;
}

TEST(ProfilePageToolbarScreenshot, BothLooks) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  const struct {
    bool dark;
    const char *name;
  } looks[] = {{false, "profile_page_toolbar_system.png"}, {true, "profile_page_toolbar_dark.png"}};
  for (const auto &look : looks) {
    SCOPED_TRACE(look.name);
    // The look is applied before the fixture is built, so the widgets are created under it.
    if (look.dark)
      stylist->applyDarkStyle(nullptr, 0.2f);
    else
      stylist->applySystemStyle();
    PageFixture f;
    f.task = makeNoiseTask(0, 0);
    f.setTask(f.task.get());
    f.window->showProfilePage(true);
    f.window->resize(1000, 640);
    f.window->show();
    f.window->updateControlsState();
    // Lets the pending layout and style events run before the buttons are measured; the second
    // call below does the same for the new widths before the picture is taken.
    QApplication::processEvents();
    ProfilePageToolbar *toolbar = toolbarOf(f);
    ASSERT_NE(toolbar, nullptr);
    // The window's common width, as the editor window gives it.
    int width = 0;
    // The width starts at 0 and is raised to that of the widest button, which all of them then
    // receive.
    maxChildButtonWidth(toolbar->buttonsContainer(), &width);
    setChildButtonsWidth(toolbar->buttonsContainer(), width);
    QApplication::processEvents();
    const QImage shot = toolbar->grab().toImage();
    // The test checks that the picture can be saved and does not compare it with a reference, so a
    // change in appearance has to be noticed by eye.
    EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("profilepage"), QString::fromLatin1(look.name))));
    f.window->hide();
  }
  // The style belongs to the whole application, so the dark look of the last pass must not remain
  // for the tests that follow.
  stylist->applySystemStyle();
}
