// The filter module's operations on PoCL against the processor's box filters and direction steps,
// and their launch geometry with a recording module.
#include "engine/filter/DirectionalLines.h"
#include "engine/filter/GPUFilterFrontEnd.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/RowKernels.h"
#include "engine/gpu/CudaFilterModule.h"
#include "engine/gpu/CudaImages.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPUImages.h"
#include "engine/gpu/GPUManager.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "engine/gpu/GPUThreadRecord.h"
#include "engine/gpu/OpenCLFilterModule.h"
#include "tests/support/GpuModuleImages.h"
#include "tests/support/PoclGpuFixture.h"
#include "tests/support/RecordOnlyGpuManager.h"

#include <gtest/gtest.h>

#include "paths_of_GPUFilterOperationsTest.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks the GPU filter front end in two ways. On a PoCL device, planes of random samples are
// copied into buffers with canaries around them, filtered through the gpuFilter functions, read
// back and compared with the processor's filters or with a brute-force version of the line rule;
// these tests take a device slot before they allocate planes. Without a device, a recording module
// and a manager that only holds a record are put into the globals, and the launch sizes the front
// end works out are compared with hand-computed ones. The remaining tests check how the modules
// behave when no launch is possible and whether their embedded images match the source files.
constexpr uint64_t kPad = 3; // canary floats on each side; views start off any 16-byte boundary
// Far outside every sample range used here (at most 100 in magnitude), so a canary that slips into
// a mean moves it well past the tolerance.
constexpr float kCanary = -7777.0f;
constexpr float kPi = float(3.141592653589793);

// The seed is fixed by the caller, so a failure can be repeated with the same samples.
std::vector<float> randomPlane(size_t n, uint32_t seed, float low, float high) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(low, high);
  std::vector<float> v(n);
  for (float &x : v)
    x = value(random);
  return v;
}

// Tolerances are scaled by this value, because the rounding error of a float mean grows with the
// size of its samples. An empty vector gives 0, and a NaN is passed over since std::max keeps m
// when the comparison is false.
float largestMagnitude(const std::vector<float> &v) {
  float m = 0.0f;
  for (float x : v)
    m = std::max(m, std::fabs(x));
  return m;
}

::testing::AssertionResult closeTo(const std::vector<float> &expected, const std::vector<float> &actual,
                                   float tolerance) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size();
  // The condition is negated on purpose: a comparison with NaN is false, so a NaN on either side
  // counts as a failure here, while a test for "greater than the tolerance" would accept it.
  for (size_t i = 0; i < expected.size(); ++i)
    if (!(std::fabs(expected[i] - actual[i]) <= tolerance))
      return ::testing::AssertionFailure() << "element " << i << ": expected " << expected[i] << ", got " << actual[i]
                                           << " (tolerance " << tolerance << ")";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult bitwiseEqual(const std::vector<float> &expected, const std::vector<float> &actual) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure() << "sizes differ";
  // Comparing the bytes tells 0.0 from -0.0, which == would treat as equal.
  for (size_t i = 0; i < expected.size(); ++i)
    if (std::memcmp(&expected[i], &actual[i], sizeof(float)) != 0)
      return ::testing::AssertionFailure() << "element " << i << ": " << expected[i] << " and " << actual[i];
  return ::testing::AssertionSuccess();
}

// The processor's box filters over whole planes.
std::vector<float> boxAlong(const std::vector<float> &src, int64_t w, int64_t h, float angle, int64_t r,
                            bool zeroOutside) {
  // With zeroOutside, samples beyond the plane count as 0 and the mean is still taken over the
  // full 2r + 1; without it the end samples are repeated.
  DirectionalLines lines(w, h, angle);
  std::vector<float> dst(src.size());
  boxFilterAlongLines(lines, src.data(), dst.data(), r, zeroOutside);
  return dst;
}

// Angle 0 runs along the rows and pi / 2 along the columns. Feeding the first result into the
// second pass gives the mean over a square of 2r + 1 by 2r + 1 samples.
std::vector<float> separableTwin(const std::vector<float> &src, int64_t w, int64_t h, int64_t r, bool zeroOutside) {
  return boxAlong(boxAlong(src, w, h, 0.0f, r, zeroOutside), w, h, kPi / 2, r, zeroOutside);
}

// Taken by value, so the caller's samples stay unchanged for the next comparison.
std::vector<float> squares(std::vector<float> v) {
  for (float &x : v)
    x = x * x;
  return v;
}

// The factor is applied outside the root, and fabs keeps a negative mean from turning into a NaN.
std::vector<float> scaledRoots(std::vector<float> v, float s) {
  for (float &x : v)
    x = s * std::sqrt(std::fabs(x));
  return v;
}

class GPUFilterOperationsTest : public PoclGpuTest {
protected:
  // A float plane of n samples at element offset `pad` of its own buffer, canaries around it (a
  // NaN canary spoils any sum that reads it).
  struct Plane {
    // The entire buffer with both canary margins; view is the same handle moved on by pad
    // elements.
    GPUBufferView whole;
    GPUBufferView view;
    uint64_t n;
    uint64_t pad;
    float canary;
  };
  // For n = 10 and a pad of 3 the buffer has 16 floats, 64 bytes, with the samples in bytes 12 to
  // 51. The zero fill at the end also writes the canaries, so they are in place before any kernel
  // runs.
  Plane plane(uint64_t n, uint64_t pad = kPad, float canary = kCanary) {
    Plane p{buffer((n + 2 * pad) * 4), {}, n, pad, canary};
    p.view = p.whole;
    p.view.offset += pad;
    fill(p, std::vector<float>(n, 0.0f));
    return p;
  }
  void fill(const Plane &p, const std::vector<float> &values) {
    // Rewrites the canaries along with the samples. The values must number exactly p.n: fewer
    // would leave canaries inside the plane, and more would run over the margin behind it.
    std::vector<float> all(p.n + 2 * p.pad, p.canary);
    std::copy(values.begin(), values.end(), all.begin() + std::ptrdiff_t(p.pad));
    openCL().memcpyHtoD(all.data(), p.whole, all.size() * 4);
  }
  // The samples at `view` (one of the planes' views), the canaries of `p` checked.
  std::vector<float> read(const Plane &p, const GPUBufferView &view) {
    std::vector<float> all(p.n + 2 * p.pad);
    openCL().memcpyDtoH(p.whole, all.data(), all.size() * 4);
    // Compared as bytes because a NaN canary is not equal to itself under ==.
    auto intact = [&](uint64_t i) { return std::memcmp(&p.canary, &all[i], 4) == 0; };
    // Checks the front margin at i and the rear one at n + pad + i together, and stops at the
    // first damage so that a wide margin gives one message instead of thousands.
    for (uint64_t i = 0; i < p.pad; ++i)
      if (!intact(i) || !intact(p.n + p.pad + i)) {
        ADD_FAILURE() << "canary " << i << " before or after the plane overwritten";
        break;
      }
    // Operations may exchange the caller's views. This ties the view the caller believes to hold
    // the output to the plane actually read, so a wrong exchange fails even if the numbers agree.
    EXPECT_TRUE(view.handle == p.whole.handle && view.offset == p.whole.offset + p.pad);
    return std::vector<float>(all.begin() + std::ptrdiff_t(p.pad), all.begin() + std::ptrdiff_t(p.pad + p.n));
  }
  std::vector<float> read(const Plane &p) { return read(p, p.view); }
};

