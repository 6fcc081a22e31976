// Motion module kernels: the mirror steps of padded planes and the block search steps of the
// multi-frame filter. Buffers come as (base, offset in the kernel's unit) pairs.
//
// Mirroring reflects about the edge sample, which is not repeated: row -k = row k, row
// height - 1 + k = row height - 1 - k, and the same for columns. Stage 1 fills the margin rows
// over the pixel width (work item x, group row j: j < m the row -(j + 1), else the row
// height + j - m); stage 2 gets the plane moved back by m rows and the height grown by 2m, so it
// runs over the margin rows too and the corners reflect already reflected rows (work item x < m
// the column -(x + 1), else the column width + x - m).

// The rows of one work group of the column mirror stage.
#define ZI_MIRROR_TILE_HEIGHT 16

#define ZI_MIRROR_ROWS(T, plane, width, height, stride, margin)                                                        \
  const zi_long x = ZI_GLOBAL_ID(0);                                                                                   \
  const zi_long j = ZI_GROUP_ID(1);                                                                                    \
  if (x >= (width) || j >= 2 * (margin))                                                                               \
    return;                                                                                                            \
  const zi_long k = j < (margin) ? j + 1 : j - (margin) + 1;                                                           \
  const zi_long to = j < (margin) ? -k : (height) - 1 + k;                                                             \
  const zi_long from = j < (margin) ? k : (height) - 1 - k;                                                            \
  (plane)[to * (stride) + x] = (plane)[from * (stride) + x];

#define ZI_MIRROR_COLUMNS(T, plane, width, height, stride, margin)                                                     \
  const zi_long i = ZI_GLOBAL_ID(0);                                                                                   \
  const zi_long y = ZI_GLOBAL_ID(1);                                                                                   \
  if (i >= 2 * (margin) || y >= (height))                                                                              \
    return;                                                                                                            \
  const zi_long k = i < (margin) ? i + 1 : i - (margin) + 1;                                                           \
  const zi_long to = i < (margin) ? -k : (width) - 1 + k;                                                              \
  const zi_long from = i < (margin) ? k : (width) - 1 - k;                                                             \
  ZI_GLOBAL T *row = (plane) + y * (stride);                                                                           \
  row[to] = row[from];

// Byte planes: offset and stride in bytes.
ZI_KERNEL void mirrorStage1(ZI_GLOBAL zi_uchar *plane, zi_long offset, zi_long width, zi_long height, zi_long stride,
                            zi_long margin) {
  plane += offset;
  ZI_MIRROR_ROWS(zi_uchar, plane, width, height, stride, margin)
}

ZI_KERNEL void mirrorStage2(ZI_GLOBAL zi_uchar *plane, zi_long offset, zi_long width, zi_long height, zi_long stride,
                            zi_long margin) {
  plane += offset;
  ZI_MIRROR_COLUMNS(zi_uchar, plane, width, height, stride, margin)
}

// Float planes: offset in floats, stride in bytes.
ZI_KERNEL void mirrorByteStrideStage1(ZI_GLOBAL float *plane, zi_long offset, zi_long width, zi_long height,
                                      zi_long stride, zi_long margin) {
  plane += offset;
  const zi_long pitch = stride / 4;
  ZI_MIRROR_ROWS(float, plane, width, height, pitch, margin)
}

ZI_KERNEL void mirrorByteStrideStage2(ZI_GLOBAL float *plane, zi_long offset, zi_long width, zi_long height,
                                      zi_long stride, zi_long margin) {
  plane += offset;
  const zi_long pitch = stride / 4;
  ZI_MIRROR_COLUMNS(float, plane, width, height, pitch, margin)
}

