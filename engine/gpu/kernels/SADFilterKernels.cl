// SAD-filter module kernels: the block-matching steps over padded planes and half-overlapping
// blocks. Buffers come as (base, offset in the kernel's unit) pairs: bytes for the guide planes,
// floats for the float planes, 32-bit words for offsets, costs, lists, sums and sectors; strides
// count the plane's elements. The two constant tables (the pattern offsets and the sector sizes)
// live in the thread's kernel set and are passed to the kernels that read them like any other
// buffer. Each step computes what the processor filter computes for the same blocks, in the same
// order where float sums are concerned.
#ifndef ZI_SAD_FILTER_RULES_H
#include "../../filter/SADFilterRules.h"
#endif

// Table 0: 3 channel sets x 5 levels x 8 iterations of 32 x offsets, then as many y offsets.
#define ZI_SAD_PATTERN_SLOTS (3 * 5 * 8 * 32)
#define ZI_SAD_PATTERN_SLOT_SIZE 32
// Table 1: the 8 sector sizes of scale 1 from entry 0, the 16 of scale 2 from entry 16.
#define ZI_SAD_SECTOR_ENTRIES 32
#define ZI_SAD_SECTORS_PER_SCALE 16
// Costs kept per block: the longest offset list of the configurations, which is also the
// capacity of the offset-list buffers (x offsets, then y offsets from this entry on).
#define ZI_SAD_COSTS_PER_BLOCK 896
// Indices per sector row of the sector table.
#define ZI_SAD_SECTOR_ROW 136
// List words per block cell (128 bytes): the longest list has 32 entries.
#define ZI_SAD_LIST_WORDS 32
// Largest block side (scale 2).
#define ZI_SAD_MAX_BLOCK 32
// Work-group width of the cost kernels and of the plain selection.
#define ZI_SAD_COST_GROUP 128
#define ZI_SAD_SELECT_GROUP 256
// The smoothing's neighbourhood: 7 x 7 blocks, 48 neighbours.
#define ZI_SAD_SMOOTH_SIDE 7
#define ZI_SAD_SMOOTH_RADIUS 3
#define ZI_SAD_SMOOTH_NEIGHBOURS 48.0f
// The pattern removal's interior: every lattice offset stays within 24 pixels.
#define ZI_SAD_PATTERN_REACH 24
#define ZI_SAD_INVALID_COST 0xFFFFFFFFu
// Keeps the structure ratio finite when the best matches are exact.
#define ZI_SAD_RATIO_BIAS 0.00001f

#ifdef __OPENCL_VERSION__
#define ZI_SAD_LOCAL_PTR __local
#else
#define ZI_SAD_LOCAL_PTR
#endif

typedef unsigned int zi_sad_uint;

// Start of block column (or row) j of the grid over a side of `side` pixels: the last ones move
// inward so that no block starts beyond side - blockSize / 2, and every block reaches a quarter
// block into the margins.
ZI_DEVICE_FN zi_long sad_block_start(zi_long j, zi_long side, zi_long blockSize) {
  const zi_long u = blockSize / 2;
  return (side - u * j >= u ? u * j : side - u) - blockSize / 4;
}

ZI_DEVICE_FN zi_long sad_block_count(zi_long side, zi_long blockSize) {
  const zi_long u = blockSize / 2;
  return (side + u - 1) / u;
}

// A list word: dx in the low 16 bits, dy in the high 16 bits, both signed.
ZI_DEVICE_FN int sad_list_word(int dx, int dy) {
  return (int)(((zi_sad_uint)dx & 0xFFFFu) | ((zi_sad_uint)dy << 16));
}

ZI_DEVICE_FN int sad_list_dx(int word) {
  return (int)(short)(word & 0xFFFF);
}

ZI_DEVICE_FN int sad_list_dy(int word) {
  return word >> 16;
}

