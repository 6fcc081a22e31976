// Fuzz target: bytes as a preset file or a .dnp file; every record the reader loads filters a small
// scene. The first byte chooses: bit 0 the record (0 preset, 1 profile), bits 1-2 the quality mode the
// profile is filtered in, bit 3 the output sample type. No loaded record may give a sample that is NaN
// or infinite, nor stop the run.
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/FilterRuns.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/MemFile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/operations/MeasuredScene.h"
#include "tests/operations/RandomPresetRecords.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/SceneFixtures.h"

#include "fuzz/support/FuzzSeeds.h"

#include <memory>
#include <random>

namespace {

constexpr uint8_t kProfileRecord = 1;

const Image &scene() {
  static const std::unique_ptr<Image> image = [] {
    auto out = std::make_unique<Image>();
    makeSyntheticImage(*out, 48, 40, kSampleUInt16, false, false, 3);
    return out;
  }();
  return *image;
}

std::string bytesOf(const MemFile &file) {
  return std::string(reinterpret_cast<const char *>(file.data()), static_cast<size_t>(file.size()));
}

std::string profileSeed(const DeviceNoiseProfile &profile) {
  MemFile file;
  profile.writeTo(file, false);
  // Highest, float output.
  return std::string(1, char(kProfileRecord | 2 << 1 | 8)) + bytesOf(file);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // One thread: each input stays cheap and its run deterministic.
  setProcessorThreadCount(1);
  (void)measuredProfile(1);
  (void)scene();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  setProcessorThreadCount(1);
  const uint8_t choice = data[0];
  MemFile file;
  file.write(data + 1, static_cast<int64_t>(size - 1));
  file.seek(0);
  EngineWithOwnProfile run;
  run.preset = builtInDefaultPresets[0];
  if (choice & kProfileRecord) {
    bool needsRebuild = false;
    if (run.profile->readFrom(file, needsRebuild) != kFileDone)
      return 0;
    // Highest with detail recovery reads every pattern and ratio value of the profile.
    run.preset.qualityMode = (choice >> 1) & 3;
    if (run.preset.qualityMode > UserFilterParameters::kMaxQualityMode)
      run.preset.qualityMode = UserFilterParameters::kMaxQualityMode;
  } else {
    // A preset filters with the measured "YCrCb" profile of the run tests.
    run.profile->copyFrom(measuredProfile(1));
    if (run.preset.readFrom(file) != kFileDone)
      return 0;
  }
  const SampleType type = choice & 8 ? kSampleFloat : kSampleUInt16;
  Image output;
  if (!filterAll(*run.engine, scene(), output, type))
    __builtin_trap(); // nobody asked it to stop
  if (countDamagedSamples(output).nonFinite != 0)
    __builtin_trap();
  return 0;
}

std::vector<std::string> ziFuzzSeeds() {
  std::vector<std::string> seeds;
  MemFile preset;
  builtInDefaultPresets[0].writeTo(preset);
  seeds.push_back(std::string(1, char(8)) + bytesOf(preset));
  std::mt19937 rng(7);
  for (int i = 0; i < 4; ++i)
    seeds.push_back(std::string(1, char(i % 2 ? 8 : 0)) + randomPresetFile(rng));
  seeds.push_back(profileSeed(measuredProfile(1)));
  // Pattern strengths far below any the measurement keeps, over the offsets it holds.
  DeviceNoiseProfile faint;
  faint.copyFrom(measuredProfile(1));
  for (int set = 3; set < 6; ++set)
    for (auto &level : faint.noiseSets[set].sad.patternStrengths)
      for (float &strength : level)
        strength = 1e-30f;
  faint.updateChecksum();
  seeds.push_back(profileSeed(faint));
  return seeds;
}
