// Pixel transfer between host rows and planar images, and the filter record's rectangles.
#include "host/entry/HostPixelTransfer.h"

#include "engine/foundation/Image.h"
#include "host/entry/HostRects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Spreads tightly packed samples into rows of rowBytes bytes, leaving 0xEE in whatever the samples
// do not cover. rowBytes must be at least rowSamples * sizeof(T), since each copy is full length
// and the last one would otherwise run past the vector.
template <typename T> std::vector<uint8_t> hostRows(const std::vector<T> &samples, int64_t rowSamples, int64_t height,
                                                    int64_t rowBytes) {
  std::vector<uint8_t> bytes(static_cast<size_t>(rowBytes * height), 0xEE);
  for (int64_t y = 0; y < height; ++y) {
    std::memcpy(bytes.data() + y * rowBytes, samples.data() + y * rowSamples, static_cast<size_t>(rowSamples) * sizeof(T));
  }
  return bytes;
}

// Indexes in samples of T, not bytes, so T must match the sample class the image was read with.
// Planes 0 to 2 are the colour planes and 3 selects alpha. Planes are addressed as one run, so
// pixel (x, y) is at y * width + x.
template <typename T> T planeAt(const Image &image, int plane, int64_t i) {
  const uint8_t *base = plane < 3 ? image.planes[plane] : image.alpha;
  return reinterpret_cast<const T *>(base)[i];
}

TEST(HostPixelTransfer, Reads16BitHostValuesOnTheEngineScale) {
  const std::vector<uint16_t> host = {0, 1, 16383, 32767, 32768};
  // Host values are doubled: 16383 becomes 32766 and 32767 becomes 65534. Doubling 32768 would
  // give 65536, which no longer fits 16 bits, so the top value lands on 65534 as well.
  const std::vector<uint16_t> expected = {0, 2, 32766, 65534, 65534};
  const auto bytes = hostRows(host, 5, 1, 10);
  Image image;
  // Five two-byte samples make the row stride 10. The result is the all-transparent flag, which is
  // false here because the grey layout is read without a transparency channel.
  EXPECT_FALSE(readHostBufferToImage(bytes.data(), 5, 1, kSampleUInt16, true, false, 10, image));
  for (size_t i = 0; i < host.size(); ++i) {
    SCOPED_TRACE(host[i]);
    EXPECT_EQ(planeAt<uint16_t>(image, 0, static_cast<int64_t>(i)), expected[i]);
  }
}

TEST(HostPixelTransfer, SixteenBitRoundTripOverEveryHostValue) {
  // The host range is 0 to 32768 inclusive, hence 32769 samples, laid out as a single grey row.
  std::vector<uint16_t> host(32769);
  for (size_t i = 0; i < host.size(); ++i) {
    host[i] = static_cast<uint16_t>(i);
  }
  const int64_t width = static_cast<int64_t>(host.size());
  Image image;
  readHostBufferToImage(host.data(), width, 1, kSampleUInt16, true, false, width * 2, image);
  // 0xFFFF lies outside the host range, so a sample that the write skipped cannot pass for a
  // correct one.
  std::vector<uint16_t> back(host.size(), 0xFFFF);
  writeImageToHostBuffer(image, 0, 0, width, 1, back.data(), width * 2);
  for (size_t v = 0; v < host.size(); ++v) {
    // 32767 and 32768 share the engine value 65534, which writes back as the host's top.
    const uint16_t expected = v == 32767 ? 32768 : static_cast<uint16_t>(v);
    ASSERT_EQ(back[v], expected) << "host value " << v;
  }
}

