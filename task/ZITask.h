// The task: one run of the plug-in between the windows and the engine.
#pragma once

#include "engine/foundation/SampleType.h"
#include "engine/operations/NoiseEngine.h"
#include "imageio/ImageIO.h"
#include "task/FileStamp.h"
#include "task/OutputImage.h"
#include "task/PresetVariant.h"
#include "task/TaskTypes.h"
#include "task/Thumbnail.h"
#include "task/ZEThread.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>

class DeviceNoiseProfile;
class FreqImage;
class Image;
class SmartProfiler;
struct LevelMeasurement;

Q_DECLARE_METATYPE(FindFlatAreaError)

/// One run of the plug-in: the source image, the working noise profile, up to four preset
/// variants, the output image, the thumbnail, the frequency images, an engine of its own and at
/// most one engine thread. Every profile change ends in exactly one `profileChanged`.
/// Lives on the toolkit thread: every operation, slot and signal runs there; only its engine
/// thread runs elsewhere, on copies. The windows read the public members directly.
class ZITask : public QObject {
  Q_OBJECT
public:
  static constexpr int kVariantSlots = 4;
  static constexpr int kFrameSlots = 11;
  static constexpr int kSourceFrameSlot = 5;
  /// The progress poll while a thread runs.
  static constexpr int kProgressIntervalMs = 50;
  /// Byte limits of the profile's device texts (the record adds the terminating zero).
  static constexpr int kDeviceNameBytes = 50;
  static constexpr int kDeviceModeBytes = 500;

  ZITask();
  ~ZITask() override;
  ZITask(const ZITask &) = delete;
  ZITask &operator=(const ZITask &) = delete;

  // Source image.
  virtual ImageIOResult loadSourceImage(const QString &path, bool infoOnly);
  virtual void createThread(ZEThread::Funcs function);
  virtual void newThread(ZEThread::Funcs function);
  /// Empty here; the synchronous filtering calls it with its result and false.
  virtual void filterFinishedHook(bool success, bool flag);
  /// "n/a" without an image; else the path (full) or its file-name part.
  virtual QString sourceName(bool fullPath) const;
  virtual void releaseSourceImage();

  /// Float sources only: 1 from the loaded state converts to the linear state, 0 converts back.
  void setGamma(int mode);
  void setOutputSampleType(SampleType type);
  void setPendingSelection(const QRect &rect, bool flag);
  /// True once after a set, with its rectangle and flag; else the null rectangle and false.
  bool takePendingSelection(QRect &rect, bool &flag);
  const FileStamp &sourceFileStamp() const { return m_sourceFileStamp; }

  // Profile operations (each ends in one notification, see notifyProfileChanged).
  void notifyProfileChanged(bool dataChanged, const QString &oldFileName, bool loadedFromFile, bool oldModified,
                            bool deviceNameModeChanged, bool keepOutput);
  int loadProfile(const QString &path, bool quietDevice);
  int saveProfile(const QString &path);
  void setProfile(const DeviceNoiseProfile &newProfile, const QString &fileName);
  void setProfileFileName(const QString &fileName);
  void saveProfileExifToFile(const QString &path);
  void updateProfileDevNameMode();
  void newProfile();
  void resetEqualizer();
  void autoComplete();
  void undoLastMeasurement();
  /// Stores at most 50 bytes of the UTF-8 text, cut after the last whole character.
  void setProfileDeviceName(const QString &text);
  /// Stores at most 500 bytes, cut the same way.
  void setProfileDeviceMode(const QString &text);

  // Equalizer edits: values set inside an open edit notify once, at its end.
  void beginEqualizerChange();
  /// Null (and nothing changed) for a series outside 0..2 or a level outside 0..8.
  LevelMeasurement *setEqualizerValue(int series, int level, bool flag28, bool flag30, bool flag29, float factor);
  void endEqualizerChange(bool notify);

  // Preset variants.
  void activatePresetVariant(int index, bool loadedFromFile);
  void addPresetVariant(const PresetVariant &sourceVariant, bool loadedFromFile);
  void removePresetVariant(int index);
  int nextFreeVariantNumber() const;

  // Thread management and the starts of engine runs (completion in the Finish slots).
  void terminateThread(bool wait);
  void startBuildProfile(Image *image, int64_t left, int64_t top, int64_t width, int64_t height, bool onArea);
  void startAutoProfile(Image *image, bool calibrationTarget);
  void startFineTune(Image *image, int64_t left, int64_t top, int64_t width, int64_t height);
  void startAutoFineTune(Image *image);
  void startSmartProfile();

  // Queries for the windows.
  int currentFunction() const;
  float profilingProgress() const;
  bool isProfiling() const;
  bool isBuildingProfile() const;

  // Synchronous runs on the calling thread with the task's own engine.
  bool runSmartProfile(bool &autoProfileChosen, int32_t &autoProfileResult);
  bool runFiltration();
  /// Steps 2 to 4 of runFiltration: the pending automatic profile steps, without rendering.
  /// `dataChanged` and `builtFromImage` are set when a step changed the profile or built it.
  bool runPendingProfileSteps(bool &dataChanged, bool &builtFromImage);

