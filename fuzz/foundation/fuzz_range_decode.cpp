// Fuzz target: arbitrary bytes and output lengths through the delta-byte range decoder, which must
// never read past its input nor write past its output.
#include "engine/foundation/RangeCoder.h"

#include "fuzz/support/FuzzSeeds.h"

#include <cstring>
#include <vector>

namespace {

// Past the model's halving at the 16,320th symbol, yet quick per input.
constexpr uint32_t kMaxOutputLength = 70000;

std::string withLength(uint32_t length, const std::vector<uint8_t> &packed) {
  std::string seed(reinterpret_cast<const char *>(&length), 4);
  return seed.append(packed.begin(), packed.end());
}

std::vector<uint8_t> packed(const std::vector<uint8_t> &data) {
  std::vector<uint8_t> out(data.size() * 2 + 16);
  out.resize(
      packDeltaBytes(data.data(), static_cast<int64_t>(data.size()), out.data(), static_cast<uint32_t>(out.size())));
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4)
    return 0;
  uint32_t length;
  std::memcpy(&length, data, 4);
  length = length % kMaxOutputLength + 1;
  // Exactly sized buffers, so that AddressSanitizer sees any overrun.
  std::vector<uint8_t> input(data + 4, data + size);
  std::vector<uint8_t> out(length);
  unpackDeltaBytes(input.empty() ? nullptr : input.data(), static_cast<uint32_t>(input.size()), out.data(), length);
  return 0;
}

std::vector<std::string> ziFuzzSeeds() {
  std::vector<uint8_t> ramp(20000), noise(3000);
  for (size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<uint8_t>(i);
  uint32_t state = 12345;
  for (uint8_t &b : noise)
    b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  return {withLength(0, packed({7})), withLength(4, packed({0, 1, 2, 2, 3})), withLength(19999, packed(ramp)),
          withLength(2999, packed(noise)), withLength(500, {})};
}
