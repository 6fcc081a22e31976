// Filter runs with the identity channel filter: stage geometry and conversions, threads, tiles.
#include "engine/operations/FilterRuns.h"

#include "engine/filter/SADFilter.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/OutputDither.h"
#include "engine/foundation/SampleRows.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/MemFile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/support/FilterRunDoubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds an engine together with the profile and preset it works on. The engine gets their
// addresses, so a test can edit f.preset or *f.profile and the next run uses the new values
// without another set call. Don't move a fixture, as the address of the preset would change.
struct RunFixture {
  RunFixture() : engine(std::make_unique<NoiseEngine>()), profile(std::make_unique<DeviceNoiseProfile>()) {
    // A copy, so that a test's edits stay out of the built-in defaults.
    preset = builtInFilterParameters;
    profile->colorMode = 0;
    engine->setProfile(profile.get());
    engine->setFilterParameters(&preset);
    engine->setBaseTable(&baseChannelSettings);
  }
  std::unique_ptr<NoiseEngine> engine;
  std::unique_ptr<DeviceNoiseProfile> profile;
  UserFilterParameters preset;
};

/// Gives the fixture a measured "YCrCb" profile, so that the channel filter does its full work (a
/// cleared profile leaves it little to do). Measured once per process and on small planes: the
/// measurement is slow under the sanitizers.
void useMeasuredProfile(RunFixture &f) {
  // The static is initialised by the first caller and kept until the process ends.
  static const std::unique_ptr<DeviceNoiseProfile> measured = [] {
    auto profile = std::make_unique<DeviceNoiseProfile>();
    makeMeasuredProfile(*profile, 4.0f, 1, 64);
    return profile;
  }();
  // Each fixture gets its own copy, so a test that alters its profile leaves the shared
  // measurement as it was.
  f.profile->copyFrom(*measured);
}

// Sets the processor thread count for one block. The destructor puts the old count back also when
// a failed ASSERT returns early from the test. Scopes may nest, since each one keeps the count it
// found.
struct ThreadCountScope {
  explicit ThreadCountScope(int64_t n) : saved(processorThreadCount()) { setProcessorThreadCount(n); }
  ~ThreadCountScope() { setProcessorThreadCount(saved); }
  int64_t saved;
};

// Ends by setting 0, which selects the real budget, and not by restoring an earlier value. An
// inner scope would therefore end the outer one's budget too.
struct TileBudgetScope {
  explicit TileBudgetScope(int64_t budget) { setTileBudgetForTests(budget); }
  ~TileBudgetScope() { setTileBudgetForTests(0); }
};

// Changes the shared GPU settings for one block and restores the count found there. It makes no
// GPU manager, so runs inside it still filter on the processor unless a test supplies one.
struct EnabledDevicesScope {
  explicit EnabledDevicesScope(uint8_t n) : saved(liveGPUSettings.enabledDeviceCount) {
    liveGPUSettings.enabledDeviceCount = n;
  }
  ~EnabledDevicesScope() { liveGPUSettings.enabledDeviceCount = saved; }
  uint8_t saved;
};

// The full-size runs: 24 megapixels in the plain tree; the sanitizer trees run the same cases under
// 2 megapixels.
#ifdef ZI_SANITIZER_BUILD
constexpr int64_t kFullWidth = 1632;
constexpr int64_t kFullHeight = 1224;
#else
constexpr int64_t kFullWidth = 6000;
constexpr int64_t kFullHeight = 4000;
#endif

/// Reads `readProgressCounter` every 50 ms on its own thread until `finish`, which adds a last
/// reading taken after the run.
class ProgressPoller {
public:
  /// Takes the first reading itself: a run may end before a busy machine schedules the thread.
  explicit ProgressPoller(const NoiseEngine &engine) : m_engine(engine) {
    // No lock is needed here: the polling thread does not exist yet.
    m_values.push_back(readProgressCounter(&m_engine));
    m_thread = std::thread([this] { poll(); });
  }
  ~ProgressPoller() {
    // After finish the thread is no longer joinable and nothing is left to do. When a test leaves
    // early, finish must run here, because destroying a joinable std::thread ends the program.
    if (m_thread.joinable())
      finish();
  }
  std::vector<float> finish() {
    {
      // The flag changes under the mutex, so the poller cannot test it, miss the notification and
      // then sleep on. The block ends before the join: the poller needs the mutex to leave its
      // wait, and joining with it held would deadlock.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_wake.notify_one();
    m_thread.join();
    // The thread has ended, so the list can be used without the lock. With the constructor's
    // reading this makes at least two values, even if the poller never got to take one.
    m_values.push_back(readProgressCounter(&m_engine));
    return m_values;
  }

private:
  void poll() {
    // The lock is held through the loop except while wait_for sleeps, so the list and the flag are
    // touched by one thread at a time.
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_done) {
      // The predicate lets finish end the wait at once instead of after the rest of the 50 ms, and
      // it keeps a spurious wake-up from adding an early reading.
      m_wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_done; });
      m_values.push_back(readProgressCounter(&m_engine));
    }
  }
  const NoiseEngine &m_engine;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_done = false;
  std::vector<float> m_values;
  std::thread m_thread;
};

/// quantizeFloatRows of the float conversion of `source`, the identity run's expected output.
void expectedIdentity(const Image &source, SampleType outType, Image &expected) {
  expected.allocate(source.width, source.height, outType, source.gray, false, false);
  // One float plane serves the three colour planes in turn. Grey sources go through the same three
  // rounds.
  std::vector<float> f(static_cast<size_t>(source.width * source.height));
  for (int k = 0; k < 3; ++k) {
    // Strides are in bytes while widths are in samples: a 301 wide 16-bit row has a stride of 602
    // going in and 1204 as floats.
    convertSampleRows(source.planes[k], source.sampleType, source.width * source.bytesPerSample, f.data(), kSampleFloat,
                      source.width * 4, source.width, source.height);
    quantizeFloatRows(f.data(), source.width * 4, expected.planes[k], outType, source.width * expected.bytesPerSample,
                      source.width, source.height);
  }
}

// Runs the nine pairs of source and output type at an odd size, so that the last items cannot all
// be of one regular size.
TEST(FilterRunsTest, IdentityStageWritesConvertedInputForAllTypePairs) {
  IdentityFilterScope identity;
  ThreadCountScope threads(2);
  for (int s = 0; s < 3; ++s)
    for (int o = 0; o < 3; ++o) {
      SCOPED_TRACE(::testing::Message() << "source " << s << " output " << o);
      RunFixture f;
      Image source, output, expected;
      makeSyntheticImage(source, 301, 157, static_cast<SampleType>(s), false, false);
      ASSERT_TRUE(filterAll(*f.engine, source, output, static_cast<SampleType>(o)));
      expectedIdentity(source, static_cast<SampleType>(o), expected);
      // Float output needs no rounding and must match exactly. Integer output may be one level
      // away from the result of quantizing whole rows in one call.
      if (o == kSampleFloat) {
        EXPECT_TRUE(samePlanes(output, expected));
      }
      EXPECT_LE(maxDifference(output, expected), 1.0f);
      // Every runner that started must also have signed off, or a later run would begin with a
      // wrong count.
      EXPECT_EQ(f.engine->activeCpuRunners.load(), 0);
      EXPECT_NEAR(readProgressCounter(f.engine.get()), 1.0f, 1e-3f);
    }
}

