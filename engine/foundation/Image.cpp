// The engine's planar image: up to three colour planes and an alpha plane of one sample type.
#include "engine/foundation/Image.h"

#include "engine/foundation/Allocator.h"
#include "engine/foundation/Checksums.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/FixedGenerators.h"
#include "engine/foundation/SampleRows.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// Allocation place codes, shown by the out-of-memory alert.
constexpr uint64_t kTagImagePlane = 0x1A200001;
constexpr uint64_t kTagImageAlpha = 0x1A200002;
constexpr uint64_t kTagResampleBounds = 0x1A200003;
// Place code of the refused geometry in the assertion alert.
constexpr uint64_t kBadGeometryAssertId = 0x1A2000F1;

// Planes up to this many bytes get a full checksum; larger ones are probed.
constexpr int64_t kFullChecksumBytes = 32768;
// n / 16384 times the mean low byte (127.5) spreads about 128 probe rounds over any plane.
constexpr int64_t kProbeStepDivisor = 16384;
// Each round reads 64 bytes from every plane at staggered offsets, so from a position o it reaches
// at most byte o + 191.
constexpr int64_t kProbeBytes = 64;
// Rounds start below n - 256, so even the third plane's probe ends inside the plane. Raising the
// probe size or the stagger past this margin would read beyond the buffer.
constexpr int64_t kProbeTail = 256;
// Replaces 0 and 1, which mean "never computed" and "cleared".
constexpr uint32_t kStampSubstitute = 407667790;

// Brings 16-bit samples to the 0..255 scale of the other types: 65535 / 257 = 255.
constexpr float kInv257 = 0.0038910506f; // the float nearest 1/257

// Plane bytes, with room for dataSize to add up four planes without overflow.
bool planeBytesFor(int64_t width, int64_t height, SampleType type, int64_t &bytes) {
  // The type is checked before it indexes sampleBytes. Both signs are checked too, as two negative
  // sides would multiply to a plausible positive size.
  if (width < 0 || height < 0 || !isValidSampleType(type))
    return false;
  int64_t samples;
  if (__builtin_mul_overflow(width, height, &samples) || __builtin_mul_overflow(samples, sampleBytes[type], &bytes))
    return false;
  return bytes <= std::numeric_limits<int64_t>::max() / 4;
}

// Accepts a side no longer than the current one and at least 90% of it: against 1000, 900 passes
// (9000 >= 9000) and 899 does not (8990 < 9000).
bool withinReuseRange(int64_t requested, int64_t current) {
  const uint64_t r = static_cast<uint64_t>(requested), c = static_cast<uint64_t>(current);
  return r <= c && 10 * r >= 9 * c;
}

// Sums the block checksums of the three colour planes, wrapping at 32 bits. Large planes are only
// sampled, so equal stamps do not prove equal pixels, and a change between the probes can leave
// the stamp as it was.
uint32_t planeStamp(const uint8_t *const (&planes)[3], int64_t n) {
  uint32_t s = 1;
  if (n <= kFullChecksumBytes) {
    for (const uint8_t *plane : planes)
      s += blockChecksum(plane, static_cast<uint64_t>(n));
  } else {
    // For a plane of 1 MiB u is 64, so the mean step is 64 * 127.5 = 8160 bytes and about 128
    // rounds cover the plane.
    const int64_t u = std::max<int64_t>(n / kProbeStepDivisor, 1);
    // Built anew from the same seed constant on each call, so no generator state carries over from
    // one stamp to the next.
    FixedGenerator generator(kStampProbeSeed);
    for (int64_t o = 0; o < n - kProbeTail;) {
      s += blockChecksum(planes[0] + o, kProbeBytes);
      s += blockChecksum(planes[1] + o + kProbeBytes, kProbeBytes);
      s += blockChecksum(planes[2] + o + 2 * kProbeBytes, kProbeBytes);
      // Only the low byte is used, so a step lies between 0 and 255 * u; a zero byte probes the
      // same place again.
      o += u * static_cast<int64_t>(generator.word() & 0xFF);
      generator.step();
    }
  }
  return s == 0 || s == 1 ? kStampSubstitute : s;
}

