// Filter module kernels: column, row and fused 3 x 3 box means, box means along the digital lines
// of a direction, and the per-element direction steps. Buffers come as (base, offset in floats;
// in bytes for byte index planes) pairs. Window positions outside the plane count as 0 with the
// divisor 2r + 1, except in box3x3, which repeats the end samples. Sums run in window order.

ZI_DEVICE_FN float zi_window_scale(zi_long r) {
  return 1.0f / (float)(2 * r + 1);
}

// The mean of column x's window around row y (squares first for kind 1).
ZI_DEVICE_FN float zi_column_mean(ZI_GLOBAL const float *src, zi_long width, zi_long height, zi_long x, zi_long y,
                                  zi_long r, int squares) {
  const zi_long first = y - r > 0 ? y - r : 0;
  const zi_long last = y + r < height - 1 ? y + r : height - 1;
  float sum = 0.0f;
  for (zi_long j = first; j <= last; ++j) {
    const float v = src[j * width + x];
    sum += squares ? v * v : v;
  }
  return sum * zi_window_scale(r);
}

ZI_DEVICE_FN float zi_row_mean(ZI_GLOBAL const float *row, zi_long width, zi_long x, zi_long r, int squares) {
  const zi_long first = x - r > 0 ? x - r : 0;
  const zi_long last = x + r < width - 1 ? x + r : width - 1;
  float sum = 0.0f;
  for (zi_long i = first; i <= last; ++i) {
    const float v = row[i];
    sum += squares ? v * v : v;
  }
  return sum * zi_window_scale(r);
}

// Column passes: work item x covers rows [tile x tileHeight, +tileHeight) of column x.
#define ZI_TILE_COLUMN(width, height, tileHeight)                                                                      \
  const zi_long x = ZI_GLOBAL_ID(0);                                                                                   \
  if (x >= (width))                                                                                                    \
    return;                                                                                                            \
  const zi_long rowBegin = ZI_GROUP_ID(1) * (tileHeight);                                                              \
  const zi_long rowEnd = rowBegin + (tileHeight) < (height) ? rowBegin + (tileHeight) : (height);

ZI_KERNEL void filterColumns(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst, zi_long dstOffset,
                             zi_long width, zi_long height, zi_long tileHeight, zi_long r) {
  ZI_TILE_COLUMN(width, height, tileHeight)
  src += srcOffset;
  dst += dstOffset;
  for (zi_long y = rowBegin; y < rowEnd; ++y)
    dst[y * width + x] = zi_column_mean(src, width, height, x, y, r, 0);
}

ZI_KERNEL void filterColumnsKind2(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst,
                                  zi_long dstOffset, float s, zi_long width, zi_long height, zi_long tileHeight,
                                  zi_long r) {
  ZI_TILE_COLUMN(width, height, tileHeight)
  src += srcOffset;
  dst += dstOffset;
  for (zi_long y = rowBegin; y < rowEnd; ++y)
    dst[y * width + x] = s * sqrt(ZI_FABS(zi_column_mean(src, width, height, x, y, r, 0)));
}

// The 3 x 3 passes as rows then columns of radius 1: the row means of rows y - 1, y, y + 1 slide
// down the tile. Kind 0 the mean, 1 the mean of the squares; `repeat` takes the end samples for
// positions outside the plane instead of 0.
ZI_DEVICE_FN float zi_row3(ZI_GLOBAL const float *src, zi_long width, zi_long height, zi_long x, zi_long y,
                           int squares, int repeat) {
  if (y < 0 || y >= height) {
    if (!repeat)
      return 0.0f;
    y = y < 0 ? 0 : height - 1;
  }
  ZI_GLOBAL const float *row = src + y * width;
  const float third = 1.0f / 3.0f;
  float a = x > 0 ? row[x - 1] : (repeat ? row[0] : 0.0f);
  float b = row[x];
  float c = x + 1 < width ? row[x + 1] : (repeat ? row[width - 1] : 0.0f);
  if (squares) {
    a = a * a;
    b = b * b;
    c = c * c;
  }
  return ((a + b) + c) * third;
}