// The block search of the multi-frame filter, one work item per 16 x 16 block. Each level keeps
// its blocks' state as 32-bit fields, field f of block b at f x fieldStride + b (the stride is the
// level's block count rounded up to 4); the host copies whole fields between the steps. Planes
// are byte planes with a mirrored margin of 8, given at pixel (0, 0) with their stride in bytes;
// a block may start up to 8 samples outside its level. Call order per level:
//   op5 positions and the cost at the prediction; copies: start -> search best, prediction kept;
//   op7 (prediction) search origin and first step 2; copy: block position -> reference;
//   op9 + op13 twice: one round of the step search (the eight offsets in order, a strictly smaller
//   cost replaces), then move and halve; copies: search position and best -> first result;
//   op14 the candidate more than 3 samples off the prediction, in range, with the strictly
//   smallest cost (first of equals); op15 its cost; op7 (candidate) its search origin; copy:
//   candidate cost -> search best; op9 + op13 twice; op16 the candidate replaces the first result
//   when 1.15 x its start > its best (the processor's double test, in integers) and it is strictly
//   better; op6 the decision
//   1.15 x best <= start (float); op8 the 32 x 32 window of undecided blocks on levels of at
//   least 32 x 32 and its start cost; op11 + op13 its step-1 round; op17 the final record (window
//   cost shifted right by 2); op19 the vectors of the next finer level (9 : 3 : 3 : 1, doubled,
//   truncated toward zero). op22 loads the starting vectors of the first level, op23 gathers
//   level 0's cost, dx, dy, x and y. SAD costs are integers and every comparison is the
//   processor's, so the records equal the processor search bit for bit.

#define ZI_NO_COST 0xFFFFFFFFu
#define ZI_REACH 8

// Field numbers of the per-block state.
#define ZI_F_X 0
#define ZI_F_Y 1
#define ZI_F_DX 2
#define ZI_F_DY 3
#define ZI_F_CDX 4
#define ZI_F_CDY 8
#define ZI_F_COST 12
#define ZI_F_START 13
#define ZI_F_PDX 14
#define ZI_F_PDY 15
#define ZI_F_SX 16
#define ZI_F_SY 17
#define ZI_F_SSTEP 18
#define ZI_F_SBEST 19
#define ZI_F_SFOUND 20
#define ZI_F_RX 21
#define ZI_F_RY 22
#define ZI_F_BX 23
#define ZI_F_BY 24
#define ZI_F_BEST 25
#define ZI_F_KEPT 26
#define ZI_F_START2 27
#define ZI_F_WX 28
#define ZI_F_WY 29
#define ZI_F_AMBIGUOUS 30
#define ZI_F_WINDOW 31

#define ZI_FIELD(f) s[(zi_long)(f) * fieldStride + b]
#define ZI_BLOCK_ITEM(count)                                                                                           \
  const zi_long b = ZI_GLOBAL_ID(0);                                                                                   \
  if (b >= (count))                                                                                                    \
    return;

ZI_DEVICE_FN unsigned int zi_block_sad(ZI_GLOBAL const zi_uchar *a, ZI_GLOBAL const zi_uchar *c, zi_long stride,
                                       zi_long size) {
  unsigned int sum = 0;
  for (zi_long j = 0; j < size; ++j)
    for (zi_long i = 0; i < size; ++i) {
      const int d = (int)a[j * stride + i] - (int)c[j * stride + i];
      sum += (unsigned int)(d < 0 ? -d : d);
    }
  return sum;
}

ZI_DEVICE_FN int zi_in_range(zi_long x, zi_long y, zi_long width, zi_long height, zi_long size) {
  return x >= -ZI_REACH && x <= width + ZI_REACH - size && y >= -ZI_REACH && y <= height + ZI_REACH - size;
}

ZI_DEVICE_FN int zi_offset_x(int k) {
  return k == 0 || k == 3 || k == 5 ? -1 : (k == 1 || k == 6 ? 0 : 1);
}

ZI_DEVICE_FN int zi_offset_y(int k) {
  return k < 3 ? -1 : (k < 5 ? 0 : 1);
}