TEST(HostPixelTransfer, EightBitAndFloatRoundTrips) {
  std::vector<uint8_t> bytes(256 * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Each channel runs through all 256 byte values, shifted by 85 per channel and wrapping in the
    // cast. Pixel 10 holds 10, 95 and 180; the third channel of pixel 86 is 86 + 170 = 256, stored
    // as 0. The shift makes swapped channels visible.
    bytes[i] = static_cast<uint8_t>(i / 3 + (i % 3) * 85);
  }
  Image image8;
  readHostBufferToImage(bytes.data(), 256, 1, kSampleUInt8, false, false, 256 * 3, image8);
  EXPECT_EQ(planeAt<uint8_t>(image8, 1, 10), static_cast<uint8_t>(10 + 85));
  std::vector<uint8_t> back(bytes.size());
  writeImageToHostBuffer(image8, 0, 0, 256, 1, back.data(), 256 * 3);
  EXPECT_EQ(back, bytes);

  // The values below 0 and above 1 are there to show that neither direction clamps floats: 1.5 is
  // held as 382.5 in the image and must come back as 1.5.
  const std::vector<float> host = {0.0f, 1e-6f, 0.25f, 0.5f, 1.0f, 1.5f, -0.25f};
  Image imageF;
  const int64_t width = static_cast<int64_t>(host.size());
  readHostBufferToImage(host.data(), width, 1, kSampleFloat, true, false, width * 4, imageF);
  EXPECT_FLOAT_EQ(planeAt<float>(imageF, 0, 3), 127.5f); // 0..1 becomes the engine's 0..255, unclamped
  EXPECT_FLOAT_EQ(planeAt<float>(imageF, 0, 5), 382.5f);
  std::vector<float> backF(host.size());
  writeImageToHostBuffer(imageF, 0, 0, width, 1, backF.data(), width * 4);
  for (size_t i = 0; i < host.size(); ++i) {
    // The tolerance is absolute up to magnitude 1 and relative above it, so 1.5 may be off by
    // 1.5e-6 while 0.25 may be off by 1e-6.
    EXPECT_NEAR(backF[i], host[i], 1e-6 * std::max(1.0f, std::fabs(host[i])));
  }
}

// One host layout to try. The padding is counted in bytes and added after the last sample of each
// row.
struct LayoutCase {
  const char *name;
  bool gray;
  bool transparency;
  int64_t padding;
};

TEST(HostPixelTransfer, LayoutsPlaceSamplesInTheirPlanes) {
  const LayoutCase cases[] = {{"grey", true, false, 0},   {"grey+alpha", true, true, 0}, {"rgb", false, false, 0},
                              {"rgba", false, true, 0},   {"rgba padded", false, true, 5}, {"grey padded", true, false, 3}};
  for (const LayoutCase &c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t width = 7, height = 4;
    const int colours = c.gray ? 1 : 3;
    const int64_t stride = colours + (c.transparency ? 1 : 0);
    // With 8-bit samples the stride in bytes equals the number of samples per pixel, so it can
    // also serve as the sample count in the loops below.
    ASSERT_EQ(hostPixelStride(kSampleUInt8, c.gray, c.transparency), stride);
    const int64_t rowBytes = width * stride + c.padding;
    std::vector<uint8_t> bytes(static_cast<size_t>(rowBytes * height), 0xEE);
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t x = 0; x < width; ++x) {
        for (int64_t s = 0; s < stride; ++s) {
          // Every sample gets its own value: samples step by 1, pixels by 5 and rows by 50, and
          // neither four samples nor seven pixels reach the next step. The largest is 1 + 150 + 30
          // + 3 = 184, so none overflows a byte or equals the 0xEE of the padding.
          bytes[static_cast<size_t>(y * rowBytes + x * stride + s)] = static_cast<uint8_t>(1 + y * 50 + x * 5 + s);
        }
      }
    }
    Image image;
    readHostBufferToImage(bytes.data(), width, height, kSampleUInt8, c.gray, c.transparency, rowBytes, image);
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.alpha != nullptr, c.transparency);
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t x = 0; x < width; ++x) {
        for (int k = 0; k < colours; ++k) {
          ASSERT_EQ(planeAt<uint8_t>(image, k, y * width + x), 1 + y * 50 + x * 5 + k);
        }
        if (c.transparency) {
          // Transparency is the last sample of a host pixel, so its offset equals the colour
          // count: 1 for grey and 3 for RGB.
          ASSERT_EQ(planeAt<uint8_t>(image, 3, y * width + x), 1 + y * 50 + x * 5 + colours);
        }
      }
    }
    // Writing covers colour samples only and leaves the padding alone.
    const int64_t outRowBytes = width * colours + c.padding;
    std::vector<uint8_t> out(static_cast<size_t>(outRowBytes * height), 0xEE);
    writeImageToHostBuffer(image, 0, 0, width, height, out.data(), outRowBytes);
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t x = 0; x < width; ++x) {
        for (int k = 0; k < colours; ++k) {
          ASSERT_EQ(out[static_cast<size_t>(y * outRowBytes + x * colours + k)], 1 + y * 50 + x * 5 + k);
        }
      }
      for (int64_t p = width * colours; p < outRowBytes; ++p) {
        ASSERT_EQ(out[static_cast<size_t>(y * outRowBytes + p)], 0xEE);
      }
    }
  }
}

