// The motion job tests' fixture on PoCL: processor-only and device jobs on one planted-motion scene.
#pragma once

#include "engine/filter/BlendWeightFuncs.h"
#include "engine/filter/MotionJob.h"
#include "engine/gpu/GPUManager.h"
#include "engine/gpu/GPUThreadRecord.h"
#include "tests/support/MotionFixtures.h"
#include "tests/support/PoclGpuFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace motionjobtest {

inline const std::vector<PlantedShift> kShifts = {{3, -2}, {-7, 5}, {12, 9}, {-18, -11}};

// The records are compared with EXPECT_EQ, without a tolerance: the device path has to reproduce
// the processor's values exactly.
inline void expectSameJob(MotionJobInputs &expected, MotionJobInputs &actual) {
  // A mismatch returns from this helper before the loop can index past the shorter job; the
  // calling test itself goes on.
  ASSERT_EQ(expected.count(), actual.count());
  for (int64_t i = 0; i < expected.count(); ++i) {
    SCOPED_TRACE(testing::Message() << "neighbour " << i);
    EXPECT_TRUE(samePixels(*expected.outputs[size_t(i)], *actual.outputs[size_t(i)]));
    const NeighbourFrameResult &a = expected.results[size_t(i)];
    const NeighbourFrameResult &b = actual.results[size_t(i)];
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(a.channel[c].gain, b.channel[c].gain);
      EXPECT_EQ(a.channel[c].madBefore, b.channel[c].madBefore);
      EXPECT_EQ(a.channel[c].madAfter, b.channel[c].madAfter);
    }
    EXPECT_EQ(a.meanCost, b.meanCost);
    EXPECT_EQ(a.globalDx, b.globalDx);
    EXPECT_EQ(a.globalDy, b.globalDy);
    EXPECT_EQ(a.meanDifference, b.meanDifference);
  }
}

class GPUMotionJobFixture : public PoclGpuTest {
protected:
  static void SetUpTestSuite() { blendWeightFuncs(); }
  // A limit of 0 brings back the default, so a limit set by one test does not carry over into the
  // next.
  void TearDown() override {
    setGPUMotionLimitForTesting(0);
    PoclGpuTest::TearDown();
  }

  // The job without the GPU manager: the processor-only reference.
  std::unique_ptr<MotionJobInputs> processorJob(const MotionScene &scene, SampleType type, bool grey,
                                                const std::vector<PlantedShift> &shifts = kShifts) {
    // The render arguments must stay the same as in gpuJob, otherwise the two jobs would differ in
    // their input already.
    auto job = std::make_unique<MotionJobInputs>();
    job->render(scene, shifts, type, grey, 1.5f, 9);
    // gpuManager is a global: it is null only while the job runs and is put back before the result
    // is checked, so later device jobs find it again.
    GPUManager *saved = gpuManager;
    gpuManager = nullptr;
    TemporalFilterState state(nullptr, 0.0f);
    const bool done = job->run(state);
    gpuManager = saved;
    EXPECT_TRUE(done);
    return job;
  }

  // A device failure does not make the job fail: run must still return true, and the failure shows
  // only in errorFlag. The flag is overwritten on every call, so callers preset it to the value
  // they do not expect.
  std::unique_ptr<MotionJobInputs> gpuJob(const MotionScene &scene, SampleType type, bool grey, uint8_t &errorFlag,
                                          const std::vector<PlantedShift> &shifts = kShifts) {
    auto job = std::make_unique<MotionJobInputs>();
    job->render(scene, shifts, type, grey, 1.5f, 9);
    TemporalFilterState state(nullptr, 0.0f);
    EXPECT_TRUE(job->run(state));
    errorFlag = state.gpuErrorOccurred.load();
    return job;
  }
};

} // namespace motionjobtest
