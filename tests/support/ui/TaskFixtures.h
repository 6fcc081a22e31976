// Tasks of the page and window tests: a noisy source, the engine's own profile build, and the waits for the
// task's engine thread and the posted events.
#pragma once

#include <QRect>

#include <cstdint>
#include <memory>

class ZITask;

namespace uitestsupport {

/// A task over an 8-bit colour source of seeded noise around 128 (sigma 4); 0 x 0 gives no pixels.
std::unique_ptr<ZITask> makeNoiseTask(int64_t width, int64_t height, uint32_t seed = 1);
/// Runs posted events (and deferred deletes) a few times.
void runPostedEvents();
/// Runs events until the task's engine thread is gone; false after a generous time limit.
bool waitUntilIdle(ZITask &task);
/// Builds the working profile on the task's source area (a real engine run on the toolkit's loop).
bool buildProfileOn(ZITask &task, const QRect &area);

} // namespace uitestsupport