TEST(HostPixelTransfer, WritesASubBlockFromItsOffset) {
  std::vector<uint16_t> host(6 * 5);
  for (size_t i = 0; i < host.size(); ++i) {
    // Each value is a hundred times its index, so an expected value names its source. Column 2 of
    // row 1 is index 1 * 6 + 2 = 8, which gives 800, and the row below starts at index 14 with
    // 1400.
    host[i] = static_cast<uint16_t>(i * 100);
  }
  Image image;
  readHostBufferToImage(host.data(), 6, 5, kSampleUInt16, true, false, 12, image);
  std::vector<uint16_t> out(3 * 2, 0);
  writeImageToHostBuffer(image, 2, 1, 3, 2, out.data(), 6);
  EXPECT_EQ(out, (std::vector<uint16_t>{800, 900, 1000, 1400, 1500, 1600}));
  // A block reaching past the image is refused rather than read out of bounds.
  std::vector<uint16_t> untouched(16, 7);
  // Columns 4 to 6 are asked of an image six wide, one too many. The next call has zero width and
  // must leave the output alone too.
  writeImageToHostBuffer(image, 4, 0, 3, 1, untouched.data(), 6);
  writeImageToHostBuffer(image, 0, 0, 0, 1, untouched.data(), 6);
  EXPECT_EQ(untouched, std::vector<uint16_t>(16, 7));
}

TEST(HostPixelTransfer, AllTransparentFlagLooksAtEveryRow) {
  const int64_t width = 5, height = 4, stride = 2;
  std::vector<uint8_t> bytes(static_cast<size_t>(width * height * stride), 0);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    bytes[i] = 200; // grey values do not count, only transparency
  }
  Image image;
  EXPECT_TRUE(readHostBufferToImage(bytes.data(), width, height, kSampleUInt8, true, true, width * stride, image));
  // This is the last byte of the buffer, (3 * 5 + 4) * 2 + 1 = 39 of 40. A scan that ended a row
  // or a pixel early would still report the image as fully transparent.
  bytes[static_cast<size_t>(((height - 1) * width + width - 1) * stride + 1)] = 1;
  EXPECT_FALSE(readHostBufferToImage(bytes.data(), width, height, kSampleUInt8, true, true, width * stride, image));
  EXPECT_FALSE(readHostBufferToImage(bytes.data(), width, height, kSampleUInt8, false, false, width, image));
}

