// Tests of ImageIO: result codes, the JPEG and TIFF readers, cancelling, and EXIF blocks.
#include "imageio/ImageIO.h"

#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffImageFile.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/ExifBlockBuilder.h"
#include "tests/support/RecordingAlertSink.h"
#include "tests/support/TiffFixtureWriter.h"

#include "tests/imageio/ScratchFolderTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <functional>
#include <vector>

#include <jpeglib.h>

namespace {

// base has to stay the first member: libjpeg hands back only a pointer to the jpeg_error_mgr, and
// jpegFail casts that pointer to the whole struct to reach jump.
struct JpegErrors {
  jpeg_error_mgr base;
  jmp_buf jump;
};
// libjpeg does not expect error_exit to return, so this leaves by a jump to the setjmp in
// decodeWithLibjpeg, which then sees the value 1.
void jpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegErrors *>(info->err)->jump, 1); }

// The constructors let the cases write a spec as {64, 64} or as a full positional list: width,
// height, components, JFIF flag, density unit, density, APP1 segments. A default spec is an 8 x 8
// grey image without a JFIF header.
struct JpegSpec {
  JpegSpec() = default;
  JpegSpec(int w, int h) : width(w), height(h) {}
  JpegSpec(int w, int h, int c, bool j, int unit, int d, std::vector<std::string> segments)
      : width(w), height(h), components(c), jfif(j), densityUnit(unit), density(d), app1(std::move(segments)) {}
  int width = 8, height = 8, components = 1;
  bool jfif = false;
  // Units as in the JFIF header: 1 is dots per inch, 2 is dots per centimetre, 0 gives no absolute
  // density.
  int densityUnit = 0, density = 72;
  std::vector<std::string> app1; // APP1 segments in order
};

// Gives neighbouring pixels, rows and components different values, so a swapped plane or shifted
// row shows up. The sum wraps at 256: x 2, y 1, c 2 gives 26 + 7 + 100 = 133, while x 20 alone
// gives 260, stored as 4.
uint8_t jpegSample(int x, int y, int c) { return uint8_t(x * 13 + y * 7 + c * 50); }

std::string writeJpeg(const JpegSpec &s) {
  jpegfixture::JpegImage image;
  image.width = s.width;
  image.height = s.height;
  image.components = s.components;
  image.jfif = s.jfif;
  image.densityUnit = s.densityUnit;
  image.density = s.density;
  // The segments keep their order in the file, which the "xmp first" case of JpegResolution
  // depends on.
  for (const std::string &m : s.app1)
    image.markers.push_back({JPEG_APP0 + 1, std::vector<uint8_t>(m.begin(), m.end())});
  image.sample = jpegSample;
  return jpegfixture::writeJpeg(image);
}

// libjpeg's own decoding of the bytes into interleaved samples.
std::vector<uint8_t> decodeWithLibjpeg(const std::string &bytes) {
  jpeg_decompress_struct decoder;
  JpegErrors errors;
  // The error manager is attached before jpeg_create_decompress, since creating the decoder can
  // already report an error through it.
  decoder.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = jpegFail;
  // Declared before setjmp, so a jump back finds the vector already constructed and the early
  // return still frees it.
  std::vector<uint8_t> out;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&decoder);
    return {};
  }
  jpeg_create_decompress(&decoder);
  jpeg_mem_src(&decoder, reinterpret_cast<const unsigned char *>(bytes.data()), (unsigned long)bytes.size());
  jpeg_read_header(&decoder, TRUE);
  jpeg_start_decompress(&decoder);
  // The output sizes are set by jpeg_start_decompress, so they can be read only from here on. A 3
  // x 2 RGB image gives a stride of 9 and 18 bytes in all.
  const size_t stride = size_t(decoder.output_width) * size_t(decoder.output_components);
  out.resize(stride * decoder.output_height);
  while (decoder.output_scanline < decoder.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out anew on each
    // pass.
    JSAMPROW rows[1] = {out.data() + stride * decoder.output_scanline};
    jpeg_read_scanlines(&decoder, rows, 1);
  }
  jpeg_finish_decompress(&decoder);
  jpeg_destroy_decompress(&decoder);
  return out;
}

