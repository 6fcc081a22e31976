// The engine's planar image: up to three colour planes and an alpha plane of one sample type.
#pragma once

#include "engine/foundation/SampleType.h"

#include <cstdint>

/// Planar image buffer. Each plane is width × height samples row after row without padding, pixel
/// (x, y) at sample y × width + x; a grey image's three colour-plane pointers share one buffer. Planes
/// are owned (engine allocator, optionally GPU transfer memory) or attached (someone else's buffers,
/// never freed here). Owned planes are kept when a new size is within 90..100 % of the old one on both
/// sides. `contentStamp` identifies the pixels (0 never computed, 1 cleared, else a sampled checksum);
/// whoever writes pixels calls updateChecksum, since the range cache trusts the stamp.
/// No lock: one thread owns an image at a time; readers may share it while nobody writes, but
/// getValueRange writes the cache. Subclasses override only release and the destructor.
class Image {
public:
  Image();
  /// Frees owned planes exactly as Image::release does.
  virtual ~Image();
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;

  /// Gives the image planes of this geometry, keeping owned planes where the reuse rule allows.
  /// Contents are undefined afterwards. False only with `mayFail` when memory or the geometry (a
  /// negative side, a size that overflows, an invalid type) cannot be had; the image is then empty.
  /// Without `mayFail` a bad geometry is a fatal assertion.
  virtual bool allocate(int64_t width, int64_t height, SampleType sampleType, bool gray, bool withAlpha, bool mayFail);

  /// Frees owned planes and empties the image. Sample type, grey flag, stamps, range cache,
  /// `fieldMode` and `gammaMode` stay.
  virtual void release();

  /// Releases, then wraps the caller's buffers (the plane layout above; a grey caller passes one
  /// buffer three times). The caller keeps them alive while the image refers to them.
  void attachPlanes(void *plane0, void *plane1, void *plane2, void *alphaPlane, int64_t width, int64_t height,
                    SampleType sampleType, bool gray);

  /// Takes effect at the next allocate, which then always allocates anew.
  void setUseTransferMemory(bool flag) { transferMemoryRequested = flag; }

  /// Deep copy including stamp, `fieldMode` and `gammaMode` (not the range cache). A source without
  /// pixels leaves this image without pixels (owned planes freed) but with its width and height.
  void copyFrom(const Image &source);

  /// Bytes of all buffers: a grey image counts its shared buffer once. 0 without pixels.
  int64_t dataSize() const;

  /// Copies the rectangle (inside the image) of every plane into `dest`, converted to `destType`.
  void copyRectTo(int64_t x, int64_t y, int64_t w, int64_t h, Image &dest, SampleType destType) const;

  /// Box-average resampling into `dest` (not this image); enlarging repeats source pixels.
  void resampleTo(Image &dest, int64_t newWidth, int64_t newHeight) const;

  /// Float images only: from `gammaMode` 1 square-root encodes (√(255 x), sign kept), from 0 or 2
  /// decodes (x² / 255, sign kept); asking for 2 from 0 or 2, or 1 from 1, does nothing. Records the
  /// mode and restamps.
  void setGammaMode(int32_t mode);

  /// Colour planes as floats on the 0..255 scale into three arrays of width × height. Needs pixels.
  void copyToFloatPlanes(float *out0, float *out1, float *out2) const;

  /// Mean of each colour plane on the 0..255 scale; untouched without pixels or when discarded.
  void getMeanValues(float *out0, float *out1, float *out2) const;

  /// Smallest and largest sample of the colour planes on the raw scale, cached against the stamp.
  /// Float planes report at most 255 as minimum and at least 0 as maximum; NaN is ignored.
  void getValueRange(float *outMin, float *outMax);

  /// Per colour plane, the share of pixels in the fullest of 256 bins when the histogram is one-sided
  /// or that bin holds more than half the pixels, else 0. Non-finite float samples count in bin 0.
  void getClippingFractions(float *out0, float *out1, float *out2) const;

  /// Colour and alpha values at (x, y) on the 0..255 scale; alpha 255 without an alpha plane.
  void getPixel(int64_t x, int64_t y, float *out0, float *out1, float *out2, float *outAlpha) const;

  /// Drops owned planes but keeps geometry and layout; `pixelsDiscarded` stays set until release.
  void discardPixels();

  /// Zeroes every plane and sets the stamp to 1.
  void clear();

  /// Recomputes `contentStamp`: a full checksum of planes up to 32 KiB, else about 128 probes of 64
  /// bytes per plane at pseudo-random offsets. Never 0 or 1. The stamps are stored in profiles.
  void updateChecksum();

  float planeMin[3];
  float planeMax[3];
  uint32_t rangeStamp;
  bool externalPlanes;
  bool transferMemoryInUse;
  bool transferMemoryRequested;
  uint8_t *planes[3];
  uint8_t *alpha;
  int64_t width;
  int64_t height;
  bool hasPixels;
  bool pixelsDiscarded;
  int64_t bytesPerSample;
  SampleType sampleType;
  bool gray;
  uint32_t contentStamp;
  int32_t fieldMode;
  int32_t gammaMode;

private:
  void freeOwnedPlanes();
  void dropPlanePointers();
  int64_t planeBytes() const { return width * height * bytesPerSample; }
};
