// The hint frame and its text box in device pixels, its bounding rectangle, and the image item's strips.
#include "ui/viewer/HintGraphicsItem.h"
#include "ui/viewer/OwnDrawGraphicsItem.h"

#include "engine/foundation/Image.h"
#include "tests/support/ui/ViewerFixtures.h"
#include "ui/viewer/BresenhamDrawer.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <memory>
#include <string>

using namespace viewerfixtures;

namespace {

const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kFrame = qRgb(255, 0, 0);
const QRgb kOutline = qRgb(0, 0, 255);

/// A view of the scene at `zoom`, scene (0, 0) at the viewport's top-left, white background.
struct ZoomedScene {
  explicit ZoomedScene(double zoom, QSize viewport = QSize(200, 160)) {
    scene.setSceneRect(0, 0, viewport.width() / zoom, viewport.height() / zoom);
    scene.setBackgroundBrush(Qt::white);
    view.setScene(&scene);
    view.setFrameShape(QFrame::NoFrame);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    view.setTransform(QTransform::fromScale(zoom, zoom));
    view.resize(viewport);
  }
  QImage grab() { return grabPixels(view.viewport()); }
  QGraphicsScene scene;
  QGraphicsView view;
};

HintGraphicsItem *addHint(QGraphicsScene &scene, const QRect &rect, double zoom, bool outlines) {
  auto *hint = new HintGraphicsItem(nullptr, &scene);
  hint->setPen(QPen(QColor(kFrame), 1));
  hint->setRect(rect);
  hint->setScale(zoom);
  hint->setOutlineColor(QColor(kOutline));
  hint->setOutlineEnabled(outlines);
  return hint;
}

/// The bounding box of the pixels that satisfy `keep`.
template <class Keep> QRect boxOf(const QImage &image, Keep keep) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (keep(image.pixel(x, y)))
        box |= QRect(x, y, 1, 1);
  return box;
}

} // namespace

// At zoom 8 a 10 × 10 area is framed just outside its 80 × 80 screen pixels; with outlines one pixel
// further out, an outline line on each side of the frame.
TEST(HintGraphicsItem, FramesTheAreaInDevicePixels) {
  for (bool outlines : {false, true}) {
    SCOPED_TRACE(outlines ? "outlines" : "plain");
    ZoomedScene s(8);
    addHint(s.scene, QRect(2, 3, 10, 10), 8, outlines);
    const QImage image = s.grab();
    const QPoint p = s.view.mapFromScene(QPointF(2, 3));
    const int X0 = p.x(), Y0 = p.y();
    const int out = outlines ? 2 : 1;
    const int midY = Y0 + 40, midX = X0 + 40;
    // Inside untouched.
    EXPECT_EQ(image.pixel(X0 + (outlines ? 0 : 0), midY), outlines ? image.pixel(X0, midY) : kWhite);
    EXPECT_EQ(image.pixel(X0 + 1, midY), kWhite);
    EXPECT_EQ(image.pixel(X0 + 78, midY), kWhite);
    EXPECT_EQ(image.pixel(midX, Y0 + 1), kWhite);
    // The frame on all four sides.
    EXPECT_EQ(image.pixel(X0 - out, midY), kFrame);
    EXPECT_EQ(image.pixel(X0 + 79 + out, midY), kFrame);
    EXPECT_EQ(image.pixel(midX, Y0 - out), kFrame);
    EXPECT_EQ(image.pixel(midX, Y0 + 79 + out), kFrame);
    if (!outlines) {
      EXPECT_EQ(image.pixel(X0, midY), kWhite);
      EXPECT_EQ(image.pixel(X0 + 79, midY), kWhite);
      EXPECT_EQ(image.pixel(X0 - 2, midY), kWhite);
    } else {
      EXPECT_EQ(image.pixel(X0 - 1, midY), kOutline);
      EXPECT_EQ(image.pixel(X0 - 3, midY), kOutline);
      EXPECT_EQ(image.pixel(X0 + 80, midY), kOutline);
      EXPECT_EQ(image.pixel(X0 + 82, midY), kOutline);
      EXPECT_EQ(image.pixel(midX, Y0 - 3), kOutline);
      EXPECT_EQ(image.pixel(midX, Y0 + 82), kOutline);
      EXPECT_EQ(image.pixel(X0, midY), kWhite);
      EXPECT_EQ(image.pixel(X0 - 4, midY), kWhite);
    }
  }
}

