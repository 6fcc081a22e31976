// Fuzz target of the TIFF library: open a block, ask everything of every directory, copy the tree, close.
#include "fuzz/support/FuzzSeeds.h"

#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffImage.h"
#include "imageio/tiff/TiffImageFile.h"
#include "tests/support/TiffFixtureWriter.h"

#include <sstream>

namespace {

/// Rows decoded per input: bounds the work of strips that all point at the same large bytes.
constexpr uint32_t kMaxRowsPerInput = 2048;
/// Largest row buffer the target allocates; longer rows are legal but only cost time here.
constexpr int32_t kMaxRowBytes = 1 << 20;
/// The copy goes into a fixed block of this size, as EXIF blocks do.
constexpr size_t kCopyBytes = 1 << 20;

// Each query gets its own call, so an exception from one does not keep the following ones from
// running. Crashes and sanitizer reports still stop the run.
template <class F> void quietly(F &&f) {
  try {
    f();
  } catch (...) {
  }
}

// Prints and queries one directory, decodes its rows, then recurses into its sub-directories.
// rowsLeft is a reference, so the whole tree draws on one budget. The recursion keeps no record of
// visited directories and relies on the opened tree being finite, even for files whose pointers
// loop.
void exercise(TiffDirectory &d, uint32_t &rowsLeft) {
  std::ostringstream sink;
  for (const auto &entry : d.entries()) {
    entry.second->print(sink);
  }
  quietly([&] { d.numberOfTiles(); });
  quietly([&] { d.numberOfStrips(); });
  quietly([&] { d.scanlineSize(); });
  quietly([&] { d.tileRowSize(); });
  quietly([&] { d.stripSize(1); });
  // The largest 32-bit row count probes the size arithmetic for overflow.
  quietly([&] { d.stripSize(4294967295u); });
  quietly([&] { d.tileSize(1); });
  quietly([&] { d.stripOffsets(); });
  quietly([&] { d.stripByteCounts(); });
  quietly([&] { d.bitsPerSample(); });
  quietly([&] { d.xResolution(); });
  TiffImage *image = nullptr;
  quietly([&] { image = d.image(); });
  if (image && image->unitSize() <= kMaxRowBytes) {
    std::string row(static_cast<size_t>(image->unitSize()), '\0');
    // These defaults hold when a query throws: a height of 0 reads no rows, and one plane is
    // assumed.
    uint32_t height = 0, planes = 1;
    quietly([&] { height = d.imageLength(); });
    // Planar configuration 2 stores each sample in its own plane, so rows are read once per
    // sample; otherwise one pass covers all samples.
    quietly([&] { planes = d.planarConfiguration() == 2 ? d.samplesPerPixel() : 1; });
    for (uint32_t p = 0; p < planes && rowsLeft > 0; ++p) {
      for (uint32_t y = 0; y < height && rowsLeft > 0; ++y) {
        // The budget is charged before the read, so failed rows count as well.
        --rowsLeft;
        bool ok = false;
        quietly([&] { ok = image->readScanline(&row[0], y, p) == 1; });
        if (!ok) {
          break; // an image is not read further after a failure
        }
      }
    }
  }
  for (const auto &list : d.subDirectoryLists()) {
    for (const auto &sub : list.second) {
      exercise(*sub, rowsLeft);
    }
  }
}

// Covers nested directories: the root points to a sub-image, EXIF and GPS, and EXIF points on to
// the interoperability directory.
std::string treeSeed(bool big) {
  TiffFixtureWriter w(big);
  const int root = w.addDirectory(), exif = w.addDirectory(), gps = w.addDirectory(), interop = w.addDirectory(),
            sub = w.addDirectory();
  // The unpacked text is 64 + 7 + 57 = 128 bytes, exactly the 16 by 8 pixels of 8 bits declared
  // below. It mixes long runs with a literal stretch, so both kinds of PackBits record occur.
  const int strip = w.addBlob(TiffFixtureWriter::packBits(std::string(64, 'a') + "bcdefgh" + std::string(57, 'z')));
  w.addInts(root, 256, 3, {16});
  w.addInts(root, 257, 3, {8});
  w.addInts(root, 258, 3, {8});
  w.addInts(root, 259, 3, {32773});
  w.addAscii(root, 271, "Maker");
  w.addStripOffsets(root, {strip});
  w.addInts(root, 278, 4, {8});
  w.addRationals(root, 282, 5, {{300, 1}});
  w.addStripByteCounts(root, {strip});
  w.addPointer(root, 330, {sub});
  w.addPointer(root, 34665, {exif});
  w.addPointer(root, 34853, {gps});
  w.addRationals(exif, 33434, 5, {{1, 250}});
  // Type 10 is a signed rational, so the numerator's bit pattern reads as -1 and the value as
  // -1/3.
  w.addRationals(exif, 37377, 10, {{uint32_t(-1), 3}});
  w.addBytes(exif, 37500, 7, 8, "MAKERNOT");
  w.addDoubles(exif, 40000, {0.5});
  w.addPointer(exif, 40965, {interop});
  w.addAscii(interop, 1, "R98");
  w.addInts(gps, 0, 1, {2, 3, 0, 0});
  w.addInts(sub, 256, 4, {4});
  w.addPointer(sub, 330, {root}); // a loop back to the root
  return w.bytes();
}

// Two directories refer to each other both as sub-directories and as next directories, so a reader
// has to break the cycle on both routes.
std::string loopSeed(bool big) {
  TiffFixtureWriter w(big);
  const int a = w.addDirectory(), b = w.addDirectory();
  w.addPointer(a, 330, {b});
  w.addPointer(b, 330, {a});
  w.setNext(a, b);
  w.setNext(b, a);
  return w.bytes();
}

// Three samples are stored as separate planes, one strip each. A strip holds 4 pixels by 2 rows by
// 2 bytes, 16 bytes in all, and each plane has its own fill letter so that they can be told apart.
std::string planarSeed(bool big) {
  TiffFixtureWriter w(big);
  const int d = w.addDirectory();
  std::vector<int> blobs;
  for (int p = 0; p < 3; ++p) {
    blobs.push_back(w.addBlob(std::string(2 * 4 * 2, static_cast<char>('r' + p))));
  }
  w.addInts(d, 256, 4, {4});
  w.addInts(d, 257, 4, {2});
  w.addInts(d, 258, 3, {16, 16, 16});
  w.addStripOffsets(d, blobs);
  w.addInts(d, 277, 3, {3});
  w.addInts(d, 278, 4, {2});
  w.addStripByteCounts(d, blobs);
  w.addInts(d, 284, 3, {2});
  return w.bytes();
}

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  std::vector<std::string> seeds;
  for (bool big : {false, true}) {
    seeds.push_back(tiff_fixtures::greyImage(big, 4, 3, 0, false));
    seeds.push_back(tiff_fixtures::greyImage(big, 9, 7, 2, true, 3));
    seeds.push_back(tiff_fixtures::greyImage(big, 5, 6, 4, false, 1, 16));
    seeds.push_back(tiff_fixtures::greyImage(big, 200, 100, 0, false)); // one strip, divided on reading
    seeds.push_back(treeSeed(big));
    seeds.push_back(loopSeed(big));
    seeds.push_back(planarSeed(big));
  }
  // Strip and tile tables that repeat one small unit far beyond the file's size.
  using tiff_fixtures::ClaimedImage;
  seeds.push_back(tiff_fixtures::repeatedStripImage(ClaimedImage{4096, 4096, 1, 8, false}));
  seeds.push_back(tiff_fixtures::repeatedStripImage(ClaimedImage{4096, 4096, 1, 8, true}));
  seeds.push_back(tiff_fixtures::repeatedTileImage(ClaimedImage{4096, 4096, 1, 8, false}));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // openMemory takes a signed 32-bit size, so anything larger is turned away before the cast.
  if (size > 0x7FFFFFFF) {
    return 0;
  }
  // The fuzzer's input must not be modified, while openMemory is handed a non-const pointer, so it
  // works on a copy. The copy is declared before the file and therefore outlives it.
  std::string bytes(reinterpret_cast<const char *>(data), size);
  TiffImageFile file;
  try {
    file.openMemory(bytes.empty() ? nullptr : &bytes[0], static_cast<int32_t>(size), "r");
  } catch (...) {
    // A failed open may leave the file partly set up, so it is still closed, and an exception from
    // that is ignored too.
    quietly([&] { file.close(); });
    return 0;
  }
  // One budget serves all top-level directories: if the first uses 2000 rows, 48 remain for the
  // rest.
  uint32_t rowsLeft = kMaxRowsPerInput;
  for (TiffDirectory *d : file.directories) {
    exercise(*d, rowsLeft);
  }
  std::string out(kCopyBytes, '\0');
  TiffImageFile copy;
  // An exception while copying abandons the remaining directories but not the run. The copy is
  // closed separately, so that happens after a partial copy too, and before the source file is
  // closed.
  quietly([&] {
    copy.openMemory(&out[0], static_cast<int32_t>(out.size()), "w");
    for (TiffDirectory *d : file.directories) {
      copy.addDirectory()->copyFrom(*d);
    }
  });
  quietly([&] { copy.close(); });
  quietly([&] { file.close(); });
  return 0;
}