ZI_DEVICE_FN void zi_box3_tile(ZI_GLOBAL const float *src, ZI_GLOBAL float *dst, zi_long width, zi_long height,
                               zi_long x, zi_long rowBegin, zi_long rowEnd, int squares, int repeat, int root,
                               float s) {
  const float third = 1.0f / 3.0f;
  float above = zi_row3(src, width, height, x, rowBegin - 1, squares, repeat);
  float here = zi_row3(src, width, height, x, rowBegin, squares, repeat);
  for (zi_long y = rowBegin; y < rowEnd; ++y) {
    const float below = zi_row3(src, width, height, x, y + 1, squares, repeat);
    float v = ((above + here) + below) * third;
    if (root == 1)
      v = sqrt(v);
    else if (root == 2)
      v = s * sqrt(ZI_FABS(v));
    dst[y * width + x] = v;
    above = here;
    here = below;
  }
}

ZI_KERNEL void filterRadius1(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst, zi_long dstOffset,
                             zi_long width, zi_long height, zi_long tileHeight) {
  ZI_TILE_COLUMN(width, height, tileHeight)
  zi_box3_tile(src + srcOffset, dst + dstOffset, width, height, x, rowBegin, rowEnd, 0, 0, 0, 1.0f);
}

ZI_KERNEL void rootOfFilteredSquareRadius1(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst,
                                           zi_long dstOffset, zi_long width, zi_long height, zi_long tileHeight) {
  ZI_TILE_COLUMN(width, height, tileHeight)
  zi_box3_tile(src + srcOffset, dst + dstOffset, width, height, x, rowBegin, rowEnd, 1, 0, 1, 1.0f);
}

ZI_KERNEL void scaledRootOfFilteredRadius1(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst,
                                           zi_long dstOffset, float s, zi_long width, zi_long height,
                                           zi_long tileHeight) {
  ZI_TILE_COLUMN(width, height, tileHeight)
  zi_box3_tile(src + srcOffset, dst + dstOffset, width, height, x, rowBegin, rowEnd, 0, 0, 2, s);
}

ZI_KERNEL void box3x3(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst, zi_long dstOffset,
                      zi_long width, zi_long height, zi_long tileHeight) {
  ZI_TILE_COLUMN(width, height, tileHeight)
  zi_box3_tile(src + srcOffset, dst + dstOffset, width, height, x, rowBegin, rowEnd, 0, 1, 0, 1.0f);
}

// Row passes: one work item per output sample, group row y the plane's row y.
#define ZI_ROW_SAMPLE(width, height)                                                                                   \
  const zi_long x = ZI_GLOBAL_ID(0);                                                                                   \
  const zi_long y = ZI_GROUP_ID(1);                                                                                    \
  if (x >= (width) || y >= (height))                                                                                   \
    return;

ZI_KERNEL void filterRows(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst, zi_long dstOffset,
                          zi_long width, zi_long height, zi_long r) {
  ZI_ROW_SAMPLE(width, height)
  dst[dstOffset + y * width + x] = zi_row_mean(src + srcOffset + y * width, width, x, r, 0);
}

ZI_KERNEL void filterRowsKind1(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst, zi_long dstOffset,
                               zi_long width, zi_long height, zi_long r) {
  ZI_ROW_SAMPLE(width, height)
  dst[dstOffset + y * width + x] = zi_row_mean(src + srcOffset + y * width, width, x, r, 1);
}

ZI_KERNEL void filterRowsRadius1(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst,
                                 zi_long dstOffset, zi_long width, zi_long height) {
  ZI_ROW_SAMPLE(width, height)
  dst[dstOffset + y * width + x] = zi_row3(src + srcOffset, width, height, x, y, 0, 0);
}

