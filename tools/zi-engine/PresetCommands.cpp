// zi-engine preset-info and preset-write-default: read a preset file, save the plug-in's default preset with changes.
#include "engine/profiles/FileResult.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "engine/profiles/MemFile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tools/zi-engine/Command.h"
#include "tools/zi-engine/PresetFields.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Used for both ways of reading a preset, loadFromFile on a path and readFrom on a memory image.
// Saves go through saveResultName instead, because the same codes read differently there:
// kFileReadError is "read_error" here but "write_error" after a save.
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
  case kFileSaveNameTooLong:
    return "name_too_long";
  case kFileSaveNoSpace:
    return "no_space";
  case kFileSaveReadOnly:
    return "read_only";
  case kFileSaveNoPermission:
    return "no_permission";
  case kFileSaveLinkOutside:
    return "link_outside";
  default:
    return "unknown";
  }
}

// Eleven bytes hold "0x", eight digits and the NUL. The digits are padded with zeros, so 255 gives
// 0x000000ff and checksums have the same width in the output.
std::string hex32(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

bool runPresetInfo(const ParsedArguments &args, ResultWriter &out) {
  if (args.subjects.size() != 1)
    throw UsageError("preset-info needs the preset file");
  const std::string &path = args.subjects[0];
  // The starting values never reach the output: unless the load succeeds, the command returns
  // before any field is printed.
  UserFilterParameters preset = builtInFilterParameters;
  const int code = preset.loadFromFile(path.c_str());
  out.addResult(code, loadResultName(code));
  if (code != kFileDone) {
    out.addString("message", presetLoadErrorMessage(path, code));
    return false;
  }
  // The code may fill its three bytes without a NUL, so the length is bounded by strnlen. It is
  // printed here under the key presetFieldKey would give it, which is why the loop below leaves
  // versionCode out; otherwise the key would appear twice.
  out.addString("version_code", std::string(preset.versionCode, ::strnlen(preset.versionCode, 3)));
  out.addString("checksum", hex32(preset.checksum()));
  out.addString("effective_checksum", hex32(preset.effectiveChecksum()));
  // Every field in record order; the reader has terminated the description within its field.
  for (const PresetField &field : presetFields())
    if (std::strcmp(field.name, "versionCode") != 0)
      out.addString(presetFieldKey(field), formatPresetField(preset, field));
  return true;
}

/// The plug-in's default preset with every `--set NAME=VALUE` applied in order.
UserFilterParameters presetWithChanges(const std::vector<std::string> &changes) {
  // A copy, so the built-in table stays as it is. Changes are applied in the order given, so when
  // a field is set twice the later value wins.
  UserFilterParameters preset = builtInDefaultPresets[1];
  for (const std::string &change : changes) {
    // Only the first '=' separates name and value, so a text may contain more of them:
    // "description=a=b" sets description to "a=b".
    const size_t equals = change.find('=');
    if (equals == std::string::npos)
      throw UsageError("--set takes NAME=VALUE, not '" + change + "'");
    const std::string name = change.substr(0, equals);
    const PresetField *field = findPresetField(name);
    if (field == nullptr)
      throw UsageError("--set: the preset has no field '" + name + "'");
    if (!parsePresetField(preset, *field, change.substr(equals + 1))) {
      // The count of a text field includes its NUL, so the longest text a user may give is one
      // byte shorter than the count.
      const std::string takes = field->kind == PresetField::Kind::Text
                                    ? "a text of at most " + std::to_string(field->count - 1) + " bytes"
                                : field->count == 1 ? "one number"
                                                    : std::to_string(field->count) + " comma-separated numbers";
      throw UsageError("--set: " + presetFieldKey(*field) + " takes " + takes + ", not '" + change.substr(equals + 1) +
                       "'");
    }
  }
  return preset;
}

bool runPresetWriteDefault(const ParsedArguments &args, ResultWriter &out) {
  const std::string path = args.value("--out");
  if (path.empty())
    throw UsageError("preset-write-default needs --out FILE");
  // The changes are parsed before anything is written, so a bad --set throws UsageError while the
  // file at --out is still untouched.
  const UserFilterParameters preset = presetWithChanges(args.repeated("--set"));
  // Only a file the preset reader would load is written.
  MemFile image;
  preset.writeTo(image);
  // readFrom has to begin at the start of the image, where the record just written begins.
  image.seek(0);
  UserFilterParameters readBack = builtInDefaultPresets[1];
  // Only the return code matters here; readBack is not compared with preset. A failure is reported
  // with the names and message of a load, although the file at path has not been touched yet.
  const int readCode = readBack.readFrom(image);
  if (readCode != kFileDone) {
    out.addResult(readCode, loadResultName(readCode));
    out.addString("message", presetLoadErrorMessage(path, readCode));
    return false;
  }
  const int code = preset.saveToFile(path.c_str());
  // The result line is written for success and failure alike; the checksums follow only after a
  // successful save and are computed from the record in memory, not read from the file.
  out.addResult(code, saveResultName(code));
  if (code != kFileDone) {
    out.addString("message", presetSaveErrorMessage(path, code));
    return false;
  }
  out.addString("checksum", hex32(preset.checksum()));
  out.addString("effective_checksum", hex32(preset.effectiveChecksum()));
  return true;
}

// The handler is reached only through this registration; nothing else here calls runPresetInfo.
const CommandRegistration kPresetInfo({"preset-info", "FILE", ArgumentRules{{}, {}, 1, false, {}}, runPresetInfo});
// The option lists match how the handler reads them: --out with args.value, --set with
// args.repeated, since it may occur several times.
const CommandRegistration kPresetWriteDefault({"preset-write-default", "--out FILE [--set NAME=VALUE]...",
                                               ArgumentRules{{"--out"}, {}, 0, false, {"--set"}},
                                               runPresetWriteDefault});

} // namespace