// Pairs an operation of the front end with the processor code that must give the same plane.
// Result and scratch are passed as non-const references because the operation may exchange them.
struct SeparableCase {
  const char *name;
  std::function<void(const GPUBufferView &, GPUBufferView &, GPUBufferView &, uint64_t, uint64_t, uint64_t)> device;
  std::function<std::vector<float>(const std::vector<float> &, int64_t, int64_t, int64_t)> twin;
  // The slope of a square root grows without limit towards 0, so rounding in a tiny mean would be
  // magnified beyond the tolerance.
  float low, high; // sample range (the scaled root needs means away from 0)
};

// Built once on first use and shared by the tests, so a new operation added here is run both with
// separate planes and in place.
const std::vector<SeparableCase> &separableCases() {
  static const std::vector<SeparableCase> cases = {
      {"separable",
       [](const GPUBufferView &s, GPUBufferView &res, GPUBufferView &scr, uint64_t w, uint64_t h, uint64_t r) {
         gpuFilterSeparable(s, res, scr, w, h, r);
       },
       [](const std::vector<float> &s, int64_t w, int64_t h, int64_t r) { return separableTwin(s, w, h, r, true); },
       -100.0f, 100.0f},
      {"rootOfFilteredSquare",
       [](const GPUBufferView &s, GPUBufferView &res, GPUBufferView &scr, uint64_t w, uint64_t h, uint64_t r) {
         gpuFilterRootOfFilteredSquare(s, res, scr, w, h, r);
       },
       [](const std::vector<float> &s, int64_t w, int64_t h, int64_t r) {
         return scaledRoots(separableTwin(squares(s), w, h, r, true), 1.0f);
       },
       -100.0f, 100.0f},
      {"scaledRootOfFiltered",
       [](const GPUBufferView &s, GPUBufferView &res, GPUBufferView &scr, uint64_t w, uint64_t h, uint64_t r) {
         gpuFilterScaledRootOfFiltered(s, res, scr, w, h, r, 0.75f);
       },
       [](const std::vector<float> &s, int64_t w, int64_t h, int64_t r) {
         return scaledRoots(separableTwin(s, w, h, r, true), 0.75f);
       },
       0.5f, 50.0f},
  };
  return cases;
}

// A plane's size and the radii tried on it.
struct PlaneSize {
  uint64_t w, h;
  std::vector<uint64_t> radii;
};

std::vector<uint64_t> radiiUpTo(uint64_t last) {
  std::vector<uint64_t> radii;
  for (uint64_t r = 1; r <= last; ++r)
    radii.push_back(r);
  return radii;
}

// Radii 1-24 on planes narrower and wider than the windows, and rows of 100 with radii 50 and 80.
TEST_F(GPUFilterOperationsTest, SeparableFiltersEqualTheProcessorBoxFilters) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const std::vector<uint64_t> all = radiiUpTo(24);
  const PlaneSize sizes[] = {{3, 37, all}, {100, 30, all}, {1000, 7, all}, {100, 3, {50, 80}}};
  for (const SeparableCase &c : separableCases())
    for (const PlaneSize &size : sizes) {
      const uint64_t n = size.w * size.h;
      Plane src = plane(n), result = plane(n), scratch = plane(n);
      const std::vector<float> samples = randomPlane(n, uint32_t(n), c.low, c.high);
      fill(src, samples);
      for (uint64_t r : size.radii) {
        SCOPED_TRACE(testing::Message() << c.name << " " << size.w << " x " << size.h << " r " << r);
        // New copies for each radius, since an exchange made by one call must not carry over to
        // the next. Source and result differ here, and read() then insists that res still names
        // the result plane.
        GPUBufferView res = result.view, scr = scratch.view;
        c.device(src.view, res, scr, size.w, size.h, r);
        const std::vector<float> expected = c.twin(samples, int64_t(size.w), int64_t(size.h), int64_t(r));
        // The larger of input and output sets the scale, because the roots have a different range
        // from the samples they come from.
        const float tolerance = 1e-5f * std::max(largestMagnitude(samples), largestMagnitude(expected));
        ASSERT_TRUE(closeTo(expected, read(result, res), tolerance));
      }
    }
}

// src = result: radius 1 exchanges the caller's views, radius 2 keeps them and writes scratch;
// either way the output is the twin's, also for the scaled root, whose rows once ran into result.
TEST_F(GPUFilterOperationsTest, InPlaceCallsFindTheirOutputInTheResultView) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  constexpr uint64_t w = 41, h = 29, n = w * h;
  const std::vector<float> samples = randomPlane(n, 7, 0.5f, 20.0f);
  for (const SeparableCase &c : separableCases())
    for (uint64_t r : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << c.name << " r " << r);
      Plane a = plane(n), b = plane(n);
      fill(a, samples);
      // Result starts out as the same view as the source, which is what makes the call in place.
      GPUBufferView result = a.view, scratch = b.view;
      c.device(a.view, result, scratch, w, h, r);
      const bool exchanged = r == 1;
      // Only the caller's two variables are exchanged; planes a and b keep their buffers, so the
      // handles show which plane each variable names now.
      EXPECT_EQ(exchanged ? b.view.handle : a.view.handle, result.handle);
      EXPECT_EQ(exchanged ? a.view.handle : b.view.handle, scratch.handle);
      const std::vector<float> expected = c.twin(samples, int64_t(w), int64_t(h), int64_t(r));
      const float tolerance = 1e-5f * std::max(largestMagnitude(samples), largestMagnitude(expected));
      EXPECT_TRUE(closeTo(expected, read(exchanged ? b : a, result), tolerance));
      if (exchanged) { // the source stays as it was
        EXPECT_TRUE(bitwiseEqual(samples, read(a)));
      }
    }
}

