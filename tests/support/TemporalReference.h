// Reference of the luminance temporal step that brings every level up into a buffer of its own.
#pragma once

#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/profiles/NoiseParameters.h"

#include <cstdint>
#include <vector>

/// The luminance step written plainly: each detail level, level rest and product in its own
/// vector, every upsampling into a fresh one, through the engine's own level test. Its weights
/// must equal `temporalStepLumaCpu`'s bit for bit.
std::vector<float> temporalStepLumaReference(const std::vector<float> &current, const std::vector<float> &reference,
                                             int64_t width, int64_t height, float strength,
                                             const NoiseParameters &noise, int64_t setIndex, GrowingMemoryStack &stack);
