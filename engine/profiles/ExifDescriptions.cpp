// Device names, settings descriptions and profile file names from EXIF data, and byte-string helpers.
#include "engine/profiles/ExifDescriptions.h"

#include "imageio/ExifInfo.h"

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <locale.h>

namespace {

/// printf in the C locale of this thread only, so a comma-decimal process locale never shows.
std::string formatC(const char *format, ...) {
  // Created once, on first use, and kept for the life of the process. If newlocale fails, the text
  // is still printed, but in the locale the thread already has.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const locale_t previous = cLocale ? uselocale(cLocale) : static_cast<locale_t>(0);
  char buffer[128];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // The thread's own locale goes back before any return, including the early one for a failed
  // print; otherwise the caller would go on running in the C locale.
  if (cLocale)
    uselocale(previous);
  if (n < 0)
    return std::string();
  // vsnprintf returns the length the full text would have had, which can exceed the buffer. The
  // count is therefore capped at 127, the characters that fit beside the terminator.
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

// The strnlen bound matters because a field filled to its last byte need not hold a terminating
// NUL.
std::string fieldText(const char *field, size_t capacity) { return std::string(field, strnlen(field, capacity)); }

// The comparison is made in double: 0.1f widens to slightly more than 0.1, so a tenth of a second
// counts as long and prints as "0.10 sec". Zero and negative times are not short either, which
// keeps them away from the division in reciprocalRounded.
bool isShortExposure(float t) { return t > 0.0f && static_cast<double>(t) < 0.1; }

// Expects a time that passed isShortExposure. For 0.004 the result is 250; for 0.08 the quotient
// is the tie 12.5, which goes to the even 12.
int32_t reciprocalRounded(float t) {
  // 1/t in single precision, ties to even; a denormal time would overflow the integer.
  const float r = std::nearbyint(1.0f / t);
  // 2147483520 is the largest float below 2^31, so whatever gets past this test fits the cast. An
  // infinite quotient is caught here as well.
  return r >= 2147483520.0f ? 2147483647 : static_cast<int32_t>(r);
}

std::string exposureText(float t) {
  if (isShortExposure(t))
    return "1/" + formatInteger(reciprocalRounded(t)) + " sec";
  return formatC("%#.*f", 2, static_cast<double>(t)) + " sec";
}

// The plural starts at 2: a value of 1 gives "1 bit/pixel", 4 gives "4 bits/pixel".
std::string compressionText(int32_t v) {
  if (v == kExifUncompressed)
    return "Uncompressed";
  return formatInteger(v) + " bit" + (v > 1 ? "s" : "") + "/pixel";
}

} // namespace

std::string trimSpaces(const std::string &text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos)
    return std::string();
  // Cannot fail: a non-space character was found above, so last is at least first.
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string formatInteger(int32_t value) { return formatC("%i", value); }

std::string formatFloat(float value, int digits) {
  // The cast drops the fraction, so 2.9 gives "2", where "%#.0f" would round and print "3.". The
  // value has to lie in the int32_t range.
  if (digits == 0)
    return formatInteger(static_cast<int32_t>(value));
  return formatC("%#.*f", digits, static_cast<double>(value));
}

// "%g" keeps six significant digits: 1600.7 gives "1600", but 1234567 gives "1.23457e+06".
std::string formatGeneral(float value) { return formatC("%g", std::trunc(static_cast<double>(value))); }

void copyToCharBuffer(const std::string &text, char *buffer, size_t capacity) {
  // Without this exit, capacity - 1 would wrap around to a huge size in the copy below.
  if (capacity == 0)
    return;
  // Because the copy stops one byte short, the last zero set here always remains as terminator:
  // "ABCDE" in a buffer of 4 becomes "ABC".
  std::memset(buffer, 0, capacity);
  std::memcpy(buffer, text.data(), text.size() < capacity - 1 ? text.size() : capacity - 1);
}

std::string stdStringFromCString(const char *text) { return text ? std::string(text) : std::string(); }

// The slash itself goes to neither part: "a/b/c" gives "a/b" and "c", and "a/b/" gives "a/b" and
// an empty name.
void splitPath(const std::string &path, std::string &folder, std::string &name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder.clear();
    name = path;
    return;
  }
  folder = path.substr(0, slash);
  name = path.substr(slash + 1);
}

std::string withoutTrailingSlash(const std::string &path) {
  if (!path.empty() && path.back() == '/')
    return path.substr(0, path.size() - 1);
  return path;
}

bool containsWord(const char *text, const char *word) {
  if (!text || !word)
    return false;
  const char *found = std::strstr(text, word);
  if (!found)
    return false;
  const char *after = found + std::strlen(word);
  // The test for the start of the text must come first, since found[-1] would otherwise read
  // before the string.
  return (found == text || found[-1] == ' ') && (*after == '\0' || *after == ' ');
}