template <typename Sample> const Sample *samplesOf(const uint8_t *plane) {
  return reinterpret_cast<const Sample *>(plane);
}

// Bounds of the target columns (or rows) in the source: ratio and product in single precision, as
// stored stamps of resampled frames depend on them; clamped below `size` so that float rounding of a
// huge ratio can never index past the source.
void resampleBounds(int64_t *bounds, int64_t size, int64_t newSize) {
  // Reducing 10 to 4 gives ratio 2.5 and positions 0, 2.5, 5 and 7.5, hence the bounds 0, 2, 5, 7
  // and the closing 10.
  const float ratio = static_cast<float>(size) / static_cast<float>(newSize);
  const float last = static_cast<float>(size - 1);
  for (int64_t j = 0; j < newSize; ++j) {
    const float position = static_cast<float>(j) * ratio;
    bounds[j] = position >= last ? size - 1 : static_cast<int64_t>(position);
  }
  // The closing entry ends the last cell at the source's edge, so the array needs newSize + 1
  // entries.
  bounds[newSize] = size;
}

// Each target sample is the mean of the source cell between neighbouring bounds, so reducing
// averages whole cells and enlarging repeats samples.
template <typename Sample>
void resamplePlane(const uint8_t *srcPlane, int64_t srcWidth, uint8_t *dstPlane, int64_t dstWidth, int64_t dstHeight,
                   const int64_t *columns, const int64_t *rows) {
  const Sample *src = samplesOf<Sample>(srcPlane);
  Sample *dst = reinterpret_cast<Sample *>(dstPlane);
  for (int64_t i = 0; i < dstHeight; ++i) {
    // When enlarging, neighbouring bounds can be equal: 2 to 4 gives 0, 0, 1, 1, 2. Widening an
    // empty cell to one row keeps the divisor from being 0; the columns below need the same.
    const int64_t y0 = rows[i], y1 = std::max(rows[i + 1], y0 + 1);
    for (int64_t j = 0; j < dstWidth; ++j) {
      const int64_t x0 = columns[j], x1 = std::max(columns[j + 1], x0 + 1);
      if constexpr (std::is_same_v<Sample, float>) {
        float sum = 0, count = 0;
        for (int64_t y = y0; y < y1; ++y)
          for (int64_t x = x0; x < x1; ++x) {
            sum += src[y * srcWidth + x];
            count += 1;
          }
        dst[i * dstWidth + j] = sum / count;
      } else {
        uint64_t sum = 0;
        for (int64_t y = y0; y < y1; ++y)
          for (int64_t x = x0; x < x1; ++x)
            sum += src[y * srcWidth + x];
        // Integer division drops the fraction: the mean of 1 and 2 becomes 1. The 64-bit sum
        // leaves room for large cells.
        dst[i * dstWidth + j] = static_cast<Sample>(sum / static_cast<uint64_t>((y1 - y0) * (x1 - x0)));
      }
    }
  }
}

// Encoding is sqrt(255 * x), decoding x * x / 255; they undo each other up to rounding and leave 0
// and 255 in place. Negative samples are converted by magnitude and keep their sign.
void applyGamma(float *samples, int64_t count, bool encode) {
  for (int64_t i = 0; i < count; ++i) {
    const float x = samples[i];
    if (encode)
      samples[i] = x >= 0 ? std::sqrt(255.0f * x) : -std::sqrt(-255.0f * x);
    else
      samples[i] = x >= 0 ? x * x / 255.0f : -(x * x) / 255.0f;
  }
}

