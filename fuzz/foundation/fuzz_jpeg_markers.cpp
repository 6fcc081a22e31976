// Fuzz target: arbitrary bytes as a JPEG file, its saved markers through JpegMarkerList.
#include "engine/foundation/JpegMarkerList.h"

#include "engine/foundation/Checksums.h"
#include "fuzz/support/FuzzSeeds.h"
#include "tests/support/JpegFixture.h"

#include <cstring>

namespace {

// Reads every byte of every entry, so a wrong length shows up under AddressSanitizer.
uint32_t touchAll(const JpegMarkerList &list) {
  uint32_t sum = 0;
  for (int64_t i = 0; i < list.count(); ++i)
    sum += blockChecksum(list.entry(i).data, list.entry(i).length);
  return sum;
}

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  return {jpegfixture::writeJpegWithMarkers(0), jpegfixture::writeJpegWithMarkers(1),
          jpegfixture::writeJpegWithMarkers(40)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  JpegMarkerList list;
  jpegfixture::readMarkers(data, size, list);
  if (list.count() < 0 || list.count() > JpegMarkerList::kMaxMarkers)
    __builtin_trap();
  const uint32_t before = touchAll(list);
  for (int code : {JPEG_APP0, JPEG_APP0 + 1, JPEG_APP0 + 14, JPEG_COM}) {
    const JpegMarker *found = list.find(code);
    if (found != nullptr && found->code != uint8_t(code))
      __builtin_trap();
  }
  JpegMarkerList copy;
  copy.copyFrom(list);
  copy.copyFrom(copy);
  list.clear();
  if (touchAll(copy) != before)
    __builtin_trap();
  return 0;
}
