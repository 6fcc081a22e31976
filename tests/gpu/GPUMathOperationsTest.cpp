// The math module's operations on PoCL against what they must leave in device memory.
#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/RowKernels.h"
#include "engine/filter/SADFilter.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/PaddedPlane.h"
#include "engine/foundation/SampleRows.h"
#include "engine/gpu/GPUManager.h"
#include "tests/support/PoclGpuFixture.h"
#include "tests/support/RecordOnlyGpuManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using GPUMathOperationsTest = PoclGpuTest;

// A view at byte offset `offset` of a 512-byte buffer filled with 0xEE; cleared bytes read 0.
TEST_F(GPUMathOperationsTest, ClearsTakeWideUnitsOnlyFromASixteenByteBoundary) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  GPUThreadRecord *record = currentGPUThreadRecord();
  ASSERT_NE(nullptr, record);
  // Byte counts round up to whole units, so clearedEnd can pass offset + bytes. Ten bytes from 256
  // take one 16-byte unit with wide clears on, up to 272, but three 4-byte units with them off, up
  // to 268. Offsets 260 and 252 are not multiples of 16, so they get 4-byte units even with wide
  // clears on: 252 + 1 ends at 256. A count of 0 must leave the buffer untouched.
  const struct {
    uint64_t offset, bytes;
    bool wide;
    uint64_t clearedEnd; // exclusive
  } cases[] = {
      {256, 10, true, 272}, // one 16-byte unit
      {260, 10, true, 272}, // three 4-byte units: nothing before the view
      {256, 10, false, 268}, {256, 0, true, 256}, {252, 1, true, 256},
  };
  const GPUBufferView whole = buffer(512);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " + " << c.bytes << (c.wide ? " wide" : ""));
    // The whole buffer is refilled for each case, since zeros left by an earlier clear would pass
    // for this one's.
    std::vector<uint8_t> fill(512, 0xEE);
    openCL().memcpyHtoD(fill.data(), whole, 512);
    record->wideClearAllowed = c.wide ? 1 : 0;
    GPUBufferView view = whole;
    // With sizeLog2 at 0 an element is one byte, so the offset set next counts bytes. The view
    // copied from the buffer would otherwise count it in larger elements.
    view.sizeLog2 = 0;
    view.offset = c.offset;
    gpuMathClear(view, c.bytes);
    std::vector<uint8_t> out(512);
    openCL().memcpyDtoH(whole, out.data(), 512);
    // The loop covers all 512 bytes, not just the view, so a unit written too early or too late
    // shows up as a 0 where 0xEE was expected.
    for (uint64_t i = 0; i < 512; ++i)
      ASSERT_EQ(i >= c.offset && i < c.clearedEnd ? 0 : 0xEE, out[i]) << "byte " << i;
  }
  record->wideClearAllowed = 1;
}

