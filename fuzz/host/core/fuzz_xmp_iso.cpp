// Random text as the host's XMP packet through the ISO reader: no crash, no read past the length,
// and a value only for an item that is a decimal number.
#include "fuzz/support/FuzzSeeds.h"
#include "host/core/StartupFiles.h"

#include <cstdlib>
#include <cstring>
#include <memory>

std::vector<std::string> ziFuzzSeeds() {
  const std::string head = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"r\"><rdf:Description "
                           "xmlns:exif=\"e\"><exif:ISOSpeedRatings><rdf:Seq><rdf:li>";
  const std::string tail = "</rdf:li></rdf:Seq></exif:ISOSpeedRatings></rdf:Description></rdf:RDF></x:xmpmeta>";
  return {head + "800" + tail,
          head + "fast" + tail,
          head + tail,
          "<ISOSpeedRatings>",
          "<a><ISOSpeedRatings/></a>",
          "<a><ISOSpeedRatings><Seq><li>12",
          "<<<ISOSpeedRatings",
          ""};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so a read past the length lands outside the block.
  std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
  if (size > 0) {
    std::memcpy(text.get(), data, size);
  }
  int32_t iso = -7;
  const bool found = parseXmpIsoSpeed(text.get(), static_cast<int64_t>(size), iso);
  if (!found && iso != -7) {
    std::abort();
  }
  return 0;
}