// The fused 3 x 3 passes: the pyramid's box repeats the end samples, the radius-1 box counts zeros;
// the row passes of both kinds alone.
TEST_F(GPUFilterOperationsTest, ThreeByThreeAndRowPassesEqualTheirTwins) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  // On the 1 x 1 plane the two kinds of edge differ most: repeating the end samples returns the
  // sample itself, while zeros outside leave a ninth of it.
  const std::pair<uint64_t, uint64_t> sizes[] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {17, 33}, {130, 19}};
  for (const auto &size : sizes) {
    const uint64_t w = size.first, h = size.second, n = w * h;
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    const std::vector<float> samples = randomPlane(n, uint32_t(n + 11), -50.0f, 50.0f);
    // The scaled root is checked on positive samples only, for the same reason as in the separable
    // cases.
    const std::vector<float> positive = randomPlane(n, uint32_t(n + 12), 0.5f, 50.0f);
    const float tolerance = 1e-5f * largestMagnitude(samples);
    // Squares reach the square of the largest sample, so the tolerance is scaled by it twice: with
    // samples up to 50 it is 0.0005 for plain means and 0.025 for means of squares.
    const float squaresTolerance = tolerance * largestMagnitude(samples);
    Plane src = plane(n), dst = plane(n), positiveSrc = plane(n);
    fill(positiveSrc, positive);
    fill(src, samples);
    // The same destination is reused by each kernel in turn, so every read has to come before the
    // next launch.
    gpuFilterBox3x3(src.view, dst.view, w, h);
    EXPECT_TRUE(closeTo(separableTwin(samples, int64_t(w), int64_t(h), 1, false), read(dst), tolerance));
    gpuFilterRadius1(src.view, dst.view, w, h);
    EXPECT_TRUE(closeTo(separableTwin(samples, int64_t(w), int64_t(h), 1, true), read(dst), tolerance));
    for (uint64_t r : {1u, 3u, 9u}) {
      gpuFilterRows(src.view, dst.view, w, h, r);
      EXPECT_TRUE(closeTo(boxAlong(samples, int64_t(w), int64_t(h), 0.0f, int64_t(r), true), read(dst), tolerance))
          << "rows r " << r;
      gpuFilterRowsKind1(src.view, dst.view, w, h, r);
      EXPECT_TRUE(closeTo(boxAlong(squares(samples), int64_t(w), int64_t(h), 0.0f, int64_t(r), true), read(dst),
                          squaresTolerance))
          << "rows of squares r " << r;
      // Runs along the columns alone and takes twice the root of each mean, so its twin is a
      // single pass at pi / 2 and not the separable filter.
      gpuFilterColumnsKind2(positiveSrc.view, dst.view, w, h, r, 2.0f);
      const std::vector<float> expected =
          scaledRoots(boxAlong(positive, int64_t(w), int64_t(h), kPi / 2, int64_t(r), true), 2.0f);
      EXPECT_TRUE(closeTo(expected, read(dst), 1e-5f * largestMagnitude(expected))) << "scaled columns r " << r;
    }
  }
}

// The last two angles, 0 and pi / 2, are sent to the row and column filters instead of a
// directional kernel, so the same loop covers those branches as well.
std::vector<float> directionalAngles() {
  std::vector<float> angles(directionSets[3].angles, directionSets[3].angles + 16);
  angles.push_back(float(0.5235987755982988)); // 30 degrees
  angles.push_back(0.0f);
  angles.push_back(kPi / 2);
  return angles;
}

// The 16 directions of the finest set, 30 degrees, 0 and pi/2, radii 1-12, against the processor's
// lines with zeros outside.
TEST_F(GPUFilterOperationsTest, DirectionalFilterEqualsTheBoxFilterAlongLines) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const std::vector<uint64_t> all = radiiUpTo(12);
  const PlaneSize sizes[] = {{7, 5, all}, {61, 43, all}, {512, 512, {4}}};
  for (const PlaneSize &size : sizes) {
    const uint64_t n = size.w * size.h;
    const std::vector<float> samples = randomPlane(n, uint32_t(n + 3), -100.0f, 100.0f);
    Plane src = plane(n), dst = plane(n);
    fill(src, samples);
    for (float angle : directionalAngles())
      for (uint64_t r : size.radii) {
        SCOPED_TRACE(testing::Message() << size.w << " x " << size.h << " angle " << angle << " r " << r);
        gpuFilterDirectional(src.view, dst.view, size.w, size.h, r, angle);
        const std::vector<float> expected =
            boxAlong(samples, int64_t(size.w), int64_t(size.h), angle, int64_t(r), true);
        ASSERT_TRUE(closeTo(expected, read(dst), 1e-5f * largestMagnitude(samples)));
      }
  }
}

// Brute force from the line rule itself: enumerate each line's samples in step order, then sum
// each window with zeros outside. Any plane size, unlike the processor's tables.
std::vector<float> bruteForceAlongLines(const std::vector<float> &src, int64_t w, int64_t h, float angle, int64_t r) {
  bool shallow = false, mirrored = false;
  // A shallow line advances one column per step and drifts across rows, a steep one the reverse.
  // The slope t is the drift per step, and mirrored means that the steps are counted from the far
  // end of the long axis.
  const float t = directionalLineSlope(angle, shallow, mirrored);
  const int64_t steps = shallow ? w : h, across = shallow ? h : w;
  std::vector<int64_t> d(static_cast<size_t>(steps));
  // The drift after i steps, rounded. With t = 0.5 the values 0.26, 0.76, 1.26 and 1.76 give 0, 1,
  // 1, 2; the added 0.26 keeps exact halves away from a tie.
  for (int64_t i = 0; i < steps; ++i)
    d[size_t(i)] = int64_t(std::nearbyint(float(i) * t + 0.26f));
  std::vector<float> out(src.size(), 0.0f);
  // Lines are numbered by their position at step 0, which may lie before the plane. Starting at
  // minus the largest drift reaches those that enter later: with a drift of 2 across 3 rows the
  // lines are -2 to 2. A sample at drift d and position c lies on line c - d alone, so each output
  // is written once. Both plane sides must be at least 1, or d would be empty.
  for (int64_t line = -d.back(); line < across; ++line) {
    std::vector<int64_t> at(size_t(steps), -1); // plane index per step, -1 off the plane
    for (int64_t i = 0; i < steps; ++i) {
      const int64_t cross = line + d[size_t(i)];
      if (cross < 0 || cross >= across)
        continue;
      // Only the index in the plane is mirrored; the window below still runs in step order, so
      // neighbouring steps stay neighbours on the line.
      const int64_t major = mirrored ? steps - 1 - i : i;
      at[size_t(i)] = shallow ? cross * w + major : major * w + cross;
    }
    for (int64_t i = 0; i < steps; ++i) {
      if (at[size_t(i)] < 0)
        continue;
      // Summed in double, so the reference adds almost no rounding error of its own to the
      // comparison.
      double sum = 0.0;
      for (int64_t j = std::max<int64_t>(0, i - r); j <= std::min(steps - 1, i + r); ++j)
        if (at[size_t(j)] >= 0)
          sum += src[size_t(at[size_t(j)])];
      // Divides by the full window even where steps were skipped, which is what counting zeros
      // outside means. At the end of a line with r = 5, six samples are summed and divided by 11.
      out[size_t(at[size_t(i)])] = float(sum / double(2 * r + 1));
    }
  }
  return out;
}

TEST_F(GPUFilterOperationsTest, DirectionalFilterOnALargePlaneFollowsTheLineRule) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  constexpr uint64_t w = 1500, h = 1000, n = w * h;
  const std::vector<float> samples = randomPlane(n, 99, -100.0f, 100.0f);
  Plane src = plane(n), dst = plane(n);
  fill(src, samples);
  // A few directions are enough here, as the smaller planes already went through the whole set.
  for (float angle : {directionSets[3].angles[1], directionSets[3].angles[6], directionSets[3].angles[13]}) {
    SCOPED_TRACE(testing::Message() << "angle " << angle);
    gpuFilterDirectional(src.view, dst.view, w, h, 5, angle);
    ASSERT_TRUE(closeTo(bruteForceAlongLines(samples, int64_t(w), int64_t(h), angle, 5), read(dst),
                        1e-5f * largestMagnitude(samples)));
  }
}

