// Tests of strip reading: row order, codecs, byte order, fill order, the raw buffer and refusals.
#include "imageio/tiff/TiffImage.h"

#include "imageio/tiff/TiffCodec.h"
#include "imageio/tiff/TiffIO.h"
#include "tests/imageio/TiffTestSupport.h"
#include "tests/support/TiffFixtureWriter.h"

#include <functional>

namespace {

// One fixture image in plain values, which build() turns into file bytes. The defaults describe 4
// x 3 pixels of one 8-bit sample, so a single strip of 12 bytes such as "abcdefghijkl" fills it. A
// fillOrder of 0 leaves its tag out too.
struct Spec {
  bool big = false;
  uint32_t width = 4, height = 3, rowsPerStrip = 0; // 0: no RowsPerStrip
  uint16_t bits = 8, samples = 1, planar = 1, compression = 1, fillOrder = 0;
  std::vector<std::string> strips;
  // Runs after the standard tags and before the bytes are taken, so a test can add entries that
  // the fields above cannot express.
  std::function<void(TiffFixtureWriter &, int)> extra;
};

// Strip data goes in before the tags because the offset and byte count entries are made from the
// blob indices collected here. addInts takes the tag and then the TIFF field type: 3 for 16-bit
// and 4 for 32-bit values.
std::string build(const Spec &s) {
  TiffFixtureWriter w(s.big);
  const int d = w.addDirectory();
  std::vector<int> blobs;
  for (const std::string &strip : s.strips) {
    blobs.push_back(w.addBlob(strip));
  }
  w.addInts(d, 256, 4, {s.width});
  w.addInts(d, 257, 4, {s.height});
  // BitsPerSample holds one value per sample: three 8-bit samples give 8,8,8, and samples = 0
  // gives an empty list.
  w.addInts(d, 258, 3, std::vector<int64_t>(s.samples, s.bits));
  w.addInts(d, 259, 3, {s.compression});
  if (s.fillOrder) {
    w.addInts(d, 266, 3, {s.fillOrder});
  }
  w.addStripOffsets(d, blobs);
  w.addInts(d, 277, 3, {s.samples});
  if (s.rowsPerStrip) {
    w.addInts(d, 278, 4, {s.rowsPerStrip});
  }
  w.addStripByteCounts(d, blobs);
  w.addInts(d, 284, 3, {s.planar});
  if (s.extra) {
    s.extra(w, d);
  }
  return w.bytes();
}

// Reads one row into a buffer of exactly unitSize() bytes. The '?' filling makes bytes that the
// reader leaves unwritten show up in the caller's comparison.
std::string row(TiffImage &image, uint32_t y, uint32_t sample = 0) {
  std::string out(static_cast<size_t>(image.unitSize()), '?');
  EXPECT_EQ(image.readScanline(&out[0], y, sample), 1);
  return out;
}

// The parameter is the file's byte order, true for big-endian.
class TiffStripReadTest : public testing::TestWithParam<bool> {};

// Without RowsPerStrip the whole image is one strip, so row y starts 4 * y bytes into it.
TEST_P(TiffStripReadTest, UncompressedRowsInOrderAndAgain) {
  Spec s;
  s.big = GetParam();
  s.strips = {"abcdefghijkl"};
  MemoryTiff t(build(s));
  TiffImage *image = t.dir(0).image();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->unitSize(), 4);
  EXPECT_EQ(row(*image, 0), "abcd");
  EXPECT_EQ(row(*image, 1), "efgh");
  EXPECT_EQ(row(*image, 2), "ijkl");
  EXPECT_EQ(row(*image, 1), "efgh"); // back to the strip's start, one row skipped
  EXPECT_EQ(row(*image, 0), "abcd");
  EXPECT_EQ(row(*image, 2), "ijkl"); // forward skip
  EXPECT_EQ(t.dir(0).image(), image);
  // Rows count from 0, so 3 is the first one outside a height of 3.
  const TiffError e = catchTiffError([&] { row(*image, 3); });
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.message, "3: Row out of range, max 3");
}

TEST_P(TiffStripReadTest, PackBitsRowsOnlyInOrder) {
  Spec s;
  s.big = GetParam();
  s.compression = 32773;
  s.strips = {TiffFixtureWriter::packBits("aaaabcdeiiii")};
  std::string bytes = build(s);
  {
    MemoryTiff t(bytes);
    TiffImage &image = *t.dir(0).image();
    EXPECT_EQ(row(image, 0), "aaaa");
    EXPECT_EQ(row(image, 1), "bcde");
    EXPECT_EQ(row(image, 2), "iiii");
    EXPECT_EQ(row(image, 0), "aaaa"); // a new start of the strip is allowed
  }
  MemoryTiff t(bytes);
  // In a freshly opened file no row has been decoded yet. Row 2 would need rows 0 and 1 skipped,
  // and PackBits rows have no fixed encoded length to skip by, so the jump is refused.
  const TiffError e = catchTiffError([&] { row(*t.dir(0).image(), 2); });
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.message, "Compression algorithm does not support random access");
}

