// The library against libtiff on files libtiff writes: baseline tags, EXIF/GPS/SubIFD trees and every row.
#include "imageio/tiff/TiffImage.h"

#include "imageio/tiff/TiffIO.h"
#include "tests/imageio/TiffTestSupport.h"
#include "tests/support/LibtiffFixtureWriter.h"

#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <unistd.h>

namespace {

// Lets a unique_ptr own a libtiff handle. The pointer does not call it when null, so a failed
// TIFFOpen needs no special case.
struct TiffCloser {
  void operator()(TIFF *tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

/// Writes one fixture's file into the temporary folder for the length of a test.
class LibtiffFile {
public:
  // The process id and the fixture's name keep test processes running side by side from writing to
  // the same file. A constructor cannot use ASSERT, so a failure is recorded here and left in
  // written for the test to stop on.
  explicit LibtiffFile(const LibtiffFixtureSpec &fixture) {
    const char *tmp = std::getenv("TMPDIR");
    path = std::string(tmp ? tmp : "/tmp") + "/libtiff_" + std::to_string(getpid()) + "_" + fixture.name + ".tif";
    std::string error;
    written = writeLibtiffFixture(path, fixture, error);
    EXPECT_TRUE(written) << error;
  }
  ~LibtiffFile() { std::remove(path.c_str()); }
  std::string path;
  bool written = false;
};

class TiffLibtiffCompareTest : public testing::TestWithParam<LibtiffFixtureSpec> {};

// Every row of every plane through both readers.
void compareRows(TIFF *tif, TiffDirectory &d, uint32_t planes) {
  // The ASSERTs in this helper end only the helper, not the calling test. The height comes from
  // the directory that tif currently stands on, so the caller must have moved tif to the one that
  // d describes.
  TiffImage *image = d.image();
  ASSERT_NE(image, nullptr);
  const tmsize_t size = TIFFScanlineSize(tif);
  // Both buffers get this one size, so the readers must agree on it before either writes a row.
  ASSERT_EQ(size, image->unitSize());
  std::vector<uint8_t> theirs(static_cast<size_t>(size)), ours(static_cast<size_t>(size));
  uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  for (uint32_t p = 0; p < planes; ++p) {
    for (uint32_t y = 0; y < height; ++y) {
      ASSERT_EQ(TIFFReadScanline(tif, theirs.data(), y, static_cast<uint16_t>(p)), 1);
      ASSERT_EQ(image->readScanline(ours.data(), y, p), 1);
      ASSERT_EQ(ours, theirs) << "plane " << p << " row " << y;
    }
  }
}

// Opens one libtiff-written file with both readers and compares tags, then strips or tiles, then
// rows, then the directories below the first. The parts that apply are chosen by the fixture's
// fields.
TEST_P(TiffLibtiffCompareTest, AgreesWithLibtiff) {
  const LibtiffFixtureSpec &fixture = GetParam();
  // Declared before both readers and so destroyed after them: the file is removed only once they
  // are closed.
  LibtiffFile f(fixture);
  ASSERT_TRUE(f.written);
  // This setting is global in libtiff and stays in force for later tests of the process.
  TIFFSetWarningHandler(nullptr);
  TiffHandle tif(TIFFOpen(f.path.c_str(), "r"));
  ASSERT_TRUE(tif);
  TiffImageFile file;
  file.open(f.path, "r");
  ASSERT_EQ(file.directories.size(), size_t(TIFFNumberOfDirectories(tif.get())));
  EXPECT_EQ(file.stream()->bigEndian, fixture.bigEndian);
  TiffDirectory &d = *file.directories[0];
  TIFF *t = tif.get();

  // TIFFGetField leaves a variable untouched when the tag is missing, hence the zeros. It takes
  // untyped arguments, so each variable must have exactly the width that libtiff writes for the
  // tag.
  uint32_t width = 0, height = 0, rows = 0;
  uint16_t bits = 0, samples = 0, compression = 0, photometric = 0, planar = 0, unit = 0;
  float xres = 0, yres = 0;
  // Points into memory owned by the handle, so it must not be freed and is good only while tif
  // stays on this directory.
  char *software = nullptr;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
  TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
  TIFFGetField(t, TIFFTAG_SOFTWARE, &software);
  EXPECT_EQ(d.imageWidth(), width);
  EXPECT_EQ(d.imageLength(), height);
  // libtiff reports a single value for all samples, while the library returns the list with one
  // value for each.
  EXPECT_EQ(d.bitsPerSample(), std::vector<unsigned short>(samples, bits));
  EXPECT_EQ(d.samplesPerPixel(), samples);
  EXPECT_EQ(d.compression(), compression);
  EXPECT_EQ(d.photometric(), photometric);
  EXPECT_EQ(d.planarConfiguration(), planar);
  EXPECT_EQ(d.resolutionUnit(), unit);
  EXPECT_FLOAT_EQ(d.xResolution(), xres);
  EXPECT_FLOAT_EQ(d.yResolution(), yres);
  // An ASCII count includes the closing NUL, so 20 stands for 19 characters.
  EXPECT_EQ(printedEntry(d, 305), "{305,2,20,(" + std::string(software ? software : "") + ")}");

  // True only for a strip image that really has several strips: 10 rows per strip with a height of
  // 30 counts, 30 with 30 does not.
  const bool manyStrips = !fixture.tileSide && fixture.rowsPerStrip != 0 && fixture.rowsPerStrip < fixture.height;
  if (manyStrips) {
    // Both readers divide a single large strip, each in its own way: only real strip lists compare.
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows);
    EXPECT_EQ(d.rowsPerStrip(), rows);
    const uint32_t strips = TIFFNumberOfStrips(t);
    uint64_t *offsets = nullptr, *counts = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    // The lengths must match before the loop may index both lists.
    ASSERT_EQ(d.stripOffsets().size(), strips);
    ASSERT_EQ(d.stripByteCounts().size(), strips);
    for (uint32_t i = 0; i < strips; ++i) {
      EXPECT_EQ(d.stripOffsets()[i], offsets[i]) << i;
      EXPECT_EQ(d.stripByteCounts()[i], counts[i]) << i;
    }
  }

  // Tiled files are compared by their layout only, since the library refuses to read them by rows.
  if (fixture.tileSide) {
    EXPECT_EQ(d.tileWidth(), fixture.tileSide);
    EXPECT_EQ(d.numberOfTiles(), TIFFNumberOfTiles(t));
    EXPECT_EQ(d.tileSize(fixture.tileSide), uint64_t(TIFFTileSize(t)));
    TiffImage *image = d.image();
    ASSERT_NE(image, nullptr);
    std::vector<uint8_t> row(static_cast<size_t>(image->unitSize()));
    EXPECT_EQ(catchTiffError([&] { image->readScanline(row.data(), 0, 0); }).message,
              f.path + ": Can not read scanlines from a tiled image");
  } else if (fixture.compression == 5) {
    // 5 is LZW, for which the library sets up no image. The tags above are still compared.
    EXPECT_EQ(d.image(), nullptr);
  } else {
    // With separate planes each sample is read in its own pass; otherwise one pass returns rows
    // with all samples together.
    compareRows(t, d, planar == 2 ? samples : 1);
  }

  // For a linked directory libtiff only supplies the offset; its entries are checked against the
  // values expected from the fixture.
  if (fixture.exif) {
    uint64_t exifOffset = 0;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exifOffset));
    TiffDirectory *exif = d.subDirectory(34665, 0);
    ASSERT_NE(exif, nullptr);
    EXPECT_EQ(uint64_t(exif->offset), exifOffset);
    // Type 5 is a fraction in the file, but the entry prints it as a decimal number.
    EXPECT_EQ(printedEntry(*exif, 33434), "{33434,5,1,(0.004)}");
    EXPECT_EQ(printedEntry(*exif, 33437), "{33437,5,1,(2.8)}");
    EXPECT_EQ(printedEntry(*exif, 34855), "{34855,3,1,(400)}");
    EXPECT_EQ(printedEntry(*exif, 36867), "{36867,2,20,(2024:01:02 03:04:05)}");
  }
  if (fixture.gps) {
    uint64_t gpsOffset = 0;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_GPSIFD, &gpsOffset));
    TiffDirectory *gps = d.subDirectory(34853, 0);
    ASSERT_NE(gps, nullptr);
    EXPECT_EQ(uint64_t(gps->offset), gpsOffset);
    EXPECT_EQ(printedEntry(*gps, 0), "{0,1,4,([2,3,0,0])}");
    EXPECT_EQ(printedEntry(*gps, 1), "{1,2,2,(N)}");
  }
  if (fixture.subIfd) {
    uint16_t n = 0;
    uint64_t *subOffsets = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_SUBIFD, &n, &subOffsets));
    ASSERT_EQ(n, 1);
    TiffDirectory *sub = d.subDirectory(330, 0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(uint64_t(sub->offset), subOffsets[0]);
    // This replaces the handle's current directory, and the arrays and strings libtiff returned
    // for the old one are no longer valid. It therefore comes after the comparisons that use them,
    // and before compareRows, which reads from the current directory.
    ASSERT_TRUE(TIFFSetSubDirectory(t, subOffsets[0]));
    EXPECT_EQ(sub->imageWidth(), fixture.width / 2);
    compareRows(t, *sub, 1);
  }
  file.close();
}

