// One set of measured noise values of a colour channel, stored byte for byte in profile files.
#pragma once

#include <cstddef>
#include <cstdint>

/// The block-matching filter's measurements: periodic patterns and block-match ratio spread.
/// The last 2800 bytes of every `NoiseParameters`; -1.0 and offset bytes 0xFF mark "not measured".
/// Offsets come from files as signed bytes and are validated by their readers, not here.
struct SADMeasurements {
  float patternStrengths[5][8];
  /// 64-byte tables of signed offset pairs.
  int8_t patternOffsets[5][8][64];
  float ratioMedians[2][5];
  float ratioUpperQuantiles[2][5];
};
static_assert(sizeof(SADMeasurements) == 2800, "SADMeasurements is part of the profile file format");

/// 2005 floats without header or gaps: per-level noise values of indices 0..1304 and the
/// `SADMeasurements` block. `level` 0..4 (0 the finest), `set` 0..4 (a direction set, the quality
/// mode), `dir` 0..15. A plain value record, copied with a byte copy; not thread-safe.
struct NoiseParameters {
  static constexpr int kLevelCount = 5;
  static constexpr int kSetCount = 5;
  static constexpr int kDirectionCount = 16;
  static constexpr int kSpreadSteps = 8;
  /// Indices 0..1304 hold the per-level values; the SAD block follows.
  static constexpr int kLevelValueCount = 1305;
  static constexpr int kFloatCount = 2005;
  /// Mark of a value of indices 0..1304 that was not measured; readers compare exactly.
  static constexpr float unsetValue = -1000000.0f;
  /// The mark older profile files used instead of unsetValue.
  static constexpr float kOldUnsetValue = -1.0f;
  static constexpr float kSadUnsetValue = -1.0f;
  static constexpr uint8_t kSadUnsetOffset = 0xFF;

  static constexpr int levelMeanRmsIndex(int level) { return level; }
  static constexpr int levelNoiseIndex(int level) { return 5 + level; }
  static constexpr int levelMedianRmsIndex(int level) { return 10 + level; }
  static constexpr int levelRmsSpreadIndex(int level, int k) { return 15 + 8 * level + k; }
  static constexpr int residualNoiseIndex(int set, int level) { return 55 + 5 * set + level; }
  static constexpr int directionNoiseAIndex(int set, int level, int dir) { return 80 + 80 * set + 16 * level + dir; }
  static constexpr int smoothingResidualNoiseIndex(int set, int level) { return 480 + 5 * set + level; }
  static constexpr int directionNoiseBIndex(int set, int level, int dir) { return 505 + 80 * set + 16 * level + dir; }
  static constexpr int directionNoiseCIndex(int set, int level, int dir) { return 905 + 80 * set + 16 * level + dir; }

  float &levelMeanRms(int level) { return values[levelMeanRmsIndex(level)]; }
  float &levelNoise(int level) { return values[levelNoiseIndex(level)]; }
  float &levelMedianRms(int level) { return values[levelMedianRmsIndex(level)]; }
  float &levelRmsSpread(int level, int k) { return values[levelRmsSpreadIndex(level, k)]; }
  float &residualNoise(int set, int level) { return values[residualNoiseIndex(set, level)]; }
  float &directionNoiseA(int set, int level, int dir) { return values[directionNoiseAIndex(set, level, dir)]; }
  float &smoothingResidualNoise(int set, int level) { return values[smoothingResidualNoiseIndex(set, level)]; }
  float &directionNoiseB(int set, int level, int dir) { return values[directionNoiseBIndex(set, level, dir)]; }
  float &directionNoiseC(int set, int level, int dir) { return values[directionNoiseCIndex(set, level, dir)]; }

  float levelMeanRms(int level) const { return values[levelMeanRmsIndex(level)]; }
  float levelNoise(int level) const { return values[levelNoiseIndex(level)]; }
  float levelMedianRms(int level) const { return values[levelMedianRmsIndex(level)]; }
  float levelRmsSpread(int level, int k) const { return values[levelRmsSpreadIndex(level, k)]; }
  float residualNoise(int set, int level) const { return values[residualNoiseIndex(set, level)]; }
  float directionNoiseA(int set, int level, int dir) const { return values[directionNoiseAIndex(set, level, dir)]; }
  float smoothingResidualNoise(int set, int level) const { return values[smoothingResidualNoiseIndex(set, level)]; }
  float directionNoiseB(int set, int level, int dir) const { return values[directionNoiseBIndex(set, level, dir)]; }
  float directionNoiseC(int set, int level, int dir) const { return values[directionNoiseCIndex(set, level, dir)]; }

  /// Marks everything as not measured: indices 0..1304 unsetValue, then clearSADMeasurements.
  void clear();
  /// Strengths and ratios -1.0, offset bytes 0xFF.
  void clearSADMeasurements();
  /// Reverses the byte order of the values of indices 0..1304; the SAD block keeps its bytes.
  void swapByteOrder();
  /// Turns the old mark -1.0 (exactly) of indices 0..1304 into unsetValue; the SAD block stays.
  void upgradeUnsetMarks();

  float values[kLevelValueCount];
  SADMeasurements sad;
};
static_assert(sizeof(NoiseParameters) == 8020, "NoiseParameters is part of the profile file format");
static_assert(offsetof(NoiseParameters, sad) == 5220, "the SAD block starts at float 1305");
