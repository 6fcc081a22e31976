// Start's small pure helpers: the recent file names, the kept start-up choices, the ISO of XMP text.
#pragma once

#include <QString>

#include <cstdint>

class QSettings;

constexpr char kRecentProfileFileName[] = "RecentProfile.dnp";
constexpr char kRecentPresetFileName[] = "RecentPreset.zpr";

/// The file-name part of `path` is "RecentProfile.dnp" (letter case ignored).
bool isRecentProfileFile(const QString &path);
/// The file-name part of `path` is "RecentPreset.zpr" (letter case ignored).
bool isRecentPresetFile(const QString &path);

/// How a run starts: profile mode (1 Auto Profile, 2 Zedi Vuzud, 3 current, 5 Smart Profile),
/// Dori Dida-Zavo, preset mode (1 current).
struct StartupModes {
  int32_t profileMode = 3;
  bool autoFineTune = false;
  int32_t presetMode = 1;
};

/// Out-of-range values become the defaults; Auto Profile and Smart Profile take no Dori Dida-Zavo.
StartupModes validatedStartupModes(StartupModes modes);
/// The choices last confirmed with Apply, kept in the user store; absent keys give the defaults.
StartupModes readKeptStartupModes(QSettings *store);
void writeKeptStartupModes(QSettings *store, const StartupModes &modes);

/// The value of the first "ISOSpeedRatings" element's first item. False for a null text, a length
/// of 0 or less, a text without the element, malformed XML, or an item that is not a decimal
/// integer (the ISO then stays unknown). Reads exactly `length` bytes.
bool parseXmpIsoSpeed(const char *text, int64_t length, int32_t &iso);
