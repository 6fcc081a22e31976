// The settings files checked before the toolkit reads them, and the stores opened on them.
#include "host/core/SettingsStoreFile.h"

#include "engine/foundation/ErrorLog.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

const char kDamagedSuffix[] = ".damaged";

// One line of the toolkit's INI reader: it ends at a line break outside quotes, at an unquoted ';'
// (a ';' opening a line comments the whole line out), and a backslash takes the next byte with it.
struct IniLine {
  int start = 0;
  int length = 0;
  int equals = -1;
};

bool nextIniLine(const QByteArray &data, int &pos, IniLine &line) {
  const int size = data.size();
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  bool inQuotes = false;
  line.equals = -1;
  line.start = pos;
  while (line.start < size && isSpace(data.at(line.start)))
    ++line.start;
  int i = line.start;
  while (i < size) {
    const char c = data.at(i++);
    if (c == '=') {
      if (!inQuotes && line.equals == -1)
        line.equals = i - 1;
    } else if (c == '\n' || c == '\r') {
      if (i == line.start + 1) {
        ++line.start;
      } else if (!inQuotes) {
        --i;
        break;
      }
    } else if (c == '\\') {
      if (i < size) {
        const char next = data.at(i++);
        if (i < size) {
          const char after = data.at(i);
          if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
            ++i;
        }
      }
    } else if (c == '"') {
      inQuotes = !inQuotes;
    } else if (c == ';') {
      if (i == line.start + 1) {
        while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
          ++i;
        line.start = i;
      } else if (!inQuotes) {
        --i;
        break;
      }
    }
  }
  pos = i;
  line.length = i - line.start;
  return line.length > 0;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

/// Whether an unescaped element starts the way the toolkit's stream-typed values do.
bool isStreamElement(const std::u16string &element) {
  static const std::u16string kVariant = u"@Variant(", kDateTime = u"@DateTime(";
  return element.compare(0, kVariant.size(), kVariant) == 0 || element.compare(0, kDateTime.size(), kDateTime) == 0;
}

/// Unescapes the value bytes [from, to) as the toolkit does (quotes, "\x" and octal escapes that keep
/// the low 16 bits, the C escapes, unquoted commas splitting a list) and tests every element.
/// Trailing blanks are not cut: the test looks only at how an element starts.
bool valueHoldsStreamElement(const QByteArray &data, int from, int to) {
  std::u16string element;
  bool inQuotes = false;
  auto skipBlanks = [&](int i) {
    while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
      ++i;
    return i;
  };
  int i = skipBlanks(from);
  while (i < to) {
    const char c = data.at(i);
    if (c == '\\') {
      if (++i >= to)
        break;
      const char e = data.at(i++);
      static const char kCodes[] = "abfnrtv\"?'\\";
      static const char kValues[] = "\a\b\f\n\r\t\v\"?'\\";
      if (const char *code = std::char_traits<char>::find(kCodes, sizeof kCodes - 1, e)) {
        element += static_cast<char16_t>(kValues[code - kCodes]);
      } else if (e == 'x' && i < to && isHexDigit(data.at(i))) {
        uint32_t value = 0;
        while (i < to && isHexDigit(data.at(i)))
          value = (value << 4) + static_cast<uint32_t>(hexValue(data.at(i++)));
        element += static_cast<char16_t>(value & 0xFFFF);
      } else if (e >= '0' && e <= '7') {
        uint32_t value = static_cast<uint32_t>(e - '0');
        while (i < to && data.at(i) >= '0' && data.at(i) <= '7')
          value = (value << 3) + static_cast<uint32_t>(data.at(i++) - '0');
        element += static_cast<char16_t>(value & 0xFFFF);
      } else if ((e == '\n' || e == '\r') && i < to && (data.at(i) == '\n' || data.at(i) == '\r') && data.at(i) != e) {
        ++i; // an escaped line break of two bytes; any other escaped byte is dropped
      }
    } else if (c == '"') {
      ++i;
      inQuotes = !inQuotes;
      if (!inQuotes)
        i = skipBlanks(i);
    } else if (c == ',' && !inQuotes) {
      if (isStreamElement(element))
        return true;
      element.clear();
      i = skipBlanks(i + 1);
    } else {
      element += static_cast<char16_t>(static_cast<unsigned char>(c));
      ++i;
    }
  }
  return isStreamElement(element);
}

/// Renames `path` aside, replacing an older damaged copy that is not a folder.
bool setAside(const QByteArray &path) {
  const QByteArray target = path + kDamagedSuffix;
  if (::rename(path.constData(), target.constData()) == 0)
    return true;
  struct stat older {};
  if (::lstat(target.constData(), &older) != 0 || S_ISDIR(older.st_mode) || ::unlink(target.constData()) != 0)
    return false;
  return ::rename(path.constData(), target.constData()) == 0;
}

} // namespace

