// The window blend of one channel: ring of band rows, direct, reflected and far windows, statistics.
#include "engine/filter/ChannelBlend.h"

#include "engine/filter/BlendWeightFuncs.h"
#include "engine/filter/BlockKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Rebuilds one channel of a neighbour frame by adding a weighted 32 x 32 window per matched block
// into wider sums, then scaling finished rows into the output. compensateChannel picks the sample
// type, blendChannel runs the loop, and Blend supplies the arithmetic of that type. The sums live
// in a ring of 32 rows, so each block row must clear its new rows, accumulate, and write out
// finished rows before the next one starts. The same pass gathers block means, from which the gain
// and the two mean differences are computed at the end.
constexpr int64_t kWindow = kBlendWindow;
constexpr int64_t kBlock = 16;
// A window reaches 8 samples beyond its block on each side, so the sums need this border around
// the frame; the border is accumulated but not output.
constexpr int64_t kMargin = 8;
constexpr int64_t kRingRows = 32;
/// Block means outside this range (near black or white) say nothing about a gain.
constexpr float kMeanLow = 16.0f;
constexpr float kMeanHigh = 240.0f;
constexpr float kGainLow = 0.3f;
constexpr float kGainHigh = 3.0f;

/// Per sample type: the sample, the band element, the weights and the kernels.
template <class Sample> struct Blend;

template <> struct Blend<uint8_t> {
  using Element = uint16_t;
  static const uint16_t *weights() { return blendWeightFuncs().weights16; }
  static void accumulate(const uint8_t *src, int64_t stride, Element *const *rows, int64_t column) {
    accumulateBlendBlockBytes(src, stride, weights(), rows, column);
  }
  // The normaliser rows are typed as bytes and reinterpreted here, so the current set must hold
  // them in this sample type's format.
  static void normalise(const Element *band, const uint8_t *inverse, uint8_t *out, int64_t n) {
    scaleWordsToBytesRow(band, reinterpret_cast<const uint16_t *>(inverse), out, n);
  }
  static uint8_t fill(float c) { return uint8_t(c); }
  static float blockMean(const uint8_t *at, int64_t stride) { return float(blockSum16Bytes(at, stride)) / 256.0f; }
};

template <> struct Blend<uint16_t> {
  using Element = uint32_t;
  static const uint32_t *weights() { return blendWeightFuncs().weights32; }
  static void accumulate(const uint16_t *src, int64_t stride, Element *const *rows, int64_t column) {
    accumulateBlendBlockWords(src, stride, weights(), rows, column);
  }
  static void normalise(const Element *band, const uint8_t *inverse, uint16_t *out, int64_t n) {
    highWordsRow(band, reinterpret_cast<const uint32_t *>(inverse), out, n);
  }
  // Means are on the 8-bit scale for this type too: a centre mean of 100.5 fills with 25728.
  static uint16_t fill(float c) { return uint16_t(c * 256.0f); }
  // Dividing by 256 samples and again by 256 brings the mean to the 8-bit scale, so the same mean
  // limits apply: a block of 25600 gives 100.
  static float blockMean(const uint16_t *at, int64_t stride) {
    return float(blockSum16Words(at, stride)) / 65536.0f;
  }
};

template <> struct Blend<float> {
  using Element = float;
  static const float *weights() { return blendWeightFuncs().weightsFloat; }
  static void accumulate(const float *src, int64_t stride, Element *const *rows, int64_t column) {
    accumulateBlendBlockFloats(src, stride, weights(), rows, column);
  }
  static void normalise(const Element *band, const uint8_t *inverse, float *out, int64_t n) {
    const float *inv = reinterpret_cast<const float *>(inverse);
    // The aligned kernel where the output rows allow it; the product is the same either way.
    if ((reinterpret_cast<uintptr_t>(out) & 15) == 0 && (reinterpret_cast<uintptr_t>(band) & 15) == 0 &&
        (reinterpret_cast<uintptr_t>(inv) & 15) == 0) {
      multiplyRowsAligned(band, inv, out, n);
      return;
    }
    for (int64_t i = 0; i < n; ++i)
      out[i] = band[i] * inv[i];
  }
  static float fill(float c) { return c; }
  static float blockMean(const float *at, int64_t stride) { return blockSum16Floats(at, stride) / 256.0f; }
};

