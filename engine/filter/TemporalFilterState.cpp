// The temporal filter state and its frame work sets.
#include "engine/filter/TemporalFilterState.h"

#include "engine/foundation/Allocator.h"

// Puts a frame set into an empty state and brings it back there: no buffers, zero stamps, zero
// geometry. Construction and `releaseFrameSet` agree on that state, so a release may run on a
// fresh set, or twice, and the destructor can simply call it. `slotCount` and `levelCount` bound
// what the release visits, so they must cover the slots and levels that hold buffers.
FrameWorkSet::FrameWorkSet()
    : blockMeans0{}, blockMeans1{}, blockMeans2{}, slotStamp{}, slotUseCount{}, transferMemory(0), mark(0), width(0),
      height(0), slotCount(0), neighbourCount(0), levelCount(0), sampleType(SampleType(0)), blocksX{}, blocksY{},
      normRows(nullptr) {
  for (auto &busy : slotBusy)
    busy.store(0, std::memory_order_relaxed);
  for (auto &slot : planes)
    for (PaddedPlane &plane : slot)
      clearPaddedPlane(plane);
  clearPaddedPlane(weightSums);
}

FrameWorkSet::~FrameWorkSet() {
  releaseFrameSet(*this);
}

TemporalFilterState::TemporalFilterState(std::atomic<float> *progressValue, float share)
    : progress(progressValue), progressShare(share) {}

void TemporalFilterState::clearMarks() {
  frameSets[0].mark = 0;
  frameSets[1].mark = 0;
}

void releaseFrameSet(FrameWorkSet &set) {
  if (set.slotCount > 0) {
    for (int64_t s = 0; s < set.slotCount; ++s) {
      for (int64_t l = 0; l < set.levelCount; ++l) {
        if (set.planes[s][l].buffer != nullptr)
          Free(set.planes[s][l].buffer);
        clearPaddedPlane(set.planes[s][l]);
      }
      for (float **means : {set.blockMeans0, set.blockMeans1, set.blockMeans2}) {
        if (means[s] != nullptr)
          Free(means[s]);
        means[s] = nullptr;
      }
      // A rebuilt set must not find the frames of the old geometry.
      set.slotStamp[s] = 0;
      set.slotUseCount[s] = 0;
    }
    // The counts drop to 0 only after the loops, which still read them as bounds.
    set.width = 0;
    set.height = 0;
    set.sampleType = SampleType(0);
    set.slotCount = 0;
    set.neighbourCount = 0;
    set.levelCount = 0;
  }
  // Tested apart from `slotCount`, so a set without slots still gives up these two buffers.
  if (set.weightSums.buffer != nullptr) {
    Free(set.weightSums.buffer);
    clearPaddedPlane(set.weightSums);
  }
  if (set.normRows != nullptr) {
    Free(set.normRows);
    set.normRows = nullptr;
  }
  set.stack.trim();
}
