// Nearest-sample image renderer with display levels, component modes, alpha and the preview region.
#include "ui/viewer/BresenhamDrawer.h"

#include "engine/filter/BlockKernels.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/MemStackFrame.h"
#include "task/ImageWithLevels.h"
#include "ui/widgets/ApplicationStylist.h"

#include <QImage>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

AbstractDrawer::~AbstractDrawer() = default;

namespace {

// A plane that is not there (no alpha, band image not calculated) shows a neutral mid grey.
constexpr float kMissingSample = 127.0f;
// 1 / 257: 65535 lands on 255.0.
constexpr float kUInt16ToDisplay = 0.0038910506f;
constexpr uint64_t kDrawRowsTag = 0x42445257; // "BDRW"
// Zoomed sides and start coordinates are refused beyond 2^31, so W × x0 stays far inside 64 bits.
constexpr int64_t kMaxZoomedSide = int64_t(1) << 31;
// Three colour planes and alpha.
constexpr int kMaxPlanes = 4;
// Row buffers start on 64-byte boundaries (whole groups of 16 floats).
constexpr int64_t kRowAlignFloats = 16;

/// One plane as read by the drawer: image sample (x, y) of the plane is at data + (y - originY) × width
/// + (x - originX), in the plane's own sample type. Null data is a missing plane.
struct PlaneRef {
  const uint8_t *data = nullptr;
  int64_t width = 0;
  SampleType type = kSampleUInt8;
  int64_t originX = 0;
  int64_t originY = 0;
};

/// An inclusive rectangle in 64 bits, so clipping near the int limits cannot overflow.
struct Span {
  int64_t left = 0, top = 0, right = -1, bottom = -1;
  bool empty() const { return right < left || bottom < top; }
  bool contains(int64_t x, int64_t y) const { return x >= left && x <= right && y >= top && y <= bottom; }
  void clip(int64_t l, int64_t t, int64_t w, int64_t h) {
    left = std::max(left, l);
    top = std::max(top, t);
    right = std::min(right, l + w - 1);
    bottom = std::min(bottom, t + h - 1);
  }
};

bool usable(const Image *image) {
  return image != nullptr && image->hasPixels && isValidSampleType(image->sampleType) && image->width > 0 &&
         image->height > 0;
}

/// Plane 0..2, or 3 for alpha.
PlaneRef planeOf(const Image *image, int index, int64_t originX = 0, int64_t originY = 0) {
  PlaneRef plane;
  if (!usable(image))
    return plane;
  plane.data = index == 3 ? image->alpha : image->planes[index];
  plane.width = image->width;
  plane.type = image->sampleType;
  plane.originX = originX;
  plane.originY = originY;
  return plane;
}

template <class T>
void gather(float *out, const T *row, const int64_t *columns, int64_t n, int64_t shift, float factor) {
  for (int64_t i = 0; i < n; ++i)
    out[i] = static_cast<float>(row[columns[i] - shift]) * factor;
}

/// Consecutive samples (a zoom of 1): the same conversion, eight at a time.
void convertContiguous(float *out, const uint8_t *data, SampleType type, int64_t n) {
  int64_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  if (type == kSampleUInt16) {
    const __m128 factor = _mm_set1_ps(kUInt16ToDisplay);
    const auto *samples = reinterpret_cast<const uint16_t *>(data);
    for (; i + 8 <= n; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(samples + i));
      _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero)), factor));
      _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero)), factor));
    }
  } else if (type == kSampleUInt8) {
    for (; i + 8 <= n; i += 8) {
      const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(data + i)), zero);
      _mm_storeu_ps(out + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero)));
      _mm_storeu_ps(out + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero)));
    }
  }
#endif
  switch (type) {
  case kSampleUInt8:
    for (; i < n; ++i)
      out[i] = static_cast<float>(data[i]);
    break;
  case kSampleUInt16:
    for (; i < n; ++i)
      out[i] = static_cast<float>(reinterpret_cast<const uint16_t *>(data)[i]) * kUInt16ToDisplay;
    break;
  default:
    std::memcpy(out + i, reinterpret_cast<const float *>(data) + i, size_t(n - i) * sizeof(float));
    break;
  }
}