TEST(FilterRunsTest, StagesWriteEveryColourSampleOfAReusedOutput) {
  // filterAll leaves the colour planes to the items: an output of the same size is reused as it
  // stands, so a sample no item writes keeps the marker.
  IdentityFilterScope identity;
  struct Case {
    int64_t width, height;
    bool grey;
    int64_t threads;
  };
  // The sizes cover one and several runners, a grey image taller than wide, and 48 x 48, one
  // sample above the side of 47 at which SmallSourcesAndAlpha sees no filter call.
  const Case cases[] = {{301, 157, false, 1}, {301, 157, false, 3}, {97, 211, true, 2}, {48, 48, false, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " grey " << c.grey << " threads "
                                      << c.threads);
    ThreadCountScope threads(c.threads);
    RunFixture f;
    Image source, output, expected;
    makeSyntheticImage(source, c.width, c.height, kSampleUInt16, c.grey, false);
    ASSERT_TRUE(output.allocate(c.width, c.height, kSampleFloat, c.grey, false, false));
    // The address shows later that the buffer was reused. With a new allocation the markers would
    // be gone, and the comparison would no longer prove that each sample was written.
    const uint8_t *const kept = output.planes[0];
    for (int k = 0; k < 3; ++k)
      std::memset(output.planes[k], 0xFF, static_cast<size_t>(c.width * c.height * 4)); // NaN in every sample
    ASSERT_TRUE(filterAll(*f.engine, source, output, kSampleFloat));
    ASSERT_EQ(output.planes[0], kept);
    expectedIdentity(source, kSampleFloat, expected);
    EXPECT_TRUE(samePlanes(output, expected));
  }
}

TEST(FilterRunsTest, GreySourcePassesChromaAndGivesYFrequencies) {
  IdentityFilterScope identity;
  RunFixture f;
  Image source, output, fy, fcr, fcb;
  makeSyntheticImage(source, 130, 90, kSampleUInt16, true, false);
  // The source also serves as its own reference, and three extra images receive the frequency
  // planes of the channels.
  ASSERT_TRUE(filter(*f.engine, source, source, output, kSampleUInt16, &fy, &fcr, &fcb, false));
  Image expected;
  expectedIdentity(source, kSampleUInt16, expected);
  EXPECT_LE(maxDifference(output, expected), 1.0f);
  // A grey source has no chroma to split up, so the Cr and Cb frequency images must carry the Y
  // bytes in all three planes. 130 x 90 x 4 = 46800 bytes is a whole float plane.
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(std::memcmp(fcr.planes[j], fy.planes[j], static_cast<size_t>(130 * 90 * 4)), 0);
    EXPECT_EQ(std::memcmp(fcb.planes[j], fy.planes[j], static_cast<size_t>(130 * 90 * 4)), 0);
  }
  // The identity filter's first call is Y only for each item.
  EXPECT_GT(identityFilterCalls.load(), 0);
}

TEST(FilterRunsTest, ResultDoesNotDependOnThreadCount) {
  // No identity scope here: the real channel filter runs, and with the measured profile it has
  // enough to do for a dependence on item order to show.
  RunFixture f;
  useMeasuredProfile(f);
  for (bool grey : {false, true}) {
    Image source;
    makeSyntheticImage(source, 420, 300, grey ? kSampleUInt8 : kSampleUInt16, grey, false);
    Image one, two, many;
    {
      ThreadCountScope t(1);
      ASSERT_TRUE(filterAll(*f.engine, source, one, source.sampleType));
    }
    {
      ThreadCountScope t(2);
      ASSERT_TRUE(filterAll(*f.engine, source, two, source.sampleType));
    }
    {
      ThreadCountScope t(8);
      ASSERT_TRUE(filterAll(*f.engine, source, many, source.sampleType));
    }
    // The comparison allows no tolerance. Splitting the image among 2 or 8 runners must give the
    // same samples as one runner that takes the items in turn.
    EXPECT_TRUE(samePlanes(one, two));
    EXPECT_TRUE(samePlanes(one, many));
  }
}

// A profile file may bring pattern strengths just above 0 over tables measured on a pattern-free
// patch. Such a strength removes next to nothing: Highest filters as with the strengths at 0, and no
// sample leaves the image's range.
TEST(FilterRunsTest, NearZeroPatternStrengthsFilterAsNone) {
  RunFixture f;
  useMeasuredProfile(f);
  f.preset.qualityMode = 2;
  f.preset.detailRecoveryOn = 1;
  // Where the measurement left a table unset, the horizontal neighbours: smooth content matches
  // them everywhere, so a full removal would take the content's own detail away.
  int8_t neighbours[2 * kPatternPairs] = {};
  // Each pair is a column and a row step. The first half of the pairs becomes (1, 0) and the
  // second half (-1, 0), so the sample to the right and the one to the left are used equally
  // often.
  for (int64_t k = 0; k < kPatternPairs; ++k)
    neighbours[2 * k] = int8_t(k < kPatternPairs / 2 ? 1 : -1);
  // Builds a copy of the fixture's profile in which all 5 x 8 pattern strengths of each set have
  // the given value, then passes it through file bytes. The engine is not touched, so the caller
  // must set the result as its profile.
  const auto withStrengths = [&](float strength) {
    auto profile = std::make_unique<DeviceNoiseProfile>();
    profile->copyFrom(*f.profile);
    for (NoiseParameters &set : profile->noiseSets)
      for (int64_t l = 0; l < 5; ++l)
        for (int64_t i = 0; i < 8; ++i) {
          // A table is replaced only if all of its bytes hold the unset marker; measured tables
          // stay. The comparison goes through uint8_t because a stored byte above 127 would read
          // as negative in int8_t.
          int8_t *table = set.sad.patternOffsets[l][i];
          if (std::all_of(table, table + 2 * kPatternPairs,
                          [](int8_t v) { return uint8_t(v) == NoiseParameters::kSadUnsetOffset; }))
            std::memcpy(table, neighbours, sizeof neighbours);
          set.sad.patternStrengths[l][i] = strength;
        }
    // This comes after the last edit and before the write, so that the stored checksum belongs to
    // the changed strengths.
    profile->updateChecksum();
    // Through the file bytes, as a profile from disk comes.
    MemFile file;
    profile->writeTo(file, false);
    // Writing leaves the position behind the last byte, and the reader has to start from the
    // first.
    file.seek(0);
    auto loaded = std::make_unique<DeviceNoiseProfile>();
    bool needsRebuild = false;
    // An ASSERT cannot stand here, as it returns without a value and this lambda returns the
    // profile.
    EXPECT_EQ(loaded->readFrom(file, needsRebuild), kFileDone);
    return loaded;
  };
  Image source;
  makeSyntheticImage(source, 160, 120, kSampleFloat, false, false, 3);
  Image none, tiny;
  // 1e-30 is well above the smallest normal float, about 1.2e-38, so it stays greater than 0 and
  // takes any branch that only tests for a positive strength.
  const std::unique_ptr<DeviceNoiseProfile> zero = withStrengths(0.0f), nearZero = withStrengths(1e-30f);
  f.engine->setProfile(zero.get());
  ASSERT_TRUE(filterAll(*f.engine, source, none, kSampleFloat));
  f.engine->setProfile(nearZero.get());
  ASSERT_TRUE(filterAll(*f.engine, source, tiny, kSampleFloat));
  // The two altered profiles are destroyed at the end of the test, before the fixture. Setting the
  // fixture's own profile again keeps the engine from holding the address of a freed one.
  f.engine->setProfile(f.profile.get());
  const int64_t n = source.width * source.height;
  std::vector<float> planes[3];
  for (auto &plane : planes)
    plane.resize(size_t(n));
  tiny.copyToFloatPlanes(planes[0].data(), planes[1].data(), planes[2].data());
  for (const auto &plane : planes) {
    const auto range = std::minmax_element(plane.begin(), plane.end());
    EXPECT_GE(*range.first, 0.0f);
    EXPECT_LE(*range.second, 255.0f);
  }
  // The results may differ by a trace, as the tiny strength still takes part in the arithmetic,
  // but not by anything visible on the 0 to 255 scale.
  EXPECT_LE(maxDifference(tiny, none), 1e-3f);
}

