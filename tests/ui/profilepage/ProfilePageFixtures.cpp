// The profile page's test set-up.
#include "tests/ui/profilepage/ProfilePageFixtures.h"

#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "task/ZITask.h"
#include "tests/support/NoisePlanes.h"
#include "ui/editor/MainMenu.h"
#include "ui/profilepage/ProfilePage.h"
#include "ui/viewer/ProfilePageView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QThread>

#include <algorithm>

namespace profilepagetests {

ProfileWindow::ProfileWindow() : TestEditorWindow(nullptr) {
  menu = new MainMenu(this);
  menu->createMenus();
  menu->assembleMenuBar();
  setMainMenu(menu);
  page = new ProfilePage(tabs());
  QWidget *plain = tabs()->widget(1);
  tabs()->removeTab(1);
  delete plain;
  tabs()->insertTab(1, page, QStringLiteral("Device Noise Profile"));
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

std::unique_ptr<ZITask> makeNoiseTask(int64_t width, int64_t height, uint32_t seed) {
  auto task = std::make_unique<ZITask>();
  if (width <= 0 || height <= 0)
    return task;
  EXPECT_TRUE(task->source->allocate(width, height, kSampleUInt8, false, false, false));
  GaussianNoise noise(seed);
  for (int p = 0; p < 3; ++p) {
    auto *plane = static_cast<uint8_t *>(task->source->planes[p]);
    for (int64_t i = 0; i < width * height; ++i)
      plane[i] = static_cast<uint8_t>(std::clamp(128.0f + 4.0f * noise.next() + 0.5f, 0.0f, 255.0f));
  }
  task->source->updateChecksum();
  return task;
}

void runPostedEvents() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

bool waitUntilIdle(ZITask &task) {
  QElapsedTimer guard;
  guard.start();
  // Generous: the sanitizer trees run the engine many times slower.
  while (task.thread != nullptr && guard.elapsed() < 600000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  runPostedEvents();
  return task.thread == nullptr;
}

bool buildProfileOn(ZITask &task, const QRect &area) {
  task.startBuildProfile(task.source.get(), area.left(), area.top(), area.width(), area.height(), true);
  return waitUntilIdle(task) && task.profile->built != 0;
}

int runningFunction(const ZITask &task) {
  return task.thread != nullptr ? task.currentFunction() : -1;
}

OptionsScope::OptionsScope() : previous(globalOptions) {
  options.m_showProfilingWarnings = true;
  options.m_matchingProfileDir = folder.path();
  options.m_matchInImageFolder = false;
  globalOptions = &options;
}

OptionsScope::~OptionsScope() {
  globalOptions = previous;
}

PageFixture::PageFixture() : window(std::make_unique<ProfileWindow>()), page(window->page) {}

PageFixture::~PageFixture() {
  if (task != nullptr)
    task->terminateThread(true);
  window->setTask(nullptr);
  runPostedEvents();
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