// op5: positions min(16 c, width - 16), min(16 r, height - 16) and the cost at the prediction.
ZI_KERNEL void motionOp5(ZI_GLOBAL int *s, zi_long sOffset, ZI_GLOBAL const zi_uchar *n, zi_long nOffset,
                         ZI_GLOBAL const zi_uchar *c, zi_long cOffset, zi_long count, zi_long fieldStride,
                         zi_long blocksX, zi_long width, zi_long height, zi_long stride) {
  ZI_BLOCK_ITEM(count)
  s += sOffset;
  n += nOffset;
  c += cOffset;
  const zi_long cx = 16 * (b % blocksX), cy = 16 * (b / blocksX);
  const zi_long x = cx < width - 16 ? cx : width - 16;
  const zi_long y = cy < height - 16 ? cy : height - 16;
  ZI_FIELD(ZI_F_X) = (int)x;
  ZI_FIELD(ZI_F_Y) = (int)y;
  const zi_long px = x + ZI_FIELD(ZI_F_DX), py = y + ZI_FIELD(ZI_F_DY);
  unsigned int start = ZI_NO_COST;
  if (zi_in_range(px, py, width, height, 16))
    start = zi_block_sad(n + py * stride + px, c + y * stride + x, stride, 16);
  ZI_FIELD(ZI_F_START) = (int)start;
}

// op6: the decision between the search result and the prediction.
ZI_KERNEL void motionOp6(ZI_GLOBAL int *s, zi_long sOffset, zi_long count, zi_long fieldStride) {
  ZI_BLOCK_ITEM(count)
  s += sOffset;
  const unsigned int best = (unsigned int)ZI_FIELD(ZI_F_BEST);
  const unsigned int start = (unsigned int)ZI_FIELD(ZI_F_START);
  ZI_FIELD(ZI_F_AMBIGUOUS) = 0;
  if (best == ZI_NO_COST) {
    ZI_FIELD(ZI_F_COST) = (int)ZI_NO_COST;
  } else if (1.15f * (float)best <= (float)start) {
    ZI_FIELD(ZI_F_DX) = ZI_FIELD(ZI_F_BX) - ZI_FIELD(ZI_F_X);
    ZI_FIELD(ZI_F_DY) = ZI_FIELD(ZI_F_BY) - ZI_FIELD(ZI_F_Y);
    ZI_FIELD(ZI_F_COST) = (int)best;
  } else {
    ZI_FIELD(ZI_F_COST) = (int)start;
    ZI_FIELD(ZI_F_AMBIGUOUS) = 1;
  }
}

// op7: the search origin (mode 0 the prediction, mode 1 the kept candidate) and the first step 2;
// an origin out of range searches nothing.
ZI_KERNEL void motionOp7(ZI_GLOBAL int *s, zi_long sOffset, zi_long count, zi_long fieldStride, zi_long mode,
                         zi_long width, zi_long height) {
  ZI_BLOCK_ITEM(count)
  s += sOffset;
  const int kept = ZI_FIELD(ZI_F_KEPT);
  ZI_FIELD(ZI_F_SFOUND) = -1;
  if (mode == 1 && kept < 0) {
    ZI_FIELD(ZI_F_SSTEP) = 0;
    return;
  }
  const int dx = mode == 0 ? ZI_FIELD(ZI_F_PDX) : ZI_FIELD(ZI_F_CDX + kept);
  const int dy = mode == 0 ? ZI_FIELD(ZI_F_PDY) : ZI_FIELD(ZI_F_CDY + kept);
  const zi_long x = (zi_long)ZI_FIELD(ZI_F_X) + dx, y = (zi_long)ZI_FIELD(ZI_F_Y) + dy;
  ZI_FIELD(ZI_F_SX) = (int)x;
  ZI_FIELD(ZI_F_SY) = (int)y;
  ZI_FIELD(ZI_F_SSTEP) = zi_in_range(x, y, width, height, 16) ? 2 : 0;
}

