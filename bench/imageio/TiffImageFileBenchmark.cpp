// Benchmarks of the TIFF library: EXIF directory reads, and readScanline next to libtiff on a 24 MP file.
#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffImage.h"
#include "imageio/tiff/TiffImageFile.h"
#include "tests/support/LibtiffFixtureWriter.h"
#include "tests/support/TiffFixtureWriter.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

/// A 24-megapixel 16-bit RGB image in strips of 16 rows, as cameras and raw converters write them.
constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 4000;
// 4000 rows make 250 strips, each 6000 * 3 * 2 * 16 = 576,000 bytes before compression.
constexpr uint32_t kRowsPerStrip = 16;

// Builds a root directory whose tag 34665 points to a second one with 200 entries, 50 of each of
// four kinds. Tags rise from 33000 to 33199, keeping the ascending order TIFF asks for. Entry 5 is
// the text "entry text 5"; entry 6 holds the shorts 6, 7 and 8.
std::string exifBlock() {
  TiffFixtureWriter w(false);
  const int root = w.addDirectory(), exif = w.addDirectory();
  w.addInts(root, 256, 4, {6000});
  w.addPointer(root, 34665, {exif});
  for (int i = 0; i < 200; ++i) {
    const auto tag = static_cast<uint16_t>(33000 + i);
    switch (i % 4) {
    case 0:
      w.addRationals(exif, tag, 5, {{uint32_t(i), 7}});
      break;
    case 1:
      w.addAscii(exif, tag, "entry text " + std::to_string(i));
      break;
    case 2:
      w.addInts(exif, tag, 3, {i, i + 1, i + 2});
      break;
    default:
      w.addInts(exif, tag, 7, std::vector<int64_t>(32, i));
      break;
    }
  }
  return w.bytes();
}

void BM_TiffDirectory_ReadExifBlock(benchmark::State &state) {
  // Built once, outside the timing, and outlives every file opened over it.
  std::string block = exifBlock();
  for (auto _ : state) {
    // A new object per iteration makes each one parse the block again instead of finding
    // directories already read.
    TiffImageFile file;
    file.openMemory(&block[0], static_cast<int32_t>(block.size()), "r");
    benchmark::DoNotOptimize(file.directories.front()->subDirectory(34665, 0));
    file.close();
  }
  state.counters["directory_reads_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TiffDirectory_ReadExifBlock);

/// The two 24 MP files, written once by libtiff and removed at exit.
struct LargeFiles {
  LargeFiles() {
    for (uint16_t compression : {uint16_t(1), uint16_t(32773)}) {
      LibtiffFixtureSpec fixture;
      fixture.name = compression == 1 ? "none" : "packbits";
      fixture.width = kWidth;
      fixture.height = kHeight;
      fixture.bits = 16;
      fixture.samples = 3;
      fixture.rowsPerStrip = kRowsPerStrip;
      fixture.compression = compression;
      const std::string path = "/tmp/zi_tiff_bench_" + std::to_string(getpid()) + "_" + fixture.name + ".tif";
      std::string error;
      if (!writeLibtiffFixture(path, fixture, error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
      }
      // Recorded even when writing failed, so that a partly written file is still removed at exit.
      paths[compression] = path;
    }
  }
  // Runs at process exit, once the benchmarks have stored their rates. The keys must match those
  // passed to recordRate; a missing one reads as 0 and suppresses its line. With 300 MB/s for
  // libtiff and 200 for ours the ratio is 1.50.
  ~LargeFiles() {
    for (const auto &[compression, path] : paths) {
      std::remove(path.c_str());
    }
    for (const char *name : {"none", "packbits"}) {
      const double ours = mbPerSecond[std::string("ours_") + name];
      const double theirs = mbPerSecond[std::string("libtiff_") + name];
      if (ours > 0 && theirs > 0) {
        std::printf("readScanline %s: %.0f MB/s, libtiff %.0f MB/s, libtiff / ours = %.2f (aim: at most 1.5)\n", name,
                    ours, theirs, theirs / ours);
      }
    }
  }
  std::map<uint16_t, std::string> paths;
  std::map<std::string, double> mbPerSecond;
};

LargeFiles &largeFiles() {
  static LargeFiles files;
  return files;
}

// Anything but 1 is named "packbits", so a further codec needs its own name here, in the
// constructor and in the destructor's list.
const char *compressionName(int64_t compression) {
  return compression == 1 ? "none" : "packbits";
}

// The last run's rate per reader and codec, for the ratio printed at exit.
void recordRate(const std::string &key, int64_t bytes, std::chrono::steady_clock::time_point start) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A run that read nothing leaves the earlier rate alone. Otherwise 288,000,000 bytes in 0.5 s
  // store 576.
  if (seconds > 0 && bytes > 0) {
    largeFiles().mbPerSecond[key] = double(bytes) / 1e6 / seconds;
  }
}

void BM_TiffImage_ReadScanline(benchmark::State &state) {
  const uint16_t compression = static_cast<uint16_t>(state.range(0));
  // Fetched before the clock starts, because the first call to largeFiles() writes both files. The
  // reference stays valid, as map entries do not move.
  const std::string &path = largeFiles().paths[compression];
  int64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Opening and closing are part of every iteration, as in the libtiff benchmark, so the two
    // rates cover the same work.
    TiffImageFile file;
    file.open(path, "r");
    TiffImage *image = file.directories.front()->image();
    if (!image) {
      state.SkipWithError("no image data");
      file.close();
      break;
    }
    // The byte count below takes unitSize() as one row; for 6000 RGB pixels of 16 bits a row is
    // 36,000 bytes, or 144,000,000 per image.
    std::vector<uint8_t> row(static_cast<size_t>(image->unitSize()));
    for (uint32_t y = 0; y < kHeight; ++y) {
      image->readScanline(row.data(), y, 0);
    }
    benchmark::DoNotOptimize(row.data());
    bytes += int64_t(row.size()) * kHeight;
    file.close();
  }
  recordRate(std::string("ours_") + compressionName(compression), bytes, start);
  state.SetBytesProcessed(bytes);
  state.SetLabel(compressionName(compression));
  state.counters["mb_per_second"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}
// The arguments are keys of LargeFiles::paths and must match the codecs written there. Real time
// puts the counters on wall time, like the steady clock behind recordRate.
BENCHMARK(BM_TiffImage_ReadScanline)->Arg(1)->Arg(32773)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Libtiff_ReadScanline(benchmark::State &state) {
  const uint16_t compression = static_cast<uint16_t>(state.range(0));
  const std::string &path = largeFiles().paths[compression];
  int64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
      state.SkipWithError("libtiff cannot open the file");
      break;
    }
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    // Rows are read in ascending order, which lets libtiff decode a compressed strip straight
    // through without restarting it.
    for (uint32_t y = 0; y < kHeight; ++y) {
      TIFFReadScanline(tif, row.data(), y, 0);
    }
    benchmark::DoNotOptimize(row.data());
    bytes += int64_t(row.size()) * kHeight;
    TIFFClose(tif);
  }
  // Called after the loop, so the elapsed time spans all iterations of this run, matching the
  // summed bytes.
  recordRate(std::string("libtiff_") + compressionName(compression), bytes, start);
  state.SetBytesProcessed(bytes);
  state.SetLabel(compressionName(compression));
  state.counters["mb_per_second"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Libtiff_ReadScanline)->Arg(1)->Arg(32773)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