// The radius-1 diagonal kernels (chosen at 45 and 135 degrees on small planes) give the general
// kernel's result bit for bit.
TEST_F(GPUFilterOperationsTest, DiagonalKernelsEqualTheGeneralKernel) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  constexpr uint64_t w = 53, h = 31, n = w * h;
  const std::vector<float> samples = randomPlane(n, 5, -10.0f, 10.0f);
  Plane src = plane(n), diagonal = plane(n), general = plane(n);
  fill(src, samples);
  // The module is taken directly because the front end would choose the diagonal kernel for these
  // angles and leave nothing to compare it with.
  GPUFilterModule *module = currentGpuFilterModule();
  ASSERT_NE(nullptr, module);
  for (float angle : {directionSets[3].angles[4], directionSets[3].angles[12]}) {
    SCOPED_TRACE(testing::Message() << "angle " << angle);
    gpuFilterDirectional(src.view, diagonal.view, w, h, 1, angle);
    // One group of 64 covers the 53 columns, and there is one group for each row.
    GPULaunch launch;
    launch.groupSize[0] = 64;
    launch.groups[0] = 1;
    launch.groups[1] = h;
    module->directionalGeneral(launch, {src.view.handle, src.view.offset}, {general.view.handle, general.view.offset},
                               angle, w, h, 1);
    const std::vector<float> expected = read(general);
    EXPECT_TRUE(bitwiseEqual(expected, read(diagonal)));
    // Equality of the two kernels alone would also hold if both were wrong in the same way, so the
    // general result is checked against the processor too.
    EXPECT_TRUE(closeTo(boxAlong(samples, int64_t(w), int64_t(h), angle, 1, true), expected, 1e-4f));
  }
}

// The tuned kernels of the 14 tabulated directions. The tables choose them for every size point
// and radius with one pair of launch parameters; the classifier passes at least radius 2 to the
// choice, so that radius 1 on the diagonals runs mode 2 instead of the radius-1 kernels.
struct TunedLaunch {
  // The launch tests below show the roles: param1 is the width of a group, and param2 is the
  // height of a band of rows before it is scaled by the slope of a shallow direction.
  int64_t param1, param2;
};
constexpr TunedLaunch kTunedLaunches[] = {{32, 8}, {64, 16}, {256, 64}};

// Lets tuned() see that a tuned kernel was really chosen. A fall-back to the general kernel would
// give correct output and pass unnoticed.
std::atomic<int> g_tunedChoices{0};
// Stands in for the front end's classifier while the tuned tests run. The radius is a by-value
// parameter, so raising it affects only the choice of mode, and the kernel still gets the caller's
// radius.
void tunedClassifier(const GPUThreadRecord &record, int64_t width, int64_t height, int64_t radius, int &mode, int &dx,
                     double angle, int &dy, int64_t &param1, int64_t &param2) {
  classifyDirectionAngle(record, width, height, std::max<int64_t>(radius, 2), mode, dx, angle, dy, param1, param2);
  if (mode == 1 || mode == 2)
    ++g_tunedChoices;
}

void chooseTunedKernels(TunedLaunch launch) {
  // Static, so the pointer handed to the setter stays valid after this function returns, until
  // TearDown passes null. A later call overwrites both tables, which makes the latest launch the
  // one in force.
  static DirectionalLaunchTable tables[2];
  tables[0] = tables[1] = uniformDirectionalLaunchTable({1, launch.param1, launch.param2});
  setDirectionalLaunchTablesForTesting(tables);
}

// Turns a step of the tabulated directions into the angle the front end takes: the step (-1, 1)
// gives 135 degrees.
float directionAngle(int direction) {
  int dx = 0, dy = 0;
  directionStep(direction, dx, dy);
  return float(std::atan2(double(dy), double(dx)));
}

// The processor's lines where the plane fits their tables, else the line rule by brute force.
std::vector<float> alongLinesTwin(const std::vector<float> &src, int64_t w, int64_t h, float angle, int64_t r) {
  bool shallow = false, mirrored = false;
  const float t = directionalLineSlope(angle, shallow, mirrored);
  const int64_t steps = shallow ? w : h, across = shallow ? h : w;
  // The drift at the last step, by the same formula as in the brute-force version. Since lines
  // begin at minus this value, their number is across + rise: 1000 steps at a slope of 0.5 drift
  // by 500, so 519 rows need 1019 lines.
  const int64_t rise = int64_t(std::nearbyint(float(steps - 1) * t + 0.26f));
  if (steps <= DirectionalLines::kMaxSteps && across + rise <= DirectionalLines::kMaxLines)
    return boxAlong(src, w, h, angle, r, true);
  return bruteForceAlongLines(src, w, h, angle, r);
}

class GPUTunedDirectionalTest : public GPUFilterOperationsTest {
protected:
  // The base fixture is set up first and torn down last, with the classifier replaced only in
  // between.
  void SetUp() override {
    GPUFilterOperationsTest::SetUp();
    setGpuDirectionClassifier(tunedClassifier);
  }
  // Tables and classifier are global, so both are put back here, or later tests would keep running
  // with the tuned choice.
  void TearDown() override {
    setDirectionalLaunchTablesForTesting(nullptr);
    setGpuDirectionClassifier(classifyDirectionAngle);
    GPUFilterOperationsTest::TearDown();
  }
  // The general kernel over the plane, launched as mode 0 is.
  void general(const Plane &src, const Plane &dst, uint64_t w, uint64_t h, uint64_t r, float angle) {
    GPULaunch launch;
    launch.groupSize[0] = 64;
    // The number of groups of 64 that cover the width, with at least 128 columns spanned: width 79
    // gives 2 groups and width 143 gives 3.
    launch.groups[0] = (std::max<uint64_t>(w, 128) + 63) / 64;
    launch.groups[1] = h;
    currentGpuFilterModule()->directionalGeneral(launch, {src.view.handle, src.view.offset},
                                                 {dst.view.handle, dst.view.offset}, angle, w, h, r);
  }
  // The front end with the tuned kernels chosen; false unless it chose them.
  bool tuned(const Plane &src, const Plane &dst, uint64_t w, uint64_t h, uint64_t r, float angle, TunedLaunch launch) {
    chooseTunedKernels(launch);
    // The count is compared before and after, so the result is true only if this one call made
    // exactly one tuned choice.
    const int before = g_tunedChoices.load();
    gpuFilterDirectional(src.view, dst.view, w, h, r, angle);
    return g_tunedChoices.load() == before + 1;
  }
};

