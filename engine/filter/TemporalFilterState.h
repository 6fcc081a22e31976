// What the motion compensation of the multi-frame filter keeps between jobs and shares within one.
#pragma once

#include "engine/filter/TerminateNotifier.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/PaddedPlane.h"
#include "engine/foundation/SampleType.h"
#include "engine/foundation/ZICommonCriticalSection.h"

#include <atomic>
#include <cstdint>

/// Frames a set has room for: at most 10 neighbours, the centre, and one spare so that a job
/// always finds a free slot.
constexpr int64_t kFrameSlots = 12;
/// Neighbours a job takes at most (two slots fewer than the set holds).
constexpr int64_t kMaxNeighbourFrames = kFrameSlots - 2;
/// Pyramid levels a set holds at most.
constexpr int64_t kMaxFrameLevels = 16;
/// GPU device indices that get a lock of their own.
constexpr int64_t kGpuDeviceLocks = 16;

/// The converted frames of one field of a sequence and the geometry they share: per slot the
/// band-pass pyramid of 8-bit `PaddedPlane`s (margin 8) and the 16 x 16 block means of the three
/// channels; the inverse tent-weight sums of the blend and their row table. A slot whose stamp is 0
/// has never been filled and matches no frame. Owned by its `TemporalFilterState`; the buffers come
/// from the engine allocator. While a job runs, the slot fields change only under `slotLock`, except
/// `slotBusy`, which the filling thread clears (release) and waiters read (acquire).
struct FrameWorkSet {
  FrameWorkSet();
  /// Frees everything through `releaseFrameSet`; then the stack and the lock go.
  ~FrameWorkSet();
  FrameWorkSet(const FrameWorkSet &) = delete;
  FrameWorkSet &operator=(const FrameWorkSet &) = delete;

  PaddedPlane planes[kFrameSlots][kMaxFrameLevels];
  float *blockMeans0[kFrameSlots];
  float *blockMeans1[kFrameSlots];
  float *blockMeans2[kFrameSlots];
  uint32_t slotStamp[kFrameSlots];
  int64_t slotUseCount[kFrameSlots];
  std::atomic<uint8_t> slotBusy[kFrameSlots];
  ZICommonCriticalSection slotLock;
  uint8_t transferMemory;
  /// Set to 1 by every job on the set; nothing here reads it.
  int32_t mark;
  GrowingMemoryStack stack;
  int64_t width;
  int64_t height;
  int64_t slotCount;
  int64_t neighbourCount;
  int64_t levelCount;
  SampleType sampleType;
  int64_t blocksX[kMaxFrameLevels];
  int64_t blocksY[kMaxFrameLevels];
  /// 16-bit (8-bit frames), unsigned 32-bit (16-bit frames) or float (float frames) elements.
  PaddedPlane weightSums;
  /// `height` pointers into `weightSums`: row y points to the first byte-equal row at or above it.
  const uint8_t **normRows;
};

/// The multi-frame filter's motion-compensation state, one per engine for the life of a sequence.
/// Owns both field sets; the notifier, the centre means and `currentSet` are borrowed.
/// Thread-safety: `requestCancel` from any thread; `cancelRequested`, `nextNeighbour`,
/// `activeWorkers` and `gpuErrorOccurred` are atomics the job's threads share; everything else is
/// changed only while no job runs (construction, destruction, `clearMarks`, `releaseFrameSet`).
class TemporalFilterState {
public:
  /// `progress` (may be null) is raised by `progressShare` over one whole job.
  TemporalFilterState(std::atomic<float> *progress, float progressShare);
  /// The device locks first, then the second set, then the first (member order).
  ~TemporalFilterState() = default;
  TemporalFilterState(const TemporalFilterState &) = delete;
  TemporalFilterState &operator=(const TemporalFilterState &) = delete;

  /// Any thread: the running job stops at its next question (a job clears the flag at its start).
  void requestCancel() { cancelRequested.store(1, std::memory_order_relaxed); }
  void clearMarks();
  bool isCancelled() const { return cancelRequested.load(std::memory_order_relaxed) != 0; }

  std::atomic<uint8_t> cancelRequested{0};
  TerminateNotifier *notifier = nullptr;
  std::atomic<float> *progress;
  float progressShare;
  FrameWorkSet frameSets[2];
  FrameWorkSet *currentSet = nullptr;
  uint8_t outsideFill = 0;
  float *centreMeans[3] = {nullptr, nullptr, nullptr};
  std::atomic<int64_t> nextNeighbour{0};
  std::atomic<int64_t> activeWorkers{0};
  ZICommonCriticalSection gpuDeviceLocks[kGpuDeviceLocks];
  std::atomic<uint8_t> gpuErrorOccurred{0};
};

/// Frees the slot planes and block-mean arrays (slots below `slotCount`, levels below
/// `levelCount`), zeroes the geometry, frees `weightSums` and `normRows`, then trims the set's stack.
/// Only while no job runs on the set.
void releaseFrameSet(FrameWorkSet &set);
