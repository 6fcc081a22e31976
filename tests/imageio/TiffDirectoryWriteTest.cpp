// Tests of writing directory trees, entry placement, the memory round trip and rationals.
#include "imageio/tiff/TiffDirectory.h"

#include "imageio/tiff/TiffIO.h"
#include "tests/imageio/TiffTestSupport.h"
#include "tests/support/TiffFixtureWriter.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

/// Reads numbers of the written bytes independently of the library.
struct Bytes {
  // Held by reference, so the string has to outlive this reader and must not be replaced by a
  // temporary.
  const std::string &b;
  bool big;
  // at() throws past the end, so a wrong offset fails the test instead of reading stray memory.
  uint32_t u16(size_t at) const {
    const auto x = static_cast<uint8_t>(b.at(at)), y = static_cast<uint8_t>(b.at(at + 1));
    return big ? (x << 8 | y) : (y << 8 | x);
  }
  // Built from two 16-bit reads; in little-endian order the high half is the second one, at + 2.
  uint32_t u32(size_t at) const { return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at + 2) << 16 | u16(at)); }
};

// Runs each TEST_P once per byte order: true writes big-endian through "wb", false uses plain "w",
// whose output the tests read as little-endian.
class TiffWriteTest : public testing::TestWithParam<bool> {
protected:
  const char *mode() const { return GetParam() ? "wb" : "w"; }
};

// Checks the exact layout of a written tree. Sub-directories are written before their parent,
// because the parent's pointer entry needs their final offset.
TEST_P(TiffWriteTest, SubDirectoriesFirstThenTheRootLinkedFromTheHeader) {
  std::string buffer(4096, '\0');
  TiffImageFile file;
  file.openMemory(&buffer[0], 4096, mode());
  TiffDirectory *root = file.addDirectory();
  root->addEntry(TiffTagEntryT<unsigned int>(256, 4, 1, 640));
  // Six bytes with the terminating zero, too long for the 4-byte value field, so the text goes
  // after the directory's table.
  root->addEntry(TiffTagEntryT<std::string>(271, 2, 6, std::string("Zolt!")));
  // The 0 given here comes out as 8, the offset at which the sub-directory is written.
  root->addEntry(TiffTagEntryT<unsigned int>(34665, 4, 1, 0));
  root->subDirectory(34665, 0)->addEntry(TiffTagEntryT<float>(33434, 5, 1, 0.004f));
  TiffDirectory *empty = file.addDirectory(); // an empty directory is not written
  (void)empty;
  int64_t size = 0;
  file.close(&size);

  const Bytes b{buffer, GetParam()};
  const uint32_t rootAt = b.u32(4);
  // Header 8, entry count 2, one entry of 12, next link 4 and rational 8: the root starts at 34.
  EXPECT_EQ(rootAt, 8u + 2 + 12 + 4 + 8); // after the EXIF directory and its one rational
  EXPECT_EQ(b.u16(8), 1u);                // the EXIF directory comes first, at 8
  EXPECT_EQ(b.u16(10), 33434u);
  EXPECT_EQ(b.u32(10 + 8), 8u + 18); // its rational right after its table
  // The closest fraction to the single-precision value, not to the decimal 0.004.
  EXPECT_NEAR(double(b.u32(26)) / b.u32(30), 0.004, 1e-9);
  ASSERT_EQ(b.u16(rootAt), 3u);
  // Entries are in tag order (256, 271, 34665), so the pointer is the third, 24 bytes into the
  // table.
  EXPECT_EQ(b.u16(rootAt + 2 + 24), 34665u);
  EXPECT_EQ(b.u32(rootAt + 2 + 24 + 8), 8u);
  EXPECT_EQ(b.u32(rootAt + 2 + 36), 0u); // the next link ends the chain
  // 34 + 2 + 36 + 4 + 6 = 82 bytes; the empty second directory adds nothing.
  EXPECT_EQ(size, rootAt + 2 + 36 + 4 + 6);
  EXPECT_EQ(buffer.substr(rootAt + 42, 6), std::string("Zolt!\0", 6));
}

