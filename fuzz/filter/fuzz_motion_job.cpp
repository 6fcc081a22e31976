// Fuzz target: one motion compensation job on one thread, its frames, shifts and switches from the bytes.
#include "engine/filter/MotionJob.h"
#include "engine/foundation/SystemInfo.h"
#include "tests/support/MotionFixtures.h"

#include "fuzz/support/FuzzSeeds.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

/// Frame sides the target tries: the job's smallest frame up to a few block rows more.
constexpr int64_t kMinSide = 17;
constexpr int64_t kSideRange = 80;
/// Header: width, height, sample type, grey, count, outside fill, noise, seed.
constexpr size_t kHeader = 8;
/// Values a float sample can be forced to: the non-finite ones and far outside the range.
const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 1e30f, -5.0f, 300.0f};

struct Reader {
  const uint8_t *data;
  size_t size;
  size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
};

/// Writes a raw byte into a sample of the frame; float samples take the special values.
void poke(Image &frame, uint32_t where, uint8_t value) {
  const int64_t n = frame.width * frame.height;
  const int plane = frame.gray ? 0 : int(where % 3);
  const int64_t i = int64_t(where / 3 % uint32_t(n));
  if (frame.sampleType == kSampleUInt8)
    frame.planes[plane][i] = value;
  else if (frame.sampleType == kSampleUInt16)
    reinterpret_cast<uint16_t *>(frame.planes[plane])[i] = uint16_t(value * 257);
  else
    reinterpret_cast<float *>(frame.planes[plane])[i] = kSpecial[value % 6];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeader)
    return 0;
  setProcessorThreadCount(1);
  Reader in{data, size};
  const int64_t width = kMinSide + in.next() % kSideRange;
  const int64_t height = kMinSide + in.next() % kSideRange;
  const SampleType type = SampleType(in.next() % 3);
  const bool grey = (in.next() & 1) != 0;
  const int64_t count = in.next() % (kMaxNeighbourFrames + 1);
  const uint8_t outsideFill = in.next() & 1;
  const float noise = float(in.next() % 16);
  const uint32_t seed = in.next();

  std::vector<PlantedShift> shifts(static_cast<size_t>(count));
  int64_t reach = 1;
  for (PlantedShift &s : shifts) {
    // Signed bytes: shifts far beyond the search's reach are included.
    s.dx = int8_t(in.next());
    s.dy = int8_t(in.next());
    s.gain = 0.5f + float(in.next()) / 128.0f;
    reach = std::max(reach, int64_t(std::max(std::llabs(s.dx), std::llabs(s.dy))) + 1);
  }
  const MotionScene scene(width, height, reach, seed);
  MotionJobInputs job;
  job.render(scene, shifts, type, grey, noise, seed);
  // The rest pokes samples of the centre and the neighbours.
  while (in.at + 4 <= size) {
    const uint8_t target = in.next();
    const uint32_t where = uint32_t(in.next()) << 8 | in.next();
    Image &frame = count > 0 && target % (count + 1) != 0 ? *job.neighbours[size_t(target % (count + 1) - 1)] : job.centre;
    poke(frame, where, in.next());
    frame.updateChecksum();
  }
  TemporalFilterState state(nullptr, 0.0f);
  job.run(state, outsideFill);
  return 0;
}

std::vector<std::string> ziFuzzSeeds() {
  std::vector<std::string> seeds;
  auto add = [&](std::vector<uint8_t> bytes) { seeds.emplace_back(bytes.begin(), bytes.end()); };
  // 8-bit colour, two neighbours close by.
  add({31, 15, 0, 0, 2, 1, 2, 1, 3, 254, 128, 250, 4, 128});
  // 16-bit grey, four neighbours, one far outside, no fill.
  add({79, 79, 1, 1, 4, 0, 3, 2, 1, 1, 128, 200, 60, 128, 7, 7, 140, 255, 0, 128});
  // Float colour with non-finite samples poked into the centre and a neighbour.
  add({20, 40, 2, 0, 1, 1, 0, 3, 5, 5, 128, 0, 0, 10, 0, 0, 0, 20, 1, 1, 0, 1, 2});
  // The smallest frame, ten neighbours.
  std::vector<uint8_t> ten = {0, 0, 0, 0, 10, 1, 1, 4};
  for (int i = 0; i < 10; ++i)
    ten.insert(ten.end(), {uint8_t(i * 3), uint8_t(250 - i), 128});
  add(ten);
  // No neighbours: the set is prepared only.
  add({60, 30, 2, 1, 0, 1, 0, 5});
  return seeds;
}
