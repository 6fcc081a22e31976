// Resource lookup of a plug-in's bundle.
#include "platform/installer/InstallerSection.h"

#include <QFileInfo>

QString Bundle::pathForResource(const QString &name) const {
  // An empty folder is refused too: joined with a name it would give "/name", a path at the
  // filesystem root.
  if (m_folder.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
      name == QLatin1String("..") || name.contains(QChar(0))) {
    return QString();
  }
  const QString path = m_folder + QLatin1Char('/') + name;
  return QFileInfo(path).isFile() ? path : QString();
}
