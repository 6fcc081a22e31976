// The engine's uniform-area search and Auto Profile members: each forwards to its free form.
#include "engine/operations/FlatAreaSearch.h"

// Hands the engine and the unchanged arguments to free functions of the same names and returns
// their results. The leading `::` is needed because inside a member the plain name would find the
// member and hide the free function.
int32_t NoiseEngine::autoProfile(const Image &image) {
  return ::autoProfile(*this, image);
}

// The rectangle goes through by reference, so the free form writes straight into the caller's
// variables.
FindFlatAreaError NoiseEngine::findFlatArea(const Image &image, bool calibrationTarget, int64_t &left, int64_t &top,
                                            int64_t &width, int64_t &height) {
  return ::findFlatArea(*this, image, calibrationTarget, left, top, width, height);
}

bool NoiseEngine::measureBrightnessNoiseCurve(const Image &image, LinearInterpolator<double> &curve) {
  return ::measureBrightnessNoiseCurve(*this, image, curve);
}

bool NoiseEngine::brightnessNoiseTileStep(const Image &image, double *sums, int64_t *counts, int binCount,
                                          WorkItemSet &set, GrowingMemoryStack *stack) {
  return ::brightnessNoiseTileStep(*this, image, sums, counts, binCount, set, stack);
}
