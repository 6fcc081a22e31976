// The engine's inspection members: each forwards to its free form.
#include "engine/operations/ProfileInspection.h"

// Forwards the inspection calls to free functions of the same names, with the engine as first
// argument; verdicts, noise amount and level limits come back through the caller's own variables.
void NoiseEngine::checkNoiseSample(const Image &area, uint8_t &uniform0, uint8_t &uniform1, uint8_t &uniform2,
                                   float &noiseAmount) {
  ::checkNoiseSample(*this, area, uniform0, uniform1, uniform2, noiseAmount);
}

bool NoiseEngine::computeFrequencyImages(const Image &source, Image *out0, Image *out1, Image *out2, int32_t mode,
                                         bool flag) {
  return ::computeFrequencyImages(*this, source, out0, out1, out2, mode, flag);
}

// The 3 in `outputs[3]` is not enforced by the language, as the parameter is a plain pointer; the
// caller must supply three entries.
bool NoiseEngine::frequencyTileStep(const Image &source, Image *const outputs[3], int32_t mode, bool flag,
                                    WorkItemSet &set, GrowingMemoryStack *stack) {
  return ::frequencyTileStep(*this, source, outputs, mode, flag, set, stack);
}

void NoiseEngine::computeLevels(const Image &image, float low[3], float high[3], bool flag) {
  ::computeLevels(*this, image, low, high, flag);
}