/// Reflection about the edge sample, which is not repeated: -k -> k, size - 1 + k -> size - 1 - k.
int64_t reflect(int64_t i, int64_t size) {
  // One reflection is enough only while the index overshoots by less than the size; the caller's
  // limit of 16 samples and the 17-sample minimum frame ensure that.
  if (i < 0)
    return -i;
  // With size 100, index 100 maps to 98 and index 115 to 83.
  if (i >= size)
    return 2 * (size - 1) - i;
  return i;
}

// Source and destination must not overlap, because later blocks still read source rows after
// earlier output rows have been written.
template <class Sample>
void blendChannel(const TemporalFilterState &state, const Sample *source, Sample *destination, int64_t width,
                  int64_t height, const BlockMatch *records, int64_t blocksX, int64_t blocksY, void *bandBuffer,
                  void **rowTableStorage, const float *centreMeans, float *perBlock, ChannelMatch &result) {
  using B = Blend<Sample>;
  using Element = typename B::Element;
  const int64_t elementBytes = int64_t(sizeof(Element));
  const int64_t sourceStride = width * int64_t(sizeof(Sample));

  // Step 1: the band plane holds rows -8 .. 23 of a ring; row r lives in ring row (r + 8) mod 32.
  PaddedPlane band;
  initPaddedPlane(band, width, kRingRows - 2 * kMargin, kMargin, elementBytes, 4);
  setPaddedPlaneBuffer(band, bandBuffer);
  // The table and the band buffer are written by each call, so calls running at once need their
  // own. Entry 32 (row 24) shares its memory with entry 0 (row -8).
  Element **rows = reinterpret_cast<Element **>(rowTableStorage);
  for (int64_t i = 0; i < height + 2 * kMargin; ++i)
    rows[i] = reinterpret_cast<Element *>(band.data + ((i % kRingRows) - kMargin) * band.stride);
  auto bandRow = [&](int64_t r) { return rows[r + kMargin]; };

  const uint8_t *const *normRows = state.currentSet->normRows;
  const bool fillOutside = state.outsideFill == 1;
  Sample local[kWindow * kWindow];
  Sample constant[kWindow * kWindow];

  int64_t cleared = -kMargin; // first band row not yet cleared
  int64_t written = 0;        // first output row not yet written
  int64_t count = 0;
  double ratioSum = 0.0;
  for (int64_t n = 0; n < blocksY; ++n) {
    const int64_t y0 = records[n * blocksX].y;
    // Only rows new to this block row are cleared; the others still hold sums from the block row
    // above. At y0 = 16 this clears rows 24 to 39, reusing the memory of rows -8 to 7, which were
    // finished after the previous block row.
    for (int64_t r = cleared; r <= y0 + kWindow - kMargin - 1; ++r)
      std::memset(reinterpret_cast<uint8_t *>(bandRow(r)) - kMargin * elementBytes, 0, size_t(band.stride));
    cleared = y0 + kWindow - kMargin;

    for (int64_t c = 0; c < blocksX; ++c) {
      const int64_t b = n * blocksX + c;
      const BlockMatch &rec = records[b];
      const float centre = centreMeans[b];
      // -1 marks a block that does not qualify. It cannot collide with a stored mean, since those
      // are above 16.
      perBlock[b] = -1.0f;
      const int64_t hx = int64_t(rec.x) + rec.dx - kMargin;
      const int64_t jy = int64_t(rec.y) + rec.dy - kMargin;
      // The table is offset by the margin, so entry rec.y is band row rec.y - 8, the first row of
      // the window.
      Element *const *target = &rows[rec.y];
      const int64_t column = rec.x - kMargin;
      if (hx >= 0 && hx <= width - kWindow && jy >= 0 && jy <= height - kWindow) {
        const Sample *window = source + jy * width + hx;
        B::accumulate(window, sourceStride, target, column);
        if (rec.reliable != 0 && centre > kMeanLow && centre < kMeanHigh) {
          // The margin offset skips to the matched 16 x 16 block inside the window. Only windows
          // wholly inside the frame are measured, so reflected samples do not affect the gain.
          const float m = B::blockMean(window + kMargin * width + kMargin, sourceStride);
          if (m > kMeanLow && m < kMeanHigh) {
            perBlock[b] = m;
            ++count;
            ratioSum += double(m / centre - 1.0f);
          }
        }
      } else if (hx >= -kBlock && hx <= width - kBlock && jy >= -kBlock && jy <= height - kBlock) {
        // The window overhangs the frame by at most 16 samples, so it is copied with reflected
        // indices and then accumulated like a direct one.
        for (int64_t i = 0; i < kWindow; ++i) {
          const Sample *row = source + reflect(jy + i, height) * width;
          for (int64_t j = 0; j < kWindow; ++j)
            local[i * kWindow + j] = row[reflect(hx + j, width)];
        }
        B::accumulate(local, kWindow * int64_t(sizeof(Sample)), target, column);
      } else if (fillOutside) {
        // Without this fill a far window adds nothing, and the normalisers, which are not adjusted
        // here, do not make up for its missing weight.
        std::fill(constant, constant + kWindow * kWindow, B::fill(centre));
        B::accumulate(constant, kWindow * int64_t(sizeof(Sample)), target, column);
      }
    }

    // Rows above the next block row's windows are complete.
    // On frames below 32 rows the last block row starts less than 8 rows down: nothing is done yet.
    const int64_t last = n + 1 < blocksY ? records[(n + 1) * blocksX].y - kMargin : height;
    // These rows must leave the ring before the next block row clears their memory. For height 40
    // the block rows start at 0, 16 and 24, and the passes write rows 0 to 7, 8 to 15 and 16 to
    // 39.
    for (; written < last; ++written)
      B::normalise(bandRow(written), normRows[written], destination + written * width, width);
  }

  if (count > 0) {
    // Ratios of 0.1 and 0.3 give a gain of 1.2. The lower clamp also keeps the division by gain
    // below away from zero.
    const float gain = std::clamp(float(1.0 + ratioSum / double(count)), kGainLow, kGainHigh);
    double before = 0.0;
    double after = 0.0;
    for (int64_t b = 0; b < blocksX * blocksY; ++b) {
      if (perBlock[b] == -1.0f)
        continue;
      before += std::fabs(double(perBlock[b]) - double(centreMeans[b]));
      // A second pass is needed because the gain is known only after all blocks: with m = 120, c =
      // 100 and gain 1.2 the difference drops from 20 to 0.
      after += std::fabs(double(perBlock[b] / gain) - double(centreMeans[b]));
    }
    result.gain = gain;
    result.madBefore = float(before / double(count));
    result.madAfter = float(after / double(count));
  } else {
    // With no qualifying block the gain is neutral, which also avoids dividing by a zero count.
    result.gain = 1.0f;
    result.madBefore = 0.0f;
    result.madAfter = 0.0f;
  }
}

} // namespace