// The costs of one block: the block is staged in local memory, each work item takes every
// ZI_SAD_COST_GROUP-th offset. An offset whose displaced block would leave the quarter-block margin
// costs 0xFFFFFFFF. Testing each offset gives what the window test gives: inside a fitting window
// every offset of the lists passes.
ZI_DEVICE_FN void sad_block_costs(ZI_GLOBAL const zi_uchar *guide, zi_long width, zi_long height, zi_long stride,
                                  zi_long blockSize, zi_long count, ZI_GLOBAL const int *offsets,
                                  ZI_GLOBAL zi_sad_uint *costs, ZI_SAD_LOCAL_PTR zi_uchar *block) {
  const zi_long j = ZI_GROUP_ID(0);
  const zi_long k = ZI_GROUP_ID(1);
  const zi_long cols = sad_block_count(width, blockSize);
  if (j >= cols || k >= sad_block_count(height, blockSize))
    return;
  const zi_long item = ZI_LOCAL_ID(0);
  const zi_long x = sad_block_start(j, width, blockSize);
  const zi_long y = sad_block_start(k, height, blockSize);
  for (zi_long i = item; i < blockSize * blockSize; i += ZI_SAD_COST_GROUP)
    block[i] = guide[(y + i / blockSize) * stride + x + i % blockSize];
  ZI_BARRIER();
  const zi_long q = blockSize / 4;
  const zi_long hiX = width + q - blockSize;
  const zi_long hiY = height + q - blockSize;
  ZI_GLOBAL zi_sad_uint *out = costs + (k * cols + j) * ZI_SAD_COSTS_PER_BLOCK;
  const zi_long n = count < ZI_SAD_COSTS_PER_BLOCK ? count : ZI_SAD_COSTS_PER_BLOCK;
  for (zi_long i = item; i < n; i += ZI_SAD_COST_GROUP) {
    const zi_long dx = offsets[i];
    const zi_long dy = offsets[ZI_SAD_COSTS_PER_BLOCK + i];
    if (x + dx < -q || x + dx > hiX || y + dy < -q || y + dy > hiY) {
      out[i] = ZI_SAD_INVALID_COST;
      continue;
    }
    ZI_GLOBAL const zi_uchar *other = guide + (y + dy) * stride + x + dx;
    zi_sad_uint sum = 0;
    for (zi_long r = 0; r < blockSize; ++r)
      for (zi_long c = 0; c < blockSize; ++c) {
        const int d = (int)block[r * blockSize + c] - (int)other[r * stride + c];
        sum += (zi_sad_uint)(d < 0 ? -d : d);
      }
    out[i] = sum;
  }
}

ZI_KERNEL void sadOp1(ZI_GLOBAL const zi_uchar *guide, zi_long guideOffset, zi_long width, zi_long height,
                      zi_long stride, zi_long blockSize, zi_long count, ZI_GLOBAL const int *offsets,
                      zi_long offsetsOffset, ZI_GLOBAL zi_sad_uint *costs, zi_long costsOffset) {
  ZI_LOCAL_ARRAY(zi_uchar, block, ZI_SAD_MAX_BLOCK * ZI_SAD_MAX_BLOCK);
  sad_block_costs(guide + guideOffset, width, height, stride, blockSize, count, offsets + offsetsOffset,
                  costs + costsOffset, block);
}

ZI_KERNEL void sadOp2(ZI_GLOBAL const zi_uchar *guide, zi_long guideOffset, zi_long width, zi_long height,
                      zi_long stride, zi_long blockSize, zi_long count, ZI_GLOBAL const int *offsets,
                      zi_long offsetsOffset, ZI_GLOBAL zi_sad_uint *costs, zi_long costsOffset) {
  ZI_LOCAL_ARRAY(zi_uchar, block, ZI_SAD_MAX_BLOCK * ZI_SAD_MAX_BLOCK);
  sad_block_costs(guide + guideOffset, width, height, stride, blockSize, count, offsets + offsetsOffset,
                  costs + costsOffset, block);
}

