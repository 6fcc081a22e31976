// The fields of the filter preset by name: the table, formatting and parsing.
#include "tools/zi-engine/PresetFields.h"

#include "engine/profiles/FileResult.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tools/zi-engine/CommandLine.h"
#include "tools/zi-engine/ResultWriter.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

using Kind = PresetField::Kind;

/// Values in a member: its array extent, 1 for a single value.
template <typename T> constexpr int countOf() {
  // std::extent_v looks at the first dimension only, so float[3] gives 3 and a plain float gives
  // 1, but a two-dimensional member would be counted by its outer dimension alone.
  return std::is_array_v<T> ? static_cast<int>(std::extent_v<T>) : 1;
}

// Name, offset and count come from the member itself and follow the record when it changes. The
// kind is given by hand and must match the element type: formatting and parsing step one byte for
// Byte and four for Int32 and Float, so a wrong kind would read or write the wrong bytes.
#define ZI_FIELD(member, kind)                                                                                         \
  PresetField {                                                                                                        \
#member, kind, static_cast < int>(offsetof(UserFilterParameters, member)),                                         \
        countOf < decltype(UserFilterParameters::member)>()                                                            \
  }

// The order here is the order in which preset-info prints the fields. A record member without an
// entry can be neither printed nor set by name.
std::vector<PresetField> makeFields() {
  return {
      ZI_FIELD(noiseReductionOn, Kind::Byte),
      ZI_FIELD(overallNoiseLevel, Kind::Float),
      ZI_FIELD(frequencyNoiseLevels, Kind::Float),
      ZI_FIELD(frequencyReductionAmounts, Kind::Float),
      ZI_FIELD(channelNoiseLevels, Kind::Float),
      ZI_FIELD(channelReductionAmounts, Kind::Float),
      ZI_FIELD(artifactRemovalOn, Kind::Byte),
      ZI_FIELD(artifactRemovalThresholds, Kind::Float),
      ZI_FIELD(edgeSmoothingOn, Kind::Byte),
      ZI_FIELD(edgeSmoothingThresholds, Kind::Float),
      ZI_FIELD(detailRecoveryOn, Kind::Byte),
      ZI_FIELD(detailRecoveryAmount, Kind::Float),
      ZI_FIELD(detailRecoveryReserved, Kind::Float),
      ZI_FIELD(detailRecoverySensitivity, Kind::Float),
      ZI_FIELD(detailRecoveryFrequencySensitivities, Kind::Float),
      ZI_FIELD(sharpeningOn, Kind::Byte),
      ZI_FIELD(preventOverSharpening, Kind::Byte),
      ZI_FIELD(sharpeningChannelAmounts, Kind::Float),
      ZI_FIELD(sharpeningFrequencyAmounts, Kind::Float),
      ZI_FIELD(panelStates, Kind::Byte),
      ZI_FIELD(temporalFilterOn, Kind::Byte),
      ZI_FIELD(temporalFrameIndex, Kind::Int32),
      ZI_FIELD(temporalNoiseLevel, Kind::Float),
      ZI_FIELD(adaptiveProfileOn, Kind::Byte),
      ZI_FIELD(outsideFill, Kind::Byte),
      ZI_FIELD(temporalMode, Kind::Int32),
      ZI_FIELD(temporalValue224, Kind::Float),
      ZI_FIELD(temporalStrengthOn, Kind::Byte),
      ZI_FIELD(temporalCount, Kind::Int32),
      ZI_FIELD(temporalValue236, Kind::Float),
      ZI_FIELD(panelStates2, Kind::Byte),
      ZI_FIELD(qualityMode, Kind::Int32),
      ZI_FIELD(panelMode, Kind::Int32),
      ZI_FIELD(sourceBlendOn, Kind::Byte),
      ZI_FIELD(channelFactorScale, Kind::Float),
      ZI_FIELD(channelFactors, Kind::Float),
      ZI_FIELD(panelStatesValid, Kind::Byte),
      ZI_FIELD(sharedViewState, Kind::Byte),
      ZI_FIELD(temporalAmount, Kind::Float),
      ZI_FIELD(temporalValue300, Kind::Float),
      ZI_FIELD(temporalQualityMode, Kind::Int32),
      ZI_FIELD(tuningAssistOn, Kind::Byte),
      ZI_FIELD(tuningAssistAmount, Kind::Float),
      ZI_FIELD(temporalOnly, Kind::Byte),
      ZI_FIELD(temporalStrengthOnly, Kind::Byte),
      ZI_FIELD(reserved, Kind::Byte),
      ZI_FIELD(versionCode, Kind::Text),
      ZI_FIELD(description, Kind::Text),
  };
}
#undef ZI_FIELD

