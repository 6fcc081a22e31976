// The engine thread: one long engine operation on private copies of the profile and preset.
#pragma once

#include "engine/foundation/SampleType.h"
#include "engine/operations/NoiseEngine.h"

#include <QMetaType>
#include <QRect>
#include <QString>
#include <QThread>

#include <atomic>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

class DeviceNoiseProfile;
class Image;
class ImageIO;
class ZEThreadSmartProfiler;
class ZICriticalSectionChecked;
struct UserFilterParameters;

/// The one lock that serialises the filter-work steps of all engine threads (created on first use,
/// destroyed at exit with priority 1000).
ZICriticalSectionChecked *engineRunLock();

/// Runs exactly one engine operation (`Funcs`) on a thread of its own with its own engine object
/// over a deep copy of the creator's profile and a byte copy of its preset, so the owner may change
/// its own records while it runs. Created with new by its owner, configured and started by one start
/// operation, never restarted; the owner connects `finished()` through `connectCompletion` to a
/// queued slot that waits for it, reads the results and deletes it.
/// Thread-safety: while it runs the owner may call `profileProgress`, `filterProgress`, `function`
/// and `requestTerminate`; these use atomics only. Everything else is set before the start and read
/// after the end.
class ZEThread : public QThread {
  Q_OBJECT
public:
  enum Funcs : int32_t {
    FilterAll = 0, ///< reserved; refused
    Filter = 1,
    TemporalPreview = 2, ///< reserved; refused
    FineTune = 3,
    BuildProfile = 4,
    AutoFineTune = 5,
    BuildProfileOnArea = 6,
    FindBuildAndTune = 7,
    FrequencyImages = 8,
    SmartProfile = 9,
  };
  Q_ENUM(Funcs)

  /// The stack of the run: the engine's own operations keep their scratch on their memory stacks.
  static constexpr uint32_t kStackSize = 1179648;
  /// Step kinds of the progress bookkeeping.
  static constexpr int32_t kStepNone = 0;
  static constexpr int32_t kStepProfile = 1;
  static constexpr int32_t kStepFilter = 2;

  /// Copies `sourceProfile` and `preset` now; `runState` (not owned, may be null) is restored into
  /// the engine before the run and saved back after it.
  ZEThread(Funcs function, const DeviceNoiseProfile &sourceProfile, const UserFilterParameters &preset,
           RunState *runState = nullptr, QObject *parent = nullptr);
  ~ZEThread() override;
  ZEThread(const ZEThread &) = delete;
  ZEThread &operator=(const ZEThread &) = delete;

  // Start operations: each stores its arguments (none owned), resets the engine's progress counter
  // and starts the thread at `priority`.
  void startPreviewFilter(int64_t lockTimeout, Image *source, Image *guide, Image *output, SampleType sampleType,
                          float *extraOutput, Image *const components[3], bool combined);
  void startFineTune(Image *area);
  void startBuildProfile(Image *sample);
  void startAutoFineTune(Image *target);
  void startBuildProfileOnArea(Image *sample, Image *whole);
  void startFindBuildAndTune(Image *target, bool withCalibrationTarget);
  /// `lowLevels` and `highLevels` point to three floats each.
  void startFrequencyImages(Image *source, Image *const components[3], bool combined, bool profilePageMode,
                            float *lowLevels, float *highLevels);
  /// Creates the Smart Profile runner over this thread's engine, profile and `source`.
  /// `smartKind` is read now; `matchPriorities` points to six values.
  void startSmartProfile(ImageIO *source, const int *smartKind, const int32_t *matchPriorities,
                         const QString &sourcePath, const QString &matchingFolder, bool searchSourceFolder);

  virtual void setWorkTotals(int64_t profileTotal, int64_t filterTotal);
  virtual int64_t profileWorkTotal() const;
  virtual int64_t filterWorkTotal() const;

  /// 0..1 of the run's profile work and filter work; 0 before the run or with a total of 0.
  float profileProgress() const;
  float filterProgress() const;

  /// Any thread: marks the run stopped, stops the engine operation in progress (once the run has
  /// begun) and the Smart Profile runner.
  void requestTerminate();

  // Step bookkeeping; run thread only (the Smart Profile runner books its steps here).
  /// A filter-work step first enters the engine-run lock for up to `lockTimeoutMs` and runs whether
  /// or not it got it.
  void beginStep(int32_t kind, int64_t units);
  /// Books the units of the step in progress and leaves the lock when the step holds it.
  void endStep();
  /// Books the units of a step that the run skips.
  void skipStep(int32_t kind, int64_t units);

