// The identity of a file on disk: creation time, modification time and size.
#include "task/FileStamp.h"

#include <QFileInfo>

FileStamp FileStamp::fromPath(const QString &path) {
  FileStamp stamp;
  if (path.isEmpty())
    return stamp;
  const QFileInfo info(path);
  if (!info.exists())
    return stamp;
  stamp.created = info.birthTime();
  stamp.modified = info.lastModified();
  stamp.size = info.size();
  return stamp;
}
