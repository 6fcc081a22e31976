// Tests of Image pixels: values, statistics, gamma, resampling, rectangles and the content stamp.
#include "engine/foundation/Image.h"

#include "engine/foundation/Checksums.h"
#include "tests/foundation/ImageTestPatterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// Checks the pixel operations of Image on small hand-filled images in 8-bit, 16-bit and float
// samples, comparing results with values worked out from the fill. Tests write through the plane
// pointers directly, which leaves the content stamp untouched. That stamp is the state tying the
// operations together: updateChecksum derives it from the pixel bytes, and getValueRange trusts
// its cached result while the stamp is unchanged. So the order is allocate, fill, updateChecksum,
// then ask for the range. The stamp values themselves are frozen by the golden test near the end.
TEST(ImagePixelsTest, GetPixelOnTheZeroTo255Scale) {
  Image image;
  ASSERT_TRUE(image.allocate(3, 2, kSampleUInt16, false, false, false));
  for (int p = 0; p < 3; ++p)
    fillPlane<uint16_t>(image, p, 65535);
  // Index 5 is row 1, column 2 of a width of 3. Since 65535 / 255 is 257, this sample reads as 1.0
  // on the common scale.
  plane<uint16_t>(image, 1)[5] = 257;
  float v[4];
  image.getPixel(2, 1, &v[0], &v[1], &v[2], &v[3]);
  EXPECT_EQ(v[0], 255.0f);
  EXPECT_FLOAT_EQ(v[1], 1.0f);
  EXPECT_EQ(v[2], 255.0f);
  EXPECT_EQ(v[3], 255.0f); // no alpha plane

  ASSERT_TRUE(image.allocate(3, 2, kSampleFloat, true, true, false));
  fillPlane<float>(image, 0, -3.5f);
  reinterpret_cast<float *>(image.alpha)[4] = 128.25f;
  // Index 4 in the alpha plane is row 1, column 1. The image is grey, so the second and third
  // colours are read from plane 0 as well.
  image.getPixel(1, 1, &v[0], &v[1], &v[2], &v[3]);
  EXPECT_EQ(v[0], -3.5f);
  EXPECT_EQ(v[2], -3.5f);
  EXPECT_EQ(v[3], 128.25f);
}

TEST(ImagePixelsTest, MeansAndFloatPlanes) {
  Image image;
  ASSERT_TRUE(image.allocate(4, 4, kSampleUInt16, false, false, false));
  fillPlane<uint16_t>(image, 0, 65535);
  fillPlane<uint16_t>(image, 1, 0);
  // Eight samples at 10 and eight at 30 on the 0 to 255 scale average to 20.
  for (int i = 0; i < 16; ++i)
    plane<uint16_t>(image, 2)[i] = static_cast<uint16_t>(i < 8 ? 257 * 10 : 257 * 30);
  float mean[3];
  image.getMeanValues(&mean[0], &mean[1], &mean[2]);
  EXPECT_FLOAT_EQ(mean[0], 255.0f);
  EXPECT_FLOAT_EQ(mean[1], 0.0f);
  EXPECT_FLOAT_EQ(mean[2], 20.0f);
  std::vector<float> out[3] = {std::vector<float>(16), std::vector<float>(16), std::vector<float>(16)};
  image.copyToFloatPlanes(out[0].data(), out[1].data(), out[2].data());
  EXPECT_EQ(out[0][3], 255.0f);
  EXPECT_EQ(out[1][3], 0.0f);
  EXPECT_FLOAT_EQ(out[2][9], 30.0f);

  Image grey;
  ASSERT_TRUE(grey.allocate(5, 1, kSampleUInt8, true, false, false));
  for (int i = 0; i < 5; ++i)
    grey.planes[0][i] = static_cast<uint8_t>(i * 50);
  float g[3][5];
  // A grey image has one plane to read, and its values are written to all three outputs.
  grey.copyToFloatPlanes(g[0], g[1], g[2]);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(g[0][i], i * 50.0f);
    EXPECT_EQ(g[1][i], g[0][i]);
    EXPECT_EQ(g[2][i], g[0][i]);
  }
}

