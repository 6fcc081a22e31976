// Slot lookup, grey conversion with block means, and the band-pass pyramid of one frame.
#include "engine/filter/FramePlaneCache.h"

#include "engine/filter/BlockKernels.h"
#include "engine/foundation/Atomics.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/SystemInfo.h"

#include <algorithm>

namespace {

constexpr uint64_t kTagTemporaryPlane = 0x8510c98a;
/// ID1 of the assertion: no slot free for a new frame.
constexpr uint64_t kNoFreeSlotId = 0x7C31A0F5;
/// Radius of the band-pass box: a 17-sample mean.
constexpr int64_t kBandRadius = 8;
/// 3855 / 65536 is 1 / 17 to 0.003 %; 17 x 3855 = 65535, so a flat plane of v gives v - 1.
constexpr int64_t kBoxScale = 3855;
constexpr int64_t kBlock = 16;
// Block sums back on the 8-bit scale: the mean (8-bit, float) or the mean / 256 (16-bit).
constexpr float kMeanScale8 = 1.0f / 256.0f;
constexpr float kMeanScale16 = 1.0f / 65536.0f;

/// The next block start after `start`: start + 16, or size - 16 when no whole block follows.
int64_t nextBlockStart(int64_t start, int64_t size) {
  return size < start + 2 * kBlock ? size - kBlock : start + kBlock;
}

void greyRow(const Image &frame, int64_t y, uint8_t *out) {
  const int64_t n = frame.width;
  const int64_t offset = y * n * frame.bytesPerSample;
  const uint8_t *r = frame.planes[0] + offset;
  const uint8_t *g = frame.planes[1] + offset;
  const uint8_t *b = frame.planes[2] + offset;
  switch (frame.sampleType) {
  case kSampleUInt8:
    greyBytesRow8(r, g, b, out, n);
    break;
  case kSampleUInt16:
    greyBytesRow16(reinterpret_cast<const uint16_t *>(r), reinterpret_cast<const uint16_t *>(g),
                   reinterpret_cast<const uint16_t *>(b), out, n);
    break;
  default:
    greyBytesRowFloat(reinterpret_cast<const float *>(r), reinterpret_cast<const float *>(g),
                      reinterpret_cast<const float *>(b), out, n);
    break;
  }
}

float blockMean(const Image &frame, int channel, int64_t x, int64_t y) {
  const int64_t stride = frame.width * frame.bytesPerSample;
  const uint8_t *at = frame.planes[channel] + y * stride + x * frame.bytesPerSample;
  switch (frame.sampleType) {
  case kSampleUInt8:
    return float(blockSum16Bytes(at, stride)) * kMeanScale8;
  case kSampleUInt16:
    return float(blockSum16Words(reinterpret_cast<const uint16_t *>(at), stride)) * kMeanScale16;
  default:
    return blockSum16Floats(reinterpret_cast<const float *>(at), stride) * kMeanScale8;
  }
}

/// Level 0 row by row; after every 16th row (and the last) the block means of the block row whose
/// rows are then complete, while they are still in cache.
void convertLevel0(const Image &frame, const PaddedPlane &level0, float *const means[3], int64_t blocksX,
                   int64_t blocksY) {
  int64_t blockRow = 0;
  int64_t top = 0;
  for (int64_t y = 0; y < frame.height; ++y) {
    greyRow(frame, y, level0.data + y * level0.stride);
    if (y % kBlock != kBlock - 1 && y != frame.height - 1)
      continue;
    if (blockRow >= blocksY)
      continue;
    int64_t left = 0;
    for (int64_t c = 0; c < blocksX; ++c) {
      for (int k = 0; k < 3; ++k)
        means[k][blockRow * blocksX + c] = blockMean(frame, k, left, top);
      left = nextBlockStart(left, frame.width);
    }
    ++blockRow;
    top = nextBlockStart(top, frame.height);
  }
}

void halveLevel(const PaddedPlane &src, const PaddedPlane &dst) {
  for (int64_t y = 0; y < dst.height; ++y) {
    const uint8_t *a = src.data + 2 * y * src.stride;
    const uint8_t *b = a + src.stride;
    uint8_t *out = dst.data + y * dst.stride;
    for (int64_t x = 0; x < dst.width; ++x)
      out[x] = uint8_t((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
  }
}

/// temp(x, y) = (sum of level at x - 8 .. x + 8) x 3855 >> 16; the level's columns are mirrored.
void bandPassHorizontal(const PaddedPlane &level, const PaddedPlane &temp) {
  for (int64_t y = 0; y < level.height; ++y) {
    const uint8_t *row = level.data + y * level.stride;
    uint8_t *out = temp.data + y * temp.stride;
    int64_t sum = 0;
    for (int64_t k = -kBandRadius; k <= kBandRadius; ++k)
      sum += row[k];
    for (int64_t x = 0; x < level.width; ++x) {
      out[x] = uint8_t((sum * kBoxScale) >> 16);
      // The window moves only when another sample follows: nothing past the margin is read.
      if (x + 1 < level.width)
        sum += row[x + kBandRadius + 1] - row[x - kBandRadius];
    }
  }
}

void bandPassVerticalScalar(const PaddedPlane &temp, const PaddedPlane &level, int64_t fromColumn) {
  for (int64_t x = fromColumn; x < level.width; ++x) {
    int64_t sum = 0;
    for (int64_t k = -kBandRadius; k <= kBandRadius; ++k)
      sum += temp.data[k * temp.stride + x];
    for (int64_t y = 0; y < level.height; ++y) {
      uint8_t &sample = level.data[y * level.stride + x];
      const int64_t v = (sum * kBoxScale) >> 16;
      sample = uint8_t(std::clamp<int64_t>(128 + v - sample, 0, 255));
      if (y + 1 < level.height)
        sum += temp.data[(y + kBandRadius + 1) * temp.stride + x] - temp.data[(y - kBandRadius) * temp.stride + x];
    }
  }
}

void fillSlot(FrameWorkSet &set, int64_t s, const Image &frame, GrowingMemoryStack *stack) {
  PaddedPlane *levels = set.planes[s];
  float *const means[3] = {set.blockMeans0[s], set.blockMeans1[s], set.blockMeans2[s]};
  convertLevel0(frame, levels[0], means, set.blocksX[0], set.blocksY[0]);

  void *buffer = stack->push(uint64_t(levels[0].bufferSize), kTagTemporaryPlane);
  PaddedPlane temp;
  const bool vector = planecache::vectorBandPass();
  for (int64_t l = 0; l < set.levelCount; ++l) {
    const PaddedPlane &level = levels[l];
    // The next level is the 2 x 2 mean of this one before it is filtered.
    if (l + 1 < set.levelCount)
      halveLevel(level, levels[l + 1]);
    copyPaddedPlane(temp, level);
    setPaddedPlaneBuffer(temp, buffer);
    mirrorPlaneColumns(level, kBandRadius);
    bandPassHorizontal(level, temp);
    mirrorPlaneRows(temp, kBandRadius);
    planecache::bandPassVertical(temp, level, vector);
    mirrorPlaneBorders(level, kBandRadius);
  }
  stack->pop();
}

} // namespace

namespace planecache {

void bandPassVertical(const PaddedPlane &temp, const PaddedPlane &level, bool useVector) {
  int64_t x = 0;
  if (useVector) {
    for (; x + 16 <= level.width; x += 16)
      boxHighPassStrip16(temp.data + x, level.data + x, level.stride, level.height, kBandRadius);
  }
  bandPassVerticalScalar(temp, level, x);
}

bool vectorBandPass() {
  return hasSSE41();
}

} // namespace planecache

PaddedPlane *acquirePlaneCache(FrameWorkSet &set, const Image &frame, float **means0, float **means1, float **means2,
                               GrowingMemoryStack *stack) {
  const uint32_t stamp = frame.contentStamp;
  int64_t s = -1;
  bool found = false;
  {
    ZICriticalSectionGuard guard(set.slotLock);
    // Stamp 0 marks a slot never filled (and a frame never stamped): it matches nothing.
    for (int64_t i = 0; stamp != 0 && i < set.slotCount && !found; ++i) {
      if (set.slotStamp[i] == stamp) {
        s = i;
        found = true;
      }
    }
    if (!found) {
      for (int64_t i = 0; i < set.slotCount && s < 0; ++i)
        if (set.slotUseCount[i] == 0)
          s = i;
      // The job sizes the set two slots above its neighbours and recounts the uses first.
      if (s < 0)
        fatalAssertion("Frame slots exhausted!", kNoFreeSlotId, 0);
      set.slotUseCount[s] = 1;
      set.slotStamp[s] = stamp;
      set.slotBusy[s].store(1, std::memory_order_relaxed);
    }
  }
  if (found) {
    while (set.slotBusy[s].load(std::memory_order_acquire) != 0)
      yieldThread();
  } else {
    fillSlot(set, s, frame, stack);
    set.slotBusy[s].store(0, std::memory_order_release);
  }
  if (means0 != nullptr)
    *means0 = set.blockMeans0[s];
  if (means1 != nullptr)
    *means1 = set.blockMeans1[s];
  if (means2 != nullptr)
    *means2 = set.blockMeans2[s];
  return set.planes[s];
}
