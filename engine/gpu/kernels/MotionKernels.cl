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
