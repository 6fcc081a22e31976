// The block-matching filter's rules for its open cases, shared word for word by the processor
// filter and the GPU kernels so that both twins decide them alike. Written in the kernel language
// subset: the host compiles it as C++, the kernel images take it in after the shared kernel header.
#ifndef ZI_SAD_FILTER_RULES_H
#define ZI_SAD_FILTER_RULES_H

#ifdef ZI_DEVICE_FN
#define ZI_SAD_RULE ZI_DEVICE_FN
#else
#define ZI_SAD_RULE inline
#endif

/// std::max and std::min exactly, NaN included (the first argument wins unless the test holds).
ZI_SAD_RULE float sadMax(float a, float b) {
  return a < b ? b : a;
}
ZI_SAD_RULE float sadMin(float a, float b) {
  return b < a ? b : a;
}

/// A block's value from its structure ratio: low .. high mapped onto 0 .. 1. Without a spread
/// between the thresholds (levels 3 and 4, or equal quantiles) nothing counts as structure.
ZI_SAD_RULE float sadBlockValue(float ratio, float low, float high) {
  return high <= low ? 0.0f : (sadMin(sadMax(ratio, low), high) - low) / (high - low);
}

/// The smoothing's coherent mean over `neighbours` blocks: a lone block has none to agree with.
ZI_SAD_RULE float sadCoherentMean(float coherentSum, int neighbours) {
  return neighbours > 0 ? coherentSum / (float)neighbours : 0.0f;
}

/// The strength the structure ratio is divided by: below 1 it acts halfway towards 1. -1 would map
/// to 0 and divide by zero; it becomes the smallest positive float instead.
ZI_SAD_RULE float sadEffectiveStrength(float strength) {
  const float s = strength < 1.0f ? (strength - 1.0f) * 0.5f + 1.0f : strength;
  return s == 0.0f ? 1.40129846e-45f : s;
}

/// A list entry that has no usable offset (no sector with enough valid costs, or a listed cost
/// that is invalid) is the block itself, which never leaves the mirrored margin.
#define ZI_SAD_EMPTY_DX 0
#define ZI_SAD_EMPTY_DY 0

#endif
