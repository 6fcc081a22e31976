// Planes with a mirrored margin on every side and aligned rows, for the neighbourhood filters.
#pragma once

#include <cstdint>

/// Geometry of a plane stored with `margin` extra rows and columns on each side, and the buffer it
/// lives in. Sample (x, y), -margin <= x < width + margin and -margin <= y < height + margin, lies at
/// data + y × stride + x × elementSize; with a buffer aligned to `alignment` every pixel (0, y) starts on
/// an `alignment` boundary. The buffer is the caller's: it attaches, keeps alive and frees it.
/// A plain record without lock; threads may read one plane at once while nobody writes it.
struct PaddedPlane {
  uint8_t *buffer = nullptr;
  int64_t bufferSize = 0; ///< (height + 2 × margin) × stride + alignment
  uint8_t *data = nullptr;
  int64_t width = 0;
  int64_t height = 0;
  int64_t margin = 0;
  int64_t stride = 0;      ///< (width + 2 × margin) × elementSize rounded up to `alignment`
  int64_t elementSize = 0; ///< 1, 2 or 4 bytes; other sizes get no column mirroring
  int64_t rowBytes = 0;    ///< width × elementSize
  int64_t alignment = 0;   ///< a power of two, in bytes
};

/// Sets the geometry with alignment 2^alignLog2; `buffer` and `data` become null.
void initPaddedPlane(PaddedPlane &plane, int64_t width, int64_t height, int64_t margin, int64_t elementSize,
                     int alignLog2);

/// Copies the geometry of `src`; `dst` gets no buffer.
void copyPaddedPlane(PaddedPlane &dst, const PaddedPlane &src);

/// Attaches a buffer of at least `bufferSize` bytes and places pixel (0, 0) on an aligned address.
void setPaddedPlaneBuffer(PaddedPlane &plane, void *buffer);

/// Every field but `alignment` becomes zero or null.
void clearPaddedPlane(PaddedPlane &plane);

/// Copies `height` packed rows of `rowBytes` bytes from `src` into the pixels.
void importPlaneRows(const PaddedPlane &plane, const void *src);

/// Copies the pixels into `height` packed rows of `rowBytes` bytes at `dst`.
void exportPlaneRows(const PaddedPlane &plane, void *dst);

// Mirroring reflects about the edge sample, which is not repeated: row -k = row k, row height-1+k =
// row height-1-k, and the same for columns. The caller guarantees 0 < m <= margin, m < width and
// m < height; m <= 0 does nothing.

/// Fills m margin rows above and below, over the pixel width only.
void mirrorPlaneRows(const PaddedPlane &plane, int64_t m);

/// Fills m margin columns left and right in every row from -m to height + m - 1.
void mirrorPlaneColumns(const PaddedPlane &plane, int64_t m);

/// Rows first, so the corners become reflections of the reflected rows: (-i, -j) equals (i, j).
void mirrorPlaneBorders(const PaddedPlane &plane, int64_t m);
