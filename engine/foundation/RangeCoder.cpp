// Adaptive range coder over 256 symbols and the delta byte packing of profile noise samples.
#include "engine/foundation/RangeCoder.h"

namespace {

// Packs bytes as differences to the byte before, entropy-coded with counts that adapt as symbols
// pass. The encoder asks the model for a symbol's cumulative count and narrows low and range with
// it; the decoder turns its position in the range into a target and has the model search for the
// symbol. Both sides then renormalize by the same rule and update the model, so their tables stay
// equal only while set-up, arithmetic and call order match step for step. The encoder must be
// finished after its last symbol.
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 16;
// The model of byte packing: stored profiles depend on these values.
constexpr uint32_t kByteSymbols = 256;
// With 256 counts of 1 and a step of 4, the total reaches 65532 after 16319 symbols; the next one
// would pass the limit and halves the table.
constexpr uint32_t kByteIncrement = 4;
constexpr uint32_t kByteLimit = 0xFFFF;
// Renormalizing leaves range at 65536 or more, so a total up to this value keeps range / total at
// least 1.
constexpr uint32_t kModelLimitMax = 65536;

} // namespace

bool AdaptiveFrequencyModel::init(uint32_t symbolCount, uint32_t *storage, const uint32_t *initial,
                                  uint32_t inc, uint32_t lim, bool isAdaptive) {
  n = symbolCount;
  freq = storage;
  increment = inc;
  limit = lim;
  adaptive = isAdaptive ? 1 : 0;
  // Summed in 64 bits so that large initial counts cannot wrap and slip under the limit check.
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    freq[i] = initial ? initial[i] : 1;
    sum += freq[i];
  }
  total = static_cast<uint32_t>(sum);
  lastSymbol = 0;
  lastCum = 0;
  // For n = 256 the pivots are 128, 85, 58 and 170, so they are not in ascending order.
  pivotSymbols[0] = n / 2;
  pivotSymbols[1] = n / 3;
  pivotSymbols[2] = 5 * n / 22;
  pivotSymbols[3] = (2 * n) / 3;
  recomputePivotSums();
  return limit > kModelLimitMax || sum > kModelLimitMax;
}

void AdaptiveFrequencyModel::recomputePivotSums() {
  const uint32_t symbols[3] = {pivotSymbols[0], pivotSymbols[2], pivotSymbols[3]};
  for (int p = 0; p < 3; ++p) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < symbols[p]; ++i)
      sum += freq[i];
    pivotSums[p] = sum;
  }
}

// Resumes from the cached pair when s is not below it, otherwise from 0: with the cache at 10, s =
// 12 adds only freq[10] and freq[11].
uint32_t AdaptiveFrequencyModel::cumulative(uint32_t s) {
  uint32_t start = 0, cum = 0;
  if (s >= lastSymbol) {
    start = lastSymbol;
    cum = lastCum;
  }
  for (uint32_t i = start; i < s; ++i)
    cum += freq[i];
  lastSymbol = s;
  lastCum = cum;
  return cum;
}

uint32_t AdaptiveFrequencyModel::findSymbol(uint32_t target, uint32_t &cum) {
  // Start from the highest known point at or below the target.
  uint32_t s = 0, c = 0;
  // A call of cumulative(n) leaves the cache at n, which is no valid symbol to start from.
  if (lastCum <= target && lastSymbol < n) {
    s = lastSymbol;
    c = lastCum;
  }
  const uint32_t symbols[3] = {pivotSymbols[0], pivotSymbols[2], pivotSymbols[3]};
  for (int p = 0; p < 3; ++p) {
    if (pivotSums[p] <= target && symbols[p] > s && symbols[p] < n) {
      s = symbols[p];
      c = pivotSums[p];
    }
  }
  // With all counts 1, n = 256 and a fresh cache, target 130 starts at pivot 128 and takes two
  // steps. The bound on s keeps the result below n.
  while (s + 1 < n && c + freq[s] <= target) {
    c += freq[s];
    ++s;
  }
  lastSymbol = s;
  lastCum = c;
  cum = c;
  return s;
}

void AdaptiveFrequencyModel::update(uint32_t s) {
  if (!adaptive)
    return;
  freq[s] += increment;
  // A count at lastSymbol itself is not part of lastCum, so only symbols strictly below it move
  // the sum.
  if (s < lastSymbol)
    lastCum += increment;
  const uint32_t symbols[3] = {pivotSymbols[0], pivotSymbols[2], pivotSymbols[3]};
  for (int p = 0; p < 3; ++p)
    if (symbols[p] > s)
      pivotSums[p] += increment;
  if (total + increment > limit) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
      // Rounds up (5 becomes 3, 1 stays 1), so no count drops to 0 and every symbol stays codable.
      freq[i] -= freq[i] >> 1;
      sum += freq[i];
    }
    total = sum;
    lastSymbol = 0;
    lastCum = 0;
    // Halving each pivot sum would not equal the sum of the halved counts; exact sums keep the
    // hints from changing a result.
    recomputePivotSums();
  } else {
    total += increment;
  }
}