// op8: the 32 x 32 window of an undecided block, its search origin and start cost.
ZI_KERNEL void motionOp8(ZI_GLOBAL int *s, zi_long sOffset, ZI_GLOBAL const zi_uchar *n, zi_long nOffset,
                         ZI_GLOBAL const zi_uchar *c, zi_long cOffset, zi_long count, zi_long fieldStride,
                         zi_long width, zi_long height, zi_long stride) {
  ZI_BLOCK_ITEM(count)
  s += sOffset;
  n += nOffset;
  c += cOffset;
  ZI_FIELD(ZI_F_SSTEP) = 0;
  ZI_FIELD(ZI_F_SFOUND) = -1;
  ZI_FIELD(ZI_F_WINDOW) = 0;
  if (ZI_FIELD(ZI_F_AMBIGUOUS) == 0 || width < 32 || height < 32)
    return;
  const zi_long left = (zi_long)ZI_FIELD(ZI_F_X) - ZI_REACH, top = (zi_long)ZI_FIELD(ZI_F_Y) - ZI_REACH;
  const zi_long wx = left > width - 32 ? width - 32 : (left > 0 ? left : 0);
  const zi_long wy = top > height - 32 ? height - 32 : (top > 0 ? top : 0);
  ZI_FIELD(ZI_F_WX) = (int)wx;
  ZI_FIELD(ZI_F_WY) = (int)wy;
  ZI_FIELD(ZI_F_RX) = (int)wx;
  ZI_FIELD(ZI_F_RY) = (int)wy;
  const zi_long x = wx + ZI_FIELD(ZI_F_DX), y = wy + ZI_FIELD(ZI_F_DY);
  ZI_FIELD(ZI_F_SX) = (int)x;
  ZI_FIELD(ZI_F_SY) = (int)y;
  if (!zi_in_range(x, y, width, height, 32))
    return;
  ZI_FIELD(ZI_F_SBEST) = (int)zi_block_sad(n + y * stride + x, c + wy * stride + wx, stride, 32);
  ZI_FIELD(ZI_F_SSTEP) = 1;
  ZI_FIELD(ZI_F_WINDOW) = 1;
}

// One round of the step search of `size` around the search position against the reference.
ZI_DEVICE_FN void zi_search_round(ZI_GLOBAL int *s, zi_long b, zi_long fieldStride, ZI_GLOBAL const zi_uchar *n,
                                  ZI_GLOBAL const zi_uchar *c, zi_long width, zi_long height, zi_long stride,
                                  zi_long size) {
  const zi_long step = ZI_FIELD(ZI_F_SSTEP);
  if (step <= 0)
    return;
  const zi_long x = ZI_FIELD(ZI_F_SX), y = ZI_FIELD(ZI_F_SY);
  ZI_GLOBAL const zi_uchar *reference = c + (zi_long)ZI_FIELD(ZI_F_RY) * stride + ZI_FIELD(ZI_F_RX);
  unsigned int best = (unsigned int)ZI_FIELD(ZI_F_SBEST);
  int found = -1;
  for (int k = 0; k < 8; ++k) {
    const zi_long px = x + step * zi_offset_x(k), py = y + step * zi_offset_y(k);
    if (!zi_in_range(px, py, width, height, size))
      continue;
    const unsigned int cost = zi_block_sad(n + py * stride + px, reference, stride, size);
    if (cost < best) {
      best = cost;
      found = k;
    }
  }
  ZI_FIELD(ZI_F_SBEST) = (int)best;
  ZI_FIELD(ZI_F_SFOUND) = found;
}