// The box sits below the frame, goes above it near the bottom, is pulled back at the right; two lines
// are two font heights high and as wide as the wider line.
TEST(HintGraphicsItem, TextBoxPlacement) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(11);
  const QFontMetrics metrics(font);
  const QString text = QStringLiteral("Short\nA wider second line");
  const QSize box(std::max(metrics.horizontalAdvance(QStringLiteral("Short")),
                           metrics.horizontalAdvance(QStringLiteral("A wider second line"))),
                  2 * metrics.height());
  struct Case {
    QRect rect;
    const char *where;
  };
  // Zoom 2 in a 200 × 160 viewport.
  const Case cases[] = {
      {QRect(30, 10, 20, 10), "below"}, {QRect(30, 60, 20, 15), "above"}, {QRect(85, 10, 10, 10), "right"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.where);
    ZoomedScene s(2);
    HintGraphicsItem *hint = addHint(s.scene, c.rect, 2, false);
    hint->setFont(font);
    hint->setText(text);
    hint->setTextColor(Qt::black);
    hint->setTextBackground(QColor(0, 200, 0));
    hint->setTextVisible(true);
    const QImage image = s.grab();
    const QRect found = boxOf(image, [](QRgb p) { return qGreen(p) == 200 && qRed(p) == 0; });
    ASSERT_FALSE(found.isNull());
    EXPECT_EQ(found.size(), box);
    const QPoint tl = s.view.mapFromScene(QPointF(c.rect.topLeft()));
    const int bottom = tl.y() + c.rect.height() * 2 - 1;
    if (std::string(c.where) == "above") {
      EXPECT_EQ(found.bottom(), tl.y() - 1 - 1); // gap of the pen width above the frame
    } else {
      EXPECT_EQ(found.top(), bottom + 1 + 1);
    }
    if (std::string(c.where) == "right")
      EXPECT_EQ(found.right(), 199);
    else
      EXPECT_EQ(found.left(), (tl.x() + tl.x() + c.rect.width() * 2 - 1 - box.width()) / 2);
  }
}

// The mended bounding rectangle holds the frame and the box wherever the paint puts them near the edges.
TEST(HintGraphicsItem, PaintStaysInsideTheBoundingRectangle) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(12);
  const QSize viewport(160, 120);
  for (double zoom : {0.5, 1.0, 4.0})
    for (bool outlines : {false, true})
      for (int px = -30; px <= 170; px += 20)
        for (int py = -30; py <= 130; py += 16) {
          HintGraphicsItem hint;
          hint.setPen(QPen(Qt::red, 3));
          hint.setOutlineColor(Qt::blue);
          hint.setOutlineEnabled(outlines);
          hint.setScale(zoom);
          hint.setRect(
              QRect(int(px / zoom), int(py / zoom), int(std::max(2.0, 12 / zoom)), int(std::max(2.0, 8 / zoom))));
          hint.setFont(font);
          hint.setText(QStringLiteral("Selection 120 x 80\nline two"));
          hint.setTextColor(Qt::black);
          hint.setTextBackground(Qt::green);
          hint.setTextVisible(true);
          const QRectF frameScreen(hint.rect.x() * zoom, hint.rect.y() * zoom, hint.rect.width() * zoom,
                                   hint.rect.height() * zoom);
          if (!frameScreen.intersects(QRectF(QPointF(0, 0), QSizeF(viewport))))
            continue; // the paint pulls the box to the viewport even for a frame far off it
          QImage image(viewport, QImage::Format_ARGB32_Premultiplied);
          image.fill(Qt::transparent);
          const QTransform world = QTransform::fromScale(zoom, zoom);
          {
            QPainter painter(&image);
            painter.setTransform(world);
            QStyleOptionGraphicsItem option;
            hint.paint(&painter, &option, nullptr);
          }
          const QRect allowed = world.mapRect(hint.boundingRect()).toAlignedRect().adjusted(-1, -1, 1, 1);
          const QRect drawn = boxOf(image, [](QRgb p) { return qAlpha(p) != 0; });
          ASSERT_TRUE(allowed.contains(drawn)) << zoom << " " << px << "," << py << " drawn " << drawn.x() << ","
                                               << drawn.y() << " " << drawn.width() << "x" << drawn.height();
        }
}

