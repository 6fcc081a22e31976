// The math module's kernel entries in kernel-set order, shared by both back ends; the build checks
// this list against the entries of the module's PTX.
#pragma once

// X is applied once to each name, from top to bottom, so tables generated from this list agree on
// their indices: clear16 is 0, copyRect is 8, reduceStage1 is 35 and finiteOr is 41, giving 42
// entries. Code should use generated names instead of such numbers, because an entry added in the
// middle raises the index of those below it. Each name must be a valid identifier and occur once,
// since a repeated name would declare the same enumerator twice in an enum built from the list.
// Line breaks inside the macro vanish on expansion, so X must supply its own commas or semicolons.
#define ZI_MATH_KERNELS(X)                                                                                             \
  X(clear16)                                                                                                           \
  X(clear4)                                                                                                            \
  X(convertU8ToFloat)                                                                                                  \
  X(convertU16ToFloat)                                                                                                 \
  X(convertFloatToU8)                                                                                                  \
  X(convertFloatToU16)                                                                                                 \
  X(convertFloatToU8Dithered)                                                                                          \
  X(convertFloatToU16Dithered)                                                                                         \
  X(copyRect)                                                                                                          \
  X(copyThreePlanes)                                                                                                   \
  X(absolute)                                                                                                          \
  X(add)                                                                                                               \
  X(addScaled)                                                                                                         \
  X(blend)                                                                                                             \
  X(scaleOffset)                                                                                                       \
  X(maximum)                                                                                                           \
  X(multiplyScaleAdd)                                                                                                  \
  X(scale)                                                                                                             \
  X(multiply)                                                                                                          \
  X(scaleOffsetClamp)                                                                                                  \
  X(square)                                                                                                            \
  X(subtract)                                                                                                          \
  X(rgbToLumaChroma)                                                                                                   \
  X(lumaChromaToRgb)                                                                                                   \
  X(rgbToOpponent)                                                                                                     \
  X(opponentToRgb)                                                                                                     \
  X(downsample2x)                                                                                                      \
  X(upsample2x)                                                                                                        \
  X(sqrtAbs)                                                                                                           \
  X(scaledSqrtAbs)                                                                                                     \
  X(reciprocal)                                                                                                        \
  X(divideBiased)                                                                                                      \
  X(attenuateByRatio)                                                                                                  \
  X(attenuateByRatioSquared)                                                                                           \
  X(attenuateByDifferenceSquared)                                                                                      \
  X(reduceStage1)                                                                                                      \
  X(reduceStage2)                                                                                                      \
  X(scaleToBytes)                                                                                                      \
  X(upsample2xOp1)                                                                                                     \
  X(upsample2xOp2)                                                                                                     \
  X(levelNoiseMix)                                                                                                     \
  X(finiteOr)
