// The interface of the image views' pixel renderers.
#pragma once

class QImage;
class QRectF;

/// Renders a rectangle of an image, zoomed, into 32-bit display pixels, and reports what is shown at a
/// pixel. Implementations are used on the toolkit's thread by one painter at a time.
class AbstractDrawer {
public:
  virtual ~AbstractDrawer();

  /// Fills the whole `target`: its column 0, row 0 shows the zoomed-image pixel (area.x × zoom,
  /// area.y × zoom), each rounded to nearest; only the area's top-left (and its x extent) is used.
  virtual void draw(QImage *target, const QRectF &area, double zoom) = 0;

  /// The values (0..255 scale) shown at image pixel (x, y) and the sample type (0 8-bit, 1 16-bit,
  /// 2 float) they came from.
  virtual void pixelValuesAt(int x, int y, float *r, float *g, float *b, float *a, int *sampleType) = 0;
};