// Samples with negatives, zeros, values near the byte clamps, NaN, infinities and the -1e6 mark.
std::vector<float> testSamples(size_t n, uint32_t seed) {
  // The generator is seeded by the caller, so a failing case repeats with the same samples.
  // Callers pass a different seed per plane; equal seeds would make two inputs identical and hide
  // swapped arguments.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> wide(-300.0f, 300.0f);
  const float specials[] = {0.0f,
                            -0.0f,
                            255.0f,
                            255.49f,
                            -0.5f,
                            0.5f,
                            254.5f,
                            1e-30f,
                            -1e6f,
                            1e30f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
  std::vector<float> v(n);
  // About one sample in eight comes from the specials and the rest from -300 to 300, so short
  // planes may hold no special value at all while the long ones hold all kinds.
  for (size_t i = 0; i < n; ++i)
    v[i] = random() % 8 == 0 ? specials[random() % (sizeof specials / sizeof *specials)] : wide(random);
  return v;
}

// Equal bit patterns, any NaN matching any NaN.
bool sameFloat(float a, float b) {
  // NaN is handled first because its payload bits may differ between device and processor. The
  // byte comparison after it is stricter than ==, as it tells -0 from +0.
  if (std::isnan(a) && std::isnan(b))
    return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

using Views = const GPUBufferView *;
using Rows = const float *const *;

// Pairs a device operation with the processor row function that defines its result. The test
// passes arrays of three views and three rows, of which just the first `inputs` are filled in; the
// other row pointers are null, so a lambda must not index past its own count.
struct ElementwiseCase {
  const char *name;
  int inputs;
  bool inPlace; // the twin allows out = the first input
  std::function<void(Views in, const GPUBufferView &out, uint64_t n)> device;
  std::function<void(Rows in, float *out, int64_t n)> twin;
};

// The scalars are written twice in each entry, once for the device and once for the twin, and must
// be changed together. Their place also differs: the device calls take them before n, the row
// functions after it. The table is built once, on the first call, and shared through a const
// reference.
const std::vector<ElementwiseCase> &elementwiseCases() {
  static const std::vector<ElementwiseCase> cases = {
      {"abs", 1, true, [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathAbs(in[0], o, n); },
       [](Rows in, float *o, int64_t n) { absRow(in[0], o, n); }},
      {"add", 2, true, [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathAdd(in[0], in[1], o, n); },
       [](Rows in, float *o, int64_t n) { addRows(in[0], in[1], o, n); }},
      {"addScaled", 2, true,
       [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathAddScaled(in[0], in[1], o, 0.37f, n); },
       [](Rows in, float *o, int64_t n) { addScaledRow(in[0], in[1], o, n, 0.37f); }},
      {"blend", 2, true,
       [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathBlend(in[0], in[1], o, 0.3f, 0.7f, n); },
       [](Rows in, float *o, int64_t n) { blendRows(in[0], in[1], o, n, 0.3f, 0.7f); }},
      {"scaleOffset", 1, true,
       [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathScaleOffset(in[0], o, 1.7f, -3.1f, n); },
       [](Rows in, float *o, int64_t n) { scaleOffsetRow(in[0], o, n, 1.7f, -3.1f); }},
      {"max", 2, true, [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathMax(in[0], in[1], o, n); },
       [](Rows in, float *o, int64_t n) { maxRows(in[0], in[1], o, n); }},
      {"finiteOr", 2, true, [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathFiniteOr(in[0], in[1], o, n); },
       [](Rows in, float *o, int64_t n) { finiteOrRows(in[0], in[1], o, n); }},
      {"multiplyScaleAdd", 3, true,
       [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathMultiplyScaleAdd(in[0], in[1], in[2], o, 0.9f, n); },
       [](Rows in, float *o, int64_t n) { multiplyScaleAddRows(in[0], in[1], in[2], o, n, 0.9f); }},
      {"scale", 1, true, [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathScale(in[0], o, -2.3f, n); },
       [](Rows in, float *o, int64_t n) { scaleRow(in[0], o, n, -2.3f); }},
      {"multiply", 2, true, [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathMultiply(in[0], in[1], o, n); },
       [](Rows in, float *o, int64_t n) { multiplyRows(in[0], in[1], o, n); }},
      {"scaleOffsetClamp", 1, true,
       [](Views in, const GPUBufferView &o, uint64_t n) {
         gpuMathScaleOffsetClamp(in[0], o, 0.6f, 100.0f, 0.0f, 255.0f, n);
       },
       [](Rows in, float *o, int64_t n) { clampedAffineRow(in[0], o, n, 0.6f, 100.0f, 0.0f, 255.0f); }},
      {"square", 1, true, [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathSquare(in[0], o, n); },
       [](Rows in, float *o, int64_t n) { squareRow(in[0], o, n); }},
      {"subtract", 2, true, [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathSubtract(in[0], in[1], o, n); },
       [](Rows in, float *o, int64_t n) { subtractRows(in[0], in[1], o, n); }},
      {"mapRange", 1, true,
       [](Views in, const GPUBufferView &o, uint64_t n) {
         gpuMathMapRange(in[0], o, int64_t(n), -5.0f, 40.0f, 1.0f, 0.0f);
       },
       [](Rows in, float *o, int64_t n) { rangeMapRow(in[0], o, n, -5.0f, 40.0f, 1.0f, 0.0f); }},
      {"mapRangeEmpty", 1, true,
       [](Views in, const GPUBufferView &o, uint64_t n) {
         // Here the first two bounds are both 0, an interval of no width, so a plain division by
         // that width would be a division by zero. Device and processor have to agree on the
         // fallback for every sample, NaN and infinities included.
         gpuMathMapRange(in[0], o, int64_t(n), 0.0f, 0.0f, 0.0f, 1.0f);
       },
       [](Rows in, float *o, int64_t n) { rangeMapRow(in[0], o, n, 0.0f, 0.0f, 0.0f, 1.0f); }},
      {"mapRangeNegativeConstant", 1, true,
       [](Views in, const GPUBufferView &o, uint64_t n) {
         // Equal bounds again, but away from zero, so a fallback that depends on the bound's own
         // value is told apart from one that works just for 0.
         gpuMathMapRange(in[0], o, int64_t(n), -5.0f, -5.0f, 0.0f, 1.0f);
       },
       [](Rows in, float *o, int64_t n) { rangeMapRow(in[0], o, n, -5.0f, -5.0f, 0.0f, 1.0f); }},
  };
  return cases;
}

// Every element-wise front end against its twin: views at an element offset of 3 (not 16-byte
// aligned) with canaries on both sides, into a separate plane and in place.
TEST_F(GPUMathOperationsTest, ElementwiseOperationsEqualTheirProcessorTwins) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  constexpr uint64_t kPad = 3;
  constexpr float kCanary = -12345.5f;
  // 255 and 257 lie on both sides of 256, and 65537 is one more than 256 x 256, so the last group
  // is nearly empty there. 1 and 3 are shorter than a single 4-wide vector.
  const uint64_t sizes[] = {1, 3, 255, 257, 65537};
  // Room for the longest run with its canaries, 65537 + 6 floats, plus 8 spare.
  const uint64_t capacity = 65537 + 2 * kPad + 8;
  GPUBufferView planes[4];
  for (GPUBufferView &plane : planes)
    plane = buffer(capacity * 4);
  for (const ElementwiseCase &c : elementwiseCases()) {
    for (uint64_t n : sizes) {
      for (bool inPlace : {false, true}) {
        if (inPlace && !c.inPlace)
          continue;
        SCOPED_TRACE(testing::Message() << c.name << " n " << n << (inPlace ? " in place" : ""));
        std::vector<std::vector<float>> hostIn;
        GPUBufferView views[3];
        for (int k = 0; k < c.inputs; ++k) {
          std::vector<float> whole(n + 2 * kPad, kCanary);
          // The seed mixes the size and the input's index, so the inputs of one case differ: for n
          // = 3 they are seeded 21, 22 and 23.
          const std::vector<float> samples = testSamples(n, uint32_t(n * 7 + k));
          std::copy(samples.begin(), samples.end(), whole.begin() + kPad);
          openCL().memcpyHtoD(whole.data(), planes[k], whole.size() * 4);
          hostIn.push_back(samples);
          views[k] = planes[k];
          views[k].offset = kPad;
        }
        // In place, the output is the first input's view. The offset set next is then already
        // right, but a separate output plane still needs it.
        GPUBufferView out = inPlace ? views[0] : planes[3];
        out.offset = kPad;
        // In place, the canaries around the output are those uploaded with the first input, so
        // filling is needed just for the separate plane. Filling planes[0] here would wipe the
        // input.
        if (!inPlace) {
          std::vector<float> fill(n + 2 * kPad, kCanary);
          openCL().memcpyHtoD(fill.data(), planes[3], fill.size() * 4);
        }
        c.device(views, out, n);
        std::vector<float> result(n + 2 * kPad);
        openCL().memcpyDtoH(inPlace ? planes[0] : planes[3], result.data(), result.size() * 4);
        // The twin reads the host copies, which the device run cannot have changed, and writes to
        // its own vector. An in-place device run is thus held to the result of a run into a
        // separate plane.
        const float *rows[3] = {hostIn[0].data(), c.inputs > 1 ? hostIn[1].data() : nullptr,
                                c.inputs > 2 ? hostIn[2].data() : nullptr};
        std::vector<float> expected(n);
        c.twin(rows, expected.data(), int64_t(n));
        // The readback starts at the plane's first element, so results sit at kPad onwards. For n
        // = 1, element 3 is the result and elements 0 to 2 and 4 to 6 must still be canaries.
        for (uint64_t i = 0; i < kPad; ++i) {
          ASSERT_EQ(kCanary, result[i]) << "canary before, " << i;
          ASSERT_EQ(kCanary, result[kPad + n + i]) << "canary after, " << i;
        }
        for (uint64_t i = 0; i < n; ++i)
          ASSERT_TRUE(sameFloat(expected[i], result[kPad + i]))
              << "element " << i << ": " << expected[i] << " vs " << result[kPad + i] << " from " << hostIn[0][i];
      }
    }
  }
}

// Distance in representable floats (both finite or both the same infinity).
int64_t ulpDistance(float a, float b) {
  // The bits are read as signed integers, whose order matches that of positive floats. NaN has no
  // meaningful place in this order, so callers must sort it out first.
  int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  // Negative floats grow in magnitude as their integers rise, so they are mirrored below zero. -0
  // has the bits INT32_MIN and maps to 0, the same as +0; the next negative float maps to -1. The
  // smallest floats on each side of zero are therefore 2 apart. 64-bit arithmetic is needed
  // because a distance across zero can exceed the 32-bit range.
  const int64_t la = ia < 0 ? int64_t(INT32_MIN) - ia : ia;
  const int64_t lb = ib < 0 ? int64_t(INT32_MIN) - ib : ib;
  return la > lb ? la - lb : lb - la;
}

// Each operation is checked against two references: `exact`, computed per element with ordinary
// float arithmetic, and `twin`, the processor's row function, which is held to a looser bound.
// One-input cases ignore b, which the test passes as 0.
struct ApproximateCase {
  const char *name;
  int inputs;
  std::function<void(Views in, const GPUBufferView &out, uint64_t n)> device;
  std::function<float(float a, float b)> exact; // the twin's scalar step (with 1 / t as the device gets it)
  std::function<void(Rows in, float *out, int64_t n)> twin;
  // Scales the tolerance against the twin. Entries that give no sixth value keep 1; the
  // attenuations pass 2 or 4.
  float estimates = 1.0f; // estimate errors the twin's vector step compounds
};

// The approximate family: within 2 ulp of the exact form everywhere, and within 1.5 x 2^-12 of the
// twin per estimate its vector step compounds (the attenuations take estimates of 1 / t and of the
// factor, the squared ones square the factor), where the result is a normal number.
TEST_F(GPUMathOperationsTest, ApproximateOperationsAgreeWithTheirTwins) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const float t = 7.5f;
  const std::vector<ApproximateCase> cases = {
      {"sqrtAbs", 1, [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathSqrtAbs(in[0], o, n); },
       [](float a, float) { return std::sqrt(std::fabs(a)); },
       [](Rows in, float *o, int64_t n) { sqrtAbsRow(in[0], o, n); }},
      {"scaledSqrtAbs", 1,
       [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathScaledSqrtAbs(in[0], o, 1.3f, n); },
       [](float a, float) { return std::sqrt(std::fabs(a)) * 1.3f; },
       [](Rows in, float *o, int64_t n) { scaledSqrtAbsRow(in[0], o, n, 1.3f); }},
      {"reciprocal", 1, [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathReciprocal(in[0], o, n); },
       [](float a, float) { return 1.0f / a; }, [](Rows in, float *o, int64_t n) { reciprocalRow(in[0], o, n); }},
      {"divideBiased", 2,
       [](Views in, const GPUBufferView &o, uint64_t n) { gpuMathDivideBiased(in[0], in[1], o, 1e-4f, n); },
       [](float a, float b) { return a / (b + 1e-4f); },
       [](Rows in, float *o, int64_t n) { divideRowsBiased(in[0], in[1], o, n, 1e-4f); }},
      {"attenuateByRatio", 2,
       [t](Views in, const GPUBufferView &o, uint64_t n) { gpuMathAttenuateByRatio(in[0], in[1], o, t, n); },
       [t](float a, float b) {
         // The factor is |b| times the rounded 1 / t, not |b| / t, because the two can round
         // differently and fall on different sides of 1. With t = 7.5, a = 30 and b = 15, d is
         // about 2 and the result about 15; with b = 3, d is 0.4 and a passes unchanged. A NaN in
         // b fails the comparison, so a passes unchanged there too.
         const float d = std::fabs(b) * (1.0f / t);
         return d >= 1.0f ? a / d : a;
       },
       [t](Rows in, float *o, int64_t n) { attenuateRow(in[0], in[1], o, n, t); }, 2.0f},
      {"attenuateByRatioSquared", 2,
       [t](Views in, const GPUBufferView &o, uint64_t n) { gpuMathAttenuateByRatioSquared(in[0], in[1], o, t, n); },
       [t](float a, float b) {
         // The same factor is squared after the threshold test: a = 30 and b = 15 give about 30 /
         // 4 = 7.5.
         const float d = std::fabs(b) * (1.0f / t);
         return d >= 1.0f ? a / (d * d) : a;
       },
       [t](Rows in, float *o, int64_t n) { attenuateSquaredRow(in[0], in[1], o, n, t); }, 4.0f},
      {"attenuateByDifferenceSquared", 2,
       [t](Views in, const GPUBufferView &o, uint64_t n) {
         gpuMathAttenuateByDifferenceSquared(in[0], in[1], o, t, n);
       },
       [t](float a, float b) {
         // Here the factor comes from the distance between the inputs: a = 20 and b = 5 give 15 /
         // 7.5 = 2, so the result is about 20 / 4 = 5. Two equal infinities differ by NaN, which
         // fails the test and leaves a.
         const float d = std::fabs(a - b) * (1.0f / t);
         return d >= 1.0f ? a / (d * d) : a;
       },
       [t](Rows in, float *o, int64_t n) {
         // The twin has no single row function here: the difference goes to a scratch row that
         // then serves as the second input of the squared attenuation. Four spare floats leave
         // room for a 4-wide step that runs past n.
         std::vector<float> difference(size_t(n) + 4);
         subtractRows(in[0], in[1], difference.data(), n);
         attenuateSquaredRow(in[0], difference.data(), o, n, t);
       },
       4.0f},
  };
  const uint64_t sizes[] = {1, 3, 255, 257, 65537};
  GPUBufferView planes[3];
  for (GPUBufferView &plane : planes)
    plane = buffer((65537 + 4) * 4);
  for (const ApproximateCase &c : cases) {
    for (uint64_t n : sizes) {
      SCOPED_TRACE(testing::Message() << c.name << " n " << n);
      std::vector<float> hostIn[2];
      GPUBufferView views[2];
      for (int k = 0; k < c.inputs; ++k) {
        // Four samples more than needed are made and then cut off; shrinking a vector keeps its
        // allocation, so the storage still spans n + 4 floats. The twin's output row is given the
        // same slack.
        hostIn[k] = testSamples(n + 4, uint32_t(n * 3 + k));
        hostIn[k].resize(n);
        // This form of the copy takes a raw handle and a byte offset. 4 bytes is one float, which
        // matches the element offset of 1 given to the view below.
        openCL().memcpyHtoD(hostIn[k].data(), planes[k].handle, 4, n * 4);
        views[k] = planes[k];
        views[k].offset = 1;
      }
      GPUBufferView out = planes[2];
      out.offset = 1;
      c.device(views, out, n);
      std::vector<float> result(n), twin(n + 4);
      openCL().memcpyDtoH(planes[2].handle, 4, result.data(), n * 4);
      const float *rows[2] = {hostIn[0].data(), c.inputs > 1 ? hostIn[1].data() : nullptr};
      c.twin(rows, twin.data(), int64_t(n));
      for (uint64_t i = 0; i < n; ++i) {
        const float exact = c.exact(hostIn[0][i], c.inputs > 1 ? hostIn[1][i] : 0.0f);
        // NaN is settled before the distance is taken, since ulpDistance would compare payload
        // bits. Infinities go on to the check: equal ones are 0 apart, while opposite ones are far
        // beyond the limit.
        if (std::isnan(exact)) {
          ASSERT_TRUE(std::isnan(result[i])) << "element " << i;
          continue;
        }
        ASSERT_LE(ulpDistance(exact, result[i]), 2) << "element " << i << ": " << exact << " vs " << result[i];
        // A relative bound means little for zeros, subnormals and infinities, and results of 1e30
        // or more are left out as well. These elements still had to pass the 2 ulp check above.
        if (std::isnormal(exact) && std::isnormal(twin[i]) && std::fabs(exact) < 1e30f) {
          // One estimate allows 1.5 / 4096, about 0.00037 of the twin's value. For a twin of 100
          // that is about 0.037, or about 0.146 with four estimates.
          ASSERT_LE(std::fabs(twin[i] - result[i]), c.estimates * 1.5f / 4096.0f * std::fabs(twin[i]))
              << "element " << i << ": twin " << twin[i] << " vs " << result[i];
        }
      }
    }
  }
}

