// Tests of reading directories from file: entry decoding in both orders, limits, pointers and the chop.
#include "imageio/tiff/TiffDirectory.h"

#include "imageio/tiff/TiffIO.h"
#include "tests/imageio/TiffTestSupport.h"
#include "tests/support/TiffFixtureWriter.h"

#include <functional>

namespace {

// Reads TIFF directories from files built in memory and compares the resulting entries with their
// printed form, "{tag,type,count,(values)}", or "none" for a missing one. The parameter picks the
// byte order, true for big-endian, and the expected results are the same in both. Most tests place
// a bad entry or pointer between good ones and check that just the bad one is lost. The last test
// covers the division of a single uncompressed strip into smaller ones and loops over the orders
// itself.
class TiffEntryReadTest : public testing::TestWithParam<bool> {};

// Writes an entry for each case of type and count, then compares them as text. Values of up to 4
// bytes sit in the entry's own field and larger ones elsewhere in the file, so both places are
// covered in both byte orders.
TEST_P(TiffEntryReadTest, EveryTypeReadsTheSameInBothOrders) {
  TiffFixtureWriter w(GetParam());
  const int d = w.addDirectory();
  w.addInts(d, 1, 1, {255});
  w.addInts(d, 2, 1, {1, 2, 3, 4, 5}); // out of line
  w.addAscii(d, 3, "hello");           // count 6
  w.addAscii(d, 4, "");                // count 1
  w.addBytes(d, 5, 2, 0, "");          // count 0: no entry
  w.addInts(d, 6, 3, {1, 2});          // SHORT pair in the field
  w.addInts(d, 7, 3, {300});           // one SHORT in the field's first bytes
  w.addInts(d, 8, 3, {1, 2, 3});       // out of line
  w.addInts(d, 9, 4, {4000000000});
  w.addRationals(d, 10, 5, {{3, 4}});
  w.addInts(d, 11, 6, {-2, 3});
  // UNDEFINED bytes are read as signed char, so 0xFF comes back as -1.
  w.addInts(d, 12, 7, {0xFF});
  w.addInts(d, 13, 8, {-5});
  w.addInts(d, 14, 9, {-7, 8});
  // A rational with denominator 0 reads as 0 instead of dividing: 5/0 gives 0 here, as does 7/0 in
  // tag 19.
  w.addRationals(d, 15, 10, {{static_cast<uint32_t>(-1), 3}, {5, 0}});
  w.addFloats(d, 16, {1.5f});
  w.addFloats(d, 17, {0.25f, -2.0f});
  w.addDoubles(d, 18, {2.25});
  w.addRationals(d, 19, 5, {{7, 0}, {0, 9}, {1, 8}});
  w.addRaw(d, 20, 99, 1, 0);    // unknown type: no entry
  w.addRaw(d, 22, 13, 1, 1234); // IFD: a LONG offset
  // A SHORT entry of count 0 is kept with an empty list, unlike the ASCII entry of count 0 above,
  // which is dropped.
  w.addInts(d, 21, 3, {});      // SHORT count 0
  MemoryTiff t(w.bytes());
  const TiffDirectory &dir = t.dir(0);
  const std::pair<uint32_t, const char *> expected[] = {
      {1, "{1,1,1,(255)}"},
      {2, "{2,1,5,([1,2,3,4,5])}"},
      {3, "{3,2,6,(hello)}"},
      {4, "{4,2,1,()}"},
      {5, "none"},
      {6, "{6,3,2,([1,2])}"},
      {7, "{7,3,1,(300)}"},
      {8, "{8,3,3,([1,2,3])}"},
      {9, "{9,4,1,(4000000000)}"},
      {10, "{10,5,1,(0.75)}"},
      {11, "{11,6,2,([-2,3])}"},
      {12, "{12,7,1,(-1)}"},
      {13, "{13,8,1,(-5)}"},
      {14, "{14,9,2,([-7,8])}"},
      {15, "{15,10,2,([-0.333333,0])}"},
      {16, "{16,11,1,(1.5)}"},
      {17, "{17,11,2,([0.25,-2])}"},
      {18, "{18,12,1,(2.25)}"},
      {19, "{19,5,3,([0,0,0.125])}"},
      {20, "none"},
      {21, "{21,3,0,([])}"},
      {22, "{22,13,1,(1234)}"},
  };
  for (const auto &[tag, text] : expected) {
    EXPECT_EQ(printedEntry(dir, tag), text) << tag;
  }
  // The printed text doesn't show which C++ type holds the values, so the casts pin it: char for
  // UNDEFINED and float for RATIONAL.
  EXPECT_NE(dynamic_cast<const TiffTagEntryT<char> *>(dir.findEntry(12)), nullptr);
  EXPECT_NE(dynamic_cast<const TiffTagEntryT<float> *>(dir.findEntry(10)), nullptr);
}

// Some tags may be stored as SHORT or LONG. Those read here as widened come back as type 4 with
// unsigned int values, so callers have one type to handle; tags 324 and 277 keep type 3.
TEST_P(TiffEntryReadTest, WidenedShortTags) {
  TiffFixtureWriter w(GetParam());
  const int d = w.addDirectory();
  w.addInts(d, 256, 3, {640});
  w.addInts(d, 257, 3, {480});
  w.addInts(d, 278, 3, {16});
  w.addInts(d, 322, 3, {32});
  w.addInts(d, 323, 3, {16});
  w.addInts(d, 324, 3, {9}); // TileOffsets is not widened
  w.addInts(d, 325, 3, {100, 200, 300});
  w.addInts(d, 277, 3, {1});
  MemoryTiff t(w.bytes(), "rc");
  const TiffDirectory &dir = t.dir(0);
  EXPECT_EQ(printedEntry(dir, 256), "{256,4,1,(640)}");
  // Checks the stored element type as well, since a changed type number alone would not prove that
  // the values were converted.
  EXPECT_NE(dynamic_cast<const TiffTagEntryT<unsigned int> *>(dir.findEntry(256)), nullptr);
  EXPECT_EQ(dir.imageLength(), 480u);
  EXPECT_EQ(dir.rowsPerStrip(), 16u);
  EXPECT_EQ(dir.tileWidth(), 32u);
  EXPECT_EQ(printedEntry(dir, 324), "{324,3,1,(9)}");
  EXPECT_NE(dynamic_cast<const TiffTagEntryT<unsigned short> *>(dir.findEntry(324)), nullptr);
  EXPECT_EQ(dir.tileByteCounts(), (std::vector<unsigned int>{100, 200, 300}));
  EXPECT_EQ(printedEntry(dir, 277), "{277,3,1,(1)}");
}

// Tries the limit of 256 entries and one more, in three settings: as the file's first directory,
// as a sub-directory, and read directly, where the error itself can be seen.
TEST_P(TiffEntryReadTest, TwoHundredFiftySixEntriesButNotMore) {
  for (int count : {256, 257}) {
    SCOPED_TRACE(count);
    TiffFixtureWriter w(GetParam());
    const int root = w.addDirectory(), sub = w.addDirectory();
    // Tags 256 and 40000 stand on either side of the pointer, to show that losing the
    // sub-directory leaves its neighbours alone.
    w.addInts(root, 256, 4, {7});
    w.addPointer(root, 330, {sub});
    w.addInts(root, 40000, 3, {1});
    for (int i = 0; i < count; ++i) {
      w.addInts(sub, static_cast<uint16_t>(1000 + i), 3, {i});
    }
    // As the first chain directory.
    TiffFixtureWriter alone(GetParam());
    const int only = alone.addDirectory();
    for (int i = 0; i < count; ++i) {
      alone.addInts(only, static_cast<uint16_t>(1000 + i), 3, {i});
    }
    MemoryTiff chain(alone.bytes());
    // The directory stays in the list even when its entries are refused; it is then empty.
    ASSERT_EQ(chain.file.directories.size(), 1u);
    EXPECT_EQ(chain.dir(0).entries().size(), count == 256 ? 256u : 0u);

    // As a sub-directory only its pointer is lost.
    MemoryTiff t(w.bytes());
    const TiffDirectory &dir = t.dir(0);
    EXPECT_EQ(dir.hasTag(330), count == 256);
    EXPECT_TRUE(dir.hasTag(256));
    EXPECT_TRUE(dir.hasTag(40000));
    if (count == 256) {
      EXPECT_EQ(dir.subDirectory(330, 0)->entries().size(), 256u);
    }

    // Reading through the file turns the failure into a lost pointer. Calling read on a directory
    // of its own lets the exception reach the test.
    TiffDirectory direct(t.file.stream(), 0, w.offsetOf(sub), 0);
    const TiffError e = catchTiffError([&] { direct.read(t.file); });
    // The code is -1 when nothing was thrown.
    EXPECT_EQ(e.code, count == 256 ? -1 : 3002);
    if (count == 257) {
      EXPECT_EQ(e.message, "Too large number of directory entries.");
      // The refusal leaves no partial list behind.
      EXPECT_TRUE(direct.entries().empty());
    }
  }
}

// Builds a tree of EXIF, GPS, interoperability and two SubIFD directories, and checks that each is
// reached through the tag and index of its pointer.
TEST_P(TiffEntryReadTest, ExifGpsAndSubIfdTrees) {
  TiffFixtureWriter w(GetParam());
  const int root = w.addDirectory(), exif = w.addDirectory(), gps = w.addDirectory(), interop = w.addDirectory(),
            badExif = w.addDirectory(), sub1 = w.addDirectory(), sub2 = w.addDirectory();
  w.addInts(root, 256, 4, {10});
  w.addPointer(root, 330, {sub1, sub2});
  w.addPointer(root, 34665, {exif});
  w.addPointer(root, 34853, {gps}, 13); // type IFD, as libtiff writes pointers
  w.addRationals(exif, 33434, 5, {{1, 250}});
  w.addAscii(exif, 36867, "2024:01:02 03:04:05");
  w.addBytes(exif, 37500, 7, 10, "maker note");
  w.addPointer(exif, 40965, {interop});
  w.addAscii(interop, 1, "R98");
  w.addInts(gps, 0, 1, {2, 3, 0, 0});
  w.addInts(sub1, 256, 4, {5});
  w.addInts(sub2, 256, 4, {6});
  (void)badExif;
  MemoryTiff t(w.bytes());
  const TiffDirectory &dir = t.dir(0);
  ASSERT_NE(dir.subDirectory(34665, 0), nullptr);
  const TiffDirectory &e = *dir.subDirectory(34665, 0);
  EXPECT_EQ(e.offset, w.offsetOf(exif));
  EXPECT_EQ(e.parentTag, 34665);
  EXPECT_EQ(printedEntry(e, 33434), "{33434,5,1,(0.004)}");
  // UNDEFINED data prints as numbers even when it holds text: 109 is 'm', 97 is 'a'.
  EXPECT_EQ(printedEntry(e, 37500), "{37500,7,10,([109,97,107,101,114,32,110,111,116,101])}");
  // The maker note's value field is the file offset of its data: right after the EXIF directory's table
  // and the values before it.
  EXPECT_EQ(e.makerNoteOffset, w.offsetOf(exif) + 2 + 12 * 4 + 4 + 8 + 20);
  EXPECT_EQ(t.bytes.substr(e.makerNoteOffset, 10), "maker note");
  ASSERT_NE(e.subDirectory(40965, 0), nullptr);
  EXPECT_EQ(printedEntry(*e.subDirectory(40965, 0), 1), "{1,2,4,(R98)}");
  EXPECT_EQ(printedEntry(*dir.subDirectory(34853, 0), 0), "{0,1,4,([2,3,0,0])}");
  EXPECT_EQ(dir.subDirectory(330, 1)->imageWidth(), 6u);
  EXPECT_EQ(dir.subDirectory(330, 1)->index, 1);
  // A directory without a maker note of its own reports 0; the offset is not passed up from the
  // EXIF directory.
  EXPECT_EQ(dir.makerNoteOffset, 0);
}

// Each case gives the root one pointer that must not be followed. The pointer entry disappears, no
// sub-directory is created, and the entries before and after it survive.
TEST_P(TiffEntryReadTest, DroppedPointers) {
  struct Case {
    const char *name;
    // Receives the root and two spare directories, and adds the bad pointer between the root's
    // tags 256 and 40000.
    std::function<void(TiffFixtureWriter &, int root, int a, int b)> build;
    uint32_t tag;
  };
  const Case cases[] = {
      {"EXIF directory starting with 271",
       [](TiffFixtureWriter &w, int root, int a, int) {
         // A directory that begins with tag 271 (Make) looks like an image directory, not EXIF
         // data, so it is rejected although its other tag is a genuine EXIF one.
         w.addPointer(root, 34665, {a});
         w.addAscii(a, 271, "Maker");
         w.addAscii(a, 36867, "2024");
       },
       34665},
      {"EXIF pointer of two values",
       [](TiffFixtureWriter &w, int root, int a, int b) {
         // An EXIF pointer has to hold exactly one offset; with two, neither is followed.
         w.addPointer(root, 34665, {a, b});
         w.addAscii(a, 36867, "2024");
       },
       34665},
      {"SHORT GPS pointer", [](TiffFixtureWriter &w, int root, int a, int) { w.addPointer(root, 34853, {a}, 3); },
       34853},
      {"SubIFD pointing at its own directory",
       [](TiffFixtureWriter &w, int root, int, int) { w.addPointer(root, 330, {root}); }, 330},
      {"the same sub-directory twice",
       [](TiffFixtureWriter &w, int root, int a, int) {
         // One repeated offset costs the whole pointer entry, including its first, otherwise
         // usable value.
         w.addPointer(root, 330, {a, a});
         w.addInts(a, 256, 4, {1});
       },
       330},
      {"sub-directory beyond the end",
       [](TiffFixtureWriter &w, int root, int, int) { w.addRaw(root, 330, 4, 1, 0x7FFFFF00); }, 330},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TiffFixtureWriter w(GetParam());
    const int root = w.addDirectory(), a = w.addDirectory(), b = w.addDirectory();
    w.addInts(root, 256, 4, {10});
    c.build(w, root, a, b);
    w.addInts(root, 40000, 4, {11});
    w.addInts(b, 42000, 4, {1});
    MemoryTiff t(w.bytes());
    const TiffDirectory &dir = t.dir(0);
    EXPECT_FALSE(dir.hasTag(c.tag));
    // Asking for a dropped sub-directory gives null, so callers can test the result instead of
    // checking the tag first.
    EXPECT_EQ(dir.subDirectory(c.tag, 0), nullptr);
    EXPECT_EQ(printedEntry(dir, 256), "{256,4,1,(10)}");
    EXPECT_EQ(printedEntry(dir, 40000), "{40000,4,1,(11)}");
  }
}

// The chain is root, A, B and back to A. Reading has to stop at the second visit to A: B loses its
// pointer but keeps its other entry, and the tree stays finite.
TEST_P(TiffEntryReadTest, SubDirectoryLoopsEnd) {
  TiffFixtureWriter w(GetParam());
  const int root = w.addDirectory(), a = w.addDirectory(), b = w.addDirectory();
  w.addPointer(root, 330, {a});
  w.addPointer(a, 330, {b});
  w.addPointer(b, 330, {a}); // B points back at A
  w.addInts(b, 256, 4, {2});
  MemoryTiff t(w.bytes());
  TiffDirectory *first = t.dir(0).subDirectory(330, 0);
  ASSERT_NE(first, nullptr);
  TiffDirectory *second = first->subDirectory(330, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->hasTag(330));
  EXPECT_EQ(printedEntry(*second, 256), "{256,4,1,(2)}");
}

// Chains 60 directories, none of them repeated, so loop detection can't end the descent and a
// depth limit has to.
TEST_P(TiffEntryReadTest, DeepNestingIsCutOff) {
  constexpr int kLevels = 60;
  TiffFixtureWriter w(GetParam());
  std::vector<int> dirs;
  for (int i = 0; i < kLevels; ++i) {
    dirs.push_back(w.addDirectory());
  }
  for (int i = 0; i + 1 < kLevels; ++i) {
    w.addInts(dirs[i], 256, 4, {i});
    w.addPointer(dirs[i], 330, {dirs[i + 1]});
  }
  MemoryTiff t(w.bytes());
  int depth = 0;
  // Counts the directories that were really read, with the root as 1.
  for (const TiffDirectory *d = &t.dir(0); d; d = d->subDirectory(330, 0)) {
    ++depth;
  }
  // The exact limit is left open: ordinary nesting has to work and the full chain must not be
  // read.
  EXPECT_GT(depth, 8);
  EXPECT_LT(depth, kLevels);
}

TEST_P(TiffEntryReadTest, HostileCountsAndOffsetsDropTheirEntryOnly) {
  TiffFixtureWriter w(GetParam());
  const int d = w.addDirectory();
  w.addInts(d, 256, 4, {10});
  w.addRaw(d, 300, 1, 0x80000001u, 8);   // count above 2^31
  // 0x40000000 values of 4 bytes make 2^32 bytes, which wraps to 0 in 32-bit arithmetic. The size
  // has to be computed wider, or the entry would look empty and harmless.
  w.addRaw(d, 301, 4, 0x40000000u, 8);   // a gigabyte asked of a small block
  // 100 SHORTs take 200 bytes, and 0xFFFFFFF0 + 200 wraps to 184 in 32 bits, so the end of the
  // range needs 64-bit arithmetic too.
  w.addRaw(d, 302, 3, 100, 0xFFFFFFF0u); // values beyond the end, offset near 2^32
  w.addRaw(d, 303, 12, 3, 100);          // 24 bytes from 100 of 110: partly beyond the end
  w.addRaw(d, 304, 2, 0xFFFFFFFFu, 0);   // ASCII of 2^32 - 1 bytes
  // A good entry with values out of line, placed after the bad ones, shows that reading carries
  // on.
  w.addInts(d, 305, 4, {1, 2});
  std::string bytes = w.bytes();
  // Header 8, table 2 + 7 * 12 + 4 = 90, the two LONGs of tag 305 (8) and these 4 bytes make 110.
  // Tag 303 therefore starts inside the file and ends at 124, beyond it.
  bytes.resize(bytes.size() + 4, '\0');
  MemoryTiff t(bytes);
  const TiffDirectory &dir = t.dir(0);
  for (uint32_t tag : {300u, 301u, 302u, 303u, 304u}) {
    EXPECT_FALSE(dir.hasTag(tag)) << tag;
  }
  EXPECT_EQ(printedEntry(dir, 256), "{256,4,1,(10)}");
  EXPECT_EQ(printedEntry(dir, 305), "{305,4,2,([1,2])}");
}

TEST_P(TiffEntryReadTest, RepeatedValuesExhaustTheReadingBudget) {
  // 200 entries that all point at one 40 KB value: a well-formed file holds each value once.
  TiffFixtureWriter w(GetParam());
  const int d = w.addDirectory();
  // The value follows the 8-byte header, the entry count, 200 entries of 12 bytes and the 4-byte
  // link to the next directory: offset 2414.
  const uint32_t valueAt = 8 + 2 + 12 * 200 + 4;
  for (int i = 0; i < 200; ++i) {
    w.addRaw(d, static_cast<uint16_t>(1000 + i), 7, 40000, valueAt);
  }
  // The file has about 42 KB, yet following every entry would read 200 * 40000 = 8 million bytes.
  std::string bytes = w.bytes() + std::string(40000, 'v');
  MemoryTiff t(bytes);
  const size_t kept = t.dir(0).entries().size();
  // Some entries are kept before the budget runs out and the rest are dropped. The bounds are
  // loose so that the budget can change without breaking the test.
  EXPECT_GT(kept, 2u);
  EXPECT_LT(kept, 200u);
}

// Runs every TEST_P above once for each byte order.
INSTANTIATE_TEST_SUITE_P(Orders, TiffEntryReadTest, testing::Bool(), orderName);

struct ChopCase {
  const char *name;
  uint32_t width, height, rowsPerStrip; // rowsPerStrip 0: absent
  // Expected number of strips, bytes in the first and last strip, and RowsPerStrip after reading.
  uint32_t expectStrips, expectFirst, expectLast, expectRows;
};

// A strip is divided at whole rows. 100 rows of 1000 bytes become strips of 8 rows: 12 * 8 = 96
// rows in strips of 8000 bytes, then a 13th with the last 4 rows, 4000 bytes. Rows of 10000 bytes
// get a strip each, as a row is not split.
TEST(TiffChopTest, SingleUncompressedStripsAreDivided) {
  const ChopCase cases[] = {
      {"1000-byte rows", 1000, 100, 0, 13, 8000, 4000, 8},
      {"10000-byte rows", 10000, 10, 0, 10, 10000, 10000, 1},
      {"RowsPerStrip 4 stays", 1000, 4, 4, 1, 4000, 4000, 4},
      {"empty rows stay", 0, 4, 0, 1, 0, 0, 0},
  };
  for (bool big : {false, true}) {
    for (const ChopCase &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (big ? " MM" : " II"));
      TiffFixtureWriter w(big);
      const int d = w.addDirectory();
      // A width of 0 gives no pixel bytes, so 16 filler bytes keep the strip's data from being
      // empty.
      const int blob = w.addBlob(std::string(c.width * c.height + (c.width == 0 ? 16 : 0), 'p'));
      w.addInts(d, 256, 4, {c.width});
      w.addInts(d, 257, 4, {c.height});
      // Compression is left out; TIFF then takes the data as uncompressed, which the division
      // requires.
      w.addInts(d, 258, 3, {8});
      w.addStripOffsets(d, {blob});
      if (c.rowsPerStrip) {
        w.addInts(d, 278, 4, {c.rowsPerStrip});
      }
      w.addStripByteCounts(d, {blob});
      MemoryTiff t(w.bytes());
      const TiffDirectory &dir = t.dir(0);
      const std::vector<unsigned int> counts = dir.stripByteCounts();
      const std::vector<unsigned int> offsets = dir.stripOffsets();
      ASSERT_EQ(counts.size(), c.expectStrips);
      ASSERT_EQ(offsets.size(), c.expectStrips);
      if (c.width == 0) {
        // No RowsPerStrip is made up for a strip that was left alone, and the size checks below
        // don't apply to it.
        EXPECT_FALSE(dir.hasTag(278));
        continue;
      }
      EXPECT_EQ(counts.front(), c.expectFirst);
      EXPECT_EQ(counts.back(), c.expectLast);
      // The second strip has to start where the first ends. With one strip, 1 % 1 is index 0, so
      // the difference is 0 and no element past the end is read.
      EXPECT_EQ(offsets[1 % c.expectStrips] - offsets[0], c.expectStrips > 1 ? c.expectFirst : 0u);
      EXPECT_EQ(dir.rowsPerStrip(), c.expectRows);
      // The value is stored as LONG, whether it was written in the file or set by the division.
      EXPECT_EQ(dir.findEntry(278)->type, 4);
    }
  }
  // Opened with 'c', nothing is divided.
  std::string image = tiff_fixtures::greyImage(false, 1000, 100, 0, false);
  // The same dimensions gave 13 strips above, so the single strip here is due to the mode.
  MemoryTiff t(image, "rc");
  EXPECT_EQ(t.dir(0).stripByteCounts().size(), 1u);
}

} // namespace