TEST(FilterRunsTest, SmallSourcesAndAlpha) {
  IdentityFilterScope identity;
  RunFixture f;
  Image narrow, out;
  makeSyntheticImage(narrow, 47, 300, kSampleUInt8, false, true);
  // A side of 47 is too small to filter. filterAll still succeeds and delivers the source
  // converted to the output type, without one channel filter call.
  ASSERT_TRUE(filterAll(*f.engine, narrow, out, kSampleUInt16));
  EXPECT_EQ(identityFilterCalls.load(), 0);
  Image copy;
  narrow.copyRectTo(0, 0, 47, 300, copy, kSampleUInt16);
  EXPECT_TRUE(samePlanes(out, copy));

  Image low, sentinel;
  makeSyntheticImage(low, 300, 47, kSampleUInt8, false, false);
  sentinel.allocate(5, 5, kSampleUInt8, false, false, false);
  std::memset(sentinel.planes[0], 0xAB, 25);
  // For a source that is too small, filter answers false where filterAll copies. The output must
  // stay as it was, down to its size and its last byte, number 24 of 5 x 5.
  EXPECT_FALSE(filter(*f.engine, low, low, sentinel, kSampleUInt8, nullptr, nullptr, nullptr, false));
  EXPECT_EQ(sentinel.width, 5);
  EXPECT_EQ(sentinel.planes[0][24], 0xAB);

  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    Image source, output, fy;
    makeSyntheticImage(source, 120, 80, kSampleUInt16, false, true);
    ASSERT_TRUE(filter(*f.engine, source, source, output, static_cast<SampleType>(t), &fy, nullptr, nullptr, true));
    Image alphaRef;
    alphaRef.allocate(120, 80, static_cast<SampleType>(t), false, false, false);
    // The alpha plane is only converted, not filtered, so a direct conversion is the exact
    // expectation. The source stride is 120 samples x 2 bytes = 240.
    convertSampleRows(source.alpha, kSampleUInt16, 240, alphaRef.planes[0], static_cast<SampleType>(t),
                      120 * alphaRef.bytesPerSample, 120, 80);
    EXPECT_EQ(std::memcmp(output.alpha, alphaRef.planes[0], static_cast<size_t>(120 * 80 * alphaRef.bytesPerSample)),
              0);
    // The frequency image is a single float plane of the source's size, whichever type the output
    // has.
    EXPECT_EQ(fy.sampleType, kSampleFloat);
    EXPECT_TRUE(fy.gray);
    EXPECT_EQ(fy.width, 120);
  }
}

TEST(FilterRunsTest, BlendFactorsOneNeverReadReferenceAndZeroGivesReference) {
  IdentityFilterScope identity;
  RunFixture f;
  Image source, nanRef, output, expected;
  makeSyntheticImage(source, 100, 100, kSampleFloat, false, false);
  // NaN shows a read that a weight of 0 would otherwise hide: 0 x NaN is still NaN. With all
  // factors at 1 the output stays free of NaN only if the reference is left out of the arithmetic.
  nanRef.allocate(100, 100, kSampleFloat, false, false, false);
  for (int k = 0; k < 3; ++k) {
    auto *p = reinterpret_cast<float *>(nanRef.planes[k]);
    std::fill(p, p + 10000, std::nanf(""));
  }
  f.preset.sourceBlendOn = 1;
  f.preset.channelFactorScale = 1.0f;
  std::fill(f.preset.channelFactors, f.preset.channelFactors + 3, 1.0f);
  ASSERT_TRUE(filter(*f.engine, source, nanRef, output, kSampleFloat, nullptr, nullptr, nullptr, false));
  for (int k = 0; k < 3; ++k) {
    const auto *p = reinterpret_cast<const float *>(output.planes[k]);
    for (int i = 0; i < 10000; ++i)
      ASSERT_FALSE(std::isnan(p[i]));
  }
  Image reference;
  makeSyntheticImage(reference, 100, 100, kSampleFloat, false, false, 99);
  // Only the middle channel goes to 0. Its plane must equal the reference byte for byte, and plane
  // 0, still at factor 1, must equal the source. A plane has 100 x 100 x 4 = 40000 bytes.
  f.preset.channelFactors[1] = 0.0f;
  ASSERT_TRUE(filter(*f.engine, source, reference, output, kSampleFloat, nullptr, nullptr, nullptr, false));
  EXPECT_EQ(std::memcmp(output.planes[1], reference.planes[1], 40000), 0);
  EXPECT_EQ(std::memcmp(output.planes[0], source.planes[0], 40000), 0);
}

TEST(FilterRunsTest, CancelBetweenChannelPassesEndsFalseAndBalanced) {
  IdentityFilterScope identity;
  // With one runner the filter calls come in a fixed order, three to an item, so a call number
  // names the same place in every run.
  ThreadCountScope threads(1);
  RunFixture f;
  Image source, output;
  makeSyntheticImage(source, 600, 400, kSampleUInt8, false, false);
  identityStopEngine = f.engine.get();
  identityStopAtCall = 5; // second channel of the second item
  EXPECT_FALSE(filterAll(*f.engine, source, output, kSampleUInt8));
  EXPECT_EQ(f.engine->activeCpuRunners.load(), 0);
  // The stop settings are shared by the tests and hold the address of this test's engine, so they
  // are cleared before the engine goes.
  identityStopAtCall = 0;
  identityStopEngine = nullptr;
}

