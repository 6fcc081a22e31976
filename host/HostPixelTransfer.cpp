// Conversion between the host's interleaved rows and the engine's planar images.
#include "host/HostPixelTransfer.h"

#include "engine/foundation/Image.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Host samples may sit at any byte offset (rowBytes is the host's choice), so they go through memcpy.
template <typename T> T loadSample(const uint8_t *p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

template <typename T> void storeSample(uint8_t *p, T value) {
  std::memcpy(p, &value, sizeof(T));
}

struct Read8 {
  using Sample = uint8_t;
  uint8_t operator()(uint8_t v) const { return v; }
};

// The host's 16-bit scale ends at 32768; doubling it would leave 65535 unreachable and 65536 out of range.
struct Read16 {
  using Sample = uint16_t;
  // Capping before doubling keeps the result within 16 bits: 100 gives 200, while 32767 and 32768
  // both give 65534.
  uint16_t operator()(uint16_t v) const { return static_cast<uint16_t>(2 * std::min<uint32_t>(v, 32767)); }
};

struct ReadFloat {
  using Sample = float;
  // A host value of 1.0 becomes 255.0. Nothing is clamped, so values below 0 or above 1 keep their
  // excess through the conversion.
  float operator()(float v) const { return v * 255.0f; }
};

struct Write8 {
  using Sample = uint8_t;
  uint8_t operator()(uint8_t v) const { return v; }
};

// Inverse of Read16 for every host value but 32767 (which reads as 65534, like 32768).
struct Write16 {
  using Sample = uint16_t;
  uint16_t operator()(uint16_t v) const {
    // Halving rounds up, so 200 gives (200 + 1) >> 1 = 100 and 65533 gives 32767; the sum is
    // formed in 32 bits. The top two values go to 32768, which halving alone would reach only for
    // 65535.
    return v >= 65534 ? uint16_t{32768} : static_cast<uint16_t>((uint32_t{v} + 1) >> 1);
  }
};

struct WriteFloat {
  using Sample = float;
  float operator()(float v) const { return v / 255.0f; }
};

// Looks at bytes, not samples, so one test serves all sample types. A float of -0.0 has its sign
// bit set and therefore counts as non-zero.
bool rowIsZero(const uint8_t *row, int64_t bytes) {
  for (int64_t i = 0; i < bytes; ++i) {
    if (row[i] != 0) {
      return false;
    }
  }
  return true;
}

template <typename Conv, int kColours, bool kAlpha>
bool readRows(const uint8_t *data, int64_t width, int64_t height, int64_t rowBytes, Image &image) {
  using T = typename Conv::Sample;
  // Bytes from one host pixel to the next: three 16-bit colours with alpha give (3 + 1) * 2 = 8.
  constexpr int64_t kStride = (kColours + (kAlpha ? 1 : 0)) * static_cast<int64_t>(sizeof(T));
  const Conv conv;
  // Starting from kAlpha means that an image without alpha is never reported as transparent.
  bool allTransparent = kAlpha;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t *src = data + y * rowBytes;
    // The planes are packed, so row y begins at sample y * width, whereas host rows lie rowBytes
    // apart and may end in padding.
    const int64_t offset = y * width;
    T *dst[kColours];
    for (int k = 0; k < kColours; ++k) {
      dst[k] = reinterpret_cast<T *>(image.planes[k]) + offset;
    }
    T *alpha = kAlpha ? reinterpret_cast<T *>(image.alpha) + offset : nullptr;
    for (int64_t x = 0; x < width; ++x, src += kStride) {
      for (int k = 0; k < kColours; ++k) {
        dst[k][x] = conv(loadSample<T>(src + k * sizeof(T)));
      }
      if (kAlpha) {
        alpha[x] = conv(loadSample<T>(src + kColours * sizeof(T)));
      }
    }
    // The first row with a non-zero alpha byte settles the answer, and later rows skip the scan.
    // It reads the converted plane, so it has to follow the pixel loop.
    if (kAlpha && allTransparent) {
      allTransparent = rowIsZero(reinterpret_cast<const uint8_t *>(alpha), width * static_cast<int64_t>(sizeof(T)));
    }
  }
  return allTransparent;
}

template <typename Conv>
bool readLayout(const uint8_t *data, int64_t width, int64_t height, bool isGray, bool hasTransparency,
                int64_t rowBytes, Image &image) {
  // Turns the run-time layout into template arguments, so that colour count and stride are
  // constants inside the pixel loops.
  if (isGray) {
    return hasTransparency ? readRows<Conv, 1, true>(data, width, height, rowBytes, image)
                           : readRows<Conv, 1, false>(data, width, height, rowBytes, image);
  }
  return hasTransparency ? readRows<Conv, 3, true>(data, width, height, rowBytes, image)
                         : readRows<Conv, 3, false>(data, width, height, rowBytes, image);
}

