// Fuzz target: EXIF block bytes -> ExifInfo, ImageIO::readExifData, then makeExifBlock into a profile's buffer.
#include "fuzz/support/FuzzSeeds.h"
#include "imageio/ImageIO.h"
#include "tests/support/ExifBlockBuilder.h"

#include <vector>

namespace {
// The buffer size the profile code passes.
constexpr uint32_t kProfileExifBufferSize = 0xC0000;
} // namespace

std::vector<std::string> ziFuzzSeeds() {
  std::vector<std::string> seeds;
  // Each of the three maker layouts is built in both byte orders, which gives six seeds.
  for (bool big : {false, true}) {
    ExifBlockBuilder b(big);
    b.rootAscii(271, "Canon");
    b.rootRational(282, 300, 1);
    b.exifShort(34855, 0);
    b.setMakerNote([big](uint32_t at) { return maker_notes::canon(big, at, 17, true, 0xA0, 0); });
    seeds.push_back(b.bytes());
    ExifBlockBuilder c(big);
    c.rootAscii(271, "PENTAX");
    c.setMakerNote(maker_notes::pentax("MM", true, 6));
    seeds.push_back(c.bytes());
    ExifBlockBuilder n(big);
    n.rootAscii(271, "NIKON");
    n.rootAscii(272, "E950");
    n.setMakerNote(maker_notes::nikonDirectory(big, 8, 6, 2, 0));
    seeds.push_back(n.bytes());
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ExifInfo info;
  info.clear();
  // The same bytes are parsed twice, once by ExifInfo alone and once through ImageIO, whose state
  // then feeds makeExifBlock.
  info.readFromExifData(data, int64_t(size));
  ImageIO image;
  // The length parameter is a signed 32-bit value, so larger sizes are capped rather than turning
  // negative in the cast.
  image.readExifData(data, int32_t(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
  // The 786432-byte buffer is allocated once and reused, so it still holds earlier output when the
  // next input runs. An exception from makeExifBlock counts as a normal outcome.
  static std::vector<uint8_t> out(kProfileExifBufferSize);
  try {
    image.makeExifBlock(out.data(), uint32_t(out.size()));
  } catch (...) {
  }
  return 0;
}