TEST(FilterRunsTest, WatcherStopAtHalfMakesFilterAllFalse) {
  ThreadCountScope threads(2);
  RunFixture f;
  Image source, output;
  makeSyntheticImage(source, 1400, 1000, kSampleUInt8, false, false);
  // The result is declared outside the block so that the watcher is gone before the progress is
  // read.
  bool result = true;
  {
    StopAtProgress stop(*f.engine, 0.5f);
    result = filterAll(*f.engine, source, output, kSampleUInt8);
  }
  EXPECT_FALSE(result);
  // The stop is asked for only after the progress has passed 0.5, and a stopped run must not
  // report itself complete, so the counter ends strictly between the two.
  EXPECT_GT(readProgressCounter(f.engine.get()), 0.5f);
  EXPECT_LT(readProgressCounter(f.engine.get()), 1.0f);
  EXPECT_EQ(f.engine->activeCpuRunners.load(), 0);
}

TEST(FilterRunsTest, FullSizeWholeImageIsIndependentOfThreadsWithRisingProgress) {
  for (bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "8-bit grey" : "16-bit RGB");
    RunFixture f;
    useMeasuredProfile(f);
    Image source;
    makeSyntheticImage(source, kFullWidth, kFullHeight, grey ? kSampleUInt8 : kSampleUInt16, grey, false);
    Image one;
    {
      // The single-threaded result is the reference for the runs with 2 and 8 threads.
      ThreadCountScope t(1);
      ASSERT_TRUE(filterAll(*f.engine, source, one, source.sampleType));
    }
    // 8 threads also where the machine has fewer cores.
    for (int64_t threads : {2, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      ThreadCountScope t(threads);
      Image output;
      // The reset must come before the poller takes its first reading. Otherwise that reading
      // would be the 1.0 of the run before, and the start of this run would look like falling
      // progress.
      resetProgressCounter(f.engine.get());
      ProgressPoller poller(*f.engine);
      const bool ok = filterAll(*f.engine, source, output, source.sampleType);
      const std::vector<float> seen = poller.finish();
      ASSERT_TRUE(ok);
      EXPECT_TRUE(samePlanes(one, output));
      ASSERT_GE(seen.size(), 2u);
      // Equal neighbours are allowed, since nothing need finish within 50 ms. Only a step back is
      // an error, for example when a runner overwrites a newer total with an older one.
      for (size_t i = 1; i < seen.size(); ++i)
        ASSERT_GE(seen[i], seen[i - 1]) << "reading " << i;
      EXPECT_NEAR(seen.back(), 1.0f, 1e-3f);
      EXPECT_EQ(f.engine->activeCpuRunners.load(), 0);
    }
  }
}

// The stop test again at full size, where far more work is still waiting at the halfway point.
TEST(FilterRunsTest, FullSizeWatcherStopAtHalfMakesFilterAllFalse) {
  ThreadCountScope threads(2);
  RunFixture f;
  Image source, output;
  makeSyntheticImage(source, kFullWidth, kFullHeight, kSampleUInt16, false, false);
  bool result = true;
  {
    StopAtProgress stop(*f.engine, 0.5f);
    result = filterAll(*f.engine, source, output, kSampleUInt16);
  }
  EXPECT_FALSE(result);
  EXPECT_GT(readProgressCounter(f.engine.get()), 0.5f);
  EXPECT_LT(readProgressCounter(f.engine.get()), 1.0f);
  EXPECT_EQ(f.engine->activeCpuRunners.load(), 0);
}

TEST(FilterRunsTest, NoiseMapsFollowTablesAndStayFiniteForZeroNoise) {
  RunFixture f;
  for (int model = 0; model < 3; ++model)
    for (float v : {1.0f, 0.0f}) {
      SCOPED_TRACE(::testing::Message() << "model " << model << " v " << v);
      f.profile->colorMode = model;
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 5; ++l)
          f.profile->noiseSets[k].levelNoise(l) = v;
      // Bin 100 holds 4, 8 and 12 for the three channels and the other bins a million. The planes
      // below are 100 throughout, so a lookup one bin off, or a blend with a neighbour, lands far
      // outside the tolerance.
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 5; ++l)
          for (int b = 0; b < kLevelTableBins; ++b)
            f.engine->levelTables[k][l][b] = b == 100 ? 4.0f * (k + 1) : 1.0e6f;
      const int64_t w = 333, h = 217;
      // One plane stands in for all three channels, so the levels differ only through their
      // tables.
      std::vector<float> plane(static_cast<size_t>(w * h), 100.0f);
      PyramidLayout layout;
      initPyramidLayout(layout, w, h);
      std::vector<float> out[3];
      // The maps hold square roots, which cannot be negative, so a -1 left behind marks a sample
      // that was not written.
      for (auto &o : out)
        o.assign(static_cast<size_t>(2 * w * h), -1.0f);
      GrowingMemoryStack stack;
      computeLevelNoiseMaps(*f.engine, plane.data(), plane.data(), plane.data(), w, h, out[0].data(), out[1].data(),
                            out[2].data(), 0, 5, &stack);
      // The maps take their working memory from the caller's stack and must have given all of it
      // back.
      EXPECT_EQ(stack.depth(), 0);
      float m[3][3];
      varianceMatrices(model)(&m[0][0], &m[0][1], &m[0][2], &m[1][0], &m[1][1], &m[1][2], &m[2][0], &m[2][1], &m[2][2]);
      for (int r = 0; r < 3; ++r) {
        // The tables hold variances. A row of the colour model's matrix weights them, and the root
        // of the weighted mean is the expected noise: weights 1, 0, 0 give sqrt(4) = 2, and three
        // equal weights give sqrt(8) = 2.83. The level noise v does not appear, so v = 0 must
        // neither change the maps nor make them infinite.
        const float sum = m[r][0] + m[r][1] + m[r][2];
        const float want = std::sqrt((m[r][0] * 4 + m[r][1] * 8 + m[r][2] * 12) / sum);
        for (int l = 0; l < 5; ++l)
          for (int64_t i = 0; i < layout.size[l]; i += 37)
            ASSERT_NEAR(out[r][static_cast<size_t>(layout.offset[l] + i)], want, 1e-3f * want) << r << " level " << l;
      }
    }
}

