// The editor window's test set-up.
#include "tests/support/ui/EditorWindowScope.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/core/PluginEnvironment.h"
#include "task/ZITask.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace uitestsupport {

// Swaps test-owned options, settings and update services in for the global ones and puts the old
// ones back afterwards. The fake version comparison works number by number, so 1.10 is above 1.9;
// unequal part counts or a non-numeric part reached before a difference set the error and return
// 0.
int FakeUpdateServices::compareVersions(const QString &a, const QString &b, bool &error) {
  const QStringList left = a.split(QLatin1Char('.'));
  const QStringList right = b.split(QLatin1Char('.'));
  error = left.size() != right.size();
  for (int i = 0; !error && i < left.size(); ++i) {
    bool okLeft = false, okRight = false;
    const int difference = left[i].toInt(&okLeft) - right[i].toInt(&okRight);
    error = !okLeft || !okRight;
    if (!error && difference != 0)
      return difference;
  }
  return 0;
}

WindowScope::WindowScope()
    : previousOptions(globalOptions), previousStore(userSettings), previousServices(setUpdateServices(&services)) {
  store = std::make_unique<QSettings>(folder.filePath(QStringLiteral("Settings.ini")), QSettings::IniFormat);
  options.m_numThreads = 8;
  options.m_checkForUpdates = false;
  options.m_matchingProfileDir = folder.path();
  globalOptions = &options;
  userSettings = store.get();
}

// Runs before the members are destroyed, so the globals stop pointing at them in time. Nested
// scopes must end in reverse order.
WindowScope::~WindowScope() {
  globalOptions = previousOptions;
  userSettings = previousStore;
  setUpdateServices(previousServices);
}

std::unique_ptr<ZITask> makeTask(int width, int height, bool built) {
  std::unique_ptr<ZITask> task = makeNoiseTask(width, height, 7);
  // Overwrites the flag either way, whatever makeNoiseTask left there.
  task->profile->built = built ? 1 : 0;
  return task;
}

} // namespace uitestsupport
