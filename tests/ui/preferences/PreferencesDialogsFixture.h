// The dialog tests' pieces: fake screens, a recording desktop opener and a settings store of their own.
#pragma once

#include "ui/widgets/ScreenUtilities.h"

#include <QRect>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QVector>

#include <memory>
#include <vector>

namespace preferencestests {

/// Two screens side by side: 1920 x 1080 (primary) and 1280 x 1024 to its right; installed for the
/// object's lifetime.
class TwoScreens final : public ScreenSeam {
public:
  TwoScreens();
  ~TwoScreens() override;
  QVector<ScreenArea> screens() const override;
  int primaryIndex() const override { return 0; }
  static QRect first() { return QRect(0, 0, 1920, 1080); }
  static QRect second() { return QRect(1920, 0, 1280, 1024); }
};

/// Records every URL handed to the system for its lifetime and reports it taken.
class RecordingOpener {
public:
  RecordingOpener();
  ~RecordingOpener();
  static std::vector<QUrl> &opened();
};

/// A settings store in a folder of its own as `userSettings` for the object's lifetime.
class SettingsScope {
public:
  SettingsScope();
  ~SettingsScope();
  QSettings &store() { return *m_store; }

private:
  QTemporaryDir m_folder;
  std::unique_ptr<QSettings> m_store;
  QSettings *m_previous;
};

} // namespace preferencestests
