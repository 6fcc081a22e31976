// The GPU settings in force, the GPU manager's interface to the engine, and the manager pointer.
#pragma once

#include <cstdint>

class GPUMemoryStack;
struct GPUThreadRecord;
class GrowingMemoryStack;
class Image;
class NoiseEngine;
class WorkItemSet;

/// Whether and how GPUs are used: the device part that detection writes and the user's choices.
/// A plain value record; `liveGPUSettings` is written only while no device slot is in use.
struct GPUSettings {
  static constexpr int kMaxDevices = 16;

  /// The defaults: GPU use on, no devices, every device off at 100 per cent, one slot per device,
  /// empty blocks freed on release, the processor filters too.
  GPUSettings();

  uint8_t useGPU;
  uint8_t deviceCount;
  uint8_t cudaDeviceCount;
  uint8_t openCLDeviceCount;
  /// Device index to the back end's device number.
  uint8_t deviceNumbers[kMaxDevices];
  uint8_t deviceEnabled[kMaxDevices];
  /// Percent of a device's free memory that one thread may use.
  uint64_t memoryPercent[kMaxDevices];
  uint8_t enabledDeviceCount;
  /// Pass limit: worker threads that may hold slots of one device at once (1 or 2).
  uint64_t slotsPerDevice;
  uint8_t freeEmptyBlocksOnRelease;
  uint8_t useOnlyGPU;

  /// Equal switches, counts and limits, and equal choices for the first `deviceCount` devices; the
  /// per-back-end counts and device numbers are not compared.
  bool operator==(const GPUSettings &other) const;
  bool operator!=(const GPUSettings &other) const { return !(*this == other); }
};

/// The settings in force in the process, the defaults from load on.
extern GPUSettings liveGPUSettings;

/// A GPU stage of the filter runs that takes the engine's `filterWorkItemsGpu` calls; set on a
/// manager by test doubles, which stand in for a back end.
class GPUFilterStage {
public:
  virtual ~GPUFilterStage() = default;
  /// Same arguments and exceptions as `NoiseEngine::filterWorkItemsGpu`.
  virtual void filterWorkItems(NoiseEngine &engine, const Image &source, const Image &reference, Image &output,
                               Image *freqY, Image *freqCr, Image *freqCb, bool allLevels, WorkItemSet &set,
                               GrowingMemoryStack *stack, GPUMemoryStack *gpuStack) = 0;
};

/// The one owner of the process's GPU devices and their per-thread slots (two per device). The
/// members below are the ones engine runs call; all are thread-safe and act for the calling thread.
/// They are virtual so that test doubles can script slots and errors.
class GPUManager {
public:
  virtual ~GPUManager() = default;
  /// Free slots of enabled devices whose pass number is below `passLimit` (0: `slotsPerDevice`).
  virtual uint64_t countFreeDeviceSlots(uint64_t passLimit);
  /// Gives the calling thread a slot: true with the slot's stack and API index, or false with
  /// `stackOut` null. Without `quiet` a GPUError of the device passes on.
  virtual bool acquireDeviceSlot(GPUMemoryStack *&stackOut, int &apiInOut, uint64_t passLimit, bool quiet,
                                 bool onlyGivenApi);
  /// Gives the calling thread's slot back; nothing without one. A context that fails to come back
  /// is lost: the slot is freed without it, so its next owner creates a new one; without `quiet`
  /// the GPUError passes on.
  virtual void releaseDeviceSlot(bool quiet);
  /// Counts a GPU error against the calling thread's device; the third disables it.
  virtual void countDeviceError();
  /// Bytes the calling thread may use on its device; 0 without a slot.
  virtual uint64_t usableDeviceMemory();
  /// 0 CUDA, 1 OpenCL for the calling thread's device; 0 without a slot.
  virtual int apiIndexOfThread();
  /// Device index of the calling thread's slot, or -1.
  virtual int deviceIndexOfThread();
  /// The calling thread's slot's record, or null.
  virtual GPUThreadRecord *threadRecord();

  /// When set, the filter runs' GPU stage hands its calls here; null: the back end (none yet).
  GPUFilterStage *filterStage = nullptr;
};

/// The manager, null while the GPU layer is not started.
extern GPUManager *gpuManager;

/// The calling thread's `GPUThreadRecord` through `gpuManager`; null without a manager or slot.
GPUThreadRecord *currentGPUThreadRecord();

/// `apiIndexOfThread` of `gpuManager`, 0 without one: the form the foundation's lookup hook takes.
int gpuManagerApiIndexOfThread();
