// The profile page's inspection of an image: the noise-sample check, the frequency images of the
// colour-model channels and their display levels.
#pragma once

#include "engine/operations/NoiseEngine.h"

#include <cstdint>

class Image;
class WorkItemSet;

/// Per colour-model channel whether `area` is uniform enough (1) and its overall noise amount.
/// Areas under 16 pixels on the shorter side count as uniform with amount 0.
void checkNoiseSample(NoiseEngine &engine, const Image &area, uint8_t &uniform0, uint8_t &uniform1,
                      uint8_t &uniform2, float &noiseAmount);

/// The frequency components of the requested channels (null outputs are skipped) into float
/// images of the source size: three planes (levels 0, 1, 2) in mode 0, one grey plane in mode 1.
/// `flag` is handed to the component split. False for a source under 48 pixels on a side (nothing
/// allocated) or when stopped (finished tiles kept).
bool computeFrequencyImages(NoiseEngine &engine, const Image &source, Image *out0, Image *out1, Image *out2,
                            int32_t mode, bool flag);
/// One runner's share of the frequency images; false when stopped.
bool frequencyTileStep(NoiseEngine &engine, const Image &source, Image *const outputs[3], int32_t mode, bool flag,
                       WorkItemSet &set, GrowingMemoryStack *stack);

/// Low and high display levels of the three planes of a float image (the 0.3 and 0.7 quantiles,
/// spread); the planes are only read. When stopped the raw quantiles stay.
void computeLevels(NoiseEngine &engine, const Image &image, float low[3], float high[3], bool flag);

/// Spreads a quantile pair about its middle by 8 x k; a pair closer than 0.01 becomes its middle.
void expandLevels(float &low, float &high, int k);
