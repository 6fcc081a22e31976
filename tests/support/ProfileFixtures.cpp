// Images of flat noisy patches on the 32-pixel grid.
#include "tests/support/ProfileFixtures.h"

#include "tests/support/NoisePlanes.h"

#include "engine/foundation/Image.h"
#include "engine/foundation/SampleRows.h"

#include <algorithm>

namespace {

// Paints rectangles of constant brightness plus seeded noise into an image, one plane at a time.
// Every builder here describes its picture as a list of patches and ends in makePatchImage, which
// draws them in a float buffer and converts that to the image's sample type. The grid builders get
// their list from gridPatches, which cuts the width into vertical bands.
constexpr int64_t kGrid = 32;
constexpr float kBackground = 128.0f;

} // namespace

void makePatchImage(Image &image, int64_t width, int64_t height, SampleType type, const std::vector<FlatPatch> &patches,
                    uint32_t seed, bool grey) {
  image.allocate(width, height, type, grey, false, false);
  std::vector<float> plane(static_cast<size_t>(width * height));
  const int64_t bps = sampleBytes[type];
  for (int k = 0; k < (grey ? 1 : 3); ++k) {
    // The buffer is shared by the planes, so it is refilled to remove the previous plane's
    // patches.
    std::fill(plane.begin(), plane.end(), kBackground);
    for (size_t i = 0; i < patches.size(); ++i) {
      const FlatPatch &p = patches[i];
      // One generator per patch and plane: a patch's pixels do not depend on the patches before it.
      GaussianNoise noise(seed * 2654435761u + static_cast<uint32_t>(i) * 40503u + static_cast<uint32_t>(k) * 977u + 1u);
      // Clips the patch to the image: x = -8 with width 32 leaves columns 0 to 23. A patch wholly
      // outside gives an empty range and draws nothing. Noise is drawn only for pixels that
      // remain, so clipping also changes which deviate a pixel gets.
      const int64_t x0 = std::max<int64_t>(p.x, 0), x1 = std::min(p.x + p.width, width);
      const int64_t y0 = std::max<int64_t>(p.y, 0), y1 = std::min(p.y + p.height, height);
      for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x)
          plane[static_cast<size_t>(y * width + x)] = p.mean[k] + p.sigma * noise.next();
    }
    convertSampleRows(plane.data(), kSampleFloat, width * 4, image.planes[k], type, width * bps, width, height);
  }
  // Comes after the last plane is converted, when the pixels are final.
  image.updateChecksum();
}

void makeFlatPatchImage(Image &image, int64_t width, int64_t height, SampleType type, float mean, float sigma,
                        uint32_t seed) {
  FlatPatch patch;
  patch.width = width;
  patch.height = height;
  patch.mean[0] = patch.mean[1] = patch.mean[2] = mean;
  patch.sigma = sigma;
  makePatchImage(image, width, height, type, {patch}, seed);
}

std::vector<FlatPatch> gridPatches(int64_t width, int64_t height, const float sigmas[kGridLevels]) {
  // Integer division rounds down to whole grid columns: width 1000 gives 31 columns, 4 per band,
  // so bands are 128 wide and the last takes 1000 - 768 = 232. Below 224 pixels the minimum of one
  // column applies, and bands past the right edge are clipped away when drawn.
  const int64_t columns = std::max<int64_t>(width / kGrid / kGridLevels, 1) * kGrid;
  std::vector<FlatPatch> patches;
  for (int i = 0; i < kGridLevels; ++i) {
    FlatPatch p;
    p.x = i * columns;
    p.y = 0;
    p.width = i + 1 == kGridLevels ? std::max<int64_t>(width - p.x, 0) : columns;
    p.height = height;
    p.mean[0] = p.mean[1] = p.mean[2] = gridBrightness(i);
    p.sigma = sigmas[i];
    patches.push_back(p);
  }
  return patches;
}

void makeGridImage(Image &image, int64_t width, int64_t height, SampleType type, const float sigmas[kGridLevels],
                   uint32_t seed) {
  makePatchImage(image, width, height, type, gridPatches(width, height, sigmas), seed);
}

bool makeProfileFixtureImage(Image &image, const std::string &kind, int64_t width, int64_t height, SampleType type,
                             bool grey, float mean, float sigma, uint32_t seed) {
  if (kind == "patch") {
    FlatPatch patch;
    patch.width = width;
    patch.height = height;
    patch.mean[0] = patch.mean[1] = patch.mean[2] = mean;
    patch.sigma = sigma;
    makePatchImage(image, width, height, type, {patch}, seed, grey);
    return true;
  }
  if (kind == "grid") {
    float sigmas[kGridLevels];
    std::fill(sigmas, sigmas + kGridLevels, sigma);
    makePatchImage(image, width, height, type, gridPatches(width, height, sigmas), seed, grey);
    return true;
  }
  return false;
}
