// Tasks of the page and window tests.
#include "tests/support/ui/TaskFixtures.h"

#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "task/ZITask.h"
#include "tests/support/NoisePlanes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace uitestsupport {

// Makes tasks over noisy images and runs their engine work to its end inside a test. A profile
// build is started and then waited for while events are handled on the calling thread, followed by
// a few rounds for events still posted. An empty size gives a task whose source is left
// unallocated.
std::unique_ptr<ZITask> makeNoiseTask(int64_t width, int64_t height, uint32_t seed) {
  auto task = std::make_unique<ZITask>();
  if (width <= 0 || height <= 0)
    return task;
  EXPECT_TRUE(task->source->allocate(width, height, kSampleUInt8, false, false, false));
  GaussianNoise noise(seed);
  for (int p = 0; p < 3; ++p) {
    auto *plane = static_cast<uint8_t *>(task->source->planes[p]);
    // Adding 0.5 before the cast rounds to nearest: noise of 1.2 gives 132.8 + 0.5, stored as 133.
    // The generator runs on from plane to plane.
    for (int64_t i = 0; i < width * height; ++i)
      plane[i] = static_cast<uint8_t>(std::clamp(128.0f + 4.0f * noise.next() + 0.5f, 0.0f, 255.0f));
  }
  task->source->updateChecksum();
  return task;
}

void runPostedEvents() {
  // Handling one event may post another or ask for a delete, so a single round may not be enough.
  // Deferred deletes are sent by type because plain event processing can leave them waiting.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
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
  return task.thread == nullptr;
}

bool buildProfileOn(ZITask &task, const QRect &area) {
  task.startBuildProfile(task.source.get(), area.left(), area.top(), area.width(), area.height(), true);
  // The result is read only once the engine thread is gone; a timeout counts as failure.
  return waitUntilIdle(task) && task.profile->built != 0;
}

} // namespace uitestsupport
