// Images of flat noisy patches on the 32-pixel grid for the profile operations' tests, benchmarks
// and zi-engine's `patch` and `grid` synthetic kinds.
#pragma once

#include "engine/foundation/SampleType.h"

#include <cstdint>
#include <string>
#include <vector>

class Image;

/// One flat patch: a rectangle (aligned to 32 pixels by the callers that need whole blocks), its
/// mean per plane on the 0..255 scale and the deviation of its Gaussian noise in 8-bit units.
/// Keep sigma at least 2 and the means away from 0 and 255, so no patch looks clipped.
struct FlatPatch {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
  float mean[3] = {128.0f, 128.0f, 128.0f};
  float sigma = 6.0f;
};

/// A width x height colour image of `type` (float on the 0..255 scale): each patch in turn
/// (later ones over earlier ones, parts outside the image left out) filled with its mean plus
/// seeded Gaussian noise, independent per plane; pixels outside every patch are 128 without
/// noise. The same arguments give the same pixels on every run.
void makePatchImage(Image &image, int64_t width, int64_t height, SampleType type, const std::vector<FlatPatch> &patches,
                    uint32_t seed = 1, bool grey = false);

/// One flat patch over the whole image, `mean` in every plane.
void makeFlatPatchImage(Image &image, int64_t width, int64_t height, SampleType type, float mean, float sigma,
                        uint32_t seed = 1);

/// The brightness levels of the grid: 32, 64, ..., 224.
constexpr int kGridLevels = 7;
inline float gridBrightness(int i) {
  return 32.0f * static_cast<float>(i + 1);
}

/// Seven vertical bands at brightness 32, 64, ..., 224, each a whole number of 32-pixel columns
/// (the last one takes the remainder), band i with noise `sigmas[i]`.
void makeGridImage(Image &image, int64_t width, int64_t height, SampleType type, const float sigmas[kGridLevels],
                   uint32_t seed = 1);
/// The bands of `makeGridImage`.
std::vector<FlatPatch> gridPatches(int64_t width, int64_t height, const float sigmas[kGridLevels]);

/// The synthetic kinds of the profile operations: "patch" (one flat patch of `mean`) and "grid"
/// (the seven bands, all with `sigma`). False, and the image untouched, for any other kind.
bool makeProfileFixtureImage(Image &image, const std::string &kind, int64_t width, int64_t height, SampleType type,
                             bool grey, float mean, float sigma, uint32_t seed);