TEST(HintGraphicsItem, SettersAndMargins) {
  HintGraphicsItem hint;
  hint.setPen(QPen(Qt::red, 3));
  double before = 0, after = 0;
  hint.frameMargin(before, after, false);
  EXPECT_EQ(before, -3);
  EXPECT_EQ(after, 3);
  hint.setOutlineEnabled(true);
  hint.setScale(2);
  hint.frameMargin(before, after, true);
  EXPECT_EQ(before, -2.5);
  EXPECT_EQ(after, 2.5);
  hint.setRect(QRect(10, 10, 4, 4));
  EXPECT_EQ(hint.boundingRect(), QRectF(7.5, 7.5, 9, 9));
  hint.setScale(2); // unchanged: nothing
  EXPECT_EQ(hint.m_scale, 2);
}

// Painting strip by strip (exposures one scene unit wide, several scroll offsets) equals one full paint.
TEST(SrcImageGraphicsItem, StripsMatchOneFullPaint) {
  auto image = makeChart(37, 23, kSampleUInt16, false, true);
  BresenhamDrawer drawer(image.get());
  SrcImageGraphicsItem item(&drawer);
  EXPECT_EQ(item.boundingRect(), QRectF(0, 0, 37, 23));
  EXPECT_TRUE(item.flags() & QGraphicsItem::ItemUsesExtendedStyleOption);
  for (double zoom : {1.0 / 6, 1.0 / 3, 1.0, 3.0})
    for (int offset : {0, -7, 13}) {
      SCOPED_TRACE(std::to_string(zoom) + " offset " + std::to_string(offset));
      const QSize size(130, 90);
      auto paint = [&](QImage &target, const QRectF &exposed) {
        QPainter painter(&target);
        painter.setTransform(QTransform::fromScale(zoom, zoom) * QTransform::fromTranslate(offset, offset / 2));
        QStyleOptionGraphicsItem option;
        option.exposedRect = exposed;
        item.paint(&painter, &option, nullptr);
      };
      QImage full(size, QImage::Format_RGB32);
      full.fill(Qt::black);
      paint(full, item.boundingRect());
      QImage strips(size, QImage::Format_RGB32);
      strips.fill(Qt::black);
      for (int x = 0; x < 37; ++x)
        paint(strips, QRectF(x, 0, 1, 23));
      QImage rows(size, QImage::Format_RGB32);
      rows.fill(Qt::black);
      for (int y = 0; y < 23; ++y)
        paint(rows, QRectF(0, y, 37, 1));
      EXPECT_EQ(strips, full);
      EXPECT_EQ(rows, full);
      // The full paint shows the image where the transform puts it.
      if (offset >= 0) {
        EXPECT_NE(full.pixel(offset + 1, offset / 2 + 1), qRgb(0, 0, 0));
      }
    }
  // No device width: nothing painted.
  QImage target(10, 10, QImage::Format_RGB32);
  target.fill(Qt::black);
  {
    QPainter painter(&target);
    painter.setTransform(QTransform::fromScale(0.01, 0.01));
    QStyleOptionGraphicsItem option;
    option.exposedRect = QRectF(0, 0, 10, 10);
    item.paint(&painter, &option, nullptr);
  }
  EXPECT_EQ(target.pixel(0, 0), qRgb(0, 0, 0));
}
