// Filter parameters from the base values, neutral noise amplitudes and a block tiler for the
// spatial filter's tests and benchmarks.
#pragma once

#include "engine/filter/ChannelFilterParameters.h"
#include "engine/filter/TerminateNotifier.h"
#include "engine/profiles/NoiseParameters.h"

#include <cstdint>
#include <vector>

/// The run set-up's base values: noise level 1.06, 1, 1, 1, 1; amounts 1; dots and lines 1; detail
/// and sharpening rows 1, 1, 1, 0, 0; edge smoothing 0; halo-free sharpening on; no temporal
/// factor; 4 levels; quality mode 2. Tests override what a case needs.
ChannelFilterParameters baseFilterParameters();

/// A noise-amplitude pyramid of 1.0 at every sample of every level (`PyramidLayout` offsets) for a
/// width x height block: the noise equals the profile's own.
std::vector<float> neutralNoiseAmplitude(int64_t width, int64_t height);

/// How `filterPlaneTiled` cuts a plane: inner squares of `innerSide` with `border` samples of
/// context on every side (clamped to the plane); inner + 2 border is at most 512.
struct TilerLayout {
  int64_t innerSide = 448;
  int64_t border = 32;
};

/// Filters a whole plane block by block on `threads` workers (each with its own memory stack) and
/// stitches the inner rectangles into `dst`; the result does not depend on the thread count.
/// `notifier` may be null. Stands in for the staged filter's block planning.
void filterPlaneTiled(const float *src, float *dst, int64_t width, int64_t height, const ChannelFilterParameters &params,
                      const NoiseParameters &noise, int threads, TilerLayout layout = {},
                      TerminateNotifier *notifier = nullptr);

/// A clean synthetic luminance plane: horizontal and vertical gradients, step edges, a disc and a
/// fine sinusoidal texture patch, values in 16 .. 240.
std::vector<float> makeEdgesPlane(int64_t width, int64_t height);

/// Noise parameters measured as a device profile measures them: all five levels and every
/// direction set, on a `side` x `side` plane of seeded Gaussian noise of `sigma`.
NoiseParameters measureNoiseOfPlane(float sigma, uint32_t seed, int64_t side = 256);