// Plain selection per block: t the pickCount-th smallest cost, w the worstCount-th largest valid
// one; the list takes the costs below t in offset order, then those equal to t; an invalid listed
// cost lists the block itself and counts in no sum. listSizePow2 is not needed by this form.
ZI_KERNEL void sadOp3(ZI_GLOBAL const zi_sad_uint *costs, zi_long costsOffset, zi_long blockSize, zi_long pickCount,
                      zi_long worstCount, zi_long count, zi_long listSizePow2, zi_long width, zi_long height,
                      ZI_GLOBAL const int *offsets, zi_long offsetsOffset, ZI_GLOBAL int *lists, zi_long listsOffset,
                      ZI_GLOBAL zi_sad_uint *bestSums, zi_long bestOffset, ZI_GLOBAL zi_sad_uint *worstSums,
                      zi_long worstOffset) {
  ZI_LOCAL_ARRAY(zi_sad_uint, staged, ZI_SAD_COSTS_PER_BLOCK);
  ZI_LOCAL_ARRAY(zi_sad_uint, found, 3); // bad count, t, w
  (void)listSizePow2;
  const zi_long j = ZI_GROUP_ID(0);
  const zi_long k = ZI_GROUP_ID(1);
  const zi_long cols = sad_block_count(width, blockSize);
  if (j >= cols || k >= sad_block_count(height, blockSize))
    return;
  const zi_long cell = k * cols + j;
  const zi_long item = ZI_LOCAL_ID(0);
  const zi_long n = count < ZI_SAD_COSTS_PER_BLOCK ? count : ZI_SAD_COSTS_PER_BLOCK;
  ZI_GLOBAL const zi_sad_uint *blockCosts = costs + costsOffset + cell * ZI_SAD_COSTS_PER_BLOCK;
  for (zi_long i = item; i < n; i += ZI_SAD_SELECT_GROUP)
    staged[i] = blockCosts[i];
  ZI_BARRIER();
  if (item == 0) {
    zi_sad_uint bad = 0;
    for (zi_long i = 0; i < n; ++i)
      bad += staged[i] == ZI_SAD_INVALID_COST;
    found[0] = bad;
    found[1] = 0;
    found[2] = 0;
  }
  ZI_BARRIER();
  const zi_long bad = found[0];
  const zi_long picks = pickCount < n ? pickCount : n;
  const zi_long worst = worstCount < n - bad ? worstCount : n - bad;
  const zi_long smallest = picks - 1;
  const zi_long largest = bad + worst - 1;
  // Order statistics by counting: the value whose rank range holds the position.
  for (zi_long i = item; i < n; i += ZI_SAD_SELECT_GROUP) {
    const zi_sad_uint c = staged[i];
    zi_long below = 0, atMost = 0, above = 0, atLeast = 0;
    for (zi_long m = 0; m < n; ++m) {
      const zi_sad_uint o = staged[m];
      below += o < c;
      atMost += o <= c;
      above += o > c;
      atLeast += o >= c;
    }
    if (picks > 0 && below <= smallest && smallest < atMost)
      found[1] = c;
    if (worst > 0 && above <= largest && largest < atLeast)
      found[2] = c;
  }
  ZI_BARRIER();
  if (item != 0)
    return;
  const zi_sad_uint t = found[1];
  const zi_sad_uint w = found[2];
  ZI_GLOBAL const int *dx = offsets + offsetsOffset;
  ZI_GLOBAL const int *dy = dx + ZI_SAD_COSTS_PER_BLOCK;
  ZI_GLOBAL int *list = lists + listsOffset + cell * ZI_SAD_LIST_WORDS;
  zi_sad_uint bestSum = 0, worstSum = 0;
  zi_long listed = 0, summed = 0;
  if (picks > 0) {
    for (zi_long i = 0; i < n; ++i) {
      const zi_sad_uint c = staged[i];
      if (c < t) {
        list[listed++] = sad_list_word(dx[i], dy[i]);
        bestSum += c;
      }
      if (worst > 0 && c != ZI_SAD_INVALID_COST && c > w) {
        worstSum += c;
        ++summed;
      }
    }
    for (zi_long i = 0; i < n; ++i) {
      const zi_sad_uint c = staged[i];
      if (c == t && listed < picks) {
        const int ok = c != ZI_SAD_INVALID_COST;
        list[listed++] = ok ? sad_list_word(dx[i], dy[i]) : sad_list_word(ZI_SAD_EMPTY_DX, ZI_SAD_EMPTY_DY);
        if (ok)
          bestSum += c;
      }
      if (worst > 0 && c != ZI_SAD_INVALID_COST && c == w && summed < worst) {
        worstSum += c;
        ++summed;
      }
    }
  }
  if (pickCount >= 0 && pickCount < ZI_SAD_LIST_WORDS)
    list[pickCount] = sad_list_word(0, 0);
  bestSums[bestOffset + cell] = bestSum;
  worstSums[worstOffset + cell] = worstSum;
}

