// Seeded Gaussian noise and the noisy test planes built on it, identical on every run and machine.
#pragma once

#include <cstdint>
#include <vector>

/// Approximately normal deviates (mean 0, deviation 1) from a xorshift generator: the sum of
/// twelve 24-bit uniform integers, centred and scaled. Integer arithmetic only, so every machine
/// gives the same sequence; the tails stop at 6 deviations. A value type; not shared.
class GaussianNoise {
public:
  explicit GaussianNoise(uint32_t seed);
  float next();

private:
  uint32_t m_state;
};

/// width x height samples of `base` + sigma x deviate, row-major.
std::vector<float> makeNoisePlane(int64_t width, int64_t height, float sigma, uint32_t seed, float base = 128.0f);