TEST(HostPixelTransfer, HostRowsUsableRejectsBadGeometry) {
  // Four bytes are far fewer than the 120 the first call describes, so the check has to judge the
  // pointer and the numbers without reading the rows.
  const uint8_t buffer[4] = {};
  EXPECT_TRUE(hostRowsUsable(buffer, 10, 3, 4, 40));
  EXPECT_TRUE(hostRowsUsable(buffer, 0, 0, 4, 0));
  EXPECT_FALSE(hostRowsUsable(nullptr, 10, 3, 4, 40));
  EXPECT_FALSE(hostRowsUsable(buffer, -1, 3, 4, 40));
  EXPECT_FALSE(hostRowsUsable(buffer, 10, -3, 4, 40));
  // A row needs 10 * 4 = 40 bytes, so 39 is one short while exactly 40 is accepted above.
  EXPECT_FALSE(hostRowsUsable(buffer, 10, 3, 4, 39));
  EXPECT_FALSE(hostRowsUsable(buffer, 10, 3, 4, -40));
  // The row size 16 * (2^62 - 1) does not fit 64 bits. Wrapped around it would be -16 and appear
  // to fit any stride, so the check has to notice the overflow itself.
  EXPECT_FALSE(hostRowsUsable(buffer, INT64_MAX / 2, 1, 16, INT64_MAX));
}

TEST(HostRects, CoordinateChoiceFollowsBigDocumentFlagAndSignature) {
  FilterRecord record{};
  BigDocumentStruct big{};
  record.hostSig = kPhotoshopSignature;
  record.imageSize = {16, -25536}; // 40000 truncated to 16 bits
  record.filterRect = {0, 0, 16, -25536};
  big.imageSize32 = {16, 40000};
  big.filterRect32 = {0, 0, 16, 40000};
  const VRect tile{2, 30000, 10, 40000};

  // Without big-document data: 16-bit fields, read signed, written truncated.
  EXPECT_EQ(filterImageSize(record).h, -25536);
  setInRect(record, tile);
  EXPECT_EQ(record.inRect.right, static_cast<int16_t>(40000));

  record.bigDocumentData = &big;
  EXPECT_FALSE(uses32BitCoordinates(record)); // the flag is still 0
  big.PluginUsing32BitCoordinates = 1;
  // Clears what the 16-bit write above left behind; otherwise the later zero checks could not show
  // that the 32-bit path leaves these fields alone.
  record.inRect = {};
  EXPECT_EQ(filterImageSize(record).h, 40000);
  EXPECT_EQ(filterRect(record).right, 40000);
  setInRect(record, tile);
  setOutRect(record, tile);
  setMaskRect(record, kEmptyRect);
  EXPECT_EQ(big.inRect32.right, 40000);
  EXPECT_EQ(big.outRect32.left, 30000);
  EXPECT_EQ(record.inRect.right, 0); // the 16-bit fields stay untouched
  EXPECT_EQ(record.outRect.right, 0);

  // This signature outweighs the flag, which is still 1: the size comes from the 16-bit field
  // again although the big-document data is attached.
  record.hostSig = kHostSigNo32BitCoordinates;
  EXPECT_FALSE(uses32BitCoordinates(record));
  EXPECT_EQ(filterImageSize(record).h, -25536);
}

TEST(HostRects, IntersectRects) {
  const VRect a{0, 0, 10, 10};
  // Members run top, left, bottom, right. The result takes the larger top and left and the smaller
  // bottom and right: max(0, 5) = 5, max(0, 2) = 2, min(10, 20) = 10 and min(10, 8) = 8.
  const VRect inside = intersectRects(a, VRect{5, 2, 20, 8});
  EXPECT_EQ(inside.top, 5);
  EXPECT_EQ(inside.left, 2);
  EXPECT_EQ(inside.bottom, 10);
  EXPECT_EQ(inside.right, 8);
  EXPECT_TRUE(isEmptyRect(intersectRects(a, VRect{20, 20, 30, 30})));
  // Bottom and right are exclusive. Here left becomes max(0, 10) = 10 and right min(10, 20) = 10,
  // a width of zero.
  EXPECT_TRUE(isEmptyRect(intersectRects(a, VRect{0, 10, 10, 20}))); // touching edges share no pixel
}

} // namespace
