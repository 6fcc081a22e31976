// Fuzz target: bytes as a .dnp file; every profile that loads is rebuilt from its stored sample,
// prepared on a small fixed image and fine-tuned on an area of it. No step may crash, read out of
// bounds or write NaN into a level table that held none.
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/MemFile.h"
#include "tests/support/ProfileFixtures.h"

#include "fuzz/support/FuzzSeeds.h"

#include <cmath>
#include <memory>

namespace {

/// Two block columns of brightness 64 and two of 160: the blocks reach two levels.
const Image &fixedImage() {
  static const std::unique_ptr<Image> image = [] {
    auto out = std::make_unique<Image>();
    std::vector<FlatPatch> patches(2);
    patches[0].width = 64;
    patches[0].height = 64;
    patches[0].mean[0] = patches[0].mean[1] = patches[0].mean[2] = 64.0f;
    patches[1] = patches[0];
    patches[1].x = 64;
    patches[1].mean[0] = patches[1].mean[1] = patches[1].mean[2] = 160.0f;
    makePatchImage(*out, 128, 64, kSampleUInt8, patches, 3);
    return out;
  }();
  return *image;
}

bool anyNaN(const LevelMeasurements &levels) {
  for (const auto &plane : levels.live)
    for (const LevelMeasurement &r : plane) {
      if (std::isnan(r.value))
        return true;
      for (float f : r.factors)
        if (std::isnan(f))
          return true;
    }
  return false;
}

std::string seedFrom(const Image &sample, int32_t colorMode) {
  auto profile = std::make_unique<DeviceNoiseProfile>();
  profile->colorMode = colorMode;
  NoiseEngine engine;
  engine.setProfile(profile.get());
  if (!engine.buildProfile(sample, true))
    return std::string();
  MemFile file;
  profile->writeTo(file, true);
  return std::string(reinterpret_cast<const char *>(file.data()), static_cast<size_t>(file.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // One thread: the runs stay deterministic and each input cheap.
  setProfilingThreadCount(1);
  MemFile file;
  file.write(data, static_cast<int64_t>(size));
  file.seek(0);
  auto profile = std::make_unique<DeviceNoiseProfile>();
  bool needsRebuild = false;
  if (profile->readFrom(file, needsRebuild) != kFileDone)
    return 0;
  const bool hadNaN = anyNaN(profile->levels);
  NoiseEngine engine;
  engine.setProfile(profile.get());
  (void)engine.rebuildProfile();
  if (!hadNaN && anyNaN(profile->levels))
    __builtin_trap();
  const Image &image = fixedImage();
  if (!engine.prepareProfile(image, static_cast<int32_t>(size & 1), nullptr))
    __builtin_trap(); // nobody asked it to stop
  if (!hadNaN && anyNaN(profile->levels))
    __builtin_trap();
  Image area;
  image.copyRectTo(16, 8, 80, 40, area, kSampleUInt8);
  if (!engine.fineTune(area, nullptr))
    __builtin_trap();
  if (!hadNaN && anyNaN(profile->levels))
    __builtin_trap();
  return 0;
}

std::vector<std::string> ziFuzzSeeds() {
  std::vector<std::string> seeds;
  Image sample;
  makeFlatPatchImage(sample, 32, 32, kSampleUInt8, 100.0f, 6.0f, 1);
  seeds.push_back(seedFrom(sample, 1));
  makeFlatPatchImage(sample, 48, 40, kSampleUInt16, 150.0f, 4.0f, 2);
  seeds.push_back(seedFrom(sample, 0));
  makeFlatPatchImage(sample, 64, 64, kSampleFloat, 70.0f, 8.0f, 3);
  seeds.push_back(seedFrom(sample, 2));
  return seeds;
}