// Every direction, radius and launch on planes narrower and wider than the bands, against the
// processor (or the line rule where the processor's tables are too small) and the general kernel.
TEST_F(GPUTunedDirectionalTest, TunedKernelsEqualTheProcessorAndTheGeneralKernel) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const struct { uint64_t w, h; } sizes[] = {{79, 39}, {143, 214}, {1000, 37}, {50, 50}};
  for (const auto &size : sizes) {
    const uint64_t n = size.w * size.h;
    const std::vector<float> samples = randomPlane(n, uint32_t(n + 11), -100.0f, 100.0f);
    const float tolerance = 1e-5f * largestMagnitude(samples);
    Plane src = plane(n), byGeneral = plane(n), byTuned = plane(n);
    fill(src, samples);
    for (int direction = 0; direction < kDirectionCount; ++direction) {
      const float angle = directionAngle(direction);
      for (uint64_t r : {1, 2, 8, 16}) {
        const std::vector<float> expected =
            alongLinesTwin(samples, int64_t(size.w), int64_t(size.h), angle, int64_t(r));
        // The general kernel does not depend on the launch parameters, so it runs once per
        // direction and radius and serves all the launches below.
        general(src, byGeneral, size.w, size.h, r, angle);
        const std::vector<float> generalOut = read(byGeneral);
        for (const TunedLaunch &launch : kTunedLaunches) {
          SCOPED_TRACE(testing::Message() << size.w << " x " << size.h << " direction " << direction << " r " << r
                                          << " launch " << launch.param1 << "/" << launch.param2);
          // Wipes the result of the previous launch. Without this, a sample the kernel fails to
          // write would still hold the right value from the launch before.
          fill(byTuned, std::vector<float>(n, kCanary));
          ASSERT_TRUE(tuned(src, byTuned, size.w, size.h, r, angle, launch));
          const std::vector<float> out = read(byTuned);
          ASSERT_TRUE(closeTo(expected, out, tolerance));
          ASSERT_TRUE(closeTo(generalOut, out, tolerance));
        }
      }
    }
  }
}

// Planes one sample wide or high, and radii far beyond them: every read stays on the plane (the
// source sits between wide NaN margins) and every write on the destination (canaries around it).
TEST_F(GPUTunedDirectionalTest, PlanesOfOneRowOrColumnReadOnlyTheirSamples) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  // Wider than the largest radius tried, 1000, so a window that runs straight off the plane lands
  // in the margin.
  constexpr uint64_t kMargin = 4096;
  const struct { uint64_t w, h; } sizes[] = {{1, 1}, {1, 97}, {97, 1}, {2, 1}, {1, 3}};
  for (const auto &size : sizes) {
    const uint64_t n = size.w * size.h;
    const std::vector<float> samples = randomPlane(n, uint32_t(n + 5), -10.0f, 10.0f);
    // One NaN read from the source margin makes the whole mean NaN, which closeTo rejects. The
    // destination keeps the ordinary canaries, as only writes matter there.
    Plane src = plane(n, kMargin, std::numeric_limits<float>::quiet_NaN()), dst = plane(n, kMargin);
    fill(src, samples);
    for (int direction = 0; direction < kDirectionCount; ++direction) {
      const float angle = directionAngle(direction);
      for (uint64_t r : {1, 16, 1000})
        for (const TunedLaunch &launch : kTunedLaunches) {
          SCOPED_TRACE(testing::Message() << size.w << " x " << size.h << " direction " << direction << " r " << r
                                          << " launch " << launch.param1 << "/" << launch.param2);
          fill(dst, std::vector<float>(n, kCanary));
          ASSERT_TRUE(tuned(src, dst, size.w, size.h, r, angle, launch));
          ASSERT_TRUE(closeTo(boxAlong(samples, int64_t(size.w), int64_t(size.h), angle, int64_t(r), true), read(dst),
                              1e-5f * largestMagnitude(samples)));
        }
    }
  }
}

// An index plane of bytes or of floats on the device, with canaries.
struct IndexForm {
  bool bytes;
  const char *name;
};
constexpr IndexForm kIndexForms[] = {{true, "bytes"}, {false, "floats"}};

TEST_F(GPUFilterOperationsTest, DirectionStepsEqualTheProcessorSteps) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  // Element 0: (-1, 3, 3, 2); element 1: (-1, -2, -3, -4); the rest random, with ties.
  constexpr uint64_t n = 1001, step = 1004, count = 4;
  // The planes lie 1004 floats apart but only 1001 are used, so a kernel that confuses the count
  // with the step reads from the wrong place from the second plane on.
  std::vector<float> stack = randomPlane(step * count, 21, -3.0f, 3.0f);
  for (float &v : stack)
    v = std::round(v * 2.0f) / 2.0f; // halves, so that equal responses occur
  const float first[4] = {-1.0f, 3.0f, 3.0f, 2.0f}, second[4] = {-1.0f, -2.0f, -3.0f, -4.0f};
  for (uint64_t d = 0; d < count; ++d) {
    stack[d * step] = first[d];
    stack[d * step + 1] = second[d];
  }
  std::vector<uint8_t> expectedIndex(n);
  std::vector<float> expectedMax(n);
  argmaxAcrossPlanes(stack.data(), expectedIndex.data(), expectedMax.data(), int64_t(n), int64_t(step), int64_t(count));
  // The tie between directions 1 and 2 goes to the later one. Element 1 has only negative
  // responses, and there the expected result is index 0 with a maximum of 0, not its largest
  // response of -1.
  ASSERT_EQ(2, expectedIndex[0]);
  ASSERT_EQ(3.0f, expectedMax[0]);
  ASSERT_EQ(0, expectedIndex[1]);
  ASSERT_EQ(0.0f, expectedMax[1]);
  std::vector<float> gathered(n);
  gatherByIndex(expectedIndex.data(), stack.data(), gathered.data(), int64_t(step), int64_t(n));

  // The carry: previous directions and weights; the rule written out as the processor pass runs it.
  std::mt19937 random(3);
  // Previous directions must stay below count, because they are used to index the stack.
  std::vector<uint8_t> previous(n);
  for (uint8_t &p : previous)
    p = uint8_t(random() % count);
  const std::vector<float> weight = randomPlane(n, 8, 0.0f, 1.0f);
  constexpr float k = 0.5f;
  std::vector<uint8_t> preferredIndex = expectedIndex;
  std::vector<float> preferredMax = expectedMax;
  for (uint64_t i = 0; i < n; ++i) {
    // The previous direction's response is raised by a factor between 1 and 1.5 and has to beat
    // the maximum strictly. With a weight of 0.5 the factor is 1.25, so a response of 2 becomes
    // 2.5: it replaces a maximum of 2 but not one of 2.5. The results are compared bit for bit, so
    // the order of these float operations matters.
    const float v = (weight[i] * k + 1.0f) * stack[i + step * previous[i]];
    if (v > preferredMax[i]) {
      preferredMax[i] = v;
      preferredIndex[i] = previous[i];
    }
  }

  Plane stacked = plane(step * count), maximum = plane(n), output = plane(n), weights = plane(n);
  Plane index = plane(n), carried = plane(n); // float-sized: the byte forms use the first quarter
  fill(stacked, stack);
  fill(weights, weight);
  for (const IndexForm &form : kIndexForms) {
    SCOPED_TRACE(form.name);
    auto indexView = [&](const Plane &p) {
      GPUBufferView v = p.view;
      if (form.bytes) {
        v.sizeLog2 = 0;
        // Taken from p.view, whose elements are still 4 bytes wide, since v has just been switched
        // to single bytes: 3 floats of padding become an offset of 12 bytes.
        v.offset = p.view.byteOffset();
      }
      return v;
    };
    // Reads the whole plane as floats so that the canaries are checked as well, then takes the
    // indices from its first n bytes or from the n floats.
    auto readIndices = [&](const Plane &p) {
      std::vector<float> raw = read(p);
      std::vector<int> out(n);
      for (uint64_t i = 0; i < n; ++i) {
        if (form.bytes) {
          uint8_t b;
          std::memcpy(&b, reinterpret_cast<const uint8_t *>(raw.data()) + i, 1);
          out[i] = b;
        } else {
          out[i] = int(raw[i]);
        }
      }
      return out;
    };
    // Bytes beyond the first n are left at 0 in the byte form; the plane is still written at full
    // size, with its canaries.
    auto writeIndices = [&](const Plane &p, const std::vector<uint8_t> &values) {
      std::vector<float> raw(n, 0.0f);
      for (uint64_t i = 0; i < n; ++i) {
        if (form.bytes)
          std::memcpy(reinterpret_cast<uint8_t *>(raw.data()) + i, &values[i], 1);
        else
          raw[i] = float(values[i]);
      }
      fill(p, raw);
    };

    // The three operations have to run in this order: the first fills index and maximum, the
    // gather reads that index, and the last one changes both in place. The next form starts over
    // by filling them again.
    if (form.bytes)
      gpuFilterMaxOverDirections(stacked.view, indexView(index), maximum.view, n, step, count);
    else
      gpuFilterMaxOverDirectionsFloatIndex(stacked.view, indexView(index), maximum.view, n, step, count);
    const std::vector<int> found = readIndices(index);
    for (uint64_t i = 0; i < n; ++i)
      ASSERT_EQ(expectedIndex[i], found[i]) << "index of element " << i;
    EXPECT_TRUE(bitwiseEqual(expectedMax, read(maximum)));

    if (form.bytes)
      gpuFilterGatherByDirection(indexView(index), stacked.view, output.view, step, n);
    else
      gpuFilterGatherByDirectionFloatIndex(indexView(index), stacked.view, output.view, step, n);
    EXPECT_TRUE(bitwiseEqual(gathered, read(output)));

    // Written again for each form, both because the layout differs and because the step below
    // overwrites the carried plane.
    writeIndices(carried, previous);
    if (form.bytes)
      gpuFilterPreferPreviousDirection(indexView(carried), weights.view, indexView(index), maximum.view, stacked.view,
                                       step, k, n);
    else
      gpuFilterPreferPreviousDirectionFloatIndex(indexView(carried), weights.view, indexView(index), maximum.view,
                                                 stacked.view, step, k, n);
    const std::vector<int> preferred = readIndices(index), carriedAfter = readIndices(carried);
    for (uint64_t i = 0; i < n; ++i) {
      ASSERT_EQ(preferredIndex[i], preferred[i]) << "preferred index of element " << i;
      // The carried plane ends up with the direction found by the maximum pass, before any
      // preference for the previous one was applied, while the index plane holds the preferred
      // direction.
      ASSERT_EQ(expectedIndex[i], carriedAfter[i]) << "carried index of element " << i;
    }
    EXPECT_TRUE(bitwiseEqual(preferredMax, read(maximum)));
  }
}