TEST(FilterRunsTest, TilesPartitionTheRectangleAndReportProgress) {
  RunFixture f;
  int64_t ix, iy, iw, ih, ox, oy, ow, oh;
  // 1500 x 1000 = 1.5 million samples fit the budget of 2097152, so one tile covers everything and
  // the second request ends the loop.
  beginTiledFilter(*f.engine, 1500, 1000, 0, 0, 1500, 1000);
  ASSERT_TRUE(nextTile(*f.engine, ix, iy, iw, ih, ox, oy, ow, oh));
  EXPECT_EQ(iw * ih, 1500 * 1000);
  EXPECT_EQ(ow * oh, 1500 * 1000);
  EXPECT_FALSE(nextTile(*f.engine, ix, iy, iw, ih, ox, oy, ow, oh));
  EXPECT_FLOAT_EQ(tileProgress(*f.engine), 1.0f);

  std::mt19937 rng(3);
  for (int trial = 0; trial < 20; ++trial) {
    const int64_t W = 200 + rng() % 3000, H = 200 + rng() % 3000;
    // The start lies in the first half of the image, and the size runs from 1 to what is left, so
    // the rectangle is never empty and never leaves the image.
    const int64_t x = rng() % (W / 2), y = rng() % (H / 2), w = 1 + rng() % (W - x), h = 1 + rng() % (H - y);
    SCOPED_TRACE(::testing::Message() << W << "x" << H << " " << x << "," << y << "," << w << "," << h);
    // Odd trials use a budget of 512 x 512 = 262144 samples, which forces many tiles. Even trials
    // pass 0 and get the real one.
    setTileBudgetForTests(trial % 2 ? 262144 : 0);
    beginTiledFilter(*f.engine, W, H, x, y, w, h);
    int64_t covered = 0, tiles = 0;
    float progress = 0.0f;
    while (nextTile(*f.engine, ix, iy, iw, ih, ox, oy, ow, oh)) {
      ++tiles;
      EXPECT_LE(iw * ih, trial % 2 ? 262144 : 2097152);
      EXPECT_GE(ox, x);
      EXPECT_LE(ox + ow, x + w);
      EXPECT_GE(ix, 0);
      EXPECT_LE(ix + iw, W);
      // The outer rectangle reaches past the inner one by no more than the filter's border or 48,
      // whichever is larger. At the image edge it may reach less far.
      EXPECT_LE(ox - ix, std::max<int64_t>(f.engine->tileBorder, 48));
      // Inner areas are summed because outer ones overlap. A gap or a doubled strip would make the
      // total differ from w x h.
      covered += ow * oh;
      // Progress is a share of the whole image and not of the rectangle: a rectangle over a
      // quarter of the image ends at 0.25. A tile counts as soon as nextTile hands it out, before
      // it is filtered.
      progress += static_cast<float>(ow) * static_cast<float>(oh) / static_cast<float>(W * H);
      EXPECT_FLOAT_EQ(tileProgress(*f.engine), progress);
    }
    EXPECT_EQ(covered, w * h);
    EXPECT_GE(tiles, 1);
    EXPECT_FALSE(nextTile(*f.engine, ix, iy, iw, ih, ox, oy, ow, oh));
  }
  setTileBudgetForTests(0);

  // The real budgets at 24 megapixels; an enabled device (still no manager, so still the processor
  // path) allows twice the outer area and so fewer tiles.
  ASSERT_EQ(gpuManager, nullptr);
  int64_t tileCount[2] = {0, 0};
  for (uint8_t devices : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "enabled devices " << int(devices));
    EnabledDevicesScope enabled(devices);
    const int64_t budget = devices ? 4194304 : 2097152;
    // 24 million samples need at least 12 tiles of 2097152 or 6 of 4194304, and the overlapping
    // borders can only add to that.
    beginTiledFilter(*f.engine, 6000, 4000, 0, 0, 6000, 4000);
    int64_t covered = 0, largest = 0;
    while (nextTile(*f.engine, ix, iy, iw, ih, ox, oy, ow, oh)) {
      ++tileCount[devices];
      EXPECT_LE(iw * ih, budget);
      largest = std::max(largest, iw * ih);
      covered += ow * oh;
    }
    EXPECT_EQ(covered, 6000 * 4000);
    // Guards against tiles cut much smaller than allowed, which would waste time on filtering
    // borders twice.
    EXPECT_GT(largest, budget / 2);
    EXPECT_NEAR(tileProgress(*f.engine), 1.0f, 1e-5f);
  }
  EXPECT_GT(tileCount[0], 1);
  EXPECT_LT(tileCount[1], tileCount[0]);

  // The rectangle starts at 200 in an image of 100, so nothing is left after clipping and there is
  // no tile to hand out.
  beginTiledFilter(*f.engine, 100, 100, 200, 200, 10, 10);
  EXPECT_FALSE(nextTile(*f.engine, ix, iy, iw, ih, ox, oy, ow, oh));
  endTiledFilter(*f.engine);
  EXPECT_FALSE(nextTile(*f.engine, ix, iy, iw, ih, ox, oy, ow, oh));
}

TEST(FilterRunsTest, MaskNarrowsFilteringAndKeepsInputElsewhere) {
  RunFixture f;
  ThreadCountScope threads(2);
  int64_t ix, iy, iw, ih, ox, oy, ow, oh;
  beginTiledFilter(*f.engine, 200, 120, 0, 0, 200, 120);
  ASSERT_TRUE(nextTile(*f.engine, ix, iy, iw, ih, ox, oy, ow, oh));
  Image input, output, mask, wrong;
  makeSyntheticImage(input, iw, ih, kSampleUInt8, false, false);
  EXPECT_FALSE(filterTile(*f.engine, wrong, output, nullptr));
  // The mask covers the inner rectangle, not the outer one, with one byte per pixel. Here only
  // columns 10 to 19 are set.
  mask.allocate(ow, oh, kSampleUInt8, true, false, false);
  std::memset(mask.planes[0], 0, static_cast<size_t>(ow * oh));
  for (int64_t r = 0; r < oh; ++r)
    std::memset(mask.planes[0] + r * ow + 10, 1, 10);
  output.allocate(iw, ih, kSampleUInt8, false, false, false);
  // The fill tells an unwritten pixel from one copied from the input: outside the mask the output
  // must hold the input's samples, not 0xEE.
  for (int k = 0; k < 3; ++k)
    std::memset(output.planes[k], 0xEE, static_cast<size_t>(iw * ih));
  ASSERT_TRUE(filterTile(*f.engine, input, output, &mask));
  int changedInside = 0;
  for (int k = 0; k < 3; ++k)
    for (int64_t r = 0; r < oh; ++r)
      for (int64_t c = 0; c < ow; ++c) {
        // Row and column count from the inner rectangle, while the images have the outer size.
        // Adding the distance between the two corners gives the index in the outer image.
        const size_t at = static_cast<size_t>((r + oy - iy) * iw + c + ox - ix);
        if (c < 10 || c >= 20)
          ASSERT_EQ(output.planes[k][at], input.planes[k][at]) << c << "," << r;
        else
          changedInside += output.planes[k][at] != input.planes[k][at];
      }
  // Without this the test would also pass if the tile were only copied.
  EXPECT_GT(changedInside, 0);
}

