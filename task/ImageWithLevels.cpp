// An image that carries per-channel low and high display levels.
#include "task/ImageWithLevels.h"

// Carries three low and three high levels along with the pixels; they start as not computed and
// return to that on release.
ImageWithLevels::ImageWithLevels() { resetLevels(); }

ImageWithLevels::~ImageWithLevels() = default;

void ImageWithLevels::release() {
  Image::release();
  resetLevels();
}

void ImageWithLevels::getLevels(float *low, float *high) const {
  for (int c = 0; c < 3; ++c) {
    if (low != nullptr)
      low[c] = lowLevels[c];
    if (high != nullptr)
      high[c] = highLevels[c];
  }
}

void ImageWithLevels::copyFrom(const ImageWithLevels &other) {
  if (&other == this)
    return;
  // The levels follow the pixels, because a release during the pixel copy would reset them.
  Image::copyFrom(other);
  for (int c = 0; c < 3; ++c) {
    lowLevels[c] = other.lowLevels[c];
    highLevels[c] = other.highLevels[c];
  }
}

void ImageWithLevels::resetLevels() {
  for (int c = 0; c < 3; ++c) {
    lowLevels[c] = kLevelNotComputed;
    highLevels[c] = kLevelNotComputed;
  }
}