// One slot: a thread that takes the saved context gets the kernels built for it, and a failing
// launch throws with the next one running again.
class GPUFilterOneSlotTest : public GPUFilterOperationsTest {
protected:
  // Set in the constructor, which runs before SetUp, so the value is there when the fixture is
  // prepared.
  GPUFilterOneSlotTest() { slotsPerDevice = 1; }
};

TEST_F(GPUFilterOneSlotTest, KernelsTravelWithTheContextAndLaunchFaultsThrow) {
  if (!ready())
    return;
  // The counter runs on across tests, so only its growth is compared: one build for the first
  // slot, and none when the context passes to another thread.
  const uint64_t builds = openCLFilterProgramBuilds();
  ASSERT_TRUE(acquireSlot());
  EXPECT_EQ(builds + 1, openCLFilterProgramBuilds());
  constexpr uint64_t w = 20, h = 10, n = w * h;
  const std::vector<float> samples = randomPlane(n, 4, -1.0f, 1.0f);
  const std::vector<float> expected = separableTwin(samples, int64_t(w), int64_t(h), 1, true);
  Plane src = plane(n), dst = plane(n);
  fill(src, samples);
  // With a single slot the other thread can get the context only after this release. The planes
  // stay allocated and are used there through the same handles.
  releaseSlot();
  bool ran = false;
  std::thread other([&] {
    GPUMemoryStack *stack = nullptr;
    int api = 1;
    // Returning without a slot leaves ran false, so the failure is reported by the main thread.
    if (!gpuManager->acquireDeviceSlot(stack, api, 0, true, true))
      return;
    gpuFilterRadius1(src.view, dst.view, w, h);
    ran = true;
    gpuManager->releaseDeviceSlot(true);
  });
  // The join orders the write of ran before the read below, so a plain bool is enough. The other
  // thread has also given the slot back by then, which the next acquireSlot depends on.
  other.join();
  ASSERT_TRUE(ran);
  EXPECT_EQ(builds + 1, openCLFilterProgramBuilds());
  ASSERT_TRUE(acquireSlot());
  EXPECT_TRUE(closeTo(expected, read(dst), 1e-5f));
  // Armed for the first launch only, so the box filter afterwards has to succeed on the same
  // context.
  injectGPUFault(GPUFaultSite::launch, 1, false);
  EXPECT_THROW(gpuFilterDirectional(src.view, dst.view, w, h, 2, directionSets[3].angles[2]), GPUError);
  clearGPUFaults();
  gpuFilterBox3x3(src.view, dst.view, w, h);
  EXPECT_TRUE(closeTo(separableTwin(samples, int64_t(w), int64_t(h), 1, false), read(dst), 1e-5f));
}

// Launch geometry without a device: a recording module and a manager that only holds a record.
class RecordingFilterModule final : public GPUFilterModule {
public:
  // The name of the method that was called and a copy of its launch, kept in call order; the
  // launch itself is passed by reference and may be gone when the test looks at it.
  struct Call {
    std::string slot;
    GPULaunch launch;
  };
  std::vector<Call> calls;

  void filterColumns(const GPULaunch &g, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, uint64_t tile,
                     uint64_t) override {
    calls.push_back({"filterColumns", g});
    // Matches the tile height of 16 that the launch fixture puts into the record.
    EXPECT_EQ(16u, tile);
  }
  void filterRadius1(const GPULaunch &g, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, uint64_t) override {
    calls.push_back({"filterRadius1", g});
  }
  void filterRows(const GPULaunch &g, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, uint64_t) override {
    calls.push_back({"filterRows", g});
  }
  void filterRowsRadius1(const GPULaunch &g, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t) override {
    calls.push_back({"filterRowsRadius1", g});
  }
  void directionalGeneral(const GPULaunch &g, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t, uint64_t,
                          uint64_t) override {
    calls.push_back({"directionalGeneral", g});
  }
  void directionalTuned(const GPULaunch &g, GPUKernelBuffer, GPUKernelBuffer, float s, uint64_t, uint64_t, uint64_t,
                        int32_t dx, int32_t dy, int64_t, int64_t) override {
    calls.push_back({"directionalTuned", g});
    slope = s;
    step[0] = dx;
    step[1] = dy;
  }
  void directionalTunedDiagonal(const GPULaunch &g, GPUKernelBuffer, GPUKernelBuffer, float s, uint64_t, uint64_t,
                                uint64_t, int32_t dx, int64_t, int64_t) override {
    calls.push_back({"directionalTunedDiagonal", g});
    slope = s;
    step[0] = dx;
    // This slot has no dy parameter, as a diagonal step always goes one row down; filling in 1
    // lets the test compare both tuned slots with the same (dx, dy).
    step[1] = 1;
  }
  // Slope and step hold the values of the last tuned call and are not reset when calls is cleared.
  float slope = 0.0f;
  int32_t step[2] = {0, 0};
  void maxOverDirections(const GPULaunch &g, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t,
                         uint64_t) override {
    calls.push_back({"maxOverDirections", g});
  }
};

