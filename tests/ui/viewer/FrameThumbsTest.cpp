// The frame thumbnail strip: tiles of every fill mode and mark, highlights, thumbnails, keys and wheel.
#include "ui/viewer/FrameThumbsItemDelegate.h"
#include "ui/viewer/FrameThumbsListView.h"

#include "engine/foundation/Image.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/ui/ViewerFixtures.h"
#include "ui/viewer/BresenhamDrawer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QWheelEvent>

#include <memory>

using namespace viewerfixtures;

namespace {

using Role = FrameThumbsItemDelegate::Role;

const QRgb kBlue = qRgb(22, 134, 239);
const QRgb kOrange = qRgb(243, 105, 52);
const QRgb kNoImage = qRgb(0, 0, 140);
const QRgb kBorder = qRgb(147, 139, 128);

struct Frame {
  bool hasImage = true;
  const Image *image = nullptr;
  int fill = 1;
  QSize size = QSize(40, 30);
  bool current = false;
  bool secondary = false;
  int mark = 0;
};

QStandardItem *itemOf(const Frame &f) {
  auto *item = new QStandardItem;
  item->setData(f.hasImage, Role::kHasImageRole);
  item->setData(QVariant::fromValue(f.image), Role::kImageRole);
  item->setData(f.fill, Role::kFillModeRole);
  item->setData(f.size, Role::kSizeRole);
  item->setData(f.current, Role::kCurrentRole);
  item->setData(f.secondary, Role::kSecondaryRole);
  item->setData(f.mark, Role::kMarkRole);
  return item;
}

/// One tile painted by the strip's delegate at (0, 0), over white.
QImage tile(FrameThumbsListView &view, const Frame &f) {
  QStandardItemModel model;
  model.appendRow(itemOf(f));
  QStyleOptionViewItem option;
  option.rect = QRect(QPoint(0, 0), view.delegate->sizeHint(option, model.index(0, 0)));
  QImage image(option.rect.size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  view.delegate->paint(&painter, option, model.index(0, 0));
  return image;
}

/// The model of the key and wheel cases: eleven frames, row 4 not enabled.
struct StripModel {
  StripModel() {
    for (int r = 0; r < 11; ++r) {
      QStandardItem *item = itemOf(Frame());
      if (r == 4)
        item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
      model.appendRow(item);
    }
    view.setModel(&model);
  }
  int current() const {
    return view.selectionModel()->currentIndex().isValid() ? view.selectionModel()->currentIndex().row() : -1;
  }
  void setCurrent(int row) {
    view.selectionModel()->setCurrentIndex(model.index(row, 0), QItemSelectionModel::ClearAndSelect);
  }
  bool key(int k) {
    QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
    event.ignore();
    QApplication::sendEvent(&view, &event);
    return event.isAccepted();
  }
  bool wheel(int delta) {
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    event.ignore();
    QApplication::sendEvent(view.viewport(), &event);
    return event.isAccepted();
  }
  QStandardItemModel model;
  FrameThumbsListView view;
};

} // namespace

TEST(FrameThumbs, ViewAndDelegateSetUp) {
  FrameThumbsListView view;
  EXPECT_EQ(view.spacing(), 2);
  EXPECT_FALSE(view.showSecondaryHighlight);
  EXPECT_EQ(view.itemDelegate(), view.delegate);
  EXPECT_EQ(view.delegate->listView, &view);
  QWidget other;
  FrameThumbsItemDelegate loose(&other);
  EXPECT_EQ(loose.listView, nullptr);
  // sizeHint is the size role + 6 each way; 0 × 0 gives 6 × 6.
  QStandardItemModel model;
  Frame f;
  f.size = QSize(100, 70);
  model.appendRow(itemOf(f));
  f.size = QSize(0, 0);
  model.appendRow(itemOf(f));
  QStyleOptionViewItem option;
  EXPECT_EQ(view.delegate->sizeHint(option, model.index(0, 0)), QSize(106, 76));
  EXPECT_EQ(view.delegate->sizeHint(option, model.index(1, 0)), QSize(6, 6));
}

// Tiles: the fill of each mode, the border, and which highlight wins.
TEST(FrameThumbs, TilesAndHighlights) {
  FrameThumbsListView view;
  const QPoint inside(8, 8);  // inside the inner rectangle, away from the centred mark
  const QPoint border(2, 20); // one pixel around the inner rectangle
  const QPoint ring(1, 20);   // the highlight's stroke
  struct Case {
    const char *name;
    Frame frame;
    bool secondaryShown;
    QRgb fill;
    QRgb highlight;
  };
  Frame none;
  none.hasImage = false;
  none.current = true;
  Frame red;
  red.fill = 2;
  red.current = true;
  red.mark = 2;
  Frame current;
  current.current = true;
  current.secondary = true;
  Frame secondary;
  secondary.secondary = true;
  const Case cases[] = {{"no image, current", none, true, kNoImage, qRgb(255, 255, 255)},
                        {"fill 2, current", red, true, qRgb(255, 0, 0), qRgb(255, 255, 255)},
                        {"current wins", current, true, qRgb(0, 0, 0), kBlue},
                        {"secondary shown", secondary, true, qRgb(0, 0, 0), kOrange},
                        {"secondary hidden", secondary, false, qRgb(0, 0, 0), qRgb(255, 255, 255)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    view.showSecondaryHighlight = c.secondaryShown;
    const QImage image = tile(view, c.frame);
    EXPECT_EQ(image.size(), QSize(46, 36));
    EXPECT_EQ(image.pixel(inside), c.fill);
    if (c.highlight == qRgb(255, 255, 255)) {
      EXPECT_EQ(image.pixel(border), kBorder); // under the highlight's stroke otherwise
    }
    EXPECT_EQ(image.pixel(ring), c.highlight);
  }
  // "N/A" in white, the marks in their colours: some pixels of the text colour near the centre.
  auto hasColour = [](const QImage &image, QRgb colour) {
    for (int y = 10; y < 26; ++y)
      for (int x = 6; x < 40; ++x)
        if (image.pixel(x, y) == colour)
          return true;
    return false;
  };
  EXPECT_TRUE(hasColour(tile(view, none), qRgb(255, 255, 255)));
  EXPECT_TRUE(hasColour(tile(view, red), qRgb(255, 255, 255)));
  Frame rep;
  rep.mark = 1;
  EXPECT_TRUE(hasColour(tile(view, rep), qRgb(255, 255, 0)));
  EXPECT_FALSE(hasColour(tile(view, Frame()), qRgb(255, 255, 0)));
}

// A thumbnail is the drawer's own rendering at zoom 1, centred; a larger one is clipped to the tile; a
// null image draws the black tile; repeated paints allocate nothing.
TEST(FrameThumbs, ThumbnailsRenderAsTheDrawerDoes) {
  FrameThumbsListView view;
  auto grey = makeChart(30, 20, kSampleUInt8, true, false);
  auto colour = makeChart(31, 21, kSampleUInt16, false, false);
  for (const Image *image : {static_cast<const Image *>(grey.get()), static_cast<const Image *>(colour.get())}) {
    Frame f;
    f.image = image;
    const QImage painted = tile(view, f);
    QImage alone(int(image->width), int(image->height), QImage::Format_RGB32);
    BresenhamDrawer drawer(image);
    drawer.draw(&alone, QRectF(0, 0, 1, 1), 1);
    const int left = 3 + (40 - int(image->width)) / 2;
    const int top = 3 + (30 - int(image->height)) / 2;
    for (int y = 0; y < alone.height(); ++y)
      for (int x = 0; x < alone.width(); ++x)
        ASSERT_EQ(painted.pixel(left + x, top + y), alone.pixel(x, y)) << x << "," << y;
    EXPECT_EQ(painted.pixel(4, 4), qRgb(0, 0, 0)); // the black fill around it
  }
  auto large = makeFlat(300, 200, kSampleUInt8, false, false, 200);
  Frame big;
  big.image = large.get();
  const QImage clipped = tile(view, big);
  EXPECT_EQ(clipped.pixel(3, 3), qRgb(200, 200, 200));
  EXPECT_EQ(clipped.pixel(2, 20), kBorder);
  EXPECT_EQ(clipped.pixel(0, 0), qRgb(255, 255, 255));
  Frame empty;
  EXPECT_EQ(tile(view, empty).pixel(20, 5), qRgb(0, 0, 0));

  CountingHostAllocator::install();
  Frame f;
  f.image = colour.get();
  tile(view, f);
  CountingHostAllocator::reset();
  for (int i = 0; i < 3; ++i)
    tile(view, f);
  EXPECT_EQ(CountingHostAllocator::counts().allocations, 0);
}

TEST(FrameThumbs, KeysAndWheelMoveTheCurrentFrame) {
  StripModel strip;
  EXPECT_EQ(strip.current(), -1);
  EXPECT_TRUE(strip.wheel(120)); // from no current item: row 0
  EXPECT_EQ(strip.current(), 0);
  EXPECT_TRUE(strip.key(Qt::Key_Left)); // stays at 0
  EXPECT_EQ(strip.current(), 0);
  EXPECT_TRUE(strip.key(Qt::Key_Right));
  EXPECT_EQ(strip.current(), 1);
  EXPECT_TRUE(strip.wheel(-120));
  EXPECT_EQ(strip.current(), 0);
  strip.setCurrent(3);
  EXPECT_TRUE(strip.key(Qt::Key_Right)); // row 4 is not enabled
  EXPECT_EQ(strip.current(), 3);
  EXPECT_TRUE(strip.wheel(120));
  EXPECT_EQ(strip.current(), 3);
  strip.setCurrent(10);
  EXPECT_TRUE(strip.key(Qt::Key_Right));
  EXPECT_EQ(strip.current(), 10);
  EXPECT_TRUE(strip.wheel(120));
  EXPECT_EQ(strip.current(), 10);
  EXPECT_TRUE(strip.view.selectionModel()->isSelected(strip.model.index(10, 0)));
  strip.view.selectionModel()->clearCurrentIndex();
  EXPECT_TRUE(strip.wheel(-120)); // both directions from no current item give row 0
  EXPECT_EQ(strip.current(), 0);
  // Other keys are the list view's own.
  FrameThumbsListView bare;
  QKeyEvent event(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  event.ignore();
  QApplication::sendEvent(&bare, &event); // no model: nothing to move, still accepted
  EXPECT_TRUE(event.isAccepted());
}