ZI_KERNEL void filterRowsKind1Radius1(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst,
                                      zi_long dstOffset, zi_long width, zi_long height) {
  ZI_ROW_SAMPLE(width, height)
  dst[dstOffset + y * width + x] = zi_row3(src + srcOffset, width, height, x, y, 1, 0);
}

// Digital lines of a slanted direction: along the major axis (the rows when `shallow`, else the
// columns) step i moves the line by d(i) = round(i x t + 0.26) across it, mirrored steps running
// from the far border. The window is the 2r + 1 steps around the sample on its own line; steps
// that leave the plane count as 0.
ZI_DEVICE_FN zi_long zi_line_offset(zi_long i, float t) {
  const float p = (float)i * t;
  return (zi_long)ZI_RINT(p + 0.26f);
}

ZI_DEVICE_FN float zi_line_mean(ZI_GLOBAL const float *src, zi_long width, zi_long height, zi_long x, zi_long y,
                                zi_long r, float t, zi_long shallow, zi_long mirrored) {
  const zi_long steps = shallow ? width : height;
  const zi_long across = shallow ? height : width;
  const zi_long along = shallow ? x : y;
  const zi_long step = mirrored ? steps - 1 - along : along;
  const zi_long line = (shallow ? y : x) - zi_line_offset(step, t);
  const zi_long first = step - r > 0 ? step - r : 0;
  const zi_long last = step + r < steps - 1 ? step + r : steps - 1;
  float sum = 0.0f;
  for (zi_long j = first; j <= last; ++j) {
    const zi_long cross = line + zi_line_offset(j, t);
    if (cross < 0 || cross >= across)
      continue;
    const zi_long major = mirrored ? steps - 1 - j : j;
    sum += shallow ? src[cross * width + major] : src[major * width + cross];
  }
  return sum * zi_window_scale(r);
}

// Work items past the plane's width (the launch spans at least 128 columns) do nothing.
ZI_KERNEL void directionalGeneral(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst,
                                  zi_long dstOffset, float t, zi_long width, zi_long height, zi_long r,
                                  zi_long shallow, zi_long mirrored) {
  ZI_ROW_SAMPLE(width, height)
  dst[dstOffset + y * width + x] = zi_line_mean(src + srcOffset, width, height, x, y, r, t, shallow, mirrored);
}

// The tuned kernels of the tabulated directions: the same lines, with the slope t a ratio of small
// integers. Group row b covers one band of rows of the plane, crossed by the shallow lines and run
// along by the steep ones; each work item walks the part of one line that lies in the band with a
// running sum, so that an output costs two reads instead of 2r + 1. The work items stride over the
// band's lines, so any group count in x covers them.

// The sample at step j of the line through `line` at step 0; 0 off the plane, which is never read.
ZI_DEVICE_FN float zi_tuned_sample(ZI_GLOBAL const float *src, zi_long width, zi_long steps, zi_long across,
                                   zi_long line, zi_long j, float t, int shallow, int mirrored) {
  if (j < 0 || j >= steps)
    return 0.0f;
  const zi_long cross = line + zi_line_offset(j, t);
  if (cross < 0 || cross >= across)
    return 0.0f;
  const zi_long major = mirrored ? steps - 1 - j : j;
  return shallow ? src[cross * width + major] : src[major * width + cross];
}

// The first step in [0, steps] whose offset reaches v (steps when none does): an estimate from the
// slope (t >= 1/4), then corrected on the offsets themselves.
ZI_DEVICE_FN zi_long zi_first_step_reaching(zi_long v, float t, zi_long steps) {
  if (v <= 0)
    return 0;
  zi_long i = (zi_long)(((float)v - 0.76f) / t);
  i = i < 0 ? 0 : (i > steps ? steps : i);
  while (i > 0 && zi_line_offset(i - 1, t) >= v)
    --i;
  while (i < steps && zi_line_offset(i, t) < v)
    ++i;
  return i;
}