TEST(ImagePixelsTest, ValueRangeIsCachedAgainstTheStamp) {
  // For floats the minimum is never reported above 255 nor the maximum below 0. Samples from 300
  // to 400 therefore give 255 to 400, and samples from -5 to -1 give -5 to 0.
  struct Case {
    float lo, hi, expectedMin, expectedMax;
  } const cases[] = {{300, 400, 255, 400}, {-5, -1, -5, 0}, {10, 20, 10, 20}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi);
    Image image;
    ASSERT_TRUE(image.allocate(8, 8, kSampleFloat, false, false, false));
    // 7 and 64 share no factor, so (i * 7 + p) % 64 takes every value from 0 to 63 once per plane,
    // and both ends of the range really occur.
    for (int p = 0; p < 3; ++p)
      for (int i = 0; i < 64; ++i)
        plane<float>(image, p)[i] = c.lo + (c.hi - c.lo) * static_cast<float>((i * 7 + p) % 64) / 63.0f;
    float lo = -1, hi = -1;
    image.getValueRange(&lo, &hi);
    EXPECT_EQ(lo, 0.0f); // a fresh image's stamp 0 still matches the empty cache
    EXPECT_EQ(hi, 0.0f);
    image.updateChecksum();
    image.getValueRange(&lo, &hi);
    EXPECT_EQ(lo, c.expectedMin);
    EXPECT_EQ(hi, c.expectedMax);
    // A direct write does not touch the stamp, so the cached maximum is returned until
    // updateChecksum runs. Code that changes pixels has to restamp before it asks for the range.
    plane<float>(image, 1)[0] = 1000;
    image.getValueRange(&lo, &hi);
    EXPECT_EQ(hi, c.expectedMax); // pixels written without a new stamp
    image.updateChecksum();
    image.getValueRange(&lo, &hi);
    EXPECT_EQ(hi, 1000.0f);
  }
  Image wide;
  ASSERT_TRUE(wide.allocate(2, 1, kSampleUInt16, true, false, false));
  plane<uint16_t>(wide, 0)[0] = 300;
  plane<uint16_t>(wide, 0)[1] = 60000;
  wide.updateChecksum();
  float lo, hi;
  wide.getValueRange(&lo, &hi);
  EXPECT_EQ(lo, 300.0f); // raw 16-bit scale
  EXPECT_EQ(hi, 60000.0f);
  // Without pixels the range is 0 to 0, not the range cached before the release.
  wide.release();
  wide.getValueRange(&lo, &hi);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 0.0f);
}

TEST(ImagePixelsTest, ClippingFractions) {
  Image image;
  ASSERT_TRUE(image.allocate(100, 10, kSampleUInt8, false, false, false));
  // A fraction is reported when the fullest bin lies at an end of the occupied range or holds more
  // than half the samples. Plane 0 has 300 of 1000 at its top value, giving 0.3. Plane 1 has its
  // peak at 128 inside 28 to 228, giving 0. Plane 2 has its peak inside too, but with 601 of 1000
  // samples.
  for (int i = 0; i < 1000; ++i) {
    image.planes[0][i] = i < 300 ? 255 : static_cast<uint8_t>(100 + (i - 300) % 101); // 30 % clipped at white
    image.planes[1][i] = static_cast<uint8_t>(i < 100 ? 128 : 28 + i % 201);          // a peak in the middle
    image.planes[2][i] = static_cast<uint8_t>(i < 600 ? 40 : i % 256);                // more than half in one bin
  }
  float f[3];
  image.getClippingFractions(&f[0], &f[1], &f[2]);
  EXPECT_FLOAT_EQ(f[0], 0.3f);
  EXPECT_EQ(f[1], 0.0f);
  EXPECT_FLOAT_EQ(f[2], 0.601f); // i = 808 adds one more 40

  ASSERT_TRUE(image.allocate(50, 2, kSampleUInt16, false, false, false));
  // 16-bit samples are binned by their high byte. In plane 0, 20 of 100 samples are in bin 0 and
  // the others spread singly over bins 21 to 100, giving 0.2. In plane 2 bins 50 to 148 hold one
  // sample each, except bin 100 with two; that peak has neighbours on both sides and counts as no
  // clipping.
  for (int i = 0; i < 100; ++i) {
    plane<uint16_t>(image, 0)[i] = static_cast<uint16_t>(i < 20 ? 0 : 256 * (1 + i));    // clipped at black
    plane<uint16_t>(image, 1)[i] = static_cast<uint16_t>(i < 20 ? 0 : 255);              // same high byte: one bin
    plane<uint16_t>(image, 2)[i] = static_cast<uint16_t>(256 * (i < 99 ? i + 50 : 100)); // peak 100, two sides
  }
  image.getClippingFractions(&f[0], &f[1], &f[2]);
  EXPECT_FLOAT_EQ(f[0], 0.2f);
  EXPECT_EQ(f[1], 1.0f);
  EXPECT_EQ(f[2], 0.0f);

  ASSERT_TRUE(image.allocate(4, 4, kSampleFloat, true, false, false));
  fillPlane<float>(image, 0, 812.5f);
  // With all samples equal the value span is zero, so this also covers binning without a usable
  // width.
  image.getClippingFractions(&f[0], &f[1], &f[2]);
  EXPECT_EQ(f[0], 1.0f); // all equal
  EXPECT_EQ(f[2], 1.0f);
}

