// The fields of the filter preset by name, as preset-info prints them and preset-write-default sets them.
#pragma once

#include <string>
#include <vector>

struct ParsedArguments;
class ResultWriter;
struct UserFilterParameters;

/// One named field of the preset record (padding is left out). Lists print and parse as comma-separated
/// values, texts as they are.
struct PresetField {
  enum class Kind { Byte, Int32, Float, Text };
  const char *name; ///< The record member's name, e.g. "channelReductionAmounts".
  Kind kind;
  int offset; ///< Byte offset in the record.
  int count;  ///< Values in the list (1 for a single value); bytes for a text, its NUL included.
};

/// Every field in record order.
const std::vector<PresetField> &presetFields();

/// The result key of a field: its name in snake_case ("channel_reduction_amounts").
std::string presetFieldKey(const PresetField &field);

/// The field named by its member name or its key; nullptr when there is none.
const PresetField *findPresetField(const std::string &name);

/// The field's value in `record`; floats with the fewest digits that read back to the same bits.
std::string formatPresetField(const UserFilterParameters &record, const PresetField &field);

/// Sets the field from `text` (the syntax formatPresetField prints); false, with `record` unchanged,
/// when the text does not parse or does not fit the field's type.
bool parsePresetField(UserFilterParameters &record, const PresetField &field, const std::string &text);

/// The result name of a preset reader's code ("ok", "read_error", ...).
std::string presetResultName(int code);

/// The record a command filters with: the file `--preset` names; "--preset base", the base record
/// every preset starts from (reduction amounts 0); without the option the built-in default preset,
/// which the plug-in starts with. False, with the result and message lines written, when the file
/// cannot be read. A file named "base" is reached as "./base".
bool loadPresetArgument(const ParsedArguments &args, ResultWriter &out, UserFilterParameters &preset);
