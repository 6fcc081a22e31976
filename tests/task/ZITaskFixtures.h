// Shared pieces of the task tests: a signal log of one task, the options record, file fixtures.
#pragma once

#include "engine/foundation/Image.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "host/core/ZoltImageOptions.h"
#include "task/ZITask.h"
#include "tests/support/ExifBlockBuilder.h"
#include "tests/support/ProfileFixtures.h"
#include "tests/support/TiffFixtureWriter.h"

#include <QFile>
#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

/// Records the task's signals in arrival order as short texts ("profile 1 0 1 0 1", "added 1" ...).
/// A context object: its connections end with it.
class TaskSignalLog : public QObject {
public:
  explicit TaskSignalLog(ZITask &task) {
    auto b = [](Bool v) { return v ? std::string(" 1") : std::string(" 0"); };
    QObject::connect(&task, &ZITask::profileChanged, this,
                     [this, b](ZITask *, Bool d, Bool n, Bool l, Bool m, Bool dev) {
                       add("profile" + b(d) + b(n) + b(l) + b(m) + b(dev));
                     });
    QObject::connect(&task, &ZITask::presetChanged, this, [this, b](ZITask *, Bool d, Bool n, Bool l, Bool m) {
      add("preset" + b(d) + b(n) + b(l) + b(m));
    });
    QObject::connect(&task, &ZITask::presetHistoryChanged, this, [this](ZITask *) { add("history"); });
    QObject::connect(&task, &ZITask::presetVariantActivated, this, [this](ZITask *, int prev, int idx) {
      add("activated " + std::to_string(prev) + " " + std::to_string(idx));
    });
    QObject::connect(&task, &ZITask::presetVariantAdded, this,
                     [this](ZITask *, int idx) { add("added " + std::to_string(idx)); });
    QObject::connect(&task, &ZITask::presetVariantRemoved, this,
                     [this](ZITask *, int idx) { add("removed " + std::to_string(idx)); });
    QObject::connect(&task, &ZITask::gammaChanged, this, [this] { add("gamma"); });
    QObject::connect(&task, &ZITask::threadCreated, this, [this](ZITask *) { add("created"); });
    QObject::connect(&task, &ZITask::threadDestroyed, this, [this](ZITask *) { add("destroyed"); });
    QObject::connect(&task, &ZITask::beforeThreadTerminated, this,
                     [this](ZEThread::Funcs f) { add("terminating " + std::to_string(int(f))); });
    QObject::connect(&task, &ZITask::finishedBuildProfile, this,
                     [this, b](ZITask *, Bool s) { add("finishedBuildProfile" + b(s)); });
    QObject::connect(&task, &ZITask::finishedFindBuildAndTune, this,
                     [this](FindFlatAreaError e, QRect, Bool &) { add("findBuildAndTune " + std::to_string(int(e))); });
    QObject::connect(&task, &ZITask::finishedFineTune, this,
                     [this, b](ZITask *, Bool s) { add("finishedFineTune" + b(s)); });
    QObject::connect(&task, &ZITask::finishedAutoFineTune, this,
                     [this, b](ZITask *, Bool s) { add("finishedAutoFineTune" + b(s)); });
    QObject::connect(&task, &ZITask::finishedSmartProfile, this,
                     [this, b](ZITask *, Bool s) { add("finishedSmartProfile" + b(s)); });
  }
  void add(const std::string &name) { names.push_back(name); }
  std::vector<std::string> take() {
    std::vector<std::string> r;
    r.swap(names);
    return r;
  }
  /// The entries that start with `prefix`.
  std::vector<std::string> only(const std::string &prefix) const {
    std::vector<std::string> r;
    for (const std::string &n : names)
      if (n.compare(0, prefix.size(), prefix) == 0)
        r.push_back(n);
    return r;
  }
  std::vector<std::string> names;
};

using Names = std::vector<std::string>;

/// Installs an options record as `globalOptions` for its lifetime.
struct OptionsScope {
  OptionsScope() : options(nullptr) { globalOptions = &options; }
  ~OptionsScope() { globalOptions = nullptr; }
  ZoltImageOptions options;
};

/// Writes `bytes` to `path`; false when it cannot.
inline bool writeFile(const QString &path, const std::string &bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return false;
  return file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

/// An uncompressed chunky TIFF of `samples` planes of `bits` (32 = float when `floatSamples`).
inline std::string makeTiff(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, bool floatSamples,
                            const std::string &data) {
  TiffFixtureWriter w(false);
  const int d = w.addDirectory();
  w.addInts(d, 256, 4, {width});
  w.addInts(d, 257, 4, {height});
  w.addInts(d, 258, 3, std::vector<int64_t>(samples, bits));
  w.addInts(d, 262, 3, {samples == 3 ? 2 : 1});
  w.addInts(d, 277, 3, {samples});
  if (floatSamples)
    w.addInts(d, 339, 3, std::vector<int64_t>(samples, 3));
  w.addStrips(d, {w.addBlob(data)});
  return w.bytes();
}

/// A 16-bit RGB TIFF of width x height with a ramp.
inline std::string makeRgb16Tiff(uint32_t width, uint32_t height) {
  std::string data;
  for (uint32_t i = 0; i < width * height * 3; ++i) {
    const uint16_t v = uint16_t(i * 517u);
    data.push_back(char(v & 0xff));
    data.push_back(char(v >> 8));
  }
  return makeTiff(width, height, 16, 3, false, data);
}

/// A camera EXIF block (raw TIFF bytes, as a host hands it over).
inline std::string cameraExifBlock() {
  ExifBlockBuilder b(false);
  b.rootAscii(271, "Maker");
  b.rootAscii(272, "Cam 5");
  b.exifRational(33434, 1, 125);
  b.exifShort(34855, 400);
  return b.bytes();
}

/// A profile built by the engine from a flat noisy patch: built, with its noise sample.
inline void makeBuiltProfile(DeviceNoiseProfile &profile, float sigma = 5.0f) {
  NoiseEngine engine;
  UserFilterParameters preset = builtInFilterParameters;
  engine.setProfile(&profile);
  engine.setFilterParameters(&preset);
  engine.setBaseTable(&baseChannelSettings);
  Image patch;
  makeFlatPatchImage(patch, 64, 64, kSampleUInt8, 120.0f, sigma);
  engine.buildProfile(patch, true);
}