// The counterpart of readRows for a block: x and y select the place in the image, while data
// points at the block's own first pixel. Only colours are written, and the destination stride
// leaves no room for alpha.
template <typename Conv, int kColours>
void writeRows(const Image &image, int64_t x, int64_t y, int64_t width, int64_t height, uint8_t *data,
               int64_t rowBytes) {
  using T = typename Conv::Sample;
  constexpr int64_t kStride = kColours * static_cast<int64_t>(sizeof(T));
  const Conv conv;
  for (int64_t row = 0; row < height; ++row) {
    uint8_t *dst = data + row * rowBytes;
    // In an image 100 wide, a block at x 10 and y 2 starts at sample 2 * 100 + 10 = 210.
    const int64_t offset = (y + row) * image.width + x;
    const T *src[kColours];
    for (int k = 0; k < kColours; ++k) {
      src[k] = reinterpret_cast<const T *>(image.planes[k]) + offset;
    }
    for (int64_t i = 0; i < width; ++i, dst += kStride) {
      for (int k = 0; k < kColours; ++k) {
        storeSample<T>(dst + k * sizeof(T), conv(src[k][i]));
      }
    }
  }
}

template <typename Conv>
void writeLayout(const Image &image, int64_t x, int64_t y, int64_t width, int64_t height, uint8_t *data,
                 int64_t rowBytes) {
  if (image.gray) {
    writeRows<Conv, 1>(image, x, y, width, height, data, rowBytes);
  } else {
    writeRows<Conv, 3>(image, x, y, width, height, data, rowBytes);
  }
}

} // namespace

// Tells whether rows of this geometry can be walked. The row loops take pointer and rowBytes as
// given, so the question has to be asked before readHostBufferToImage or writeImageToHostBuffer.
bool hostRowsUsable(const void *data, int64_t width, int64_t height, int64_t strideBytes, int64_t rowBytes) {
  if (data == nullptr || width < 0 || height < 0 || strideBytes < 0 || rowBytes < 0) {
    return false;
  }
  // Dividing the limit finds an overflow of width * strideBytes without causing it; a zero stride
  // is left out because it cannot be a divisor.
  if (strideBytes != 0 && width > std::numeric_limits<int64_t>::max() / strideBytes) {
    return false;
  }
  return rowBytes >= width * strideBytes;
}

// Bytes of one interleaved pixel, or 0 for an unknown sample class. hostRowsUsable accepts a
// stride of 0, so a caller has to check for it separately.
int64_t hostPixelStride(int32_t sampleClass, bool isGray, bool hasTransparency) {
  if (!isValidSampleType(sampleClass)) {
    return 0;
  }
  return ((isGray ? 1 : 3) + (hasTransparency ? 1 : 0)) * sampleBytes[sampleClass];
}

// Returns whether the alpha is zero throughout, not whether the read succeeded: false also stands
// for an invalid sample class, in which case the image is left as it was.
bool readHostBufferToImage(const void *data, int64_t width, int64_t height, int32_t sampleClass, bool isGray,
                           bool hasTransparency, int64_t rowBytes, Image &image) {
  if (!isValidSampleType(sampleClass)) {
    return false;
  }
  // The row loops write straight into the planes, so these must exist first, with the same size,
  // sample type and layout as are passed to readLayout below.
  image.allocate(width, height, static_cast<SampleType>(sampleClass), isGray, hasTransparency, false);
  const auto *bytes = static_cast<const uint8_t *>(data);
  bool allTransparent = false;
  switch (sampleClass) {
  case kSampleUInt8:
    allTransparent = readLayout<Read8>(bytes, width, height, isGray, hasTransparency, rowBytes, image);
    break;
  case kSampleUInt16:
    allTransparent = readLayout<Read16>(bytes, width, height, isGray, hasTransparency, rowBytes, image);
    break;
  default:
    allTransparent = readLayout<ReadFloat>(bytes, width, height, isGray, hasTransparency, rowBytes, image);
    break;
  }
  // Comes after the conversion so that it sees the final samples.
  image.updateChecksum();
  return allTransparent;
}

// An empty block, an image without pixels or a block reaching outside the image leaves the host's
// buffer unchanged. The image's own sample type picks the converter, so the buffer must be in the
// matching host format.
void writeImageToHostBuffer(const Image &image, int64_t x, int64_t y, int64_t width, int64_t height, void *data,
                            int64_t rowBytes) {
  if (width <= 0 || height <= 0 || !image.hasPixels) {
    return;
  }
  // The block comes from the tile planner; a block outside the image would read past its planes.
  if (x < 0 || y < 0 || x > image.width - width || y > image.height - height) {
    // The test subtracts the block's size because x + width could overflow; a block 40 wide in an
    // image 100 wide may start at x 60 at the latest.
    return;
  }
  auto *bytes = static_cast<uint8_t *>(data);
  switch (image.sampleType) {
  case kSampleUInt8:
    writeLayout<Write8>(image, x, y, width, height, bytes, rowBytes);
    break;
  case kSampleUInt16:
    writeLayout<Write16>(image, x, y, width, height, bytes, rowBytes);
    break;
  case kSampleFloat:
    writeLayout<WriteFloat>(image, x, y, width, height, bytes, rowBytes);
    break;
  }
}
