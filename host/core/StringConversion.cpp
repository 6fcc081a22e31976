// The crossing between the toolkit's strings and the engine's byte strings, and small file-name helpers.
#include "host/core/StringConversion.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace {

// Converts between the toolkit's UTF-16 strings and byte strings in the local 8-bit encoding, and
// adds or strips file-name suffixes. Both directions cut the text at its first zero, so whatever
// follows an embedded zero is dropped rather than carried across. The path variants add only a
// separator change to the plain conversions: to native on the way out, back to "/" on the way in.
// There is no shared state, and the extension helpers only edit text without looking at the disk.
QString upToZero(const QString &text) {
  const int zero = text.indexOf(QChar(0));
  return zero < 0 ? text : text.left(zero);
}

bool hasSuffix(const QString &path, const QString &extension) {
  // The dot check keeps an empty extension from matching a name that has no suffix at all.
  return QFileInfo(path).suffix().compare(extension, Qt::CaseInsensitive) == 0 &&
         path.endsWith(QLatin1Char('.') + extension, Qt::CaseInsensitive);
}

} // namespace

// The text is cut at its first zero character before encoding and the bytes are measured again
// afterwards, so the result never holds a zero byte.
std::string toStdString(const QString &text) {
  const QByteArray bytes = upToZero(text).toLocal8Bit();
  return std::string(bytes.constData(), boundedStrLen(bytes.constData(), static_cast<size_t>(bytes.size())));
}

std::string pathToStdString(const QString &path) {
  return toStdString(QDir::toNativeSeparators(path));
}

QString toQString(const std::string &text) {
  const size_t length = boundedStrLen(text.data(), text.size());
  return QString::fromLocal8Bit(text.data(), static_cast<int>(length));
}

QString fromStdString(const std::string &text) {
  return toQString(text);
}

QString pathFromStdString(const std::string &path) {
  return QDir::fromNativeSeparators(toQString(path));
}

// Never reads past `length`, so the buffer needs no terminator. The bytes "ab\0c" with length 4
// give 2, "abcd" with length 4 gives 4, and a null buffer gives 0.
size_t boundedStrLen(const char *buffer, size_t length) {
  if (buffer == nullptr) {
    return 0;
  }
  const void *zero = std::memchr(buffer, 0, length);
  return zero == nullptr ? length : static_cast<size_t>(static_cast<const char *>(zero) - buffer);
}

QString removeTrailingSlash(const QString &path) {
  return path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

// The extra 1 removes the dot: "a/b.DNP" with "dnp" keeps 7 - 3 - 1 = 3 characters, "a/b".
QString removeExtension(const QString &path, const QString &extension) {
  return hasSuffix(path, extension) ? path.left(path.size() - extension.size() - 1) : path;
}

QString ensureExtension(const QString &path, const QString &extension) {
  return QFileInfo(path).suffix().compare(extension, Qt::CaseInsensitive) == 0 ? path
                                                                                : path + QLatin1Char('.') + extension;
}

QString fileNameWithExtension(const QString &path, const QString &extension) {
  return ensureExtension(QFileInfo(path).fileName(), extension);
}
