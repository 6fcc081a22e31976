// The noise measurements shared by profile building, Dori Dida-Zavo and Fine-Tune: tolerance
// blocks, the reference noise, the consistency score and the level-record updates.
#pragma once

#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/NoiseParameters.h"

class NoiseEngine;
class ProfileStacks;

#include <atomic>
#include <cstdint>
#include <cstring>

/// Entries of a tolerance block (`AFT_NoiseParams` words read as floats).
constexpr int kToleranceEntries = 51;
/// Side and step of the local windows of `measureNoiseTolerances`.
constexpr int64_t kToleranceWindow = 32;
constexpr int64_t kToleranceStep = 16;
/// Side of the synthetic plane of the reference noise.
constexpr int64_t kReferencePlaneSide = 256;
/// The smallest sample `buildProfile` measures: one tolerance window.
constexpr int64_t kMinProfileSampleSide = 32;

inline float toleranceEntry(const AFT_NoiseParams &t, int e) {
  float v;
  std::memcpy(&v, &t.words[e], sizeof v);
  return v;
}
inline void setToleranceEntry(AFT_NoiseParams &t, int e, float v) {
  std::memcpy(&t.words[e], &v, sizeof v);
}

/// Relative difference of two magnitudes: larger / smaller - 1, and 10000 when either is 0.
float relativeDifference(float u, float v);

/// The tolerance block of a plane (width x height floats) against its whole-area set: per feature
/// the RMS relative difference over 32 x 32 windows every 16 pixels. With `floor` every compared
/// entry is raised to the reference block's. The plane needs at least one window (32 x 32); a
/// smaller one gives a zero block. Scratch from `stack`. Thread-safe for distinct stacks/outputs.
void measureNoiseTolerances(const float *plane, int64_t width, int64_t height, const NoiseParameters &whole,
                            AFT_NoiseParams &out, bool floor, GrowingMemoryStack &stack);

/// Windows of measureNoiseTolerances along a side of `size` samples (0 below one window).
int64_t toleranceWindowCount(int64_t size);
/// One row `wy` of measureNoiseTolerances' windows: each window's squared differences into
/// `terms` (toleranceWindowCount(width) x kToleranceEntries doubles, 0 where the window adds none).
/// Rows may be measured by distinct threads with distinct stacks and terms.
void measureToleranceRow(const float *plane, int64_t width, int64_t height, const NoiseParameters &whole, int64_t wy,
                         double *terms, GrowingMemoryStack &stack);
/// The block from every window's terms (rows one after another), summed in the windows' order, as
/// measureNoiseTolerances does it.
void finishNoiseTolerances(const double *terms, int64_t windows, AFT_NoiseParams &out, bool floor);

/// Measures the reference noise once per process under the reference lock (idempotent; concurrent
/// callers wait and share it). Afterwards `engineReferenceNoise` and `engineReferenceTolerances`
/// hold the reference set and block.
void ensureReferenceNoise();
/// The same, the measurement's parts and tolerance rows shared by the profile runners of `engine`
/// on `stacks` (the same bytes as on one thread). Not stopped by a stop request: it is one short
/// pass, and a half-made reference would have to be thrown away.
void ensureReferenceNoise(NoiseEngine &engine, ProfileStacks &stacks);
/// The reference set and block measured afresh, on the profile runners of `engine` on `stacks` when
/// both are given, else on the calling thread; the same bytes either way. Publishes nothing.
void measureReferenceNoise(NoiseEngine *engine, ProfileStacks *stacks, NoiseParameters &set, AFT_NoiseParams &block);
/// True once `ensureReferenceNoise` finished.
bool referenceNoiseReady();
/// Times the reference was measured in this process (0 or 1; for tests).
int64_t referenceNoiseBuildCount();
/// The synthetic 256 x 256 plane the reference measures: each sample the sum of five fixed-seed
/// uniform integers 0..31. `out` holds 256 x 256 floats.
void fillReferenceNoisePlane(float *out);

/// How far a block's measurement `m` looks like the profile set `q` of its plane, 0..1, given the
/// plane's tolerance block `t` and the tolerance pair (a, b).
float noiseConsistencyScore(const NoiseParameters &m, const NoiseParameters &q, const AFT_NoiseParams &t, float a,
                            float b);

/// One plane-and-level list of Dori Dida-Zavo ratios, filled by many threads through `count`.
struct PreparationSampleList {
  std::atomic<int64_t> count{0};
  float *values = nullptr;
};

/// Packs an 8-bit plane of `n` bytes (`packDeltaBytes`) into a new engine block of exactly the
/// packed size, returned with `sizeOut`. Starts with a scratch of `firstCapacity` bytes (builds pass
/// trunc(1.1 n)); when the packer fills it, and so may have cut the stream, packs again into larger
/// ones. The stored format is the packer's either way.
uint8_t *packSamplePlane(const uint8_t *plane, int64_t n, int64_t firstCapacity, int32_t &sizeOut);

/// `LevelMeasurements::fineTuneChannel`: updates one plane's nine records from its nine lists (`count` values each, sorted in place):
/// the 66th percentile of each list long enough (4 values in mode 0, 8 in mode 1) replaces the
/// record; the other measured or assigned records are scaled by the mean change.
void fineTuneChannel(PreparationSampleList *lists, LevelMeasurement *table, int32_t mode);

/// One 32 x 32 block of Dori Dida-Zavo.
struct PreparationBlock {
  int64_t top;
  int64_t left;
  int64_t width;
  int64_t height;
};

/// Working state of one `NoiseEngine::prepareProfile` run, rebuilt by every run; its arrays live
/// in a frame of the calling thread's stack. The threads of the run take blocks through `nextBlock`
/// and list slots through the lists' counts; nothing else is written during the run.
struct ProfilePreparationState {
  static constexpr int64_t kBlockSide = 32;
  PreparationBlock *blocks = nullptr;
  int64_t blockCount = 0;
  std::atomic<int64_t> nextBlock{0};
  /// Room of every list: one value per block, rounded up to a multiple of 4.
  int64_t listCapacity = 0;
  PreparationSampleList lists[kEqualizerChannels][kEqualizerLevels];
};