// NaN and infinities used to compute a bin outside the histogram; they count in bin 0 now.
TEST(ImagePixelsTest, ClippingFractionsTakeNonFiniteFloats) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float big = std::numeric_limits<float>::max();
  Image image;
  ASSERT_TRUE(image.allocate(10, 10, kSampleFloat, false, false, false));
  for (int i = 0; i < 100; ++i) {
    plane<float>(image, 0)[i] = i % 3 == 0 ? nan : i % 3 == 1 ? inf : static_cast<float>(i);
    // The largest float minus its negative overflows to infinity, so a bin position computed from
    // the span is not a usable number.
    plane<float>(image, 1)[i] = i % 2 ? -big : big; // the span overflows to infinity
    plane<float>(image, 2)[i] = i < 10 ? -inf : nan;
  }
  float f[3] = {-1, -1, -1};
  image.getClippingFractions(&f[0], &f[1], &f[2]);
  // The first two planes are checked only for a valid fraction; the exact share depends on how
  // non-finite samples fall into bins.
  for (float v : f) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  EXPECT_EQ(f[2], 1.0f); // nothing finite: everything in bin 0
  float lo, hi;
  image.updateChecksum();
  // Comparisons with NaN are false, so NaN becomes neither bound. The infinities do: minus
  // infinity comes from plane 2 and plus infinity from plane 0.
  image.getValueRange(&lo, &hi);
  EXPECT_EQ(lo, -inf);
  EXPECT_EQ(hi, inf);
  image.getMeanValues(&f[0], &f[1], &f[2]);
}

TEST(ImagePixelsTest, GammaModes) {
  Image bytes;
  ASSERT_TRUE(bytes.allocate(2, 2, kSampleUInt8, false, false, false));
  fillPattern(bytes);
  const uint8_t before = bytes.planes[1][3];
  // For integer samples setGammaMode changes neither the pixels nor the recorded mode, so the mode
  // stays at 1.
  bytes.gammaMode = 1;
  bytes.setGammaMode(2);
  EXPECT_EQ(bytes.gammaMode, 1);
  EXPECT_EQ(bytes.planes[1][3], before);

  Image empty;
  empty.allocate(0, 0, kSampleFloat, false, false, false);
  empty.release();
  // A float image without pixels has nothing to convert, yet the mode is still recorded.
  empty.gammaMode = 1;
  empty.setGammaMode(2);
  EXPECT_EQ(empty.gammaMode, 2);

  Image image;
  ASSERT_TRUE(image.allocate(16, 4, kSampleFloat, false, true, false));
  const float samples[] = {0, 1, 100, 255, 400, -1, -30.5f, 0.001f};
  std::vector<float> original[3];
  for (int p = 0; p < 3; ++p) {
    for (int i = 0; i < 64; ++i)
      plane<float>(image, p)[i] = samples[(i + p) % 8];
    original[p].assign(plane<float>(image, p), plane<float>(image, p) + 64);
  }
  // Gives alpha a recognisable fill; the loop at the end proves that neither conversion touched
  // it.
  std::memset(image.alpha, 0x11, 64 * 4);
  // Encode a plain image: state 1, ask for 2.
  image.gammaMode = 1;
  image.setGammaMode(2);
  EXPECT_EQ(image.gammaMode, 2);
  // Encoding maps v to the square root of 255 * |v| with the sign kept. So 255 stays 255, 100
  // becomes about 159.7 and -1 becomes about -15.97.
  EXPECT_FLOAT_EQ(plane<float>(image, 0)[3], 255.0f);
  EXPECT_FLOAT_EQ(plane<float>(image, 0)[2], std::sqrt(25500.0f));
  EXPECT_FLOAT_EQ(plane<float>(image, 0)[5], -std::sqrt(255.0f));
  // Converting rewrites the pixels, so it also has to renew the stamp. The repeated request below
  // converts nothing and must leave the stamp alone.
  EXPECT_NE(image.contentStamp, 0u);
  const uint32_t encodedStamp = image.contentStamp;
  image.setGammaMode(2); // already encoded
  EXPECT_EQ(image.contentStamp, encodedStamp);
  // Decode: ask for 1, then back to state 0.
  image.setGammaMode(1);
  image.gammaMode = 0;
  // The tolerance is relative above 1 and absolute below: 0.04 for the sample 400, but 0.0001 for
  // 0.001.
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 64; ++i)
      EXPECT_NEAR(plane<float>(image, p)[i], original[p][i], 1e-4f * std::max(1.0f, std::fabs(original[p][i])));
  for (int i = 0; i < 64 * 4; ++i)
    ASSERT_EQ(image.alpha[i], 0x11);
}

