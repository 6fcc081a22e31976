// Tests of TiffDirectory in memory: entries, defaults, sub-directories, copying, getters and geometry.
#include "imageio/tiff/TiffDirectory.h"

#include "imageio/tiff/TiffIO.h"
#include "tests/imageio/TiffTestSupport.h"

namespace {

// Builds TIFF directories entry by entry and checks what TiffDirectory answers, with no image data
// read or written. The helpers store one LONG (type 4) or SHORT (type 3) value, and the tests read
// it back through getters, printed entries and caught TiffError values. Adding an entry can do
// more than store it: pointer tags create sub-directories, and tile tags change state on the
// TiffIO that directories share. Tests that need neither pass a null stream.
void addLong(TiffDirectory &d, uint32_t tag, unsigned int v) {
  d.addEntry(TiffTagEntryT<unsigned int>(tag, 4, 1, v));
}
// The value's C++ class matters as much as its number: an entry stored here as unsigned short is
// not found by a getter that wants unsigned int, such as imageWidth().
void addShort(TiffDirectory &d, uint32_t tag, unsigned short v) {
  d.addEntry(TiffTagEntryT<unsigned short>(tag, 3, 1, v));
}

// The defaults sit outside the directory: findEntry() and hasTag() see stored entries, while
// findEntryOrDefault() falls back to the default. Tag 256 has no default, so even the fallback
// gives null.
TEST(TiffDirectoryTest, DefaultsAnswerGettersButAreNeverStored) {
  TiffDirectory d(nullptr, 0, 0);
  EXPECT_EQ(d.compression(), 1);
  EXPECT_EQ(d.findEntry(259), nullptr);
  EXPECT_FALSE(d.hasTag(259));
  ASSERT_NE(d.findEntryOrDefault(259), nullptr);
  EXPECT_EQ(printed(*d.findEntryOrDefault(278)), "{278,4,1,(4294967295)}");
  EXPECT_EQ(d.findEntryOrDefault(256), nullptr);
  // The default is the largest 32-bit number, so an image without the tag counts as one single
  // strip.
  EXPECT_EQ(d.rowsPerStrip(), 4294967295u);
  EXPECT_EQ(d.samplesPerPixel(), 1);
  EXPECT_EQ(d.planarConfiguration(), 1);
  EXPECT_EQ(d.fillOrder(), 1);
  EXPECT_EQ(d.imageDepth(), 1u);
  EXPECT_EQ(d.tileDepth(), 1u);
  // BitsPerSample has a default entry, but its getter looks at the directory only.
  const TiffError e = catchTiffError([&] { d.bitsPerSample(); });
  EXPECT_EQ(e.code, 3003);
  EXPECT_EQ(e.message, "Tag 258 not found.");
}

TEST(TiffDirectoryTest, GettersAcceptOnlyTheirClasses) {
  TiffDirectory d(nullptr, 0, 0);
  addShort(d, 256, 640); // ImageWidth held as SHORT is of the wrong class
  EXPECT_EQ(catchTiffError([&] { d.imageWidth(); }).code, 3003);
  // Adding the tag again as LONG replaces the SHORT entry, and the getter then finds the class it
  // wants.
  addLong(d, 256, 640);
  d.imageWidth() = 800; // references reach the stored value
  EXPECT_EQ(printedEntry(d, 256), "{256,4,1,(800)}");

  d.addEntry(TiffTagEntryT<int>(284, 9, 1, 0x10002));
  EXPECT_EQ(d.planarConfiguration(), 2); // the int cut to its low 16 bits
  // A stored entry of the wrong class hides the default: compression() throws here, although it
  // answers 1 when the tag is absent.
  d.addEntry(TiffTagEntryT<float>(259, 11, 1, 1.0f));
  EXPECT_EQ(catchTiffError([&] { d.compression(); }).message, "Tag 259 not found.");

  d.addEntry(TiffTagEntryT<std::vector<unsigned short>>(258, 3, 3, std::vector<unsigned short>{16, 16, 16}));
  EXPECT_EQ(d.bitsPerSample(), (std::vector<unsigned short>{16, 16, 16}));
  // A single value is accepted too and comes back as a vector of one, so callers need not treat
  // one-sample images apart.
  addShort(d, 258, 8);
  EXPECT_EQ(d.bitsPerSample(), (std::vector<unsigned short>{8}));

  addLong(d, 273, 77);
  EXPECT_EQ(d.stripOffsets(), (std::vector<unsigned int>{77}));
  d.addEntry(TiffTagEntryT<std::vector<unsigned int>>(279, 4, 2, std::vector<unsigned int>{5, 6}));
  std::vector<unsigned int> counts = d.stripByteCounts();
  counts[0] = 1; // a copy
  EXPECT_EQ(d.stripByteCounts(), (std::vector<unsigned int>{5, 6}));
  // Offsets are wanted as unsigned int; an array of unsigned short is refused with "not found"
  // rather than widened.
  d.addEntry(TiffTagEntryT<std::vector<unsigned short>>(324, 3, 2, std::vector<unsigned short>{1, 2}));
  EXPECT_EQ(catchTiffError([&] { d.tileOffsets(); }).code, 3003);
}

// Entries are kept one per tag, so a second add overwrites the first. removeTag() tells whether
// there was anything to remove.
TEST(TiffDirectoryTest, AddEntryReplacesAndRemoveTagReports) {
  TiffDirectory d(nullptr, 0, 0);
  addLong(d, 256, 1);
  addLong(d, 256, 2);
  EXPECT_EQ(d.entries().size(), 1u);
  EXPECT_EQ(d.imageWidth(), 2u);
  TiffTagEntryT<unsigned int> mine(257, 4, 1, 3);
  d.addEntry(mine);
  mine.value = 4; // the directory holds its own clone
  EXPECT_EQ(d.imageLength(), 3u);
  EXPECT_TRUE(d.removeTag(256));
  EXPECT_FALSE(d.removeTag(256));
  EXPECT_EQ(d.findEntry(256), nullptr);
}

// Adding an entry under a pointer tag makes one sub-directory per value. Each takes its offset
// from the value, its index from the position and its stream from the parent, but its entries are
// not read yet.
TEST(TiffDirectoryTest, PointerEntriesCreateUnreadSubDirectories) {
  TiffIO stream;
  TiffDirectory d(&stream, 0, 0);
  addLong(d, 34665, 1234);
  TiffDirectory *exif = d.subDirectory(34665, 0);
  ASSERT_NE(exif, nullptr);
  EXPECT_EQ(exif->offset, 1234);
  EXPECT_EQ(exif->parentTag, 34665);
  EXPECT_EQ(exif->index, 0);
  EXPECT_EQ(exif->stream, &stream);
  // Both misses give null: an index past the last value, and a pointer tag that was not added.
  EXPECT_EQ(d.subDirectory(34665, 1), nullptr);
  EXPECT_EQ(d.subDirectory(34853, 0), nullptr);

  d.addEntry(TiffTagEntryT<std::vector<unsigned int>>(330, 4, 3, std::vector<unsigned int>{10, 20, 30}));
  std::vector<TiffDirectory *> list;
  ASSERT_TRUE(d.subDirectories(330, list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2]->offset, 30);
  EXPECT_EQ(list[2]->index, 2);

  // Replacing drops the old sub-directories and makes new, empty ones for the new values.
  list[0]->addEntry(TiffTagEntryT<unsigned int>(256, 4, 1, 5));
  // The pointers collected in list belong to the replaced sub-directories, so list has to be
  // filled again before it is used.
  d.addEntry(TiffTagEntryT<std::vector<unsigned int>>(330, 4, 2, std::vector<unsigned int>{40, 50}));
  ASSERT_TRUE(d.subDirectories(330, list));
  // list held three pointers before the call; a size of two shows that subDirectories() replaces
  // the contents instead of appending.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->offset, 40);
  EXPECT_TRUE(list[0]->entries().empty());

  // A pointer of another class makes no sub-directory; removing the tag removes its list.
  d.addEntry(TiffTagEntryT<unsigned short>(34853, 3, 1, 99));
  EXPECT_FALSE(d.subDirectories(34853, list));
  EXPECT_TRUE(d.removeTag(330));
  EXPECT_FALSE(d.subDirectories(330, list));
  EXPECT_FALSE(isTiffPointerTag(273));
  for (uint32_t tag : {330u, 33424u, 33426u, 34665u, 34853u, 40965u}) {
    EXPECT_TRUE(isTiffPointerTag(tag)) << tag;
  }
}

// Strip and tile offsets and byte counts describe where data lies in the source file, so
// copyFrom() leaves them out. Everything else is copied deeply, here through two levels: 34665
// holds 40965, which holds tag 1.
TEST(TiffDirectoryTest, CopyFromSkipsDataLocationsAndCopiesSubDirectories) {
  TiffDirectory source(nullptr, 0, 0);
  addLong(source, 256, 10);
  for (uint32_t tag : {273u, 279u, 324u, 325u}) {
    addLong(source, tag, 1);
  }
  addLong(source, 34665, 500);
  source.subDirectory(34665, 0)->addEntry(TiffTagEntryT<std::string>(36867, 2, 5, std::string("2024")));
  source.subDirectory(34665, 0)->addEntry(TiffTagEntryT<unsigned int>(40965, 4, 1, 700));
  source.subDirectory(34665, 0)->subDirectory(40965, 0)->addEntry(
      TiffTagEntryT<std::string>(1, 2, 4, std::string("R98")));

  TiffDirectory copy(nullptr, 0, 3);
  copy.copyFrom(source);
  // The copy keeps the index it was constructed with; the source has index 0.
  EXPECT_EQ(copy.index, 3);
  // Of the six source entries, the four location tags are dropped, which leaves 256 and 34665.
  EXPECT_EQ(copy.entries().size(), 2u);
  EXPECT_EQ(printedEntry(copy, 256), "{256,4,1,(10)}");
  for (uint32_t tag : {273u, 279u, 324u, 325u}) {
    EXPECT_FALSE(copy.hasTag(tag)) << tag;
  }
  TiffDirectory *exif = copy.subDirectory(34665, 0);
  ASSERT_NE(exif, nullptr);
  EXPECT_NE(exif, source.subDirectory(34665, 0));
  // The offset comes along with the copied pointer value, though the sub-directory is a separate
  // object.
  EXPECT_EQ(exif->offset, 500);
  EXPECT_EQ(printedEntry(*exif, 36867), "{36867,2,5,(2024)}");
  ASSERT_NE(exif->subDirectory(40965, 0), nullptr);
  EXPECT_EQ(printedEntry(*exif->subDirectory(40965, 0), 1), "{1,2,4,(R98)}");
}

// One image layout with the strip count and bytes per scanline it must give. With chunky samples a
// row holds all of them: 100 pixels * 3 samples * 16 bits = 600 bytes. With separate planes
// (planar 2) a row holds one sample and the strips multiply: 480 / 16 = 30 strips, times 3 planes
// = 90.
struct GeometryCase {
  const char *name;
  unsigned int width, length, rowsPerStrip; // rowsPerStrip 0: absent
  unsigned short bits, samples, planar;
  uint64_t strips, scanline;
};

TEST(TiffDirectoryTest, StripGeometry) {
  const GeometryCase cases[] = {
      {"no RowsPerStrip", 640, 480, 0, 8, 1, 1, 1, 640},   {"16 rows per strip", 640, 480, 16, 8, 1, 1, 30, 640},
      {"separate planes", 640, 480, 16, 8, 3, 2, 90, 640}, {"chunky RGB 16-bit", 100, 10, 3, 16, 3, 1, 4, 600},
      {"1 bit rounds up", 641, 1, 0, 1, 1, 1, 1, 81},      {"empty image", 0, 0, 0, 8, 1, 1, 0, 0},
  };
  for (const GeometryCase &c : cases) {
    SCOPED_TRACE(c.name);
    TiffDirectory d(nullptr, 0, 0);
    addLong(d, 256, c.width);
    addLong(d, 257, c.length);
    addShort(d, 258, c.bits);
    addShort(d, 277, c.samples);
    addShort(d, 284, c.planar);
    // Leaving the tag out differs from storing 0: the default puts all rows in one strip, while a
    // stored 0 gives no strips, as checked after the loop.
    if (c.rowsPerStrip != 0) {
      addLong(d, 278, c.rowsPerStrip);
    }
    EXPECT_EQ(d.numberOfStrips(), c.strips);
    EXPECT_EQ(d.scanlineSize(), c.scanline);
    // The row count is not cut to the image length: the 641x1 image still answers 2 * 81 = 162
    // bytes.
    EXPECT_EQ(d.stripSize(2), 2 * c.scanline);
    // The largest 32-bit value is the exception and stands for all rows of the image.
    EXPECT_EQ(d.stripSize(4294967295u), uint64_t(c.length) * c.scanline);
  }
  TiffDirectory zero(nullptr, 0, 0);
  addLong(zero, 257, 10);
  addLong(zero, 278, 0);
  EXPECT_EQ(zero.numberOfStrips(), 0u);
}

TEST(TiffDirectoryTest, HugeSizesSaturateInsteadOfWrapping) {
  TiffDirectory d(nullptr, 0, 0);
  addLong(d, 256, 0xFFFFFFFFu);
  addLong(d, 257, 0xFFFFFFFFu);
  addShort(d, 258, 65535);
  addShort(d, 277, 65535);
  // The true size is near 2^61 bytes, so a product kept in 32 bits would fail this check.
  EXPECT_GT(d.scanlineSize(), uint64_t(1) << 40);
  // One below the special "all rows" value, so it is taken as a real row count. About 2^61 * 2^32
  // does not fit 64 bits, and the result stops at the maximum.
  EXPECT_EQ(d.stripSize(0xFFFFFFFEu), ~uint64_t(0));
}

TEST(TiffDirectoryTest, TiledStateBelongsToTheFile) {
  TiffIO stream;
  // Both directories share one stream, and isTiled() follows the stream: tile tags added to one
  // change how the other answers.
  TiffDirectory strips(&stream, 0, 0), tiles(&stream, 0, 1);
  addLong(strips, 256, 100);
  addLong(strips, 257, 100);
  addShort(strips, 258, 8);
  EXPECT_EQ(strips.scanlineSize(), 100u);
  EXPECT_EQ(catchTiffError([&] { strips.numberOfTiles(); }).message, "No number of tiles for strip image");
  EXPECT_EQ(catchTiffError([&] { strips.tileRowSize(); }).message, "No tile row size for strip image");
  EXPECT_EQ(catchTiffError([&] { strips.tileSize(1); }).message, "vTileSize for strip image");

  addLong(tiles, 256, 100);
  addLong(tiles, 257, 50);
  addShort(tiles, 258, 8);
  addShort(tiles, 277, 3);
  addLong(tiles, 322, 32);
  addLong(tiles, 323, 16);
  // This directory has no tile tags itself; those added to the other one were enough, and its
  // strip getters now throw.
  EXPECT_TRUE(strips.isTiled());
  const TiffError e = catchTiffError([&] { strips.scanlineSize(); });
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.message, "No scanline size for tile image");
  EXPECT_EQ(catchTiffError([&] { tiles.numberOfStrips(); }).message, "No number of strips for tile image");
  EXPECT_EQ(catchTiffError([&] { tiles.stripSize(1); }).message, "No vStripsize for tile image");
  // Partial tiles count as whole ones: 100 / 32 gives 4 across and 50 / 16 gives 4 down.
  EXPECT_EQ(tiles.numberOfTiles(), 4u * 4u);
  // 32 pixels * 3 samples * 8 bits = 96 bytes; separate planes below cut this to 32 and triple the
  // tile count.
  EXPECT_EQ(tiles.tileRowSize(), 96u);
  EXPECT_EQ(tiles.tileSize(16), 16u * 96u);
  addShort(tiles, 284, 2);
  EXPECT_EQ(tiles.numberOfTiles(), 48u);
  EXPECT_EQ(tiles.tileRowSize(), 32u);

  // A directory without a file never counts as tiled.
  TiffDirectory kept(nullptr, 0, 0);
  addLong(kept, 322, 16);
  EXPECT_FALSE(kept.isTiled());
}

TEST(TiffDirectoryTest, ImageIsNullWithoutStreamAndConstructorErrorsPass) {
  TiffDirectory streamless(nullptr, 0, 0);
  EXPECT_EQ(streamless.image(), nullptr);
  TiffIO stream;
  TiffDirectory d(&stream, 0, 0);
  addLong(d, 256, 4);
  addShort(d, 258, 8);
  // A missing required tag comes out as an exception, while a refused set-up below gives null, so
  // callers have to handle both.
  EXPECT_EQ(catchTiffError([&] { d.image(); }).message, "Tag 257 not found.");
  addLong(d, 257, 4);
  addShort(d, 259, 5); // LZW: set-up refuses, image() answers null
  EXPECT_EQ(d.image(), nullptr);
}

} // namespace