TEST_F(GPUMathOperationsTest, CopyThreePlanesCopiesEachPlane) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const uint64_t n = 257;
  GPUBufferView in[3], out[3];
  std::vector<std::vector<float>> samples;
  for (int k = 0; k < 3; ++k) {
    // Both views start at element 1. The output has one more element than the input, so that a
    // guard value fits on each side of the 257 results.
    in[k] = buffer((n + 1) * 4);
    in[k].offset = 1;
    out[k] = buffer((n + 2) * 4);
    out[k].offset = 1;
    samples.push_back(testSamples(n + 1, uint32_t(k)));
    openCL().memcpyHtoD(samples[k].data(), in[k], n * 4);
    std::vector<float> fill(n + 2, -7.0f);
    // A second view from element 0 is needed to reach the guard before the output; the view itself
    // starts after it.
    GPUBufferView whole = out[k];
    whole.offset = 0;
    openCL().memcpyHtoD(fill.data(), whole, fill.size() * 4);
  }
  gpuMathCopyThreePlanes(in, out, n);
  for (int k = 0; k < 3; ++k) {
    std::vector<float> result(n + 2);
    GPUBufferView whole = out[k];
    whole.offset = 0;
    openCL().memcpyDtoH(whole, result.data(), result.size() * 4);
    EXPECT_EQ(-7.0f, result[0]);
    EXPECT_EQ(-7.0f, result[n + 1]);
    for (uint64_t i = 0; i < n; ++i)
      ASSERT_TRUE(sameFloat(samples[k][i], result[i + 1])) << "plane " << k << " element " << i;
  }
}

