// Fixtures of the viewer tests built in code: charts, band images, masks, the reference renderer, grabs.
#pragma once

#include "engine/foundation/SampleType.h"

#include <QEvent>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>

#include <cstdint>
#include <memory>
#include <ostream>

class BresenhamDrawer;
class Image;
class ImageWithLevels;
class QWidget;
class ZoomView;

namespace viewerfixtures {

/// A chart of `width` × `height`: horizontal gradient in plane 0, vertical in plane 1, a 3-pixel
/// checker in plane 2 (one plane for grey), alpha a diagonal ramp; on the type's own scale with the
/// full range used. Stamped.
std::unique_ptr<Image> makeChart(int64_t width, int64_t height, SampleType type, bool grey, bool alpha);

/// A uniform image: every colour sample `value`, alpha `alphaValue` when `alpha`.
std::unique_ptr<Image> makeFlat(int64_t width, int64_t height, SampleType type, bool grey, bool alpha, float value,
                                float alphaValue = 255.0f);

/// Three float bands (−40..40 ripples of different pitch) with the level triples `low` and `high`.
std::unique_ptr<ImageWithLevels> makeBands(int64_t width, int64_t height, const float low[3], const float high[3]);

/// An 8-bit grey mask: a pattern of every level, with 0, 128 and 255 in the first three columns.
std::unique_ptr<Image> makeMask(int64_t width, int64_t height);

/// An 8-bit grey mask of one value.
std::unique_ptr<Image> makeFlatMask(int64_t width, int64_t height, uint8_t value);

/// An image of that size without pixels: a view needs only its geometry (and shows 127).
std::unique_ptr<Image> geometryOnly(int64_t width, int64_t height);

/// The drawer's picture written straight from the formulas: per pixel one floor division for its source
/// column and row, the mode's planes, the preview region, alpha and the display mapping; `background` is
/// the image background level.
QImage referenceDraw(const BresenhamDrawer &drawer, QSize size, const QRectF &area, double zoom, float background);

/// The display byte of the formulas: clamp to 0..255, a non-number 0, nearest with ties to even.
uint32_t referenceByte(float v);

/// The widget drawn into an image of its device pixels (RGB32).
QImage grabPixels(QWidget *widget);

/// A mouse event of `type` at the scene point `scenePos`, sent to the view's viewport.
void send(ZoomView &view, QEvent::Type type, QPointF scenePos, Qt::MouseButton button, Qt::MouseButtons buttons);
/// The left button's moves, press and release at a scene point.
void hover(ZoomView &view, QPointF scenePos);
void press(ZoomView &view, QPointF scenePos);
void drag(ZoomView &view, QPointF scenePos);
void release(ZoomView &view, QPointF scenePos);

/// The widget's own cursor shape.
Qt::CursorShape shapeOf(const QWidget &widget);

} // namespace viewerfixtures

/// Rectangles in test failures as "(x, y, w x h)".
inline void PrintTo(const QRect &r, std::ostream *os) {
  *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}