TEST(ImagePixelsTest, ResampleByBoxMeans) {
  Image small;
  ASSERT_TRUE(small.allocate(2, 2, kSampleUInt8, false, false, false));
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 4; ++i)
      small.planes[p][i] = static_cast<uint8_t>(10 * i + p);
  Image big;
  // When enlarging, a target pixel covers less than one source pixel and copies it. Target column
  // 3 of row 1 comes from source column 1 of row 0, which holds 10 + p.
  small.resampleTo(big, 4, 4);
  ASSERT_EQ(big.width, 4);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(big.planes[p][y * 4 + x], 10 * ((y / 2) * 2 + x / 2) + p);

  Image source;
  ASSERT_TRUE(source.allocate(4, 4, kSampleUInt8, true, true, false));
  const uint8_t values[16] = {1, 2, 10, 10, 3, 5, 10, 11, 0, 0, 255, 254, 0, 1, 255, 255};
  std::memcpy(source.planes[0], values, 16);
  std::memcpy(source.alpha, values, 16);
  Image half;
  source.resampleTo(half, 2, 2);
  ASSERT_TRUE(half.gray);
  // Integer means drop the fraction. The last box sums to 1019, so 254.75 becomes 254; rounding to
  // nearest would give 255 there and 3 in the first box. Alpha goes through the same means.
  const uint8_t expected[4] = {2, 10, 0, 254}; // 11/4, 41/4, 1/4, 1019/4 truncated
  EXPECT_EQ(std::memcmp(half.planes[0], expected, 4), 0);
  EXPECT_EQ(std::memcmp(half.alpha, expected, 4), 0);

  Image floats;
  ASSERT_TRUE(floats.allocate(3, 1, kSampleFloat, true, false, false));
  const float f[3] = {1.0f, 2.0f, 4.5f};
  std::memcpy(floats.planes[0], f, sizeof f);
  Image one;
  floats.resampleTo(one, 1, 1);
  // Float means keep their fraction: 7.5 / 3 is 2.5.
  EXPECT_FLOAT_EQ(plane<float>(one, 0)[0], 2.5f);
}

// With a side past 2^24 the single-precision bounds round up to the side itself; they are kept inside.
TEST(ImagePixelsTest, ResampleBoundsStayInsideForHugeSides) {
  // Above 2^24 neighbouring floats are 2 apart. 16777219 lies midway between 16777218 and 16777220
  // and rounds to the latter, one past the side.
  const int64_t side = (int64_t{1} << 24) + 3; // the float of it is side + 1
  Image source;
  ASSERT_TRUE(source.allocate(side, 1, kSampleUInt8, true, false, false));
  std::memset(source.planes[0], 7, static_cast<size_t>(side));
  // Marks the last sample, so the final check shows that the last box still reaches it without
  // running past the plane.
  source.planes[0][side - 1] = 9;
  Image dest;
  source.resampleTo(dest, side + 1, 1);
  ASSERT_EQ(dest.width, side + 1);
  EXPECT_EQ(dest.planes[0][0], 7);
  EXPECT_EQ(dest.planes[0][side], 9);
}

TEST(ImagePixelsTest, CopyRectConvertsEveryPlane) {
  Image source;
  ASSERT_TRUE(source.allocate(6, 4, kSampleUInt16, false, true, false));
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 24; ++i)
      plane<uint16_t>(source, p)[i] = static_cast<uint16_t>(257 * (i + 10 * p));
  for (int i = 0; i < 24; ++i)
    reinterpret_cast<uint16_t *>(source.alpha)[i] = static_cast<uint16_t>(257 * (100 + i));
  source.contentStamp = 1234;
  Image dest;
  dest.contentStamp = 99;
  // Target pixel (x, y) comes from source column x + 2 and row y + 1. The 16-bit samples are
  // multiples of 257, so they turn into whole numbers on the 255 scale.
  source.copyRectTo(2, 1, 3, 2, dest, kSampleFloat);
  ASSERT_EQ(dest.width, 3);
  ASSERT_EQ(dest.height, 2);
  EXPECT_EQ(dest.sampleType, kSampleFloat);
  // The copy neither takes over the source's stamp of 1234 nor computes one; the target keeps its
  // own 99 until updateChecksum is called.
  EXPECT_EQ(dest.contentStamp, 99u);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_FLOAT_EQ(plane<float>(dest, p)[y * 3 + x], static_cast<float>((y + 1) * 6 + x + 2 + 10 * p));
  // Index 4 is row 1, column 1 of the target, hence source row 2, column 3: 100 + 15 = 115.
  EXPECT_FLOAT_EQ(reinterpret_cast<float *>(dest.alpha)[4], 100.0f + 2 * 6 + 3);

  Image bytes;
  source.copyRectTo(0, 3, 6, 1, bytes, kSampleUInt8);
  // Row 3 starts at sample 18, the last column adds 5 and plane 2 adds 20, so 257 * 43 comes back
  // as 43.
  EXPECT_EQ(bytes.planes[2][5], 18 + 5 + 20);
}

