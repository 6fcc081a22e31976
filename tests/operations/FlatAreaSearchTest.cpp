// The uniform-area search and Auto Profile end to end on 4000 x 3000 scenes (heavy: g++ tree only).
#include "engine/operations/FlatAreaSearch.h"

#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "tests/support/SceneFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kWidth = 4000;
constexpr int64_t kHeight = 3000;

struct ProfileThreadsScope {
  explicit ProfileThreadsScope(int64_t n) : saved(profilingThreadCount()) { setProfilingThreadCount(n); }
  ~ProfileThreadsScope() { setProfilingThreadCount(saved); }
  int64_t saved;
};

struct Engine {
  Engine() : profile(std::make_unique<DeviceNoiseProfile>()), engine(std::make_unique<NoiseEngine>()) {
    engine->setProfile(profile.get());
  }
  std::unique_ptr<DeviceNoiseProfile> profile;
  std::unique_ptr<NoiseEngine> engine;
};

/// Polls the progress every 50 ms, as the task's timer does.
class ProgressPoller {
public:
  explicit ProgressPoller(const NoiseEngine &engine)
      : m_thread([this, &engine] {
          while (!m_done.load()) {
            m_values.push_back(readProgressCounter(&engine));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  std::vector<float> stop() {
    m_done = true;
    m_thread.join();
    return m_values;
  }

private:
  std::atomic<bool> m_done{false};
  std::vector<float> m_values;
  std::thread m_thread;
};

const Image &scene(bool clipped, bool noPatch) {
  static Image images[3];
  const int k = clipped ? 1 : noPatch ? 2 : 0;
  if (!images[k].hasPixels) {
    SceneOptions options;
    options.clipped = clipped;
    options.noPatch = noPatch;
    makeSceneImage(images[k], kWidth, kHeight, kSampleUInt16, options);
  }
  return images[k];
}

TEST(FlatAreaSearch, FindsTheFlatPatchAndBuildsFromIt) {
  ProfileThreadsScope threads(8);
  int64_t px, py, side;
  scenePatchRect(kWidth, kHeight, px, py, side);
  ASSERT_EQ(side, 700);
  Engine e;
  FlatAreaReport report;
  ProgressPoller poller(*e.engine);
  int64_t x = -1, y = -1, w = -1, h = -1;
  ASSERT_EQ(findFlatArea(*e.engine, scene(false, false), false, x, y, w, h, &report), kFlatAreaFound);
  const std::vector<float> progress = poller.stop();
  EXPECT_GE(w, 128);
  EXPECT_GE(h, 128);
  EXPECT_LE(w, 512);
  EXPECT_LE(h, 512);
  EXPECT_GE(x, px);
  EXPECT_GE(y, py);
  EXPECT_LE(x + w, px + side);
  EXPECT_LE(y + h, py + side);
  for (size_t i = 1; i < progress.size(); ++i)
    EXPECT_GE(progress[i], progress[i - 1]) << i;
  EXPECT_EQ(readProgressCounter(e.engine.get()), 1.0f);

  // One profile thread: the same search, then the profile built from its area.
  ProfileThreadsScope one(1);
  Engine single;
  FlatAreaReport again;
  EXPECT_EQ(autoProfile(*single.engine, scene(false, false), false, &again), 1);
  EXPECT_EQ(again.code, kFlatAreaFound);
  EXPECT_EQ(again.area.x, x);
  EXPECT_EQ(again.area.y, y);
  EXPECT_EQ(again.area.width, w);
  EXPECT_EQ(again.area.height, h);
  EXPECT_EQ(single.profile->built, 1);
  EXPECT_EQ(single.profile->areaLevel, 5);
  EXPECT_EQ(single.profile->areaWidth, w);
  EXPECT_EQ(single.profile->areaHeight, h);
}

TEST(FlatAreaSearch, CalibrationCandidateIsCappedAtItsCentre) {
  ProfileThreadsScope threads(8);
  Engine e;
  FlatAreaReport report;
  int64_t x = -1, y = -1, w = -1, h = -1;
  // One size, trunc(0.18 x 4000) = 720, reported as its central 512 x 512.
  const FindFlatAreaError code = findFlatArea(*e.engine, scene(false, false), true, x, y, w, h, &report);
  ASSERT_NE(code, kFlatAreaNone);
  ASSERT_NE(code, kFlatAreaCancelled);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 512);
  // The 720 candidate started 104 further left and up, and lay inside the image.
  EXPECT_GE(x - 104, 0);
  EXPECT_GE(y - 104, 0);
  EXPECT_LE(x - 104 + 720, kWidth);
  EXPECT_LE(y - 104 + 720, kHeight);
}

TEST(FlatAreaSearch, ClippedPatchAndTextureOnly) {
  ProfileThreadsScope threads(8);
  {
    SCOPED_TRACE("patch clipped in plane 0");
    Engine e;
    FlatAreaReport report;
    EXPECT_EQ(autoProfile(*e.engine, scene(true, false), false, &report), 32);
    EXPECT_EQ(report.code, kFlatAreaClipped);
    EXPECT_EQ(e.profile->built, 1);
  }
  {
    SCOPED_TRACE("texture without a flat area");
    Engine e;
    FlatAreaReport report;
    EXPECT_EQ(autoProfile(*e.engine, scene(false, true), false, &report), 16);
    EXPECT_EQ(report.code, kFlatAreaNotNoiseLike);
    EXPECT_TRUE(report.scores[0] >= 2.0f || report.scores[1] >= 2.0f || report.scores[2] >= 2.0f);
    EXPECT_EQ(e.profile->built, 1);
  }
}

} // namespace