// The sector search per block: for each sector (members in table order) with enough valid costs,
// the sum of its pickCount smallest costs; the smallest sum (unsigned, first wins ties) gives the
// cell's sector and its list: costs below its t in member order, then costs equal to t. Without a
// usable sector the list is the block itself throughout and the sector -1. maxSectorSizePow2 is not
// needed by this form.
ZI_KERNEL void sadOp4(ZI_GLOBAL const zi_sad_uint *costs, zi_long costsOffset, zi_long blockSize, zi_long scaleIndex,
                      zi_long sectorCount, zi_long pickCount, zi_long maxSectorSize32, zi_long maxSectorSizePow2,
                      zi_long width, zi_long height, ZI_GLOBAL const int *offsets, zi_long offsetsOffset,
                      ZI_GLOBAL const int *sectorTable, zi_long sectorTableOffset, ZI_GLOBAL int *lists,
                      zi_long listsOffset, ZI_GLOBAL int *sectors, zi_long sectorsOffset,
                      ZI_GLOBAL const int *sectorSizes, zi_long sectorSizesOffset) {
  ZI_LOCAL_ARRAY(zi_sad_uint, staged, ZI_SAD_COSTS_PER_BLOCK);
  ZI_LOCAL_ARRAY(zi_sad_uint, gathered, ZI_SAD_SECTOR_ROW);
  ZI_LOCAL_ARRAY(zi_sad_uint, thresholds, ZI_SAD_SECTORS_PER_SCALE);
  (void)maxSectorSizePow2;
  const zi_long j = ZI_GROUP_ID(0);
  const zi_long k = ZI_GROUP_ID(1);
  const zi_long cols = sad_block_count(width, blockSize);
  if (j >= cols || k >= sad_block_count(height, blockSize))
    return;
  const zi_long cell = k * cols + j;
  const zi_long item = ZI_LOCAL_ID(0);
  const zi_long group = maxSectorSize32;
  const zi_long sectorTotal = sectorCount < ZI_SAD_SECTORS_PER_SCALE ? sectorCount : ZI_SAD_SECTORS_PER_SCALE;
  ZI_GLOBAL const zi_sad_uint *blockCosts = costs + costsOffset + cell * ZI_SAD_COSTS_PER_BLOCK;
  for (zi_long i = item; i < ZI_SAD_COSTS_PER_BLOCK; i += group)
    staged[i] = blockCosts[i];
  ZI_BARRIER();
  ZI_GLOBAL const int *sizes = sectorSizes + sectorSizesOffset + scaleIndex * ZI_SAD_SECTORS_PER_SCALE;
  const zi_long position = pickCount - 1;
  for (zi_long s = 0; s < sectorTotal; ++s) {
    ZI_GLOBAL const int *members = sectorTable + sectorTableOffset + s * ZI_SAD_SECTOR_ROW;
    zi_long n = sizes[s];
    n = n < 0 ? 0 : (n > ZI_SAD_SECTOR_ROW ? ZI_SAD_SECTOR_ROW : n);
    for (zi_long m = item; m < n; m += group)
      gathered[m] = staged[members[m]];
    if (item == 0)
      thresholds[s] = 0;
    ZI_BARRIER();
    for (zi_long m = item; m < n; m += group) {
      const zi_sad_uint c = gathered[m];
      zi_long below = 0, atMost = 0;
      for (zi_long o = 0; o < n; ++o) {
        below += gathered[o] < c;
        atMost += gathered[o] <= c;
      }
      if (below <= position && position < atMost)
        thresholds[s] = c;
    }
    ZI_BARRIER();
  }
  if (item != 0)
    return;
  zi_long best = -1;
  zi_sad_uint bestSum = 0, bestT = 0;
  for (zi_long s = 0; s < sectorTotal; ++s) {
    ZI_GLOBAL const int *members = sectorTable + sectorTableOffset + s * ZI_SAD_SECTOR_ROW;
    zi_long n = sizes[s];
    n = n < 0 ? 0 : (n > ZI_SAD_SECTOR_ROW ? ZI_SAD_SECTOR_ROW : n);
    zi_long bad = 0;
    for (zi_long m = 0; m < n; ++m)
      bad += staged[members[m]] == ZI_SAD_INVALID_COST;
    if ((n - bad) / 2 < pickCount)
      continue;
    const zi_sad_uint t = thresholds[s];
    zi_sad_uint sum = 0, atMost = 0;
    for (zi_long m = 0; m < n; ++m) {
      const zi_sad_uint c = staged[members[m]];
      if (c <= t) {
        sum += c;
        ++atMost;
      }
    }
    sum -= t * (atMost - (zi_sad_uint)pickCount);
    if (best < 0 || sum < bestSum) {
      best = s;
      bestSum = sum;
      bestT = t;
    }
  }
  ZI_GLOBAL int *list = lists + listsOffset + cell * ZI_SAD_LIST_WORDS;
  const zi_long entries = pickCount + 1 < ZI_SAD_LIST_WORDS ? pickCount + 1 : ZI_SAD_LIST_WORDS;
  for (zi_long e = 0; e < entries; ++e)
    list[e] = sad_list_word(ZI_SAD_EMPTY_DX, ZI_SAD_EMPTY_DY);
  if (best >= 0) {
    ZI_GLOBAL const int *members = sectorTable + sectorTableOffset + best * ZI_SAD_SECTOR_ROW;
    ZI_GLOBAL const int *dx = offsets + offsetsOffset;
    ZI_GLOBAL const int *dy = dx + ZI_SAD_COSTS_PER_BLOCK;
    const zi_long n = sizes[best];
    zi_long written = 0;
    for (int pass = 0; pass < 2; ++pass)
      for (zi_long m = 0; m < n && written < pickCount; ++m) {
        const zi_sad_uint c = staged[members[m]];
        if (pass == 0 ? c < bestT : c == bestT) {
          list[written] = sad_list_word(dx[members[m]], dy[members[m]]);
          ++written;
        }
      }
  }
  if (pickCount >= 0 && pickCount < ZI_SAD_LIST_WORDS)
    list[pickCount] = sad_list_word(0, 0);
  sectors[sectorsOffset + cell] = (int)best;
}