// Steps first..last of a line, all on the plane: the window sum of the first, then one sample in
// and one out per step. Window steps beyond the line's ends and off the plane count as 0.
ZI_DEVICE_FN void zi_tuned_walk(ZI_GLOBAL const float *src, ZI_GLOBAL float *dst, zi_long width, zi_long steps,
                                zi_long across, zi_long line, zi_long first, zi_long last, zi_long r, float t,
                                int shallow, int mirrored) {
  const zi_long reach = (r < 0 || r > steps) ? steps : r;
  const zi_long from = first - reach > 0 ? first - reach : 0;
  const zi_long to = first + reach < steps - 1 ? first + reach : steps - 1;
  float sum = 0.0f;
  for (zi_long j = from; j <= to; ++j)
    sum += zi_tuned_sample(src, width, steps, across, line, j, t, shallow, mirrored);
  const float scale = zi_window_scale(r);
  for (zi_long i = first; i <= last; ++i) {
    const zi_long cross = line + zi_line_offset(i, t);
    const zi_long major = mirrored ? steps - 1 - i : i;
    dst[shallow ? cross * width + major : major * width + cross] = sum * scale;
    if (i < last)
      sum = (sum + zi_tuned_sample(src, width, steps, across, line, i + reach + 1, t, shallow, mirrored)) -
            zi_tuned_sample(src, width, steps, across, line, i - reach, t, shallow, mirrored);
  }
}

// One band: steps [s0, s1) by cross offsets [c0, c1), the whole plane along the other axis. The
// lines through it start at offsets from c0 less their shift at its last step to c1 - 1 less their
// shift at its first; each line holds the band's part of itself.
ZI_DEVICE_FN void zi_tuned_band(ZI_GLOBAL const float *src, ZI_GLOBAL float *dst, zi_long width, zi_long steps,
                                zi_long across, zi_long s0, zi_long s1, zi_long c0, zi_long c1, zi_long r, float t,
                                int shallow, int mirrored) {
  const zi_long lowest = c0 - zi_line_offset(s1 - 1, t);
  const zi_long count = c1 - zi_line_offset(s0, t) - lowest;
  for (zi_long k = ZI_GLOBAL_ID(0); k < count; k += ZI_GLOBAL_SIZE(0)) {
    const zi_long line = lowest + k;
    const zi_long enters = zi_first_step_reaching(c0 - line, t, steps);
    const zi_long leaves = zi_first_step_reaching(c1 - line, t, steps);
    const zi_long first = enters > s0 ? enters : s0;
    const zi_long last = (leaves < s1 ? leaves : s1) - 1;
    if (first <= last)
      zi_tuned_walk(src, dst, width, steps, across, line, first, last, r, t, shallow, mirrored);
  }
}

// Shallow lines (t < 1): group row b takes the rows [b x band, +band) across all steps.
ZI_DEVICE_FN void zi_tuned_shallow(ZI_GLOBAL const float *src, ZI_GLOBAL float *dst, zi_long width, zi_long height,
                                   zi_long r, float t, int mirrored, zi_long band) {
  const zi_long top = ZI_GROUP_ID(1) * band;
  if (top < height)
    zi_tuned_band(src, dst, width, width, height, 0, width, top, top + band < height ? top + band : height, r, t, 1,
                  mirrored);
}

// Steep lines (t <= 1): group row b takes the steps (rows) [b x band, +band) across all columns.
ZI_DEVICE_FN void zi_tuned_steep(ZI_GLOBAL const float *src, ZI_GLOBAL float *dst, zi_long width, zi_long height,
                                 zi_long r, float t, int mirrored, zi_long band) {
  const zi_long begin = ZI_GROUP_ID(1) * band;
  if (begin < height)
    zi_tuned_band(src, dst, width, height, width, begin, begin + band < height ? begin + band : height, 0, width, r,
                  t, 0, mirrored);
}