TEST(ImagePixelsTest, ClearZeroesAndStampsOne) {
  Image image;
  // Clearing an image without pixels leaves the stamp at 0. With pixels it becomes 1, a value
  // updateChecksum never produced in the test further down, which keeps cleared images apart from
  // stamped ones.
  image.clear();
  EXPECT_EQ(image.contentStamp, 0u);
  ASSERT_TRUE(image.allocate(9, 9, kSampleFloat, false, true, false));
  fillPattern(image);
  std::memset(image.alpha, 0xFF, 9 * 9 * 4);
  image.clear();
  EXPECT_EQ(image.contentStamp, 1u);
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 81; ++i)
      ASSERT_EQ(plane<float>(image, p)[i], 0.0f);
  for (int i = 0; i < 81 * 4; ++i)
    ASSERT_EQ(image.alpha[i], 0);
}

// Frozen: profiles store stamps and match them against fresh images. 100 × 100 8-bit takes the
// full checksums, 1000 × 1000 the probes.
TEST(ImagePixelsTest, StampGoldenValues) {
  struct Case {
    int64_t side;
    SampleType type;
    uint32_t expected;
  } const cases[] = {
      {100, kSampleUInt8, 2440694983u}, {1000, kSampleUInt8, 4093022532u}, {1000, kSampleFloat, 2902888654u}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.side);
    Image image;
    ASSERT_TRUE(image.allocate(c.side, c.side, c.type, false, false, false));
    fillPattern(image);
    image.updateChecksum();
    EXPECT_EQ(image.contentStamp, c.expected);
    // A second call must give the same stamp, so the probes have to visit the same positions each
    // time.
    image.updateChecksum();
    EXPECT_EQ(image.contentStamp, c.expected);
  }
  // Small planes: 1 plus the full checksums of the three planes.
  Image small;
  // Same size, type and pattern as the first golden case, which ties that frozen number to
  // blockChecksum. The additions are unsigned and wrap at 2^32.
  ASSERT_TRUE(small.allocate(100, 100, kSampleUInt8, false, false, false));
  fillPattern(small);
  small.updateChecksum();
  EXPECT_EQ(small.contentStamp, 1u + blockChecksum(small.planes[0], 10000) + blockChecksum(small.planes[1], 10000) +
                                    blockChecksum(small.planes[2], 10000));
}

TEST(ImagePixelsTest, StampNeverZeroOrOneAndFollowsProbedBytes) {
  std::mt19937 rng(5);
  // The planes range from 4 bytes to 1000000 bytes, so both the full checksums and the probes are
  // exercised. Even sides are grey, odd ones have three planes.
  for (int64_t side : {1, 3, 64, 90, 91, 500}) {
    SCOPED_TRACE(side);
    Image image;
    ASSERT_TRUE(image.allocate(side, side, kSampleFloat, side % 2 == 0, false, false));
    for (int round = 0; round < 20; ++round) {
      // Fills raw bytes, not meaningful floats: the stamp depends on the bytes, so NaN patterns do
      // no harm.
      for (int64_t i = 0; i < side * side * 4; ++i)
        image.planes[0][i] = static_cast<uint8_t>(rng());
      image.updateChecksum();
      const uint32_t stamp = image.contentStamp;
      EXPECT_GT(stamp, 1u);
      // The first probe always covers the first bytes of plane 0.
      image.planes[0][1] ^= 0x40;
      image.updateChecksum();
      // A single flipped bit has to change the stamp, or cached results would outlive the edit.
      EXPECT_NE(image.contentStamp, stamp);
      EXPECT_GT(image.contentStamp, 1u);
    }
  }
  Image empty;
  // Without pixels the stamp stays 0, the value that means nothing has been stamped.
  empty.updateChecksum();
  EXPECT_EQ(empty.contentStamp, 0u);
}
