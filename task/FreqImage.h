// The task's store of frequency-component images of the source, calculated on demand on an engine
// thread.
#pragma once

#include "engine/foundation/ZICommonCriticalSection.h"
#include "task/ImageWithLevels.h"
#include "task/TaskTypes.h"

#include <QObject>

#include <cstdint>
#include <memory>

class DeviceNoiseProfile;
class ZEThread;
struct UserFilterParameters;

/// Per channel of the engine's Y/Cr/Cb space and per page mode, a three-plane float image of the
/// channel's frequency bands, plus the assist image over all three channels, each with display
/// levels. Slot = channel x 2 + mode. Images are kept until the source changes or another
/// calculation needs the memory and no page vetoes it (`beforeRelease`). At most one calculation
/// runs; a request for another slot stops it.
/// Thread-safety: every method runs on the toolkit thread that owns the store; the calculation
/// thread writes only into the slot's images and levels while the slot is in progress. The
/// recursive lock guards the tables and the thread pointer; receivers may call back.
class FreqImage : public QObject {
  Q_OBJECT
public:
  enum Channel : int { NoChannel = 0, ChannelY = 1, ChannelCr = 2, ChannelCb = 3, ChannelAssist = 4 };
  Q_ENUM(Channel)
  /// The band of a component image's plane.
  enum Frequency : int { HighFrequency = 0, MediumFrequency = 1, LowFrequency = 2 };
  Q_ENUM(Frequency)
  /// 0 input, preview and output pages; 1 the profile page.
  enum Mode : int { PageMode = 0, ProfilePageMode = 1 };
  Q_ENUM(Mode)

  static constexpr int kChannelCount = 5;
  static constexpr int kModeCount = 2;
  static constexpr int kSlotCount = kChannelCount * kModeCount;

  explicit FreqImage(QObject *parent = nullptr);
  ~FreqImage() override;

  /// Stops and waits for a calculation, then takes `image` (not owned, may be null): a source
  /// without pixels releases everything, else every slot becomes outdated.
  void setSourceImage(Image *image);
  /// The slot's image when it may be shown, else null.
  const ImageWithLevels *freqImage(Channel channel, Mode mode);
  /// Answers through `freqImageChanged` when idle; stops a calculation of another slot.
  void requestFreqImage(Channel channel, Mode mode);
  /// Starts the calculation of an outdated slot (channels 1..4) when nothing runs and the store is
  /// not blocked.
  bool startCalculation(Channel channel, Mode mode);
  bool isCalculating();
  /// True when the slot's last calculation failed on the source as it is now; asking again would only
  /// fail again, so the pages do not restart it.
  bool calculationFailed(Channel channel, Mode mode);
  /// Marks the running calculation dropped and stops it; with `wait` also waits for it.
  void terminateCalculation(bool wait);

public slots:
  void threadFinished();

signals:
  void freqImageChanged(FreqImage::Channel channel, FreqImage::Mode mode, const ImageWithLevels *freqImg);
  void allocateFailed(FreqImage::Channel channel, FreqImage::Mode mode);
  void inProgressChanged(FreqImage::Channel channel, FreqImage::Mode mode);
  void beforeRelease(FreqImage::Channel channel, FreqImage::Mode mode, Bool &deny);
  void beforeCalculationStarted();
  void afterCalculationFinished();

private:
  static int slotOf(int channel, int mode) { return channel * kModeCount + mode; }
  static bool validKey(int channel, int mode);
  /// Index into the work images of the assist channel's plane `plane` in `mode`.
  static int workIndex(int plane, int mode) { return plane * kModeCount + mode; }
  bool sourceUsable() const;
  void applyStalenessTest(int slot);
  ImageWithLevels *shownImage(int slot);
  void releaseSlotImages(int channel, int mode);
  /// Releases every slot but `keepSlot` (-1 none) that no receiver keeps.
  void releaseImages(int keepSlot);
  bool allocateSlot(int channel, int mode);

  std::unique_ptr<DeviceNoiseProfile> m_profile;
  std::unique_ptr<UserFilterParameters> m_parameters;
  ZICommonCriticalSection m_lock;
  Image *m_source = nullptr;
  int64_t m_allocatedArea[kSlotCount] = {};
  uint32_t m_sourceStamp[kSlotCount] = {};
  std::unique_ptr<ImageWithLevels> m_images[kSlotCount];
  std::unique_ptr<Image> m_workImages[3 * kModeCount];
  bool m_outdated[kSlotCount] = {};
  /// A failed calculation and the source stamp it failed on.
  bool m_failed[kSlotCount] = {};
  uint32_t m_failedStamp[kSlotCount] = {};
  ZEThread *m_thread = nullptr;
  int m_runningChannel = 0;
  int m_runningMode = 0;
  bool m_restartRequested = false;
  int m_pendingChannel = 0;
  int m_pendingMode = 0;
  bool m_blocked = false;
  bool m_destroying = false;
};

/// Registers the three enumerations under "FreqImage::Channel", "FreqImage::Frequency" and
/// "FreqImage::Mode"; only the first call does work. Thread-safe.
void registerFreqImageMetaTypes();