using ImageIOTest = ScratchFolderTest;

// A single-strip TIFF of `width` x `height` whose samples the caller gives as raw bytes.
std::string tiffWith(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, uint16_t photometric,
                     const std::string &data, const std::function<void(TiffFixtureWriter &, int)> &extra = {}) {
  // Nothing here compares data with the claimed size, so a case can claim 4000000000 x 4000000000
  // pixels and supply 8 bytes.
  TiffFixtureWriter w(false);
  const int d = w.addDirectory();
  w.addInts(d, 256, 4, {width});
  w.addInts(d, 257, 4, {height});
  // BitsPerSample takes one value per sample: three 16-bit samples give {16, 16, 16}, and the
  // "samples 0 grey" case gives an empty list.
  w.addInts(d, 258, 3, std::vector<int64_t>(samples, bits));
  w.addInts(d, 262, 3, {photometric});
  w.addInts(d, 277, 3, {samples});
  // The extra tags go into the same directory as the basic ones, ahead of the strips.
  if (extra)
    extra(w, d);
  w.addStrips(d, {w.addBlob(data)});
  return w.bytes();
}

// The grey single-strip TIFF of tiffWith without one of its tags.
std::string tiffWithout(uint16_t tag) {
  TiffFixtureWriter w(false);
  const int d = w.addDirectory();
  // Together these describe a 4 x 2 grey image of 8 bits, which matches the 8 data bytes below, so
  // the left-out tag is the only thing wrong with the file.
  const std::pair<uint16_t, int64_t> tags[] = {{256, 4}, {257, 2}, {258, 8}, {262, 1}, {277, 1}};
  for (const auto &[t, v] : tags)
    if (t != tag)
      w.addInts(d, t, t <= 257 ? 4 : 3, {v});
  // Width and length are written as LONG (type 4), the other tags as SHORT (type 3).
  w.addStrips(d, {w.addBlob(std::string(8, 'x'))});
  return w.bytes();
}

std::string greyTiff() { return tiff_fixtures::greyImage(false, 16, 8, 0, false); }