// The start values take part in the result: the maximum never falls below 0 and the minimum never
// rises above `start`. A float plane holding only 300 therefore gives 255 and 300.
template <typename Sample> void sampleRange(const uint8_t *plane, int64_t count, float start, float &lo, float &hi) {
  const Sample *s = samplesOf<Sample>(plane);
  lo = start;
  hi = 0;
  for (int64_t i = 0; i < count; ++i) {
    const float v = static_cast<float>(s[i]);
    // NaN fails both comparisons and leaves the range alone.
    if (v < lo)
      lo = v;
    if (v > hi)
      hi = v;
  }
}

// Sorts float samples into 256 bins. If all finite samples are equal it sets `flat` and leaves the
// bins untouched, so the caller must test `flat` first.
void floatHistogram(const float *s, int64_t count, uint64_t (&bins)[256], bool &flat) {
  float minimum = std::numeric_limits<float>::infinity(), maximum = -minimum;
  for (int64_t i = 0; i < count; ++i)
    if (std::isfinite(s[i])) {
      minimum = std::min(minimum, s[i]);
      maximum = std::max(maximum, s[i]);
    }
  // No finite sample at all puts everything into bin 0 below.
  flat = minimum == maximum;
  if (flat)
    return;
  // The span covers at least 0..255, so ordinary samples fall into one bin per unit. It widens
  // only for samples outside: with a maximum of 510, k is 0.5 and a sample of 200 goes to bin 100.
  const float lo = std::isfinite(minimum) ? std::min(0.0f, minimum) : 0.0f;
  const float hi = std::isfinite(maximum) ? std::max(255.0f, maximum) : 255.0f;
  const float k = 255.0f / (hi - lo); // 0 when the span overflows to infinity
  for (int64_t i = 0; i < count; ++i) {
    if (!std::isfinite(s[i])) {
      ++bins[0];
      continue;
    }
    // Clamped in float, so no value converts outside the histogram.
    float v = std::nearbyint((s[i] - lo) * k);
    // NaN, which an infinite difference times k = 0 produces, fails the comparison and lands in
    // bin 0.
    v = v >= 0.0f ? std::min(v, 255.0f) : 0.0f;
    ++bins[static_cast<int>(v)];
  }
}

// Gives the share of samples in the fullest histogram bin when that peak looks like clipping, else
// 0. `count` must be positive, as it is the divisor.
float clippingFraction(const uint8_t *plane, SampleType type, int64_t count) {
  uint64_t bins[256] = {};
  if (type == kSampleUInt8) {
    for (int64_t i = 0; i < count; ++i)
      ++bins[plane[i]];
  } else if (type == kSampleUInt16) {
    const uint16_t *s = samplesOf<uint16_t>(plane);
    for (int64_t i = 0; i < count; ++i)
      ++bins[s[i] >> 8];
  } else {
    bool flat = false;
    floatHistogram(samplesOf<float>(plane), count, bins, flat);
    if (flat)
      return 1.0f;
  }
  // The strict comparison lets the lowest of equally full bins win.
  int peak = 0;
  for (int b = 1; b < 256; ++b)
    if (bins[b] > bins[peak])
      peak = b;
  uint64_t below = 0, above = 0;
  for (int b = 0; b < peak; ++b)
    below += bins[b];
  for (int b = peak + 1; b < 256; ++b)
    above += bins[b];
  const uint64_t p = bins[peak], n = static_cast<uint64_t>(count);
  // The peak counts if one side holds less than a tenth of the other, or if it holds over half the
  // samples. With 1000 samples, 300 in bin 255 and 700 below, 0 < 700 holds and the result is 0.3;
  // with 350 on each side it is 0.
  if (10 * below < above || 10 * above < below || 2 * p > n)
    return static_cast<float>(p) / static_cast<float>(n);
  return 0.0f;
}

} // namespace

Image::Image()
    : planeMin{0, 0, 0}, planeMax{0, 0, 0}, rangeStamp(0), externalPlanes(false), transferMemoryInUse(false),
      transferMemoryRequested(false), planes{nullptr, nullptr, nullptr}, alpha(nullptr), width(0), height(0),
      hasPixels(false), pixelsDiscarded(false), bytesPerSample(1), sampleType(kSampleUInt8), gray(false),
      contentStamp(0), fieldMode(0), gammaMode(0) {}