// op9: a round of the 16 x 16 search.
ZI_KERNEL void motionOp9(ZI_GLOBAL int *s, zi_long sOffset, ZI_GLOBAL const zi_uchar *n, zi_long nOffset,
                         ZI_GLOBAL const zi_uchar *c, zi_long cOffset, zi_long count, zi_long fieldStride,
                         zi_long width, zi_long height, zi_long stride) {
  ZI_BLOCK_ITEM(count)
  zi_search_round(s + sOffset, b, fieldStride, n + nOffset, c + cOffset, width, height, stride, 16);
}

// op11: a round of the 32 x 32 window search.
ZI_KERNEL void motionOp11(ZI_GLOBAL int *s, zi_long sOffset, ZI_GLOBAL const zi_uchar *n, zi_long nOffset,
                          ZI_GLOBAL const zi_uchar *c, zi_long cOffset, zi_long count, zi_long fieldStride,
                          zi_long width, zi_long height, zi_long stride) {
  ZI_BLOCK_ITEM(count)
  zi_search_round(s + sOffset, b, fieldStride, n + nOffset, c + cOffset, width, height, stride, 32);
}

// op13: move to the offset a round found, halve the step.
ZI_KERNEL void motionOp13(ZI_GLOBAL int *s, zi_long sOffset, zi_long count, zi_long fieldStride) {
  ZI_BLOCK_ITEM(count)
  s += sOffset;
  const int step = ZI_FIELD(ZI_F_SSTEP);
  if (step <= 0)
    return;
  const int found = ZI_FIELD(ZI_F_SFOUND);
  if (found >= 0) {
    ZI_FIELD(ZI_F_SX) += step * zi_offset_x(found);
    ZI_FIELD(ZI_F_SY) += step * zi_offset_y(found);
  }
  ZI_FIELD(ZI_F_SSTEP) = step / 2;
  ZI_FIELD(ZI_F_SFOUND) = -1;
}

// op14: the candidate worth a search of its own: more than 3 samples off the prediction in either
// direction, in range, the strictly smallest cost (the first of equals); -1 for none.
ZI_KERNEL void motionOp14(ZI_GLOBAL int *s, zi_long sOffset, ZI_GLOBAL const zi_uchar *n, zi_long nOffset,
                          ZI_GLOBAL const zi_uchar *c, zi_long cOffset, zi_long count, zi_long fieldStride,
                          zi_long width, zi_long height, zi_long stride) {
  ZI_BLOCK_ITEM(count)
  s += sOffset;
  n += nOffset;
  c += cOffset;
  const zi_long x = ZI_FIELD(ZI_F_X), y = ZI_FIELD(ZI_F_Y);
  const zi_long dx = ZI_FIELD(ZI_F_PDX), dy = ZI_FIELD(ZI_F_PDY);
  int kept = -1;
  unsigned int keptCost = ZI_NO_COST;
  for (int i = 0; i < 4; ++i) {
    const zi_long cdx = ZI_FIELD(ZI_F_CDX + i), cdy = ZI_FIELD(ZI_F_CDY + i);
    const zi_long ox = cdx - dx, oy = cdy - dy;
    if ((ox < 0 ? -ox : ox) <= 3 && (oy < 0 ? -oy : oy) <= 3)
      continue;
    const zi_long cx = x + cdx, cy = y + cdy;
    if (cx < -ZI_REACH || cx > width - ZI_REACH || cy < -ZI_REACH || cy > height - ZI_REACH)
      continue;
    const unsigned int cost = zi_block_sad(n + cy * stride + cx, c + y * stride + x, stride, 16);
    if (kept < 0 || cost < keptCost) {
      kept = i;
      keptCost = cost;
    }
  }
  ZI_FIELD(ZI_F_KEPT) = kept;
}