int64_t bandElementBytes(SampleType sampleType) {
  // Must equal the size of Blend's Element for the type, or the buffer size and the row addressing
  // would disagree.
  return sampleType == kSampleUInt8 ? 2 : 4;
}

int64_t bandStride(int64_t width, SampleType sampleType) {
  PaddedPlane band;
  // The geometry arguments must match those in blendChannel, which lays out its band the same way;
  // no buffer is attached here.
  initPaddedPlane(band, width, kRingRows - 2 * kMargin, kMargin, bandElementBytes(sampleType), 4);
  return band.stride;
}

int64_t bandBufferBytes(int64_t width, SampleType sampleType) {
  PaddedPlane band;
  initPaddedPlane(band, width, kRingRows - 2 * kMargin, kMargin, bandElementBytes(sampleType), 4);
  return band.bufferSize;
}

void compensateChannel(const TemporalFilterState &state, const uint8_t *source, uint8_t *destination, int64_t width,
                       int64_t height, SampleType sampleType, const BlockMatch *records, int64_t blocksX,
                       int64_t blocksY, void *bandBuffer, void **rowTable, const float *centreMeans, float *perBlock,
                       ChannelMatch &result) {
  switch (sampleType) {
  case kSampleUInt8:
    blendChannel<uint8_t>(state, source, destination, width, height, records, blocksX, blocksY, bandBuffer, rowTable,
                          centreMeans, perBlock, result);
    break;
  case kSampleUInt16:
    blendChannel<uint16_t>(state, reinterpret_cast<const uint16_t *>(source), reinterpret_cast<uint16_t *>(destination),
                           width, height, records, blocksX, blocksY, bandBuffer, rowTable, centreMeans, perBlock,
                           result);
    break;
  // Any value other than the two integer types is treated as float, as in bandElementBytes.
  default:
    blendChannel<float>(state, reinterpret_cast<const float *>(source), reinterpret_cast<float *>(destination), width,
                        height, records, blocksX, blocksY, bandBuffer, rowTable, centreMeans, perBlock, result);
    break;
  }
}
