// The payload copy and its journal.
#include "apps/installerhost/PayloadCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies a payload folder into the target and records its changes so that a failed run can be
// taken back. makePayloadFolders makes the missing part of the target path, then copyPayloadTree
// walks the source and moves a file that is in the way aside before writing the new one. The
// journal keeps its entries in the order of the changes: undo() goes through them backwards,
// commit() deletes the saved originals. A function that fails sets `error` and leaves its partial
// work in place, so the caller has to call undo().
QString systemReason(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray encoded(const QString &path) {
  return QFile::encodeName(path);
}

// Copies one file; the new file is in the journal from its creation on, so a cut copy is removed too.
bool copyFile(const QString &from, const QString &to, InstallJournal &journal, QString &error) {
  QFile source(from);
  if (!source.open(QIODevice::ReadOnly)) {
    error = from + QStringLiteral(": ") + source.errorString();
    return false;
  }
  QFile target(to);
  // NewOnly refuses a path that is already taken, so nothing is overwritten; copyPayloadTree has
  // moved an older file aside before.
  if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    error = to + QStringLiteral(": ") + target.errorString();
    return false;
  }
  // Recorded only after the open succeeded: an entry for a file that someone else made would let
  // undo() delete it.
  journal.created(to);
  constexpr qint64 kChunk = 256 * 1024; // a few reads per plug-in, little memory
  // A file of 600 KiB is read in pieces of 256, 256 and 88 KiB.
  while (!source.atEnd()) {
    const QByteArray bytes = source.read(kChunk);
    if (bytes.isEmpty() && source.error() != QFileDevice::NoError) {
      error = from + QStringLiteral(": ") + source.errorString();
      return false;
    }
    if (target.write(bytes) != bytes.size()) {
      error = to + QStringLiteral(": ") + target.errorString();
      return false;
    }
  }
  // Writes are buffered, so a full disk may show up only at the flush. The permissions are copied
  // because a new file would lack the source's execute bits.
  if (!target.flush() || !target.setPermissions(source.permissions())) {
    error = to + QStringLiteral(": ") + target.errorString();
    return false;
  }
  return true;
}

// Makes `folder` a folder of the run, or takes the folder already there; anything else is in the way.
bool readyFolder(const QString &folder, InstallJournal &journal, QString &error) {
  const QByteArray path = encoded(folder);
  // Making the folder without looking first shows whether it is the run's own. One that was
  // already there gets no entry, so undo() does not touch it.
  if (::mkdir(path.constData(), 0755) == 0) {
    journal.created(folder);
    return true;
  }
  // Kept at once, because the calls below can overwrite errno.
  const int reason = errno;
  struct stat info {};
  // lstat does not follow links, so a link to a folder is refused and the payload is not written
  // to wherever it leads.
  if (reason == EEXIST && ::lstat(path.constData(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      return true;
    }
    error = folder + (S_ISLNK(info.st_mode) ? QStringLiteral(": a symbolic link is in the folder's place")
                                            : QStringLiteral(": a file is in the folder's place"));
    return false;
  }
  error = folder + QStringLiteral(": ") + systemReason(reason);
  return false;
}

} // namespace

// The empty second text marks an entry with no original to bring back. To be called once the path
// exists, because undo() removes what it finds there.
void InstallJournal::created(const QString &path) {
  m_entries.push_back({path, QString()});
}

bool InstallJournal::setAside(const QString &path, QString *why) {
  const QFileInfo info(path);
  // The saved name stays in the same folder, so the rename never crosses file systems. For /t/a.so
  // and process 42 it is /t/.a.so.saved-42.0, or the same with .1 when that is taken.
  const QString stem = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".saved-") +
                       QString::number(::getpid()) + QLatin1Char('.');
  QString saved;
  // exists() follows links and is false for a broken one, hence the separate link test.
  for (int n = 0; saved.isEmpty() || QFileInfo::exists(saved) || QFileInfo(saved).isSymLink(); ++n) {
    saved = stem + QString::number(n); // a free name: rename would replace a file left there
  }
  if (::rename(encoded(path).constData(), encoded(saved).constData()) != 0) {
    if (why) {
      *why = path + QStringLiteral(": ") + systemReason(errno);
    }
    return false;
  }
  // This entry precedes the one for the new file, so undo() removes the new file first and then
  // moves the original back.
  m_entries.push_back({path, saved});
  return true;
}

void InstallJournal::undo() {
  // Backwards, so files go before the folder that holds them; rmdir removes only an empty folder.
  // For a replaced file the later entry deletes the copy, then the earlier one finds the path free
  // and renames the original into it.
  for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
    const QByteArray path = encoded(it->path);
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0) {
      // Only what the run made is here: files, and folders already emptied by the entries after them.
      S_ISDIR(info.st_mode) ? ::rmdir(path.constData()) : ::unlink(path.constData());
    }
    if (!it->saved.isEmpty()) {
      ::rename(encoded(it->saved).constData(), path.constData());
    }
  }
  // Emptied so that a second undo() or a later commit() has nothing to act on.
  m_entries.clear();
}

void InstallJournal::commit() {
  // Entries without a saved name are new files and folders, which simply stay.
  for (const Entry &entry : m_entries) {
    if (!entry.saved.isEmpty()) {
      ::unlink(encoded(entry.saved).constData());
    }
  }
  m_entries.clear();
}

bool makePayloadFolders(const QString &folder, InstallJournal &journal, QString &error) {
  QStringList missing;
  // Climbs until something exists. With only /a present, /a/b/c collects /a/b and /a/b/c. A broken
  // link also ends the climb, since something is in that place.
  for (QString at = QDir::cleanPath(folder); !QFileInfo::exists(at) && !QFileInfo(at).isSymLink();
       at = QFileInfo(at).absolutePath()) {
    // Parents go to the front, because mkdir makes one level at a time.
    missing.prepend(at);
  }
  for (const QString &at : missing) {
    if (!readyFolder(at, journal, error)) {
      return false;
    }
  }
  return true;
}

bool copyPayloadTree(const QString &source, const QString &destination, InstallJournal &journal, int &files,
                     QString &error, std::ostream &out) {
  if (!readyFolder(destination, journal, error)) {
    return false;
  }
  const QFileInfoList entries =
      QDir(source).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
  for (const QFileInfo &entry : entries) {
    const QString to = destination + QLatin1Char('/') + entry.fileName();
    // Asked first, because isDir() and isFile() follow links: a linked folder would otherwise be
    // copied as a real one, and a link to a parent would never end.
    if (entry.isSymLink()) {
      out << "payload: skipped link " << entry.filePath().toUtf8().constData() << "\n";
    } else if (entry.isDir()) {
      if (!copyPayloadTree(entry.filePath(), to, journal, files, error, out)) {
        return false;
      }
    } else if (entry.isFile()) {
      const QFileInfo there(to);
      // A real folder is refused, while a link to a folder is moved aside as the link it is.
      if (there.isDir() && !there.isSymLink()) {
        error = to + QStringLiteral(": a folder is in the file's place");
        return false;
      }
      // A broken link does not count as existing but would still make the creation of the new file
      // fail, so it is moved aside too.
      if ((there.exists() || there.isSymLink()) && !journal.setAside(to, &error)) {
        return false;
      }
      if (!copyFile(entry.filePath(), to, journal, error)) {
        return false;
      }
      // Adds up over the nested calls, so the caller starts it at 0; folders and skipped entries
      // are not counted.
      ++files;
    } else {
      out << "payload: skipped " << entry.filePath().toUtf8().constData() << " (not a regular file)\n";
    }
  }
  return true;
}
