// Sequences with planted motion for the motion compensation job: crops of one textured scene.
#pragma once

#include "engine/filter/BlockSearch.h"
#include "engine/filter/MotionJob.h"
#include "engine/foundation/Image.h"

#include <cstdint>
#include <memory>
#include <vector>

/// A textured scene with values 20 .. 200 (three channels, or one for grey frames), drawn once with
/// room for shifts up to `reach` pixels each way. A frame with shift (dx, dy) is the crop whose
/// sample (x + dx, y + dy) is the centre frame's sample (x, y), so the centre block at (x, y) has
/// the planted vector (dx, dy). Read-only after construction.
class MotionScene {
public:
  MotionScene(int64_t width, int64_t height, int64_t reach, uint32_t seed);

  /// Renders one frame: the crop, times `gain`, plus independent Gaussian noise of `noise` (8-bit
  /// scale; seeded by `noiseSeed`), rounded and clamped into `type` (16-bit: x 257), then stamped.
  void render(Image &frame, int64_t dx, int64_t dy, SampleType type, bool grey, float gain = 1.0f, float noise = 0.0f,
              uint32_t noiseSeed = 1) const;

  int64_t width() const { return m_width; }
  int64_t height() const { return m_height; }

  /// Scene sample of channel c at crop coordinates (x, y) of the shift-0 frame, before gain.
  float value(int c, int64_t x, int64_t y) const;

private:
  int64_t m_width;
  int64_t m_height;
  int64_t m_reach;
  int64_t m_sceneWidth;
  std::vector<float> m_scene[3];
};

/// The level-0 vectors the job finds for a neighbour: the same search on the state's cached planes
/// after the job (the search does not depend on the threads), one record per level-0 block.
std::vector<BlockMatch> searchLevel0(TemporalFilterState &state, const Image &neighbour, const Image &centre,
                                     GrowingMemoryStack &stack);

/// Share of the level-0 blocks whose planted match lies inside the frame that carry the planted vector.
double exactBlockShare(const std::vector<BlockMatch> &records, int64_t width, int64_t height, int64_t dx, int64_t dy);

/// Mean |output - centre| on the 8-bit scale over the pixels at least `border` from every edge,
/// channel 0 only for grey frames.
double interiorMeanDifference(const Image &output, const Image &centre, int64_t border);

/// Sample (x, y) of plane c on the 8-bit scale.
double sampleAt(const Image &image, int c, int64_t x, int64_t y);

/// A planted shift of one neighbour and its brightness factor.
struct PlantedShift {
  int64_t dx = 0;
  int64_t dy = 0;
  float gain = 1.0f;
};

/// One job's frames, outputs, records and per-thread stacks. `render` draws the centre (shift 0)
/// and one neighbour per planted shift; `run` runs the job with fresh records (`measureDifference`
/// set) and keeps everything for the checks. Not thread-safe; one job at a time.
struct MotionJobInputs {
  MotionJobInputs();
  void render(const MotionScene &scene, const std::vector<PlantedShift> &shifts, SampleType type, bool grey,
              float noise = 0.0f, uint32_t seed = 1);
  /// Resizes the lists to `count` neighbours (frames left empty) and fresh outputs.
  void resize(int64_t count);
  bool run(TemporalFilterState &state, uint8_t outsideFill = 1, int32_t fieldMode = 0);

  int64_t count() const { return int64_t(neighbours.size()); }

  Image centre;
  std::vector<std::unique_ptr<Image>> neighbours;
  std::vector<std::unique_ptr<Image>> outputs;
  std::vector<Image *> neighbourList;
  std::vector<Image *> outputList;
  std::vector<NeighbourFrameResult> results;
  std::unique_ptr<GrowingMemoryStack[]> stacks;
};

/// Sets the processor thread count for its lifetime, then restores it.
class ProcessorThreadsScope {
public:
  explicit ProcessorThreadsScope(int64_t count);
  ~ProcessorThreadsScope();
  ProcessorThreadsScope(const ProcessorThreadsScope &) = delete;
  ProcessorThreadsScope &operator=(const ProcessorThreadsScope &) = delete;

private:
  int64_t m_saved;
};

/// True when both images hold the same geometry and bytes.
bool samePixels(const Image &a, const Image &b);