bool iniHoldsStreamValue(const QByteArray &bytes) {
  int pos = 0;
  // The toolkit skips a UTF-8 byte-order mark; the escapes and ASCII read the same either way.
  if (bytes.startsWith("\xEF\xBB\xBF"))
    pos = 3;
  IniLine line;
  while (nextIniLine(bytes, pos, line)) {
    if (bytes.at(line.start) == '[' || line.equals < 0)
      continue; // a section header, a comment or a line without a value
    if (valueHoldsStreamElement(bytes, line.equals + 1, line.start + line.length))
      return true;
  }
  return false;
}

QString settingsFileFault(const QString &path) {
  const QByteArray name = QFile::encodeName(path);
  // Non-blocking, so that a named pipe does not wait for a writer; fstat tells it from a file.
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A missing or unreadable file is one the toolkit treats as empty; anything else that exists
    // but cannot be opened like a file is set aside.
    struct stat status {};
    if (::stat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode))
      return QStringLiteral("is not a regular file");
    return QString();
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    return QStringLiteral("is not a regular file");
  if (status.st_size > kMaxSettingsFileBytes)
    return QStringLiteral("is larger than %1 MiB").arg(kMaxSettingsFileBytes >> 20);
  QByteArray bytes(static_cast<int>(status.st_size), '\0');
  qint64 done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    done += got;
  }
  bytes.truncate(static_cast<int>(done));
  if (iniHoldsStreamValue(bytes))
    return QStringLiteral("holds a stream-typed value");
  return QString();
}

QSettings *openCheckedStore(const QString &path, QSettings::Format format) {
  const QString fault = settingsFileFault(path);
  if (!fault.isEmpty()) {
    const bool movedAside = setAside(QFile::encodeName(path));
    const QString line = movedAside ? QStringLiteral("The settings file %1 %2; it was set aside as %1%3 and the "
                                                     "defaults are used.")
                                          .arg(path, fault, QLatin1String(kDamagedSuffix))
                                    : QStringLiteral("The settings file %1 %2 and cannot be set aside; the defaults "
                                                     "are used.")
                                          .arg(path, fault);
    writeErrorLog(line.toUtf8().constData());
    if (!movedAside)
      return nullptr;
  }
  return new QSettings(path, format);
}

QString nativeStoreFile(QSettings::Scope scope, const QString &organisation, const QString &application) {
  // The toolkit says where a scope's files lie only through a store; one of a name no file has tells
  // it without opening any file of ours (a store of our own name would also open the organisation's
  // file and every system folder's, whatever they are).
  const QString probeOrganisation = QStringLiteral("zi-settings-location-probe");
  const QString probeApplication = QStringLiteral("probe");
  const QString tail = probeOrganisation + QLatin1Char('/') + probeApplication + QStringLiteral(".conf");
  const QString probeFile = QSettings(QSettings::NativeFormat, scope, probeOrganisation, probeApplication).fileName();
  if (!probeFile.endsWith(tail))
    return QString();
  return probeFile.left(probeFile.size() - tail.size()) + organisation + QLatin1Char('/') + application +
         QStringLiteral(".conf");
}
