// The filter settings page's test set-up.
#include "tests/ui/previewpage/PreviewPageFixtures.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/core/StringConversion.h"
#include "task/ZIPreview.h"
#include "task/ZITask.h"
#include "ui/editor/MainMenu.h"
#include "ui/previewpage/PreviewPage.h"
#include "ui/previewpage/PreviewPageToolbar.h"
#include "ui/viewer/PreviewPageView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QThread>

namespace previewpagetests {

namespace {
// The sanitizer trees run the engine many times slower.
constexpr int kGenerousMs = 600000;
} // namespace

// The window is put on tab 0 before initPage() runs, so isCurrentPage() answers false for the page
// in slot 2 until showTab(2) is called.
PreviewWindow::PreviewWindow() : TestEditorWindow(nullptr) {
  menu = installMainMenu();
  page = new PreviewPage(tabs());
  replacePage(2, page, QStringLiteral("Noise Filter Settings"));
  tabs()->setCurrentIndex(0);
  page->initPage(this);
  page->restoreViewerMode();
  resize(1000, 700);
}

// currentWidget() is null when the tab widget has no page, so without the null check a null
// candidate would count as current.
bool PreviewWindow::isCurrentPage(CommonEditorPage *candidate) {
  return candidate != nullptr && tabs()->currentWidget() == candidate;
}

int PreviewWindow::currentSidePanelLeft() {
  if (sidePanelLeftOverride >= 0)
    return sidePanelLeftOverride;
  return page->sidePanelContainerWidget->mapToGlobal(QPoint(0, 0)).x();
}

void PreviewWindow::showTab(int index) {
  // The tab changes before the signal goes out, so a receiver that asks isCurrentPage() already
  // gets the new answer.
  tabs()->setCurrentIndex(index);
  emit currentViewIndexChanged();
}

EnvironmentScope::EnvironmentScope()
    : previousOptions(globalOptions), previousFolders(currentFolders), previousStore(userSettings) {
  // store is declared after folder and so is destroyed first: QSettings writes its file out while
  // the temporary directory still exists.
  store = std::make_unique<QSettings>(folder.filePath(QStringLiteral("Settings.ini")), QSettings::IniFormat);
  options.m_numThreads = 4;
  options.m_checkForUpdates = false;
  options.m_matchingProfileDir = folder.path();
  options.m_presetDir = folder.path();
  folders.presetOpenDir = folder.path();
  folders.presetSaveDir = folder.path();
  globalOptions = &options;
  currentFolders = &folders;
  userSettings = store.get();
  options.loadDefaultPreset();
}

// Putting the pointers back is not enough: defaultFilterParameters is a global record that this
// scope's options loaded, so it is filled again from the previous options, or copied from
// programDefaultPreset when there were none.
EnvironmentScope::~EnvironmentScope() {
  globalOptions = previousOptions;
  currentFolders = previousFolders;
  userSettings = previousStore;
  if (globalOptions != nullptr)
    globalOptions->loadDefaultPreset();
  else
    defaultFilterParameters = *programDefaultPreset;
}

PreviewFixture::PreviewFixture(bool showPreviewTab, int side) : task(uitestsupport::makeNoiseTask(side, side)) {
  // The rectangle reaches from 64 to 192 in both directions, so side must be at least 192; with
  // 256 it leaves a margin of 64 pixels all round.
  EXPECT_TRUE(uitestsupport::buildProfileOn(*task, QRect(64, 64, 128, 128)));
  window = std::make_unique<PreviewWindow>();
  page = window->page;
  // The record is taken before the page's own receiver runs, which releases the run's images.
  QObject::disconnect(page->preview.get(), &ZIPreview::finishedFilterPreview, page,
                      &PreviewPage::onFinishFilterPreview);
  // Qt runs slots in the order they were connected, so this one, connected before the page's
  // receiver is attached again, copies the filtered image while the run still holds it.
  QObject::connect(page->preview.get(), &ZIPreview::finishedFilterPreview, page->preview.get(),
                   [this](Bool success, Uint32 srcHash) {
                     DeliveredRun &run = runs.emplace_back();
                     run.success = success;
                     run.srcHash = srcHash;
                     run.resultRect = page->preview->resultRect();
                     run.filtered.copyFrom(page->preview->filteredResult());
                   });
  QObject::connect(page->preview.get(), &ZIPreview::finishedFilterPreview, page, &PreviewPage::onFinishFilterPreview);
  window->setTask(task.get());
  window->show();
  runPostedEvents();
  if (showPreviewTab) {
    window->showTab(2);
    // gtest's ASSERT macros cannot be used in a constructor, so a failed wait is recorded and
    // construction goes on.
    EXPECT_TRUE(waitForPreview());
  }
}

// runs is declared last and would be destroyed before window, while the recording slot still
// refers to it; resetting window here ends that connection first. The task is taken from the
// window before that, and the last round of events runs while task and scope still exist.
PreviewFixture::~PreviewFixture() {
  if (window != nullptr) {
    window->setTask(nullptr);
    runPostedEvents();
    window.reset();
  }
  runPostedEvents();
}

PreviewPageView *PreviewFixture::view() const {
  return page->previewView;
}

PreviewPageToolbar &PreviewFixture::toolbar() const {
  return *static_cast<PreviewPageToolbar *>(page->pageToolbar);
}

bool PreviewFixture::waitForPreview() {
  QElapsedTimer guard;
  guard.start();
  // A resize of the window holds every start back until its watch sees it end, which asks again.
  auto settled = [this] { return !page->previewPending && page->preview->isSettled() && !page->isResizing(); };
  bool done = false;
  while (!done && guard.elapsed() < kGenerousMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
    if (settled()) {
      // Posted events can ask for another preview, so the state must still be settled after they
      // have run.
      runPostedEvents();
      done = settled();
    }
  }
  return done;
}

void PreviewFixture::startRun(float overallLevel) {
  UserFilterParameters p = task->currentVariant->params();
  p.overallNoiseLevel = overallLevel;
  task->currentVariant->setParams(p, true);
  page->requestPreviewImages(false);
  // requestPreviewImages() leaves a posted event behind; sending just that type to the page starts
  // the run without letting other events through.
  QCoreApplication::sendPostedEvents(page, PreviewPage::previewRequestEventType);
}

bool PreviewFixture::holdRun() {
  QElapsedTimer guard;
  guard.start();
  while (page->preview->isRunning() && guard.elapsed() < kGenerousMs)
    QThread::msleep(1);
  return !page->preview->isRunning();
}

bool PreviewFixture::waitForDelivery(size_t count) {
  QElapsedTimer guard;
  guard.start();
  // Only the preview's own events: nothing else of the window moves meanwhile. A thread counts as ended a
  // moment before its end is posted, so one delivery may come too early.
  QCoreApplication::sendPostedEvents(page->preview.get(), 0);
  // count is the number of results already there: with count 1 the loop goes on until runs holds
  // 2.
  while (runs.size() <= count && guard.elapsed() < kGenerousMs) {
    QThread::msleep(1);
    QCoreApplication::sendPostedEvents(page->preview.get(), 0);
  }
  return runs.size() > count;
}

int PreviewFixture::previewTimeReports() const {
  int count = 0;
  for (const auto &update : window->titleUpdates)
    count += update.first == QLatin1String("Preview") ? 1 : 0;
  return count;
}

bool writePreset(const UserFilterParameters &record, const QString &path) {
  return record.saveToFile(pathToStdString(path).c_str()) == 0;
}

} // namespace previewpagetests
