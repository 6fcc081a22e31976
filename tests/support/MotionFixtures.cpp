// Planted-motion sequences: the textured scene, its crops, and what tests read back from a job.
#include "tests/support/MotionFixtures.h"

#include "engine/filter/FramePlaneCache.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/foundation/SystemInfo.h"
#include "tests/support/NoisePlanes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

/// Value noise: random grid values, bilinear between them, over two cell sizes; the cells are
/// small enough that every 16 x 16 block holds structure, and random, so no shift repeats it.
constexpr int64_t kCoarseCell = 7;
// 7 and 3 share no factor, so the two grids line up only every 21 pixels.
constexpr int64_t kFineCell = 3;
constexpr float kLow = 20.0f;
constexpr float kHigh = 200.0f;

// A pure function of seed and cell, so neighbouring pixels agree on their shared corners without a
// stored grid. Unsigned arithmetic wraps by definition.
uint32_t hashCell(uint32_t seed, int64_t x, int64_t y) {
  uint32_t h = seed * 0x9E3779B1u ^ uint32_t(x) * 0x85EBCA77u ^ uint32_t(y) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

float cellValue(uint32_t seed, int64_t x, int64_t y) {
  // 24 bits fit a float's significand exactly, so the result stays below 1 and is not rounded up
  // to it.
  return float(hashCell(seed, x, y) >> 8) / float(1 << 24);
}

// x and y must not be negative, since / and % truncate toward zero. For x = 10 and cell 7, cx is 1
// and fx is 3/7.
float valueNoise(uint32_t seed, int64_t x, int64_t y, int64_t cell) {
  const int64_t cx = x / cell;
  const int64_t cy = y / cell;
  const float fx = float(x % cell) / float(cell);
  const float fy = float(y % cell) / float(cell);
  const float a = cellValue(seed, cx, cy);
  const float b = cellValue(seed, cx + 1, cy);
  const float c = cellValue(seed, cx, cy + 1);
  const float d = cellValue(seed, cx + 1, cy + 1);
  return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

} // namespace

// The scene extends reach pixels past the frame on every side, so shifts up to reach show new
// content instead of a repeated edge.
MotionScene::MotionScene(int64_t width, int64_t height, int64_t reach, uint32_t seed)
    : m_width(width), m_height(height), m_reach(reach), m_sceneWidth(width + 2 * reach) {
  const int64_t sceneHeight = height + 2 * reach;
  for (int c = 0; c < 3; ++c) {
    std::vector<float> &plane = m_scene[c];
    plane.resize(size_t(m_sceneWidth * sceneHeight));
    // Gives every channel of every seed its own noise: seed 0 uses 1, 2, 3 and seed 1 uses 4, 5,
    // 6.
    const uint32_t s = seed * 3u + uint32_t(c) + 1u;
    for (int64_t y = 0; y < sceneHeight; ++y)
      for (int64_t x = 0; x < m_sceneWidth; ++x) {
        // The weights add up to 1, so v keeps the 0 to 1 range and the samples stay between kLow
        // and kHigh.
        const float v = 0.6f * valueNoise(s, x, y, kCoarseCell) + 0.4f * valueNoise(s ^ 0xABCDu, x, y, kFineCell);
        plane[size_t(y * m_sceneWidth + x)] = kLow + (kHigh - kLow) * v;
      }
  }
}

// Takes frame coordinates from -reach to size + reach - 1 without a check; render clamps before
// calling.
float MotionScene::value(int c, int64_t x, int64_t y) const {
  return m_scene[c][size_t((y + m_reach) * m_sceneWidth + x + m_reach)];
}

// A positive dx moves the content right: with dx = 3, scene column 10 appears at frame column 13.
// Gain is applied before noise, so the noise level does not scale with it.
void MotionScene::render(Image &frame, int64_t dx, int64_t dy, SampleType type, bool grey, float gain, float noise,
                         uint32_t noiseSeed) const {
  frame.allocate(m_width, m_height, type, grey, false, false);
  GaussianNoise deviates(noiseSeed);
  const int planes = grey ? 1 : 3;
  for (int c = 0; c < planes; ++c) {
    for (int64_t y = 0; y < m_height; ++y) {
      for (int64_t x = 0; x < m_width; ++x) {
        // With reach 8 and dx = 12, column 0 asks for -12 and gets -8, the scene's edge.
        const int64_t sx = std::clamp<int64_t>(x - dx, -m_reach, m_width + m_reach - 1);
        const int64_t sy = std::clamp<int64_t>(y - dy, -m_reach, m_height + m_reach - 1);
        float v = value(c, sx, sy) * gain;
        if (noise > 0.0f)
          v += noise * deviates.next();
        const size_t i = size_t(y * m_width + x);
        switch (type) {
        case kSampleUInt8:
          frame.planes[c][i] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
          break;
        case kSampleUInt16:
          // 257 is 65535 / 255, so 8-bit white maps to 16-bit white.
          reinterpret_cast<uint16_t *>(frame.planes[c])[i] = uint16_t(std::clamp(std::lround(v * 257.0f), 0L, 65535L));
          break;
        default:
          reinterpret_cast<float *>(frame.planes[c])[i] = v;
          break;
        }
      }
    }
  }
  // Comes last because the pixels were written straight into the planes.
  frame.updateChecksum();
}

// state.currentSet must already point to a set with at least one level and no more than
// kMaxFrameLevels.
std::vector<BlockMatch> searchLevel0(TemporalFilterState &state, const Image &neighbour, const Image &centre,
                                     GrowingMemoryStack &stack) {
  FrameWorkSet &set = *state.currentSet;
  std::vector<std::vector<BlockMatch>> levels(size_t(set.levelCount));
  BlockMatch *records[kMaxFrameLevels] = {};
  for (int64_t l = 0; l < set.levelCount; ++l) {
    levels[size_t(l)].assign(size_t(set.blocksX[l] * set.blocksY[l]), BlockMatch{});
    // The pointer stays valid because levels has its final size and each inner vector is assigned
    // just once.
    records[l] = levels[size_t(l)].data();
  }
  const PaddedPlane *centrePlanes = acquirePlaneCache(set, centre, nullptr, nullptr, nullptr, &stack);
  const PaddedPlane *planes = acquirePlaneCache(set, neighbour, nullptr, nullptr, nullptr, &stack);
  runBlockSearch(state, planes, centrePlanes, records, set.levelCount - 1, 0);
  return levels[0];
}

// Counts only blocks whose planted target lies wholly inside the frame. In a frame 64 wide, a
// block at x = 48 with dx = 3 would start at 51, past 48, and is skipped.
double exactBlockShare(const std::vector<BlockMatch> &records, int64_t width, int64_t height, int64_t dx, int64_t dy) {
  int64_t inside = 0;
  int64_t exact = 0;
  for (const BlockMatch &rec : records) {
    const int64_t mx = rec.x + dx;
    const int64_t my = rec.y + dy;
    if (mx < 0 || my < 0 || mx > width - 16 || my > height - 16)
      continue;
    ++inside;
    if (rec.dx == dx && rec.dy == dy)
      ++exact;
  }
  return inside > 0 ? double(exact) / double(inside) : 0.0;
}

// Puts every sample type on the 8-bit scale: 51400 in 16 bits reads as 200.
double sampleAt(const Image &image, int c, int64_t x, int64_t y) {
  const size_t i = size_t(y * image.width + x);
  switch (image.sampleType) {
  case kSampleUInt8:
    return image.planes[c][i];
  case kSampleUInt16:
    return reinterpret_cast<const uint16_t *>(image.planes[c])[i] / 257.0;
  default:
    return reinterpret_cast<const float *>(image.planes[c])[i];
  }
}

// Averages absolute differences over all planes, leaving out border pixels on each side. A border
// that leaves no pixels gives 0, the same value as a perfect match.
double interiorMeanDifference(const Image &output, const Image &centre, int64_t border) {
  const int planes = centre.gray ? 1 : 3;
  double sum = 0.0;
  int64_t n = 0;
  for (int c = 0; c < planes; ++c)
    for (int64_t y = border; y < centre.height - border; ++y)
      for (int64_t x = border; x < centre.width - border; ++x) {
        sum += std::fabs(sampleAt(output, c, x, y) - sampleAt(centre, c, x, y));
        ++n;
      }
  return n > 0 ? sum / double(n) : 0.0;
}

MotionJobInputs::MotionJobInputs() : stacks(std::make_unique<GrowingMemoryStack[]>(kMaxProcessorCount)) {}

// The raw pointer lists mirror the owning vectors and are rebuilt with them, as clearing the
// owners destroys the old images.
void MotionJobInputs::resize(int64_t count) {
  neighbours.clear();
  outputs.clear();
  for (int64_t i = 0; i < count; ++i) {
    neighbours.push_back(std::make_unique<Image>());
    outputs.push_back(std::make_unique<Image>());
  }
  neighbourList.clear();
  outputList.clear();
  for (int64_t i = 0; i < count; ++i) {
    neighbourList.push_back(neighbours[size_t(i)].get());
    outputList.push_back(outputs[size_t(i)].get());
  }
  results.assign(size_t(count), NeighbourFrameResult{});
}

// Each frame gets its own noise seed: with seed 1 the centre uses 7919 and the neighbours 7920,
// 7921 and so on. Only the neighbours take a shift and gain.
void MotionJobInputs::render(const MotionScene &scene, const std::vector<PlantedShift> &shifts, SampleType type,
                             bool grey, float noise, uint32_t seed) {
  resize(int64_t(shifts.size()));
  scene.render(centre, 0, 0, type, grey, 1.0f, noise, seed * 7919u);
  for (size_t i = 0; i < shifts.size(); ++i)
    scene.render(*neighbours[i], shifts[i].dx, shifts[i].dy, type, grey, shifts[i].gain, noise,
                 seed * 7919u + uint32_t(i) + 1u);
}

bool MotionJobInputs::run(TemporalFilterState &state, uint8_t outsideFill, int32_t fieldMode) {
  for (NeighbourFrameResult &r : results) {
    // Starting from fresh results keeps a second run from seeing the first one's values; the flag
    // must follow, or the reset would clear it.
    r = NeighbourFrameResult{};
    r.measureDifference = 1;
  }
  return runFilterJob(state, neighbourList.data(), outputList.data(), centre, fieldMode, count(), outsideFill,
                      results.data(), stacks.get());
}

// The old count is read in the initialiser list, before the body changes it, so nested scopes
// unwind correctly.
ProcessorThreadsScope::ProcessorThreadsScope(int64_t count) : m_saved(processorThreadCount()) {
  setProcessorThreadCount(count);
}

ProcessorThreadsScope::~ProcessorThreadsScope() {
  setProcessorThreadCount(m_saved);
}

bool samePixels(const Image &a, const Image &b) {
  if (a.width != b.width || a.height != b.height || a.sampleType != b.sampleType || a.gray != b.gray ||
      !a.hasPixels || !b.hasPixels)
    return false;
  const size_t bytes = size_t(a.width * a.height * a.bytesPerSample);
  // Compares bytes, not values: 0.0 and -0.0 differ, while NaNs with equal bits match.
  for (int c = 0; c < (a.gray ? 1 : 3); ++c)
    if (std::memcmp(a.planes[c], b.planes[c], bytes) != 0)
      return false;
  return true;
}
