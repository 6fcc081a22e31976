// The profile page's test set-up: the test window with the real page in slot 1, the main menu, an options
// record, small tasks on the real engine and waits for the task's engine thread.
#pragma once

#include "tests/support/ui/EditorWindowScope.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/support/ui/TaskFixtures.h"
#include "tests/support/ui/TestEditorWindow.h"

#include <QRect>
#include <QStringList>

#include <cstdint>
#include <memory>

class MainMenu;
class ProfilePage;
class ProfilePageView;
class ZITask;

namespace profilepagetests {

/// The test window with a main menu and a `ProfilePage` in page slot 1; the page counts as current while
/// its tab is. Owns its page and menu through the toolkit.
class ProfileWindow : public TestEditorWindow {
public:
  ProfileWindow();
  bool isCurrentPage(CommonEditorPage *page) override;
  /// Shows the page's tab and tells the pages, as the window does on a tab switch.
  void showProfilePage(bool show);

  MainMenu *menu;
  ProfilePage *page;
};

using uitestsupport::buildProfileOn;
using uitestsupport::makeNoiseTask;
using uitestsupport::runPostedEvents;
using uitestsupport::waitUntilIdle;

/// The function code of the task's engine thread, -1 without one.
int runningFunction(const ZITask &task);

/// An options record behind `globalOptions` for the fixture's life (profiling warnings on, matching in
/// an empty temporary folder), with a store and update services of its own; the previous ones come back.
using OptionsScope = uitestsupport::WindowScope;

/// Window, page, options and box recorder; the task is set by the test.
struct PageFixture {
  PageFixture();
  ~PageFixture();
  /// Sets `task` as the window's task and runs the posted events (the page's pending steps among them).
  void setTask(ZITask *task);
  /// Selects `rect` on the main view as the program does (`autoPlaced` as given).
  void select(const QRect &rect, bool autoPlaced = false);
  ProfilePageView *view() const;
  /// The last suffix the page gave the window's title.
  QString lastTitle() const;

  OptionsScope scope;
  ModalRecorder boxes;
  std::unique_ptr<ProfileWindow> window;
  ProfilePage *page;
  std::unique_ptr<ZITask> task;
};

} // namespace profilepagetests
