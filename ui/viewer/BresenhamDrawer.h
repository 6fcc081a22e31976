// Nearest-sample image renderer with display levels, component modes, alpha and the preview region.
#pragma once

#include "ui/viewer/AbstractDrawer.h"

#include <QRect>

#include <cstdint>

class GrowingMemoryStack;
class Image;
class ImageWithLevels;

/// Renders a planar `Image` (8-bit, 16-bit or float; grey or colour; with or without alpha) at any zoom
/// into RGB32 pixels: source column floor(W × (x0 + i) / Ws) by integer stepping, one of the 19
/// component modes mapped per output channel as scale × v + offset, alpha blended against the
/// stylist's image background level, and the alternative image (the filtered preview, its pixel (0, 0)
/// at altRect's top-left) shown inside altRect (∩ maskRect while the mask holds pixels), mixed with the
/// main image through the 8-bit mask.
/// Missing planes show the neutral value 127. The fields are written directly by the views; the drawer
/// owns none of the images. Row buffers come from `scratch` (own one when none is given), so repeated
/// draws allocate nothing. Toolkit thread, one painter at a time.
class BresenhamDrawer : public AbstractDrawer {
public:
  explicit BresenhamDrawer(const Image *source, GrowingMemoryStack *scratch = nullptr);
  ~BresenhamDrawer() override;
  BresenhamDrawer(const BresenhamDrawer &) = delete;
  BresenhamDrawer &operator=(const BresenhamDrawer &) = delete;

  void draw(QImage *target, const QRectF &area, double zoom) override;
  void pixelValuesAt(int x, int y, float *r, float *g, float *b, float *a, int *sampleType) override;

  /// altRect, intersected with maskRect while the mask holds pixels.
  QRect effectiveAltRegion() const;

  const Image *source;
  const Image *altImage = nullptr;
  /// Band image of the view (modes 7..18); its level triples are the view's business.
  const ImageWithLevels *freqImage = nullptr;
  /// Band image of the preview: only its planes are read.
  const Image *altFreqImage = nullptr;
  const Image *mask = nullptr;
  QRect maskRect;
  QRect altRect;
  int componentMode = 0;
  int freqMode = 0;
  unsigned altStamp = 0;
  float scale[3] = {1.0f, 1.0f, 1.0f};
  float offset[3] = {0.0f, 0.0f, 0.0f};
  bool useAlt = true;
  GrowingMemoryStack *scratch;
  bool ownsScratch;

private:
  /// The effective region clipped to what the alternative image and the mask can be read for.
  QRect readableAltRegion() const;
  bool maskHoldsPixels() const;
};