TEST_P(TiffStripReadTest, SixteenBitSamplesComeInHostOrder) {
  for (uint16_t bits : {8, 16, 32}) {
    SCOPED_TRACE(bits);
    Spec s;
    s.big = GetParam();
    s.width = 2;
    s.height = 1;
    s.bits = bits;
    // Two samples take 2 * bits / 8 = bits / 4 bytes: 2, 4 or 8 of the eight listed.
    s.strips = {std::string("\x01\x02\x03\x04\x05\x06\x07\x08", bits / 4)};
    MemoryTiff t(build(s));
    const std::string got = row(*t.dir(0).image(), 0);
    std::string expected = s.strips[0];
    // The big-endian 16-bit sample 01 02 is the number 0x0102, which a little-endian host stores
    // as 02 01. The swapped bytes expected here therefore assume such a host; 8-bit samples have
    // no order to change.
    if (GetParam() && bits == 16) {
      expected = std::string("\x02\x01\x04\x03", 4);
    } else if (GetParam() && bits == 32) {
      expected = std::string("\x04\x03\x02\x01\x08\x07\x06\x05", 8);
    }
    EXPECT_EQ(got, expected);
  }
}

// With planar 2 each strip holds one sample's plane, here 2 x 2 bytes, and a row is 2 bytes long.
// Strips are listed plane after plane: sample 2, row 1 is in strip 2 * 1 + 1 / 2 = 2, whose second
// row is "BB".
TEST_P(TiffStripReadTest, SeparatePlanes) {
  Spec s;
  s.big = GetParam();
  s.width = 2;
  s.height = 2;
  s.samples = 3;
  s.planar = 2;
  s.rowsPerStrip = 2;
  s.strips = {"rrRR", "ggGG", "bbBB"};
  MemoryTiff t(build(s));
  TiffImage &image = *t.dir(0).image();
  EXPECT_EQ(image.stripsPerImage, 1);
  EXPECT_EQ(image.stripCount, 3);
  EXPECT_EQ(row(image, 1, 2), "BB");
  EXPECT_EQ(row(image, 0, 0), "rr");
  EXPECT_EQ(row(image, 1, 1), "GG");
  EXPECT_EQ(catchTiffError([&] { row(image, 0, 3); }).message, "3: Sample out of range, max 3");
}

INSTANTIATE_TEST_SUITE_P(Orders, TiffStripReadTest, testing::Bool(), orderName);

TEST(TiffStripReadTest, FillOrderTwoReversesTheBits) {
  Spec s;
  s.width = 2;
  s.height = 1;
  s.fillOrder = 2;
  s.strips = {std::string("\x01\x03", 2)};
  MemoryTiff t(build(s));
  // 0x01 is 00000001 and becomes 10000000, or 0x80; 0x03 is 00000011 and becomes 11000000, or
  // 0xC0.
  EXPECT_EQ(row(*t.dir(0).image(), 0), std::string("\x80\xC0", 2));
}

TEST(TiffStripReadTest, RawBufferGrowsInStepsAndIsReused) {
  Spec s;
  s.width = 1000;
  s.height = 8;
  s.rowsPerStrip = 5;
  s.strips = {std::string(5000, 'a'), std::string(3000, 'b')};
  MemoryTiff t(build(s));
  TiffImage &image = *t.dir(0).image();
  EXPECT_EQ(row(image, 0), std::string(1000, 'a'));
  // The first strip's 5000 bytes are rounded up to a multiple of 1024: 5 * 1024 = 5120.
  EXPECT_EQ(image.codec->rawBufferSize, 5120);
  const uint8_t *buffer = image.codec->rawBuffer;
  // Row 6 lies in strip 6 / 5 = 1. Its 3000 bytes fit into the 5120 already there, so neither the
  // address nor the size may change.
  EXPECT_EQ(row(image, 6), std::string(1000, 'b'));
  EXPECT_EQ(image.codec->rawBuffer, buffer);
  EXPECT_EQ(image.codec->rawBufferSize, 5120);
}