/// n samples of source row `row` at the given source columns, on the 0..255 scale.
/// `unitSteps`: the columns advance by 0 or 1 (a zoom of at least 1).
void sampleRun(float *out, const PlaneRef &plane, int64_t row, const int64_t *columns, int64_t n,
               bool unitSteps = false) {
  if (n <= 0)
    return;
  if (plane.data == nullptr) {
    std::fill(out, out + n, kMissingSample);
    return;
  }
  const int64_t offset = (row - plane.originY) * plane.width;
  if (unitSteps && columns[n - 1] - columns[0] == n - 1) {
    // Steps of 0 or 1 that advance by n - 1 over n columns are all 1: consecutive samples.
    const int64_t first = offset + columns[0] - plane.originX;
    convertContiguous(out, plane.data + first * sampleBytes[plane.type], plane.type, n);
    return;
  }
  switch (plane.type) {
  case kSampleUInt8:
    gather(out, plane.data + offset, columns, n, plane.originX, 1.0f);
    break;
  case kSampleUInt16:
    gather(out, reinterpret_cast<const uint16_t *>(plane.data) + offset, columns, n, plane.originX, kUInt16ToDisplay);
    break;
  default: {
    const float *samples = reinterpret_cast<const float *>(plane.data) + offset;
    for (int64_t i = 0; i < n; ++i)
      out[i] = samples[columns[i] - plane.originX];
    break;
  }
  }
}

/// Clamped to 0..255 (a non-number gives 0), rounded to nearest with ties to even, as the vector
/// packing does, so a pixel never depends on its column.
inline uint32_t displayByte(float v) {
  if (!(v > 0.0f))
    return 0;
  if (v >= 255.0f)
    return 255;
  return static_cast<uint32_t>(std::nearbyint(v));
}

inline float mapped(float v, float s, float o, const float *alpha, float background) {
  float x = v * s + o;
  if (alpha != nullptr) {
    const float m = *alpha * (1.0f / 255.0f);
    x = x * m + (background - m * background);
  }
  return x;
}

float backgroundLevel() {
  const ApplicationStylist *stylist = ApplicationStylist::instance();
  // The system look's level while no stylist exists.
  return stylist != nullptr ? static_cast<float>(stylist->imageBackgroundLevel()) : 255.0f;
}

int64_t roundedCoordinate(double value) {
  const double r = std::round(value);
  if (!(r > 0.0))
    return 0;
  return r < static_cast<double>(kMaxZoomedSide) ? static_cast<int64_t>(r) : kMaxZoomedSide;
}

/// The colour values (a missing plane 127) and alpha (255 without a plane) of image pixel (x, y) relative
/// to (originX, originY), as Image::getPixel gives them for a complete image.
void pixelOf(const Image *image, int64_t x, int64_t y, int64_t originX, int64_t originY, float values[4]) {
  for (int p = 0; p < 4; ++p) {
    const PlaneRef plane = planeOf(image, p, originX, originY);
    if (p == 3 && plane.data == nullptr)
      values[p] = 255.0f;
    else
      sampleRun(&values[p], plane, y, &x, 1);
  }
}

enum class Output { PackedRgb, Single, LumaChroma };

/// What one draw reads and how it turns the samples into pixels.
struct Plan {
  Output output = Output::Single;
  int lumaChromaIndex = 0; // 0 Y, 1 Cr, 2 Cb
  int valuePlanes = 1;     // 1 or 3
  bool alpha = false;
  PlaneRef main[kMaxPlanes];
  PlaneRef alt[kMaxPlanes];
  int planeCount() const { return valuePlanes + (alpha ? 1 : 0); }
};

} // namespace

BresenhamDrawer::BresenhamDrawer(const Image *source, GrowingMemoryStack *scratch)
    : source(source), scratch(scratch != nullptr ? scratch : new GrowingMemoryStack()),
      ownsScratch(scratch == nullptr) {}

BresenhamDrawer::~BresenhamDrawer() {
  if (ownsScratch)
    delete scratch;
}

bool BresenhamDrawer::maskHoldsPixels() const {
  return usable(mask) && mask->planes[0] != nullptr;
}

QRect BresenhamDrawer::effectiveAltRegion() const {
  return maskHoldsPixels() ? altRect.intersected(maskRect) : altRect;
}

