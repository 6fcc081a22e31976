// Painting the frame thumbnail strip's tiles, and the scratch bytes the delegate allocates after its first paint.
#include "ui/viewer/FrameThumbsItemDelegate.h"
#include "ui/viewer/FrameThumbsListView.h"

#include "bench/support/UiBenchmarkApp.h"
#include "engine/foundation/Image.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/ui/ViewerFixtures.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QStandardItemModel>

#include <chrono>
#include <memory>

namespace {

// Calls the delegate's paint directly for each row, without showing the view, so that neither the
// event loop nor the list's layout is part of the time.
void BM_FrameThumbs_PaintElevenTiles(benchmark::State &state) {
  benchsupport::ensureApplication();
  auto colour = viewerfixtures::makeChart(100, 70, kSampleUInt16, false, false);
  auto grey = viewerfixtures::makeChart(100, 70, kSampleUInt8, true, false);
  QStandardItemModel model;
  // The rows vary what the delegate has to handle: the charts alternate between 16-bit and 8-bit,
  // row 0 is the current one, row 9 has another fill mode, row 10 is flagged as having no image,
  // and the marks cycle through 0, 1 and 2.
  for (int r = 0; r < 11; ++r) {
    auto *item = new QStandardItem;
    item->setData(r != 10, FrameThumbsItemDelegate::kHasImageRole);
    // The variant remembers the exact pointer type, hence the cast to const Image *. It doesn't
    // own the chart; both charts are declared before the model and so outlive it.
    item->setData(QVariant::fromValue(static_cast<const Image *>(r % 2 ? grey.get() : colour.get())),
                  FrameThumbsItemDelegate::kImageRole);
    item->setData(r == 9 ? 2 : 1, FrameThumbsItemDelegate::kFillModeRole);
    item->setData(QSize(100, 70), FrameThumbsItemDelegate::kSizeRole);
    item->setData(r == 0, FrameThumbsItemDelegate::kCurrentRole);
    item->setData(r % 3, FrameThumbsItemDelegate::kMarkRole);
    model.appendRow(item);
  }
  FrameThumbsListView view;
  view.setModel(&model);
  // Eleven tiles of 106 x 76 side by side, 1166 pixels wide.
  QImage canvas(11 * 106, 76, QImage::Format_RGB32);
  auto paintAll = [&] {
    QPainter painter(&canvas);
    for (int r = 0; r < 11; ++r) {
      QStyleOptionViewItem option;
      option.rect = QRect(r * 106, 0, 106, 76);
      view.delegate->paint(&painter, option, model.index(r, 0));
    }
  };
  CountingHostAllocator::install();
  paintAll();
  // The first paint's allocations are dropped here, so the counter below covers the timed paints
  // only, summed over all iterations.
  CountingHostAllocator::reset();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    paintAll();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // For example, 0.011 s over 100 iterations is 11000 / 1100 = 10 microseconds per tile.
  state.counters["us/tile"] = seconds * 1e6 / (11.0 * double(state.iterations()));
  state.counters["scratch_bytes_after_first"] = double(CountingHostAllocator::counts().bytes);
}

} // namespace

BENCHMARK(BM_FrameThumbs_PaintElevenTiles)->Unit(benchmark::kMicrosecond);