// Forward and inverse conversions of the three colour models against the processor's, bitwise.
TEST_F(GPUMathOperationsTest, ColourConversionsEqualTheProcessorConversions) {
  if (!ready())
    return;
  // The plain three-plane copy has the same signature as the conversions, so it can run through
  // the same table.
  ASSERT_TRUE(acquireSlot());
  using DeviceConversion = void (*)(const GPUBufferView *, const GPUBufferView *, uint64_t);
  const struct {
    const char *name;
    DeviceConversion device;
    ColourConversionFn twin;
  } cases[] = {
      {"copy", gpuMathCopyThreePlanes, copyThreePlanes},
      {"rgbToLumaChroma", gpuMathRgbToLumaChroma, convertRgbToLumaChroma},
      {"lumaChromaToRgb", gpuMathLumaChromaToRgb, convertLumaChromaToRgb},
      {"rgbToOpponent", gpuMathRgbToOpponent, convertRgbToOpponent},
      {"opponentToRgb", gpuMathOpponentToRgb, convertOpponentToRgb},
  };
  // 1029 is 4 x 257 + 1, so 4-wide steps leave one element over.
  const uint64_t n = 1029;
  GPUBufferView in[3], out[3];
  for (int k = 0; k < 3; ++k) {
    in[k] = buffer((n + 1) * 4);
    in[k].offset = 1;
    out[k] = buffer((n + 1) * 4);
    out[k].offset = 1;
  }
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> planes[3], expected[3];
    for (int k = 0; k < 3; ++k) {
      planes[k] = testSamples(n, uint32_t(100 + k));
      expected[k].resize(n);
      openCL().memcpyHtoD(planes[k].data(), in[k].handle, 4, n * 4);
    }
    c.twin(planes[0].data(), planes[1].data(), planes[2].data(), expected[0].data(), expected[1].data(),
           expected[2].data(), int64_t(n));
    c.device(in, out, n);
    for (int k = 0; k < 3; ++k) {
      std::vector<float> result(n);
      openCL().memcpyDtoH(out[k].handle, 4, result.data(), n * 4);
      for (uint64_t i = 0; i < n; ++i)
        ASSERT_TRUE(sameFloat(expected[k][i], result[i])) << "plane " << k << " element " << i;
    }
  }
}

