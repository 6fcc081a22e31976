// The crossing between the toolkit's strings and the engine's byte strings, and small file-name helpers.
#pragma once

#include <QString>

#include <cstddef>
#include <string>

// Byte strings are in the local 8-bit encoding (UTF-8 once the environment is set up) and end at
// their first zero byte; toolkit strings end at their first zero character. Paths use "/" on both
// sides. Stateless and thread-safe.

std::string toStdString(const QString &text);
/// The path with native separators, then as toStdString; every path handed to the engine goes here.
std::string pathToStdString(const QString &path);
QString toQString(const std::string &text);
/// The same as toQString.
QString fromStdString(const std::string &text);
QString pathFromStdString(const std::string &path);

/// Index of the first zero byte of `buffer`, or `length` when there is none in the first `length` bytes.
size_t boundedStrLen(const char *buffer, size_t length);

/// Without one trailing "/".
QString removeTrailingSlash(const QString &path);
/// Without ".extension" when the path's suffix is `extension` ignoring case; else unchanged.
QString removeExtension(const QString &path, const QString &extension);
/// Unchanged when the suffix is `extension` ignoring case; else path + "." + extension.
QString ensureExtension(const QString &path, const QString &extension);
/// ensureExtension of the file-name part of `path`.
QString fileNameWithExtension(const QString &path, const QString &extension);