// The fixture's name becomes part of the test name, so it must be unique and made of characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Files, TiffLibtiffCompareTest, testing::ValuesIn(libtiffFixtureSpecs()),
                         [](const testing::TestParamInfo<LibtiffFixtureSpec> &info) { return info.param.name; });

/// Tag -> (type, count, values) of the first directory as tiffdump lists it.
std::map<uint32_t, std::string> tiffdumpEntries(const std::string &path) {
  std::map<uint32_t, std::string> entries;
  // A failed start gives an empty map, which the calling test reports as a failure.
  FILE *pipe = popen(("tiffdump " + path + " 2>/dev/null").c_str(), "r");
  if (!pipe) {
    return entries;
  }
  // The groups are name, tag, type, count and values. "ImageWidth (256) SHORT (3) 1<640>" is
  // stored under 256 as "3 1 640".
  const std::regex line(R"(^(\S+) \((\d+|0x[0-9a-f]+)\) \S+ \((\d+)\) (\d+)<(.*)>\s*$)");
  char buffer[4096];
  // Starts at -1 so that the first "Directory" heading makes it 0; lines under later headings are
  // ignored.
  int directory = -1;
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    const std::string text(buffer);
    if (text.rfind("Directory ", 0) == 0) {
      ++directory;
      continue;
    }
    std::smatch m;
    if (directory == 0 && std::regex_match(text, m, line)) {
      // A tag without a known name has its number in the name's place, so a leading digit decides
      // which group is the tag. Base 0 lets stoul accept decimal and 0x notation alike.
      const bool numbered = std::isdigit(static_cast<unsigned char>(m[1].str()[0])) != 0;
      const uint32_t tag = static_cast<uint32_t>(std::stoul(numbered ? m[1].str() : m[2].str(), nullptr, 0));
      entries[tag] = m[3].str() + " " + m[4].str() + " " + m[5].str();
    }
  }
  pclose(pipe);
  return entries;
}