// A value of up to 4 bytes sits in the entry itself, starting at the field's first byte in both
// byte orders, with zeros after it. Swapping goes by element, not over the whole field.
TEST_P(TiffWriteTest, ValuesInTheFieldAreLeftJustifiedInFileOrder) {
  std::string buffer(1024, '\0');
  TiffImageFile file;
  file.openMemory(&buffer[0], 1024, mode());
  TiffDirectory *d = file.addDirectory();
  d->addEntry(TiffTagEntryT<unsigned short>(1, 3, 1, 0x0102));
  d->addEntry(TiffTagEntryT<std::vector<unsigned short>>(2, 3, 2, std::vector<unsigned short>{0x0A0B, 0x0C0D}));
  d->addEntry(TiffTagEntryT<std::vector<unsigned char>>(3, 1, 3, std::vector<unsigned char>{7, 8, 9}));
  d->addEntry(TiffTagEntryT<std::string>(4, 2, 3, std::string("ab")));
  d->addEntry(TiffTagEntryT<std::vector<int>>(5, 9, 0, std::vector<int>{}));
  d->addEntry(TiffTagEntryT<float>(6, 99, 1, 1.0f)); // unknown type: written with a zero field
  file.close();
  const char *field1 = GetParam() ? "\x01\x02\0\0" : "\x02\x01\0\0";
  const char *field2 = GetParam() ? "\x0A\x0B\x0C\x0D" : "\x0B\x0A\x0D\x0C";
  // The first entry follows the header and the entry count, at 10. Entries are 12 bytes apart,
  // with the value field at byte 8 of each.
  const size_t table = 8 + 2;
  EXPECT_EQ(buffer.substr(table + 8, 4), std::string(field1, 4));
  EXPECT_EQ(buffer.substr(table + 12 + 8, 4), std::string(field2, 4));
  // Single bytes have no byte order, so this expectation is the same for both parameters.
  EXPECT_EQ(buffer.substr(table + 24 + 8, 4), std::string("\x07\x08\x09\0", 4));
  EXPECT_EQ(buffer.substr(table + 36 + 8, 4), std::string("ab\0\0", 4));
  const Bytes b{buffer, GetParam()};
  EXPECT_EQ(b.u32(table + 48 + 8), 8u + 2 + 72 + 4); // count 0 SLONG: out of line with no bytes
  EXPECT_EQ(b.u32(table + 60 + 8), 0u);
}

TEST_P(TiffWriteTest, FullBufferFailsWithTheMemoryError) {
  std::string buffer(100, '\0');
  TiffImageFile file;
  file.openMemory(&buffer[0], 100, mode());
  TiffDirectory *d = file.addDirectory();
  // The table of ten entries alone needs 120 bytes, more than the 92 left after the header, before
  // any text is stored.
  for (uint32_t tag = 300; tag < 310; ++tag) {
    d->addEntry(TiffTagEntryT<std::string>(tag, 2, 20, std::string(19, 'x')));
  }
  const TiffError e = catchTiffError([&] { file.close(); });
  EXPECT_EQ(e.code, 4003);
  // A failed close() still lets go of the stream and the directories; the file object is not left
  // half open.
  EXPECT_EQ(file.stream(), nullptr);
  EXPECT_TRUE(file.directories.empty());
}