std::string lightSourceName(const ExifInfo &exif) {
  switch (exif.whiteBalance) {
  case 0: return "Default";
  case 1: return "Daylight";
  case 2: return "Fluorescent";
  case 3: return "Tungsten";
  case 17: return "Standard light A";
  case 18: return "Standard light B";
  case 19: return "Standard light C";
  case 20: return "D55";
  case 21: return "D65";
  case 22: return "D75";
  default: return "code(" + formatInteger(exif.whiteBalance) + ")";
  }
}

std::string sharpnessName(const ExifInfo &exif) {
  if (!exif.hasSharpness)
    return std::string();
  const int32_t v = exif.sharpness;
  // Values 128 to 137 stand for the levels 0 to 9, so 130 gives "2". The plain codes 0 to 3 get
  // words instead, and other values are printed unchanged.
  if (v >= 128 && v <= 137)
    return formatInteger(v - 128);
  switch (v) {
  case 0: return "Normal";
  case 1: return "Soft";
  case 2: return "Hard";
  case 3: return "None";
  default: return formatInteger(v);
  }
}

std::string highIsoNoiseReductionName(const ExifInfo &exif) {
  if (!exif.hasHighIsoNoiseReduction)
    return std::string();
  switch (exif.highIsoNoiseReduction) {
  case 0: return "Off";
  case 1: return "Minimal";
  case 2: return "Low";
  case 4: return "Normal";
  case 6: return "High";
  default: return formatInteger(exif.highIsoNoiseReduction);
  }
}

std::string describeExif(const ExifInfo &exif, int mode) {
  if (!exif.valid || mode < 0 || mode > 2)
    return std::string();
  std::string device, settings;
  const std::string make = fieldText(exif.make, sizeof exif.make);
  const std::string model = fieldText(exif.model, sizeof exif.model);
  // Both fields must be filled, or neither is shown. The check runs on the untrimmed text.
  if (mode != 2 && !make.empty() && !model.empty()) {
    if (mode == 0)
      device = "Device maker: " + trimSpaces(make) + "\nDevice model: " + trimSpaces(model) + "\n";
    else
      device = trimSpaces(make) + " " + trimSpaces(model);
  }
  // Mode 1 leaves before any settings are gathered; its device text has no line break to strip.
  if (mode == 1)
    return device;
  const std::string software = fieldText(exif.software, sizeof exif.software);
  if (!software.empty())
    settings += "Software: " + trimSpaces(software) + "\n";
  if (exif.hasIso)
    settings += "ISO level: " + formatInteger(exif.iso) + "\n";
  if (exif.hasExposureIndex)
    settings += "Exposure Index: " + formatGeneral(exif.exposureIndex) + "\n";
  if (exif.hasCompression)
    settings += "Compression: " + compressionText(exif.compression) + "\n";
  if (exif.hasSharpness)
    settings += "Sharpness: " + sharpnessName(exif) + "\n";
  if (exif.hasHighIsoNoiseReduction)
    settings += "High ISO NR: " + highIsoNoiseReductionName(exif) + "\n";
  if (exif.hasExposureTime)
    settings += "Exposure time: " + exposureText(exif.exposureTime) + "\n";
  if (exif.hasWhiteBalance)
    settings += "White balance: " + lightSourceName(exif) + "\n";
  // Resolution is described only when there is no EXIF directory; equal values for both axes share
  // one line, such as "Resolution: 72.00 dpi".
  if (exif.hasExifDirectory != 1) {
    if (exif.resolutionX == exif.resolutionY) {
      settings += "Resolution: " + formatFloat(exif.resolutionX, 2) + " dpi\n";
    } else {
      settings += "Resolution X: " + formatFloat(exif.resolutionX, 2) + " dpi\n";
      settings += "Resolution Y: " + formatFloat(exif.resolutionY, 2) + " dpi\n";
    }
  }
  std::string result = device + settings;
  // Each settings line and the mode 0 device block end in a line break; the final one is dropped
  // so that the text ends with its last value.
  if (result.size() > 1 && result.back() == '\n')
    result.pop_back();
  return result;
}