// Sizes that reach every branch of the processor's steps (half widths 0 to 13 give every tail of
// the 4-wide vectors, the direct loops, first, middle and overlapping last strips; half heights 0 to
// 4 and beyond; odd and even), the launch grid's edges and a large odd plane, bitwise.
TEST_F(GPUMathOperationsTest, ResamplingEqualsTheProcessorPyramidSteps) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const GPUBufferView src = buffer(1001 * 777 * 4 + 8);
  const GPUBufferView dst = buffer(1001 * 777 * 4 + 8);
  // The loop adds widths 1 to 27 to these four, giving 31 widths; with 13 heights and the large
  // plane that makes 404 sizes.
  std::vector<uint64_t> widths = {31, 32, 33, 40};
  for (uint64_t w = 1; w <= 27; ++w)
    widths.push_back(w);
  std::vector<std::pair<uint64_t, uint64_t>> sizes;
  for (uint64_t h : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 17, 40})
    for (uint64_t w : widths)
      sizes.emplace_back(w, h);
  sizes.emplace_back(1001, 777);
  for (const auto &size : sizes) {
    const uint64_t w = size.first, h = size.second;
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    const std::vector<float> plane = testSamples(w * h, uint32_t(w * 41 + h));
    // Halves round down, so a side of 1 would give an empty output. A 5 x 5 plane gives 2 x 2.
    if (w >= 2 && h >= 2) {
      openCL().memcpyHtoD(plane.data(), src, plane.size() * 4);
      gpuMathDownsample2x(src, dst, w, h);
      std::vector<float> expected((w / 2) * (h / 2)), result(expected.size());
      downsamplePlane2x(plane.data(), expected.data(), int64_t(w), int64_t(h));
      openCL().memcpyDtoH(dst, result.data(), result.size() * 4);
      for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_TRUE(sameFloat(expected[i], result[i])) << "downsampled element " << i;
    }
    // Upsampling takes the leading halfW x halfH samples of the same plane as its half-size
    // source. A side of 1 has half size 0, so the upload below is held to at least one sample
    // instead of an empty copy.
    const uint64_t halfW = w >> 1, halfH = h >> 1;
    openCL().memcpyHtoD(plane.data(), src, std::max<uint64_t>(1, halfW * halfH) * 4);
    // The device takes the full output size, while the processor takes the half size; both get the
    // odd flags to recover the last column and row. For w = 9 the half is 4, and 2 x 4 + 1 gives 9
    // again.
    gpuMathUpsample2x(src, dst, w, h, (w & 1) != 0, (h & 1) != 0);
    std::vector<float> expected(w * h), result(w * h);
    upsamplePlane2x(plane.data(), expected.data(), int64_t(halfW), int64_t(halfH), (w & 1) != 0, (h & 1) != 0);
    openCL().memcpyDtoH(dst, result.data(), result.size() * 4);
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_TRUE(sameFloat(expected[i], result[i])) << "upsampled element " << i;
  }
}