  // Members in the order of construction.
  Image *operationImage = nullptr;
  std::unique_ptr<Image> areaImage;
  QTimer progressTimer;
  std::unique_ptr<FreqImage> freqImage;
  Image *frames[kFrameSlots];
  int64_t currentFrameIndex = kSourceFrameSlot;
  QString sourceFileName;
  std::unique_ptr<DeviceNoiseProfile> profile;
  QString profileFileName;
  bool profileModified = false;
  QRect pendingSelection;
  bool pendingSelectionSet = false;
  bool pendingSelectionFlag = false;
  int32_t profileNotifyHold = 0;
  int32_t equalizerEditDepth = 0;
  PresetVariant variants[kVariantSlots];
  int32_t variantCount = 1;
  int32_t currentVariantIndex = 0;
  int32_t previousVariantIndex = -1;
  PresetVariant *currentVariant = nullptr;
  ZEThread *thread = nullptr;
  SampleType outputSampleType = kSampleUInt8;
  bool terminating = false;
  bool threadIdle = true;
  int32_t threadPriority = QThread::NormalPriority;
  std::unique_ptr<NoiseEngine> engine;
  std::unique_ptr<ImageIO> source;
  Thumbnail thumbnail;
  std::unique_ptr<Image> maskImage;
  QRect maskRect;
  bool pendingAutoProfile = false;
  bool pendingAutoFineTune = false;
  bool pendingSmartProfile = false;
  OutputImage output;
  int32_t editorPage = 0;
  int32_t profileMode = 4;
  QString actionProfileFile;
  bool actionAutoFineTune = false;
  int32_t presetMode = 3;
  QString actionPresetFile;
  bool applied = false;

signals:
  void finishedFindBuildAndTune(FindFlatAreaError findError, QRect APRect, Bool &applyProfile);
  void finishedBuildProfile(ZITask *task, Bool success);
  void finishedFineTune(ZITask *task, Bool success);
  void finishedAutoFineTune(ZITask *task, Bool success);
  void finishedPrepareProfileInBG(ZITask *task);
  void finishedFilterAll(ZITask *task, Bool success);
  void finishedFilter(ZITask *task, Bool success);
  void taskProgressUpdated(ZITask *task);
  void finishedSmartProfile(ZITask *task, Bool success);
  void profileChanged(ZITask *task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile, Bool changedFlagChanged,
                      Bool deviceNameModeChanged);
  void presetChanged(ZITask *task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile, Bool changedFlagChanged);
  void presetHistoryChanged(ZITask *task);
  void presetVariantActivated(ZITask *task, int prevPresetVariantIdx, int presetVariantIdx);
  void presetVariantAdded(ZITask *task, int presetVariantIdx);
  void presetVariantRemoved(ZITask *task, int presetVariantIdx);
  void threadCreated(ZITask *task);
  void threadDestroyed(ZITask *task);
  void beforeThreadTerminated(ZEThread::Funcs curFunction);
  void workingImageChanged();
  void scanTypeChanged();
  void gammaChanged();

protected slots:
  void FinishBuildProfile();
  void FinishFineTune();
  void FinishAutoFineTune();
  void FinishSmartProfile();
  // Declared for the windows; nothing connects them in this system.
  void FinishFilterAll() {}
  void FinishFilter() {}
  void FinishPrepareProfileInBG() {}

private slots:
  void onProgressTimerTimeout();
  void onPresetChanged(Bool dataChanged, Bool nameChanged, Bool loadedFromFile, Bool changedFlagChanged);
  void onPresetHistoryChanged();

private:
  /// The engine's parameters follow the current variant's current record.
  void bindEngineToCurrentVariant();
  /// Stops a running thread and waits for it; its completion slot drops its results.
  void stopThreadForProfileChange();
  /// Connects the new thread's end to `slot` (queued).
  void connectCompletion(void (ZITask::*slot)());
  /// Stops the thread and waits until its completion slot has run (and any thread started from it).
  void stopAndWaitForThread();
  /// The common end of a completion slot: waits for the thread, deletes it, stops the timer.
  void releaseThread();
  /// Waits for the thread without a time limit and takes over what its run wrote.
  void waitForThreadEnd();
  /// The completion slot was called for the thread the task holds now.
  bool isCurrentThreadCompletion() const;
  /// The file name of a profile built from the image, set with notifications held.
  void nameBuiltProfile();
  /// Describes the profile from `image` (no generated fallback) and names it.
  void takeProfileDescriptionFrom(Image *image);
  /// The common end of the two tuning completions: takes the thread's profile on success,
  /// releases the thread and notifies; true on success.
  bool finishTuning(bool releaseArea);
  /// A Smart Profile runner of the task's engine, profile and source with the options' arguments.
  std::unique_ptr<SmartProfiler> makeSmartProfiler() const;
  /// Stores `text` cut at the last whole UTF-8 character within `limit` bytes, zero-terminated.
  void storeDeviceText(char *field, int limit, const QString &text);

  FileStamp m_sourceFileStamp;
  /// Counts the threads created, to tell a thread from a later one at the same address.
  uint64_t m_threadSerial = 0;
  /// The Smart Profile kind handed to a thread's runner, which reads it at its start.
  int m_smartProfileKind = 0;
};

Q_DECLARE_METATYPE(ZITask *)

/// Registers `FindFlatAreaError` and `ZITask*` (and the types they travel with); only the first
/// call does work. Thread-safe.
void registerZITaskMetaTypes();

/// How many bytes of the UTF-8 `bytes` (of `length`) fit in `limit` without splitting a character.
size_t utf8PrefixLength(const char *bytes, size_t length, size_t limit);
