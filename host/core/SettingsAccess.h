// Typed reads and writes of single values in a settings store.
#pragma once

#include <QString>

class QSettings;

/// All functions take the store first and a flat ASCII key; none keeps state but the portable store's
/// folder (setPortablePathFolder). Booleans are stored
/// as the integers 0 and 1; binary values carry one extra trailing zero byte that reading strips.
/// Not thread-safe beyond what QSettings is; the plug-in calls them on the host's thread.

/// Sets `ok` false first; an absent key gives `defaultValue`, a present one its int conversion
/// (0 with `ok` false when the text is not a number).
int readSettingInt(QSettings *store, const char *key, int defaultValue, bool *ok = nullptr);
/// 0 and 1 give false and true; any other number gives `defaultValue` with `ok` false.
bool readSettingBool(QSettings *store, const char *key, bool defaultValue, bool *ok = nullptr);
QString readSettingString(QSettings *store, const char *key, const QString &defaultValue);
/// readSettingString with native separators on the way in and "/" separators on the way out. From the
/// portable store a relative value is read against the portable folder in use; one that leads out of it
/// gives `defaultValue`.
QString readSettingPath(QSettings *store, const char *key, const QString &defaultValue);
/// 0 for an absent key, -1 for a value that is no byte array, else the bytes copied:
/// min(bufferSize, stored length - 1).
int readSettingBinary(QSettings *store, const char *key, void *buffer, unsigned bufferSize);

/// The writes return false when the store failed; none syncs.
bool writeSettingInt(QSettings *store, const char *key, int value);
bool writeSettingBool(QSettings *store, const char *key, bool value);
bool writeSettingString(QSettings *store, const char *key, const QString &value);
/// Into the portable store a path inside the portable folder goes relative to it ("." for the folder
/// itself), so that a copied folder uses its own files; any other path, and every path of the other
/// stores, as it is.
bool writeSettingPath(QSettings *store, const char *key, const QString &path);
bool writeSettingBinary(QSettings *store, const char *key, const void *bytes, unsigned byteCount);

/// The store of a portable folder and that folder (absolute); a null store ends portable paths.
void setPortablePathFolder(QSettings *store, const QString &folder);
