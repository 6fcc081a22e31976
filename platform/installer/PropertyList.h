// XML property lists: the installer configuration's file format.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

/// Values map to dict QVariantMap, array QVariantList, string QString, true/false bool, integer qlonglong,
/// real double, date QDateTime (UTC), data QByteArray. Anything else (another element, a binary list,
/// bad numbers or dates, a dict key without its value, nesting deeper than kMaxPropertyListDepth, a file
/// larger than kMaxPropertyListBytes) makes the list unreadable. Thread-safe.
namespace plist {

/// Deeper nesting is no configuration, and the reader recurses once per level.
constexpr int kMaxPropertyListDepth = 64;
/// A configuration is a few kilobytes; this bounds what a damaged file can make us allocate.
constexpr qint64 kMaxPropertyListBytes = 16 * 1024 * 1024;

/// Parses `bytes`; false ("unreadable") leaves `value` unchanged.
bool read(const QByteArray &bytes, QVariant *value);
/// Reads the file at `path`; false when it is missing, too large or unreadable.
bool readFile(const QString &path, QVariant *value);
/// The XML text of `value`, or an empty array when it holds a type without a property-list form.
QByteArray write(const QVariant &value);
/// Writes `value` to `path` atomically; false when it cannot be written.
bool writeFile(const QString &path, const QVariant &value);

} // namespace plist
