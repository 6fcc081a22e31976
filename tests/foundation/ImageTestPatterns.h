// Fills of image planes shared by the Image tests.
#pragma once

#include "engine/foundation/Image.h"

#include <algorithm>

template <typename Sample> Sample *plane(const Image &image, int p) {
  return reinterpret_cast<Sample *>(image.planes[p]);
}

template <typename Sample> void fillPlane(Image &image, int p, Sample value) {
  Sample *s = plane<Sample>(image, p);
  std::fill(s, s + image.width * image.height, value);
}

/// Bytes (p × 37 + i × 11) mod 256 in every colour plane, so the planes differ.
inline void fillPattern(Image &image) {
  const int64_t n = image.width * image.height * image.bytesPerSample;
  for (int p = 0; p < (image.gray ? 1 : 3); ++p)
    for (int64_t i = 0; i < n; ++i)
      image.planes[p][i] = static_cast<uint8_t>(p * 37 + i * 11);
}
