// zi-engine dnp-info: what a device noise profile file holds, or why it does not load.
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/ExifDescriptions.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "tools/zi-engine/Command.h"
#include "tools/zi-engine/ProfileReport.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Digits of the quality figure (0..1).
constexpr int kQualityDigits = 4;

std::string loadResultName(int code) {
  static const char *const names[] = {
      "ok", "cannot_open", "read_error", "not_a_profile", "older_version", "newer_version", "no_sample"};
  return code >= 0 && code < static_cast<int>(sizeof names / sizeof names[0]) ? names[code] : "unknown";
}

std::string hex32(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

/// The loaded version code: the current one, or that of an older file that needs rebuilding.
std::string versionOf(const std::string &path) {
  char code[4] = {};
  if (FILE *file = std::fopen(path.c_str(), "rb")) {
    if (std::fread(code, 1, 3, file) != 3)
      code[0] = '\0';
    std::fclose(file);
  }
  return code;
}

bool runDnpInfo(const ParsedArguments &args, ResultWriter &out) {
  if (args.subjects.size() != 1)
    throw UsageError("dnp-info needs the profile file");
  const std::string &path = args.subjects[0];
  // The record is 51 KB: on the heap.
  auto profile = std::make_unique<DeviceNoiseProfile>();
  bool needsRebuild = false;
  const int code = profile->loadFromFile(path.c_str(), needsRebuild);
  out.addResult(code, loadResultName(code));
  if (code != kFileDone) {
    out.addString("message", profileLoadErrorMessage(path, code));
    return false;
  }
  out.addInteger("needs_rebuild", needsRebuild ? 1 : 0);
  out.addString("version", versionOf(path));
  out.addInteger("built", profile->built);
  out.addInteger("color_mode", profile->colorMode);
  out.addString("sample", profile->samplePresent
                              ? std::to_string(profile->sampleWidth) + " x " + std::to_string(profile->sampleHeight)
                              : "none");
  out.addInteger("exif_bytes", static_cast<int64_t>(profile->exifBlock.size()));
  // The reader has terminated both strings within their fields.
  out.addString("device_name", profile->deviceName);
  out.addString("device_mode", profile->deviceMode);
  out.addString("quality", formatFloat(profile->quality(), kQualityDigits));
  if (args.has("--levels"))
    addProfileLevelLines(*profile, out);
  out.addString("checksum", hex32(profile->checksum));
  return true;
}

const CommandRegistration kDnpInfo({"dnp-info", "FILE [--levels]", ArgumentRules{{}, {"--levels"}, 1, false}, runDnpInfo});

} // namespace