QRect BresenhamDrawer::readableAltRegion() const {
  const QRect effective = effectiveAltRegion();
  if (!usable(altImage) || source == nullptr || effective.isEmpty())
    return QRect();
  Span region{effective.left(), effective.top(), effective.right(), effective.bottom()};
  // Callers are not trusted with the sizes: outside what the images hold, the main image shows. The
  // preview lies at altRect's top-left, also where the mask cuts the region further in.
  region.clip(altRect.left(), altRect.top(), altImage->width, altImage->height);
  if (maskHoldsPixels())
    region.clip(maskRect.left(), maskRect.top(), mask->width, mask->height);
  region.clip(0, 0, source->width, source->height);
  if (region.empty())
    return QRect();
  return QRect(QPoint(int(region.left), int(region.top)), QPoint(int(region.right), int(region.bottom)));
}

void BresenhamDrawer::draw(QImage *target, const QRectF &area, double zoom) {
  if (target == nullptr || target->isNull() || target->depth() != 32 || source == nullptr)
    return;
  const int64_t W = source->width;
  const int64_t H = source->height;
  if (W <= 0 || H <= 0 || W >= kMaxZoomedSide || H >= kMaxZoomedSide || !std::isfinite(zoom) || !(zoom > 0.0))
    return;
  const double zoomedW = std::round(static_cast<double>(W) * zoom);
  const double zoomedH = std::round(static_cast<double>(H) * zoom);
  if (!(zoomedW >= 1.0 && zoomedH >= 1.0 && zoomedW <= kMaxZoomedSide && zoomedH <= kMaxZoomedSide))
    return;
  const int64_t Ws = static_cast<int64_t>(zoomedW);
  const int64_t Hs = static_cast<int64_t>(zoomedH);
  const int64_t x0 = roundedCoordinate(area.x() * zoom);
  const int64_t y0 = roundedCoordinate(area.y() * zoom);
  const int64_t tw = target->width();
  const int64_t th = target->height();
  const bool unitSteps = W <= Ws;

  // Which planes are read, outside and inside the alternative region.
  const QRect readable = readableAltRegion();
  const bool altPossible = useAlt && !readable.isEmpty();
  // The preview and its band image are addressed from their own top-left, not from the region's.
  const int64_t altX = altRect.left();
  const int64_t altY = altRect.top();
  const bool grey = source->gray;
  const int mode = componentMode >= 0 && componentMode <= 18 ? componentMode : 0;
  Plan plan;
  auto both = [&](int slot, int index) {
    plan.main[slot] = planeOf(source, index);
    plan.alt[slot] = planeOf(altImage, index, altX, altY);
  };
  if (mode == 0 && !grey) {
    plan.output = Output::PackedRgb;
    plan.valuePlanes = 3;
    for (int p = 0; p < 3; ++p)
      both(p, p);
  } else if (grey && (mode <= 6 || (mode >= 10 && mode <= 15))) {
    both(0, 0);
    if (mode >= 4 && mode <= 6) {
      plan.output = Output::LumaChroma; // three equal inputs
      plan.lumaChromaIndex = mode - 4;
    }
  } else if (mode >= 1 && mode <= 3) {
    both(0, mode - 1);
  } else if (mode >= 4 && mode <= 6) {
    plan.output = Output::LumaChroma;
    plan.lumaChromaIndex = mode - 4;
    plan.valuePlanes = 3;
    for (int p = 0; p < 3; ++p)
      both(p, p);
  } else {
    const int band = (mode - 7) % 3;
    // The band images are addressed at the coordinates of the image they belong to; one too small for
    // it is treated as not there.
    if (freqImage != nullptr && freqImage->width >= W && freqImage->height >= H)
      plan.main[0] = planeOf(freqImage, band);
    if (grey && mode >= 17)
      plan.alt[0] = plan.main[0];
    else if (altFreqImage != nullptr && altFreqImage->width > readable.right() - altX &&
             altFreqImage->height > readable.bottom() - altY)
      plan.alt[0] = planeOf(altFreqImage, band, altX, altY);
  }
  if (usable(source) && source->alpha != nullptr) {
    plan.alpha = true;
    plan.main[plan.valuePlanes] = planeOf(source, 3);
    plan.alt[plan.valuePlanes] = planeOf(altImage, 3, altX, altY);
  }
  const bool withMask = altPossible && maskHoldsPixels();
  const PlaneRef maskPlane = withMask ? planeOf(mask, 0, maskRect.left(), maskRect.top()) : PlaneRef();
  const int planeCount = plan.planeCount();

  // Row buffers: the column table, one float row per plane, Y/Cr/Cb, the inside run's main planes and
  // mask, and an aligned pixel row for scan lines that are not 16-byte aligned.
  const int64_t rowFloats = (tw + kRowAlignFloats - 1) / kRowAlignFloats * kRowAlignFloats;
  const int64_t floatRows = planeCount + (plan.output == Output::LumaChroma ? 3 : 0) + (withMask ? planeCount + 1 : 0);
  const int64_t columnBytes = rowFloats * int64_t(sizeof(int64_t));
  const int64_t pixelBytes = rowFloats * int64_t(sizeof(uint32_t));
  MemStackFrame frame(scratch);
  FramePopGuard<MemStackFrame> popGuard(frame);
  int64_t *columns = nullptr;
  float *floats = nullptr;
  uint32_t *pixelRow = nullptr;
  frame.push(
      kDrawRowsTag,
      {{&columns, columnBytes}, {&floats, floatRows * rowFloats * int64_t(sizeof(float))}, {&pixelRow, pixelBytes}});
  float *rows[kMaxPlanes] = {};
  float *insideMain[kMaxPlanes] = {};
  float *next = floats;
  for (int p = 0; p < planeCount; ++p, next += rowFloats)
    rows[p] = next;
  float *lumaChroma[3] = {};
  if (plan.output == Output::LumaChroma)
    for (int c = 0; c < 3; ++c, next += rowFloats)
      lumaChroma[c] = next;
  float *maskRow = nullptr;
  if (withMask) {
    for (int p = 0; p < planeCount; ++p, next += rowFloats)
      insideMain[p] = next;
    maskRow = next;
  }

  // Source columns by integer stepping: floor(W × (x0 + i) / Ws), at most the last column.
  {
    int64_t column = (W * x0) / Ws;
    int64_t remainder = (W * x0) % Ws;
    const int64_t whole = W / Ws;
    const int64_t carry = W % Ws;
    for (int64_t i = 0; i < tw; ++i) {
      columns[i] = column < W ? column : W - 1;
      column += whole;
      remainder += carry;
      if (remainder >= Ws) {
        remainder -= Ws;
        ++column;
      }
    }
  }
  // The inside run: the columns are non-decreasing, so it is one piece.
  int64_t insideStart = tw;
  int64_t insideEnd = tw;
  if (altPossible) {
    insideStart = std::lower_bound(columns, columns + tw, int64_t(readable.left())) - columns;
    insideEnd = std::upper_bound(columns, columns + tw, int64_t(readable.right())) - columns;
  }
  const bool altColumns = altPossible && insideStart < insideEnd;
  const int64_t insideCount = insideEnd - insideStart;

  int64_t row = (H * y0) / Hs;
  int64_t rowRemainder = (H * y0) % Hs;
  const int64_t rowWhole = H / Hs;
  const int64_t rowCarry = H % Hs;
  int64_t previousRow = -1;
  for (int64_t j = 0; j < th; ++j) {
    const int64_t sourceRow = row < H ? row : H - 1;
    auto *scan = reinterpret_cast<uint32_t *>(target->scanLine(int(j)));
    if (sourceRow == previousRow) {
      // A magnified row repeats the one above it.
      std::memcpy(scan, target->constScanLine(int(j - 1)), size_t(tw) * sizeof(uint32_t));
    } else {
      const bool inside = altColumns && sourceRow >= readable.top() && sourceRow <= readable.bottom();
      for (int p = 0; p < planeCount; ++p) {
        if (!inside) {
          sampleRun(rows[p], plan.main[p], sourceRow, columns, tw, unitSteps);
          continue;
        }
        sampleRun(rows[p], plan.main[p], sourceRow, columns, insideStart, unitSteps);
        sampleRun(rows[p] + insideStart, plan.alt[p], sourceRow, columns + insideStart, insideCount, unitSteps);
        if (withMask)
          sampleRun(insideMain[p], plan.main[p], sourceRow, columns + insideStart, insideCount, unitSteps);
        sampleRun(rows[p] + insideEnd, plan.main[p], sourceRow, columns + insideEnd, tw - insideEnd, unitSteps);
      }
      if (inside && withMask) {
        sampleRun(maskRow, maskPlane, sourceRow, columns + insideStart, insideCount, unitSteps);
        for (int p = 0; p < planeCount; ++p) {
          float *alt = rows[p] + insideStart;
          const float *main = insideMain[p];
          for (int64_t k = 0; k < insideCount; ++k) {
            const float m = maskRow[k];
            alt[k] = ((255.0f - m) * main[k] + m * alt[k]) / 255.0f;
          }
        }
      }
      const float background = backgroundLevel();
      const float *alphaRow = plan.alpha ? rows[plan.valuePlanes] : nullptr;
      if (plan.output == Output::PackedRgb) {
        const bool aligned = (reinterpret_cast<uintptr_t>(scan) & 15u) == 0;
        uint32_t *out = aligned ? scan : pixelRow;
        floatRgbRowToPixels(rows[0], rows[1], rows[2], alphaRow, out, tw, scale[0], offset[0], background);
        for (int64_t i = tw / 4 * 4; i < tw; ++i) {
          const float *a = alphaRow != nullptr ? alphaRow + i : nullptr;
          out[i] = (displayByte(mapped(rows[0][i], scale[0], offset[0], a, background)) << 16) |
                   (displayByte(mapped(rows[1][i], scale[0], offset[0], a, background)) << 8) |
                   displayByte(mapped(rows[2][i], scale[0], offset[0], a, background));
        }
        if (!aligned)
          std::memcpy(scan, pixelRow, size_t(tw) * sizeof(uint32_t));
      } else {
        const float *values = rows[0];
        if (plan.output == Output::LumaChroma) {
          const float *g = plan.valuePlanes == 3 ? rows[1] : rows[0];
          const float *b = plan.valuePlanes == 3 ? rows[2] : rows[0];
          convertRgbToLumaChroma(rows[0], g, b, lumaChroma[0], lumaChroma[1], lumaChroma[2], tw);
          values = lumaChroma[plan.lumaChromaIndex];
        }
        for (int64_t i = 0; i < tw; ++i) {
          const float *a = alphaRow != nullptr ? alphaRow + i : nullptr;
          scan[i] = 0xFF000000u | (displayByte(mapped(values[i], scale[0], offset[0], a, background)) << 16) |
                    (displayByte(mapped(values[i], scale[1], offset[1], a, background)) << 8) |
                    displayByte(mapped(values[i], scale[2], offset[2], a, background));
        }
      }
      previousRow = sourceRow;
    }
    row += rowWhole;
    rowRemainder += rowCarry;
    if (rowRemainder >= Hs) {
      rowRemainder -= Hs;
      ++row;
    }
  }
}

