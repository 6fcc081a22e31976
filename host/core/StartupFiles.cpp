// Start's small pure helpers: the recent file names, the kept start-up choices, the ISO of XMP text.
#include "host/core/StartupFiles.h"

#include "host/core/SettingsAccess.h"

#include <QByteArray>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <limits>

namespace {

constexpr char kKeyProfileMode[] = "StartupProfileMode";
constexpr char kKeyAutoFineTune[] = "StartupAutoFineTune";
constexpr char kKeyPresetMode[] = "StartupPresetMode";

bool fileNameIs(const QString &path, const char *name) {
  return QFileInfo(path).fileName().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// Reads to the next start element; false at the end or on an error.
bool nextStartElement(QXmlStreamReader &reader) {
  while (!reader.atEnd()) {
    if (reader.readNext() == QXmlStreamReader::StartElement) {
      return true;
    }
  }
  return false;
}

} // namespace

bool isRecentProfileFile(const QString &path) {
  return fileNameIs(path, kRecentProfileFileName);
}

bool isRecentPresetFile(const QString &path) {
  return fileNameIs(path, kRecentPresetFileName);
}

StartupModes validatedStartupModes(StartupModes modes) {
  const int32_t mode = modes.profileMode;
  if (mode != 1 && mode != 2 && mode != 3 && mode != 5) {
    modes.profileMode = 3;
  }
  if (modes.profileMode == 1 || modes.profileMode == 5) {
    modes.autoFineTune = false;
  }
  if (modes.presetMode != 1) {
    modes.presetMode = 1;
  }
  return modes;
}

StartupModes readKeptStartupModes(QSettings *store) {
  StartupModes modes;
  if (store == nullptr) {
    return modes;
  }
  modes.profileMode = readSettingInt(store, kKeyProfileMode, modes.profileMode);
  modes.autoFineTune = readSettingBool(store, kKeyAutoFineTune, modes.autoFineTune);
  modes.presetMode = readSettingInt(store, kKeyPresetMode, modes.presetMode);
  return modes;
}

void writeKeptStartupModes(QSettings *store, const StartupModes &modes) {
  if (store == nullptr) {
    return;
  }
  writeSettingInt(store, kKeyProfileMode, modes.profileMode);
  writeSettingBool(store, kKeyAutoFineTune, modes.autoFineTune);
  writeSettingInt(store, kKeyPresetMode, modes.presetMode);
}

bool parseXmpIsoSpeed(const char *text, int64_t length, int32_t &iso) {
  if (text == nullptr || length <= 0 || length > std::numeric_limits<int>::max()) {
    return false;
  }
  QXmlStreamReader reader(QByteArray::fromRawData(text, static_cast<int>(length)));
  bool found = false;
  while (nextStartElement(reader)) {
    if (reader.name() == QLatin1String("ISOSpeedRatings")) {
      found = true;
      break;
    }
  }
  // The sequence, then its first item, then the item's text.
  if (!found || !nextStartElement(reader) || !nextStartElement(reader)) {
    return false;
  }
  reader.readNext();
  if (reader.hasError() || !reader.isCharacters()) {
    return false;
  }
  // A value that is not a number must not count as a known ISO of 0.
  bool ok = false;
  const int value = reader.text().toString().trimmed().toInt(&ok, 10);
  if (!ok) {
    return false;
  }
  iso = static_cast<int32_t>(value);
  return true;
}