// Block values from the best and worst sums: the structure ratio worstSum / ((bestSum + bias) k)
// mapped between the thresholds. One work item per block.
ZI_KERNEL void sadOp5(ZI_GLOBAL const zi_sad_uint *bestSums, zi_long bestOffset, ZI_GLOBAL const zi_sad_uint *worstSums,
                      zi_long worstOffset, zi_long columns, zi_long rows, ZI_GLOBAL float *values, zi_long valuesOffset,
                      float k, float low, float high, zi_long count) {
  const zi_long x = ZI_GLOBAL_ID(0);
  const zi_long y = ZI_GROUP_ID(1);
  const zi_long cell = y * columns + x;
  if (x >= columns || y >= rows || cell >= count)
    return;
  const float ratio = (float)worstSums[worstOffset + cell] / (((float)bestSums[bestOffset + cell] + ZI_SAD_RATIO_BIAS) * k);
  values[valuesOffset + cell] = sadBlockValue(ratio, low, high);
}

// `rangeMapRow` of one value: low -> 0 and high -> 1, clamped, with its widening of a near-empty
// range.
ZI_DEVICE_FN float sad_range_map(float v, float inLo, float inHi) {
  float lo = inLo;
  float hi = inHi;
  if (inHi - inLo <= 0.00001f * ZI_FABS(inHi)) {
    lo = (inLo >= 0.0f ? 0.99999f : 1.00001f) * inLo - 0.00001f;
    hi = 0.00001f + (inHi >= 0.0f ? 1.00001f : 0.99999f) * inHi;
  }
  const float scale = 1.0f / (hi - lo);
  const float offset = 0.0f - lo * scale;
  const float mapped = offset + scale * v;
  const float clampedLow = mapped > 0.0f ? mapped : 0.0f;
  return clampedLow < 1.0f ? clampedLow : 1.0f;
}

