// Scenes for the uniform-area search: a textured background with one flat noisy patch, built in code,
// and the checks of a filtered scene against its clean copy.
#pragma once

#include "engine/foundation/SampleType.h"

#include <cstdint>

class Image;

/// How a scene is made. Plain value.
struct SceneOptions {
  /// Deviation of the noise on the 0..255 scale, the same over background and patch.
  float noise = 4.0f;
  uint32_t seed = 1;
  /// The patch's plane 0 sits at 254, so that about half of it clips there.
  bool clipped = false;
  /// No patch: a low-contrast texture only, nowhere flat enough to be noise alone.
  bool noPatch = false;
  /// The patch's side where above 0 (at most the shorter side): a small scene with a patch as large
  /// as a camera image's.
  int64_t patchSide = 0;
};

/// Where the patch of a width x height scene lies: a square of `patchSide`, else of min(700, 7/30 of
/// the shorter side), whose centre sits at 60 % of the width and 45 % of the height.
void scenePatchRect(int64_t width, int64_t height, int64_t &x, int64_t &y, int64_t &side, int64_t patchSide = 0);

/// Fills `image` (three planes of `type`) with a fixed-seed scene: smooth structure over scales of
/// 50 to 400 pixels, amplitude far above the noise, with one strong 3 x 3 dot in every 24 x 24 cell
/// (so that no small area of the background passes for noise), plus the seeded Gaussian noise of
/// `options`, and the flat noisy patch unless `noPatch`. Samples are clamped to 0..255.
void makeSceneImage(Image &image, int64_t width, int64_t height, SampleType type, const SceneOptions &options = {});

/// What a filtered image holds that no filter may write: samples that are not finite (float images)
/// and pixels whose three colour samples are all exactly 0 (the integer form of a NaN).
struct DamagedSamples {
  int64_t nonFinite = 0;
  int64_t zeroPixels = 0;
};
DamagedSamples countDamagedSamples(const Image &image);

/// PSNR in dB of the colour planes of `image` against `reference` (same size, any sample types), on
/// the 0..255 scale; a non-finite sample counts as the largest error. +inf when they are equal.
double colourPsnr(const Image &image, const Image &reference);
