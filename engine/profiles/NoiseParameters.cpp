// One set of measured noise values of a colour channel, stored byte for byte in profile files.
#include "engine/profiles/NoiseParameters.h"

#include "engine/foundation/FileHelpers.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// Resets, byte-swaps and upgrades one noise record in place, treating the per-level values and the
// SAD block apart because their unset marks differ.
void NoiseParameters::clear() {
  std::fill(std::begin(values), std::end(values), unsetValue);
  clearSADMeasurements();
}

void NoiseParameters::clearSADMeasurements() {
  std::fill(&sad.patternStrengths[0][0], &sad.patternStrengths[0][0] + 5 * 8, kSadUnsetValue);
  // Byte 0xFF reads back as -1 in this signed table.
  std::memset(sad.patternOffsets, kSadUnsetOffset, sizeof sad.patternOffsets);
  std::fill(&sad.ratioMedians[0][0], &sad.ratioMedians[0][0] + 2 * 5, kSadUnsetValue);
  std::fill(&sad.ratioUpperQuantiles[0][0], &sad.ratioUpperQuantiles[0][0] + 2 * 5, kSadUnsetValue);
}

void NoiseParameters::swapByteOrder() {
  swapBytes32(values, kLevelValueCount);
}

// On a record in foreign byte order, swapByteOrder must run first, or the reversed -1.0 is not
// recognised.
void NoiseParameters::upgradeUnsetMarks() {
  for (float &value : values) {
    if (value == kOldUnsetValue)
      value = unsetValue;
  }
}
