// The worker threads of a motion compensation job: neighbour frames, block search, channel blend.
#pragma once

#include "engine/filter/BlockSearch.h"
#include "engine/filter/ChannelBlend.h"
#include "engine/filter/TemporalFilterState.h"
#include "engine/foundation/ZIThread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class Image;
struct NeighbourFrameResult;

/// The arguments of one `compensateChannel` call.
struct ChannelBlendWork {
  const TemporalFilterState *state = nullptr;
  const uint8_t *source = nullptr;
  uint8_t *destination = nullptr;
  int64_t width = 0;
  int64_t height = 0;
  SampleType sampleType = kSampleUInt8;
  const BlockMatch *records = nullptr;
  int64_t blocksX = 0;
  int64_t blocksY = 0;
  void *bandBuffer = nullptr;
  void **rowTable = nullptr;
  const float *centreMeans = nullptr;
  float *perBlock = nullptr;
  ChannelMatch *result = nullptr;
};

/// Runs `compensateChannel` with the work's arguments.
void runChannelBlend(const ChannelBlendWork &work);

/// A job thread running one routine on the fields set before `start`: mode 0
/// `compensateNeighbourFrames`, mode 1 `searchBlocks`, mode 2 `compensateChannel`. The creator
/// joins and deletes it; the fields stay the creator's.
class FilterWorkerThread final : public ZIThread {
public:
  FilterWorkerThread() = default;
  ~FilterWorkerThread() override;

  void setNeighbours(TemporalFilterState &state, GrowingMemoryStack *stack, Image *const *neighbours,
                     Image *const *outputs, const Image &centre, NeighbourFrameResult *results);
  void setSearch(const PaddedPlane &neighbourPlane, const PaddedPlane &centrePlane, int64_t blockCount,
                 std::atomic<int64_t> &blockCounter, BlockMatch *records);
  void setChannel(const ChannelBlendWork &work);

  void run() override;

  int mode() const { return m_mode; }

private:
  int m_mode = -1;
  // Mode 0.
  TemporalFilterState *m_state = nullptr;
  GrowingMemoryStack *m_stack = nullptr;
  Image *const *m_neighbours = nullptr;
  Image *const *m_outputs = nullptr;
  const Image *m_centre = nullptr;
  NeighbourFrameResult *m_results = nullptr;
  // Mode 1.
  const PaddedPlane *m_neighbourPlane = nullptr;
  const PaddedPlane *m_centrePlane = nullptr;
  int64_t m_blockCount = 0;
  std::atomic<int64_t> *m_blockCounter = nullptr;
  BlockMatch *m_records = nullptr;
  // Mode 2.
  ChannelBlendWork m_channel;
};

/// Joins and deletes the threads in creation order; the first exception a routine left is
/// rethrown once all are joined.
void joinWorkers(std::vector<std::unique_ptr<FilterWorkerThread>> &workers);