// Step (dx, dy) of the tabulated directions, dy > 0. Shallow (|dx| > dy): s is dy and the bands are
// dy x param2 / |dx| rows, the rise of a line over param2 steps; steep: s is dx / dy and the bands
// are param2 steps. param1 is the launch's group width.
ZI_KERNEL void directionalTuned(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst,
                                zi_long dstOffset, float s, zi_long width, zi_long height, zi_long r, zi_long dx,
                                zi_long dy, zi_long param1, zi_long param2) {
  const zi_long run = dx < 0 ? -dx : dx;
  const int mirrored = dx < 0;
  if (run > dy) {
    const zi_long rows = dy * param2 / run;
    zi_tuned_shallow(src + srcOffset, dst + dstOffset, width, height, r, s / (float)run, mirrored,
                     rows > 0 ? rows : 1);
  } else {
    zi_tuned_steep(src + srcOffset, dst + dstOffset, width, height, r, ZI_FABS(s), mirrored,
                   param2 > 0 ? param2 : 1);
  }
}

// The diagonals (1, 1) and (-1, 1): steep lines of slope |s| = 1 in bands of param2 rows.
ZI_KERNEL void directionalTunedDiagonal(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst,
                                        zi_long dstOffset, float s, zi_long width, zi_long height, zi_long r,
                                        zi_long dx, zi_long param1, zi_long param2) {
  zi_tuned_steep(src + srcOffset, dst + dstOffset, width, height, r, ZI_FABS(s), dx < 0, param2 > 0 ? param2 : 1);
}

// Radius 1 along 45 degrees: the lines step one column right per row down (d(i) = i on the
// columns' axis), summed in the general kernel's step order.
ZI_KERNEL void diagonal45Radius1(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst,
                                 zi_long dstOffset, zi_long width, zi_long height) {
  ZI_ROW_SAMPLE(width, height)
  src += srcOffset;
  float sum = 0.0f;
  if (x > 0 && y > 0)
    sum += src[(y - 1) * width + x - 1];
  sum += src[y * width + x];
  if (x + 1 < width && y + 1 < height)
    sum += src[(y + 1) * width + x + 1];
  dst[dstOffset + y * width + x] = sum * zi_window_scale(1);
}

// Radius 1 along 135 degrees: one column left per row down; mirrored steps run from the last row.
ZI_KERNEL void diagonal135Radius1(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst,
                                  zi_long dstOffset, zi_long width, zi_long height) {
  ZI_ROW_SAMPLE(width, height)
  src += srcOffset;
  float sum = 0.0f;
  if (x > 0 && y + 1 < height)
    sum += src[(y + 1) * width + x - 1];
  sum += src[y * width + x];
  if (x + 1 < width && y > 0)
    sum += src[(y - 1) * width + x + 1];
  dst[dstOffset + y * width + x] = sum * zi_window_scale(1);
}

// Direction steps: one element per work item; index planes of bytes or of floats.
#define ZI_DIRECTION_ELEMENT(n)                                                                                        \
  const zi_long i = ZI_GLOBAL_ID(0);                                                                                   \
  if (i >= (zi_long)(n))                                                                                               \
    return;

// From 0 and index 0, a response >= the maximum takes over: the later direction wins ties and an
// all-negative element gives 0, 0.
#define ZI_MAX_OVER_DIRECTIONS(index_type)                                                                             \
  ZI_DIRECTION_ELEMENT(n)                                                                                              \
  float m = 0.0f;                                                                                                      \
  zi_long best = 0;                                                                                                    \
  for (zi_long d = 0; d < count; ++d) {                                                                                \
    const float v = stacked[stackedOffset + i + d * step];                                                             \
    if (v >= m) {                                                                                                      \
      m = v;                                                                                                           \
      best = d;                                                                                                        \
    }                                                                                                                  \
  }                                                                                                                    \
  index[indexOffset + i] = (index_type)best;                                                                           \
  maximum[maximumOffset + i] = m;