  /// Connects `finished()` to `slot` of `receiver` (queued across threads), then, last, a store
  /// on the engine thread that `waitForEnd` reads. The completion call is posted before that
  /// store, so an owner that waited may deliver or drop its posted events in an order every checker
  /// sees (the toolkit's own locks are invisible to the thread sanitizer). Call before the start.
  template <class Receiver, class Slot>
  void connectCompletion(Receiver *receiver, Slot slot, Qt::ConnectionType type = Qt::AutoConnection) {
    connect(this, &QThread::finished, receiver, slot, type);
    connect(
        this, &QThread::finished, this, [this] { m_endSignalled.store(true, std::memory_order_release); },
        Qt::DirectConnection);
  }

  /// Waits like `QThread::wait` and, once the run has ended, takes over its results (and what its
  /// end signal did) through acquires of the run's last stores, so that every owner's reads are
  /// ordered after the run's writes without relying on the toolkit's internal locking. True when
  /// the thread has finished.
  bool waitForEnd(unsigned long timeoutMs = ULONG_MAX);

  Funcs function() const { return m_function; }
  bool isTerminateRequested() const { return terminateRequested.load(); }

  // Results for the owner after finished().
  std::unique_ptr<DeviceNoiseProfile> profile;
  std::unique_ptr<UserFilterParameters> parameters;
  RunState *runState;
  int64_t lockTimeoutMs = std::numeric_limits<int64_t>::max();
  bool lockHeld = false;
  std::unique_ptr<NoiseEngine> engine;
  Image *image = nullptr;
  Image *wholeImage = nullptr;
  Image *guideImage = nullptr;
  /// Reserved for the temporal preview, which this system never starts.
  std::vector<Image *> frames;
  Image *outputImage = nullptr;
  /// Accepted for the preview's call; the engine's filter has no such output.
  float *filterOut = nullptr;
  SampleType outputSampleType = kSampleUInt8;
  Image *componentImages[3] = {nullptr, nullptr, nullptr};
  bool calibrationTarget = false;
  std::unique_ptr<ZEThreadSmartProfiler> smartProfiler;
  bool combinedComponents = false;
  bool freqModeFlag = false;
  float *lowLevelsOut = nullptr;
  float *highLevelsOut = nullptr;
  bool success = false;
  /// Inclusive rectangle; null until a run sets it.
  QRect area;
  QThread::Priority priority = QThread::NormalPriority;
  int32_t findAreaResult = 0;
  int32_t autoProfileResult = 1;

signals:
  void finishedPreparingProfileInBG();

protected:
  void run() override;

private:
  struct ProgressSnapshot {
    int32_t kind;
    int64_t units;
    int64_t profileDone;
    int64_t filterDone;
    int64_t profileTotal;
    int64_t filterTotal;
    /// The engine's progress counter as a fraction of the step, 0..1.
    double stepFraction;
  };
  ProgressSnapshot readProgress() const;
  float progressOf(int32_t kind) const;
  void startRun();
  void runSteps();
  void runFilter();
  void runFineTune();
  void runBuildProfile();
  void runAutoFineTune();
  void runBuildProfileOnArea();
  void runFindBuildAndTune();
  /// The last step of the two area runs: Dori Dida-Zavo on `target` when `run` is set (else its
  /// units are skipped); a stopped or failed run restores the working copy.
  void prepareAndFinish(bool run, const Image &target, int64_t prepareUnits);
  /// Adds finished or skipped units to the totals; inside a progress write only.
  void addDoneUnits(int32_t kind, int64_t units);
  void runFrequencyImages();
  void runSmartProfile();

  const Funcs m_function;
  // The progress fields, written by the run thread between the two increments of
  // `m_progressSequence` (odd while a write is under way) and read as one consistent snapshot.
  std::atomic<uint32_t> m_progressSequence{0};
  std::atomic<int32_t> stepKind{kStepNone};
  std::atomic<int64_t> stepUnits{0};
  std::atomic<int64_t> doneUnits{0};
  std::atomic<int64_t> profileDoneUnits{0};
  std::atomic<int64_t> filterDoneUnits{0};
  std::atomic<int64_t> profileWorkTotalUnits{0};
  std::atomic<int64_t> filterWorkTotalUnits{0};
  std::atomic<bool> notStarted{true};
  std::atomic<bool> terminateRequested{false};
  /// Set (release) as the run's last action; read (acquire) by `waitForEnd`.
  std::atomic<bool> m_runEnded{false};
  /// Set (release) by the end signal's last receiver; read (acquire) by `waitForEnd`.
  std::atomic<bool> m_endSignalled{false};
  /// Runs 6 and 7 restore the engine's working-profile copy when they fail.
  bool m_restoreOnFailure = false;
};

/// Stops (a `ZEThread` through `requestTerminate`) and waits for `thread` without a time limit, then
/// delivers the receiver's posted slot calls, so that the completion slot queued by `finished()` has
/// run when this returns. Neither deletes the thread nor clears the pointer. Nothing for null.
void terminateThreadAndWait(QThread *&thread, QObject *receiver);

/// Registers `ZEThread::Funcs` under "ZEThread::Funcs"; only the first call does work. Thread-safe.
void registerEngineThreadMetaTypes();
