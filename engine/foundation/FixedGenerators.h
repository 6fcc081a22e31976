// The fixed pseudo-random generators and seeds whose sequences are stored in stamps or repeat in output.
#pragma once

#include <cstdint>

/// A 32-bit xorshift generator (shifts 13, 17, 5; period 2^32 - 1, never 0). Its current word is the
/// state itself, so the first word after a start is the seed. Every bit, the low byte included, is
/// mixed by each step, which the image stamp probes need (the low byte of a power-of-two LCG is not).
/// A value type; not shared between threads.
class FixedGenerator {
public:
  constexpr explicit FixedGenerator(uint32_t seed) : m_word(seed) {}

  constexpr uint32_t word() const { return m_word; }

  /// Steps once and returns the new word.
  constexpr uint32_t step() {
    m_word = nextWord(m_word);
    return m_word;
  }

  static constexpr uint32_t nextWord(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }

private:
  uint32_t m_word;
};

// Seeds: any fixed non-zero words. Changing one changes stored image stamps and repeatable output,
// which the golden tests catch.

/// Start of makeShuffledIndices; every call restarts from it.
constexpr uint32_t kShuffleSeed = 0x2545F491u;
/// Start of the probe offsets of Image::updateChecksum on large images.
constexpr uint32_t kStampProbeSeed = 0x6C078965u;
/// Start of the generator that fills outputDitherTable once at load.
constexpr uint32_t kDitherTableSeed = 0x9E3779B9u;
/// Generator steps per table entry: consecutive words of a xorshift are correlated in their low bits.
constexpr int kDitherTableStepsPerEntry = 3;
/// Start of the per-call generator of quantizeFloatRows (8-bit row offsets, 16-bit dither bits).
constexpr uint32_t kCallDitherSeed = 0x1B873593u;