Image::~Image() {
  Image::release();
}

// Frees without resetting the pointers, so dropPlanePointers must follow before the image is used
// again. Attached planes are left to their owner.
void Image::freeOwnedPlanes() {
  if (!hasPixels || externalPlanes)
    return;
  // A failed allocation may leave some blocks null; a grey image's shared buffer is freed once.
  if (planes[0])
    Free(planes[0]);
  if (!gray) {
    if (planes[1])
      Free(planes[1]);
    if (planes[2])
      Free(planes[2]);
  }
  if (alpha)
    Free(alpha);
}

// Leaves width, height and sample type alone; release clears the size itself, while discardPixels
// relies on it staying.
void Image::dropPlanePointers() {
  planes[0] = planes[1] = planes[2] = nullptr;
  alpha = nullptr;
  hasPixels = false;
  externalPlanes = false;
}

// Makes the image own planes of the given geometry, keeping the present blocks if they fit closely
// enough. Sample contents are not initialised, and contentStamp is not touched. On refusal or
// failure the old pixels are gone as well.
bool Image::allocate(int64_t newWidth, int64_t newHeight, SampleType newType, bool newGray, bool withAlpha,
                     bool mayFail) {
  int64_t n = 0;
  if (!planeBytesFor(newWidth, newHeight, newType, n)) {
    if (!mayFail)
      fatalAssertion("Image size out of range", kBadGeometryAssertId, 0);
    release();
    return false;
  }
  // Attached planes are never kept: writes into them would land in their owner's memory.
  if (hasPixels && !externalPlanes && withinReuseRange(newWidth, width) && withinReuseRange(newHeight, height) &&
      newType == sampleType && newGray == gray && (alpha != nullptr) == withAlpha &&
      transferMemoryInUse == transferMemoryRequested) {
    // Only the recorded size shrinks, not the blocks. Later requests are measured against the new
    // size, so after 1000 became 900 a return to 1000 allocates again.
    width = newWidth;
    height = newHeight;
    return true;
  }
  if (hasPixels)
    release();
  width = newWidth;
  height = newHeight;
  sampleType = newType;
  gray = newGray;
  // A changed request takes effect here; until then the mismatch with the memory in use rules out
  // reuse above.
  transferMemoryInUse = transferMemoryRequested;
  bytesPerSample = sampleBytes[newType];

  const uint64_t size = static_cast<uint64_t>(n);
  // The may-fail tag lets the allocator return null instead of raising its out-of-memory alert.
  const uint64_t planeTag = mayFail ? kTagMayFail : kTagImagePlane;
  auto planeBlock = [&] {
    return static_cast<uint8_t *>(transferMemoryInUse ? MallocTransferBuffer(size, planeTag) : Malloc(size, planeTag));
  };
  bool complete = true;
  if (gray) {
    // The three pointers of a grey image share one block, so readers can index any plane, while
    // writers and frees must handle it once.
    planes[0] = planes[1] = planes[2] = planeBlock();
    complete = planes[0] != nullptr;
  } else {
    for (uint8_t *&plane : planes) {
      plane = planeBlock();
      complete = complete && plane != nullptr;
    }
  }
  if (withAlpha) {
    alpha = static_cast<uint8_t *>(Malloc(size, mayFail ? kTagMayFail : kTagImageAlpha));
    complete = complete && alpha != nullptr;
  }
  // Set before the completeness test because freeOwnedPlanes skips images without pixels;
  // otherwise the blocks of a partial allocation would leak.
  hasPixels = true;
  if (!complete) {
    release();
    return false;
  }
  return true;
}

// Sample type, contentStamp, fieldMode and gammaMode survive a release.
void Image::release() {
  freeOwnedPlanes();
  dropPlanePointers();
  width = 0;
  height = 0;
  pixelsDiscarded = false;
}