// A fixture with the row whose reading must fail, and the exact code and message expected.
struct Refusal {
  const char *name;
  Spec fixture;
  uint32_t row;
  int code;
  const char *message;
};

TEST(TiffStripReadTest, BrokenStripsAreRefused) {
  std::vector<Refusal> cases;
  {
    Spec s;
    s.strips = {""};
    cases.push_back({"byte count 0", s, 0, 1004, "0: Invalid strip byte count, strip 0"});
  }
  {
    Spec s;
    s.height = 6;
    s.rowsPerStrip = 2;
    s.strips = {"abcdefgh", "ijklmnop"}; // three strips, two listed
    cases.push_back({"fewer strips listed than the image has", s, 4, 1004, "0: Invalid strip byte count, strip 2"});
  }
  {
    Spec s;
    // Rows 0 and 1 use 8 of the 10 bytes, which leaves 2 for a row of 4.
    s.strips = {"abcdefghij"};
    cases.push_back({"uncompressed strip too short", s, 2, 1, "DumpModeDecode: Not enough data for scanline 2"});
  }
  {
    Spec s;
    s.compression = 32773;
    // A PackBits header n from 0 to 127 announces n + 1 literal bytes: 0x63 is 99, so 100.
    s.strips = {std::string("\x63xyz", 4)}; // a literal of 100 bytes with 3 present
    cases.push_back({"PackBits literal beyond the data", s, 0, 1, "PackBitsDecode: Not enough data for scanline 0"});
  }
  {
    Spec s;
    s.compression = 32773;
    s.height = 2;
    // 0xF7 is -9 as a signed byte, and a negative header n repeats the next byte 1 - n times, here
    // 10. Row 0 takes four of them, so row 1 finds no input left.
    s.strips = {std::string("\xF7z", 2)}; // a run of 10 for a request of 4: cut, the rest dropped
    cases.push_back({"PackBits run longer than the row", s, 1, 1, "PackBitsDecode: Not enough data for scanline 1"});
  }
  {
    Spec s;
    s.strips = {"abcdefghijkl"};
    s.extra = [](TiffFixtureWriter &w, int d) { w.addRaw(d, 273, 4, 1, 0x7FFFFFF0); };
    // The codec's row before any strip is -1, printed unsigned as the message's format says.
    cases.push_back({"strip beyond the end of the block", s, 0, 4002, ": Read error at scanline 18446744073709551615"});
  }
  for (Refusal &c : cases) {
    SCOPED_TRACE(c.name);
    // The "c" keeps the strips undivided, so strip numbers in the messages are those of the
    // fixture.
    MemoryTiff t(build(c.fixture), "rc");
    TiffImage *image = t.dir(0).image();
    ASSERT_NE(image, nullptr);
    std::string out(static_cast<size_t>(image->unitSize()), '\0');
    // The row before is read first so that the refused row is reached in order, as PackBits needs.
    // The outcome of this read does not matter to the case.
    if (c.row > 0) {
      (void)catchTiffError([&] { image->readScanline(&out[0], c.row - 1, 0); });
    }
    const TiffError e = catchTiffError([&] { image->readScanline(&out[0], c.row, 0); });
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
  }
}

// Images that cannot be set up for reading give a null image() instead of an error. Each case
// changes one aspect of an otherwise readable default image.
TEST(TiffStripReadTest, SetUpRefusals) {
  struct Case {
    const char *name;
    std::function<void(Spec &)> change;
  } cases[] = {
      {"LZW", [](Spec &s) { s.compression = 5; }},
      {"RowsPerStrip 0",
       [](Spec &s) {
         // A marker for the loop below, not a value for the file: 0 in the Spec means no tag, so
         // the real RowsPerStrip of 0 has to come from extra.
         s.rowsPerStrip = 0xFFFFFFFF;
         s.extra = [](TiffFixtureWriter &w, int d) { w.addInts(d, 278, 4, {0}); };
       }},
      {"separate planes without samples",
       [](Spec &s) {
         s.planar = 2;
         s.samples = 0;
       }},
      {"no strips",
       [](Spec &s) {
         s.height = 0;
         s.rowsPerStrip = 2;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Spec s;
    s.strips = {"abcdefghijkl"};
    c.change(s);
    // Back to 0 before build(), which then writes no RowsPerStrip of its own next to the one from
    // extra.
    if (s.rowsPerStrip == 0xFFFFFFFF) {
      s.rowsPerStrip = 0;
    }
    MemoryTiff t(build(s), "rc");
    EXPECT_EQ(t.dir(0).image(), nullptr);
  }
}

TEST(TiffStripReadTest, TiledImagesRefuseScanlines) {
  Spec s;
  s.strips = {"abcdefghijkl"};
  s.extra = [](TiffFixtureWriter &w, int d) {
    w.addInts(d, 322, 4, {16});
    w.addInts(d, 323, 4, {16});
    w.addInts(d, 324, 4, {8});
    w.addInts(d, 325, 4, {256});
  };
  MemoryTiff t(build(s), "rc");
  TiffImage *image = t.dir(0).image();
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->tiled);
  // For a tiled image the unit is a whole tile rather than a row: 16 * 16 samples of one byte.
  EXPECT_EQ(image->unitSize(), 256);
  std::string out(256, '\0');
  const TiffError e = catchTiffError([&] { image->readScanline(&out[0], 0, 0); });
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.message, ": Can not read scanlines from a tiled image");
  EXPECT_EQ(catchTiffError([&] { image->checkRead(true); }).code, -1);
}