// The smoothing of the block values over their 7 x 7 neighbourhoods: each work item takes one
// neighbour, the first sums them in the processor's row-major order. weight = value x
// max(mapped mean, mapped sector-coherent mean).
ZI_KERNEL void sadOp6(ZI_GLOBAL const float *values, zi_long valuesOffset, ZI_GLOBAL const int *sectors,
                      zi_long sectorsOffset, zi_long columns, zi_long rows, zi_long sectorDistanceScale,
                      zi_long minCoherentNeighbours, float smoothingLevel, zi_long fullCoherentNeighbours,
                      ZI_GLOBAL float *weights, zi_long weightsOffset) {
  ZI_LOCAL_ARRAY(float, plain, ZI_SAD_SMOOTH_SIDE * ZI_SAD_SMOOTH_SIDE);
  ZI_LOCAL_ARRAY(float, coherent, ZI_SAD_SMOOTH_SIDE * ZI_SAD_SMOOTH_SIDE);
  ZI_LOCAL_ARRAY(int, inside, ZI_SAD_SMOOTH_SIDE * ZI_SAD_SMOOTH_SIDE);
  const zi_long j = ZI_GROUP_ID(0);
  const zi_long k = ZI_GROUP_ID(1);
  if (j >= columns || k >= rows)
    return;
  const zi_long a = ZI_LOCAL_ID(0);
  const zi_long b = ZI_LOCAL_ID(1);
  const zi_long slot = b * ZI_SAD_SMOOTH_SIDE + a;
  const zi_long jj = j + a - ZI_SAD_SMOOTH_RADIUS;
  const zi_long kk = k + b - ZI_SAD_SMOOTH_RADIUS;
  const zi_long cell = k * columns + j;
  ZI_GLOBAL const float *v = values + valuesOffset;
  ZI_GLOBAL const int *sector = sectors + sectorsOffset;
  const int counts = jj >= 0 && jj < columns && kk >= 0 && kk < rows && (jj != j || kk != k);
  inside[slot] = counts;
  plain[slot] = 0.0f;
  coherent[slot] = 0.0f;
  if (counts) {
    const zi_long other = kk * columns + jj;
    const int difference = sector[cell] - sector[other];
    const float distance = (float)(difference < 0 ? -difference : difference) / (float)sectorDistanceScale;
    plain[slot] = v[other];
    coherent[slot] = (1.0f - sadMin(1.0f, distance)) * v[other];
  }
  ZI_BARRIER();
  if (slot != 0)
    return;
  const float own = v[cell];
  float sum1 = own;
  float sum2 = 0.0f;
  int c = 0;
  for (zi_long i = 0; i < ZI_SAD_SMOOTH_SIDE * ZI_SAD_SMOOTH_SIDE; ++i)
    if (inside[i]) {
      ++c;
      sum1 += plain[i];
      sum2 += coherent[i];
    }
  const float mean = sum1 / (float)(c + 1);
  const float agreement = sadCoherentMean(sum2, c);
  const float m1 = sad_range_map(mean, smoothingLevel / 2, smoothingLevel);
  const float m2 = sad_range_map(agreement, (float)minCoherentNeighbours / ZI_SAD_SMOOTH_NEIGHBOURS,
                                 (float)fullCoherentNeighbours / ZI_SAD_SMOOTH_NEIGHBOURS);
  weights[weightsOffset + cell] = own * (m1 > m2 ? m1 : m2);
}