// Index planes doubled by nearest neighbour, 1-byte and 4-byte alike, with the odd extras
// repeating the last column and row.
TEST_F(GPUMathOperationsTest, IndexPlanesDoubleByNearestNeighbour) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const GPUBufferView src = buffer(64 * 64 * 4);
  const GPUBufferView dst = buffer(64 * 64 * 4);
  // All sides are at least 2. A side of 1 would make the half size 0, and the `- 1` in the
  // expected index would wrap round.
  const std::pair<uint64_t, uint64_t> sizes[] = {{2, 2}, {3, 2}, {2, 3}, {7, 5}, {10, 4}, {33, 21}};
  for (const auto &size : sizes) {
    const uint64_t w = size.first, h = size.second, hw = w / 2, hh = h / 2;
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    std::vector<uint8_t> bytes(hw * hh);
    std::vector<uint32_t> words(hw * hh);
    // Distinct values make a wrong source element visible. The largest source is 16 x 10 = 160
    // elements, and multiplying by the odd 37 gives no repeats within 256, so even the bytes are
    // all different.
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = uint8_t(i * 37 + 1);
      words[i] = uint32_t(i * 2654435761u);
    }
    GPUBufferView byteSrc = src, byteDst = dst;
    byteSrc.sizeLog2 = byteDst.sizeLog2 = 0;
    openCL().memcpyHtoD(bytes.data(), byteSrc, bytes.size());
    gpuMathUpsample2xOp1(byteSrc, byteDst, w, h, (w & 1) != 0, (h & 1) != 0);
    std::vector<uint8_t> byteOut(w * h);
    // The byte result has to be read back before the word pass, which reuses the same source and
    // destination memory.
    openCL().memcpyDtoH(byteDst, byteOut.data(), byteOut.size());
    openCL().memcpyHtoD(words.data(), src, words.size() * 4);
    gpuMathUpsample2xOp2(src, dst, w, h, (w & 1) != 0, (h & 1) != 0);
    std::vector<uint32_t> wordOut(w * h);
    openCL().memcpyDtoH(dst, wordOut.data(), wordOut.size() * 4);
    for (uint64_t y = 0; y < h; ++y)
      for (uint64_t x = 0; x < w; ++x) {
        // The clamp makes the odd extra repeat its neighbour. For w = 7, hw is 3, and x = 6 gives
        // 6 / 2 = 3, held to 2: columns 4, 5 and 6 all show source column 2.
        const uint64_t from = std::min(y / 2, hh - 1) * hw + std::min(x / 2, hw - 1);
        ASSERT_EQ(bytes[from], byteOut[y * w + x]) << "byte at " << x << ", " << y;
        ASSERT_EQ(words[from], wordOut[y * w + x]) << "word at " << x << ", " << y;
      }
  }
}

// One slot's mix: what the processor's noise-map loop computes per element before its root, from
// byte-rounded samples (below 0, above 255 and NaN included), the slot's own tables and the
// processor's coefficients of a colour model; `zeroNoise` gives them for a profile whose level noise
// values are all 0 (the equal-noise weights).
void checkLevelNoiseMix(OpenCLGpuApi &cl, const GPUBufferView planes[6], uint32_t seed, bool zeroNoise = false) {
  // Planes 0 to 2 are the inputs and 3 to 5 the outputs, each with room for at least 1031 floats.
  // The calling thread must hold a device slot, as the tables go to its current module. An ASSERT
  // here ends just this function; the calling test goes on.
  const uint64_t n = 1031;
  const int level = 3;
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> spread(0.0f, 50.0f);
  std::vector<float> tables[3];
  for (int k = 0; k < 3; ++k) {
    // Five levels of 257 entries lie one after another, so level 3 starts at entry 771. The upload
    // size is in bytes: 1285 floats are 5140 bytes.
    tables[k].resize(5 * 257);
    for (float &v : tables[k])
      v = spread(random);
    currentGpuMathModule()->setParameterTable(tables[k].data(), k, tables[k].size() * 4);
  }
  float m[3][3];
  // The seed also picks the matrices: seeds 1 to 5 select 1, 2, 0, 1 and 2.
  varianceMatrices(int32_t(seed % 3))(&m[0][0], &m[0][1], &m[0][2], &m[1][0], &m[1][1], &m[1][2], &m[2][0], &m[2][1],
                                      &m[2][2]);
  float v2[3];
  for (float &v : v2)
    v = zeroNoise ? 0.0f : spread(random);
  float c[3][3]; // c[r][k], as the processor loop holds them
  levelNoiseMixCoefficients(m, v2, c);
  // sameFloat accepts any NaN for any NaN, so a coefficient that is not finite could let the
  // comparison below pass without proving anything.
  for (const auto &row : c)
    for (float v : row)
      ASSERT_TRUE(std::isfinite(v));
  // The device takes the coefficients grouped by input rather than by output, so the matrix is
  // transposed: c[2][1] goes to grouped[3 x 1 + 2], which is grouped[5].
  float grouped[9];
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 3; ++r)
      grouped[3 * k + r] = c[r][k];
  std::vector<float> in[3];
  std::vector<uint8_t> bytes[3];
  for (int k = 0; k < 3; ++k) {
    in[k] = testSamples(n, seed + uint32_t(k));
    bytes[k].resize(n);
    // The processor's rounding supplies the table indices, while the device receives the raw
    // floats. A difference in how the device rounds or clamps therefore shows up as a wrong table
    // entry.
    floatRowToBytes(in[k].data(), bytes[k].data(), int64_t(n));
    cl.memcpyHtoD(in[k].data(), planes[k], n * 4);
  }
  gpuMathLevelNoiseMix(planes, planes + 3, grouped, level, n);
  for (int r = 0; r < 3; ++r) {
    std::vector<float> result(n);
    cl.memcpyDtoH(planes[3 + r], result.data(), n * 4);
    const float *t0 = tables[0].data() + level * 257;
    const float *t1 = tables[1].data() + level * 257;
    const float *t2 = tables[2].data() + level * 257;
    for (uint64_t p = 0; p < n; ++p) {
      // The comparison is bitwise, so the order of the sum matters: the first two products are
      // added before the third. Another grouping could change the last bit.
      const float expected = c[r][0] * t0[bytes[0][p]] + c[r][1] * t1[bytes[1][p]] + c[r][2] * t2[bytes[2][p]];
      ASSERT_TRUE(sameFloat(expected, result[p])) << "output " << r << " element " << p;
    }
  }
}

