// Where the user-interface tests write their screenshots.
#pragma once

#include <QDir>
#include <QLatin1Char>
#include <QString>

/// The file `name` in `folder` below the binary's screenshot folder (its path definition
/// ZI_SCREENSHOT_DIR), the folder made if missing.
inline QString screenshotPath(const QString &folder, const QString &name) {
  const QString dir = QString::fromUtf8(ZI_SCREENSHOT_DIR) + QLatin1Char('/') + folder;
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}