// Each row of the table is one file and the code that load must return for it. Most refusal files
// differ from a loadable one in a single respect, so the code can be traced to that respect. The
// files stay in the scratch folder, and the readInfo checks after the loop use some of them again.
TEST_F(ImageIOTest, ResultCodes) {
  JpegSpec cmyk;
  cmyk.components = 4;
  // The same valid JPEG bytes are stored under several names: .bmp, .gif and a name without a dot
  // give 12, .png gives 14. The extension therefore decides which way load goes, before the
  // contents count.
  const std::string good = writeJpeg(JpegSpec{64, 64});
  struct Case {
    const char *name;
    std::string path;
    int code;
  } cases[] = {
      {"jpeg", file("a.jpg", good), 0},
      {"tiff", file("a.tif", greyTiff()), 0},
      {"missing", m_dir + "/missing.xyz", 1},
      {"not jpeg", file("text.jpg", "hello"), 3},
      {"empty jpeg", file("empty.jpg", ""), 3},
      {"cmyk", file("cmyk.jpg", writeJpeg(cmyk)), 3},
      {"cut in scan", file("cut.jpg", good.substr(0, good.size() / 2)), 3},
      {"directory named jpg", m_dir, 12},
      {"bmp", file("image.bmp", good), 12},
      {"gif", file("image.gif", good), 12},
      {"jpeg named png", file("image.png", good), 14},
      {"no dot", file("noextension", good), 12},
      {"no tiff directory", file("nodir.tif", std::string("II*\0\0\0\0\0", 8)), 5},
      {"photometric 3", file("p3.tif", tiffWith(4, 2, 8, 1, 3, std::string(8, 'x'))), 5},
      {"bits 4", file("b4.tif", tiffWith(4, 2, 4, 1, 1, std::string(8, 'x'))), 5},
      {"bits 12", file("b12.tif", tiffWith(4, 2, 12, 1, 1, std::string(16, 'x'))), 5},
      {"planar 3",
       file("pl3.tif", tiffWith(4, 2, 8, 1, 1, std::string(8, 'x'), [](TiffFixtureWriter &w, int d) { w.addInts(d, 284, 3, {3}); })),
       5},
      {"planar grey one sample",
       file("plg.tif", tiffWith(4, 2, 8, 1, 1, std::string(8, 'x'), [](TiffFixtureWriter &w, int d) { w.addInts(d, 284, 3, {2}); })),
       5},
      {"samples 0 grey", file("s0.tif", tiffWith(4, 2, 8, 0, 1, std::string(8, 'x'))), 5},
      {"32-bit integer",
       file("i32.tif", tiffWith(2, 2, 32, 1, 1, std::string(16, 'x'), [](TiffFixtureWriter &w, int d) { w.addInts(d, 339, 3, {1}); })),
       5},
      {"16-bit signed",
       file("s16.tif", tiffWith(2, 2, 16, 1, 1, std::string(8, 'x'), [](TiffFixtureWriter &w, int d) { w.addInts(d, 339, 3, {2}); })),
       5},
      {"lzw",
       file("lzw.tif", tiffWith(4, 2, 8, 1, 1, std::string(8, 'x'), [](TiffFixtureWriter &w, int d) { w.addInts(d, 259, 3, {5}); })),
       6},
      {"layers",
       file("layers.tif", tiffWith(4, 2, 8, 1, 1, std::string(8, 'x'),
                                   [](TiffFixtureWriter &w, int d) { w.addBytes(d, 37724, 7, 128, std::string(128, 'L')); })),
       7},
      {"rgb 2 samples", file("rgb2.tif", tiffWith(4, 2, 8, 2, 2, std::string(16, 'x'))), 9},
      {"rgb 5 samples", file("rgb5.tif", tiffWith(4, 2, 8, 5, 2, std::string(40, 'x'))), 9},
      {"huge tiff", file("huge.tif", tiffWith(4000000000u, 4000000000u, 8, 1, 1, std::string(8, 'x'))), 5},
      {"huge jpeg", file("huge.jpg", jpegfixture::withFrameSize(good, 65500, 65500)), 3},
      {"tiled",
       file("tiled.tif", tiffWith(16, 16, 8, 1, 1, std::string(256, 'x'),
                                  [](TiffFixtureWriter &w, int d) {
                                    // The 256 data bytes are enough for 16 x 16 samples, so the
                                    // refusal comes from the tile tags and not from a lack of
                                    // data.
                                    w.addInts(d, 322, 3, {16});
                                    w.addInts(d, 323, 3, {16});
                                  })),
       5},
      {"missing size", file("nosize.tif", tiffWithout(256)), 5},
      {"missing length", file("nolength.tif", tiffWithout(257)), 5},
      {"strip byte count 0", file("empty.tif", tiffWith(4, 2, 8, 1, 1, std::string())), 5},
  };
  // Created before the first load so that it can record alerts from all of them. The count of 0
  // afterwards shows that refusals are reported by result code alone.
  RecordingAlertSink alerts;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each case, so that empty planes and a zero width come from this load and
    // are not left from another.
    ImageIO image;
    EXPECT_EQ(image.load(c.path.c_str(), false, true).code, c.code);
    if (c.code != 0) {
      EXPECT_EQ(image.planes[0], nullptr);
      EXPECT_EQ(image.width, 0);
      EXPECT_FALSE(image.fileTimesValid);
    } else {
      EXPECT_TRUE(image.fileTimesValid);
      EXPECT_NE(image.planes[0], nullptr);
    }
  }
  EXPECT_EQ(alerts.count(), 0u);
  ImageIO image;
  EXPECT_EQ(image.readInfo(m_dir.c_str(), true).code, 12);
  EXPECT_EQ(image.readInfo((m_dir + "/lzw.tif").c_str(), true).code, 6);
  EXPECT_EQ(image.readInfo((m_dir + "/layers.tif").c_str(), true).code, 7);
  EXPECT_EQ(image.width, 0);
  // Layer data below the size of real layers is no refusal.
  const std::string small = file("small.tif", tiffWith(4, 2, 8, 1, 1, std::string(8, 'x'), [](TiffFixtureWriter &w, int d) {
    // One byte less than the "layers" case, where 128 bytes give code 7, so the two cases pin both
    // sides of the limit.
    w.addBytes(d, 37724, 7, 127, std::string(127, 'L'));
  }));
  EXPECT_EQ(image.load(small.c_str(), false, true).code, 0);
  // A null path and a missing file both end with code 1 and leave the request standing. A load
  // that gets as far as the image clears it, as CancelBeforeLoadKeepsMetadata shows.
  image.cancelRequested = 1;
  EXPECT_EQ(image.load(nullptr, false, false).code, 1);
  EXPECT_EQ(image.load((m_dir + "/gone.jpg").c_str(), false, false).code, 1);
  EXPECT_EQ(image.cancelRequested.load(), 1);
}

