// The batch profiler's thread: a folder tree of calibration target images becomes device noise profiles.
#pragma once

#include "engine/operations/NoiseEngine.h"
#include "engine/profiles/DeviceNoiseProfile.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class Image;
class ImageIO;

/// What the batch asks of the engine: the area search, the build, the preparation and the stop. The real
/// one is a `NoiseEngine`; tests put a scripted one in its place. Used by the batch thread only, apart
/// from `requestStop`, which any thread may call while an operation runs.
class BatchProfilerEngine {
public:
  virtual ~BatchProfilerEngine() = default;
  virtual void setProfile(DeviceNoiseProfile *profile) = 0;
  virtual FindFlatAreaError findFlatArea(const Image &image, bool calibrationTarget, int64_t &left, int64_t &top,
                                         int64_t &width, int64_t &height) = 0;
  virtual bool buildProfile(const Image &sample, bool newProfile) = 0;
  virtual bool prepareProfile(const Image &image, int32_t mode) = 0;
  virtual void requestStop() = 0;
};

/// The `NoiseEngine` behind the batch. An operation that throws answers as one that failed.
class NoiseBatchProfilerEngine final : public BatchProfilerEngine {
public:
  void setProfile(DeviceNoiseProfile *profile) override { m_engine.setProfile(profile); }
  FindFlatAreaError findFlatArea(const Image &image, bool calibrationTarget, int64_t &left, int64_t &top,
                                 int64_t &width, int64_t &height) override;
  bool buildProfile(const Image &sample, bool newProfile) override;
  bool prepareProfile(const Image &image, int32_t mode) override;
  void requestStop() override { m_engine.requestStop(); }

private:
  NoiseEngine m_engine;
};

/// Makes the engine of one batch; null keeps the real one.
using BatchProfilerEngineFactory = std::function<std::unique_ptr<BatchProfilerEngine>()>;
/// Test seam: the engine every later batch creates (an empty factory restores the real one). Set it while
/// no batch runs.
void setBatchProfilerEngineFactoryForTesting(BatchProfilerEngineFactory factory);

/// One batch: lists the images below the source folder, and for each loads it, finds a uniform area,
/// builds and prepares a profile, describes it from the image's EXIF data and saves it beside the image or
/// in the mirrored tree under the output folder. Reports log lines (kinds 0 status, 1 step, 2 warning,
/// 3 error, 4 cannot start) and a percentage per image. Created, started, stopped and deleted by the dialog
/// in the interface thread; `run` executes in the batch thread. `stop`, `stopRequested` and the signals
/// may be used from any thread; the profile belongs to the batch thread while it runs. Never started twice.
class BatchProfilerThread : public QThread {
  Q_OBJECT
public:
  /// The stack of the engine's own worker threads.
  static constexpr uint kStackSize = 1179648;

  /// `sourceFolder` should be the canonical absolute folder (the mirrored tree cuts its length off the
  /// images' folders).
  BatchProfilerThread(QObject *parent, const QString &sourceFolder, bool saveBesideImages, const QString &outputFolder);
  ~BatchProfilerThread() override;

  /// Asks a running batch to end at its next step; nothing when not running or already asked. One way.
  void stop();
  bool stopRequested() const { return m_stopRequested.load(); }

  /// Whether the area searches treat the images as calibration target shots (else as photos). The dialog
  /// sets it from the Command key before it starts the thread.
  void setCalibrationTarget(bool calibrationTarget) { m_calibrationTarget = calibrationTarget; }
  bool calibrationTarget() const { return m_calibrationTarget; }

signals:
  void logMessage(const QString &message, int messageKind = 1);
  void updateProgress(int newPercent);

protected:
  void run() override;

private:
  /// How one image ended.
  enum class ImageEnd { kDone, kSkipped, kCancelled };

  void runBatch(BatchProfilerEngine &engine);
  // Image paths are the system's bytes as listed; they become text only in the log.
  ImageEnd profileImage(BatchProfilerEngine &engine, const std::string &path, ImageIO &image, Image &work);
  /// Saves the described profile for the image at `path` into its target folder.
  ImageEnd saveProfile(const std::string &path, const ImageIO &image);
  /// After a build or preparation: true, with `end` set, when a stop was asked or the step failed.
  bool endsAfterStep(bool succeeded, ImageEnd &end);
  void emitCancelled();
  void emitProgress();
  std::string targetFolder(const std::string &imagePath) const;
  /// Whether the existing `folder` really lies in the source folder (profiles beside the images) or
  /// the output folder, links resolved.
  bool insideChosenFolder(const std::string &folder) const;

  std::atomic<bool> m_stopRequested{false};
  bool m_saveBesideImages;
  QString m_sourceFolder;
  QString m_outputFolder;
  /// Set and cleared by `run` under the mutex; `stop` reaches the engine only under it.
  BatchProfilerEngine *m_engine = nullptr;
  DeviceNoiseProfile m_profile;
  std::mutex m_engineMutex;
  bool m_calibrationTarget = true;
  /// Images counted so far and their total, for the percentage.
  int64_t m_loaded = 0;
  int64_t m_total = 0;
};
