// Pyramid layout, 2x resampling, level rectangles, rectangle placement, gather by index and the
// robust row quantile shared by the filter passes.
#pragma once

#include <cstdint>

// Planes are row-major floats (byte planes: 8-bit unsigned), width x height samples without row
// padding; sample (x, y) is at y * width + x. Every function is stateless and thread-safe for
// distinct destinations.

/// Sizes of a six-level pyramid (level 0 the full plane, each level the floor of half the one
/// before) whose levels lie one after another in one buffer, each starting on a multiple of 16
/// floats. Levels 0 to 5 take at most 4/3 * width * height + 90 floats.
struct PyramidLayout {
  int64_t width[6];
  uint8_t oddWidth[6];
  int64_t height[6];
  uint8_t oddHeight[6];
  int64_t offset[6]; ///< start of level i, in floats
  int64_t size[6];   ///< width[i] * height[i]
};

/// A rectangle of samples.
struct LevelRect {
  int64_t top;
  int64_t left;
  int64_t width;
  int64_t height;
};

/// A region of interest at pyramid levels 0 to 4; `partial[k]` is 1 when the rectangle of level k
/// is smaller than the level in at least one direction.
struct LevelRects {
  LevelRect level[5];
  uint8_t partial[5];
};

/// Fills `layout` for a width x height plane (both >= 1).
void initPyramidLayout(PyramidLayout &layout, int64_t width, int64_t height);

/// dst (width / 2 x height / 2) = the 2 x 2 means of src; an odd last column or row is dropped.
void downsamplePlane2x(const float *src, float *dst, int64_t width, int64_t height);

/// Bilinear doubling (weights 3/4 and 1/4, outputs centred between inputs, edge samples repeated):
/// src is halfWidth x halfHeight, dst (2 * halfWidth + oddWidth) x (2 * halfHeight + oddHeight);
/// an odd extra column or row repeats the one before it. Any half size >= 0: an empty half plane
/// gives an all-zero dst.
void upsamplePlane2x(const float *src, float *dst, int64_t halfWidth, int64_t halfHeight, bool oddWidth,
                     bool oddHeight);

/// The region of interest `rect` (level 0) at levels 0 to 4 of `layout`, widened by `margin`
/// samples at every level and clamped to the level.
void computeLevelRects(LevelRects &rects, const PyramidLayout &layout, const LevelRect &rect, int64_t margin);

/// Writes the rect.height rows of rect.width values of `src` (one after another) into `rect` of
/// the width x height plane `dst` and zeros everywhere else. `rect` lies inside the plane.
void placeRectFloats(const float *src, float *dst, int64_t width, int64_t height, const LevelRect &rect);
void placeRectBytes(const uint8_t *src, uint8_t *dst, int64_t width, int64_t height, const LevelRect &rect);

/// out[i] = planes[index[i] * planeStride + i] for i < count.
void gatherByIndex(const uint8_t *index, const float *planes, float *out, int64_t planeStride, int64_t count);

/// The value below which `fraction` of the `count` floats of `row` lie (16-byte aligned row),
/// found by a bounded search from the mean in steps of the standard deviation, refined among the
/// samples below 50 of them. A row without spread gives 0; fraction >= 1 gives the maximum.
/// With `normalFloor` and fewer than max(10, 1 / (1 - fraction)) groups of `groupSize` samples the
/// result is at least the normal quantile estimated from the mean and the deviation. This is the
/// one robust quantile of the engine (the noise measurement's estimate is this function).
/// `count` < 1 gives 0; a groupSize below 1 counts as 1.
float rowQuantile(const float *row, bool normalFloor, int64_t groupSize, int64_t count, float fraction);
