// Fuzz target: a SADMeasurements block and a level from the bytes, applied by filterPlane and
// removePatterns to a fixed noise plane; nothing may read or write outside the planes.
#include "engine/filter/SADFilter.h"

#include "fuzz/support/FuzzSeeds.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int64_t kSide = 64;
constexpr uint32_t kNoiseSeed = 0x2545F491u;

// Uniform noise in [-8, 8) from a fixed xorshift sequence (independent of the test fixtures).
std::vector<float> noisePlane() {
  std::vector<float> plane(size_t(kSide * kSide));
  uint32_t x = kNoiseSeed;
  for (float &v : plane) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = float(x >> 8) / float(1u << 24) * 16.0f - 8.0f;
  }
  return plane;
}

const std::vector<float> &fixedPlane() {
  static const std::vector<float> plane = noisePlane();
  return plane;
}

std::string bytesOf(const SADMeasurements &m, uint8_t level) {
  std::string s(reinterpret_cast<const char *>(&m), sizeof m);
  s.push_back(char(level));
  return s;
}

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  NoiseParameters record;
  record.clearSADMeasurements();
  std::vector<std::string> seeds = {bytesOf(record.sad, 0)};
  GrowingMemoryStack stack;
  SADFilter filter(kSide, kSide, &stack);
  for (uint8_t level = 0; level < 5; ++level) {
    SADMeasurements m = record.sad;
    filter.measurePlane(fixedPlane().data(), fixedPlane().data(), kSide, kSide, level, m);
    m.patternStrengths[level][0] = 0.5f;
    for (int k = 0; k < 24; ++k) {
      m.patternOffsets[level][0][2 * k] = int8_t(k % 2 == 0 ? k : -k);
      m.patternOffsets[level][0][2 * k + 1] = int8_t(k % 3 == 0 ? 5 : -5);
    }
    seeds.push_back(bytesOf(m, level));
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < sizeof(SADMeasurements) + 1)
    return 0;
  SADMeasurements m;
  std::memcpy(&m, data, sizeof m);
  const int64_t level = data[sizeof m] % 5;
  const std::vector<float> &plane = fixedPlane();
  std::vector<float> out(plane.size()), removed(plane.size()), scratch(plane.size());
  GrowingMemoryStack stack;
  SADFilter filter(kSide, kSide, &stack);
  filter.filterPlane(plane.data(), plane.data(), out.data(), level, m, 1.0f, 1.0f);
  filter.removePatterns(plane.data(), out.data(), level, removed.data(), scratch.data(), m);
  return 0;
}
