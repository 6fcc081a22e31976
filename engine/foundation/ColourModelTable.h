// The names of the three colour models of a device noise profile and of their channels.
#pragma once

#include <cstdint>

/// One colour model: its name and, per working channel, a long name (at most 9 characters) and a
/// short name (at most 4 characters) for the windows' texts.
struct ColourModelEntry {
  const char *name;
  const char *longNames[3];
  const char *shortNames[3];
};

/// Indexed by a profile's colour model (0..2); callers limit the index first (profiles come from
/// files). The display colours of the channels belong to the widget kit.
constexpr ColourModelEntry colourModelTable[3] = {
    {"RGB", {"Red", "Green", "Blue"}, {"R", "G", "B"}},
    {"YCrCb", {"Luminance", "Cr", "Cb"}, {"Y", "Cr", "Cb"}},
    {"YCrCb Symmetric", {"Luminance", "Cr", "Cb"}, {"Y", "Cr", "Cb"}},
};
