// Fuzz target: arbitrary bytes as a .dnp file through the reader, then what a folder scan computes on
// the loaded profile. Any result but 0 leaves the target as it was.
#include "engine/foundation/Image.h"
#include "engine/foundation/RangeCoder.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/MemFile.h"
#include "engine/profiles/ProfileScrambler.h"

#include "fuzz/support/FuzzSeeds.h"

#include <cstring>
#include <memory>

namespace {

// Gives the target recognisable contents and a checksum over them, which the fuzz target compares
// after a failed read to show that nothing was changed.
std::unique_ptr<DeviceNoiseProfile> targetBefore() {
  auto p = std::make_unique<DeviceNoiseProfile>();
  std::strcpy(p->deviceName, "before");
  p->exifBlock.assign("KEPT", 4);
  p->updateChecksum();
  return p;
}

// The size is passed explicitly because the file's bytes may include nulls.
std::string bytesOf(const MemFile &file) {
  return std::string(reinterpret_cast<const char *>(file.data()), static_cast<size_t>(file.size()));
}

/// A current file by the writer, with a 16 × 8 sample and an EXIF block.
std::string currentSeed(bool withSample) {
  auto p = std::make_unique<DeviceNoiseProfile>();
  std::strcpy(p->deviceName, "Maker Cam");
  std::strcpy(p->deviceMode, "ISO 400");
  p->built = 1;
  uint8_t plane[16 * 8];
  // The cast wraps at 256, so the values rise in steps of 5 and start over: index 51 gives 255 and
  // index 52 gives 4.
  for (size_t i = 0; i < sizeof plane; ++i)
    plane[i] = static_cast<uint8_t>(i * 5);
  // All three channels point at the same plane, which makes the sample grey.
  const uint8_t *planes[3] = {plane, plane, plane};
  if (withSample)
    p->setSampleImage(planes, 16, 8);
  p->exifBlock.assign("EXIFDATA", 8);
  MemFile file;
  p->writeTo(file, true);
  return bytesOf(file);
}

/// An old layout ("20q" to "502") with plain blocks and a 4 × 4 sample.
std::string oldSeed(const char *code, bool withStamp, int64_t firstSkip) {
  // Only the three code characters are copied. The pieces below carry explicit lengths because
  // they contain null bytes.
  std::string out(code, 3);
  out += std::string("\0\x8c\xa3\x01\0\0\0\0\0", 9);
  out += std::string("Old\0Mode\0\x01", 10);
  if (firstSkip)
    out.append(static_cast<size_t>(firstSkip), '\0');
  out.append(4279, '\0');
  out.append(3 * 252, '\0');
  out += '\x01';
  const uint8_t flat[16] = {};
  uint8_t packed[64];
  // The 16 flat bytes of the 4 by 4 plane are packed once; the same run, preceded by its packed
  // size, is then written for each of the three channels.
  const int32_t size = static_cast<int32_t>(packDeltaBytes(flat, 16, packed, sizeof packed));
  const int32_t side = 4;
  out.append(reinterpret_cast<const char *>(&side), 4).append(reinterpret_cast<const char *>(&side), 4);
  for (int p = 0; p < 3; ++p)
    out.append(reinterpret_cast<const char *>(&size), 4).append(reinterpret_cast<const char *>(packed), size);
  if (withStamp)
    out.append(4, '\x07');
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemFile file;
  file.write(data, static_cast<int64_t>(size));
  file.seek(0);
  auto target = targetBefore();
  const uint32_t before = target->checksum;
  bool needsRebuild = false;
  const int result = target->readFrom(file, needsRebuild);
  // The reader may return only codes from kFileDone to kFileNoNoiseSample; anything outside that
  // range traps.
  if (result < kFileDone || result > kFileNoNoiseSample)
    __builtin_trap();
  if (result != kFileDone) {
    // The checksum is recomputed before the comparison, since the stored value alone would not
    // reveal fields altered by a failed read. The name is also compared directly.
    target->updateChecksum();
    if (target->checksum != before || std::strcmp(target->deviceName, "before") != 0)
      __builtin_trap();
    return 0;
  }
  // A profile that loads must have a colour mode of 0, 1 or 2, whatever the file held.
  if (target->colorMode < 0 || target->colorMode > 2)
    __builtin_trap();
  (void)target->quality();
  float total, base, perFrequency[5], y, cr, cb;
  target->noiseLevelSummary(total, base, perFrequency, y, cr, cb);
  target->updateChecksum();
  // Unpacking is tried only when the loaded profile says it has a sample, since seeds and inputs
  // may come without one.
  if (target->samplePresent) {
    Image sample;
    target->unpackSampleImage(sample);
  }
  return 0;
}

std::vector<std::string> ziFuzzSeeds() {
  std::vector<std::string> seeds;
  const std::string current = currentSeed(true);
  // The same body is offered under four version codes. Only the first three bytes change, so the
  // reader meets a layout that may not match the code it is told.
  for (const char *code : {"800", "801", "802", "805"}) {
    std::string seed = current;
    seed.replace(0, 3, code);
    seeds.push_back(seed);
  }
  seeds.push_back(currentSeed(false));
  seeds.push_back(oldSeed("20q", false, 864));
  seeds.push_back(oldSeed("20r", false, 864));
  seeds.push_back(oldSeed("301", true, 2400));
  seeds.push_back(oldSeed("502", true, 0));
  seeds.push_back(std::string("@ .\0\0\0\0\0\0\0\0\0", 12));
  // Keeps the first 12 bytes and ends right after the three letters, with no terminating null, so
  // the input runs out in the middle of a string.
  seeds.push_back(current.substr(0, 12) + "Cam");
  return seeds;
}
