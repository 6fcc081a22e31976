// tiffDataFitsFile: strip and tile tables against the size of their file.
#include "imageio/tiff/TiffDataCheck.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks tiffDataFitsFile with tables of strips set against a file of 10000 bytes. Byte ranges
// have to lie inside the file; raw strips must also hold their decoded size without overlapping,
// and data of a known codec may not decode to more than its bytes can expand to. For a codec
// without a known bound just the ranges count.
TEST(TiffDataCheckTest, UnitsAgainstTheFile) {
  struct Case {
    const char *name;
    uint16_t compression;
    std::vector<TiffDataUnit> units; // offset, byte count, decoded bytes
    bool fits;
  };
  const uint64_t file = 10000;
  // PackBits yields at most 128 bytes from 2, or 64 per byte. Two strips sharing bytes 8 and 9 ask
  // for 256 where 128 are possible. The partly shared pair covers bytes 8 to 13, so 6 * 64 = 384
  // allows its 256.
  const Case cases[] = {
      {"raw strips side by side", kCompressionNone, {{8, 100, 100}, {108, 100, 100}}, true},
      {"raw strip longer than its rows", kCompressionNone, {{8, 120, 100}}, true},
      {"raw strip ending at the file's end", kCompressionNone, {{9900, 100, 100}}, true},
      {"raw strip past the file's end", kCompressionNone, {{9901, 100, 100}}, false},
      {"offset past the file's end", kCompressionNone, {{20000, 1, 1}}, false},
      {"raw strip shorter than its rows", kCompressionNone, {{8, 99, 100}}, false},
      {"raw strips overlapping", kCompressionNone, {{8, 100, 100}, {107, 100, 100}}, false},
      {"raw strips repeated", kCompressionNone, {{8, 100, 100}, {8, 100, 100}}, false},
      {"byte count 0", kCompressionNone, {{8, 0, 0}}, false},
      {"PackBits at its largest expansion", kCompressionPackBits, {{8, 2, 128}}, true},
      {"PackBits beyond it", kCompressionPackBits, {{8, 2, 129}}, false},
      // Shared bytes are counted once: each strip alone is plausible, all of them together are not.
      {"PackBits strips repeated", kCompressionPackBits, {{8, 2, 128}, {8, 2, 128}}, false},
      {"PackBits strips partly shared", kCompressionPackBits, {{8, 4, 128}, {10, 4, 128}}, true},
      {"LZW at its bound", kCompressionLzw, {{8, 10, 10 * kLzwMaxExpansion}}, true},
      {"LZW beyond it", kCompressionLzw, {{8, 10, 10 * kLzwMaxExpansion + 1}}, false},
      {"Deflate beyond its bound", kCompressionDeflate, {{8, 10, 10 * kDeflateMaxExpansion + 1}}, false},
      {"old Deflate code beyond its bound", kCompressionAdobeDeflate, {{8, 10, 10 * kDeflateMaxExpansion + 1}}, false},
      {"unknown codec: byte ranges only", 7, {{8, 10, uint64_t(1) << 40}, {8, 10, uint64_t(1) << 40}}, true},
      {"unknown codec past the file's end", 7, {{9999, 10, 10}}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The check gets a copy it may change, which leaves the const table as written.
    std::vector<TiffDataUnit> units = c.units;
    EXPECT_EQ(tiffDataFitsFile(units, c.compression, file), c.fits);
  }
}

} // namespace