TEST(TiffLibtiffCompareTest, EntryListsMatchTiffdump) {
  // The shell returns a non-zero status when it cannot find the program, and the test is then
  // skipped rather than failed.
  if (std::system("command -v tiffdump >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "neither tiffdump nor Python PIL is installed";
  }
  for (const LibtiffFixtureSpec &fixture : libtiffFixtureSpecs()) {
    SCOPED_TRACE(fixture.name);
    LibtiffFile f(fixture);
    const std::map<uint32_t, std::string> theirs = tiffdumpEntries(f.path);
    ASSERT_FALSE(theirs.empty());
    TiffImageFile file;
    file.open(f.path, "rc"); // undivided strips, as on file
    const TiffDirectory &d = *file.directories[0];
    std::vector<uint32_t> ourTags, theirTags;
    for (const auto &[tag, entry] : d.entries()) {
      ourTags.push_back(tag);
    }
    for (const auto &[tag, text] : theirs) {
      theirTags.push_back(tag);
    }
    // The map from tiffdump is sorted by tag, so this also requires entries() to run in ascending
    // order.
    EXPECT_EQ(ourTags, theirTags);
    for (const auto &[tag, entry] : d.entries()) {
      auto it = theirs.find(tag);
      // Already reported by the list comparison above; the entries present on both sides are still
      // checked.
      if (it == theirs.end()) {
        continue;
      }
      // "type count values": the count always, single integer values too.
      std::istringstream words(it->second);
      int type = 0;
      uint32_t count = 0;
      words >> type >> count;
      EXPECT_EQ(entry->unsignedCount(), count) << tag;
      // Other types and longer lists are compared by count alone.
      if (count == 1 && (type == 3 || type == 4)) {
        unsigned long value = 0;
        words >> value;
        const std::string ours = printed(*entry);
        // The brackets belong to the search, so that 64 is not found within (640).
        EXPECT_NE(ours.find("(" + std::to_string(value) + ")"), std::string::npos) << ours << " vs " << it->second;
      }
    }
    file.close();
  }
}

} // namespace
