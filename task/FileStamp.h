// The identity of a file on disk: creation time, modification time and size.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

/// Tells whether a file changed since it was noted. A plain value; a missing file gives the cleared
/// stamp (null times, size 0).
struct FileStamp {
  QDateTime created;
  QDateTime modified;
  int64_t size = 0;

  /// The file system's values for `path`; the cleared stamp when it does not exist.
  static FileStamp fromPath(const QString &path);
  void clear() { *this = FileStamp(); }
  bool isCleared() const { return created.isNull() && modified.isNull() && size == 0; }
  bool operator==(const FileStamp &o) const { return created == o.created && modified == o.modified && size == o.size; }
  bool operator!=(const FileStamp &o) const { return !(*this == o); }
};