TEST(TiffStripReadTest, ChoppedStripReadsLikeTheWhole) {
  const std::string bytes = tiff_fixtures::greyImage(true, 1000, 30, 0, false);
  MemoryTiff chopped(bytes), whole(bytes, "rc");
  // The default mode divides the single large strip into four, while "rc" leaves it whole. Reading
  // all 30 rows in order crosses each of the new strip borders.
  EXPECT_EQ(chopped.dir(0).stripByteCounts().size(), 4u);
  TiffImage &a = *chopped.dir(0).image();
  TiffImage &b = *whole.dir(0).image();
  for (uint32_t y = 0; y < 30; ++y) {
    const std::string r = row(a, y);
    ASSERT_EQ(r, row(b, y)) << y;
    // Checked against the fixture's own formula as well, since both images could agree on the same
    // wrong bytes.
    ASSERT_EQ(static_cast<uint8_t>(r[7]), tiff_fixtures::greyPixel(7, y));
  }
}

TEST(TiffPackBitsTest, EncoderRoundTripsThroughTheDecoder) {
  // Inputs around the limit of 128 bytes per packet: empty and tiny ones, runs of 129 and 300, and
  // literals without repeats. In the noise each value is 138 further on modulo 251, so neighbours
  // always differ and no run forms.
  const std::string inputs[] = {
      "",
      "a",
      "ab",
      std::string(300, 'z'),
      "abababababababababab",
      std::string(129, 'q') + "x",
      [] {
        std::string noise;
        for (int i = 0; i < 400; ++i) {
          noise += static_cast<char>((i * 7919) % 251);
        }
        return noise + std::string(130, '\0') + "end";
      }(),
  };
  const std::string bytes = tiff_fixtures::greyImage(false, 4, 1, 0, true);
  for (const std::string &input : inputs) {
    SCOPED_TRACE(input.size());
    MemoryTiff t(bytes);
    TiffImage &image = *t.dir(0).image();
    TiffCodec &codec = *image.codec;
    // 4096 bytes hold the longest encoding here, at most 533 + 4 + 1 = 538, so no flush is needed.
    image.setUpReadBuffer(nullptr, 4096);
    ASSERT_EQ(codec.encodeRow(reinterpret_cast<const uint8_t *>(input.data()), int64_t(input.size()), 0), 1);
    const int32_t encoded = codec.rawCount;
    // The worst case is one header per started 128 literals: 300 bytes may grow to 300 + 2 + 1 =
    // 303.
    EXPECT_LE(encoded, int32_t(input.size() + input.size() / 128 + 1));
    // Encoder and decoder share the raw buffer. Going back to its start lets the decoder read what
    // was just written, while rawCount still holds the encoded length and is counted down to 0.
    codec.rawPointer = codec.rawBuffer;
    std::string decoded(input.size(), '\0');
    ASSERT_EQ(codec.decodeRow(reinterpret_cast<uint8_t *>(&decoded[0]), int64_t(decoded.size()), 0), 1);
    EXPECT_EQ(decoded, input);
    EXPECT_EQ(codec.rawCount, 0);
  }
  // A full raw buffer needs a flush, which nothing in the system allows.
  MemoryTiff t(bytes);
  TiffImage &image = *t.dir(0).image();
  image.setUpReadBuffer(nullptr, 10);
  // Sizes round up to full steps of 1024, so a request for 10 bytes gets one step.
  EXPECT_EQ(image.codec->rawBufferSize, 1024);
  const std::string big(5000, 'x');
  EXPECT_EQ(image.codec->encodeRow(reinterpret_cast<const uint8_t *>(big.data()), 0, 0), 1);
  EXPECT_EQ(image.flushData(), 0);
}

} // namespace