// Borrows the caller's planes, which must outlive their use here; the size is not checked. Even a
// grey image needs all three colour pointers valid, as the checksum and the means read each of
// them.
void Image::attachPlanes(void *plane0, void *plane1, void *plane2, void *alphaPlane, int64_t newWidth,
                         int64_t newHeight, SampleType newType, bool newGray) {
  assert(isValidSampleType(newType));
  release();
  planes[0] = static_cast<uint8_t *>(plane0);
  planes[1] = static_cast<uint8_t *>(plane1);
  planes[2] = static_cast<uint8_t *>(plane2);
  alpha = static_cast<uint8_t *>(alphaPlane);
  width = newWidth;
  height = newHeight;
  sampleType = newType;
  gray = newGray;
  bytesPerSample = sampleBytes[newType];
  externalPlanes = true;
  hasPixels = true;
}

void Image::copyFrom(const Image &source) {
  if (&source == this)
    return;
  if (source.hasPixels) {
    // The copy always owns its planes, even if the source's are attached.
    allocate(source.width, source.height, source.sampleType, source.gray, source.alpha != nullptr, false);
    const int64_t n = planeBytes();
    copyBytes(planes[0], source.planes[0], n);
    if (!gray) {
      copyBytes(planes[1], source.planes[1], n);
      copyBytes(planes[2], source.planes[2], n);
    }
    if (alpha)
      copyBytes(alpha, source.alpha, n);
  } else {
    // The planes would be unreachable afterwards, so owned ones are freed here.
    freeOwnedPlanes();
    dropPlanePointers();
  }
  // Set after the allocation, whose release would clear it.
  pixelsDiscarded = source.pixelsDiscarded;
  contentStamp = source.contentStamp;
  fieldMode = source.fieldMode;
  gammaMode = source.gammaMode;
}

int64_t Image::dataSize() const {
  if (!hasPixels)
    return 0;
  // Grey with alpha counts 2 buffers, colour with alpha 4, the most there can be, which is why
  // planeBytesFor limits a plane to a quarter of the 64-bit range.
  const int64_t buffers = (gray ? 1 : 3) + (alpha ? 1 : 0);
  return planeBytes() * buffers;
}

// The rectangle must lie inside the image, as nothing is clipped, and `dest` must be another image
// because its planes may be replaced before the copy. Its contentStamp is not updated.
void Image::copyRectTo(int64_t x, int64_t y, int64_t w, int64_t h, Image &dest, SampleType destType) const {
  if (!hasPixels)
    return;
  dest.allocate(w, h, destType, gray, alpha != nullptr, false);
  const int64_t srcStride = width * bytesPerSample;
  const int64_t dstStride = w * sampleBytes[destType];
  // At width 100 with 16-bit samples, x = 10 and y = 2 start at byte (200 + 10) * 2 = 420, the
  // same in every plane.
  const int64_t offset = (y * width + x) * bytesPerSample;
  auto convert = [&](const uint8_t *from, uint8_t *to) {
    convertSampleRows(from + offset, sampleType, srcStride, to, destType, dstStride, w, h);
  };
  convert(planes[0], dest.planes[0]);
  if (!gray) {
    convert(planes[1], dest.planes[1]);
    convert(planes[2], dest.planes[2]);
  }
  if (alpha)
    convert(alpha, dest.alpha);
}

