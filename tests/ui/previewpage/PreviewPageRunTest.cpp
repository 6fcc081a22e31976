// The filter settings page's preview runs on the real engine: which finished results it takes, and when it
// starts a run at all.
#include "ui/previewpage/PreviewPage.h"

#include "engine/foundation/Image.h"
#include "task/ZIPreview.h"
#include "task/ZITask.h"
#include "tests/ui/previewpage/PreviewPageFixtures.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/PreviewPageView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <functional>

using namespace previewpagetests;

namespace {

/// The view's shown value of plane `plane` at image point (x, y).
float shownValue(PreviewPageView &view, int x, int y, int plane) {
  // The drawer hands back all four values in one call, so the wanted plane is picked afterwards;
  // `plane` indexes v and must lie in 0 to 3.
  float v[4] = {0, 0, 0, 0};
  int type = 0;
  view.drawer->pixelValuesAt(x, y, &v[0], &v[1], &v[2], &v[3], &type);
  return v[plane];
}

// Samples lie row by row without padding, so (2, 3) in an image 256 wide is index 3 * 256 + 2 =
// 770. There is no bounds check: the point must lie inside the image.
float sampleAt(const Image &image, int64_t x, int64_t y, int plane) {
  return static_cast<float>(image.planes[plane][y * image.width + x]);
}

/// Every pixel of `inside` (image coordinates) shows the run's result, every other one of `rect` the source.
::testing::AssertionResult showsRunInside(PreviewPageView &view, const DeliveredRun &run, const Image &source,
                                          const QRect &rect, const QRect &inside) {
  // Compares every third column and row, starting at the top left corner of `rect`; an empty
  // `rect` compares nothing and succeeds.
  for (int y = rect.top(); y <= rect.bottom(); y += 3) {
    for (int x = rect.left(); x <= rect.right(); x += 3) {
      for (int p = 0; p < 3; ++p) {
        const bool in = inside.contains(x, y);
        // The result image begins at resultRect's corner, so image coordinates are shifted: with
        // that corner at (40, 30), the point (43, 36) is result sample (3, 6). An empty `inside`
        // contains no point, which makes the source expected everywhere.
        const float expected =
            in ? sampleAt(run.filtered, x - run.resultRect.x(), y - run.resultRect.y(), p) : sampleAt(source, x, y, p);
        const float shown = shownValue(view, x, y, p);
        if (shown != expected)
          return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") plane " << p << " shown " << shown
                                               << ", expected " << expected << (in ? " (result)" : " (source)");
      }
    }
  }
  return ::testing::AssertionSuccess();
}

/// A selection mask over the right half of `rect`, fully selected.
void selectRightHalf(ZITask &task, const QRect &rect) {
  // QRect::right() is x + width - 1, hence the + 1: for columns 0 to 99 the centre is 49 and the
  // half is 99 - 49 + 1 = 51 columns wide.
  const QRect half(rect.center().x(), rect.top(), rect.right() - rect.center().x() + 1, rect.height());
  task.maskImage->allocate(half.width(), half.height(), kSampleUInt8, true, false, false);
  std::fill(task.maskImage->planes[0], task.maskImage->planes[0] + half.width() * half.height(), uint8_t{255});
  // Updated after the fill, so that the checksum describes the new mask pixels. maskRect then
  // places the mask in the source image and has to keep the mask's size.
  task.maskImage->updateChecksum();
  task.maskRect = half;
}

} // namespace