TEST_F(GPUMathOperationsTest, LevelNoiseMixEqualsTheProcessorMixPerSlot) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  GPUBufferView planes[6];
  for (GPUBufferView &plane : planes)
    plane = buffer(1031 * 4);
  checkLevelNoiseMix(openCL(), planes, 1);
  // A second slot on another thread (its own context) uploads its own tables; this slot's stay.
  bool otherDone = false;
  // The lambda acquires a slot for its own thread, since the test's slot belongs to the thread
  // that started it. If that fails it returns early and leaves otherDone false, which the check
  // after the join reports.
  std::thread other([&] {
    GPUMemoryStack *stack = nullptr;
    int api = 1;
    if (!gpuManager->acquireDeviceSlot(stack, api, 0, true, true))
      return;
    GPUBufferView others[6];
    for (GPUBufferView &plane : others) {
      plane.handle = openCL().mallocGPU(1031 * 4);
      plane.sizeLog2 = 2;
    }
    checkLevelNoiseMix(openCL(), others, 2);
    // The buffers are freed while this thread still holds the slot they were allocated under, so
    // the release has to come last.
    for (GPUBufferView &plane : others)
      openCL().freeGPU(plane.handle);
    gpuManager->releaseDeviceSlot(true);
    otherDone = true;
  });
  // otherDone is a plain bool; the join makes the other thread's write visible before it is read.
  other.join();
  EXPECT_TRUE(otherDone);
  checkLevelNoiseMix(openCL(), planes, 3);
  checkLevelNoiseMix(openCL(), planes, 4, true);
  checkLevelNoiseMix(openCL(), planes, 5, true);
}

// The reduction and the byte conversion against the processor's guide bytes, bitwise: planes with
// NaN samples and infinities, constant planes (128) and a plane without a number (128).
TEST_F(GPUMathOperationsTest, GuideBytesEqualTheProcessorGuideBytes) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    uint64_t width, height;
    int kind; // 0 random, 1 constant -5, 2 all NaN, 3 constant with NaN holes
  } cases[] = {{1, 1, 0}, {7, 3, 0}, {255, 257, 0}, {1000, 777, 0}, {16, 9, 1}, {5, 5, 2}, {300, 230, 3}, {1, 1, 2}};
  const GPUBufferView planeBuffer = buffer((1000 * 4 + 8) * 777);
  // Two floats for each of up to 128 groups, the largest group count that the launch test below
  // expects.
  const GPUBufferView partials = buffer(2 * 128 * 4);
  const GPUBufferView result = buffer(8 * 4);
  const GPUBufferView bytesBuffer = buffer((1000 + 5) * 777);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " kind " << c.kind);
    // Rows are two floats longer than the plane, so that code which mistakes the width for the
    // pitch reads the wrong samples.
    const uint64_t w = c.width, h = c.height, pitchFloats = w + 2;
    std::vector<float> plane = testSamples(pitchFloats * h, uint32_t(w + h * 13));
    // The padding is rewritten together with the samples. Kind 3 keeps the NaNs where they fell
    // and turns every other sample into 42, so the numbers left in the plane have a single value.
    for (float &v : plane)
      v = c.kind == 1 ? -5.0f : c.kind == 2 ? nan : c.kind == 3 ? (std::isnan(v) ? nan : 42.0f) : v;
    openCL().memcpyHtoD(plane.data(), planeBuffer, plane.size() * 4);
    gpuMathReduce(planeBuffer, partials, result, 0); // launches nothing
    // The reduction runs over packed samples: the SAD pass reduces a packed plane.
    std::vector<float> packed(w * h);
    // Drops the two padding floats of each row. Left in, they would take part in the reduction and
    // could shift the range that the byte conversion uses.
    for (uint64_t y = 0; y < h; ++y)
      std::copy(plane.begin() + long(y * pitchFloats), plane.begin() + long(y * pitchFloats + w),
                packed.begin() + long(y * w));
    const GPUBufferView packedView = buffer(packed.size() * 4);
    openCL().memcpyHtoD(packed.data(), packedView, packed.size() * 4);
    gpuMathReduce(packedView, partials, result, w * h);
    GPUBufferView bytesView = bytesBuffer;
    bytesView.sizeLog2 = 0;
    const uint64_t stride = w + 5;
    // The conversion reads what the reduction left in `result`, so it must come after it. The
    // source pitch is in bytes here but in floats for the processor: for w = 7 these are 36 and 9,
    // and the byte rows are 12 apart.
    gpuMathScaleToBytes(planeBuffer, result, pitchFloats * 4, bytesView, stride, w, h);
    std::vector<uint8_t> device(stride * h);
    openCL().memcpyDtoH(bytesView, device.data(), device.size());

    PaddedPlane bytes;
    // bufferSize is known only after this call, so the host buffer is allocated next and then
    // attached. The plane uses that memory, so `host` must live as long as the comparison.
    initPaddedPlane(bytes, int64_t(w), int64_t(h), 2, 1, 4);
    std::vector<uint8_t> host(size_t(bytes.bufferSize));
    setPaddedPlaneBuffer(bytes, host.data());
    planeToGuideBytes(plane.data(), int64_t(pitchFloats), bytes);
    for (uint64_t y = 0; y < h; ++y)
      for (uint64_t x = 0; x < w; ++x)
        ASSERT_EQ(bytes.data[y * uint64_t(bytes.stride) + x], device[y * stride + x]) << "at " << x << ", " << y;
    // Agreement alone would also hold if both sides were wrong in the same way, so the expected
    // 128 is checked as a literal for planes with one value or none.
    if (c.kind != 0) {
      EXPECT_EQ(128, device[0]);
    }
  }
}

// Launch geometry without a device: a recording module and a manager that only holds a record.
class RecordingMathModule final : public GPUMathModule {
public:
  struct Call {
    std::string slot;
    GPULaunch launch;
    // The element count for add, reduceStage1 and scaleOffsetClamp; for reduceStage2 the distance
    // in elements between its two partial views; 0 for the two pyramid steps, which have no single
    // count.
    uint64_t count;
  };
  std::vector<Call> calls;