void Image::resampleTo(Image &dest, int64_t newWidth, int64_t newHeight) const {
  assert(&dest != this);
  if (!hasPixels || !isValidSampleType(sampleType))
    return;
  // Releasing first rules out reuse, so the target blocks fit the new size exactly.
  dest.release();
  dest.allocate(newWidth, newHeight, sampleType, gray, alpha != nullptr, false);
  // An empty side would divide by zero in the bounds; a non-empty target is then left with
  // undefined samples.
  if (width <= 0 || height <= 0 || newWidth <= 0 || newHeight <= 0)
    return;
  int64_t *columns =
      static_cast<int64_t *>(Malloc(static_cast<uint64_t>(newWidth + 1) * sizeof(int64_t), kTagResampleBounds));
  int64_t *rows =
      static_cast<int64_t *>(Malloc(static_cast<uint64_t>(newHeight + 1) * sizeof(int64_t), kTagResampleBounds));
  resampleBounds(columns, width, newWidth);
  resampleBounds(rows, height, newHeight);
  auto resample = [&](const uint8_t *from, uint8_t *to) {
    if (sampleType == kSampleUInt8)
      resamplePlane<uint8_t>(from, width, to, newWidth, newHeight, columns, rows);
    else if (sampleType == kSampleUInt16)
      resamplePlane<uint16_t>(from, width, to, newWidth, newHeight, columns, rows);
    else
      resamplePlane<float>(from, width, to, newWidth, newHeight, columns, rows);
  };
  resample(planes[0], dest.planes[0]);
  if (!gray) {
    resample(planes[1], dest.planes[1]);
    resample(planes[2], dest.planes[2]);
  }
  if (alpha)
    resample(alpha, dest.alpha);
  Free(columns);
  Free(rows);
}

// Converts the colour planes in place, never alpha. For other sample types than float the mode is
// not even stored.
void Image::setGammaMode(int32_t mode) {
  if (sampleType != kSampleFloat)
    return;
  const int32_t current = gammaMode;
  // The current mode alone picks the formula: 1 encodes, 0 and 2 decode, and any other value
  // changes no samples but still takes the new mode. From 0 to 1, a sample of 127.5 becomes 63.75.
  const bool encode = current == 1;
  const bool decode = current == 0 || current == 2;
  // These requests leave gammaMode as it was, so mode 0 asked for 2 stays 0.
  if ((decode && mode == 2) || (encode && mode == 1))
    return;
  if (hasPixels && (encode || decode)) {
    const int64_t count = width * height;
    applyGamma(reinterpret_cast<float *>(planes[0]), count, encode);
    if (!gray) {
      applyGamma(reinterpret_cast<float *>(planes[1]), count, encode);
      applyGamma(reinterpret_cast<float *>(planes[2]), count, encode);
    }
  }
  gammaMode = mode;
  if (hasPixels)
    updateChecksum();
}

// The rows have no padding, so each plane is converted as one row of `count` samples. The planes
// must be present, as there is no check.
void Image::copyToFloatPlanes(float *out0, float *out1, float *out2) const {
  const int64_t count = width * height;
  float *outs[3] = {out0, out1, out2};
  for (int p = 0; p < 3; ++p)
    convertSampleRows(planes[p], sampleType, count * bytesPerSample, outs[p], kSampleFloat,
                      count * static_cast<int64_t>(sizeof(float)), count, 1);
}

// Without usable pixels the outputs are not written, so callers must set them beforehand.
void Image::getMeanValues(float *out0, float *out1, float *out2) const {
  const int64_t count = width * height;
  if (!hasPixels || pixelsDiscarded || count <= 0 || !isValidSampleType(sampleType))
    return;
  float *outs[3] = {out0, out1, out2};
  for (int p = 0; p < 3; ++p) {
    double sum = 0;
    if (sampleType == kSampleUInt8) {
      for (int64_t i = 0; i < count; ++i)
        sum += planes[p][i];
    } else if (sampleType == kSampleUInt16) {
      const uint16_t *s = samplesOf<uint16_t>(planes[p]);
      for (int64_t i = 0; i < count; ++i)
        sum += s[i];
    } else {
      const float *s = samplesOf<float>(planes[p]);
      for (int64_t i = 0; i < count; ++i)
        sum += s[i];
    }
    double mean = sum / static_cast<double>(count);
    if (sampleType == kSampleUInt16)
      mean /= 257;
    *outs[p] = static_cast<float>(mean);
  }
}