TEST(FilterRunsTest, CallerErrorsAreToldFromAStop) {
  RunFixture f;
  ThreadCountScope threads(2);
  IdentityFilterScope identity;
  int64_t ix, iy, iw, ih, ox, oy, ow, oh;
  Image input, output, noPixels, mask, narrowMask, wideMask, mask16;
  Image unused;
  beginTiledFilter(*f.engine, 200, 120, 0, 0, 200, 120);
  // The reasons for a refusal go to the log on standard output, which is read back further down.
  testing::internal::CaptureStdout();
  EXPECT_EQ(filterTileResult(*f.engine, unused, output, nullptr), TileResult::kCallerError); // before nextTile
  ASSERT_TRUE(nextTile(*f.engine, ix, iy, iw, ih, ox, oy, ow, oh));
  makeSyntheticImage(input, iw, ih, kSampleUInt8, false, false);
  Image smaller;
  makeSyntheticImage(smaller, iw - 1, ih, kSampleUInt8, false, false);
  mask.allocate(ow, oh, kSampleUInt8, true, false, false);
  std::memset(mask.planes[0], 1, static_cast<size_t>(ow * oh));
  narrowMask.allocate(ow - 1, oh, kSampleUInt8, true, false, false);
  wideMask.allocate(ow + 1, oh, kSampleUInt8, true, false, false);
  mask16.allocate(ow, oh, kSampleUInt16, true, false, false);
  struct Case {
    const char *name;
    const Image *input;
    const Image *mask;
  };
  const Case cases[] = {{"input without pixels", &noPixels, nullptr},
                        {"input of another size", &smaller, nullptr},
                        {"mask narrower than the output", &input, &narrowMask},
                        {"mask wider than the output", &input, &wideMask},
                        {"16-bit mask", &input, &mask16},
                        {"mask without pixels", &input, &noPixels}};
  // Each bad call is made through both functions. filterTileResult names the caller's error, while
  // filterTile reports it with the same false as a stop.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t callsBefore = identityFilterCalls.load();
    EXPECT_EQ(filterTileResult(*f.engine, *c.input, output, c.mask), TileResult::kCallerError);
    EXPECT_FALSE(filterTile(*f.engine, *c.input, output, c.mask));
    EXPECT_EQ(identityFilterCalls.load(), callsBefore); // nothing was filtered
  }
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("filterTile: no current tile"), std::string::npos) << log;
  EXPECT_NE(log.find("filterTile: the input is not the tile's input rectangle"), std::string::npos) << log;
  EXPECT_NE(log.find("filterTile: the mask is not the size of the tile's output rectangle"), std::string::npos) << log;

  // A stop is its own answer, and a good call after the errors still filters.
  identityStopEngine = f.engine.get();
  // The call counter has not been reset, so the stop is set relative to it: the very next filter
  // call triggers it.
  identityStopAtCall = identityFilterCalls.load() + 1;
  EXPECT_EQ(filterTileResult(*f.engine, input, output, &mask), TileResult::kStopped);
  identityStopAtCall = 0;
  identityStopEngine = nullptr;
  // No nextTile in between: neither the errors nor the stop use up the current tile, so the same
  // one can be filtered again.
  EXPECT_EQ(filterTileResult(*f.engine, input, output, &mask), TileResult::kFiltered);
  endTiledFilter(*f.engine);
}

TEST(FilterRunsTest, TiledRunMatchesWholeTilesAcrossThreadsAndStops) {
  RunFixture f;
  Image image;
  makeSyntheticImage(image, 900, 700, kSampleUInt16, false, false);
  // At 900 x 700 = 630000 samples this budget forces at least three tiles, where the real one
  // would give a single tile.
  setTileBudgetForTests(262144);
  // Filters the whole image tile by tile and collects the inner pixels of the middle plane, one
  // vector per tile. Comparing two such lists also compares the number, order and sizes of the
  // tiles.
  auto runLoop = [&](int64_t threads, std::vector<std::vector<uint16_t>> &tilesOut) {
    ThreadCountScope t(threads);
    beginTiledFilter(*f.engine, 900, 700, 0, 0, 900, 700);
    int64_t ix, iy, iw, ih, ox, oy, ow, oh;
    while (nextTile(*f.engine, ix, iy, iw, ih, ox, oy, ow, oh)) {
      Image in, out;
      image.copyRectTo(ix, iy, iw, ih, in, kSampleUInt16);
      EXPECT_TRUE(filterTile(*f.engine, in, out, nullptr));
      // Only the inner rectangle is the tile's result.
      std::vector<uint16_t> px;
      const auto *p = reinterpret_cast<const uint16_t *>(out.planes[1]);
      // The output is as wide as the outer rectangle, so rows are iw samples apart and the wanted
      // part starts ox - ix samples in.
      for (int64_t r = oy - iy; r < oy - iy + oh; ++r)
        px.insert(px.end(), p + r * iw + (ox - ix), p + r * iw + (ox - ix) + ow);
      tilesOut.push_back(std::move(px));
    }
    endTiledFilter(*f.engine);
  };
  std::vector<std::vector<uint16_t>> one, many;
  runLoop(1, one);
  runLoop(4, many);
  EXPECT_GT(one.size(), 1u);
  EXPECT_EQ(one, many);

  // A stop during a tile ends that call false; a new loop then runs normally.
  {
    IdentityFilterScope identity;
    beginTiledFilter(*f.engine, 900, 700, 0, 0, 900, 700);
    int64_t ix, iy, iw, ih, ox, oy, ow, oh;
    ASSERT_TRUE(nextTile(*f.engine, ix, iy, iw, ih, ox, oy, ow, oh));
    Image in, out;
    image.copyRectTo(ix, iy, iw, ih, in, kSampleUInt16);
    identityStopEngine = f.engine.get();
    identityStopAtCall = 1;
    EXPECT_FALSE(filterTile(*f.engine, in, out, nullptr));
    identityStopAtCall = 0;
    identityStopEngine = nullptr;
    // The loop goes on to the next tile after a stopped one, and that tile filters normally, so
    // the stop request does not outlast its call.
    ASSERT_TRUE(nextTile(*f.engine, ix, iy, iw, ih, ox, oy, ow, oh));
    image.copyRectTo(ix, iy, iw, ih, in, kSampleUInt16);
    EXPECT_TRUE(filterTile(*f.engine, in, out, nullptr));
    endTiledFilter(*f.engine);
  }
  setTileBudgetForTests(0);
}

/// One host tile: the input (outer) and output (inner) rectangles `nextTile` gives.
struct HostTile {
  // Coordinates are in the whole image, and the inner rectangle lies within the outer one.
  // Neighbouring outer rectangles overlap; inner ones do not.
  int64_t ix, iy, iw, ih, ox, oy, ow, oh;
};

bool nextHostTile(NoiseEngine &engine, HostTile &t) {
  return nextTile(engine, t.ix, t.iy, t.iw, t.ih, t.ox, t.oy, t.ow, t.oh);
}

// Cuts the outer rectangle out of the image and filters it. The output has that outer size too, so
// its border must be left out when it is used.
bool filterHostTile(NoiseEngine &engine, const Image &image, const HostTile &t, Image &tileOut) {
  Image input;
  image.copyRectTo(t.ix, t.iy, t.iw, t.ih, input, image.sampleType);
  return filterTile(engine, input, tileOut, nullptr);
}

/// Byte offsets of row r of the tile's inner rectangle in the tile's output and in the whole image.
size_t tileRowAt(const HostTile &t, int64_t r, int64_t bps) {
  // With an outer rectangle 300 wide at (100, 50), an inner one at (148, 98) and 2 bytes per
  // sample, row 0 starts at (48 x 300 + 48) x 2 = 28896.
  return static_cast<size_t>(((t.oy - t.iy + r) * t.iw + (t.ox - t.ix)) * bps);
}
size_t wholeRowAt(const HostTile &t, int64_t r, const Image &whole) {
  // The same row in an image 6000 wide starts at (98 x 6000 + 148) x 2 = 1176296.
  return static_cast<size_t>(((t.oy + r) * whole.width + t.ox) * whole.bytesPerSample);
}

