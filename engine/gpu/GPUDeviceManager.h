// The GPU layer's manager of the process's devices: detection, per-thread device slots, usable
// memory, error counts and the GPU settings with their stored text.
#pragma once

#include "engine/foundation/ZICommonCriticalSection.h"
#include "engine/gpu/GPUApi.h"
#include "engine/gpu/GPUDetectionHooks.h"
#include "engine/gpu/GPUManager.h"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

/// How detection reaches the drivers and the back ends. The layer's start passes the real driver
/// starts and the registered back ends; tests pass scripted ones.
struct GPUDetectionSetup {
  bool (*cudaStart)(GPULogText &log, uint8_t &flag) = nullptr;
  bool (*openCLStart)(GPULogText &log, uint8_t &flag) = nullptr;
  /// Back-end factories; the manager owns what they return. Empty or returning null: no back end.
  std::function<GPUApi *()> createCuda;
  std::function<GPUApi *()> createOpenCL;
  /// Devices taken into use at most; 0: min(logical processors, 16).
  int64_t deviceLimit = 0;
};

/// Errors counted per device index since the last reset; guarded by the manager's lock.
extern uint64_t deviceErrorCounts[GPUSettings::kMaxDevices];

/// The one manager of the process's GPU devices. Created by the layer's start (detection runs in
/// the constructor, on that thread) and destroyed by its stop while no thread holds a slot. The
/// slot members are thread-safe and act for the calling thread; they and the settings application
/// run under one recursive lock. The settings text and display names read `liveGPUSettings` and the
/// back ends without it, on the host's thread while no detection runs.
class GPUDeviceManager final : public GPUManager {
public:
  using RecordFactory = GPUThreadRecord *(*)(int apiIndex);
  using RecordDeleter = void (*)(GPUThreadRecord *record);

  static constexpr int kMaxSlots = 2 * GPUSettings::kMaxDevices;

  GPUDeviceManager(RecordFactory factory, RecordDeleter deleter, const char *title, const GPUDetectionHooks &hooks,
                   const GPUDetectionSetup &setup);
  ~GPUDeviceManager() override;
  GPUDeviceManager(const GPUDeviceManager &) = delete;
  GPUDeviceManager &operator=(const GPUDeviceManager &) = delete;

  uint64_t countFreeDeviceSlots(uint64_t passLimit) override;
  bool acquireDeviceSlot(GPUMemoryStack *&stackOut, int &apiInOut, uint64_t passLimit, bool quiet,
                         bool onlyGivenApi) override;
  void releaseDeviceSlot(bool quiet) override;
  void countDeviceError() override;
  uint64_t usableDeviceMemory() override;
  int apiIndexOfThread() override;
  int deviceIndexOfThread() override;
  GPUThreadRecord *threadRecord() override;

  /// Sets every device's error count to 0.
  void resetErrorCounts();

  /// True when `settings` are in force on return; false while they wait for the last slot's
  /// release or when destroying a saved context failed (with `quiet`; else the GPUError passes on).
  bool applySettings(const GPUSettings &settings, bool quiet);
  /// `applySettings` that never leaves a record waiting: true at once for the live settings, false
  /// (nothing changed, a waiting record kept as it is) while a slot is held or a record waits, else
  /// as `applySettings`. For callers that must know which settings they run with (the benchmark).
  bool tryApplySettings(const GPUSettings &settings, bool quiet);
  /// Total and free bytes of device index `deviceIndex`; free includes the engine's own device
  /// blocks when the back end knows it. A GPUError of the back end passes on.
  void getDeviceMemory(int deviceIndex, int64_t &total, int64_t &free, bool &freeKnown);

  /// The stored "GPUDevices" text of `settings`' device part.
  static std::string settingsToString(const GPUSettings &settings);
  /// Fills the enable flags, percents and enabled count of `settings` from a stored text;
  /// `defaults` holds a percent per device index. Any text gives a valid record.
  static void settingsFromString(const std::string &text, GPUSettings &settings, const uint64_t *defaults);
  /// The device's name, with " #k" when other devices bear the same name.
  static std::string deviceDisplayName(int deviceIndex);
  static void getDeviceDisplayName(int deviceIndex, char *buffer, size_t size);

  uint64_t slotCount() const { return m_slotCount; }
  /// Under the lock.
  uint64_t freeSlotCount();
  const std::string &tempFolder() const { return m_tempFolder; }
  /// Whether slot `slot` keeps a context for its next owner (tests). Under the lock.
  bool slotHasSavedContext(int slot);
  bool settingsPending();

private:
  struct DeviceSlot {
    std::thread::id ownerThread;
    uint64_t savedContext = 0;
    GPUMemoryStack *memoryStack = nullptr;
    GPUThreadRecord *threadRecord = nullptr;
  };

  void detectApi(int api, bool (*allowed)(std::string *), void (*before)(), void (*after)(),
                 bool (*start)(GPULogText &, uint8_t &), const std::function<GPUApi *()> &create);
  int ownSlotLocked() const;
  int deviceOfSlot(int slot) const { return slot % m_deviceCount; }
  int apiOfDevice(int device) const { return device < liveGPUSettings.cudaDeviceCount ? 0 : 1; }
  /// Copies the user's part of `settings` into `liveGPUSettings`; the device part stays detection's.
  static void putInForce(const GPUSettings &settings);
  /// After a failed release: the context is lost. Destroys what the back end still lets go (its
  /// device blocks, the context), ignoring further failures; the slot stays the caller's.
  void discardLostContext(int index, uint64_t handle);
  /// Under the lock: slot `index` is free again and keeps `savedContext` (0: none).
  void freeSlotLocked(int index, uint64_t savedContext);
  /// Destroys every saved context under the lock; a failure puts that context back and is thrown.
  void destroySavedContextsLocked();

  uint64_t m_slotCount = 0;
  uint64_t m_freeSlotCount = 0;
  DeviceSlot m_slots[kMaxSlots];
  int64_t m_usableMemory[GPUSettings::kMaxDevices];
  ZICommonCriticalSection m_lock;
  RecordFactory m_threadRecordFactory = nullptr;
  RecordDeleter m_threadRecordDeleter = nullptr;
  GPUSettings m_pendingSettings;
  int32_t m_settingsPending = 0;
  std::string m_tempFolder;

  int m_deviceCount = 0;
  int64_t m_deviceLimit = 0;
  int m_devicesInUse = 0;
};
