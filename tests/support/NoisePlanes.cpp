// Seeded Gaussian noise for test fixtures.
#include "tests/support/NoisePlanes.h"

#include <cstddef>

namespace {

// Twelve uniforms of variance 1/12 each sum to variance 1 (in units of the uniform's range).
constexpr int kUniformsPerDeviate = 12;
constexpr uint32_t kUniformBits = 24;
constexpr double kUniformRange = double(1u << kUniformBits);

uint32_t xorshift(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

} // namespace

// A zero seed would stick at zero.
GaussianNoise::GaussianNoise(uint32_t seed) : m_state(seed != 0 ? seed : 0x9E3779B9u) {}

float GaussianNoise::next() {
  int64_t sum = 0;
  for (int i = 0; i < kUniformsPerDeviate; ++i) {
    m_state = xorshift(m_state);
    sum += int64_t(m_state >> (32 - kUniformBits));
  }
  // Centre (6 x range, less the half step of each integer uniform) and scale to deviation 1.
  const int64_t centred2 = 2 * sum - int64_t(kUniformsPerDeviate) * ((int64_t(1) << kUniformBits) - 1);
  return float(double(centred2) / (2.0 * kUniformRange));
}

std::vector<float> makeNoisePlane(int64_t width, int64_t height, float sigma, uint32_t seed, float base) {
  GaussianNoise noise(seed);
  std::vector<float> plane(size_t(width * height));
  for (float &v : plane)
    v = base + sigma * noise.next();
  return plane;
}