void BresenhamDrawer::pixelValuesAt(int x, int y, float *r, float *g, float *b, float *a, int *sampleType) {
  float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int type = source != nullptr ? int(source->sampleType) : 0;
  const bool inSource = usable(source) && x >= 0 && y >= 0 && x < source->width && y < source->height;
  const QRect region = useAlt ? readableAltRegion() : QRect();
  if (inSource && region.contains(x, y)) {
    pixelOf(altImage, x, y, altRect.left(), altRect.top(), values);
    type = int(altImage->sampleType);
    if (maskHoldsPixels()) {
      float m = 0.0f;
      const PlaneRef weights = planeOf(mask, 0, maskRect.left(), maskRect.top());
      const int64_t column = x;
      sampleRun(&m, weights, y, &column, 1);
      if (!(m > 0.0f)) {
        pixelOf(source, x, y, 0, 0, values);
        type = int(source->sampleType);
      } else if (m < 255.0f) {
        float p[4];
        pixelOf(source, x, y, 0, 0, p);
        for (int c = 0; c < 4; ++c) {
          values[c] = (p[c] * (255.0f - m) + values[c] * m) / 255.0f;
          if (type == kSampleUInt8)
            values[c] = std::round(values[c]);
        }
      }
    }
  } else if (inSource) {
    pixelOf(source, x, y, 0, 0, values);
  }
  *r = values[0];
  *g = values[1];
  *b = values[2];
  *a = values[3];
  *sampleType = type;
}
