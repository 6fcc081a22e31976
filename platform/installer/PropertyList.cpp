// XML property-list reader and writer over QXmlStreamReader/QXmlStreamWriter.
#include "platform/installer/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plist {
namespace {

// Reads the value element the reader stands on (a StartElement) up to its EndElement.
bool readValue(QXmlStreamReader &xml, int depth, QVariant *out) {
  // The root value has depth 1 and each dict or array adds one. The limit bounds the recursion,
  // and with it the stack that a deeply nested document can use.
  if (depth > kMaxPropertyListDepth) {
    return false;
  }
  const QStringRef name = xml.name();
  if (name == QLatin1String("dict")) {
    QVariantMap map;
    // The loop ends at the closing tag of the dict, but also on a parse error; hence the
    // hasError() check after it.
    while (xml.readNextStartElement()) {
      if (xml.name() != QLatin1String("key")) {
        return false;
      }
      // This leaves the reader on the closing key tag, so the next start element is the value. If
      // the dict closes there instead, the key has no value and the read fails.
      const QString key = xml.readElementText();
      if (xml.hasError() || !xml.readNextStartElement()) {
        return false; // a key without its value
      }
      QVariant item;
      if (!readValue(xml, depth + 1, &item)) {
        return false;
      }
      // A repeated key replaces the earlier value, so the last one wins.
      map.insert(key, item);
    }
    *out = map;
    return !xml.hasError();
  }
  if (name == QLatin1String("array")) {
    QVariantList list;
    while (xml.readNextStartElement()) {
      QVariant item;
      if (!readValue(xml, depth + 1, &item)) {
        return false;
      }
      list.append(item);
    }
    *out = list;
    return !xml.hasError();
  }
  if (name == QLatin1String("true") || name == QLatin1String("false")) {
    // Decided before readElementText() moves the reader on, because `name` only refers to text
    // held by the reader.
    const bool value = name == QLatin1String("true");
    const QString text = xml.readElementText();
    if (xml.hasError() || !text.trimmed().isEmpty()) {
      return false;
    }
    *out = value;
    return true;
  }
  // A real copy is needed here: the next line advances the reader, and the comparisons below still
  // need the element's name.
  const QString element = name.toString();
  const QString text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
  if (xml.hasError()) {
    return false;
  }
  bool ok = false;
  if (element == QLatin1String("string")) {
    *out = text;
    return true;
  }
  if (element == QLatin1String("integer")) {
    // Text that is not a decimal number, or lies outside the signed 64-bit range, sets `ok` to
    // false and fails the whole read.
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (ok) {
      *out = value;
    }
    return ok;
  }
  if (element == QLatin1String("real")) {
    const double value = text.trimmed().toDouble(&ok);
    if (ok) {
      *out = value;
    }
    return ok;
  }
  if (element == QLatin1String("date")) {
    // Dates are kept in UTC: "2024-01-02T03:04:05+02:00" becomes 01:04:05 UTC on the same day.
    QDateTime value = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (!value.isValid()) {
      return false;
    }
    *out = value.toUTC();
    return true;
  }
  if (element == QLatin1String("data")) {
    QByteArray compact = text.toLatin1();
    // The strict decoding below stops at white space, yet the data is usually wrapped and
    // indented. simplified() turns each run of it into one space and the replacement drops those:
    // "AQ\n\tID" becomes "AQID", the bytes 1, 2, 3.
    compact = compact.simplified().replace(' ', QByteArray());
    const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
      return false;
    }
    *out = *decoded;
    return true;
  }
  return false;
}