// Two chained directories, the first with nested sub-directories, covering many field types, both
// inside the value field and outside it. The parameter picks the byte order.
std::string richFixture(bool big) {
  TiffFixtureWriter w(big);
  const int root = w.addDirectory(), exif = w.addDirectory(), gps = w.addDirectory(), interop = w.addDirectory(),
            sub = w.addDirectory(), second = w.addDirectory();
  // 16 bytes are the whole 4x4 image at 8 bits per pixel, in one strip.
  const int strip = w.addBlob(std::string(16, 's'));
  w.addInts(root, 254, 4, {0});
  // Written as SHORT on purpose: reading widens this tag to LONG, which the tiffdump test relies
  // on.
  w.addInts(root, 256, 3, {4});
  w.addInts(root, 257, 3, {4});
  w.addInts(root, 258, 3, {8});
  w.addAscii(root, 271, "Zolt, Inc.");
  w.addStripOffsets(root, {strip});
  w.addRationals(root, 282, 5, {{300, 1}});
  w.addRationals(root, 283, 5, {{72, 1}});
  w.addStripByteCounts(root, {strip});
  w.addPointer(root, 330, {sub});
  w.addInts(root, 700, 1, {60, 120, 180, 240, 255});
  w.addPointer(root, 34665, {exif});
  w.addPointer(root, 34853, {gps});
  w.setNext(root, second);
  w.addRationals(exif, 33434, 5, {{1, 250}});
  // The bits of -1 pass through the unsigned parameter; read as a signed rational they give -1/3.
  w.addRationals(exif, 37377, 10, {{static_cast<uint32_t>(-1), 3}});
  w.addInts(exif, 37500, 7, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  w.addDoubles(exif, 40000, {0.125, -4.0});
  w.addFloats(exif, 40001, {2.5f});
  w.addInts(exif, 40002, 8, {-3, 3, -4});
  w.addInts(exif, 40003, 9, {-100000});
  w.addPointer(exif, 40965, {interop});
  w.addAscii(interop, 1, "R98");
  w.addInts(gps, 0, 1, {2, 3, 0, 0});
  w.addRationals(gps, 2, 5, {{52, 1}, {30, 1}, {1234, 100}});
  w.addInts(sub, 256, 4, {2});
  w.addInts(second, 256, 4, {5});
  w.addAscii(second, 305, "second");
  return w.bytes();
}

/// Every entry of `d` and its sub-directories, one per line; pointer values (offsets) left out.
void dumpTree(const TiffDirectory &d, const std::string &indent, std::string &out) {
  for (const auto &[tag, entry] : d.entries()) {
    // copyFrom() drops these four tags, so a dump of the copy could not match one that listed
    // them.
    if (tag == 273 || tag == 279 || tag == 324 || tag == 325) {
      continue;
    }
    // The pointer's number changes when the file is laid out anew, so the dump records just that
    // the tag is there.
    out += indent + (isTiffPointerTag(tag) ? "pointer " + std::to_string(tag) : printed(*entry)) + "\n";
  }
  // The sub-directories follow their parent's entries, two spaces deeper per level, so a misplaced
  // one changes the text.
  for (const auto &[tag, list] : d.subDirectoryLists()) {
    for (const auto &sub : list) {
      out += indent + "sub " + std::to_string(tag) + "\n";
      dumpTree(*sub, indent + "  ", out);
    }
  }
}

std::string dumpFile(TiffImageFile &file) {
  std::string out;
  for (TiffDirectory *d : file.directories) {
    out += "directory\n";
    dumpTree(*d, "  ", out);
  }
  return out;
}

// Reads the bytes, copies each main directory into a new file in memory and returns what close()
// wrote, in the byte order asked for.
std::string roundTrip(const std::string &bytes, bool big) {
  MemoryTiff source(bytes);
  std::string buffer(1 << 16, '\0');
  TiffImageFile copy;
  // 64 KiB leaves ample room for the fixture; writing past a memory block throws instead of
  // growing it.
  copy.openMemory(&buffer[0], int32_t(buffer.size()), big ? "wb" : "w");
  for (TiffDirectory *d : source.file.directories) {
    copy.addDirectory()->copyFrom(*d);
  }
  int64_t size = 0;
  copy.close(&size);
  // Cuts the unused zeros, so the result has the size that close() reported.
  buffer.resize(size_t(size));
  return buffer;
}

TEST_P(TiffWriteTest, RoundTripKeepsEveryEntry) {
  // The source has the opposite byte order to the output, so values have to be converted and not
  // merely passed through.
  const std::string original = richFixture(!GetParam());
  MemoryTiff source(original);
  const std::string expected = dumpFile(source.file);
  // These two checks make sure the reference dump holds real values; two dumps that were equally
  // wrong would otherwise match.
  EXPECT_NE(expected.find("{37377,10,1,(-0.333333)}"), std::string::npos);
  EXPECT_NE(expected.find("{2,5,3,([52,30,12.34])}"), std::string::npos);
  const std::string written = roundTrip(original, GetParam());
  MemoryTiff again(written);
  EXPECT_EQ(again.file.stream()->bigEndian, GetParam());
  EXPECT_EQ(dumpFile(again.file), expected);
  EXPECT_EQ(again.file.directories.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Orders, TiffWriteTest, testing::Bool(), orderName);

// A plain TEST, run once and not per byte order, which compares the output with an independent
// reader.
TEST(TiffWriteTest, TiffdumpListsTheWrittenBlock) {
  if (std::system("command -v tiffdump >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "tiffdump is not installed";
  }
  const std::string written = roundTrip(richFixture(false), false);
  const std::string path = "/tmp/tiff_write_test_" + std::to_string(getpid()) + ".tif";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // tiffdump opens it.
  std::ofstream(path, std::ios::binary) << written;
  std::string listing;
  if (FILE *pipe = popen(("tiffdump " + path + " 2>&1").c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
      listing += line;
    }
    pclose(pipe);
  }
  // Removed before the checks, so a failing expectation leaves no file behind.
  std::remove(path.c_str());
  // tiffdump lists the main chain; ImageWidth was read widened to LONG and is written so.
  MemoryTiff reread(written);
  // The offset depends on the layout, so it is taken from the written bytes and not fixed in the
  // text.
  const std::string exifPointer =
      "34665 (0x8769) LONG (4) 1<" + std::to_string(reread.dir(0).subDirectory(34665, 0)->offset) + ">";
  for (const std::string &text :
       {std::string("Make (271) ASCII (2) 11<Zolt, Inc.\\0>"), std::string("XResolution (282) RATIONAL (5) 1<300>"),
        std::string("700 (0x2bc) BYTE (1) 5<0x3c 0x78 0xb4 0xf0 0xff>"), std::string("ImageWidth (256) LONG (4) 1<4>"),
        std::string("Software (305) ASCII (2) 7<second\\0>"), exifPointer}) {
    EXPECT_NE(listing.find(text), std::string::npos) << text << "\n" << listing;
  }
}

TEST(TiffRationalTest, ClosestFractions) {
  // A number above the 32-bit range is held at the largest numerator: 5e9 gives 4294967295/1. The
  // float 0.1f is about 1.5e-9 above 0.1 once widened, so the fraction expected is
  // 6710886/67108859 and not 1/10.
  struct Case {
    double x;
    uint32_t n, d;
  } cases[] = {
      {0.5, 1, 2},
      {0.3, 3, 10},
      {0, 0, 1},
      {5e9, 4294967295u, 1},
      {72, 72, 1},
      {2.8, 14, 5},
      {static_cast<double>(0.1f), 6710886, 67108859},
      {3e9, 3000000000u, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x);
    uint32_t n = 0, d = 0;
    toRational(c.x, n, d, 3e-10);
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(d, c.d);
  }
  // From 2^31 to 2^32 the steps' 32-bit sums wrap: the conversion must still end, close to x.
  for (double x : {2147483648.5, 3e9 + 0.25, 3.3e9 + 0.7, 4294967294.5, 3e9 + 1.0 / 3}) {
    SCOPED_TRACE(x);
    uint32_t n = 0, d = 0;
    toRational(x, n, d, 3e-10);
    // Has to stop the test, since the next line divides by d.
    ASSERT_NE(d, 0u);
    EXPECT_NEAR(double(n) / d, x, 1.0);
  }
}

// Zero and 5e9 are accepted above, but 1e-10 is too small and 5e10 too large. Negative numbers,
// NaN and infinity are refused with the same code.
TEST(TiffRationalTest, ValuesOutsideTheRangeAreRefused) {
  for (double x : {1e-10, -1.0, 5e10, std::nan(""), HUGE_VAL}) {
    SCOPED_TRACE(x);
    uint32_t n = 0, d = 0;
    const TiffError e = catchTiffError([&] { toRational(x, n, d, 3e-10); });
    EXPECT_EQ(e.code, 3002);
    // rfind() with position 0 finds the text just at the very start, which makes this a prefix
    // check.
    EXPECT_EQ(e.message.rfind("Cannot convert floating point number to rational: ", 0), 0u);
  }
  uint32_t n = 0, d = 0;
  EXPECT_EQ(catchTiffError([&] { toRational(1e-10, n, d, 3e-10); }).message,
            "Cannot convert floating point number to rational: 1.000000e-10");
  // Here the value is fine and the negative last argument is what gets refused.
  EXPECT_EQ(catchTiffError([&] { toRational(0.5, n, d, -1); }).code, 3002);
}

} // namespace