ZI_KERNEL void maxOverDirections(ZI_GLOBAL const float *stacked, zi_long stackedOffset, ZI_GLOBAL zi_uchar *index,
                                 zi_long indexOffset, ZI_GLOBAL float *maximum, zi_long maximumOffset, zi_long n,
                                 zi_long step, zi_long count) {
  ZI_MAX_OVER_DIRECTIONS(zi_uchar)
}

ZI_KERNEL void maxOverDirectionsFloatIndex(ZI_GLOBAL const float *stacked, zi_long stackedOffset,
                                           ZI_GLOBAL float *index, zi_long indexOffset, ZI_GLOBAL float *maximum,
                                           zi_long maximumOffset, zi_long n, zi_long step, zi_long count) {
  ZI_MAX_OVER_DIRECTIONS(float)
}

ZI_KERNEL void gatherByDirection(ZI_GLOBAL const zi_uchar *index, zi_long indexOffset, ZI_GLOBAL const float *stacked,
                                 zi_long stackedOffset, ZI_GLOBAL float *output, zi_long outputOffset, zi_long step,
                                 zi_long n) {
  ZI_DIRECTION_ELEMENT(n)
  output[outputOffset + i] = stacked[stackedOffset + i + step * (zi_long)index[indexOffset + i]];
}

ZI_KERNEL void gatherByDirectionFloatIndex(ZI_GLOBAL const float *index, zi_long indexOffset,
                                           ZI_GLOBAL const float *stacked, zi_long stackedOffset,
                                           ZI_GLOBAL float *output, zi_long outputOffset, zi_long step, zi_long n) {
  ZI_DIRECTION_ELEMENT(n)
  output[outputOffset + i] = stacked[stackedOffset + i + step * (zi_long)index[indexOffset + i]];
}

// The carried direction d wins where its weighted response beats the maximum; the carried plane
// then holds the element's own index from before the update, for the next finer level.
#define ZI_PREFER_PREVIOUS(index_type)                                                                                 \
  ZI_DIRECTION_ELEMENT(n)                                                                                              \
  const index_type carried = previous[previousOffset + i];                                                             \
  const index_type own = index[indexOffset + i];                                                                       \
  const float w = weight[weightOffset + i] * k;                                                                        \
  const float v = (w + 1.0f) * stacked[stackedOffset + i + step * (zi_long)carried];                                   \
  if (v > maximum[maximumOffset + i]) {                                                                                \
    maximum[maximumOffset + i] = v;                                                                                    \
    index[indexOffset + i] = carried;                                                                                  \
  }                                                                                                                    \
  previous[previousOffset + i] = own;

ZI_KERNEL void preferPreviousDirection(ZI_GLOBAL zi_uchar *previous, zi_long previousOffset,
                                       ZI_GLOBAL const float *weight, zi_long weightOffset, ZI_GLOBAL zi_uchar *index,
                                       zi_long indexOffset, ZI_GLOBAL float *maximum, zi_long maximumOffset,
                                       ZI_GLOBAL const float *stacked, zi_long stackedOffset, zi_long step, float k,
                                       zi_long n) {
  ZI_PREFER_PREVIOUS(zi_uchar)
}

ZI_KERNEL void preferPreviousDirectionFloatIndex(ZI_GLOBAL float *previous, zi_long previousOffset,
                                                 ZI_GLOBAL const float *weight, zi_long weightOffset,
                                                 ZI_GLOBAL float *index, zi_long indexOffset, ZI_GLOBAL float *maximum,
                                                 zi_long maximumOffset, ZI_GLOBAL const float *stacked,
                                                 zi_long stackedOffset, zi_long step, float k, zi_long n) {
  ZI_PREFER_PREVIOUS(float)
}