// A failure returns at once and leaves started elements open, so the caller has to discard what
// was written so far.
bool writeValue(QXmlStreamWriter &xml, const QVariant &value, int depth) {
  if (depth > kMaxPropertyListDepth) {
    return false;
  }
  // The cast lets the QVariant type be compared with QMetaType's constants, which belong to a
  // different enum.
  switch (static_cast<int>(value.type())) {
  case QMetaType::QVariantMap: {
    xml.writeStartElement(QStringLiteral("dict"));
    const QVariantMap map = value.toMap();
    // QVariantMap iterates in key order, so equal maps give the same text whatever the order of
    // insertion.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
      xml.writeTextElement(QStringLiteral("key"), it.key());
      if (!writeValue(xml, it.value(), depth + 1)) {
        return false;
      }
    }
    xml.writeEndElement();
    return true;
  }
  case QMetaType::QVariantList:
  case QMetaType::QStringList: {
    xml.writeStartElement(QStringLiteral("array"));
    for (const QVariant &item : value.toList()) {
      if (!writeValue(xml, item, depth + 1)) {
        return false;
      }
    }
    xml.writeEndElement();
    return true;
  }
  case QMetaType::QString:
    xml.writeTextElement(QStringLiteral("string"), value.toString());
    return true;
  case QMetaType::Bool:
    xml.writeEmptyElement(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    return true;
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::LongLong:
  case QMetaType::Long:
  case QMetaType::Short:
    xml.writeTextElement(QStringLiteral("integer"), QString::number(value.toLongLong()));
    return true;
  // Kept apart from the signed types because toLongLong() would turn a value above 2^63-1
  // negative.
  case QMetaType::ULongLong:
    xml.writeTextElement(QStringLiteral("integer"), QString::number(value.toULongLong()));
    return true;
  case QMetaType::Double:
  case QMetaType::Float:
    // 17 significant digits bring every double back unchanged.
    xml.writeTextElement(QStringLiteral("real"), QString::number(value.toDouble(), 'g', 17));
    return true;
  case QMetaType::QDateTime:
    // This format has no fraction of a second, so milliseconds are dropped on writing.
    xml.writeTextElement(QStringLiteral("date"), value.toDateTime().toUTC().toString(Qt::ISODate));
    return true;
  case QMetaType::QByteArray:
    xml.writeTextElement(QStringLiteral("data"), QString::fromLatin1(value.toByteArray().toBase64()));
    return true;
  // An invalid QVariant ends up here as well, so one such item anywhere in the tree makes the
  // whole write fail.
  default:
    return false;
  }
}

} // namespace

bool read(const QByteArray &bytes, QVariant *value) {
  if (bytes.startsWith("bplist")) {
    return false; // the binary form is not read here
  }
  QXmlStreamReader xml(bytes);
  // The root must be plist, and the second step moves onto its first child, where readValue()
  // expects the reader to stand. An empty plist fails here.
  if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist") || !xml.readNextStartElement()) {
    return false;
  }
  QVariant result;
  if (!readValue(xml, 1, &result)) {
    return false;
  }
  // Only the closing plist tag may follow the one value.
  if (xml.readNextStartElement() || xml.hasError()) {
    return false;
  }
  // Reads the rest of the document so that an error after the value, such as a missing closing
  // tag, is still found. `value` is assigned only after that, so a failed read leaves it
  // untouched.
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.tokenType() == QXmlStreamReader::StartElement) {
      return false;
    }
  }
  if (xml.hasError()) {
    return false;
  }
  *value = result;
  return true;
}

bool readFile(const QString &path, QVariant *value) {
  // Opened without blocking and checked to be a regular file: a pipe in the list's place would wait
  // for a writer for ever.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  QFile file;
  struct stat info {};
  // Until QFile has opened the descriptor it is not QFile's to close, so each failure in this
  // condition closes it by hand. After success, AutoCloseHandle closes it together with `file`.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxPropertyListBytes ||
      !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  // The file may grow after the size check; the bound keeps the read to at most one byte over the
  // limit.
  return read(file.read(kMaxPropertyListBytes + 1), value);
}

QByteArray write(const QVariant &value) {
  QByteArray bytes;
  QXmlStreamWriter xml(&bytes);
  xml.setAutoFormatting(true);
  xml.setAutoFormattingIndent(-1); // one tab per level
  xml.writeStartDocument();
  xml.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
  xml.writeStartElement(QStringLiteral("plist"));
  xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
  // An empty result is the failure signal that writeFile() tests for; a successful write always
  // holds at least the document header.
  if (!writeValue(xml, value, 1)) {
    return QByteArray();
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  return bytes;
}

bool writeFile(const QString &path, const QVariant &value) {
  const QByteArray bytes = write(value);
  if (bytes.isEmpty()) {
    return false;
  }
  // QSaveFile writes to a temporary file and replaces `path` only in commit(). When an earlier
  // step fails, commit() is not reached and the existing file keeps its content.
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace plist
