// Bit-exact checksums and hashes, the fixed shuffle, the normal quantile table and radix selection.
#include "engine/foundation/Checksums.h"

#include "engine/foundation/FixedGenerators.h"

#include <utility>

namespace {

constexpr uint32_t kChecksumStartA = 0x8BF53910u;
constexpr uint32_t kChecksumStartB = 0x2C90FB3Du;
constexpr uint32_t kStringHashStart = 12041961u;

// Assembled byte by byte so the result is little-endian on any host; compilers turn it into one load.
inline uint32_t loadLittleEndian32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Standard normal quantiles of i / 100 rounded to three decimals; the ends stand in for 0 and 1.
constexpr float kNormalQuantiles[101] = {
    -2.500f, -2.326f, -2.054f, -1.881f, -1.751f, -1.645f, -1.555f, -1.476f, -1.405f, -1.341f, -1.282f, -1.227f, -1.175f,
    -1.126f, -1.080f, -1.036f, -0.994f, -0.954f, -0.915f, -0.878f, -0.842f, -0.806f, -0.772f, -0.739f, -0.706f, -0.674f,
    -0.643f, -0.613f, -0.583f, -0.553f, -0.524f, -0.496f, -0.468f, -0.440f, -0.412f, -0.385f, -0.358f, -0.332f, -0.305f,
    -0.279f, -0.253f, -0.228f, -0.202f, -0.176f, -0.151f, -0.126f, -0.100f, -0.075f, -0.050f, -0.025f, 0.000f,  0.025f,
    0.050f,  0.075f,  0.100f,  0.126f,  0.151f,  0.176f,  0.202f,  0.228f,  0.253f,  0.279f,  0.305f,  0.332f,  0.358f,
    0.385f,  0.412f,  0.440f,  0.468f,  0.496f,  0.524f,  0.553f,  0.583f,  0.613f,  0.643f,  0.674f,  0.706f,  0.739f,
    0.772f,  0.806f,  0.842f,  0.878f,  0.915f,  0.954f,  0.994f,  1.036f,  1.080f,  1.126f,  1.175f,  1.227f,  1.282f,
    1.341f,  1.405f,  1.476f,  1.555f,  1.645f,  1.751f,  1.881f,  2.054f,  2.326f,  2.500f,
};

int radixBytesInUse(uint32_t bound) {
  if (bound < 0x100u)
    return 1;
  if (bound <= 0xFFFFu)
    return 2;
  if (bound < 0x1000000u)
    return 3;
  return 4;
}

// The key at position k of the keys not above `limit` (all keys when `limit` is the largest key),
// sorted ascending or descending; k must be below their count. One pass per byte in use of `limit`,
// most significant first; `descending` walks the bins from 255 down.
uint32_t radixSelect(const uint32_t *keys, int64_t n, int32_t k, uint32_t limit, bool descending) {
  uint32_t prefix = 0;
  int64_t position = k;
  for (int byte = radixBytesInUse(limit) - 1; byte >= 0; --byte) {
    const int shift = 8 * byte;
    // Keys whose bytes above `byte` equal the prefix's: key - prefix fits in the lower bytes.
    const uint64_t window = (uint64_t(1) << (shift + 8)) - 1;
    int64_t bins[256] = {};
    for (int64_t i = 0; i < n; ++i) {
      if (uint32_t(keys[i] - prefix) <= window && keys[i] <= limit)
        ++bins[(keys[i] >> shift) & 0xFFu];
    }
    int64_t sum = 0;
    for (int step = 0; step < 256; ++step) {
      const int v = descending ? 255 - step : step;
      sum += bins[v];
      if (position < sum) {
        prefix |= uint32_t(v) << shift;
        position -= sum - bins[v];
        break;
      }
    }
  }
  return prefix;
}

} // namespace

uint32_t blockChecksum(const void *data, uint64_t length) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t a = kChecksumStartA;
  uint32_t b = kChecksumStartB;
  for (uint64_t groups = length / 8; groups > 0; --groups, p += 8) {
    const uint32_t w0 = loadLittleEndian32(p);
    const uint32_t w1 = loadLittleEndian32(p + 4);
    b += w1;
    a = (a + w0 + b) * 65537u + (b >> 16);
    b = (b + a) * 65537u + (a >> 16);
  }
  for (uint64_t rest = length % 8; rest > 0; --rest, ++p) {
    a = (a + b + *p) * 65537u + (b >> 16);
    b = (b + a) * 65537u + (a >> 16);
  }
  return a + b;
}

uint32_t stringHash(const char *text) {
  uint32_t h = kStringHashStart;
  if (text == nullptr)
    return h;
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c != 0; ++c) {
    uint32_t t = h + *c;
    if (t == 0)
      t = 100;
    const uint32_t lo = t & 0xFFFFu;
    const uint32_t hi = t >> 16;
    uint32_t a = hi + lo;
    a += (a & 0xFFu) << 8;
    a += lo >> 8;
    uint32_t b = lo + a;
    b += (b & 0xFFu) << 8;
    b += a >> 8;
    a += b;
    a += (a & 0xFFu) << 8;
    a += b >> 8;
    h = (b << 16) + a;
  }
  return h;
}

void makeShuffledIndices(uint64_t *indices, uint64_t n) {
  if (n == 0)
    return;
  uint64_t mask = 1;
  while (mask < n)
    mask = mask << 1 | 1;
  for (uint64_t i = 0; i < n; ++i)
    indices[i] = i;
  FixedGenerator generator(kShuffleSeed);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t j = (generator.word() & mask) % n;
    generator.step();
    std::swap(indices[i], indices[j]);
  }
}

float normalQuantile(float p) {
  float q = p;
  if (!(q > 0.0f)) // also NaN
    q = 0.0f;
  if (q > 1.0f)
    q = 1.0f;
  const int index = int(q * 100.0f + 0.5f);
  return kNormalQuantiles[index];
}

uint32_t radixSelectLargest(const uint32_t *keys, int64_t n, int32_t k, uint32_t bound) {
  return radixSelect(keys, n, k, bound, true);
}

uint32_t radixSelectSmallest(const uint32_t *keys, int64_t n, int32_t k, uint32_t bound) {
  return radixSelect(keys, n, k, bound, false);
}

uint32_t radixSelectLargestAtMost(const uint32_t *keys, int64_t n, int32_t k, uint32_t limit) {
  return radixSelect(keys, n, k, limit, true);
}

uint32_t radixSelectSmallestAtMost(const uint32_t *keys, int64_t n, int32_t k, uint32_t limit) {
  return radixSelect(keys, n, k, limit, false);
}
