// The profile page's test set-up.
#include "tests/ui/profilepage/ProfilePageFixtures.h"

#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "task/ZITask.h"
#include "ui/editor/MainMenu.h"
#include "ui/profilepage/ProfilePage.h"
#include "ui/viewer/ProfilePageView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTabWidget>


namespace profilepagetests {

// Builds the window, page and task set-up that the profile page tests share, and takes it down
// again. The constructor puts the page in slot 1 but leaves tab 0 in front, so the page is not
// current until showProfilePage(true). Setting a task also runs the posted events, so a test sees
// the page after its deferred steps.
ProfileWindow::ProfileWindow() : TestEditorWindow(nullptr) {
  menu = installMainMenu();
  page = new ProfilePage(tabs());
  replacePage(1, page, QStringLiteral("Device Noise Profile"));
  tabs()->setCurrentIndex(0);
  page->initPage(this);
  page->restoreViewerMode();
  resize(1000, 700);
}

bool ProfileWindow::isCurrentPage(CommonEditorPage *candidate) {
  return candidate != nullptr && tabs()->currentWidget() == candidate;
}

void ProfileWindow::showProfilePage(bool show) {
  tabs()->setCurrentIndex(show ? 1 : 0);
  emit currentViewIndexChanged();
}

int runningFunction(const ZITask &task) {
  return task.thread != nullptr ? task.currentFunction() : -1;
}

PageFixture::PageFixture() : window(std::make_unique<ProfileWindow>()), page(window->page) {}

PageFixture::~PageFixture() {
  if (task != nullptr)
    task->terminateThread(true);
  window->setTask(nullptr);
  runPostedEvents();
  // Members die in reverse order of declaration, so without this reset the task would be destroyed
  // before the window.
  window.reset();
}

void PageFixture::setTask(ZITask *next) {
  window->setTask(next);
  runPostedEvents();
}

void PageFixture::select(const QRect &rect, bool autoPlaced) {
  view()->setSelection(rect, autoPlaced);
}

ProfilePageView *PageFixture::view() const {
  return page->profileView;
}

QString PageFixture::lastTitle() const {
  return window->titleUpdates.isEmpty() ? QString() : window->titleUpdates.last().first;
}

} // namespace profilepagetests
