// The lines of a profile's measured data.
#include "tools/zi-engine/ProfileReport.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/ExifDescriptions.h"

#include <cstdio>
#include <string>

namespace {

// Enough digits to tell measured ratios apart.
constexpr int kValueDigits = 6;

// 42 prints as 0x0000002a; prefix, eight digits and NUL fill the 11 bytes exactly.
std::string hex32(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

} // namespace

// The number of lines and their keys do not depend on the data, so the outputs of two profiles can
// be compared line by line. Levels are grouped by channel: level_0_0, level_0_1 and so on before
// level_1_0.
void addProfileLevelLines(const DeviceNoiseProfile &profile, ResultWriter &out) {
  out.addInteger("area_level", profile.areaLevel);
  for (int k = 0; k < 6; ++k) {
    std::string values;
    for (int i = 0; i < 5; ++i)
      values += (i ? " " : "") + formatFloat(profile.noiseSets[k].values[i], kValueDigits);
    out.addString("set_" + std::to_string(k) + "_values", values);
  }
  for (int p = 0; p < kEqualizerChannels; ++p)
    for (int i = 0; i < kEqualizerLevels; ++i) {
      // Taken from the live records, the current state of the profile.
      const LevelMeasurement &r = profile.levels.live[p][i];
      out.addString("level_" + std::to_string(p) + "_" + std::to_string(i),
                    "value=" + formatFloat(r.value, kValueDigits) + " measured=" + std::to_string(r.measured) +
                        " assigned=" + std::to_string(r.assigned) + " excluded=" + std::to_string(r.excluded) +
                        " out_of_range=" + std::to_string(r.outOfRange));
    }
}

// The size is printed only when samplePresent is set; otherwise the width and height are ignored
// and the line says "none".
void addProfileSummary(const DeviceNoiseProfile &profile, ResultWriter &out) {
  out.addInteger("built", profile.built);
  out.addString("sample", profile.samplePresent
                              ? std::to_string(profile.sampleWidth) + " x " + std::to_string(profile.sampleHeight)
                              : "none");
  addProfileLevelLines(profile, out);
  // This is the value stored in the profile; it is not recomputed here.
  out.addString("checksum", hex32(profile.checksum));
}
