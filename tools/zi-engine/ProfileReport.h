// The lines of a profile's measured data that dnp-info --levels and the profile commands print.
#pragma once

#include "tools/zi-engine/ResultWriter.h"

class DeviceNoiseProfile;

/// `area_level`, `set_K_values` (the first five values of each noise set) and `level_P_I`
/// (value, measured, assigned, excluded, out_of_range of each level record).
void addProfileLevelLines(const DeviceNoiseProfile &profile, ResultWriter &out);
/// `built`, `sample` (W x H or none), the lines above and `checksum`: what the profile commands print.
void addProfileSummary(const DeviceNoiseProfile &profile, ResultWriter &out);