int g_classifications = 0;
// Passes everything on unchanged and only counts, which shows whether the front end consulted the
// classifier at all.
void countingClassifier(const GPUThreadRecord &record, int64_t width, int64_t height, int64_t radius, int &mode,
                        int &dx, double angle, int &dy, int64_t &param1, int64_t &param2) {
  ++g_classifications;
  classifyDirectionAngle(record, width, height, radius, mode, dx, angle, dy, param1, param2);
}

class GPUFilterLaunchTest : public ::testing::Test {
protected:
  // Saves the two globals before replacing them. TearDown has to restore them, because the manager
  // and the module are members of the fixture and end with it.
  void SetUp() override {
    m_previousManager = gpuManager;
    m_previousModule = gpuFilterModuleTable[0];
    gpuManager = &manager;
    gpuFilterModuleTable[0] = &module;
    // The limits the front end reads from the record; the expected group sizes and counts in the
    // tests below follow from them.
    manager.record.tileWidth2D = 128;
    manager.record.tileHeight2D = 16;
    manager.record.rowGroupLimit = 256;
    manager.record.rowGroupLimitWide = 512;
    manager.record.directionalGroupLimit = 256;
    manager.record.directionMaxGroupLimit = 64;
    g_classifications = 0;
    setGpuDirectionClassifier(countingClassifier);
  }
  void TearDown() override {
    gpuManager = m_previousManager;
    gpuFilterModuleTable[0] = m_previousModule;
    setDirectionalLaunchTablesForTesting(nullptr);
    setGpuDirectionClassifier(classifyDirectionAngle);
  }
  RecordOnlyGpuManager manager;
  RecordingFilterModule module;
  // Handle 1 at offset 0 with 4-byte elements. The recorder ignores its buffers, so no memory
  // needs to exist behind it.
  GPUBufferView view{1, 0, 2};

private:
  GPUManager *m_previousManager = nullptr;
  GPUFilterModule *m_previousModule = nullptr;
};

TEST_F(GPUFilterLaunchTest, RowsGrowWithTheRadiusAndTilesSpanSixteenRows) {
  // One group spans the row as long as it fits the limit, and it grows with the radius: 80 + 100 /
  // 2 = 130, and 24 + 2 = 26 for a width of 3. A width of 1000 is split at the limit, 256 for
  // radius 1 and 512 for radius 24, into 4 and 2 groups.
  const struct {
    uint64_t width, r, size, groups;
  } rows[] = {{100, 50, 100, 1}, {100, 80, 130, 1}, {1000, 1, 256, 4}, {1000, 24, 512, 2}, {3, 24, 26, 1}};
  for (const auto &c : rows) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " r " << c.r);
    module.calls.clear();
    gpuFilterRows(view, view, c.width, 7, c.r);
    ASSERT_EQ(1u, module.calls.size());
    EXPECT_EQ(c.r == 1 ? "filterRowsRadius1" : "filterRows", module.calls[0].slot);
    EXPECT_EQ(c.size, module.calls[0].launch.groupSize[0]);
    EXPECT_EQ(c.groups, module.calls[0].launch.groups[0]);
    // Each row of the plane is a group of its own in the second dimension.
    EXPECT_EQ(7u, module.calls[0].launch.groups[1]);
  }
  module.calls.clear();
  gpuFilterColumns(view, view, 300, 33, 4);
  GPUBufferView result = view, scratch{2, 0, 2};
  gpuFilterSeparable(view, result, scratch, 50, 10, 1);
  ASSERT_EQ(2u, module.calls.size());
  // Columns are handled in tiles of 128 x 16: 300 / 128 and 33 / 16 both round up to 3.
  EXPECT_EQ(128u, module.calls[0].launch.groupSize[0]);
  EXPECT_EQ(3u, module.calls[0].launch.groups[0]);
  EXPECT_EQ(3u, module.calls[0].launch.groups[1]);
  EXPECT_EQ("filterRadius1", module.calls[1].slot);
  EXPECT_EQ(50u, module.calls[1].launch.groupSize[0]);
  EXPECT_EQ(1u, module.calls[1].launch.groups[1]);
  EXPECT_EQ(2u, result.handle); // exchanged: src = result at radius 1
  module.calls.clear();
  gpuFilterMaxOverDirections(view, view, view, 1000, 1000, 4);
  ASSERT_EQ(1u, module.calls.size());
  // 1000 elements in groups of 64 make 15.6, rounded up to 16.
  EXPECT_EQ(64u, module.calls[0].launch.groupSize[0]);
  EXPECT_EQ(16u, module.calls[0].launch.groups[0]);
}

TEST_F(GPUFilterLaunchTest, DirectionalLaunchesByMode) {
  // 0 and pi/2 never reach the classifier.
  gpuFilterDirectional(view, view, 50, 9, 3, 0.0f);
  gpuFilterDirectional(view, view, 50, 9, 3, kPi / 2);
  EXPECT_EQ(0, g_classifications);
  ASSERT_EQ(2u, module.calls.size());
  EXPECT_EQ("filterRows", module.calls[0].slot);
  EXPECT_EQ("filterColumns", module.calls[1].slot);
  // A narrow plane in mode 0 still spans 128 columns.
  module.calls.clear();
  // With groups of 64, the least span of 128 columns needs 2 groups, although the plane is only 50
  // wide.
  manager.record.directionalGroupLimit = 64;
  gpuFilterDirectional(view, view, 50, 9, 3, directionSets[3].angles[1]);
  ASSERT_EQ(1u, module.calls.size());
  EXPECT_EQ("directionalGeneral", module.calls[0].slot);
  EXPECT_EQ(64u, module.calls[0].launch.groupSize[0]);
  EXPECT_EQ(2u, module.calls[0].launch.groups[0]);
  EXPECT_EQ(9u, module.calls[0].launch.groups[1]);
  // Modes 1 and 2 from a table that tunes every direction at 64 / 16.
  static const DirectionalLaunchTable tables[2] = {uniformDirectionalLaunchTable({1, 64, 16}),
                                                   uniformDirectionalLaunchTable({1, 64, 16})};
  setDirectionalLaunchTablesForTesting(tables);
  const struct {
    int dx, dy;
    const char *slot;
    float slope;
    uint64_t groupsX, groupsY;
  } tuned[] = {
      // Shallow (2, 1): shift 500, (64 + 500) / 64 + 1 groups; bands of 1 x 16 / 2 = 8 rows.
      {2, 1, "directionalTuned", 1.0f, 9, 65},
      // Shallow and mirrored (-4, 3): shift round(999 x 3 / 4 + 0.26) = 750, bands of 12 rows.
      {-4, 3, "directionalTuned", 3.0f, 13, 44},
      // Steep (1, 4): ceil(1000 / 64) + 1 groups, bands of 16 rows; the float is dx / dy.
      {1, 4, "directionalTuned", 0.25f, 17, 33},
      // The diagonal (-1, 1) in the same bands.
      {-1, 1, "directionalTunedDiagonal", -1.0f, 17, 33},
  };
  // The 519 rows do not divide evenly, so the last band is a partial one: 519 / 8, 519 / 12 and
  // 519 / 16 round up to 65, 44 and 33.
  for (const auto &c : tuned) {
    SCOPED_TRACE(testing::Message() << "step " << c.dx << ", " << c.dy);
    module.calls.clear();
    // The step is turned into a float angle and has to be recovered from it exactly, which the
    // checks on module.step confirm.
    gpuFilterDirectional(view, view, 1000, 519, 3, float(std::atan2(double(c.dy), double(c.dx))));
    ASSERT_EQ(1u, module.calls.size());
    EXPECT_EQ(c.slot, module.calls[0].slot);
    // For the two shallow steps the float passed on is dy itself, 1 and 3, not a ratio. The
    // expected values are exact in binary, so they are compared without a tolerance.
    EXPECT_EQ(c.slope, module.slope);
    EXPECT_EQ(c.dx, module.step[0]);
    EXPECT_EQ(c.dy, module.step[1]);
    EXPECT_EQ(64u, module.calls[0].launch.groupSize[0]);
    EXPECT_EQ(1u, module.calls[0].launch.groupSize[1]);
    EXPECT_EQ(c.groupsX, module.calls[0].launch.groups[0]);
    EXPECT_EQ(c.groupsY, module.calls[0].launch.groups[1]);
  }
}

