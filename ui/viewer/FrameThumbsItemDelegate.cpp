// The item delegate of the frame thumbnail strip: tile, thumbnail, marks and highlights.
#include "ui/viewer/FrameThumbsItemDelegate.h"

#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/Image.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/FrameThumbsListView.h"

#include <QImage>
#include <QPainter>

namespace {

// The tile's frame of 3 pixels holds the border and the highlight.
constexpr int kInnerMargin = 3;
const QColor kNoImageColor(0, 0, 140);
const QColor kBorderColor(147, 139, 128);
const QColor kCurrentColor(22, 134, 239);
const QColor kSecondaryColor(243, 105, 52);

/// Nine outline copies around the text, then the text itself, centred in `box`.
void drawMarkedText(QPainter *painter, const QRect &box, const QString &text, const QColor &color,
                    const QColor &outline) {
  QFont font = painter->font();
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(75);
  if (isHighDensityScreen())
    font.setPointSizeF(8.25);
  else
    font.setPixelSize(11);
  painter->save();
  painter->setFont(font);
  painter->setPen(outline);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      painter->drawText(box.translated(dx, dy), Qt::AlignCenter, text);
  // The loop's (0, 0) copy lies exactly under this text, so the coloured pass has to come last.
  painter->setPen(color);
  painter->drawText(box, Qt::AlignCenter, text);
  painter->restore();
}

} // namespace

// FrameThumbsListView creates its delegate in its member initialisers, when the object already has
// its own meta-object, so the cast succeeds there. Another kind of parent gives null, which paint
// checks before use.
FrameThumbsItemDelegate::FrameThumbsItemDelegate(QWidget *parent)
    : QStyledItemDelegate(parent), DPIReady(parent), scratch(new GrowingMemoryStack()),
      listView(qobject_cast<FrameThumbsListView *>(parent)) {}

// The drawers that borrow this stack are locals of paint, so none of them is left when it goes.
FrameThumbsItemDelegate::~FrameThumbsItemDelegate() {
  delete scratch;
}

QSize FrameThumbsItemDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const {
  // An index without a size yields an invalid (-1, -1), raised here to 0 × 0. The 6 is
  // kInnerMargin on both sides: a 160 × 90 thumbnail asks for a 166 × 96 tile, whose inner
  // rectangle is 160 × 90 again.
  return index.data(kSizeRole).toSize().expandedTo(QSize(0, 0)) + QSize(6, 6);
}

void FrameThumbsItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const {
  painter->save();
  painter->setRenderHint(QPainter::Qt4CompatiblePainting);
  const QRect inner = option.rect.adjusted(kInnerMargin, kInnerMargin, -kInnerMargin, -kInnerMargin);
  QPen pen = painter->pen();
  pen.setWidth(1);
  painter->setPen(pen);

  bool highlightable = false;
  if (index.data(kHasImageRole).toBool()) {
    const int fillMode = index.data(kFillModeRole).toInt();
    if (fillMode == 1) {
      painter->fillRect(inner, Qt::black);
      const Image *image = index.data(kImageRole).value<const Image *>();
      // Caps the size of the temporary picture: an inner width of 160 accepts images up to 10240
      // wide. A null, empty or larger image leaves the tile black.
      if (image != nullptr && image->width > 0 && image->height > 0 && image->width <= inner.width() * 64 &&
          image->height <= inner.height() * 64) {
        QImage picture(int(image->width), int(image->height), QImage::Format_RGB32);
        BresenhamDrawer drawer(image, scratch);
        // The area is given by its corner pixels, so a 160-wide image spans 0 to 159.
        drawer.draw(&picture, QRectF(0, 0, double(image->width - 1), double(image->height - 1)), 1.0);
        // Negative for a picture wider than the tile: 200 in 160 starts 20 pixels to the left. The
        // clip below then cuts both sides equally and keeps the border free.
        const int left = inner.left() + (inner.width() - picture.width()) / 2;
        const int top = inner.top() + (inner.height() - picture.height()) / 2;
        painter->save();
        painter->setClipRect(inner);
        painter->drawImage(QPoint(left, top), picture);
        painter->restore();
      }
    } else if (fillMode == 2) {
      painter->fillRect(inner, Qt::red);
    }
    // Red tiles and tiles without an image never get a highlight, even when they are current.
    highlightable = fillMode != 2;
    const int mark = index.data(kMarkRole).toInt();
    if (mark == 1)
      drawMarkedText(painter, inner, QStringLiteral("Rep"), Qt::yellow, Qt::black);
    else if (mark == 2)
      drawMarkedText(painter, inner, QStringLiteral("Copy"), QColor(255, 255, 255), Qt::black);
  } else {
    painter->fillRect(inner, kNoImageColor);
    drawMarkedText(painter, inner, QStringLiteral("N/A"), Qt::white, kNoImageColor);
  }

  painter->setPen(QPen(kBorderColor, 1));
  painter->setBrush(Qt::NoBrush);
  // A 1-pixel outline reaches one pixel past the rectangle's width and height, so this draws a
  // ring just outside inner.
  painter->drawRect(inner.adjusted(-1, -1, 0, 0));

  if (highlightable) {
    QColor color;
    if (index.data(kCurrentRole).toBool())
      color = kCurrentColor;
    else if (listView != nullptr && listView->showSecondaryHighlight && index.data(kSecondaryRole).toBool())
      color = kSecondaryColor;
    // The colour stays invalid when neither role applies; the current frame wins over the
    // secondary mark.
    if (color.isValid()) {
      painter->setPen(QPen(color, 3));
      const QRect r = option.rect;
      // The 3-pixel pen is centred one pixel inside the tile, so it fills the outer margin and
      // covers the border, which must be drawn earlier. The NoBrush set above keeps the thumbnail
      // visible.
      painter->drawRoundedRect(QRect(r.left() + 1, r.top() + 1, r.right() - r.left() - 2, r.bottom() - r.top() - 2), 3,
                               3);
    }
  }
  painter->restore();
}