  void add(const GPULaunch &g, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t n) override {
    calls.push_back({"add", g, n});
  }
  void reduceStage1(const GPULaunch &g, GPUKernelBuffer, GPUKernelBuffer, uint64_t n) override {
    calls.push_back({"reduceStage1", g, n});
  }
  void reduceStage2(const GPULaunch &g, GPUKernelBuffer partials, GPUKernelBuffer end, GPUKernelBuffer,
                    uint64_t groups) override {
    // The second half of the partials must start right after the first, one entry per group.
    // Recording the distance rather than `groups` lets the test compare the layout with the first
    // stage's launch.
    calls.push_back({"reduceStage2", g, end.offset - partials.offset});
    EXPECT_EQ(groups, end.offset - partials.offset);
  }
  void downsample2x(const GPULaunch &g, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t) override {
    calls.push_back({"downsample2x", g, 0});
  }
  void upsample2x(const GPULaunch &g, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, bool, bool) override {
    calls.push_back({"upsample2x", g, 0});
  }
  void scaleOffsetClamp(const GPULaunch &g, GPUKernelBuffer, GPUKernelBuffer, float, float, float, float,
                        uint64_t n) override {
    calls.push_back({"scaleOffsetClamp", g, n});
  }
};

// Puts the recording objects in place of the global manager and module table entry, so the front
// ends run unchanged while their launches are merely noted down. Tests set limits and the
// interface in manager.record before a call and read module.calls after it.
class GPUMathLaunchTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_previousManager = gpuManager;
    m_previousModule = gpuMathModuleTable[0];
    gpuManager = &manager;
    gpuMathModuleTable[0] = &module;
  }
  // Runs even after a failed ASSERT. The globals must be restored here because they point at
  // members of this fixture, which is destroyed right after.
  void TearDown() override {
    gpuManager = m_previousManager;
    gpuMathModuleTable[0] = m_previousModule;
  }
  RecordOnlyGpuManager manager;
  RecordingMathModule module;

private:
  GPUManager *m_previousManager = nullptr;
  GPUMathModule *m_previousModule = nullptr;
};

TEST_F(GPUMathLaunchTest, ReductionGroupsAreCappedPerInterface) {
  const GPUBufferView view{1, 0, 2};
  const struct {
    int32_t api;
    uint64_t n, groups, size;
  } cases[] = {{0, 100000, 128, 256}, {0, 65536, 32, 256}, {1, 100000, 64, 256}, {1, 100, 1, 100}};
  // One element per work item would take 391 groups of 256 for 100000 elements, yet 128 are
  // expected on interface 0 and 64 on interface 1, so items must take several elements each.
  // Likewise 65536 elements are expected in 32 groups, not 256. For 100 elements the group shrinks
  // to 100 items.
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "api " << c.api << " n " << c.n);
    module.calls.clear();
    manager.record.apiIndex = c.api;
    gpuMathReduce(view, view, view, c.n);
    // A reduction makes two launches, in order: many groups that each leave a partial result, then
    // a single group with one work item per partial.
    ASSERT_EQ(2u, module.calls.size());
    EXPECT_EQ(c.size, module.calls[0].launch.groupSize[0]);
    EXPECT_EQ(c.groups, module.calls[0].launch.groups[0]);
    EXPECT_EQ(1u, module.calls[1].launch.groups[0]);
    EXPECT_EQ(c.groups, module.calls[1].launch.groupSize[0]);
    EXPECT_EQ(c.groups, module.calls[1].count);
  }
}

TEST_F(GPUMathLaunchTest, OneDimensionalAndPyramidLaunches) {
  const GPUBufferView view{1, 0, 2};
  // These limits stand for what a device would report per kernel; each launch below is expected to
  // take the smaller of its limit and its size.
  manager.record.addGroupLimit = 64;
  manager.record.downsampleGroupLimit = 256;
  manager.record.upsampleGroupLimit = 4;
  manager.record.clampGroupLimit = 0; // never filled: the fallback size
  gpuMathAdd(view, view, view, 1000);
  gpuMathAdd(view, view, view, 0); // nothing
  gpuMathDownsample2x(view, view, 7, 5);
  gpuMathUpsample2x(view, view, 9, 6, true, false);
  gpuMathMapRange(view, view, 300, 0.0f, 1.0f, 0.0f, 1.0f);
  // Five operations leave four records, because the add of 0 elements must not launch.
  ASSERT_EQ(4u, module.calls.size());
  EXPECT_EQ(64u, module.calls[0].launch.groupSize[0]);
  // 1000 / 64 is 15.6, rounded up to 16 groups, so the last one is partly filled.
  EXPECT_EQ(16u, module.calls[0].launch.groups[0]);
  // 7 x 5 gives 3 x 2 outputs.
  EXPECT_EQ(3u, module.calls[1].launch.groupSize[0]);
  EXPECT_EQ(1u, module.calls[1].launch.groups[0]);
  // Rows are launched as groups of their own: two output rows, two groups.
  EXPECT_EQ(2u, module.calls[1].launch.groups[1]);
  // Over the full output size.
  EXPECT_EQ(4u, module.calls[2].launch.groupSize[0]);
  // 9 columns in groups of 4 need 3 groups. The half-size source, 4 columns wide, would have
  // needed just one.
  EXPECT_EQ(3u, module.calls[2].launch.groups[0]);
  EXPECT_EQ(6u, module.calls[2].launch.groups[1]);
  // The range mapping has no kernel of its own in this path: it arrives as a scale, offset and
  // clamp, and so uses that kernel's group limit.
  EXPECT_EQ("scaleOffsetClamp", module.calls[3].slot);
  EXPECT_EQ(256u, module.calls[3].launch.groupSize[0]);
  // 300 elements in groups of 256 need 2 groups.
  EXPECT_EQ(2u, module.calls[3].launch.groups[0]);
}

} // namespace
