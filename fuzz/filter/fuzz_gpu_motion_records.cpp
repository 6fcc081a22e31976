// Fuzz target: the bytes as a device's level-0 download (costs, dx, dy, x, y), unpacked with the
// position check into records and blended into a neighbour's copy on the processor.
#include "engine/filter/BlendWeightFuncs.h"
#include "engine/filter/ChannelBlend.h"
#include "engine/filter/FramePlaneCache.h"
#include "engine/filter/GPUBlockSearch.h"
#include "engine/foundation/SystemInfo.h"
#include "tests/support/MotionFixtures.h"

#include "fuzz/support/FuzzSeeds.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t kWidth = 64;
constexpr int64_t kHeight = 48;

/// A finished job on one neighbour: the state's set, centre means and row tables stay in place.
struct PreparedJob {
  PreparedJob() : scene(kWidth, kHeight, 8, 3) {
    setProcessorThreadCount(1);
    blendWeightFuncs();
    job.render(scene, {{3, -2}}, kSampleUInt8, false, 2.0f, 5);
    job.run(state);
  }
  int64_t blocksX() const { return state.currentSet->blocksX[0]; }
  int64_t blocksY() const { return state.currentSet->blocksY[0]; }

  MotionScene scene;
  MotionJobInputs job;
  TemporalFilterState state{nullptr, 0.0f};
};

PreparedJob &prepared() {
  static PreparedJob *job = new PreparedJob();
  return *job;
}

// The level-0 download of the processor's search of the prepared neighbour.
std::vector<int32_t> correctDownload() {
  PreparedJob &p = prepared();
  GrowingMemoryStack stack;
  const std::vector<BlockMatch> records = searchLevel0(p.state, *p.job.neighbours[0], p.job.centre, stack);
  const size_t n = records.size();
  std::vector<int32_t> download(5 * n);
  for (size_t b = 0; b < n; ++b) {
    download[b] = int32_t(records[b].cost);
    download[n + b] = records[b].dx;
    download[2 * n + b] = records[b].dy;
    download[3 * n + b] = records[b].x;
    download[4 * n + b] = records[b].y;
  }
  return download;
}

std::string bytesOf(const std::vector<int32_t> &values) {
  return std::string(reinterpret_cast<const char *>(values.data()), values.size() * sizeof(int32_t));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PreparedJob &p = prepared();
  const int64_t bx = p.blocksX(), by = p.blocksY(), n = bx * by;
  std::vector<int32_t> download(size_t(5 * n), 0);
  if (size > 0)
    std::memcpy(download.data(), data, std::min(size, download.size() * sizeof(int32_t)));
  std::vector<BlockMatch> records(size_t(n), BlockMatch{});
  if (!blocksearch::unpackDownloadedRecords(download.data(), bx, by, kWidth, kHeight, records.data()))
    return 0;
  const Image &neighbour = *p.job.neighbours[0];
  std::vector<uint8_t> output(size_t(kWidth * kHeight));
  std::vector<uint8_t> band(size_t(bandBufferBytes(kWidth, kSampleUInt8)));
  std::vector<void *> rows(size_t(kHeight + 16));
  std::vector<float> perBlock(static_cast<size_t>(n), 0.0f);
  ChannelMatch match{};
  compensateChannel(p.state, neighbour.planes[0], output.data(), kWidth, kHeight, kSampleUInt8, records.data(), bx, by,
                    band.data(), rows.data(), p.state.centreMeans[0], perBlock.data(), match);
  return 0;
}

std::vector<std::string> ziFuzzSeeds() {
  const std::vector<int32_t> correct = correctDownload();
  const size_t n = correct.size() / 5;
  std::vector<std::string> seeds = {bytesOf(correct)};
  // Two blocks' positions exchanged: refused.
  std::vector<int32_t> swapped = correct;
  std::swap(swapped[3 * n], swapped[3 * n + 1]);
  seeds.push_back(bytesOf(swapped));
  // The largest vectors and costs either way, at the blocks' own positions.
  std::vector<int32_t> extreme = correct;
  for (size_t b = 0; b < n; ++b) {
    extreme[b] = b % 2 == 0 ? int32_t(0xFFFFFFFF) : 0x7FFFFFFF;
    extreme[n + b] = b % 3 == 0 ? 0x7FFFFFFF : (b % 3 == 1 ? int32_t(0x80000000) : 40);
    extreme[2 * n + b] = b % 2 == 0 ? int32_t(0x80000000) : -17;
  }
  seeds.push_back(bytesOf(extreme));
  return seeds;
}