// One row per condition that changes while a finished run's result waits in the queue.
TEST(PreviewPageAcceptance, ResultsThatNoLongerFitAreDroppedAndMatchingOnesShown) {
  enum Outcome { Shown, Dropped, Failed, Gone };
  const struct Row {
    const char *name;
    Outcome outcome;
    // `prepare` runs before the row's run is started, `change` after the run has finished but
    // before its end is delivered. A null function is skipped.
    std::function<void(PreviewFixture &)> prepare;
    std::function<void(PreviewFixture &)> change;
  } rows[] = {
      {"other rectangle", Dropped, nullptr,
       [](PreviewFixture &f) { f.view()->setPreviewRect(f.view()->previewRect().adjusted(4, 4, -4, -4)); }},
      {"other content stamp", Dropped, nullptr,
       [](PreviewFixture &f) {
         f.task->source->planes[0][0] ^= 0x40;
         f.task->source->updateChecksum();
       }},
      {"during a resize", Dropped, nullptr, [](PreviewFixture &f) { f.page->resizing = true; }},
      {"page destroyed", Gone, nullptr, [](PreviewFixture &f) { f.window.reset(); }},
      {"success false", Failed,
       [](PreviewFixture &f) {
         // Stopped as soon as its thread runs: the run ends unfinished.
         auto stop = std::make_shared<QMetaObject::Connection>();
         *stop = QObject::connect(f.page->preview.get(), &ZIPreview::isRunningChanged, f.page, [&f, stop] {
           // The first signal also ends the connection, so a later run is not stopped. The handle
           // sits in a shared pointer because the lambda is built before connect returns it.
           if (f.page->preview->isRunning())
             f.page->preview->stop(false);
           QObject::disconnect(*stop);
         });
       },
       nullptr},
      {"matching", Shown, nullptr, nullptr},
      {"host selection over half the visible area", Shown,
       [](PreviewFixture &f) {
         selectRightHalf(*f.task, f.view()->previewRect());
         emit f.window->srcImageChanged(false);
         ASSERT_TRUE(f.waitForPreview());
       },
       nullptr},
      {"host selection outside the visible area", Shown,
       [](PreviewFixture &f) {
         // Zoomed in at the origin, the view does not reach the mask at columns and rows 236 to
         // 251, so no result pixel may show. The 256 bytes filled are the mask's 16 x 16 pixels.
         f.view()->changeZoom(12);
         f.view()->scrollToImagePoint(QPoint(0, 0));
         QCoreApplication::processEvents();
         f.task->maskImage->allocate(16, 16, kSampleUInt8, true, false, false);
         std::fill(f.task->maskImage->planes[0], f.task->maskImage->planes[0] + 256, uint8_t{255});
         f.task->maskRect = QRect(236, 236, 16, 16);
         emit f.window->srcImageChanged(false);
         ASSERT_TRUE(f.waitForPreview());
       },
       nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    PreviewFixture f;
    ASSERT_FALSE(f.page->previewPending);
    if (row.prepare)
      row.prepare(f);
    // The preparation may have raised the flag or added reports and runs, so the flag is cleared
    // and the counts are taken here; `delivered` is then also the index of the next run.
    f.page->previewPending = false;
    const int reports = f.previewTimeReports();
    const size_t delivered = f.runs.size();
    // A level the cache has not seen, so that a thread runs; its end stays queued.
    f.startRun(f.task->currentVariant->params().overallNoiseLevel + 0.25f);
    ASSERT_TRUE(f.holdRun());
    // Read before the row's change, so this is the rectangle the held run was started for.
    const QRect rect = f.view()->previewRect();
    if (row.change)
      row.change(f);
    // The page went with the window, so f.page may not be touched any more; `continue` also skips
    // the reset at the end of the loop. The queued end must pass without a delivery.
    if (row.outcome == Gone) {
      runPostedEvents();
      EXPECT_EQ(f.runs.size(), delivered);
      continue;
    }
    // The thread's end (a queued call) or the posted answer of a request that needs no thread.
    ASSERT_TRUE(f.waitForDelivery(delivered));
    const DeliveredRun &run = f.runs[delivered];
    switch (row.outcome) {
    case Shown:
      EXPECT_FALSE(f.page->previewPending);
      EXPECT_EQ(f.previewTimeReports(), reports + 1);
      if (run.resultRect.isEmpty()) {
        EXPECT_EQ(f.view()->drawer->altImage, nullptr);
        EXPECT_TRUE(showsRunInside(*f.view(), run, *f.task->source, rect, QRect()));
      } else {
        EXPECT_EQ(f.view()->drawer->altImage, f.page->resultImage.get());
        // With a mask, only its overlap with the rectangle may show the result. The check of the
        // corner makes sure that source pixels remain to compare, or a result spilling over the
        // selection could pass.
        const QRect inside = f.task->maskImage->hasPixels ? rect.intersected(f.task->maskRect) : rect;
        if (f.task->maskImage->hasPixels) {
          EXPECT_NE(inside.topLeft(), rect.topLeft()) << "the selection cuts the rectangle from the left";
        }
        EXPECT_TRUE(showsRunInside(*f.view(), run, *f.task->source, rect, inside));
      }
      break;
    case Dropped:
      EXPECT_TRUE(run.success);
      EXPECT_FALSE(f.page->previewPending);
      EXPECT_EQ(f.previewTimeReports(), reports);
      EXPECT_EQ(f.view()->drawer->altImage, nullptr);
      break;
    case Failed:
      EXPECT_FALSE(run.success);
      // A run that ended unfinished leaves its request open: the flag has to be up again although
      // it was cleared before the start.
      EXPECT_TRUE(f.page->previewPending);
      EXPECT_EQ(f.previewTimeReports(), reports);
      break;
    case Gone:
      break;
    }
    f.page->resizing = false;
  }
}

// The rectangle shrinks by 8 on every side while a run for the old one is going. Only the run for
// the new rectangle may be reported, so the count rises by one, not two.
TEST(PreviewPageAcceptance, TheRunForTheNewRectangleIsAccepted) {
  PreviewFixture f;
  const int reports = f.previewTimeReports();
  f.startRun(0.9f);
  ASSERT_TRUE(f.page->preview->isRunning());
  f.view()->setPreviewRect(f.view()->previewRect().adjusted(8, 8, -8, -8));
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.runs.back().resultRect, f.view()->previewRect());
  EXPECT_EQ(f.view()->drawer->altImage, f.page->resultImage.get());
  EXPECT_EQ(f.previewTimeReports(), reports + 1);
}