// In field modes 1 and 2 the height is that of a single field, so the frame size doubles it: 1920
// by 540 reads "1920x1080 i". In mode 3 the height is the whole frame's, and the last line halves
// it instead: 1080 gives "1920x540x2".
std::string describeImage(int32_t width, int32_t height, int32_t fieldMode, int32_t gammaMode) {
  std::string text = "Frame size:\t" + formatInteger(width) + "x";
  if (fieldMode == 0)
    text += formatInteger(height) + " p\n";
  else if (fieldMode == 3)
    text += formatInteger(height) + " i\n";
  else if (fieldMode == 1 || fieldMode == 2)
    text += formatInteger(static_cast<int32_t>(2 * static_cast<int64_t>(height))) + " i\n";
  text += std::string("Scan type:\t") + (fieldMode == 0 ? "Progressive\n" : "Interlaced\n");
  text += std::string("Gamma:\t") + (gammaMode == 0 ? "Gamma corrected\n" : "Linear\n");
  text += "Profiled with:\t";
  if (fieldMode == 0)
    text += "Full frame (" + formatInteger(width) + "x" + formatInteger(height) + ")\n";
  else if (fieldMode == 3)
    text += "Two fields (" + formatInteger(width) + "x" + formatInteger(height / 2) + "x2)\n";
  else if (fieldMode == 1 || fieldMode == 2)
    text += "One field (" + formatInteger(width) + "x" + formatInteger(height) + ")\n";
  return text;
}

std::string defaultProfileFileName(const ExifInfo &exif, bool detailed, int32_t qualityPercent) {
  if (exif.valid != 1)
    return std::string();
  std::string name = fieldText(exif.model, sizeof exif.model);
  if (name.empty())
    name = "Unknown device";
  // Characters that file names cannot hold on common systems become spaces and a slash becomes a
  // dash, so "A/10:b" turns into "A-10 b". Only the model passes through here; the items appended
  // later must avoid such characters themselves.
  for (char &ch : name) {
    // strchr also matches the terminating NUL of its list, hence the extra test.
    if (std::strchr("<>:\"*\\|?", ch) && ch != '\0')
      ch = ' ';
    else if (ch == '/')
      ch = '-';
  }
  name = trimSpaces(name);
  if (!detailed) {
    if (exif.hasIso)
      name += " ISO " + formatInteger(exif.iso);
    return name;
  }
  std::string items;
  // The exposure index is only a substitute: it is left out whenever an ISO value is present.
  if (exif.hasIso)
    items += "ISO" + formatInteger(exif.iso) + "; ";
  else if (exif.hasExposureIndex)
    items += "ExpIdx" + formatGeneral(exif.exposureIndex) + "; ";
  if (exif.hasCompression)
    items += (exif.compression == kExifUncompressed ? std::string("Uncompressed") : formatInteger(exif.compression) + "bpp") + "; ";
  if (exif.hasSharpness) {
    std::string s = sharpnessName(exif);
    // Numeric levels are bracketed to set them off from the word: "Sharp(2)", but "SharpSoft".
    if (!s.empty() && s[0] >= '0' && s[0] <= '9')
      s = "(" + s + ")";
    items += "Sharp" + s + "; ";
  }
  if (exif.hasHighIsoNoiseReduction)
    items += "HighIsoNR(" + highIsoNoiseReductionName(exif) + "); ";
  // Here an EXIF directory selects the pixel size, left out if either side is zero; without a
  // directory the resolution takes its place.
  if (exif.hasExifDirectory == 1) {
    if (exif.width != 0 && exif.height != 0)
      items += formatInteger(exif.width) + "x" + formatInteger(exif.height) + "; ";
  } else if (exif.resolutionX == exif.resolutionY) {
    items += formatFloat(exif.resolutionX, 2) + "dpi; ";
  } else {
    items += "X" + formatFloat(exif.resolutionX, 2) + "dpi,Y" + formatFloat(exif.resolutionY, 2) + "dpi; ";
  }
  if (exif.hasWhiteBalance)
    items += "WB " + lightSourceName(exif) + "; ";
  if (exif.hasExposureTime) {
    const float t = exif.exposureTime;
    // "1by250s" replaces the "1/250 sec" of describeExif, because a slash would split the file
    // name into a path.
    items += (isShortExposure(t) ? "1by" + formatInteger(reciprocalRounded(t)) + "s" : formatFloat(t, 2) + "s") + "; ";
  }
  if (qualityPercent != -1) {
    // Padding to three digits, as in Q007, Q085 and Q100, makes names that differ only in quality
    // sort in numeric order.
    const char *pad = qualityPercent < 10 ? "00" : (qualityPercent < 100 ? "0" : "");
    items += std::string("Q") + pad + formatInteger(qualityPercent) + "; ";
  }
  // Must precede the resize, where size() - 2 would wrap around on an empty string.
  if (items.empty())
    return name;
  // Every item ends in "; ", so cutting two characters removes the last separator.
  items.resize(items.size() - 2);
  return name + " (" + items + ")";
}
