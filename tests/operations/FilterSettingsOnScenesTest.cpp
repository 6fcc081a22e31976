// The whole filter on scenes profiled by Auto Profile, over the quality modes and the switches of
// the settings panel: no setting may write a non-finite or blanked sample, and the result stays
// close to the scene.
#include "engine/foundation/Image.h"
#include "engine/operations/FilterRuns.h"
#include "engine/operations/FlatAreaSearch.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/SceneFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct SettingsCase {
  int64_t width;
  int64_t height;
  SampleType type;
  /// 0 gives a scene whose flat patch is exactly flat, the case that once blanked blocks.
  float noise;
  int32_t quality;
  bool detailRecovery;
  bool artifactRemoval;
  bool edgeSmoothing;
  bool sharpening;
  bool tiled;
};

std::string nameOf(const SettingsCase &c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + " type " + std::to_string(c.type) + " noise " +
         std::to_string(c.noise) + " quality " + std::to_string(c.quality) + (c.detailRecovery ? " detail" : "") +
         (c.artifactRemoval ? " artifact" : "") + (c.edgeSmoothing ? " edge" : "") + (c.sharpening ? " sharpen" : "") +
         (c.tiled ? " tiled" : " whole");
}

/// Copies the w x h rectangle at (sx, sy) of `from` to (dx, dy) of `to`, colour planes only.
void copyRect(const Image &from, int64_t sx, int64_t sy, Image &to, int64_t dx, int64_t dy, int64_t w, int64_t h) {
  const int64_t bps = from.bytesPerSample;
  for (int k = 0; k < 3; ++k)
    for (int64_t r = 0; r < h; ++r)
      std::memcpy(to.planes[k] + ((dy + r) * to.width + dx) * bps, from.planes[k] + ((sy + r) * from.width + sx) * bps,
                  size_t(w * bps));
}

/// The host's tile loop: every tile cut from the scene with its border, the inner part placed.
bool filterInTiles(NoiseEngine &engine, const Image &source, Image &output) {
  output.allocate(source.width, source.height, source.sampleType, false, false, false);
  beginTiledFilter(engine, source.width, source.height, 0, 0, source.width, source.height);
  int64_t ix, iy, iw, ih, ox, oy, ow, oh;
  Image input, tile;
  bool ok = true;
  while (ok && nextTile(engine, ix, iy, iw, ih, ox, oy, ow, oh)) {
    input.allocate(iw, ih, source.sampleType, false, false, false);
    copyRect(source, ix, iy, input, 0, 0, iw, ih);
    ok = filterTile(engine, input, tile, nullptr);
    if (ok)
      copyRect(tile, ox - ix, oy - iy, output, ox, oy, ow, oh);
  }
  endTiledFilter(engine);
  return ok;
}

TEST(FilterSettingsOnScenes, NoSettingWritesADamagedSampleOrMovesAwayFromTheScene) {
#ifdef ZI_TSAN_BUILD
  GTEST_SKIP() << "single-result case: run in the other trees";
#endif
  // The Auto Profile of a noise-free scene finds pattern strengths, which the detail recovery's
  // pattern removal then weighs; the sizes cross the tile sizes where blocks were once lost.
  const SettingsCase cases[] = {
      {500, 500, kSampleUInt8, 0.0f, 2, true, true, true, true, false},
      {500, 500, kSampleUInt16, 0.0f, 2, true, false, false, false, true},
      {640, 480, kSampleFloat, 0.0f, 2, true, false, false, false, false},
      {640, 480, kSampleUInt16, 0.0f, 1, true, true, true, true, true},
      {640, 480, kSampleUInt8, 0.0f, 0, true, true, true, true, false},
      {640, 480, kSampleFloat, 0.0f, 2, false, true, true, true, false},
      {800, 600, kSampleUInt16, 1.0f, 2, true, false, false, false, false},
      {800, 600, kSampleFloat, 1.0f, 2, true, true, true, true, true},
      {800, 600, kSampleUInt8, 4.0f, 1, true, false, false, false, false},
      {1000, 750, kSampleUInt16, 4.0f, 2, true, false, false, false, true},
      {1000, 750, kSampleFloat, 1.0f, 0, false, false, false, false, false},
  };
  for (const SettingsCase &c : cases) {
    SCOPED_TRACE(nameOf(c));
    SceneOptions options;
    options.noise = c.noise;
    Image scene, clean;
    makeSceneImage(scene, c.width, c.height, c.type, options);
    options.noise = 0.0f;
    makeSceneImage(clean, c.width, c.height, c.type, options);

    EngineWithOwnProfile e;
    e.preset = builtInDefaultPresets[0];
    e.preset.qualityMode = c.quality;
    e.preset.detailRecoveryOn = c.detailRecovery ? 1 : 0;
    e.preset.artifactRemovalOn = c.artifactRemoval ? 1 : 0;
    e.preset.edgeSmoothingOn = c.edgeSmoothing ? 1 : 0;
    e.preset.sharpeningOn = c.sharpening ? 1 : 0;
    // Built, possibly with a warning: a profile stands either way, as in the host.
    ASSERT_NE(autoProfile(*e.engine, scene) & (1 | 8 | 16 | 32), 0);
    ASSERT_TRUE(e.engine->prepareProfile(scene, 0, nullptr));

    Image output;
    ASSERT_TRUE(c.tiled ? filterInTiles(*e.engine, scene, output) : filterAll(*e.engine, scene, output, c.type));
    const DamagedSamples damaged = countDamagedSamples(output);
    EXPECT_EQ(damaged.nonFinite, 0);
    EXPECT_EQ(damaged.zeroPixels, 0);
    if (c.noise > 0.0f && !c.sharpening) {
      EXPECT_GE(colourPsnr(output, clean), colourPsnr(scene, clean));
    } else {
      // Nothing to remove, or sharpening that adds contrast the clean scene lacks: the result may
      // only move a little from the scene.
      EXPECT_GE(colourPsnr(output, scene), 30.0);
    }
  }
}

} // namespace
