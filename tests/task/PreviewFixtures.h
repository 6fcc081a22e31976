// Shared pieces of the preview tests: a task over a small noisy source, a signal log, waiting.
#pragma once

#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "task/ZIPreview.h"
#include "task/ZITask.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/task/EngineThreadFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <functional>
#include <string>
#include <vector>

/// Records a preview's signals in order: "ready", "finished 1 <stamp>", "running", and the
/// progress values apart.
class PreviewSignalLog : public QObject {
public:
  explicit PreviewSignalLog(ZIPreview &preview) {
    QObject::connect(&preview, &ZIPreview::readyToStartPreview, this, [this] { names.push_back("ready"); });
    QObject::connect(&preview, &ZIPreview::finishedFilterPreview, this, [this](Bool ok, Uint32 stamp) {
      names.push_back("finished " + std::to_string(int(bool(ok))) + " " + std::to_string(uint32_t(stamp)));
    });
    QObject::connect(&preview, &ZIPreview::isRunningChanged, this, [this] { names.push_back("running"); });
    QObject::connect(&preview, &ZIPreview::progressChanged, this, [this](float p) { progress.push_back(p); });
  }
  /// The "finished" entries.
  std::vector<std::string> finished() const {
    std::vector<std::string> r;
    for (const std::string &n : names)
      if (n.rfind("finished", 0) == 0)
        r.push_back(n);
    return r;
  }
  std::vector<std::string> names;
  std::vector<float> progress;
};

/// Delivers events until `done` holds (generous for the sanitizer trees); false on time-out.
inline bool waitUntil(const std::function<bool()> &done) {
  QElapsedTimer guard;
  guard.start();
  while (!done() && guard.elapsed() < 600000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return done();
}

/// "finished 1 <stamp>".
inline std::string finishedOk(uint32_t stamp) {
  return "finished 1 " + std::to_string(stamp);
}

/// A task whose source is a fixed-seed noisy `width` x `height` image of `type` (grey when asked),
/// with a measured YCrCb profile as its working profile.
struct PreviewTask {
  PreviewTask(int64_t width = 256, int64_t height = 192, SampleType type = kSampleUInt16, bool grey = false) {
    makeSyntheticImage(*task.source, width, height, type, grey, false, 3);
    task.source->updateChecksum();
    task.profile->copyFrom(sharedMeasuredProfile());
  }
  uint32_t stamp() const { return task.source->contentStamp; }
  ZITask task;
};
