// The one grammar of synthetic input: WxH[:bits=8|16|32][:grey][:alpha][:seed=N][:noise=SIGMA][:kind=NAME]
// [:mean=M][:clipped][:nopatch][:patch=SIDE].
#pragma once

#include <cstdint>
#include <string>

/// A synthetic test image as the command line describes it; the fixtures of each kind build the pixels.
struct SyntheticSpec {
  int width = 0;
  int height = 0;
  int bits = 8;      ///< 8 or 16 unsigned, 32 float.
  bool grey = false; ///< One shared plane instead of three colour planes.
  bool alpha = false;
  uint64_t seed = 1;
  double noise = 0.0; ///< Standard deviation of the added noise, in sample units.
  std::string kind = "smooth";
  double mean = 128.0; ///< Brightness of the flat kinds (`patch`), 0..255.
  bool clipped = false; ///< `scene`: the patch clips in plane 0.
  bool nopatch = false; ///< `scene`: texture only, no flat patch.
  int patch = 0;        ///< `scene`: the flat patch's side; 0 for the scene's own rule.
};

/// Parses a description; throws UsageError (CommandLine.h) naming the fault. Kinds are checked for their
/// syntax only (lower-case letters, digits, '_' and '-'), since each fixture registers its own.
SyntheticSpec parseSyntheticSpec(const std::string &text);
