// Adaptive range coder over 256 symbols and the delta byte packing of profile noise samples.
#pragma once

#include <cstdint>

/// Adaptive per-symbol count table. The counts live in caller storage; the cached (lastSymbol,
/// lastCum) pair and the pivot sums are search hints only and never change a result.
/// Not thread-safe; one coder uses one model.
struct AdaptiveFrequencyModel {
  /// True (a set-up error) when limit or the initial total is above 65,536; initial null: all 1.
  bool init(uint32_t symbolCount, uint32_t *storage, const uint32_t *initial, uint32_t increment,
            uint32_t limit, bool isAdaptive);
  /// Sum of the counts below s.
  uint32_t cumulative(uint32_t s);
  /// The symbol s with cum(s) <= target < cum(s) + freq[s]; target < total. Sets `cum` to cum(s).
  uint32_t findSymbol(uint32_t target, uint32_t &cum);
  void update(uint32_t s);

  uint32_t *freq = nullptr;
  uint32_t total = 0;
  uint32_t increment = 0;
  uint32_t limit = 0;
  uint8_t adaptive = 0;
  /// Sums of the counts below pivotSymbols[0], [2] and [3] (n/2, 5n/22, 2n/3).
  uint32_t pivotSums[3] = {0, 0, 0};
  uint32_t lastSymbol = 0;
  uint32_t lastCum = 0;
  uint32_t n = 0;
  /// n/2, n/3, 5n/22 and 2n/3.
  uint32_t pivotSymbols[4] = {0, 0, 0, 0};

private:
  void recomputePivotSums();
};

/// Carry-less range encoder (TOP 2^24, BOT 2^16) into a fixed buffer; a full buffer drops bytes and
/// sets error 2. Not thread-safe.
class RangeEncoder {
public:
  RangeEncoder(uint8_t *buffer, uint32_t capacity) : position(buffer), end(buffer + capacity) {}
  /// 0, or -1 for a symbol >= n (error 1, nothing coded).
  int encode(AdaptiveFrequencyModel &model, uint32_t symbol);
  /// Flushes the four bytes of low.
  void finish();

  uint32_t low = 0;
  uint32_t range = 0xFFFFFFFFu;
  uint32_t count = 0;
  uint32_t error = 0;

private:
  void writeByte(uint8_t byte);
  uint8_t *position;
  uint8_t *end;
};

/// The matching decoder. Never reads past its input: a missing byte counts as 0 and sets error 2.
class RangeDecoder {
public:
  RangeDecoder(const uint8_t *buffer, uint32_t length);
  /// The symbol, or -1 for a target outside the model (error 1).
  int decode(AdaptiveFrequencyModel &model);

  uint32_t low = 0;
  uint32_t code = 0;
  uint32_t range = 0xFFFFFFFFu;
  uint32_t count = 0;
  uint32_t error = 0;

private:
  uint8_t readByte();
  const uint8_t *position;
  const uint8_t *end;
};

/// Packs `length` (>= 1) bytes as deltas to their predecessors; returns the bytes stored in `out`,
/// which a too-small `capacity` truncates (then equal to capacity). Allocates nothing.
uint32_t packDeltaBytes(const uint8_t *data, int64_t length, uint8_t *out, uint32_t capacity);
/// Restores `length` bytes; damaged or truncated input gives wrong bytes without notice.
void unpackDeltaBytes(const uint8_t *packed, uint32_t packedLength, uint8_t *out, int64_t length);
