// Device names, settings descriptions and profile file names from EXIF data, and byte-string helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ExifInfo;

// Every function here is pure and thread-safe; numbers are always printed with a decimal point,
// whatever the process locale says.

/// Mode 0: labelled device lines and settings; 1: "maker model"; 2: settings lines; else empty.
std::string describeExif(const ExifInfo &exif, int mode);
/// The four-line frame description of a profile of an unspecified device.
std::string describeImage(int32_t width, int32_t height, int32_t fieldMode, int32_t gammaMode);
/// Proposed profile file name without extension; qualityPercent -1 means none. Without any detailed
/// item the brackets are left out.
std::string defaultProfileFileName(const ExifInfo &exif, bool detailed, int32_t qualityPercent);

/// Text of the EXIF light-source code (`whiteBalance`); ignores its present flag.
std::string lightSourceName(const ExifInfo &exif);
std::string sharpnessName(const ExifInfo &exif);
std::string highIsoNoiseReductionName(const ExifInfo &exif);

/// Without leading and trailing character-32 spaces (tabs and line breaks stay).
std::string trimSpaces(const std::string &text);
/// "%i".
std::string formatInteger(int32_t value);
/// "%#.*f" at `digits`; digits 0: the value truncated and printed with "%i".
std::string formatFloat(float value, int digits);
/// The value truncated toward zero in "%g" notation.
std::string formatGeneral(float value);
/// Zeroes all `capacity` bytes, then copies at most capacity − 1 bytes of the text.
void copyToCharBuffer(const std::string &text, char *buffer, size_t capacity);
/// Empty for null.
std::string stdStringFromCString(const char *text);
/// Splits at the last '/'; without one the folder is empty.
void splitPath(const std::string &path, std::string &folder, std::string &name);
/// Removes one final '/'.
std::string withoutTrailingSlash(const std::string &path);
/// Whether the first occurrence of `word` is delimited by the text's ends or spaces.
bool containsWord(const char *text, const char *word);
