// Conversion between the host's interleaved rows and the engine's planar images.
#include "host/entry/HostPixelTransfer.h"

#include "engine/foundation/Image.h"
#include "host/entry/HostPixelTransferRows.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace hostrows {
namespace {

// Tests bytes, not values: a float of -0.0 has its sign bit set and so counts as not zero. An
// empty row counts as zero.
bool rowIsZero(const uint8_t *row, int64_t bytes) {
  for (int64_t i = 0; i < bytes; ++i) {
    if (row[i] != 0) {
      return false;
    }
  }
  return true;
}

// Splits one interleaved row into plane rows. Layout and conversion are template arguments, so the
// stride is fixed at compile time: 16-bit colour with alpha steps 4 × 2 = 8 bytes per pixel.
template <typename Conv, int kColours, bool kAlpha>
bool readRowScalar(const uint8_t *src, int64_t width, uint8_t *const planes[4]) {
  using T = typename Conv::Sample;
  constexpr int64_t kStride = (kColours + (kAlpha ? 1 : 0)) * static_cast<int64_t>(sizeof(T));
  const Conv conv;
  // Plane rows go through memcpy as well, so the kernels take rows at any alignment (the tests misalign them).
  for (int64_t x = 0; x < width; ++x, src += kStride) {
    for (int k = 0; k < kColours; ++k) {
      storeSample<T>(planes[k] + x * sizeof(T), conv(loadSample<T>(src + k * sizeof(T))));
    }
    if (kAlpha) {
      // Alpha follows the colour samples in the host pixel but goes to slot 3 even for grey, where
      // slots 1 and 2 stay untouched. It gets the same conversion as colour.
      storeSample<T>(planes[3] + x * sizeof(T), conv(loadSample<T>(src + kColours * sizeof(T))));
    }
  }
  // Looks at the converted row; layouts without alpha return false.
  return kAlpha && rowIsZero(planes[3], width * static_cast<int64_t>(sizeof(T)));
}

// The reverse of the read, for colour only: the stride has no room for alpha, so host pixels must
// be packed as 1 or 3 samples.
template <typename Conv, int kColours> void writeRowScalar(const uint8_t *const planes[3], int64_t width, uint8_t *dst) {
  using T = typename Conv::Sample;
  constexpr int64_t kStride = kColours * static_cast<int64_t>(sizeof(T));
  const Conv conv;
  for (int64_t i = 0; i < width; ++i, dst += kStride) {
    for (int k = 0; k < kColours; ++k) {
      storeSample<T>(dst + k * sizeof(T), conv(loadSample<T>(planes[k] + i * sizeof(T))));
    }
  }
}

// The read order must match `readLayoutIndex` (bit 0 alpha, bit 1 colour); a swapped entry would
// read with the wrong stride.
template <typename R, typename W> void fillClass(HostRowKernels &table, int sampleClass) {
  table.read[sampleClass][0] = readRowScalar<R, 1, false>;
  table.read[sampleClass][1] = readRowScalar<R, 1, true>;
  table.read[sampleClass][2] = readRowScalar<R, 3, false>;
  table.read[sampleClass][3] = readRowScalar<R, 3, true>;
  table.write[sampleClass][0] = writeRowScalar<W, 1>;
  table.write[sampleClass][1] = writeRowScalar<W, 3>;
}

HostRowKernels makeScalarKernels() {
  HostRowKernels table{};
  fillClass<Read8, Write8>(table, kSampleUInt8);
  fillClass<Read16, Write16>(table, kSampleUInt16);
  fillClass<ReadFloat, WriteFloat>(table, kSampleFloat);
  return table;
}

} // namespace

const HostRowKernels &scalarHostRowKernels() {
  static const HostRowKernels table = makeScalarKernels();
  return table;
}

const HostRowKernels &activeHostRowKernels() {
  // The processor is asked once, at the first call; later calls reuse the answer.
  static const HostRowKernels *const table = sse41HostRowKernels();
  return table != nullptr ? *table : scalarHostRowKernels();
}

