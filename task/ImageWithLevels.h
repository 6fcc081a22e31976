// An image that carries per-channel low and high display levels.
#pragma once

#include "engine/foundation/Image.h"

/// `Image` plus a low and a high level triple (channels 0..2) for the viewer's brightness stretch.
/// `kLevelNotComputed` marks a level that was never computed; levels never outlive the pixels they
/// describe (release resets them). Owned by the frequency-image store; one thread at a time.
class ImageWithLevels : public Image {
public:
  static constexpr float kLevelNotComputed = -999.0f;

  ImageWithLevels();
  ~ImageWithLevels() override;

  /// Frees the planes as `Image::release` does and resets all six levels.
  void release() override;

  /// Copies the low triple into `low` and the high triple into `high`; a null output is skipped.
  void getLevels(float *low, float *high) const;

  /// Deep copy of the pixels, then both level triples (also when `other` holds no pixels).
  void copyFrom(const ImageWithLevels &other);
  using Image::copyFrom;

  float lowLevels[3];
  float highLevels[3];

private:
  void resetLevels();
};