// op15: the kept candidate's cost, the start of its search.
ZI_KERNEL void motionOp15(ZI_GLOBAL int *s, zi_long sOffset, ZI_GLOBAL const zi_uchar *n, zi_long nOffset,
                          ZI_GLOBAL const zi_uchar *c, zi_long cOffset, zi_long count, zi_long fieldStride,
                          zi_long stride) {
  ZI_BLOCK_ITEM(count)
  s += sOffset;
  n += nOffset;
  c += cOffset;
  const int kept = ZI_FIELD(ZI_F_KEPT);
  unsigned int start = ZI_NO_COST;
  if (kept >= 0) {
    const zi_long x = ZI_FIELD(ZI_F_X), y = ZI_FIELD(ZI_F_Y);
    const zi_long cx = x + ZI_FIELD(ZI_F_CDX + kept), cy = y + ZI_FIELD(ZI_F_CDY + kept);
    start = zi_block_sad(n + cy * stride + cx, c + y * stride + x, stride, 16);
  }
  ZI_FIELD(ZI_F_START2) = (int)start;
}

// The processor's 1.15 * double(start) > double(best) without doubles, which many devices lack:
// the double 1.15 is 2M / 2^53 (2M below), so the rounded product exceeds the integer best exactly
// when start x 2M exceeds best x 2^53 plus half an ulp of best (2^k, k the top bit of best; a tie
// rounds to best, whose last mantissa bit is 0).
ZI_DEVICE_FN int zi_clear_win(unsigned int start, unsigned int best) {
  const zi_ulong twiceMantissa = 10358279142952140UL;
  const zi_ulong sa = (zi_ulong)start * (twiceMantissa >> 32);
  const zi_ulong sb = (zi_ulong)start * (twiceMantissa & 0xFFFFFFFFUL);
  const zi_ulong lo = (sa << 32) + sb;
  const zi_ulong hi = (sa >> 32) + (lo < sb ? 1 : 0);
  if (best == 0)
    return hi != 0 || lo != 0;
  int k = 31;
  while (((best >> k) & 1u) == 0)
    --k;
  const zi_ulong rlo = ((zi_ulong)best << 53) + ((zi_ulong)1 << k);
  const zi_ulong rhi = (zi_ulong)best >> 11;
  return hi > rhi || (hi == rhi && lo > rlo);
}

// op16: the candidate's result replaces the first when its search moved clearly and it is better.
ZI_KERNEL void motionOp16(ZI_GLOBAL int *s, zi_long sOffset, zi_long count, zi_long fieldStride) {
  ZI_BLOCK_ITEM(count)
  s += sOffset;
  if (ZI_FIELD(ZI_F_KEPT) < 0)
    return;
  const unsigned int best2 = (unsigned int)ZI_FIELD(ZI_F_SBEST);
  const unsigned int start2 = (unsigned int)ZI_FIELD(ZI_F_START2);
  if (best2 != ZI_NO_COST && zi_clear_win(start2, best2) && best2 < (unsigned int)ZI_FIELD(ZI_F_BEST)) {
    ZI_FIELD(ZI_F_BEST) = (int)best2;
    ZI_FIELD(ZI_F_BX) = ZI_FIELD(ZI_F_SX);
    ZI_FIELD(ZI_F_BY) = ZI_FIELD(ZI_F_SY);
  }
}

// op17: the window search's result, back on the 16 x 16 scale.
ZI_KERNEL void motionOp17(ZI_GLOBAL int *s, zi_long sOffset, zi_long count, zi_long fieldStride) {
  ZI_BLOCK_ITEM(count)
  s += sOffset;
  if (ZI_FIELD(ZI_F_WINDOW) == 0)
    return;
  const unsigned int best = (unsigned int)ZI_FIELD(ZI_F_SBEST);
  if (best == ZI_NO_COST)
    return;
  ZI_FIELD(ZI_F_DX) = ZI_FIELD(ZI_F_SX) - ZI_FIELD(ZI_F_WX);
  ZI_FIELD(ZI_F_DY) = ZI_FIELD(ZI_F_SY) - ZI_FIELD(ZI_F_WY);
  ZI_FIELD(ZI_F_COST) = (int)(best >> 2);
}