// Copies only the inner rectangle. Border samples were filtered without their full surroundings,
// and writing them would overwrite a neighbouring tile's result. Both images must have the same
// sample type, since one sample size serves for both.
void writeInnerRect(const Image &tileOut, const HostTile &t, Image &whole) {
  const int64_t bps = whole.bytesPerSample;
  for (int k = 0; k < 3; ++k)
    for (int64_t r = 0; r < t.oh; ++r)
      std::memcpy(whole.planes[k] + wholeRowAt(t, r, whole), tileOut.planes[k] + tileRowAt(t, r, bps),
                  static_cast<size_t>(t.ow * bps));
}

// The counterpart of writeInnerRect: compares the same rows byte for byte and leaves the border
// out.
bool sameInnerRect(const Image &tileOut, const HostTile &t, const Image &whole) {
  const int64_t bps = whole.bytesPerSample;
  for (int k = 0; k < 3; ++k)
    for (int64_t r = 0; r < t.oh; ++r)
      if (std::memcmp(whole.planes[k] + wholeRowAt(t, r, whole), tileOut.planes[k] + tileRowAt(t, r, bps),
                      static_cast<size_t>(t.ow * bps)) != 0)
        return false;
  return true;
}

TEST(FilterRunsTest, FullSizeTiledRunStoppedPastHalfKeepsEarlierTilesAndRestarts) {
  IdentityFilterScope identity;
  ThreadCountScope threads(8);
#ifdef ZI_SANITIZER_BUILD
  // Several tiles also at the sanitizer trees' size.
  TileBudgetScope budget(262144);
#endif
  RunFixture f;
  Image image;
  makeSyntheticImage(image, kFullWidth, kFullHeight, kSampleUInt16, false, false);

  // The uninterrupted loop, written back into one image as the host does.
  Image whole;
  whole.allocate(kFullWidth, kFullHeight, kSampleUInt16, false, false, false);
  std::vector<HostTile> tiles;
  beginTiledFilter(*f.engine, kFullWidth, kFullHeight, 0, 0, kFullWidth, kFullHeight);
  HostTile t;
  Image tileOut;
  float progress = 0.0f;
  while (nextHostTile(*f.engine, t)) {
    // Each tile handed out must raise the progress, which also shows that no tile is empty.
    EXPECT_GT(tileProgress(*f.engine), progress);
    progress = tileProgress(*f.engine);
    ASSERT_TRUE(filterHostTile(*f.engine, image, t, tileOut));
    writeInnerRect(tileOut, t, whole);
    tiles.push_back(t);
  }
  endTiledFilter(*f.engine);
  EXPECT_NEAR(progress, 1.0f, 1e-5f);
  // The stop below needs a finished tile before it and an unused one after it.
  ASSERT_GT(tiles.size(), 2u);

  // Once the progress passes 0.5 the next tile is stopped from its first channel filter call.
  beginTiledFilter(*f.engine, kFullWidth, kFullHeight, 0, 0, kFullWidth, kFullHeight);
  size_t index = 0;
  bool stopped = false;
  while (!stopped && nextHostTile(*f.engine, t)) {
    ASSERT_LT(index, tiles.size());
    EXPECT_EQ(t.ox, tiles[index].ox);
    EXPECT_EQ(t.oy, tiles[index].oy);
    // The progress already includes the tile just handed out, so the one that crosses the halfway
    // mark is itself stopped.
    const bool pastHalf = tileProgress(*f.engine) > 0.5f;
    if (pastHalf) {
      identityStopEngine = f.engine.get();
      identityStopAtCall = identityFilterCalls.load() + 1;
    }
    const bool ok = filterHostTile(*f.engine, image, t, tileOut);
    // Cleared after each tile, before any check can leave the test with a stop still set.
    identityStopAtCall = 0;
    identityStopEngine = nullptr;
    if (pastHalf) {
      EXPECT_FALSE(ok) << "tile " << index;
      EXPECT_EQ(f.engine->activeCpuRunners.load(), 0);
      stopped = true;
    } else {
      ASSERT_TRUE(ok) << "tile " << index;
      // Tiles finished before the stop must match the uninterrupted loop, so a host may keep what
      // it has already written back.
      EXPECT_TRUE(sameInnerRect(tileOut, t, whole)) << "tile " << index;
    }
    ++index;
  }
  EXPECT_TRUE(stopped);
  // The stopped tile is counted as well, so at least one tile was never handed out. The loop is
  // left unfinished on purpose, without endTiledFilter, and the next begin has to replace it.
  EXPECT_LT(index, tiles.size());

  // A new loop filters normally: the stop of the last one does not reach it.
  beginTiledFilter(*f.engine, kFullWidth, kFullHeight, 0, 0, kFullWidth, kFullHeight);
  index = 0;
  while (nextHostTile(*f.engine, t)) {
    ASSERT_LT(index, tiles.size());
    ASSERT_TRUE(filterHostTile(*f.engine, image, t, tileOut)) << "tile " << index;
    EXPECT_TRUE(sameInnerRect(tileOut, t, whole)) << "tile " << index;
    ++index;
  }
  endTiledFilter(*f.engine);
  // The same number of tiles as at first: the new loop started from the beginning and not where
  // the stopped one left off.
  EXPECT_EQ(index, tiles.size());
}

TEST(FilterRunsTest, Border48BenchmarkPresetGivesFourLevelsInModes322) {
  RunFixture f;
  f.profile->colorMode = 1;
  setBorder48Preset(f.preset);
  // Works out the channel settings, tile side and border from the preset without filtering
  // anything.
  f.engine->prepareRunParameters(false);
  const int64_t modes[3] = {3, 2, 2};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(f.engine->channelSettings[c].levelCount, 4) << "channel " << c;
    EXPECT_EQ(f.engine->channelSettings[c].qualityMode, modes[c]) << "channel " << c;
  }
  EXPECT_EQ(f.engine->tileSide, 96);
  EXPECT_EQ(f.engine->tileBorder, 48);
  // The host's tiles overlap by that border.
  beginTiledFilter(*f.engine, 6000, 4000, 0, 0, 6000, 4000);
  int64_t widest = 0;
  HostTile t;
  // Takes the larger overhang on the left and on the right of each tile. An outer span of 1000 to
  // 1400 around an inner one of 1048 to 1352 gives 48 on both sides; at the image edge the
  // overhang is smaller, hence the maximum.
  while (nextHostTile(*f.engine, t))
    widest = std::max({widest, t.ox - t.ix, t.ix + t.iw - t.ox - t.ow});
  endTiledFilter(*f.engine);
  EXPECT_EQ(widest, 48);
}

} // namespace