// Nothing is computed while another page is shown: the requests wait as the pending flag, and the switch
// back asks once.
TEST(PreviewPageSwitch, OtherPageStartsNothingAndTheSwitchBackStartsOneRun) {
  PreviewFixture f;
  const struct {
    const char *name;
    std::function<void(PreviewFixture &)> change;
  } changes[] = {
      {"preset",
       [](PreviewFixture &f) {
         UserFilterParameters p = f.task->currentVariant->params();
         p.channelReductionAmounts[0] = 0.3f;
         f.task->currentVariant->setParams(p, false);
       }},
      {"options", [](PreviewFixture &f) { f.window->emitOptionsChanged(); }},
      {"source",
       [](PreviewFixture &f) {
         f.task->source->planes[1][5] ^= 0x10;
         f.task->source->updateChecksum();
         f.window->emitSrcImageChanged(false);
       }},
  };
  for (const auto &change : changes) {
    SCOPED_TRACE(change.name);
    // Tab 0 is another page, tab 2 the preview page. Events posted by the switch run before the
    // start count is read, so that only the change itself could raise it.
    f.window->showTab(0);
    runPostedEvents();
    const int64_t starts = f.page->preview->threadStartCount();
    f.page->previewPending = false;
    change.change(f);
    runPostedEvents();
    EXPECT_EQ(f.page->preview->threadStartCount(), starts);
    EXPECT_TRUE(f.page->previewPending);
    const size_t delivered = f.runs.size();
    f.window->showTab(2);
    ASSERT_TRUE(f.waitForPreview());
    EXPECT_EQ(f.runs.size(), delivered + 1);
    EXPECT_TRUE(f.runs.back().success);
  }
}

TEST(PreviewPageSwitch, KeepingTheOldPreviewProfileChangesAndTheSameState) {
  PreviewFixture f;
  const Image *shown = f.view()->drawer->altImage;
  ASSERT_NE(shown, nullptr);
  // With true the old result stays on the view until the new one arrives; with false, further
  // down, it is taken off at once.
  f.page->requestPreviewImages(true);
  EXPECT_EQ(f.view()->drawer->altImage, shown);
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.view()->drawer->altImage, f.page->resultImage.get());
  f.page->requestPreviewImages(false);
  EXPECT_EQ(f.view()->drawer->altImage, nullptr);
  ASSERT_TRUE(f.waitForPreview());

  // Only a change of the profile's data asks for a preview.
  const int64_t starts = f.page->preview->threadStartCount();
  const size_t delivered = f.runs.size();
  emit f.task->profileChanged(f.task.get(), false, true, false, true, false);
  runPostedEvents();
  EXPECT_EQ(f.runs.size(), delivered);
  EXPECT_EQ(f.page->preview->threadStartCount(), starts);

  // The state the view has already: no stop and no signal.
  QSignalSpy toggles(f.page, &PreviewPage::useAltToggled);
  f.startRun(1.4f);
  ASSERT_TRUE(f.page->preview->isRunning());
  // The run already going must end with success, which shows that the repeated call did not stop
  // it.
  f.page->setAutoPreviewEnabled(true);
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_TRUE(f.runs.back().success);
  EXPECT_EQ(toggles.count(), 0);
  // The other state switches, stops and says so once.
  f.page->setAutoPreviewDisabled(true);
  EXPECT_EQ(toggles.count(), 1);
  EXPECT_FALSE(f.view()->isFilteredPreviewShown());
  f.page->enableAutoPreview();
  ASSERT_EQ(toggles.count(), 2);
  EXPECT_TRUE(toggles.at(1).at(0).toBool());
}

TEST(PreviewPageSwitch, ATaskSwitchWaitsForTheRunningPreview) {
  PreviewFixture f;
  f.startRun(0.6f);
  ASSERT_TRUE(f.page->preview->isRunning());
  std::unique_ptr<ZITask> other = uitestsupport::makeNoiseTask(128, 128, 5);
  // setTask must not return while the preview still runs: the old task is destroyed right
  // afterwards, and the queued events are then handled without it.
  f.window->setTask(other.get());
  EXPECT_FALSE(f.page->preview->isRunning());
  f.task.reset();
  runPostedEvents();
  EXPECT_TRUE(f.page->previewPending);
  // `other` is declared after the fixture and so destroyed before it; the window has to let go of
  // it first.
  f.window->setTask(nullptr);
  runPostedEvents();
}
