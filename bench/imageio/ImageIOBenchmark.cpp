// Benchmarks of ImageIO::load on 24-megapixel JPEG and TIFF files, next to a plain libjpeg decode, and readInfo.
// The ctest run uses 1.5-megapixel files; ZI_BENCH_FULL_SIZE=1 selects the 24 megapixels of the figures.
#include "bench/support/FullSize.h"
#include "imageio/ImageIO.h"

#include "tests/support/JpegFixture.h"
#include "tests/support/TiffFixtureWriter.h"

#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

namespace {

// Defined ahead of the sizes because namespace-scope values in one file initialise from top to
// bottom, and kWidth, kHeight and kMegapixels all derive from it.
const bool kFullSize = benchsupport::fullSizeRequested();
const int kWidth = kFullSize ? 6000 : 1500, kHeight = kFullSize ? 4000 : 1000;
const double kMegapixels = kWidth * double(kHeight) / 1e6;

// base has to stay the first member: libjpeg hands back only a pointer to it, and jpegFail casts
// that pointer to the whole struct to reach jump.
struct JpegErrors {
  jpeg_error_mgr base;
  jmp_buf jump;
};
// libjpeg requires that error_exit does not return, so this jumps back to the setjmp in
// decodePlain, which then sees 1.
void jpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegErrors *>(info->err)->jump, 1); }

std::string rgbJpeg() {
  jpegfixture::JpegImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.components = 3;
  image.quality = 90;
  // Neighbouring pixels differ by 21, channels by 7 and rows by 3, wrapping at 256. At y 2 and c
  // 1, x 10 gives 31 * 7 + 6 = 223, and x 13 gives 286, stored as 30.
  image.sample = [](int x, int y, int c) { return uint8_t(((x * 3 + c) * 7 + y * 3) & 0xff); };
  return jpegfixture::writeJpeg(image);
}

std::string rgbTiff(uint16_t bits) {
  TiffFixtureWriter w(false);
  const int d = w.addDirectory();
  w.addInts(d, 256, 4, {kWidth});
  w.addInts(d, 257, 4, {kHeight});
  w.addInts(d, 258, 3, {bits, bits, bits});
  w.addInts(d, 262, 3, {2});
  w.addInts(d, 277, 3, {3});
  // bits must be a multiple of 8 for this size to hold: at 1500 x 1000, 8 bits take 4,500,000
  // bytes and 16 bits 9,000,000.
  std::string pixels(size_t(kWidth) * kHeight * 3 * (bits / 8), '\0');
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = char(i * 31);
  w.addStrips(d, {w.addBlob(pixels)});
  return w.bytes();
}

// The files are written once per process and removed at exit.
struct Files {
  Files() {
    const std::string stem = "/tmp/zi_imageio_bench_" + std::to_string(getpid());
    jpeg = stem + ".jpg";
    tiff8 = stem + "_8.tif";
    tiff16 = stem + "_16.tif";
    // Each temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file before a benchmark can open it.
    std::ofstream(jpeg, std::ios::binary) << rgbJpeg();
    std::ofstream(tiff8, std::ios::binary) << rgbTiff(8);
    std::ofstream(tiff16, std::ios::binary) << rgbTiff(16);
  }
  ~Files() {
    std::remove(jpeg.c_str());
    std::remove(tiff8.c_str());
    std::remove(tiff16.c_str());
  }
  std::string jpeg, tiff8, tiff16;
};

const Files &files() {
  static Files f;
  return f;
}

void reportMegapixels(benchmark::State &state) {
  // The library divides the total by the measured time: 10 iterations at 1.5 megapixels count as
  // 15 megapixels.
  state.counters["megapixels_per_s"] =
      benchmark::Counter(kMegapixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

void load(benchmark::State &state, const std::string &path) {
  ImageIO image;
  for (auto _ : state) {
    const ImageIOResult result = image.load(path.c_str(), false, true);
    if (result.code != kImageLoaded)
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(image.planes[0]);
  }
  reportMegapixels(state);
}

// files() is evaluated before load() enters its loop, so writing the fixtures stays out of the
// timing.
void BM_ImageIO_LoadJpeg24MP(benchmark::State &state) { load(state, files().jpeg); }
void BM_ImageIO_LoadTiff8Bit24MP(benchmark::State &state) { load(state, files().tiff8); }
void BM_ImageIO_LoadTiff16Bit24MP(benchmark::State &state) { load(state, files().tiff16); }

// The reference: libjpeg alone decoding the same file into one interleaved buffer.
bool decodePlain(const std::string &path, std::vector<uint8_t> &out) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file)
    return false;
  jpeg_decompress_struct decoder;
  JpegErrors errors;
  decoder.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = jpegFail;
  // Set before the first call that can raise an error. On a jump the decoder and the file are
  // released here; out belongs to the caller, so no destructor is skipped.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&decoder);
    std::fclose(file);
    return false;
  }
  jpeg_create_decompress(&decoder);
  jpeg_stdio_src(&decoder, file);
  jpeg_read_header(&decoder, TRUE);
  jpeg_start_decompress(&decoder);
  // The output dimensions are valid only after jpeg_start_decompress. For 1500 pixels of 3
  // components the stride is 4500 bytes.
  const size_t stride = size_t(decoder.output_width) * size_t(decoder.output_components);
  out.resize(stride * decoder.output_height);
  while (decoder.output_scanline < decoder.output_height) {
    // output_scanline advances as rows are read, so it serves as both loop counter and write
    // position: row 10 starts at byte 45,000.
    JSAMPROW rows[1] = {out.data() + stride * decoder.output_scanline};
    jpeg_read_scanlines(&decoder, rows, 1);
  }
  jpeg_finish_decompress(&decoder);
  jpeg_destroy_decompress(&decoder);
  std::fclose(file);
  return true;
}

void BM_Libjpeg_Decode24MP(benchmark::State &state) {
  // Kept outside the loop so that later iterations reuse the allocation.
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (!decodePlain(files().jpeg, out))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  reportMegapixels(state);
}

void BM_ImageIO_ReadInfoJpeg(benchmark::State &state) {
  ImageIO image;
  for (auto _ : state)
    benchmark::DoNotOptimize(image.readInfo(files().jpeg.c_str(), true).code);
}

void BM_ImageIO_ReadInfoTiff(benchmark::State &state) {
  ImageIO image;
  for (auto _ : state)
    benchmark::DoNotOptimize(image.readInfo(files().tiff16.c_str(), true).code);
}

BENCHMARK(BM_ImageIO_LoadJpeg24MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libjpeg_Decode24MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageIO_LoadTiff8Bit24MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageIO_LoadTiff16Bit24MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageIO_ReadInfoJpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageIO_ReadInfoTiff)->Unit(benchmark::kMicrosecond);

} // namespace
