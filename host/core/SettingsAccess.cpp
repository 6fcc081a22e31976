// Typed reads and writes of single values in a settings store.
#include "host/core/SettingsAccess.h"

#include <QByteArray>
#include <QDir>
#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

namespace {

// Latin-1 maps each ASCII byte of a key to one character. Callers test for a null key first.
QString keyText(const char *key) {
  return QString::fromLatin1(key);
}

// All writers end here. True means only that setValue() did not throw: QSettings writes to its
// file later and reports trouble there through status().
bool storeValue(QSettings *store, const char *key, const QVariant &value) {
  if (store == nullptr || key == nullptr)
    return false;
  try {
    store->setValue(keyText(key), value);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

} // namespace

int readSettingInt(QSettings *store, const char *key, int defaultValue, bool *ok) {
  if (ok != nullptr)
    *ok = false;
  if (store == nullptr || key == nullptr)
    return defaultValue;
  try {
    const QString name = keyText(key);
    // Tested apart from the conversion, so that an absent key gives the default while unreadable
    // text under a present key gives 0. `ok` is false in both cases.
    if (!store->contains(name))
      return defaultValue;
    bool converted = false;
    const int value = store->value(name).toInt(&converted);
    if (ok != nullptr)
      *ok = converted;
    return converted ? value : 0;
  } catch (const std::exception &) {
    return defaultValue;
  }
}

bool readSettingBool(QSettings *store, const char *key, bool defaultValue, bool *ok) {
  bool converted = false;
  // The default travels as 0 or 1, so an absent key passes the range test below and returns the
  // default, with `ok` still false.
  const int value = readSettingInt(store, key, defaultValue ? 1 : 0, &converted);
  if (ok != nullptr)
    *ok = converted;
  if (value == 0 || value == 1)
    return value == 1;
  // A stored 2 converted well and set `ok` to true above, so it has to be cleared again here.
  if (ok != nullptr)
    *ok = false;
  return defaultValue;
}

QString readSettingString(QSettings *store, const char *key, const QString &defaultValue) {
  if (store == nullptr || key == nullptr)
    return defaultValue;
  try {
    const QString name = keyText(key);
    if (!store->contains(name))
      return defaultValue;
    const QVariant value = store->value(name);
    if (!value.canConvert<QString>())
      return defaultValue;
    return value.toString();
  } catch (const std::exception &) {
    return defaultValue;
  }
}

namespace {

// Compared by address only and not owned. The folder below is empty whenever this is null,
// otherwise clean and absolute.
QSettings *g_portableStore = nullptr;
QString g_portableFolder;

/// True when `path` (clean, absolute) is the portable folder or lies inside it.
bool insidePortableFolder(const QString &path) {
  if (path == g_portableFolder)
    return true;
  // The closing slash keeps "/a/bc" from counting as inside "/a/b". The root folder already ends
  // with one.
  const QString prefix = g_portableFolder.endsWith(QLatin1Char('/')) ? g_portableFolder : g_portableFolder + '/';
  return path.startsWith(prefix);
}

} // namespace

void setPortablePathFolder(QSettings *store, const QString &folder) {
  g_portableStore = folder.isEmpty() ? nullptr : store;
  // Depends on the store assigned just before, so an empty folder or a null store clears both.
  g_portableFolder = g_portableStore != nullptr ? QDir::cleanPath(QDir(folder).absolutePath()) : QString();
}

QString readSettingPath(QSettings *store, const char *key, const QString &defaultValue) {
  const QString value =
      QDir::fromNativeSeparators(readSettingString(store, key, QDir::toNativeSeparators(defaultValue)));
  // An empty value leaves here, as it would otherwise resolve to the portable folder itself.
  if (store == nullptr || store != g_portableStore || value.isEmpty() || !QDir::isRelativePath(value))
    return value;
  // Cleaning must come before the prefix test: with folder "/p", "../x" joins to "/p/../x", which
  // starts with "/p/" but cleans to "/x" and is refused.
  const QString resolved = QDir::cleanPath(g_portableFolder + '/' + value);
  return insidePortableFolder(resolved) ? resolved : defaultValue;
}

int readSettingBinary(QSettings *store, const char *key, void *buffer, unsigned bufferSize) {
  if (store == nullptr || key == nullptr)
    return 0;
  try {
    const QString name = keyText(key);
    if (!store->contains(name))
      return 0;
    const QVariant value = store->value(name);
    if (value.type() != QVariant::ByteArray && !value.canConvert<QByteArray>())
      return -1;
    const QByteArray bytes = value.toByteArray();
    // The stored array ends with the extra zero byte; an empty one holds nothing at all.
    if (bytes.isEmpty())
      return 0;
    // Five stored bytes hold four of data; a buffer of three gets three, with no sign of the cut.
    // The empty test above keeps the subtraction from wrapping to a huge count.
    const unsigned stored = static_cast<unsigned>(bytes.size() - 1);
    const unsigned count = std::min(bufferSize, stored);
    if (count > 0 && buffer != nullptr)
      std::memcpy(buffer, bytes.constData(), count);
    return buffer != nullptr ? static_cast<int>(count) : 0;
  } catch (const std::exception &) {
    return -1;
  }
}

bool writeSettingInt(QSettings *store, const char *key, int value) {
  return storeValue(store, key, QVariant(value));
}

bool writeSettingBool(QSettings *store, const char *key, bool value) {
  return writeSettingInt(store, key, value ? 1 : 0);
}

bool writeSettingString(QSettings *store, const char *key, const QString &value) {
  return storeValue(store, key, QVariant(value));
}

bool writeSettingPath(QSettings *store, const char *key, const QString &path) {
  QString stored = path;
  if (store != nullptr && store == g_portableStore && QDir::isAbsolutePath(path)) {
    const QString clean = QDir::cleanPath(path);
    // With folder "/p", "/p/a/b" is stored as "a/b". The folder itself needs ".", because
    // readSettingPath returns an empty value unresolved.
    if (insidePortableFolder(clean))
      stored = clean == g_portableFolder ? QStringLiteral(".") : QDir(g_portableFolder).relativeFilePath(clean);
  }
  return writeSettingString(store, key, QDir::toNativeSeparators(stored));
}

bool writeSettingBinary(QSettings *store, const char *key, const void *bytes, unsigned byteCount) {
  // QByteArray holds at most INT_MAX bytes, the extra zero byte included.
  if ((bytes == nullptr && byteCount > 0) || byteCount >= static_cast<unsigned>(INT_MAX))
    return false;
  // Zero-filled one byte longer than the data, so the copy leaves the last byte zero and even an
  // empty value is stored as one byte.
  QByteArray value(static_cast<int>(byteCount) + 1, '\0');
  if (byteCount > 0)
    std::memcpy(value.data(), bytes, byteCount);
  return storeValue(store, key, QVariant(value));
}
