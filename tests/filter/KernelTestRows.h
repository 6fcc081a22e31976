// Guarded rows for the kernel tests: a row at a chosen distance from a 16-byte boundary with canary
// values before and after it, and a fixed-seed source of samples.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace kerneltest {

/// Elements of canary before and after every row.
constexpr int64_t kGuard = 32;

template <typename T> T canaryValue();
template <> inline float canaryValue<float>() { return -7777.25f; }
template <> inline uint8_t canaryValue<uint8_t>() { return 0xA5; }
template <> inline uint16_t canaryValue<uint16_t>() { return 0xA5A5; }
template <> inline uint32_t canaryValue<uint32_t>() { return 0xA5A5A5A5u; }

/// `n` elements starting `offset` elements past a 16-byte boundary, canaries all around.
template <typename T> class GuardedRow {
public:
  GuardedRow(int64_t n, int64_t offset = 0) : m_n(n), m_storage(size_t(n + 2 * kGuard + 64), canaryValue<T>()) {
    uintptr_t base = reinterpret_cast<uintptr_t>(m_storage.data() + kGuard);
    const uintptr_t aligned = (base + 15) & ~uintptr_t(15);
    m_data = reinterpret_cast<T *>(aligned) + offset;
  }
  T *data() { return m_data; }
  const T *data() const { return m_data; }
  T &operator[](int64_t i) { return m_data[i]; }
  const T &operator[](int64_t i) const { return m_data[i]; }
  int64_t size() const { return m_n; }

  /// True when nothing outside the row was written.
  bool canariesIntact() const {
    const T canary = canaryValue<T>();
    for (int64_t i = 1; i <= kGuard; ++i)
      if (std::memcmp(m_data - i, &canary, sizeof(T)) != 0 || std::memcmp(m_data + m_n - 1 + i, &canary, sizeof(T)) != 0)
        return false;
    return true;
  }

private:
  int64_t m_n;
  std::vector<T> m_storage;
  T *m_data;
};

inline bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

/// Fixed-seed samples.
class Samples {
public:
  explicit Samples(uint32_t seed = 12345) : m_engine(seed) {}
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(m_engine); }
  int64_t integer(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(m_engine); }
  template <typename T> void fill(GuardedRow<T> &row, float lo, float hi) {
    for (int64_t i = 0; i < row.size(); ++i)
      row[i] = T(uniform(lo, hi));
  }
  void fill(float *p, int64_t n, float lo, float hi) {
    for (int64_t i = 0; i < n; ++i)
      p[i] = uniform(lo, hi);
  }

private:
  std::mt19937 m_engine;
};

} // namespace kerneltest