// The range is cached under contentStamp, so changed pixels show up here only after updateChecksum
// has given them a new stamp. Values stay in the sample type's own scale, up to 65535 for 16 bits.
void Image::getValueRange(float *outMin, float *outMax) {
  if (!hasPixels || rangeStamp != contentStamp) {
    for (int p = 0; p < 3; ++p)
      planeMin[p] = planeMax[p] = 0;
    if (hasPixels && isValidSampleType(sampleType)) {
      const int64_t count = width * height;
      for (int p = 0; p < 3; ++p) {
        if (p > 0 && gray) {
          planeMin[p] = planeMin[0];
          planeMax[p] = planeMax[0];
        } else if (sampleType == kSampleUInt8) {
          sampleRange<uint8_t>(planes[p], count, 255.0f, planeMin[p], planeMax[p]);
        } else if (sampleType == kSampleUInt16) {
          sampleRange<uint16_t>(planes[p], count, 65535.0f, planeMin[p], planeMax[p]);
        } else {
          sampleRange<float>(planes[p], count, 255.0f, planeMin[p], planeMax[p]);
        }
      }
    }
    rangeStamp = hasPixels ? contentStamp : 0;
  }
  *outMin = std::min({planeMin[0], planeMin[1], planeMin[2]});
  *outMax = std::max({planeMax[0], planeMax[1], planeMax[2]});
}

void Image::getClippingFractions(float *out0, float *out1, float *out2) const {
  const int64_t count = width * height;
  if (!hasPixels || count <= 0 || !isValidSampleType(sampleType))
    return;
  // Plane 0 is done first, since a grey image copies its result to the other two outputs.
  float *outs[3] = {out0, out1, out2};
  for (int p = 0; p < 3; ++p)
    *outs[p] = p > 0 && gray ? *outs[0] : clippingFraction(planes[p], sampleType, count);
}

// Returns values on the 0..255 scale, with 255 for a missing alpha plane. Position and planes are
// not checked, so the caller must pass a pixel inside an image that has pixels.
void Image::getPixel(int64_t x, int64_t y, float *out0, float *out1, float *out2, float *outAlpha) const {
  const int64_t index = y * width + x;
  auto value = [&](const uint8_t *plane) {
    if (sampleType == kSampleUInt8)
      return static_cast<float>(plane[index]);
    if (sampleType == kSampleUInt16)
      return static_cast<float>(samplesOf<uint16_t>(plane)[index]) * kInv257;
    return samplesOf<float>(plane)[index];
  };
  *out0 = value(planes[0]);
  *out1 = value(planes[1]);
  *out2 = value(planes[2]);
  *outAlpha = alpha ? value(alpha) : 255.0f;
}

// Owned planes are freed but the size stays known. Attached planes remain in place and only the
// flag is set, so hasPixels and pixelsDiscarded can both be true.
void Image::discardPixels() {
  pixelsDiscarded = true;
  if (hasPixels && !externalPlanes) {
    freeOwnedPlanes();
    dropPlanePointers();
  }
}

void Image::clear() {
  if (!hasPixels)
    return;
  const size_t n = static_cast<size_t>(planeBytes());
  std::memset(planes[0], 0, n);
  if (!gray) {
    std::memset(planes[1], 0, n);
    std::memset(planes[2], 0, n);
  }
  if (alpha)
    std::memset(alpha, 0, n);
  // Marks the image as cleared without reading it; planeStamp never returns 1, so computed stamps
  // cannot be mistaken for this.
  contentStamp = 1;
}

// Must run after pixels are written, as the range cache depends on it. Alpha is not part of the
// stamp, so a change to alpha alone leaves it the same.
void Image::updateChecksum() {
  if (!hasPixels)
    return;
  const uint8_t *const colourPlanes[3] = {planes[0], planes[1], planes[2]};
  contentStamp = planeStamp(colourPlanes, planeBytes());
}