namespace {

size_t countOccurrences(const std::string &text, const std::string &needle) {
  size_t count = 0;
  // The search moves on by one character and not by the length of the match, so overlapping
  // matches count separately.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

} // namespace

TEST(FilterRunsTest, GpuErrorFallsBackToProcessorWithEqualOutput) {
  // The process log window is made on first use: never a window here.
  setenv("ZI_HEADLESS", "1", 1);
  IdentityFilterScope identity;
  RunFixture f;
  Image source;
  makeSyntheticImage(source, 700, 430, kSampleUInt16, false, false, 5);
  Image cpuOnly;
  {
    // Filtered before any GPU manager exists, this is the processor-only result that the mixed
    // runs must reproduce.
    ThreadCountScope t(2);
    ASSERT_TRUE(filterAll(*f.engine, source, cpuOnly, kSampleUInt16));
  }
  struct Case {
    int64_t threads;
    int64_t failAt;
  };
  // failAt 0: the GPU stage finishes the set without an error.
  for (const Case c : {Case{1, 1}, Case{2, 1}, Case{2, 3}, Case{4, 2}, Case{2, 0}}) {
    SCOPED_TRACE(testing::Message() << "threads " << c.threads << ", fail at " << c.failAt);
    ThreadCountScope t(c.threads);
    FakeGpuManager fake(1, 40000, c.failAt);
    // The flag stays set after a failing case, so each case clears it before its run.
    f.engine->clearGpuErrorFlag();
    Image out;
    testing::internal::CaptureStdout();
    const bool ok = f.engine->filterAll(source, out, kSampleUInt16);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    // Equal output shows that the item the GPU gave up was filtered again by the processor, and
    // that no item was lost.
    EXPECT_TRUE(samePlanes(out, cpuOnly));
    // A slot given back may go to a runner that starts later; every hold ends released.
    EXPECT_GE(fake.acquired.load(), 1);
    // Each hold of the slot must be given back, also after an error. One that was kept would leave
    // the free count at 0.
    EXPECT_EQ(fake.released.load(), fake.acquired.load());
    EXPECT_EQ(fake.freeSlots.load(), 1);
    EXPECT_EQ(fake.stageCallsWithSlot.load(), fake.acquired.load());
    EXPECT_EQ(f.engine->activeCpuRunners.load(), 0);
    // With several runners the processor may finish the set before the GPU stage reaches its failing
    // item; the lone runner always reaches it.
    const bool fails = c.failAt > 0 && fake.itemsTaken.load() >= c.failAt;
    if (c.threads == 1 && c.failAt > 0) {
      EXPECT_TRUE(fails);
    }
    EXPECT_EQ(fake.deviceErrors.load(), fails ? 1 : 0);
    // The message appears once per failing run, however many runners there are.
    EXPECT_EQ(countOccurrences(log, "Continuing processing this image using CPU only..."), fails ? 1u : 0u);
    EXPECT_EQ(f.engine->gpuErrorFlag.load(), fails ? 1 : 0);
    // The failing item was taken but not written: with a failure at item 3, three are taken, two
    // are written, and the third goes to the processor.
    EXPECT_EQ(fake.itemsWritten.load(), fake.itemsTaken.load() - (fails ? 1 : 0));
    if (c.threads == 1) {
      // The only runner holds the slot once: exactly the items before the failing one came from the GPU.
      EXPECT_EQ(fake.acquired.load(), 1);
      EXPECT_EQ(fake.itemsWritten.load(), c.failAt - 1);
    }
  }
}

TEST(FilterRunsTest, StopDuringGpuStageReleasesSlotWithoutFallBack) {
  setenv("ZI_HEADLESS", "1", 1);
  IdentityFilterScope identity;
  RunFixture f;
  Image source;
  makeSyntheticImage(source, 400, 300, kSampleUInt8, false, false, 2);
  // With a single runner and no planned failure, the stop is the only thing that can end the GPU
  // stage early.
  ThreadCountScope t(1);
  FakeGpuManager fake(1, 40000, 0);
  identityStopEngine = f.engine.get();
  identityStopAtCall = 2;
  f.engine->clearGpuErrorFlag();
  Image out;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(f.engine->filterAll(source, out, kSampleUInt8));
  const std::string log = testing::internal::GetCapturedStdout();
  identityStopAtCall = 0;
  identityStopEngine = nullptr;
  EXPECT_EQ(fake.released.load(), 1);
  // A stop must not be taken for a device error. It sets no flag and logs no change to the
  // processor, but the slot still has to come back.
  EXPECT_EQ(fake.deviceErrors.load(), 0);
  EXPECT_EQ(f.engine->gpuErrorFlag.load(), 0);
  EXPECT_EQ(log.find("CPU only"), std::string::npos);
  EXPECT_EQ(f.engine->activeCpuRunners.load(), 0);
}

TEST(FilterRunsTest, SkeletonLeavesEveryStackBalancedWhenAWorkerIsCancelled) {
  IdentityFilterScope identity;
  RunFixture f;
  Image source, output;
  makeSyntheticImage(source, 640, 480, kSampleUInt16, false, false, 3);
  // The skeleton is called directly, so the test does what filterAll otherwise would: it provides
  // an output of the right size and type, then the level tables and the run parameters.
  source.copyRectTo(0, 0, source.width, source.height, output, kSampleUInt16);
  f.engine->buildLevelTables(false);
  // This must come before the item set is planned, which reads the tile side and border found
  // here.
  f.engine->prepareRunParameters(false);
  for (int64_t stopAt : {1, 4, 9}) {
    SCOPED_TRACE(testing::Message() << "stop at call " << stopAt);
    constexpr int64_t kWorkers = 4;
    // The pool is sized from the same image and tile sides as the plan below, so the planned items
    // fit into it. Change both calls together.
    MallocWorkItemSet set(
        WorkItemSet::poolCapacityFor(source.width, source.height, f.engine->tileSide, f.engine->tileSide));
    set.plan(source.width, source.height, f.engine->tileSide, f.engine->tileSide, f.engine->tileBorder,
             WorkItemSet::kMinOuterSize, 0, 0, source.width, source.height, 1, false);
    // Each worker has a stack of its own, and the check below can tell which one was left
    // unbalanced.
    GrowingMemoryStack stacks[kWorkers];
    FilterRunImages images;
    images.source = &source;
    images.reference = &source;
    images.output = &output;
    // The stop of the previous round leaves this set, and the next round would end before reaching
    // its own stop.
    f.engine->cancelRequested.store(0);
    identityStopEngine = f.engine.get();
    // Counting starts again in each round, so stopAt means a call of this round.
    identityFilterCalls = 0;
    identityStopAtCall = stopAt;
    EXPECT_FALSE(runFilterSkeleton(*f.engine, images, set, stacks, kWorkers));
    identityStopAtCall = 0;
    identityStopEngine = nullptr;
    EXPECT_EQ(f.engine->activeCpuRunners.load(), 0);
    for (int k = 0; k < kWorkers; ++k) {
      // A worker stopped in the middle of a channel must still release what it took. Memory left
      // on either side of a stack would shift the blocks of the next run that uses it.
      EXPECT_EQ(stacks[k].depth(), 0) << "stack " << k;
      EXPECT_EQ(stacks[k].top(0), 0) << "stack " << k;
      EXPECT_EQ(stacks[k].top(1), 0) << "stack " << k;
    }
  }
  f.engine->cancelRequested.store(0);
}