// A named pipe under an image's name (one swapped in after a folder listing, say) is refused at once, by the
// load and by each reader on its own: the open never waits for a writer.
TEST_F(ImageIOTest, ANamedPipeUnderAnImageNameIsRefusedWithoutWaiting) {
  struct Case {
    const char *name;
    std::function<int(ImageIO &, const char *)> load;
    int code;
  };
  // The expected code depends on the way in: load and readInfo report the file as not readable,
  // while a reader called directly reports that the file is not of its own format.
  const Case cases[] = {
      {"load.jpg", [](ImageIO &i, const char *p) { return i.load(p, false, true).code; }, kImageNotReadable},
      {"load.tif", [](ImageIO &i, const char *p) { return i.load(p, false, true).code; }, kImageNotReadable},
      {"load.png", [](ImageIO &i, const char *p) { return i.readInfo(p, true).code; }, kImageNotReadable},
      {"jpeg.jpg", [](ImageIO &i, const char *p) { return i.loadJpeg(p, false, true).code; }, kImageNotJpeg},
      {"tiff.tif", [](ImageIO &i, const char *p) { return i.loadTiff(p, true).code; }, kImageNotTiff},
      {"png.png", [](ImageIO &i, const char *p) { return i.loadPng(p, true).code; }, kImageNotPng},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_dir + "/" + c.name;
    // Nobody opens the pipe for writing, so a plain blocking open for reading would wait here
    // without end.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    m_files.push_back(path);
    // Hang guard only: a reader stuck in its open is let go by a writer after a minute, and the case fails.
    std::atomic<bool> done{false}, rescued{false};
    std::thread guard([&] {
      // 600 waits of 100 ms make the minute. Looking at done on each turn keeps the join after a
      // normal load down to about 100 ms.
      for (int i = 0; i < 600 && !done.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!done.load()) {
        rescued = true;
        // With O_NONBLOCK an open for writing fails at once when no reader has the pipe, so the
        // guard cannot get stuck itself. If a reader is waiting, the open succeeds and releases
        // it, and the close then gives it end of file.
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
          close(writer);
      }
    });
    ImageIO image;
    const int code = c.load(image, path.c_str());
    // Has to be set before the join; otherwise the guard would wait out its minute and mark the
    // case as rescued.
    done = true;
    guard.join();
    EXPECT_FALSE(rescued.load()) << "the open waited for a writer";
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(image.planes[0], nullptr);
  }
}

