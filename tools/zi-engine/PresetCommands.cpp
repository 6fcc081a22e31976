// zi-engine preset-info and preset-write-default: read a preset file, save the built-in defaults.
#include "engine/profiles/FileResult.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tools/zi-engine/Command.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string loadResultName(int code) {
  switch (code) {
  case kFileDone:
    return "ok";
  case kFileCannotOpen:
    return "cannot_open";
  case kFileReadError:
    return "read_error";
  case kFileNotOfThisKind:
    return "not_a_preset";
  case kFileOlderVersion:
    return "older_version";
  case kFileNewerVersion:
    return "newer_version";
  default:
    return "unknown";
  }
}

std::string saveResultName(int code) {
  switch (code) {
  case kFileDone:
    return "ok";
  case kFileCannotOpen:
    return "cannot_create";
  case kFileReadError:
    return "write_error";
  default:
    return "unknown";
  }
}

std::string hex32(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

bool runPresetInfo(const ParsedArguments &args, ResultWriter &out) {
  if (args.subjects.size() != 1)
    throw UsageError("preset-info needs the preset file");
  const std::string &path = args.subjects[0];
  UserFilterParameters preset = builtInFilterParameters;
  const int code = preset.loadFromFile(path.c_str());
  out.addResult(code, loadResultName(code));
  if (code != kFileDone) {
    out.addString("message", presetLoadErrorMessage(path, code));
    return false;
  }
  out.addString("version_code", std::string(preset.versionCode, ::strnlen(preset.versionCode, 3)));
  out.addString("checksum", hex32(preset.checksum()));
  out.addString("effective_checksum", hex32(preset.effectiveChecksum()));
  // The reader has terminated the description within its field.
  out.addString("description", preset.description);
  return true;
}

bool runPresetWriteDefault(const ParsedArguments &args, ResultWriter &out) {
  const std::string path = args.value("--out");
  if (path.empty())
    throw UsageError("preset-write-default needs --out FILE");
  const int code = builtInFilterParameters.saveToFile(path.c_str());
  out.addResult(code, saveResultName(code));
  if (code != kFileDone) {
    out.addString("message", presetSaveErrorMessage(path, code));
    return false;
  }
  return true;
}

const CommandRegistration kPresetInfo({"preset-info", "FILE", ArgumentRules{{}, {}, 1, false}, runPresetInfo});
const CommandRegistration kPresetWriteDefault({"preset-write-default", "--out FILE",
                                               ArgumentRules{{"--out"}, {}, 0, false}, runPresetWriteDefault});

} // namespace