// Both back ends launch the tuned slots: on a thread without a device the launch itself refuses
// (not initialised), an empty launch does nothing, and only a back end without the kernels (the
// base) reports them as not supported.
TEST(GPUFilterModuleTest, TunedDirectionalSlotsLaunchOnBothBackEnds) {
  // Returns the kind of the GPUError thrown, or -1 if the call returned normally; kinds are
  // unsigned, so the two cannot be mixed up.
  auto kindOf = [](const std::function<void()> &call) {
    try {
      call();
    } catch (const GPUError &error) {
      return int(error.kind());
    }
    return -1;
  };
  GPUFilterModule bare;
  GPULaunch launch;
  launch.groupSize[0] = 64;
  // The first member is the number of groups, here 0 in x, and the second the group size.
  const GPULaunch empty{{0, 1, 1}, {64, 1, 1}};
  EXPECT_EQ(gekNotSupported, kindOf([&] { bare.directionalTuned(launch, {}, {}, 1.0f, 8, 8, 1, 2, 1, 64, 16); }));
  EXPECT_EQ(gekNotSupported, kindOf([&] { bare.directionalTunedDiagonal(launch, {}, {}, 1.0f, 8, 8, 1, 1, 64, 16); }));
  registerCudaFilterModule();
  registerOpenCLFilterModule();
  for (int api = 0; api < 2; ++api) {
    SCOPED_TRACE(api);
    GPUFilterModule &module = *gpuFilterModuleTable[api];
    EXPECT_EQ(gekNotInitialized, kindOf([&] { module.directionalTuned(launch, {}, {}, 1.0f, 8, 8, 1, 2, 1, 64, 16); }));
    EXPECT_EQ(gekNotInitialized,
              kindOf([&] { module.directionalTunedDiagonal(launch, {}, {}, 1.0f, 8, 8, 1, 1, 64, 16); }));
    // An empty launch has to return before the check for a device, or it would report
    // gekNotInitialized like the calls above.
    EXPECT_EQ(-1, kindOf([&] { module.directionalTuned(empty, {}, {}, 1.0f, 8, 8, 1, 2, 1, 64, 16); }));
    EXPECT_EQ(-1, kindOf([&] { module.directionalTunedDiagonal(empty, {}, {}, 1.0f, 8, 8, 1, 1, 64, 16); }));
  }
  unregisterOpenCLFilterModule();
  unregisterCudaFilterModule();
}

// The module's images unpack to exactly their sources: the magic and the kernel source for OpenCL,
// each capability's fatbin for CUDA (3.0 has none: no current toolkit builds it).
TEST(GPUFilterImages, EachImageIsItsSource) {
  registerOpenCLFilterModule();
  // Registering appends, so the last entry is the filter module just added. It is copied, and no
  // other OpenCL module may be registered in between.
  const OpenCLModuleCallbacks filter = openCLModuleRegistry().entries[openCLModuleRegistry().count - 1];
  const void *image = nullptr;
  size_t size = 0;
  ASSERT_TRUE(filter.getOpenCLBinary("LLVMIR_addr64", image, size));
  // The string is built from the pointer and the size, so zero bytes inside an image do not cut
  // the comparison short.
  EXPECT_EQ("ZICLSRC1" + fileText(ZI_KERNEL_HEADER) + "\n" + fileText(ZI_FILTER_KERNEL_SOURCE) + "\n",
            std::string(static_cast<const char *>(image), size));
  EXPECT_FALSE(filter.getOpenCLBinary("LLVMIR_addr16", image, size));
  unregisterOpenCLFilterModule();

  registerCudaFilterModule();
  EXPECT_FALSE(getCudaFilterImage(300, image, size));
  EXPECT_EQ(0u, size);
  for (int i = 0; i < kCudaFilterImageCount; ++i) {
    const CudaImageEntry &entry = kCudaFilterImages[i];
    // Capabilities without an image are skipped, so a build that has no CUDA images checks nothing
    // in this loop.
    if (entry.image == nullptr)
      continue;
    ASSERT_TRUE(getCudaFilterImage(entry.capability, image, size)) << entry.capability;
    // The file name uses the capability divided by ten: 300 would be Filter_30.
    EXPECT_EQ(fileText(std::string(ZI_CUDA_IMAGE_DIR) + "/Filter_" + std::to_string(entry.capability / 10) + ".fatbin"),
              std::string(static_cast<const char *>(image), size))
        << entry.capability;
  }
  unregisterCudaFilterModule();
}

// Eight threads asking at once unpack each image once.
TEST(GPUFilterImages, ThreadsAskingAtOnceUnpackEachImageOnce) {
  registerOpenCLFilterModule();
  registerCudaFilterModule();
  const OpenCLModuleCallbacks filter = openCLModuleRegistry().entries[openCLModuleRegistry().count - 1];
  // The last entry of the table is taken as the sign that CUDA images were built in. Without them
  // the CUDA getter is left out, because its asks would count as failures.
  const bool cudaImages = kCudaFilterImages[kCudaFilterImageCount - 1].image != nullptr;
  // The counter is cumulative, so the difference is checked: one unpacking for the OpenCL image
  // and one more if the CUDA getter takes part, however many threads ask.
  const uint64_t before = gpuImageUnpackCount();
  std::vector<CudaModuleImageGetter> cuda;
  if (cudaImages)
    cuda.push_back(getCudaFilterImage);
  EXPECT_EQ(0, failedImageAsksOfEightThreads({filter}, cuda));
  EXPECT_EQ(before + (cudaImages ? 2 : 1), gpuImageUnpackCount());
  unregisterCudaFilterModule();
  unregisterOpenCLFilterModule();
}

} // namespace