// op19: prediction and candidates of each block of the finer level from its four nearest parents.
ZI_KERNEL void motionOp19(ZI_GLOBAL const int *p, zi_long pOffset, ZI_GLOBAL int *s, zi_long sOffset,
                          zi_long parentsX, zi_long parentsY, zi_long parentStride, zi_long childrenX,
                          zi_long childrenY, zi_long fieldStride) {
  const zi_long b = ZI_GLOBAL_ID(0);
  if (b >= childrenX * childrenY)
    return;
  p += pOffset;
  s += sOffset;
  const zi_long i = b / childrenX, j = b % childrenX;
  const zi_long pr = i / 2 < parentsY - 1 ? i / 2 : parentsY - 1;
  const zi_long nr = (i & 1) != 0 ? (pr + 1 < parentsY - 1 ? pr + 1 : parentsY - 1) : (pr - 1 > 0 ? pr - 1 : 0);
  const zi_long pc = j / 2 < parentsX - 1 ? j / 2 : parentsX - 1;
  const zi_long nc = (j & 1) != 0 ? (pc + 1 < parentsX - 1 ? pc + 1 : parentsX - 1) : (pc - 1 > 0 ? pc - 1 : 0);
  const zi_long four[4] = {pr * parentsX + pc, pr * parentsX + nc, nr * parentsX + pc, nr * parentsX + nc};
  int vx[4], vy[4];
  for (int k = 0; k < 4; ++k) {
    vx[k] = p[(zi_long)ZI_F_DX * parentStride + four[k]];
    vy[k] = p[(zi_long)ZI_F_DY * parentStride + four[k]];
  }
  ZI_FIELD(ZI_F_DX) = (18 * vx[0] + 6 * vx[1] + 6 * vx[2] + 2 * vx[3]) / 16;
  ZI_FIELD(ZI_F_DY) = (18 * vy[0] + 6 * vy[1] + 6 * vy[2] + 2 * vy[3]) / 16;
  for (int k = 0; k < 4; ++k) {
    ZI_FIELD(ZI_F_CDX + k) = 2 * vx[k];
    ZI_FIELD(ZI_F_CDY + k) = 2 * vy[k];
  }
}

// op22: the first level's predictions and candidates from the exchange buffer (count dx, count dy,
// four candidate dx per block, four candidate dy per block), or zeros on the coarsest level.
ZI_KERNEL void motionOp22(ZI_GLOBAL int *s, zi_long sOffset, ZI_GLOBAL const int *e, zi_long eOffset, zi_long count,
                          zi_long fieldStride, zi_long coarsest) {
  ZI_BLOCK_ITEM(count)
  s += sOffset;
  e += eOffset;
  ZI_FIELD(ZI_F_DX) = coarsest ? 0 : e[b];
  ZI_FIELD(ZI_F_DY) = coarsest ? 0 : e[count + b];
  for (int k = 0; k < 4; ++k) {
    ZI_FIELD(ZI_F_CDX + k) = coarsest ? 0 : e[2 * count + 4 * b + k];
    ZI_FIELD(ZI_F_CDY + k) = coarsest ? 0 : e[6 * count + 4 * b + k];
  }
}

// op23: level 0's cost, dx, dy, x and y, each as count values in block order.
ZI_KERNEL void motionOp23(ZI_GLOBAL const int *s, zi_long sOffset, ZI_GLOBAL int *e, zi_long eOffset, zi_long count,
                          zi_long fieldStride) {
  ZI_BLOCK_ITEM(count)
  s += sOffset;
  e += eOffset;
  e[b] = ZI_FIELD(ZI_F_COST);
  e[count + b] = ZI_FIELD(ZI_F_DX);
  e[2 * count + b] = ZI_FIELD(ZI_F_DY);
  e[3 * count + b] = ZI_FIELD(ZI_F_X);
  e[4 * count + b] = ZI_FIELD(ZI_F_Y);
}