// Mode 0 takes read permission from the owner too, but root is not bound by it. The check
// therefore runs directly for an ordinary user and in a child process for root.
TEST_F(ImageIOTest, UnreadableFileGivesTwo) {
  const std::string path = file("locked.jpg", writeJpeg(JpegSpec{}));
  chmod(path.c_str(), 0);
  if (geteuid() != 0) {
    ImageIO image;
    EXPECT_EQ(image.load(path.c_str(), false, true).code, 2);
    return;
  }
  // As root every file is readable: the child drops to nobody first.
  chmod(m_dir.c_str(), 0755);
  // Giving up root cannot be undone in the process that does it, so a child does it and the test
  // process keeps its rights.
  const pid_t child = fork();
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it. Status 77 tells the parent that the drop failed, which leads to a skip and not to
    // a failure.
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(77);
    ImageIO image;
    // The result travels in the exit status, 0 for the expected code and 1 for any other. _exit
    // ends the child without running the exit handlers it inherited from the test program.
    _exit(image.load(path.c_str(), false, true).code == 2 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "cannot drop privileges";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Case does not matter and the last dot counts, so "a.b.tif" is a TIFF. In the other direction,
// the numbers 0 and 5 give an empty string, not a null pointer.
TEST(ImageFileTypeTest, ExtensionsAndTypes) {
  EXPECT_EQ(imageFileTypeOf("photo.JPEG"), kFileTypeJpeg);
  EXPECT_EQ(imageFileTypeOf("scan.Tiff"), kFileTypeTiff);
  EXPECT_EQ(imageFileTypeOf("a.b.tif"), kFileTypeTiff);
  EXPECT_EQ(imageFileTypeOf("x.jpe"), kFileTypeJpeg);
  EXPECT_EQ(imageFileTypeOf("noext"), kFileTypeNone);
  EXPECT_EQ(imageFileTypeOf("x.gif"), kFileTypeOther);
  EXPECT_STREQ(imageFileTypeExtension(0), "");
  EXPECT_STREQ(imageFileTypeExtension(5), "");
  EXPECT_STREQ(imageFileTypeExtension(2), "jpg");
  EXPECT_STREQ(imageFileTypeExtension(3), "tif");
}

TEST_F(ImageIOTest, JpegPixelsEqualLibjpeg) {
  JpegSpec rgb;
  rgb.width = 3;
  rgb.height = 2;
  rgb.components = 3;
  const std::string bytes = writeJpeg(rgb);
  const std::vector<uint8_t> want = decodeWithLibjpeg(bytes);
  ImageIO image;
  ASSERT_EQ(image.load(file("rgb.jpg", bytes).c_str(), false, true).code, 0);
  ASSERT_EQ(image.width, 3);
  ASSERT_FALSE(image.gray);
  // One index runs through both rows, so the planes must have no padding between rows. Pixel 4 in
  // green, for example, is planes[1][4] against want[13].
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(image.planes[c][i], want[size_t(i * 3 + c)]);
  ImageIO grey;
  ASSERT_EQ(grey.load(file("grey.jpg", writeJpeg(JpegSpec{})).c_str(), false, true).code, 0);
  EXPECT_TRUE(grey.gray);
  // Compares the pointers, not the samples: a grey image has one buffer that the plane entries
  // share, so a write through one shows in the other.
  EXPECT_EQ(grey.planes[0], grey.planes[1]);
}

TEST_F(ImageIOTest, JpegResolution) {
  // Builds an APP1 payload with XResolution (282) and, on request, YResolution (283). The prefix
  // is given its length of 6 because it ends in two zero bytes.
  auto exifBlock = [](bool withY) {
    ExifBlockBuilder b(false);
    b.rootRational(282, 240, 1);
    if (withY)
      b.rootRational(283, 240, 1);
    return std::string("Exif\0\0", 6) + b.bytes();
  };
  // A density per centimetre is multiplied by 2.54, so 118 becomes 299.72, and unit 0 falls back
  // to 72. EXIF replaces the JFIF value only when it has both directions: with X alone, 300 stays.
  // An EXIF segment that follows an XMP segment, or whose prefix has a non-zero byte after "Exif",
  // is not used.
  struct Case {
    const char *name;
    JpegSpec fixture;
    float want;
  } cases[] = {
      {"300 dpi", {8, 8, 1, true, 1, 300, {}}, 300.0f},
      {"118 per cm", {8, 8, 1, true, 2, 118, {}}, 299.72f},
      {"unit 0", {8, 8, 1, true, 0, 300, {}}, 72.0f},
      {"exif replaces", {8, 8, 1, true, 1, 72, {exifBlock(true)}}, 240.0f},
      {"exif without Y", {8, 8, 1, true, 1, 300, {exifBlock(false)}}, 300.0f},
      {"exif non-zero byte", {8, 8, 1, false, 0, 72, {std::string("Exif\x01\0", 6) + exifBlock(true).substr(6)}}, 72.0f},
      {"xmp first", {8, 8, 1, false, 0, 72, {"http://ns.adobe.com/xap/1.0/", exifBlock(true)}}, 72.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ImageIO image;
    ASSERT_EQ(image.load(file("r.jpg", writeJpeg(c.fixture)).c_str(), false, true).code, 0);
    EXPECT_NEAR(image.resolutionX, c.want, 0.01);
    EXPECT_NEAR(image.resolutionY, c.want, 0.01);
  }
}

TEST_F(ImageIOTest, JpegReducedDecoding) {
  const int widths[] = {512, 513, 1024, 1025, 2048, 4000, 8000};
  // Each is the smallest of 1, 2, 4 and 8 that brings the width to 512 or less; 8000 stays at 1000
  // because 8 is the largest. The reduced width rounds up: 513 by 2 gives 514 / 2 = 257.
  const int denominators[] = {1, 2, 2, 4, 4, 8, 8};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(widths[i]);
    const std::string path = file("w.jpg", writeJpeg(JpegSpec{widths[i], 16}));
    ImageIO image;
    ASSERT_EQ(image.load(path.c_str(), true, true).code, 0);
    EXPECT_EQ(image.width, (widths[i] + denominators[i] - 1) / denominators[i]);
    // The same object is used again on purpose: readInfo must report the full width and drop the
    // planes of the reduced load before it.
    ASSERT_EQ(image.readInfo(path.c_str(), true).code, 0);
    EXPECT_EQ(image.width, widths[i]);
    EXPECT_EQ(image.planes[0], nullptr);
  }
}

TEST_F(ImageIOTest, TiffSamples) {
  ImageIO image;
  // RGB with alpha: the fourth sample is dropped.
  ASSERT_EQ(image.load(file("rgba.tif", tiffWith(2, 1, 8, 4, 2, "\x01\x02\x03\x04\x05\x06\x07\x08")).c_str(), false, true).code, 0);
  // The second pixel is the bytes 5, 6, 7, 8, so red is 5 and blue is 7, and the 8 goes nowhere. A
  // reader that stepped by three samples would find 4 here.
  EXPECT_EQ(image.planes[0][1], 5);
  EXPECT_EQ(image.planes[2][1], 7);
  // Grey with alpha: pixel i is sample 2i.
  ASSERT_EQ(image.load(file("ga.tif", tiffWith(2, 1, 8, 2, 1, "\x0a\xff\x14\xff")).c_str(), false, true).code, 0);
  EXPECT_EQ(image.planes[0][0], 10);
  EXPECT_EQ(image.planes[0][1], 20);
  // WhiteIsZero, 8 and 16 bits.
  ASSERT_EQ(image.load(file("w8.tif", tiffWith(1, 1, 8, 1, 0, "\x0a")).c_str(), false, true).code, 0);
  // WhiteIsZero samples are inverted over their full range: 255 - 10 = 245 here, and 65535 - 0 =
  // 65535 for 16 bits below.
  EXPECT_EQ(image.planes[0][0], 245);
  ASSERT_EQ(image.load(file("w16.tif", tiffWith(1, 1, 16, 1, 0, std::string(2, '\0'))).c_str(), false, true).code, 0);
  EXPECT_EQ(reinterpret_cast<uint16_t *>(image.planes[0])[0], 65535);
  // Float through the gamma curve, negatives mirrored.
  const float values[3] = {1.0f, 0.5f, -1.0f};
  ASSERT_EQ(image.load(file("f.tif", tiffWith(3, 1, 32, 1, 1, std::string(reinterpret_cast<const char *>(values), 12),
                                              [](TiffFixtureWriter &w, int d) { w.addInts(d, 339, 3, {3}); }))
                           .c_str(),
                       false, true)
                .code,
            0);
  const float *f = reinterpret_cast<float *>(image.planes[0]);
  EXPECT_FLOAT_EQ(f[0], 255.0f);
  // 0.5 to the power 1 / 2.2 is about 0.7297, and times 255 that is 186.08.
  EXPECT_NEAR(f[1], 186.08f, 0.01);
  EXPECT_FLOAT_EQ(f[2], -255.0f);
}

TEST_F(ImageIOTest, TiffInfoAndResolution) {
  // The 90 data bytes are 5 x 3 pixels of three 2-byte samples, so the strip is complete.
  const std::string path = file("rgb16.tif", tiffWith(5, 3, 16, 3, 2, std::string(90, '\x01'), [](TiffFixtureWriter &w, int d) {
    w.addAscii(d, 271, "Maker");
    w.addRationals(d, 282, 5, {{100, 1}});
    w.addRationals(d, 283, 5, {{100, 1}});
    w.addInts(d, 296, 3, {3});
  }));
  ImageIO image;
  ASSERT_EQ(image.readInfo(path.c_str(), true).code, 0);
  EXPECT_EQ(image.width, 5);
  EXPECT_EQ(image.height, 3);
  EXPECT_EQ(image.sampleType, kSampleUInt16);
  EXPECT_EQ(image.bytesPerSample, 2);
  EXPECT_EQ(image.planes[0], nullptr);
  EXPECT_TRUE(image.pixelsDiscarded);
  EXPECT_STREQ(image.exifInfo.make, "Maker");
  EXPECT_EQ(image.exifInfo.compression, 255);
  // ResolutionUnit 3 means centimetres, so 100 per centimetre becomes 254 per inch.
  EXPECT_NEAR(image.resolutionX, 254.0f, 0.01);
}

// The request is already set when load starts, yet the header and EXIF are still read: the size
// and maker are there, and only the pixels are missing. The load also uses the request up, so the
// object is ready for another one.
TEST_F(ImageIOTest, CancelBeforeLoadKeepsMetadata) {
  ExifBlockBuilder exif(false);
  exif.rootAscii(271, "Maker");
  JpegSpec fixture{64, 64};
  fixture.app1 = {std::string("Exif\0\0", 6) + exif.bytes()};
  const std::string jpeg = file("c.jpg", writeJpeg(fixture));
  const std::string tiff = file("c.tif", tiffWith(4, 2, 8, 1, 1, std::string(8, 'x'), [](TiffFixtureWriter &w, int d) {
    w.addAscii(d, 271, "Maker");
  }));
  for (const std::string &path : {jpeg, tiff}) {
    SCOPED_TRACE(path);
    ImageIO image;
    image.cancelRequested = 1;
    EXPECT_EQ(image.load(path.c_str(), false, false).code, 13);
    EXPECT_GT(image.width, 0);
    EXPECT_EQ(image.planes[0], nullptr);
    EXPECT_STREQ(image.exifInfo.make, "Maker");
    EXPECT_EQ(image.cancelRequested.load(), 0);
  }
}

// Reads a built block into source, writes it out with makeExifBlock, and reads that output into a
// separate ExifInfo, so the values in back can come only from the written bytes.
TEST_F(ImageIOTest, ExifBlockRoundTrip) {
  ExifBlockBuilder b(false);
  b.rootAscii(271, "Canon");
  b.rootAscii(272, "Canon EOS");
  b.rootAscii(305, "Soft");
  b.rootRational(282, 300, 1);
  b.rootRational(283, 300, 1);
  b.exifRational(33434, 1, 125);
  // The ISO entry holds 0, yet 100 is expected after reading, so the value has to come from the
  // Canon maker note set below.
  b.exifShort(34855, 0);
  b.setMakerNote([](uint32_t at) { return maker_notes::canon(false, at, 17, false, 0, 0); });
  const std::string block = b.bytes();
  ImageIO source;
  // No file is loaded here, so the type that load would otherwise settle is set by hand.
  source.fileType = kFileTypeTiff;
  source.readExifData(block.data(), int32_t(block.size()));
  ASSERT_EQ(source.exifInfo.iso, 100);
  EXPECT_EQ(source.exifInfo.compression, 255);
  std::vector<uint8_t> out(0xC0000);
  const uint32_t n = source.makeExifBlock(out.data(), uint32_t(out.size()));
  ASSERT_GT(n, 0u);
  ExifInfo back;
  back.clear();
  // Only the first n bytes are the block; the rest of the large buffer is still zero fill.
  back.readFromExifData(out.data(), n);
  EXPECT_STREQ(back.make, "Canon");
  EXPECT_STREQ(back.model, "Canon EOS");
  EXPECT_STREQ(back.software, "Soft");
  EXPECT_FLOAT_EQ(back.resolutionX, 300.0f);
  EXPECT_FLOAT_EQ(back.exposureTime, 1.0f / 125);
  EXPECT_EQ(back.compression, 255);
  EXPECT_EQ(back.iso, 100);
  EXPECT_EQ(back.hasIso, 1);
  // Too small a buffer fails with 4003.
  std::vector<uint8_t> small(100);
  try {
    source.makeExifBlock(small.data(), 100);
    // Reached only when makeExifBlock returns normally, so a missing exception fails the test.
    ADD_FAILURE() << "no error";
  } catch (const TiffError &e) {
    EXPECT_EQ(e.code, 4003);
  }
  // A JPEG without EXIF has no block; 4 bytes of host data change nothing.
  ImageIO plain;
  EXPECT_EQ(plain.makeExifBlock(out.data(), uint32_t(out.size())), 0u);
  // Four bytes are less than the 8-byte TIFF header, so there is no directory to read and the
  // object stays as it was.
  plain.readExifData("II*\0", 4);
  EXPECT_EQ(plain.exifDirectory, nullptr);
  EXPECT_EQ(plain.exifInfo.valid, 0);
}

// A SHORT entry holds at most 65535, so an ISO of 102400 must be written as a 32-bit value in
// place of the 65535. A matching entry is left alone, a missing one is added, and with an exposure
// index present none is added.
TEST_F(ImageIOTest, ExifBlockIsoRules) {
  struct Case {
    const char *name;
    int iso;
    int ratings; // -1: absent
    bool exposureIndex;
    uint32_t want; // 0: entry as it was
  } cases[] = {{"102400 over 65535", 102400, 65535, false, 102400},
               {"800 with ratings", 800, 800, false, 0},
               {"800 without ratings", 800, -1, false, 800},
               {"exposure index", 800, -1, true, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExifBlockBuilder b(false);
    b.rootAscii(271, "Maker");
    b.exifRational(33434, 1, 60);
    if (c.ratings >= 0)
      b.exifShort(34855, uint16_t(c.ratings));
    if (c.exposureIndex)
      b.exifRational(41493, 100, 1);
    const std::string block = b.bytes();
    ImageIO image;
    image.readExifData(block.data(), int32_t(block.size()));
    // Set after the block is read, so makeExifBlock meets an ISO that can differ from the entry in
    // the directory, as with 102400 against 65535.
    image.exifInfo.iso = c.iso;
    image.exifInfo.hasIso = 1;
    std::vector<uint8_t> out(0xC0000);
    const uint32_t n = image.makeExifBlock(out.data(), uint32_t(out.size()));
    TiffImageFile read;
    read.openMemory(out.data(), int32_t(n), "r");
    const TiffDirectory *exif = read.getDirectory(0)->subDirectory(kTagExifIFD, 0);
    ASSERT_NE(exif, nullptr);
    // The cast gives null both for an absent entry and for one of another type. A want of 0
    // therefore covers the untouched SHORT of "800 with ratings" as well as the absent entry of
    // "exposure index".
    const auto *entry = dynamic_cast<const TiffTagEntryT<unsigned int> *>(exif->findEntry(34855));
    if (c.want != 0) {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->value, c.want);
    } else {
      EXPECT_EQ(entry, nullptr);
    }
    read.close();
  }
}

TEST_F(ImageIOTest, FindExifSegment) {
  // 6 prefix bytes and 994 others. The content is no TIFF block, but the image still loads and the
  // segment can still be found.
  std::string segment = std::string("Exif\0\0", 6) + std::string(994, 'x');
  JpegSpec fixture;
  fixture.app1 = {segment};
  ImageIO image;
  ASSERT_EQ(image.load(file("s.jpg", writeJpeg(fixture)).c_str(), false, true).code, 0);
  const uint8_t *data = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(image.findExifSegment(data, length));
  EXPECT_EQ(length, 994u);
  // The result points into the stored marker, past the prefix, and is no copy, so it must not be
  // used once the image's markers are gone.
  EXPECT_EQ(data, image.jpegMarkers.find(0xE1)->data + 6);
}

} // namespace