void RangeEncoder::writeByte(uint8_t byte) {
  if (position < end) {
    *position++ = byte;
    ++count;
  } else {
    error = 2;
  }
}

int RangeEncoder::encode(AdaptiveFrequencyModel &model, uint32_t symbol) {
  if (symbol >= model.n) {
    error = 1;
    return -1;
  }
  const uint32_t r = range / model.total;
  low += r * model.cumulative(symbol);
  range = r * model.freq[symbol];
  // Emits the top byte once low and low + range agree on it. If range falls below kBot while they
  // still differ, it is cut to end at the next 64K boundary: low 0x12FFFFF0 with range 0x20 gets
  // range 0x10. No carry can then reach a byte already written.
  while ((low ^ (low + range)) < kTop || (range < kBot && ((range = (0u - low) & (kBot - 1)), true))) {
    writeByte(static_cast<uint8_t>(low >> 24));
    low <<= 8;
    range <<= 8;
  }
  // Comes after coding, because the decoder learns the symbol only by using the old counts.
  model.update(symbol);
  return 0;
}

void RangeEncoder::finish() {
  // The decoder holds four bytes ahead of what it has decoded; these supply them for the last
  // symbols.
  for (int i = 0; i < 4; ++i) {
    writeByte(static_cast<uint8_t>(low >> 24));
    low <<= 8;
  }
}

RangeDecoder::RangeDecoder(const uint8_t *buffer, uint32_t length) : position(buffer), end(buffer + length) {
  for (int i = 0; i < 4; ++i)
    code = (code << 8) | readByte();
}

uint8_t RangeDecoder::readByte() {
  if (position < end) {
    ++count;
    return *position++;
  }
  error = 2;
  return 0;
}

int RangeDecoder::decode(AdaptiveFrequencyModel &model) {
  const uint32_t r = range / model.total;
  const uint32_t target = (code - low) / r;
  // Damaged input: range stays as it was, so a later decode never divides by a zero r.
  if (target >= model.total) {
    error = 1;
    return -1;
  }
  uint32_t cum = 0;
  const uint32_t s = model.findSymbol(target, cum);
  low += r * cum;
  range = r * model.freq[s];
  // Must stay identical to the encoder's loop, the range cut included, or the two drift apart.
  while ((low ^ (low + range)) < kTop || (range < kBot && ((range = (0u - low) & (kBot - 1)), true))) {
    code = (code << 8) | readByte();
    low <<= 8;
    range <<= 8;
  }
  model.update(s);
  return static_cast<int>(s);
}

uint32_t packDeltaBytes(const uint8_t *data, int64_t length, uint8_t *out, uint32_t capacity) {
  uint32_t counts[kByteSymbols];
  AdaptiveFrequencyModel model;
  model.init(kByteSymbols, counts, nullptr, kByteIncrement, kByteLimit, true);
  RangeEncoder encoder(out, capacity);
  if (length >= 1) {
    encoder.encode(model, data[0]);
    // Differences wrap modulo 256: 10 followed by 7 is coded as 253, and 253 + 10 wraps back to 7.
    for (int64_t i = 1; i < length; ++i)
      encoder.encode(model, static_cast<uint8_t>(data[i] - data[i - 1]));
  }
  encoder.finish();
  return encoder.count;
}

void unpackDeltaBytes(const uint8_t *packed, uint32_t packedLength, uint8_t *out, int64_t length) {
  uint32_t counts[kByteSymbols];
  AdaptiveFrequencyModel model;
  // The same set-up as in packDeltaBytes; any difference makes stored data undecodable.
  model.init(kByteSymbols, counts, nullptr, kByteIncrement, kByteLimit, true);
  RangeDecoder decoder(packed, packedLength);
  uint8_t previous = 0;
  for (int64_t i = 0; i < length; ++i) {
    // A target outside the model (damaged data) decodes as 0; the bytes are wrong anyway.
    const int symbol = decoder.decode(model);
    const uint8_t delta = symbol < 0 ? 0 : static_cast<uint8_t>(symbol);
    previous = i == 0 ? delta : static_cast<uint8_t>(delta + previous);
    out[i] = previous;
  }
}
