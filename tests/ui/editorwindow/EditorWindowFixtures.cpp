// The editor window's test set-up.
#include "tests/ui/editorwindow/EditorWindowFixtures.h"

#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/PluginEnvironment.h"
#include "task/ZITask.h"
#include "tests/support/NoisePlanes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <algorithm>

namespace editorwindowtests {

// Gives the window tests a version comparison, replacement settings, noise-filled tasks and ways
// to pump events. A WindowScope swaps its own options, store and services into the process-wide
// places and its destructor puts the earlier ones back, so scopes must end in reverse order. Tests
// build a task inside a scope, then pump events or wait for its thread to end.
int FakeUpdateServices::compareVersions(const QString &a, const QString &b, bool &error) {
  const QStringList left = a.split(QLatin1Char('.'));
  const QStringList right = b.split(QLatin1Char('.'));
  error = left.size() != right.size();
  for (int i = 0; !error && i < left.size(); ++i) {
    bool okLeft = false, okRight = false;
    // Parts compare as numbers, so "8.10.0" against "8.9.0" gives 10 - 9 = 1. The first difference
    // decides, and later parts are not checked.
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

WindowScope::~WindowScope() {
  globalOptions = previousOptions;
  userSettings = previousStore;
  setUpdateServices(previousServices);
}

std::unique_ptr<ZITask> makeTask(int width, int height, bool built) {
  auto task = std::make_unique<ZITask>();
  if (width > 0 && height > 0) {
    EXPECT_TRUE(task->source->allocate(width, height, kSampleUInt8, false, false, false));
    GaussianNoise noise(7);
    for (int p = 0; p < 3; ++p) {
      auto *plane = static_cast<uint8_t *>(task->source->planes[p]);
      // Clamping comes before the cast because converting an out-of-range float to a byte is
      // undefined.
      for (int64_t i = 0; i < int64_t{width} * height; ++i)
        plane[i] = static_cast<uint8_t>(std::clamp(128.0f + 4.0f * noise.next() + 0.5f, 0.0f, 255.0f));
    }
    task->source->updateChecksum();
  }
  task->profile->built = built ? 1 : 0;
  return task;
}

void runPostedEvents() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    // Deferred deletes need their own call, as processEvents does not deliver them outside a
    // running event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

bool waitUntilIdle(ZITask &task) {
  QElapsedTimer guard;
  guard.start();
  // Generous: the sanitizer trees run the engine many times slower.
  while (task.thread != nullptr && guard.elapsed() < 600000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  runPostedEvents();
  // Read again after the last events, whose handlers may change the thread; false also covers a
  // timeout.
  return task.thread == nullptr;
}

} // namespace editorwindowtests