// The tent-weighted block average: one work item per pixel of the block-step tile (j, k); it
// gathers, over the blocks that cover it in cell order and over their `count` list entries, the
// displaced samples times the tent and the block's weight, and divides by count x the tent
// coverage of the pixel (all blocks, whatever their weight). Blocks of weight 0 add nothing.
ZI_KERNEL void sadOp7(ZI_GLOBAL const float *src, zi_long srcOffset, zi_long width, zi_long height, zi_long stride,
                      zi_long blockSize, zi_long count, ZI_GLOBAL const int *lists, zi_long listsOffset,
                      ZI_GLOBAL const float *weights, zi_long weightsOffset, zi_long useWeights,
                      ZI_GLOBAL const float *tentKernel, zi_long tentOffset, ZI_GLOBAL float *dst, zi_long dstOffset) {
  const zi_long u = blockSize / 2;
  const zi_long x = ZI_GROUP_ID(0) * u + ZI_LOCAL_ID(0);
  const zi_long y = ZI_GROUP_ID(1) * u + ZI_LOCAL_ID(1);
  if (x >= width || y >= height)
    return;
  const zi_long cols = sad_block_count(width, blockSize);
  const zi_long rows = sad_block_count(height, blockSize);
  const zi_long entries = count < ZI_SAD_LIST_WORDS ? count : ZI_SAD_LIST_WORDS;
  ZI_GLOBAL const float *plane = src + srcOffset;
  ZI_GLOBAL const float *tent = tentKernel + tentOffset;
  float sum = 0.0f;
  float coverage = 0.0f;
  const zi_long k0 = ZI_GROUP_ID(1) - 2 > 0 ? ZI_GROUP_ID(1) - 2 : 0;
  const zi_long k1 = ZI_GROUP_ID(1) + 2 < rows - 1 ? ZI_GROUP_ID(1) + 2 : rows - 1;
  const zi_long j0 = ZI_GROUP_ID(0) - 2 > 0 ? ZI_GROUP_ID(0) - 2 : 0;
  const zi_long j1 = ZI_GROUP_ID(0) + 2 < cols - 1 ? ZI_GROUP_ID(0) + 2 : cols - 1;
  for (zi_long kk = k0; kk <= k1; ++kk) {
    const zi_long by = sad_block_start(kk, height, blockSize);
    if (y < by || y >= by + blockSize)
      continue;
    for (zi_long jj = j0; jj <= j1; ++jj) {
      const zi_long bx = sad_block_start(jj, width, blockSize);
      if (x < bx || x >= bx + blockSize)
        continue;
      const float t = tent[(y - by) * blockSize + (x - bx)];
      coverage += t;
      const zi_long cell = kk * cols + jj;
      const float w = useWeights ? weights[weightsOffset + cell] : 1.0f;
      if (w == 0.0f)
        continue;
      ZI_GLOBAL const int *list = lists + listsOffset + cell * ZI_SAD_LIST_WORDS;
      for (zi_long e = 0; e < entries; ++e) {
        const int word = list[e];
        const float s = plane[(y + sad_list_dy(word)) * stride + x + sad_list_dx(word)];
        sum = (s * t) * w + sum;
      }
    }
  }
  dst[dstOffset + y * stride + x] = sum * (1.0f / ((float)count * coverage));
}

// The lattice average of step 1 of the pattern removal: the mean of the plane over the `count`
// offsets of table 0 from `tableOffset`. Inside the 24-pixel bands every displaced sample lies in
// the plane and the sum is scaled by 1 / count; in the bands (and wherever a displaced sample
// would leave the plane) only the samples inside count, 0 when none does.
ZI_KERNEL void sadOp0(ZI_GLOBAL const float *src, zi_long srcOffset, zi_long width, zi_long height, zi_long tableOffset,
                      zi_long count, ZI_GLOBAL float *dst, zi_long dstOffset, ZI_GLOBAL const int *patterns,
                      zi_long patternsOffset) {
  const zi_long x = ZI_GLOBAL_ID(0);
  const zi_long y = ZI_GROUP_ID(1);
  if (x >= width || y >= height)
    return;
  const zi_long n = count < ZI_SAD_PATTERN_SLOT_SIZE ? count : ZI_SAD_PATTERN_SLOT_SIZE;
  ZI_GLOBAL const int *dx = patterns + patternsOffset + tableOffset;
  ZI_GLOBAL const int *dy = dx + ZI_SAD_PATTERN_SLOTS;
  ZI_GLOBAL const float *p = src + srcOffset;
  const zi_long xa = ZI_SAD_PATTERN_REACH < width ? ZI_SAD_PATTERN_REACH : width;
  const zi_long xb = width - ZI_SAD_PATTERN_REACH > xa ? width - ZI_SAD_PATTERN_REACH : xa;
  int interior = y >= ZI_SAD_PATTERN_REACH && y < height - ZI_SAD_PATTERN_REACH && x >= xa && x < xb;
  for (zi_long i = 0; i < n && interior; ++i) {
    const zi_long ox = x + dx[i];
    const zi_long oy = y + dy[i];
    interior = ox >= 0 && ox < width && oy >= 0 && oy < height;
  }
  float sum = 0.0f;
  float result = 0.0f;
  if (interior) {
    for (zi_long i = 0; i < n; ++i)
      sum += p[(y + dy[i]) * width + x + dx[i]];
    result = sum * (1.0f / (float)n);
  } else {
    int used = 0;
    for (zi_long i = 0; i < n; ++i) {
      const zi_long ox = x + dx[i];
      const zi_long oy = y + dy[i];
      if (ox < 0 || ox >= width || oy < 0 || oy >= height)
        continue;
      sum += p[oy * width + ox];
      ++used;
    }
    result = used > 0 ? sum / (float)used : 0.0f;
  }
  dst[dstOffset + y * width + x] = result;
}