// Tries one digit, then two, and so on until the text reads back to the same float. 0.1f stops at
// once with "0.1", while one third needs eight digits, "0.33333334".
std::string formatFloat(float value) {
  // Up to 9 significant digits tell every float apart; use the fewest that read back exactly.
  char text[32];
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    const float back = std::strtof(text, nullptr);
    // Bits are compared rather than values: with ==, 0 and -0 would count as equal and a NaN would
    // never match itself.
    if (std::memcmp(&back, &value, sizeof value) == 0)
      break;
  }
  return text;
}

bool parseFloat(const std::string &text, float &out) {
  // strtof would skip leading blanks; a value is the number alone.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
    return false;
  // strtof sets errno on a range error but does not clear it on success, so a leftover ERANGE
  // would make a good number fail below.
  errno = 0;
  char *end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  // The whole text must be consumed, so "1.5x" is refused, and so is a text with a NUL inside,
  // where strtof stops early. "1e99" is refused through ERANGE because it is too large for a
  // float. `out` is written only after both checks.
  if (end != text.c_str() + text.size() || errno == ERANGE)
    return false;
  out = value;
  return true;
}

// Gives one item more than there are commas, empty ones included: "" yields one empty item, "1,,2"
// three and "1,2," three with an empty last one. Empty items are kept so that the caller's count
// check and number parsing see them instead of a silently shortened list.
std::vector<std::string> splitList(const std::string &text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos)
      return items;
    start = comma + 1;
  }
}

} // namespace

const std::vector<PresetField> &presetFields() {
  // Built on the first call and never changed afterwards, so the pointers findPresetField returns
  // into it stay valid for the rest of the run. Being local, it can also be used during static
  // initialisation.
  static const std::vector<PresetField> fields = makeFields();
  return fields;
}

// Only capitals start a new word; digits do not, so "temporalValue224" becomes "temporal_value224"
// and "panelStates2" becomes "panel_states2".
std::string presetFieldKey(const PresetField &field) {
  std::string key;
  for (const char *c = field.name; *c != '\0'; ++c) {
    // The cast matters because isupper and tolower are undefined for negative char values.
    if (std::isupper(static_cast<unsigned char>(*c))) {
      key += '_';
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    } else {
      key += *c;
    }
  }
  return key;
}

// Both spellings must match exactly, including case: "qualityMode" and "quality_mode" find the
// same field, "QualityMode" finds none.
const PresetField *findPresetField(const std::string &name) {
  for (const PresetField &field : presetFields())
    if (name == field.name || name == presetFieldKey(field))
      return &field;
  return nullptr;
}

std::string formatPresetField(const UserFilterParameters &record, const PresetField &field) {
  // The field is reached by its byte offset, so the record must be a real UserFilterParameters
  // with the layout the table was built from.
  const auto *base = reinterpret_cast<const unsigned char *>(&record) + field.offset;
  if (field.kind == Kind::Text)
    return std::string(reinterpret_cast<const char *>(base),
                       ::strnlen(reinterpret_cast<const char *>(base), field.count));
  std::string text;
  for (int i = 0; i < field.count; ++i) {
    if (i > 0)
      text += ',';
    if (field.kind == Kind::Byte) {
      text += std::to_string(base[i]);
    } else if (field.kind == Kind::Int32) {
      int32_t value;
      // memcpy instead of a pointer cast keeps the access free of alignment and aliasing trouble.
      // Elements are four bytes apart, so element 2 lies 8 bytes after the field's start.
      std::memcpy(&value, base + 4 * i, sizeof value);
      text += std::to_string(value);
    } else {
      float value;
      std::memcpy(&value, base + 4 * i, sizeof value);
      text += formatFloat(value);
    }
  }
  return text;
}

