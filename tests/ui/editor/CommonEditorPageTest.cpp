// The common editor page: views of the viewer modes and split layouts, the mode requests, the frequency
// images from the task's store, the side area, the resize watch and the side button.
#include "ui/editor/CommonEditorPage.h"

#include "engine/foundation/SystemAllocatorSeam.h"
#include "task/ZITask.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ui/TaskFixtures.h"
#include "tests/support/ui/TestEditorWindow.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/editor/MainMenu.h"
#include "ui/viewer/ViewerFrame.h"
#include "ui/viewer/ViewerModes.h"
#include "ui/viewer/ViewerToolbar.h"
#include "ui/viewer/ZoomView.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/WindowUtilities.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

/// The test window with a settable current page.
class PageWindow : public TestEditorWindow {
public:
  using TestEditorWindow::TestEditorWindow;
  // The null test matters because `current` starts out null: without it a null page would count as
  // the current one.
  bool isCurrentPage(CommonEditorPage *page) override { return page != nullptr && page == current; }
  // Compared, not owned. Tests set it before initPage and clear it before the task is taken away.
  CommonEditorPage *current = nullptr;
};

/// A plain page offering `count` viewer modes.
class TestPage : public CommonEditorPage {
public:
  // `count` is the highest mode number on offer, not a number of entries: 2 offers modes 0, 1 and
  // 2, and the default 6 offers modes 0 to 6.
  explicit TestPage(QWidget *parent, int count = 6) : CommonEditorPage(parent), count(count) {}
  int availableViewerModeCount() override { return count; }
  void onResizeFinished() override { ++resizeFinished; }
  int count;
  int resizeFinished = 0;
  using CommonEditorPage::isBGCalculationRunning;
};

/// A side panel holding a nested check box.
class BoxPanel : public CommonSidePanel {
public:
  // The boxes sit at different depths: `box` is a grandchild of the panel and `nested` lies one
  // level below it. Code that visits just the direct children of the panel would miss both.
  explicit BoxPanel(QWidget *parent) : CommonSidePanel(parent) {
    auto *inner = new QWidget(this);
    box = new QCheckBox(QStringLiteral("Option"), inner);
    nested = new QCheckBox(QStringLiteral("Inside"), box);
  }
  int taskChanges = 0;
  QCheckBox *box;
  QCheckBox *nested;

protected:
  void onTaskChanged(ZITask *, ZITask *) override { ++taskChanges; }
};

// Writes one byte per sample through a running index, so it suits 8-bit images whose rows follow
// each other without padding. The factor p + 3 makes the planes differ: sample 10 gets 30, 40 and
// 50, and sample 100 wraps at 251 to 49, 149 and 249.
void fillColour(Image &image) {
  for (int p = 0; p < (image.gray ? 1 : 3); ++p)
    for (int64_t i = 0; i < image.width * image.height; ++i)
      image.planes[p][i] = static_cast<uint8_t>((i * (p + 3)) % 251);
}

/// A task over a colour (or grey) 8-bit source of the given size.
std::unique_ptr<ZITask> makeTask(int64_t width, int64_t height, bool grey = false) {
  // The source must be allocated and filled before the frequency store is pointed at it. The store
  // gets a raw pointer, while the image stays with the task.
  auto task = std::make_unique<ZITask>();
  // A non-fatal check, because the fatal form returns without a value and cannot be used in a
  // function that returns the task.
  EXPECT_TRUE(task->source->allocate(width, height, kSampleUInt8, grey, false, false));
  fillColour(*task->source);
  task->freqImage->setSourceImage(task->source.get());
  return task;
}

using uitestsupport::runPostedEvents;

// A window with one initialised current page and a loaded task. The member order matters: `task`
// is declared before `window`, so the window and the page inside it are destroyed while the task
// still exists.
struct PageFixture {
  explicit PageFixture(int count = 6, int64_t width = 640, int64_t height = 480, bool grey = false,
                       bool withMenu = false)
      : task(makeTask(width, height, grey)), window(nullptr) {
    // The menu is installed before the page is created, so initPage and the later mode requests
    // already find it in the window.
    if (withMenu) {
      auto *menu = new MainMenu(&window);
      menu->createMenus();
      menu->assembleMenuBar();
      window.setMainMenu(menu);
    }
    // The tab widget is the parent and deletes the page, which is why the fixture keeps a bare
    // pointer and has no delete.
    page = new TestPage(window.tabs(), count);
    window.tabs()->addTab(page, QStringLiteral("Page"));
    // Set before initPage and before the task arrives, so that isCurrentPage() already answers yes
    // for anything these steps trigger.
    window.current = page;
    page->initPage(&window);
    window.setTask(task.get());
    // Setting the task is followed by announcing its source by hand, so the page sees the same two
    // steps in each test.
    window.emitSrcImageChanged(true);
    window.resize(900, 600);
  }
  // Order matters here. The page first stops being current, then the calculation that works on the
  // task's source is ended, and then the window lets go of the task. The members are destroyed
  // after that.
  ~PageFixture() {
    window.current = nullptr;
    task->freqImage->terminateCalculation(true);
    window.setTask(nullptr);
  }
  std::unique_ptr<ZITask> task;
  PageWindow window;
  TestPage *page;
};