bool readHostRows(const HostRowKernels &kernels, const void *data, int64_t width, int64_t height, int32_t sampleClass,
                  bool isGray, bool hasTransparency, int64_t rowBytes, Image &image) {
  if (!isValidSampleType(sampleClass)) {
    return false;
  }
  image.allocate(width, height, static_cast<SampleType>(sampleClass), isGray, hasTransparency, false);
  const ReadRow readRow = kernels.read[sampleClass][readLayoutIndex(isGray, hasTransparency)];
  const int64_t bytesPerSample = sampleBytes[sampleClass];
  const auto *bytes = static_cast<const uint8_t *>(data);
  // Starts false for images without alpha, so they never report as transparent. With alpha it
  // stays true until one row holds a nonzero byte.
  bool allTransparent = hasTransparency;
  for (int64_t y = 0; y < height; ++y) {
    // Planes are packed without row padding, unlike host rows, which advance by `rowBytes`. For
    // 16-bit samples and width 100, row 3 starts at 3 × 100 × 2 = 600.
    const int64_t offset = y * width * bytesPerSample;
    uint8_t *const planes[4] = {image.planes[0] + offset, image.planes[1] + offset, image.planes[2] + offset,
                                hasTransparency ? image.alpha + offset : nullptr};
    // Kept apart from the `&&` below, whose short circuit would otherwise skip converting the
    // remaining rows after the first one that is not transparent.
    const bool rowTransparent = readRow(bytes + y * rowBytes, width, planes);
    allTransparent = allTransparent && rowTransparent;
  }
  // Has to follow the loop, since the rows are written straight through the plane pointers.
  image.updateChecksum();
  return allTransparent;
}

void writeHostRows(const HostRowKernels &kernels, const Image &image, int64_t x, int64_t y, int64_t width,
                   int64_t height, void *data, int64_t rowBytes) {
  if (width <= 0 || height <= 0 || !image.hasPixels || !isValidSampleType(image.sampleType)) {
    return;
  }
  // The block comes from the tile planner; a block outside the image would read past its planes.
  if (x < 0 || y < 0 || x > image.width - width || y > image.height - height) {
    // The test subtracts the block size instead of adding it to x or y, so a huge position cannot
    // overflow. With an image width of 100 and a block width of 40, the last accepted x is 60.
    return;
  }
  // The image's own sample type and greyness decide the output format, so the host buffer must be
  // laid out to match.
  const WriteRow writeRow = kernels.write[image.sampleType][image.gray ? 0 : 1];
  const int64_t bytesPerSample = sampleBytes[image.sampleType];
  auto *bytes = static_cast<uint8_t *>(data);
  for (int64_t row = 0; row < height; ++row) {
    // Steps by the full image width, not the block's. For 16-bit samples, image width 100, x 10, y
    // 2 and row 1: (3 × 100 + 10) × 2 = 620.
    const int64_t offset = ((y + row) * image.width + x) * bytesPerSample;
    const uint8_t *const planes[3] = {image.planes[0] + offset, image.planes[1] + offset, image.planes[2] + offset};
    // `data` points at the block's first row, so x and y do not enter the host offset.
    writeRow(planes, width, bytes + row * rowBytes);
  }
}

} // namespace hostrows

bool hostRowsUsable(const void *data, int64_t width, int64_t height, int64_t strideBytes, int64_t rowBytes) {
  if (data == nullptr || width < 0 || height < 0 || strideBytes < 0 || rowBytes < 0) {
    return false;
  }
  // Dividing the limit keeps the product below from overflowing; a zero stride is excluded first
  // to avoid dividing by zero.
  if (strideBytes != 0 && width > std::numeric_limits<int64_t>::max() / strideBytes) {
    return false;
  }
  return rowBytes >= width * strideBytes;
}

int64_t hostPixelStride(int32_t sampleClass, bool isGray, bool hasTransparency) {
  if (!isValidSampleType(sampleClass)) {
    return 0;
  }
  // 16-bit colour with alpha gives (3 + 1) × 2 = 8 bytes.
  return ((isGray ? 1 : 3) + (hasTransparency ? 1 : 0)) * sampleBytes[sampleClass];
}

bool readHostBufferToImage(const void *data, int64_t width, int64_t height, int32_t sampleClass, bool isGray,
                           bool hasTransparency, int64_t rowBytes, Image &image) {
  return hostrows::readHostRows(hostrows::activeHostRowKernels(), data, width, height, sampleClass, isGray,
                                hasTransparency, rowBytes, image);
}

void writeImageToHostBuffer(const Image &image, int64_t x, int64_t y, int64_t width, int64_t height, void *data,
                            int64_t rowBytes) {
  hostrows::writeHostRows(hostrows::activeHostRowKernels(), image, x, y, width, height, data, rowBytes);
}