bool parsePresetField(UserFilterParameters &record, const PresetField &field, const std::string &text) {
  auto *base = reinterpret_cast<unsigned char *>(&record) + field.offset;
  if (field.kind == Kind::Text) {
    // The text and its NUL must fit; the rest of the field is cleared as the system writes it.
    if (static_cast<int>(text.size()) >= field.count || text.find('\0') != std::string::npos)
      return false;
    // Clearing first supplies the terminating NUL and leaves nothing of a longer earlier text
    // behind. An empty text passes the checks and simply clears the field.
    std::memset(base, 0, field.count);
    std::memcpy(base, text.data(), text.size());
    return true;
  }
  const std::vector<std::string> items = splitList(text);
  // The count must match exactly; a list is never filled in part. A field of three values refuses
  // both "1,2" and "1,2,3,4".
  if (static_cast<int>(items.size()) != field.count)
    return false;
  const int size = field.kind == Kind::Byte ? 1 : 4;
  // Values are collected here and copied to the record only after the last one has parsed. If the
  // third item of a list is bad, the first two have not reached the record, which keeps the
  // promise that a failed call changes nothing.
  std::vector<unsigned char> parsed(static_cast<size_t>(field.count) * size);
  for (int i = 0; i < field.count; ++i) {
    if (field.kind == Kind::Float) {
      float value;
      if (!parseFloat(items[i], value))
        return false;
      std::memcpy(parsed.data() + 4 * i, &value, sizeof value);
      continue;
    }
    int64_t value;
    const bool byte = field.kind == Kind::Byte;
    // Both integer kinds share one 64-bit parse with different limits. A Byte takes 0 to 255, so
    // 256 and -1 are refused; an Int32 takes its full range, so the narrowing casts below lose
    // nothing.
    if (!parseInteger(items[i], byte ? 0 : std::numeric_limits<int32_t>::min(),
                      byte ? 255 : std::numeric_limits<int32_t>::max(), value))
      return false;
    if (byte) {
      parsed[i] = static_cast<unsigned char>(value);
    } else {
      const int32_t narrow = static_cast<int32_t>(value);
      std::memcpy(parsed.data() + 4 * i, &narrow, sizeof narrow);
    }
  }
  std::memcpy(base, parsed.data(), parsed.size());
  return true;
}

// The code is used as an index, so the names must stay in the numeric order of the reader's codes,
// 0 to 5. Negative and larger codes give "unknown" instead of reading outside the table.
std::string presetResultName(int code) {
  static const char *const names[] = {"ok", "cannot_open", "read_error", "not_a_preset", "older_version",
                                      "newer_version"};
  return code >= 0 && code < static_cast<int>(sizeof names / sizeof names[0]) ? names[code] : "unknown";
}

// On success nothing is written to `out`, leaving the result line to the calling command. On
// failure the result and message are already there, so the caller should just stop.
bool loadPresetArgument(const ParsedArguments &args, ResultWriter &out, UserFilterParameters &preset) {
  if (!args.has("--preset")) {
    // This is entry 0 of the built-in presets, whereas preset-write-default starts from entry 1.
    preset = builtInDefaultPresets[0];
    return true;
  }
  const std::string path = args.value("--preset");
  if (path == "base") {
    preset = builtInFilterParameters;
    return true;
  }
  const int code = preset.loadFromFile(path.c_str());
  if (code == kFileDone)
    return true;
  out.addResult(code, presetResultName(code));
  out.addString("message", presetLoadErrorMessage(path, code));
  return false;
}