// Row and column of a view in the page's grid.
ViewerGridCell cellOf(CommonEditorPage *page, ZoomView *view) {
  ViewerGridCell cell;
  // indexOf gives -1 for a view that is not in the grid, which the next check reports as a
  // failure.
  const int index = page->viewGrid->indexOf(view);
  EXPECT_GE(index, 0);
  page->viewGrid->getItemPosition(index, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
  return cell;
}

// Finds a component number by its shown name, so the tests need not repeat the numbering. The
// first match wins, and -1 means that none of the 19 names fits.
int componentNamed(const char *name) {
  for (int i = 0; i < 19; ++i)
    if (ZoomView::componentModeName(i) == QLatin1String(name))
      return i;
  return -1;
}

// Keeps the event loop turning while the store works, since its results need events to reach the
// page. The wait is bounded by kHangGuardMs, so a stuck calculation fails the test instead of
// hanging it.
void waitUntilIdle(FreqImage &store) {
  QElapsedTimer timer;
  timer.start();
  while (store.isCalculating() && timer.elapsed() < kHangGuardMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  // A fatal check in a helper leaves just the helper: the calling test goes on after the failure
  // is recorded.
  ASSERT_FALSE(store.isCalculating());
  // The end of a calculation can leave events behind, and these are delivered before the caller
  // looks at the views.
  runPostedEvents();
}

} // namespace

// ---- Form and construction

TEST(CommonEditorPageForm, TreeSizesAndCasts) {
  PageWindow window;
  InputPage input(nullptr);
  EXPECT_EQ(input.objectName(), QStringLiteral("inputPage"));
  // With several base classes, a base part can lie at another address than the object itself. Each
  // expected pointer is therefore cast to the interface first and to void* second; a direct cast
  // to void* would compare the wrong address.
  EXPECT_EQ(input.qt_metacast("DPIReady"), static_cast<void *>(static_cast<DPIReady *>(&input)));
  EXPECT_EQ(input.qt_metacast("DPICapable"),
            static_cast<void *>(static_cast<DPICapable *>(static_cast<CommonEditorPage *>(&input))));
  OutputPage output(nullptr);
  EXPECT_EQ(output.objectName(), QStringLiteral("outputPage"));
  TestPage page(nullptr);
  EXPECT_EQ(page.size(), QSize(617, 432));
  EXPECT_EQ(page.toolbarContainerWidget->maximumHeight(), 32);
  EXPECT_EQ(page.sidePanelContainerWidget->maximumWidth(), 295);
  EXPECT_EQ(page.topLine->frameShape(), QFrame::HLine);
  EXPECT_EQ(page.leftLayout->contentsMargins().left(), 3);
  EXPECT_EQ(page.leftLayout->contentsMargins().bottom(), 3);
  EXPECT_EQ(page.viewerFrame->frameShape(), QFrame::Box);
  EXPECT_FALSE(page.sideButtonIcon.isNull());
  EXPECT_EQ(page.sideButtonFiller.height(), 1);
  EXPECT_EQ(page.resizeWatchTimer.interval(), 100);
  // initPage ignores a null window and a second call.
  page.initPage(nullptr);
  // The null call must leave the page untouched, or the real call below would be taken for a
  // repeat and be ignored.
  EXPECT_EQ(page.mainView, nullptr);
  page.initPage(&window);
  ZoomView *main = page.mainView;
  ASSERT_NE(main, nullptr);
  page.initPage(&window);
  EXPECT_EQ(page.mainView, main);
  // A view is named after its index in `views`, and the main view is always at index 0.
  EXPECT_EQ(main->objectName(), QStringLiteral("0"));
  EXPECT_EQ(page.viewerToolbar->editorForm, &page);
  EXPECT_EQ(page.editorWindow(), &window);
  EXPECT_EQ(editorFormOfPage(&page), &window);
}

// ---- Views of the modes and layouts

TEST(CommonEditorPageViews, FreshPageThenRgbInBothLayouts) {
  PageFixture f;
  TestPage *page = f.page;
  EXPECT_EQ(page->viewerLayout, 1);
  EXPECT_EQ(page->views.size(), 1);
  // No layout is passed, so the page keeps the one it has.
  page->setViewerMode(ViewerModeRGB);
  ASSERT_EQ(page->views.size(), 4);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(page->views[k]->objectName(), QString::number(k));
  // Cells are row, column, row span and column span. In the bottom layout the main view spans
  // three columns above the others, and in the right layout it spans three rows beside them. In
  // the 2x2 layout R lies below the main view, G to its right and B diagonally across.
  struct Row {
    int layout;
    ViewerGridCell main, r, g, b;
  } rows[] = {
      {ViewerLayout1Plus3Bottom, {0, 0, 1, 3}, {1, 0, 1, 1}, {1, 1, 1, 1}, {1, 2, 1, 1}},
      {ViewerLayout2x2, {0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}},
      {ViewerLayout1Plus3Right, {0, 0, 3, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 1, 1}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.layout);
    page->setViewerMode(ViewerModeRGB, row.layout);
    ASSERT_EQ(page->views.size(), 4);
    // Looks a view up by the component it shows, so the cell checks do not depend on the order of
    // `views`. The main view is left out, as it shows component 0.
    auto viewShowing = [&](const char *name) -> ZoomView * {
      for (ZoomView *v : page->views)
        if (v != page->mainView && v->componentMode == componentNamed(name))
          return v;
      return nullptr;
    };
    auto same = [](ViewerGridCell a, ViewerGridCell b) {
      return a.row == b.row && a.column == b.column && a.rowSpan == b.rowSpan && a.columnSpan == b.columnSpan;
    };
    EXPECT_EQ(page->mainView->componentMode, 0);
    EXPECT_TRUE(same(cellOf(page, page->mainView), row.main));
    ASSERT_NE(viewShowing("R"), nullptr);
    EXPECT_TRUE(same(cellOf(page, viewShowing("R")), row.r));
    EXPECT_TRUE(same(cellOf(page, viewShowing("G")), row.g));
    EXPECT_TRUE(same(cellOf(page, viewShowing("B")), row.b));
    // The three small views have no scroll bars in any of the layouts. That they cannot be panned
    // is checked for the two 1+3 layouts alone.
    for (int k = 1; k < 4; ++k) {
      EXPECT_TRUE(page->views[k]->scrollBarsHidden);
      if (row.layout != ViewerLayout2x2) {
        EXPECT_FALSE(page->views[k]->panEnabled);
      }
    }
  }
  runPostedEvents();
}

TEST(CommonEditorPageViews, QuickChangeKeepsViewsRebuildDeletesThem) {
  PageFixture f;
  TestPage *page = f.page;
  page->setViewerMode(ViewerModeYFreq, ViewerLayout1Plus3Bottom);
  // This copy keeps its pointers when the page changes its own list, so it can be compared with
  // the later state.
  const QVector<ZoomView *> before = page->views;
  // A QPointer turns null when its object is deleted, which lets the test ask about dead views
  // without touching them.
  QVector<QPointer<ZoomView>> guarded(before.begin(), before.end());
  // Both modes are split modes and the layout stays, so the page keeps its four views and gives
  // them new components.
  page->setViewerMode(ViewerModeCrFreq);
  EXPECT_EQ(page->views, before);
  EXPECT_EQ(page->views[1]->componentMode, componentNamed("Cr High"));
  EXPECT_EQ(page->views[3]->componentMode, componentNamed("Cr Low"));
  // A layout change in a split mode builds new views.
  page->setViewerMode(ViewerModeCrFreq, ViewerLayout1Plus3Right);
  // The pointers are compared before posted events run. An address that had already been freed
  // could be given to a new view, which would then look like the old one.
  ASSERT_EQ(page->views.size(), 4);
  for (int k = 1; k < 4; ++k)
    EXPECT_NE(page->views[k], before[k]);
  runPostedEvents();
  for (int k = 1; k < 4; ++k)
    EXPECT_TRUE(guarded[k].isNull());
  // To Normal: only the main view stays.
  QVector<QPointer<ZoomView>> split(page->views.begin(), page->views.end());
  page->setViewerMode(ViewerModeNormal);
  EXPECT_EQ(page->views.size(), 1);
  runPostedEvents();
  // Index 0 is the main view, which outlives the change of mode. The three others are gone once
  // the events have run.
  EXPECT_FALSE(split[0].isNull());
  for (int k = 1; k < 4; ++k)
    EXPECT_TRUE(split[k].isNull());
  // A block still standing here would keep the main view out of synchronisation for good.
  EXPECT_EQ(page->mainView->syncBlock, 0);
}

TEST(CommonEditorPageViews, TwoRebuildsBeforeEventsRunAreClean) {
  PageFixture f;
  TestPage *page = f.page;
  // Four requests follow each other with no event handling in between, so blocks and deletions
  // from earlier rebuilds are still pending when the next one starts.
  page->setViewerMode(ViewerModeRGB, ViewerLayout2x2);
  page->setViewerMode(ViewerModeRGB, ViewerLayout1Plus3Right);
  page->setViewerMode(ViewerModeNormal);
  page->setViewerMode(ViewerModeYCrCb, ViewerLayout1Plus3Bottom);
  // Blocked until the posted releases arrive.
  for (ZoomView *view : page->views)
    EXPECT_GE(view->syncBlock, 1);
  // Blocks are counted, and the main view can hold several after the requests above. Reaching
  // exactly 0 shows that each block was matched by one release, even though some views were
  // replaced meanwhile.
  runPostedEvents();
  for (ZoomView *view : page->views)
    EXPECT_EQ(view->syncBlock, 0);
}

TEST(CommonEditorPageViews, DependentsFollowThePairTable) {
  PageFixture f;
  TestPage *page = f.page;
  for (int layout = 0; layout < 3; ++layout) {
    SCOPED_TRACE(layout);
    page->setViewerMode(ViewerModeRGB, layout);
    const bool grid = layout == ViewerLayout2x2;
    for (int i = 0; i < 4; ++i) {
      // Each of the four views is linked to the three others, so a pair has one entry per
      // direction and the two can carry different flags.
      ASSERT_EQ(page->views[i]->dependents.size(), 3);
      for (const DependentView &d : page->views[i]->dependents) {
        // The partner is found by its place in `views`, not by the order of the entries. An index
        // of -1 would mean a link to a view that has left the page.
        const int j = page->views.indexOf(d.view);
        ASSERT_GE(j, 0);
        ASSERT_NE(i, j);
        struct {
          bool syncImage, copyScroll, settled, anchor;
        } want;
        // The main view passes its image on, a small view does not. In the 2x2 layout scroll
        // positions are copied between all pairs. In a 1+3 layout 0->1 follows the anchor instead
        // and 1->0 carries no flag at all, while 1->2 still copies scrolling.
        if (i == 0)
          want = {true, grid, true, !grid};
        else if (j == 0)
          want = {false, grid, grid, false};
        else
          want = {false, true, true, false};
        EXPECT_EQ(d.syncImage, want.syncImage) << i << "->" << j;
        EXPECT_EQ(d.copyScroll, want.copyScroll) << i << "->" << j;
        EXPECT_EQ(d.scrollSyncWhenSettled, want.settled) << i << "->" << j;
        EXPECT_EQ(d.followAnchor, want.anchor) << i << "->" << j;
        EXPECT_FALSE(d.forceScrollSync);
        EXPECT_FALSE(d.syncProgress);
      }
    }
  }
  page->setViewerMode(ViewerModeNormal);
  // Checked before the events run: the links to the small views must go at once, not when those
  // views are deleted.
  EXPECT_TRUE(page->mainView->dependents.isEmpty());
  runPostedEvents();
}

// ---- Requests

TEST(CommonEditorPageRequests, LayoutKeptAndRepeatsEmitNothingButStillEnableSplits) {
  PageFixture f(6, 640, 480, false, true);
  TestPage *page = f.page;
  page->setViewerMode(ViewerModeRGB, ViewerLayout1Plus3Right);
  // A layout of -1 means "keep the present one", so the mode changes and the layout stays at the
  // right-hand form.
  page->setViewerMode(ViewerModeYCrCb, -1);
  EXPECT_EQ(page->viewerLayout, ViewerLayout1Plus3Right);
  // Created after the set-up requests, so their signals are not counted.
  QSignalSpy spy(page, &CommonEditorPage::viewerModeChanged);
  ActionsMenu *toolbarMenu = page->viewerToolbar->viewerModeButton->actionsMenu;
  ActionsMenu *menu = f.window.mainMenu()->viewerModeMenu;
  // Disable the split entries behind the page's back; the repeated request enables them again.
  toolbarMenu->setGroupEnabled(1, false);
  menu->setGroupEnabled(1, false);
  // Mode and layout both equal the present state, so nothing is signalled, yet the layout entries
  // in both menus are brought up to date.
  page->setViewerMode(ViewerModeYCrCb, ViewerLayout1Plus3Right);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_TRUE(toolbarMenu->isActionAvailable(ViewerLayout2x2, 1));
  EXPECT_TRUE(menu->isActionAvailable(ViewerLayout2x2, 1));
  // The third argument forces the signal although nothing has changed.
  page->setViewerMode(ViewerModeYCrCb, ViewerLayout1Plus3Right, true);
  EXPECT_EQ(spy.count(), 1);
  // Normal has a single view, so the layout entries, group 1 of both menus, are switched off.
  page->setViewerMode(ViewerModeNormal);
  EXPECT_FALSE(toolbarMenu->isActionAvailable(ViewerLayout2x2, 1));
  EXPECT_FALSE(menu->isActionAvailable(ViewerLayout2x2, 1));
  runPostedEvents();
}

TEST(CommonEditorPageRequests, ModeAndLayoutSubstitutionTable) {
  // Mode and layout are resolved separately, so a replaced mode does not cost the caller the
  // layout. With count 2, YFreq from RGB stays at RGB but still takes layout 0. A grey source
  // turns RGB, YCrCb, CrFreq and CbFreq into Normal and leaves Assist and YFreq alone. Layouts 0
  // to 2 are taken as they are, -1 keeps the present one, and other values end at 1.
  struct Row {
    int count;
    bool grey;
    int startMode;
    int mode, layout;
    int wantMode, wantLayout;
  } rows[] = {
      {6, false, 0, ViewerModeRGB, -1, ViewerModeRGB, 1},
      {6, true, 0, ViewerModeRGB, 0, 0, 0},
      {6, true, 0, ViewerModeYCrCb, 0, 0, 0},
      {6, true, 0, ViewerModeCrFreq, 0, 0, 0},
      {6, true, 0, ViewerModeCbFreq, 0, 0, 0},
      {6, true, 0, ViewerModeAssist, 2, ViewerModeAssist, 2},
      {6, true, 0, ViewerModeYFreq, 2, ViewerModeYFreq, 2},
      {0, false, 0, ViewerModeRGB, 2, 0, 2},
      {2, false, ViewerModeRGB, ViewerModeYFreq, 0, ViewerModeRGB, 0},  // above n: the current mode
      {6, false, ViewerModeRGB, -1, 0, 0, 0},                           // below 0 counts as Normal
      {6, false, ViewerModeRGB, INT_MIN, INT_MIN, 0, 1},                // a damaged layout: the default
      {6, false, ViewerModeRGB, INT_MAX, INT_MAX, ViewerModeRGB, 1},
      {6, false, ViewerModeRGB, ViewerModeAssist, 3, ViewerModeAssist, 1},
      {6, false, ViewerModeRGB, ViewerModeAssist, -2, ViewerModeAssist, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(::testing::Message() << row.mode << "," << row.layout << " count " << row.count);
    // A new fixture for each row, so the starting layout is 1 and no row inherits the result of
    // another.
    PageFixture f(row.count, 64, 48, row.grey);
    // Starting from RGB is what tells "keep the current mode" apart from "fall back to Normal".
    f.page->setViewerMode(row.startMode);
    f.page->setViewerMode(row.mode, row.layout);
    EXPECT_EQ(f.page->viewerMode, row.wantMode);
    EXPECT_EQ(f.page->viewerLayout, row.wantLayout);
    // Here the wanted mode is the one after substitution, not the raw request. After a failed
    // allocation it differs from the mode shown.
    EXPECT_EQ(f.page->wantedViewerMode, row.wantMode);
    EXPECT_EQ(f.page->views.size(), row.wantMode == 0 ? 1 : 4);
    runPostedEvents();
  }
}

TEST(CommonEditorPageRequests, OfferedModesByCountEditorModeAndGrey) {
  {
    // With count 0 Normal is the sole mode left, so there is nothing to choose and the button is
    // disabled.
    PageFixture f(0);
    EXPECT_FALSE(f.page->viewerToolbar->viewerModeButton->isEnabled());
  }
  PageFixture f(2, 64, 48, false, true);
  f.window.setEditorMode(0);
  ActionsMenu *toolbarMenu = f.page->viewerToolbar->viewerModeButton->actionsMenu;
  ActionsMenu *menu = f.window.mainMenu()->viewerModeMenu;
  // Count 2 allows modes 0 to 2. The modes are group 0 of the menus, and both menus must agree on
  // them.
  const bool offered[7] = {true, true, true, false, false, false, false};
  for (int mode = 0; mode < 7; ++mode) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(toolbarMenu->isActionAvailable(mode, 0), offered[mode]);
    EXPECT_EQ(menu->isActionAvailable(mode, 0), offered[mode]);
  }
  EXPECT_TRUE(f.page->viewerToolbar->viewerModeButton->isEnabled());
  runPostedEvents();
}

TEST(CommonEditorPageRequests, OddImagesAndTasksGiveAWorkingPage) {
  // A single pixel, a very wide and flat image, 16-bit grey, and float colour in a task without a
  // mask.
  struct Row {
    int64_t width, height;
    bool grey;
    SampleType type;
    bool noMask;
  } rows[] = {{1, 1, false, kSampleUInt8, false},
              {40000, 16, false, kSampleUInt8, false},
              {64, 48, true, kSampleUInt16, false},
              {64, 48, false, kSampleFloat, true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.width);
    ZITask task;
    ASSERT_TRUE(task.source->allocate(row.width, row.height, row.type, row.grey, false, false));
    task.freqImage->setSourceImage(task.source.get());
    // The mask is removed before the window sees the task, so the page never gets to know one.
    if (row.noMask)
      task.maskImage.reset();
    PageWindow window;
    TestPage *page = new TestPage(window.tabs());
    window.tabs()->addTab(page, QStringLiteral("Page"));
    window.current = page;
    page->initPage(&window);
    window.setTask(&task);
    window.emitSrcImageChanged(true);
    // The layouts run 0, 1, 2, 0, 1, 2, 0 over the seven modes. No events are handled in between,
    // so the pending work of the rebuilds piles up.
    for (int mode = 0; mode < 7; ++mode)
      page->setViewerMode(mode, mode % 3);
    window.show();
    runPostedEvents();
    EXPECT_EQ(page->mainView->srcImage, task.source.get());
    // The store may still be working on the source, so it is stopped before the task leaves the
    // window and goes out of scope.
    task.freqImage->terminateCalculation(true);
    window.current = nullptr;
    window.setTask(nullptr);
  }
  // A task whose source holds no pixels.
  ZITask empty;
  PageWindow window;
  TestPage *page = new TestPage(window.tabs());
  window.current = page;
  page->initPage(&window);
  window.setTask(&empty);
  window.emitSrcImageChanged(true);
  // A frequency mode is requested on purpose: without pixels it must not start a calculation, and
  // the main view must hold a null image instead of an empty one.
  page->setViewerMode(ViewerModeYFreq, 0);
  runPostedEvents();
  EXPECT_EQ(page->mainView->srcImage, nullptr);
  EXPECT_FALSE(empty.freqImage->isCalculating());
  window.current = nullptr;
  window.setTask(nullptr);
}

// ---- Frequency images

TEST(CommonEditorPageFreq, RequestRunsLateAndTheBandsArrive) {
  PageFixture f(6, 256, 192);
  TestPage *page = f.page;
  FreqImage *store = f.task->freqImage.get();
  // Clears the events left by the set-up, so that what follows belongs to the request.
  runPostedEvents();
  // An ordinary event posted after the request is handled before it.
  bool calculatingSeen = true;
  // Runs a callback when its own event arrives, to look at the store at that point of the queue.
  // The flag starts as true, so a probe that is never reached fails the test. A finished image
  // counts as seen too, since a short calculation could already be over.
  class Probe : public QObject {
  public:
    explicit Probe(std::function<void()> f) : m_f(std::move(f)) {}
    bool event(QEvent *e) override {
      if (e->type() == QEvent::User + 77) {
        m_f();
        return true;
      }
      return QObject::event(e);
    }
    std::function<void()> m_f;
  } probe([&] { calculatingSeen = store->isCalculating() || store->freqImage(FreqImage::ChannelY, FreqImage::PageMode); });
  bool buttonDisabledDuring = false;
  // The button has to be sampled inside the signal, because it is enabled again by the time the
  // store is idle.
  QObject::connect(store, &FreqImage::inProgressChanged, page, [&] {
    if (store->isCalculating())
      buttonDisabledDuring = !page->viewerToolbar->viewerModeButton->isEnabled();
  });
  page->setViewerMode(ViewerModeYFreq);
  // The view is marked as waiting as soon as the request is made, before any calculation starts.
  EXPECT_TRUE(page->mainView->imageUpdating);
  // Posted events of equal priority arrive in the order of posting, so a request queued at normal
  // priority would reach the store before this probe. Qt takes ownership of the event.
  QCoreApplication::postEvent(&probe, new QEvent(static_cast<QEvent::Type>(QEvent::User + 77)));
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(calculatingSeen);
  waitUntilIdle(*store);
  EXPECT_TRUE(buttonDisabledDuring);
  EXPECT_TRUE(page->viewerToolbar->viewerModeButton->isEnabled());
  // One image serves the whole page: the store keeps it, and the four views point at the same
  // object and differ in the component they show.
  const ImageWithLevels *shown = store->freqImage(FreqImage::ChannelY, FreqImage::PageMode);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(page->mainView->freqImage, shown);
  EXPECT_FALSE(page->mainView->imageUpdating);
  for (int k = 1; k < 4; ++k)
    EXPECT_EQ(page->views[k]->freqImage, shown) << k;
  // The shown image is denied release; another channel is not.
  Bool deny = false;
  // The answer comes back through the last argument. The slots run during the emit, so it can be
  // read right after it.
  emit store->beforeRelease(FreqImage::ChannelY, FreqImage::PageMode, deny);
  EXPECT_TRUE(deny);
  Bool other = false;
  emit store->beforeRelease(FreqImage::ChannelCr, FreqImage::PageMode, other);
  EXPECT_FALSE(other);
}

TEST(CommonEditorPageFreq, ForeignChannelChangesNothing) {
  PageFixture f(6, 256, 192);
  TestPage *page = f.page;
  page->setViewerMode(ViewerModeCrFreq);
  ImageWithLevels foreign;
  ASSERT_TRUE(foreign.allocate(256, 192, kSampleFloat, false, false, false));
  // Cleared so that an accepted image would be noticed. The signals below are emitted in the
  // store's name: first with the wrong channel, then with the wrong page mode, and at last with
  // both matching.
  page->mainView->setFreqImage(nullptr);
  emit f.task->freqImage->freqImageChanged(FreqImage::ChannelY, FreqImage::PageMode, &foreign);
  EXPECT_EQ(page->mainView->freqImage, nullptr);
  emit f.task->freqImage->freqImageChanged(FreqImage::ChannelCr, FreqImage::ProfilePageMode, &foreign);
  EXPECT_EQ(page->mainView->freqImage, nullptr);
  emit f.task->freqImage->freqImageChanged(FreqImage::ChannelCr, FreqImage::PageMode, &foreign);
  EXPECT_EQ(page->mainView->freqImage, &foreign);
  // `foreign` is destroyed before the fixture, so the view must not keep pointing at it.
  page->mainView->setFreqImage(nullptr);
  f.task->freqImage->terminateCalculation(true);
  runPostedEvents();
}

namespace {
// Refuses every system allocation from 64 KiB up: the store's planes.
void *refuseBig(uint64_t size) {
  // A float plane of 256 x 192 takes 49152 x 4 = 196608 bytes and is refused, while small blocks
  // still succeed. The images in this test must stay large enough for their planes to pass the
  // limit.
  return size >= 65536 ? nullptr : std::malloc(size);
}
void releaseBlock(void *p) {
  std::free(p);
}
} // namespace

TEST(CommonEditorPageFreq, AllocationFailureFallsBackToNormalAndRetryReturns) {
  PageFixture f(6, 256, 192);
  TestPage *page = f.page;
  // Moves to a layout other than the initial one first, so the checks below can tell a kept layout
  // from a reset one.
  page->setViewerMode(ViewerModeNormal, ViewerLayout1Plus3Right);
  runPostedEvents();
  {
    // Swapped in after the source has been allocated, so the failure hits the calculation and not
    // the set-up.
    const SystemAllocatorFns previous = setSystemAllocator({&refuseBig, &releaseBlock});
    page->setViewerMode(ViewerModeYFreq, ViewerLayout1Plus3Right);
    runPostedEvents();
    // The failing allocator has to stay until the store is idle, or a late allocation could
    // succeed.
    waitUntilIdle(*f.task->freqImage);
    setSystemAllocator(previous);
  }
  EXPECT_EQ(page->viewerMode, ViewerModeNormal);
  EXPECT_EQ(page->viewerLayout, ViewerLayout1Plus3Right);
  // The page shows Normal but remembers what was asked for. reapplyWantedViewerMode() relies on
  // this to bring the mode back once memory is available.
  EXPECT_EQ(page->wantedViewerMode, ViewerModeYFreq);
  EXPECT_EQ(page->wantedViewerLayout, ViewerLayout1Plus3Right);
  page->reapplyWantedViewerMode();
  EXPECT_EQ(page->viewerMode, ViewerModeYFreq);
  EXPECT_EQ(page->viewerLayout, ViewerLayout1Plus3Right);
  runPostedEvents();
  waitUntilIdle(*f.task->freqImage);
  EXPECT_NE(page->mainView->freqImage, nullptr);
}

TEST(CommonEditorPageFreq, FormClosedStopsAndIgnoresLaterImages) {
  PageFixture f(6, 256, 192);
  TestPage *page = f.page;
  page->setViewerMode(ViewerModeYFreq);
  // Delivers the delayed request first, so that closing the form has a calculation to stop.
  QCoreApplication::sendPostedEvents();
  emit f.window.formClosed();
  EXPECT_TRUE(page->formClosed);
  // No events run between the signal and this check, so the calculation must have ended within the
  // signal itself.
  EXPECT_FALSE(f.task->freqImage->isCalculating());
  ImageWithLevels late;
  ASSERT_TRUE(late.allocate(256, 192, kSampleFloat, false, false, false));
  page->mainView->setFreqImage(nullptr);
  // Channel and page mode both match the current view mode, so the closed form is the one reason
  // left to ignore the image.
  emit f.task->freqImage->freqImageChanged(FreqImage::ChannelY, FreqImage::PageMode, &late);
  EXPECT_EQ(page->mainView->freqImage, nullptr);
  runPostedEvents();
}

// ---- Side area, levels, focus

TEST(CommonEditorPageSide, EditorModeEmbedsTheOtherPanelAndHiddenPanelsFollowTasks) {
  auto task = makeTask(64, 48);
  PageWindow window;
  // The page lives on the stack although it has a parent. It is declared after the window and so
  // is destroyed first, which takes it off the parent's list and avoids a second delete.
  TestPage page(window.tabs());
  auto *simple = new BoxPanel(&page);
  auto *advanced = new BoxPanel(&page);
  // Both panels are set before initPage, which puts one of them into the side layout.
  page.simpleSidePanel = simple;
  page.advancedSidePanel = advanced;
  window.current = &page;
  page.initPage(&window);
  ASSERT_EQ(page.sideLayout->count(), 1);
  EXPECT_EQ(page.sideLayout->itemAt(0)->widget(), advanced);
  window.setEditorMode(0);
  EXPECT_EQ(page.sideLayout->itemAt(0)->widget(), simple);
  EXPECT_EQ(page.sideLayout->count(), 1);
  // The layout holds one panel at a time. The other stays alive but hidden, and still has to
  // follow the task, as the counts below show.
  EXPECT_TRUE(advanced->isHidden());
  window.setTask(task.get());
  EXPECT_EQ(simple->taskChanges, 1);
  EXPECT_EQ(advanced->taskChanges, 1);
  // StrongFocus is made of several bits, so the masked value is compared with the whole constant:
  // a policy with tab focus alone would pass a plain non-zero test. The innermost box is included
  // to cover deeper nesting.
  for (QCheckBox *box : {simple->box, simple->nested, advanced->box})
    EXPECT_EQ(box->focusPolicy() & Qt::StrongFocus, Qt::StrongFocus);
  emit advanced->switchToAdvancedModeRequested();
  EXPECT_EQ(window.editorMode(), 1);
  EXPECT_EQ(page.sideLayout->itemAt(0)->widget(), advanced);
  window.current = nullptr;
  window.setTask(nullptr);
}

TEST(CommonEditorPageSide, LevelAdjustmentReachesTheMainViewOncePerChange) {
  PageFixture f(6, 64, 48);
  QSignalSpy spy(f.page, &CommonEditorPage::levelAdjustmentChanged);
  f.page->setLevelAdjustment(70);
  // The same value again must not be signalled a second time.
  f.page->setLevelAdjustment(70);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(f.page->mainView->levelAdjustment, 70);
  // Now the other way round, from the toolbar to the page. A total of 2 shows that the value is
  // not echoed back and forth between them.
  f.page->viewerToolbar->setLevelAdjustment(30);
  EXPECT_EQ(f.page->levelAdjustment, 30);
  EXPECT_EQ(spy.count(), 2);
}

TEST(CommonEditorPageSide, PartsEnabledByBit) {
  PageFixture f(6, 64, 48);
  // Bit 2 stands for the main view and bit 4 for the toolbar. Enabling with 2 alone then leaves
  // the toolbar disabled.
  f.page->setPartsEnabled(2 | 4, false);
  EXPECT_FALSE(f.page->mainView->isEnabled());
  EXPECT_FALSE(f.page->viewerToolbar->isEnabled());
  f.page->setPartsEnabled(2, true);
  EXPECT_TRUE(f.page->mainView->isEnabled());
  EXPECT_FALSE(f.page->viewerToolbar->isEnabled());
}

// ---- Resize watch

namespace {
// The query is a plain function pointer and cannot capture anything, so its answer is kept in a
// global.
bool g_held = false;
bool heldQuery() {
  return g_held;
}
} // namespace

TEST(CommonEditorPageResize, OneNoticeAfterTheButtonIsReleased) {
  PageFixture f(6, 64, 48);
  f.window.show();
  runPostedEvents();
  // Showing the window may already have produced a notice, so the count starts again from here.
  f.page->resizeFinished = 0;
  setMouseButtonHeldQuery(&heldQuery);
  g_held = true;
  // Sent straight to the page, which gets the event without really changing its size.
  QResizeEvent resize(QSize(800, 500), f.page->size());
  QCoreApplication::sendEvent(f.page, &resize);
  EXPECT_TRUE(f.page->isResizing());
  QElapsedTimer timer;
  timer.start();
  // The watch timer ticks each 100 ms, so 350 ms cover about three ticks, none of which may give a
  // notice while the button is held.
  while (timer.elapsed() < 350)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(f.page->resizeFinished, 0);
  g_held = false;
  timer.restart();
  while (f.page->resizeFinished == 0 && timer.elapsed() < kHangGuardMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Another two ticks or so pass before the count is read, to show that the timer has stopped and
  // no second notice follows.
  timer.restart();
  while (timer.elapsed() < 250)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(f.page->resizeFinished, 1);
  EXPECT_FALSE(f.page->isResizing());
  // The query is global to the process, so it is taken back before other tests run.
  setMouseButtonHeldQuery(nullptr);
}

// ---- Side button

TEST(CommonEditorPageSideButton, GeometryTable) {
  TestPage page(nullptr);
  SideButtonGeometryInput in;
  in.iconSize = page.sideButtonIcon.size();
  in.topSize = page.sideButtonTop.size();
  in.bottomSize = page.sideButtonBottom.size();
  in.pixelRatio = 1;
  in.frameHeight = 500;
  in.toolbarHeight = 25;
  // The heights fit the navigator height less 50, but at least 53: 120 gives 70, while 100 and 0
  // give 53. The device height is the logical one times the pixel ratio, so 70 at 1.5 becomes 105.
  struct Row {
    int h;
    double r;
    int position;
    int logical, device;
  } rows[] = {{100, 1, 1, 53, 53}, {300, 1, 1, 250, 250}, {300, 2, 1, 250, 500}, {0, 1, 0, 53, 53}, {120, 1.5, 0, 70, 105}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.h);
    in.navigatorHeight = row.h;
    in.pixelRatio = row.r;
    in.navigatorPosition = row.position;
    const SideButtonGeometry g = sideButtonGeometry(in);
    EXPECT_EQ(g.logicalHeight, row.logical);
    EXPECT_EQ(g.deviceHeight, row.device);
    EXPECT_EQ(g.bottomY, row.device - in.bottomSize.height());
    // Adding 0.5 before the cut rounds a positive middle position to the nearest pixel.
    EXPECT_EQ(g.iconY, static_cast<int>(row.device * 0.5 - in.iconSize.height() * 0.5 + 0.5));
    const double dl = row.device / row.r;
    // The button is centred on the navigator. At position 1 the navigator ends at 500 - 25 = 475,
    // so with height 300 and a button of 250, y is 475 - 275 = 200. At position 0 it starts at the
    // top, and height 120 with a button of 70 gives 25. With height 0 the result is -26, as the
    // cast cuts towards zero.
    const int y = row.position == 1 ? static_cast<int>((500 - 25) - (dl + row.h) / 2.0)
                                    : static_cast<int>((row.h - dl) / 2.0);
    EXPECT_EQ(g.rect, QRect(1, y, static_cast<int>(std::lround(in.iconSize.width() / row.r)),
                            static_cast<int>(std::lround(row.device / row.r))));
  }
}

TEST(CommonEditorPageSideButton, WithoutNavigatorNothingDrawnAndPressNotHandled) {
  PageFixture f(6, 64, 48);
  bool handled = false;
  // The x of 3 lies just inside the left edge, where the button's rectangle begins at 1, so the
  // missing navigator is what keeps the press from being handled.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 100), QPointF(3, 100), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  emit f.page->viewerFrame->mousePressed(f.page->viewerFrame, &press, handled);
  EXPECT_FALSE(handled);
  EXPECT_EQ(f.window.navigatorToggles, 0);
}

// ---- Screenshots

TEST(CommonEditorPageScreenshots, NormalRgbAndYFreq) {
  PageFixture f(6, 256, 192);
  // Without a parent the page is a window of its own and can be sized and grabbed alone. Until it
  // is handed back, the tab widget would not delete it.
  f.page->setParent(nullptr);
  f.page->resize(900, 600);
  f.page->show();
  const QString dir = QString::fromUtf8(ZI_SCREENSHOT_DIR) + QStringLiteral("/editor");
  QDir().mkpath(dir);
  struct Shot {
    int mode, layout;
    const char *file;
  } shots[] = {{ViewerModeNormal, 1, "page-normal.png"},
               {ViewerModeRGB, ViewerLayout1Plus3Bottom, "page-rgb-1+3b.png"},
               {ViewerModeYFreq, ViewerLayout2x2, "page-yfreq-2x2.png"}};
  for (const Shot &shot : shots) {
    f.page->setViewerMode(shot.mode, shot.layout);
    runPostedEvents();
    // The frequency mode fills its views when the store has finished. Grabbing earlier would save
    // a picture without the bands.
    waitUntilIdle(*f.task->freqImage);
    runPostedEvents();
    const QImage image = f.page->grab().toImage();
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + QLatin1String(shot.file))) << shot.file;
  }
  f.page->hide();
  // Returns the page to the tab widget, which again becomes responsible for deleting it.
  f.page->setParent(f.window.tabs());
}
