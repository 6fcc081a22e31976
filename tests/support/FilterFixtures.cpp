// Filter parameters from the base values, neutral noise amplitudes and a block tiler.
#include "tests/support/FilterFixtures.h"

#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/filter/SpatialFilter.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/ZIThread.h"
#include "tests/support/NoisePlanes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

// Starts from a value-initialized struct, so a field without its own base value here is zero. Each
// call returns a fresh copy that a test can alter.
ChannelFilterParameters baseFilterParameters() {
  ChannelFilterParameters p{};
  const float noiseLevel[5] = {1.06f, 1.0f, 1.0f, 1.0f, 1.0f};
  // Detail recovery and sharpening are on for the first three levels and off for the last two.
  const float firstThree[5] = {1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  for (int l = 0; l < 5; ++l) {
    p.noiseLevel[l] = noiseLevel[l];
    p.reductionAmount[l] = 1.0f;
    p.dotsRemoval[l] = 1.0f;
    p.linesRemoval[l] = 1.0f;
    p.detailRecoverySensitivity[l] = firstThree[l];
    p.detailRecoveryStrength[l] = firstThree[l];
    p.edgeSmoothing[l] = 0.0f;
    p.sharpening[l] = firstThree[l];
  }
  p.preventOverSharpening = 1;
  p.temporalFactor = 0.0f;
  p.levelCount = 4;
  p.qualityMode = 2;
  return p;
}

// One buffer for all levels, long enough to reach the end of the plane at index 5 plus 16 more
// floats. Each amplitude is 1, so no position is weighted differently from another.
std::vector<float> neutralNoiseAmplitude(int64_t width, int64_t height) {
  PyramidLayout layout;
  initPyramidLayout(layout, width, height);
  return std::vector<float>(size_t(layout.offset[5] + layout.size[5] + 16), 1.0f);
}

namespace {

// Both rectangles are in plane coordinates. The outer one is read and filtered, the inner one lies
// within it and is the part written back. The inner rectangles of all blocks cover the plane
// without overlap.
struct Block {
  int64_t outerX, outerY, outerW, outerH;
  int64_t innerX, innerY, innerW, innerH;
};

/// One worker: takes blocks from the shared counter until none is left.
class TileWorker : public ZIThread {
public:
  void run() override {
    while (true) {
      // The atomic increment hands each index to exactly one worker. Each worker also draws one
      // index past the end, which is its signal to stop.
      const int64_t i = next->fetch_add(1);
      if (i >= int64_t(blocks->size()))
        return;
      filterBlock((*blocks)[size_t(i)]);
    }
  }

  // Copies the outer rectangle into a tightly packed buffer, filters it, and copies the inner part
  // to `dst`.
  void filterBlock(const Block &b) {
    const int64_t n = b.outerW * b.outerH;
    // The buffers belong to the worker and keep their capacity, so later blocks of the same or a
    // smaller size need no new allocation.
    in.resize(size_t(n));
    out.resize(size_t(n));
    for (int64_t y = 0; y < b.outerH; ++y)
      std::memcpy(&in[size_t(y * b.outerW)], src + (b.outerY + y) * width + b.outerX, size_t(b.outerW) * sizeof(float));
    // Made for each block, since the pyramid layout depends on the block's size and blocks at the
    // plane's edges are smaller.
    const std::vector<float> amp = neutralNoiseAmplitude(b.outerW, b.outerH);
    // The inner rectangle relative to the block, top before left: with `innerX` 448 and `outerX`
    // 416, the left is 32.
    const LevelRect rect{b.innerY - b.outerY, b.innerX - b.outerX, b.innerW, b.innerH};
    filterChannelCpu(&notifier, in.data(), out.data(), amp.data(), b.outerW, b.outerH, rect, *params, *noise, nullptr,
                     false, &stack);
    // Only inner pixels are written, and they are disjoint between blocks, so workers need no lock
    // on `dst`.
    for (int64_t y = 0; y < b.innerH; ++y)
      std::memcpy(dst + (b.innerY + y) * width + b.innerX,
                  &out[size_t((rect.top + y) * b.outerW + rect.left)], size_t(b.innerW) * sizeof(float));
  }

  // Borrowed pointers that must be set before `start` and stay valid until `join`. The memory
  // stack and the two buffers below are the worker's own and are not shared.
  const float *src = nullptr;
  float *dst = nullptr;
  int64_t width = 0;
  const ChannelFilterParameters *params = nullptr;
  const NoiseParameters *noise = nullptr;
  const std::vector<Block> *blocks = nullptr;
  std::atomic<int64_t> *next = nullptr;
  TerminateNotifier *notifier = nullptr;
  GrowingMemoryStack stack;
  std::vector<float> in;
  std::vector<float> out;
};

} // namespace

// `src` and `dst` must not overlap: a block reads border pixels that belong to its neighbours'
// inner parts, which another worker may already have written.
void filterPlaneTiled(const float *src, float *dst, int64_t width, int64_t height, const ChannelFilterParameters &params,
                      const NoiseParameters &noise, int threads, TilerLayout layout, TerminateNotifier *notifier) {
  // An inner side of 448 with a border of 32 gives exactly 512 and passes; 449 gives 513 and
  // throws. An inner side below 1 would keep the loops below from advancing.
  if (layout.innerSide < 1 || layout.border < 0 || layout.innerSide + 2 * layout.border > 512)
    throw std::invalid_argument("tiler blocks must fit 512 x 512");
  std::vector<Block> blocks;
  for (int64_t y = 0; y < height; y += layout.innerSide)
    for (int64_t x = 0; x < width; x += layout.innerSide) {
      Block b{};
      b.innerX = x;
      b.innerY = y;
      // The last column and row of blocks shrink to what is left of the plane.
      b.innerW = std::min(layout.innerSide, width - x);
      b.innerH = std::min(layout.innerSide, height - y);
      b.outerX = std::max<int64_t>(0, x - layout.border);
      b.outerY = std::max<int64_t>(0, y - layout.border);
      // The border is cut off at the plane's edges. For width 1000, inner side 448 and border 32,
      // the block at x = 896 has an inner width of 104, starts at 864 and is 136 wide.
      b.outerW = std::min(width, x + b.innerW + layout.border) - b.outerX;
      b.outerH = std::min(height, y + b.innerH + layout.border) - b.outerY;
      blocks.push_back(b);
    }
  std::atomic<int64_t> next{0};
  std::vector<std::unique_ptr<TileWorker>> workers;
  // Zero or negative `threads` still gives one worker.
  for (int t = 0; t < std::max(1, threads); ++t) {
    auto worker = std::make_unique<TileWorker>();
    worker->src = src;
    worker->dst = dst;
    worker->width = width;
    worker->params = &params;
    worker->noise = &noise;
    worker->blocks = &blocks;
    worker->next = &next;
    worker->notifier = notifier;
    workers.push_back(std::move(worker));
  }
  for (auto &worker : workers)
    if (worker->start() != 0)
      throw std::runtime_error("cannot start a tiler worker");
  // The workers point to `blocks`, `next` and the caller's parameters, so all must finish before
  // this function returns.
  for (auto &worker : workers)
    worker->join();
}

// Depends only on the size, so equal sizes give equal planes. For 100 x 100 the disk is centred at
// (70, 50) with radius 20.
std::vector<float> makeEdgesPlane(int64_t width, int64_t height) {
  std::vector<float> plane(size_t(width * height));
  const double cx = width * 0.7;
  const double cy = height * 0.5;
  const double radius = std::min(width, height) * 0.2;
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      // A slanted ramp under the shapes: at (50, 50) of a 100 x 100 plane it is 40 + 60 + 20 =
      // 120.
      double v = 40.0 + 120.0 * double(x) / double(width) + 40.0 * double(y) / double(height);
      if (x > width / 4 && x < width / 2 && y > height / 8)
        v += 50.0; // a vertical bar with two step edges
      if (y > height * 3 / 4)
        v -= 30.0; // a horizontal step
      const double dx = double(x) - cx;
      const double dy = double(y) - cy;
      // Assigns instead of adding, so the disk is flat and replaces the ramp and the steps applied
      // before it.
      if (dx * dx + dy * dy < radius * radius)
        v = 200.0;
      if (x < width / 6 && y < height / 3)
        v += 12.0 * std::sin(double(x) * 0.9) * std::sin(double(y) * 0.7); // fine texture
      // The shapes above stay between about 28 and 200, so the limits take effect only if they are
      // changed.
      plane[size_t(y * width + x)] = float(std::min(240.0, std::max(16.0, v)));
    }
  return plane;
}

// Measures a generated plane of `side` x `side` samples. The result is cleared first so that the
// measurement starts from a defined state, and the scratch stack lives only for this call.
NoiseParameters measureNoiseOfPlane(float sigma, uint32_t seed, int64_t side) {
  NoiseParameters noise;
  noise.clear();
  const std::vector<float> plane = makeNoisePlane(side, side, sigma, seed);
  GrowingMemoryStack stack;
  measurePlaneNoise(plane.data(), side, side, noise, 5, -1, stack);
  return noise;
}

