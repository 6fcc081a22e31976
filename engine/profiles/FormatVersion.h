// The table of format versions that preset and profile files have had, oldest first.
#pragma once

#include <cstdint>

/// One format version: a descriptive name and the 3-character code stored in files. 24 bytes.
struct FormatVersion {
  char name[20];
  char code[4];
};
static_assert(sizeof(FormatVersion) == 24, "entries are stored as 24-byte constants");

constexpr int kFormatVersionCount = 13;
/// Index of the current format ("805"): every file written carries its code.
constexpr int kCurrentFormatVersion = 12;

/// The 13 versions, index 0 the oldest. The codes of index 0 and 1 contain a space.
extern const FormatVersion kFormatVersions[kFormatVersionCount];

/// Index of the version whose code equals the first 3 characters of `code` (searched from the newest
/// down; a fourth character is not looked at), or -1. `code` holds at least 3 bytes.
int findFormatVersion(const char *code);
