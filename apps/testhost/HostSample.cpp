// zi-testhost's built-in sample: a noisy 16-bit RGB picture with known flat patches and its EXIF block.
#include "apps/testhost/HostTiff.h"
#include "apps/testhost/TestHost.h"
#include "tests/support/NoisePlanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The layout's own size: the ramps span its width.
constexpr int32_t kSampleWidth = 1600;
constexpr int32_t kPatchSide = 200;
// The measured part of a patch keeps clear of its edges.
constexpr int32_t kPatchMargin = 20;
constexpr uint32_t kSampleSeed = 20261217;

struct Colour {
  double r, g, b;
};

// Flat patches of the top band, in host units (0..32768).
constexpr Colour kPatchColours[] = {
    {3000, 3000, 3000},  {9000, 9000, 9000},  {16000, 16000, 16000}, {24000, 24000, 24000},
    {20000, 6000, 5000}, {6000, 18000, 7000}, {5000, 8000, 20000},   {22000, 15000, 11000},
};

Colour cleanColour(int32_t x, int32_t y) {
  if (y < kPatchSide * 2) {
    // Two rows of patches: the second repeats the first in reverse order.
    const int32_t index = x / kPatchSide;
    return kPatchColours[y < kPatchSide ? index : 7 - index];
  }
  if (y < 800) {
    // Ramps: brightness across, hue down.
    const double t = x / double(kSampleWidth - 1);
    const double u = (y - 400) / 400.0;
    return {1000 + 30000 * t, 1000 + 30000 * t * (1.0 - u), 1000 + 30000 * t * u};
  }
  // Textured band: fine stripes and a slow wave.
  const double texture = 0.5 + 0.25 * std::sin(x * 0.35) * std::cos(y * 0.21) + 0.2 * std::sin((x + y) * 0.02);
  return {4000 + 22000 * texture, 3000 + 20000 * texture, 2000 + 18000 * texture};
}

} // namespace

bool writeSampleFiles(const std::string &path, std::string &error, int32_t width, int32_t height) {
  HostPicture picture;
  width = std::clamp(width, kPatchSide, kSampleWidth);
  height = std::max(height, 2 * kPatchSide);
  picture.width = width;
  picture.height = height;
  picture.samples = 3;
  picture.bytesPerSample = 2;
  picture.pixels.resize(static_cast<size_t>(picture.rowBytes()) * height);
  GaussianNoise noise(kSampleSeed);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Colour c = cleanColour(x, y);
      const double values[3] = {c.r, c.g, c.b};
      for (int k = 0; k < 3; ++k) {
        // Photon noise: the deviation grows with the square root of the brightness.
        const double sigma = 60.0 + 2.2 * std::sqrt(values[k]);
        const double v = std::clamp(values[k] + sigma * noise.next(), 0.0, 32768.0);
        const auto sample = static_cast<uint16_t>(std::lround(v));
        std::memcpy(&picture.pixels[((static_cast<size_t>(y) * width + x) * 3 + k) * 2], &sample, 2);
      }
    }
  }
  if (!writeHostTiff(path, picture, error)) {
    return false;
  }
  std::vector<uint8_t> exif;
  if (!buildExifFromTags("make=Tarnwick,model=Sample One,iso=1600,exposure=1/125", exif, error)) {
    return false;
  }
  std::ofstream exifFile(path + ".exif", std::ios::binary | std::ios::trunc);
  exifFile.write(reinterpret_cast<const char *>(exif.data()), static_cast<std::streamsize>(exif.size()));
  std::ofstream patches(path + ".patches", std::ios::trunc);
  for (int32_t row = 0; row < 2; ++row) {
    for (int32_t i = 0; i < width / kPatchSide; ++i) {
      patches << i * kPatchSide + kPatchMargin << ' ' << row * kPatchSide + kPatchMargin << ' '
              << kPatchSide - 2 * kPatchMargin << ' ' << kPatchSide - 2 * kPatchMargin << '\n';
    }
  }
  if (!exifFile || !patches) {
    error = "cannot write the sample's side files next to " + path;
    return false;
  }
  return true;
}

bool readNoisePatches(const std::string &path, std::vector<NoisePatch> &patches, std::string &error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      continue;
    }
    std::istringstream fields(line);
    NoisePatch patch{};
    if (!(fields >> patch.left >> patch.top >> patch.width >> patch.height)) {
      error = "bad patch line in " + path + ": " + line;
      return false;
    }
    patches.push_back(patch);
  }
  return true;
}
