// Fuzz target: one NoiseParameters set and the run's choices from the bytes, applied by
// filterChannelCpu to a fixed noisy 48 x 48 block with a partial region of interest.
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/filter/SpatialFilter.h"

#include "fuzz/support/FuzzSeeds.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int64_t kSide = 48;
/// Side of the plane the measured seeds come from: big enough for every level and set.
constexpr int64_t kMeasureSide = 128;
constexpr uint32_t kNoiseSeed = 0x9E3779B9u;
/// Bytes after the noise set: quality mode, level count, then six amounts.
constexpr size_t kChoiceBytes = 8;
/// The part of the block whose result is needed: inset far enough that the fine levels are partial.
constexpr LevelRect kRegion{14, 10, 20, 18};

// Uniform noise in [-8, 8) from a fixed xorshift sequence, around 64 plus a ramp of `slope` per column.
std::vector<float> noisyPlane(int64_t side, uint32_t seed, float slope) {
  std::vector<float> plane(size_t(side * side));
  uint32_t x = seed;
  for (int64_t i = 0; i < side * side; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    plane[size_t(i)] = 64.0f + slope * float(i % side) + float(x >> 8) / float(1u << 24) * 16.0f - 8.0f;
  }
  return plane;
}

const std::vector<float> &fixedBlock() {
  static const std::vector<float> plane = noisyPlane(kSide, kNoiseSeed, 1.0f);
  return plane;
}

const std::vector<float> &noiseAmplitude() {
  static const std::vector<float> amp = [] {
    PyramidLayout layout;
    initPyramidLayout(layout, kSide, kSide);
    return std::vector<float>(size_t(layout.offset[5] + layout.size[5] + 16), 1.0f);
  }();
  return amp;
}

/// An amount in 0 .. 2 from one byte (255 gives a little above 2 to reach past the usual range).
float amountOf(uint8_t b) { return float(b) / 127.0f; }

std::string bytesOf(const NoiseParameters &noise, const uint8_t (&choice)[kChoiceBytes]) {
  std::string s(reinterpret_cast<const char *>(&noise), sizeof noise);
  s.append(reinterpret_cast<const char *>(choice), kChoiceBytes);
  return s;
}

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  NoiseParameters measured;
  GrowingMemoryStack stack;
  const std::vector<float> plane = noisyPlane(kMeasureSide, 0x1234567u, 0.0f);
  measurePlaneNoise(plane.data(), kMeasureSide, kMeasureSide, measured, 5, -1, stack);
  NoiseParameters unset;
  unset.clear();
  NoiseParameters hostile = measured;
  const float bad[] = {std::nanf(""), INFINITY, -INFINITY, 0.0f, -3.0f, 1e30f};
  for (int i = 0; i < NoiseParameters::kLevelValueCount; ++i)
    hostile.values[i] = bad[i % 6];
  hostile.sad.patternStrengths[0][0] = INFINITY;

  std::vector<std::string> seeds;
  for (uint8_t mode = 0; mode < 5; ++mode) {
    const uint8_t detailOn[kChoiceBytes] = {mode, 3, 127, 127, 127, 127, 127, 0};
    const uint8_t everything[kChoiceBytes] = {mode, 5, 64, 200, 255, 90, 160, 60};
    seeds.push_back(bytesOf(measured, detailOn));
    seeds.push_back(bytesOf(measured, everything));
  }
  const uint8_t base[kChoiceBytes] = {4, 4, 127, 127, 127, 127, 127, 40};
  seeds.push_back(bytesOf(unset, base));
  seeds.push_back(bytesOf(hostile, base));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < sizeof(NoiseParameters) + kChoiceBytes)
    return 0;
  NoiseParameters noise;
  std::memcpy(&noise, data, sizeof noise);
  const uint8_t *choice = data + sizeof noise;

  ChannelFilterParameters p{};
  // Out-of-range modes and level counts come only from the set-up and are asserted: keep in range.
  p.qualityMode = choice[0] % 5;
  p.levelCount = choice[1] % 6;
  for (int l = 0; l < 5; ++l) {
    p.noiseLevel[l] = 1.0f;
    p.reductionAmount[l] = amountOf(choice[2]);
    p.dotsRemoval[l] = amountOf(choice[3]);
    p.linesRemoval[l] = amountOf(choice[3]);
    p.detailRecoverySensitivity[l] = amountOf(choice[4]);
    p.detailRecoveryStrength[l] = amountOf(choice[5]);
    p.sharpening[l] = amountOf(choice[6]);
    p.edgeSmoothing[l] = amountOf(uint8_t(choice[6] ^ choice[7]));
  }
  p.preventOverSharpening = choice[7] & 1;
  p.temporalFactor = float(choice[7] >> 1) / 127.0f;

  const std::vector<float> &src = fixedBlock();
  std::vector<float> dst(src.size());
  std::vector<float> levels(src.size() * 5);
  GrowingMemoryStack stack;
  const bool withLevels = (choice[1] & 0x80) != 0;
  filterChannelCpu(nullptr, src.data(), dst.data(), noiseAmplitude().data(), kSide, kSide, kRegion, p, noise,
                   withLevels ? levels.data() : nullptr, (choice[0] & 0x80) != 0, &stack);
  return 0;
}
