// The uniform-area search and Auto Profile end to end on scenes with a patch as large as a camera
// image's (whole searches: g++ tree only).
#include "engine/operations/FlatAreaSearch.h"

#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/SceneFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The largest size class of a small image (320) fits inside the patch.
constexpr int64_t kWidth = 800;
constexpr int64_t kHeight = 600;
constexpr int64_t kPatchSide = 360;
// trunc(0.18 x 3000) = 540: the one calibration size is wider than 512.
constexpr int64_t kCalibrationWidth = 3000;
constexpr int64_t kCalibrationHeight = 800;
constexpr int64_t kCalibrationPatchSide = 600;
constexpr int64_t kCalibrationSide = 540;

using Engine = EngineWithOwnProfile;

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

enum SceneKind { kPatchScene, kClippedScene, kTextureScene, kCalibrationScene, kSceneKinds };

/// The scenes, made once for the suite and released before the process's statics go.
class FlatAreaSearch : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_scenes = std::make_unique<Image[]>(kSceneKinds); }
  static void TearDownTestSuite() { s_scenes.reset(); }

  static const Image &scene(SceneKind kind) {
    Image &image = s_scenes[kind];
    if (!image.hasPixels) {
      SceneOptions options;
      options.clipped = kind == kClippedScene;
      options.noPatch = kind == kTextureScene;
      options.patchSide = kind == kCalibrationScene ? kCalibrationPatchSide : kPatchSide;
      if (kind == kCalibrationScene)
        makeSceneImage(image, kCalibrationWidth, kCalibrationHeight, kSampleUInt16, options);
      else
        makeSceneImage(image, kWidth, kHeight, kSampleUInt16, options);
    }
    return image;
  }

  static std::unique_ptr<Image[]> s_scenes;
};

std::unique_ptr<Image[]> FlatAreaSearch::s_scenes;

TEST_F(FlatAreaSearch, FindsTheFlatPatchAndBuildsFromIt) {
  ProfileThreadsScope threads(8);
  int64_t px, py, side;
  scenePatchRect(kWidth, kHeight, px, py, side, kPatchSide);
  ASSERT_EQ(side, kPatchSide);
  Engine e;
  FlatAreaReport report;
  ProgressPoller poller(*e.engine);
  int64_t x = -1, y = -1, w = -1, h = -1;
  ASSERT_EQ(findFlatArea(*e.engine, scene(kPatchScene), false, x, y, w, h, &report), kFlatAreaFound);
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

  // Auto Profile finds the same area again and builds from it.
  Engine again;
  FlatAreaReport report2;
  EXPECT_EQ(autoProfile(*again.engine, scene(kPatchScene), false, &report2), 1);
  EXPECT_EQ(report2.code, kFlatAreaFound);
  EXPECT_EQ(report2.area.x, x);
  EXPECT_EQ(report2.area.y, y);
  EXPECT_EQ(again.profile->built, 1);
  EXPECT_EQ(again.profile->areaLevel, 5);
  EXPECT_EQ(again.profile->areaWidth, w);
  EXPECT_EQ(again.profile->areaHeight, h);
}

TEST_F(FlatAreaSearch, CalibrationCandidateIsCappedAtItsCentreForOneAndEightThreads) {
  // One size, reported as its central 512 x 512; the search (curve and candidates) gives the same
  // area for 1 and 8 profile threads.
  int64_t area[2][4];
  FindFlatAreaError codes[2];
  const int64_t counts[2] = {8, 1};
  for (int t = 0; t < 2; ++t) {
    ProfileThreadsScope threads(counts[t]);
    Engine e;
    int64_t x = -1, y = -1, w = -1, h = -1;
    codes[t] = e.engine->findFlatArea(scene(kCalibrationScene), true, x, y, w, h);
    area[t][0] = x;
    area[t][1] = y;
    area[t][2] = w;
    area[t][3] = h;
  }
  ASSERT_NE(codes[0], kFlatAreaNone);
  ASSERT_NE(codes[0], kFlatAreaCancelled);
  EXPECT_EQ(codes[1], codes[0]);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(area[1][i], area[0][i]) << i;
  EXPECT_EQ(area[0][2], 512);
  EXPECT_EQ(area[0][3], 512);
  // The candidate started (540 - 512) / 2 further left and up, and lay inside the image.
  constexpr int64_t margin = (kCalibrationSide - 512) / 2;
  EXPECT_GE(area[0][0] - margin, 0);
  EXPECT_GE(area[0][1] - margin, 0);
  EXPECT_LE(area[0][0] - margin + kCalibrationSide, kCalibrationWidth);
  EXPECT_LE(area[0][1] - margin + kCalibrationSide, kCalibrationHeight);
}

TEST_F(FlatAreaSearch, AutoProfileOnACalibrationCandidateWiderThan512) {
  // Candidates of 540 pixels: measured and built over their central 512 x 512,
  // where longer directional lines would end the process.
  ProfileThreadsScope threads(8);
  Engine e;
  FlatAreaReport report;
  EXPECT_EQ(autoProfile(*e.engine, scene(kCalibrationScene), true, &report), 1);
  EXPECT_EQ(report.area.width, 512);
  EXPECT_EQ(report.area.height, 512);
  EXPECT_EQ(e.profile->built, 1);
  EXPECT_EQ(e.profile->areaWidth, 512);
  EXPECT_EQ(e.profile->areaHeight, 512);
  EXPECT_GT(e.profile->noiseSets[0].levelNoise(0), 0.0f);
}

TEST_F(FlatAreaSearch, ClippedPatchAndTextureOnly) {
  ProfileThreadsScope threads(8);
  {
    SCOPED_TRACE("patch clipped in plane 0");
    Engine e;
    FlatAreaReport report;
    EXPECT_EQ(autoProfile(*e.engine, scene(kClippedScene), false, &report), 32);
    EXPECT_EQ(report.code, kFlatAreaClipped);
    EXPECT_EQ(e.profile->built, 1);
  }
  {
    SCOPED_TRACE("texture without a flat area");
    Engine e;
    FlatAreaReport report;
    EXPECT_EQ(autoProfile(*e.engine, scene(kTextureScene), false, &report), 16);
    EXPECT_EQ(report.code, kFlatAreaNotNoiseLike);
    EXPECT_TRUE(report.scores[0] >= 2.0f || report.scores[1] >= 2.0f || report.scores[2] >= 2.0f);
    EXPECT_EQ(e.profile->built, 1);
  }
}

} // namespace
