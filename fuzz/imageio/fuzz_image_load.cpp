// Fuzz target: file bytes -> a temporary .jpg, .tif or .png (by the first byte) -> ImageIO::readInfo, then load.
#include "fuzz/support/FuzzSeeds.h"
#include "imageio/ImageIO.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/PngFixture.h"
#include "tests/support/TiffFixtureWriter.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Headers announcing more than this are only read, not loaded: the run must stay within its memory limit.
constexpr int64_t kMaxLoadedPixels = int64_t(64) << 20;

// A seed for the TIFF reader: the selector byte, then the file.
std::string tiffSeed(const std::string &file) { return std::string(1, '\1') + file; }
// A zero selector has bits 0 and 2 clear, which picks the JPEG path, and bit 1 clear, which passes
// false as the second argument of load.
std::string jpegSeed(const std::string &file) { return std::string(1, '\0') + file; }
// Bit 0 clear and bit 2 set: the PNG reader.
std::string pngSeed(const std::string &file) { return std::string(1, '\4') + file; }

// Builds a 5 by 3 image in a single strip. The planar value also sets the writer's constructor
// flag, so planar 2 varies both at once. Eight bits with three samples needs 5 * 3 * 3 = 45 bytes
// of pixels; sixteen bits with four samples needs 120.
std::string stripTiff(uint16_t bits, uint16_t samples, uint16_t photometric, uint16_t planar) {
  TiffFixtureWriter w(planar == 2);
  const int d = w.addDirectory();
  const uint32_t width = 5, height = 3;
  w.addInts(d, 256, 3, {width});
  w.addInts(d, 257, 3, {height});
  w.addInts(d, 258, 3, std::vector<int64_t>(samples, bits));
  w.addInts(d, 262, 3, {photometric});
  w.addInts(d, 277, 3, {samples});
  w.addInts(d, 284, 3, {planar});
  // Tag 339 is SampleFormat and 3 means floating point. Without it, TIFF readers take 32-bit
  // samples as unsigned integers.
  if (bits == 32)
    w.addInts(d, 339, 3, std::vector<int64_t>(samples, 3));
  w.addAscii(d, 271, "Maker");
  std::string pixels(size_t(width * height * samples * bits / 8), '\0');
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = char(i * 29);
  w.addStrips(d, {w.addBlob(pixels)});
  return w.bytes();
}

// The process id keeps fuzzers running in parallel from overwriting each other's files.
std::string temporaryPath(const char *extension) {
  return "/tmp/zi_fuzz_image_load_" + std::to_string(getpid()) + "." + extension;
}

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  std::vector<std::string> seeds;
  seeds.push_back(jpegSeed(jpegfixture::writeJpeg(jpegfixture::JpegImage{})));
  seeds.push_back(jpegSeed(jpegfixture::writeJpegWithMarkers(3)));
  // The length is given explicitly because the block contains null bytes, at the first of which a
  // plain C string would end.
  std::string exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x0f\x01\x02\0\x06\0\0\0\x1a\0\0\0\0\0\0\0Maker\0", 38);
  seeds.push_back(jpegSeed(jpegfixture::writeJpeg(std::vector<jpegfixture::MarkerSpec>{{JPEG_APP0 + 1, std::vector<uint8_t>(exif.begin(), exif.end())}})));
  seeds.push_back(tiffSeed(tiff_fixtures::greyImage(false, 16, 8, 3, false)));
  seeds.push_back(tiffSeed(tiff_fixtures::greyImage(true, 16, 8, 0, true)));
  seeds.push_back(tiffSeed(stripTiff(8, 3, 2, 1)));
  seeds.push_back(tiffSeed(stripTiff(16, 4, 2, 2)));
  seeds.push_back(tiffSeed(stripTiff(32, 1, 0, 1)));
  // Files claiming more pixels than they hold, at claims the load above still tries.
  using tiff_fixtures::ClaimedImage;
  // 8000 by 8000 is 64000000 pixels, just under the limit of 67108864, so the target goes on to
  // load these rather than stopping at the header.
  for (const ClaimedImage &claim : {ClaimedImage{8000, 8000, 1, 8, false}, ClaimedImage{8000, 8000, 1, 8, true},
                                    ClaimedImage{4000, 4000, 3, 8, false}, ClaimedImage{4000, 4000, 1, 32, false}}) {
    seeds.push_back(tiffSeed(tiff_fixtures::repeatedStripImage(claim)));
  }
  seeds.push_back(tiffSeed(tiff_fixtures::repeatedTileImage(ClaimedImage{8000, 8000, 1, 8, false})));
  seeds.push_back(jpegSeed(jpegfixture::withFrameSize(jpegfixture::writeJpeg(jpegfixture::JpegImage{}), 8000, 8000)));
  pngfixture::PngImage png;
  seeds.push_back(pngSeed(pngfixture::writePng(png)));
  // The same object is changed and written again, so this seed adds 16-bit grey with alpha,
  // interlacing, a resolution and an EXIF block in one file.
  png.depth = 16;
  png.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
  png.interlaced = true;
  png.pixelsPerMetre = 2835;
  png.exif = std::string(exif.data() + 6, exif.size() - 6); // the block without the JPEG header
  seeds.push_back(pngSeed(pngfixture::writePng(png)));
  pngfixture::PngImage palette;
  palette.colourType = PNG_COLOR_TYPE_PALETTE;
  palette.depth = 2;
  seeds.push_back(pngSeed(pngfixture::writePng(palette)));
  seeds.push_back(pngSeed(pngfixture::withSize(pngfixture::writePng(pngfixture::PngImage{}), 8000, 8000)));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  static const std::string jpegPath = temporaryPath("jpg"), tiffPath = temporaryPath("tif"),
                           pngPath = temporaryPath("png");
  // Bit 0 is tested first, so a selector of 5 is a TIFF even though bit 2 is set too. The
  // extension is all that differs between the paths.
  const std::string &path = (data[0] & 1) ? tiffPath : (data[0] & 4) ? pngPath : jpegPath;
  FILE *file = std::fopen(path.c_str(), "wb");
  if (!file)
    return 0;
  // The selector byte is not part of the file, so a one-byte input yields an empty file. After a
  // short write the readers are skipped, but the file is still removed below.
  const size_t written = std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);
  if (written == size - 1) {
    ImageIO image;
    // Dividing the limit by the height avoids overflow in width times height, and the checks for
    // positive sizes must come first to rule out a zero divisor. At height 8000 the quotient is
    // 8388, so width 8388 is loaded and 8389 is not.
    if (image.readInfo(path.c_str(), true).code == kImageLoaded && image.width > 0 && image.height > 0 &&
        image.width <= kMaxLoadedPixels / image.height)
      image.load(path.c_str(), (data[0] & 2) != 0, true);
  }
  std::remove(path.c_str());
  return 0;
}
