// The Continue selector (one tile per call) and the recent names and files written after the last tile.
#include "host/entry/PluginState.h"

#include "engine/operations/NoiseEngine.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/ui/HostUi.h"
#include "host/entry/HostPixelTransfer.h"
#include "host/entry/HostRects.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/SettingsAccess.h"
#include "host/core/StartupFiles.h"
#include "ui/widgets/MessageBoxes.h"
#include "task/PresetVariant.h"
#include "task/ZITask.h"

#include <QFileInfo>
#include <QSettings>

#include <cmath>

namespace {

// Processes one tile each time the host calls Continue and, after the last tile, records the names
// and files of the run. A call checks the host's buffers, reads mask and input, filters, writes
// the result back and asks for the next tile through the record's rectangles; empty rectangles
// tell the host that no tile is left. The tile position, the images and the `tiling` flag live in
// the plug-in state between calls and must be set up before the first one. A failure or a cancel
// ends the tiling without saving recent files.
constexpr int16_t kContinueHostData = 9;
constexpr int16_t kContinueFilterFailed = -1;

// A tile is left, top, width, height, while the host's rectangle is top, left, bottom, right with
// exclusive ends. The tile {256, 128, 64, 32} becomes {128, 256, 160, 320}.
VRect rectOfTile(const int64_t *tile) {
  return VRect{static_cast<int32_t>(tile[1]), static_cast<int32_t>(tile[0]), static_cast<int32_t>(tile[1] + tile[3]),
               static_cast<int32_t>(tile[0] + tile[2])};
}

// All three rectangles have to be cleared: the host goes on calling Continue while one of them
// still asks for data.
void requestNothing(FilterRecord &record) {
  setInRect(record, kEmptyRect);
  setOutRect(record, kEmptyRect);
  setMaskRect(record, kEmptyRect);
}

// A failed tile ends the run: no further tiles, and no recent files from an unfinished run.
int16_t endTilingWith(FilterRecord &record, PluginState &state, int16_t code) {
  state.task->engine->endTiledFilter();
  // With the flag cleared, a further Continue call stops at the guard in doContinue and does not
  // touch the ended engine run.
  state.tiling = false;
  requestNothing(record);
  // Only unusable host data is explained in a box here. A cancel or a filter failure just returns
  // its code.
  if (code == kContinueHostData) {
    // Start tore its application down; the box needs one for the time it is shown.
    initHostUi(nullptr, 0);
    showInformation(hostErrorText(kHostErrWrongData));
    shutdownHostUi();
  }
  return code;
}

// The mask reader speaks only of transparency, so unselected tiles are found by a scan of their own.
bool allZero(const Image &mask) {
  // Walks the mask as one run of width * height bytes, so it relies on 8-bit samples and rows
  // without padding. A mask with no pixels counts as all zero.
  const int64_t count = mask.width * mask.height;
  const uint8_t *bytes = mask.planes[0];
  for (int64_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) {
      return false;
    }
  }
  return true;
}

} // namespace

int16_t doContinue(FilterRecord &record) {
  PluginState &state = pluginState();
  // Covers a call without a prepared run or after its end: the host gets empty rectangles and 0,
  // which ends its loop without an error.
  if (state.task == nullptr || !state.tiling || state.inputImage == nullptr || state.outputImage == nullptr ||
      state.maskImage == nullptr) {
    requestNothing(record);
    return 0;
  }
  NoiseEngine &engine = *state.task->engine;
  const int64_t *in = state.inTile;
  const int64_t *out = state.outTile;
  const bool withMask = record.haveMask == 1;
  bool skip = false;
  // 1. Mask tile.
  if (withMask) {
    // Each host buffer is checked against the tile size and row bytes before it is touched. The
    // mask is laid out like the output tile, hence `out` rather than `in`.
    if (!hostRowsUsable(record.maskData, out[2], out[3], 1, record.maskRowBytes)) {
      return endTilingWith(record, state, kContinueHostData);
    }
    readHostBufferToImage(record.maskData, out[2], out[3], kSampleUInt8, true, false, record.maskRowBytes,
                          *state.maskImage);
    // Nothing in this tile is selected, so reading, filtering and writing are all left out and the
    // host's output buffer stays as it was.
    skip = allZero(*state.maskImage);
  }
  // 2. Input tile.
  if (!skip) {
    const int64_t stride = hostPixelStride(state.sampleClass, state.isGray, state.hasTransparency);
    if (!hostRowsUsable(record.inData, in[2], in[3], stride, record.inRowBytes)) {
      return endTilingWith(record, state, kContinueHostData);
    }
    // The reader's result decides as well whether this tile is skipped. The stride above includes
    // the transparency sample, so the row check covers all that is read.
    skip = readHostBufferToImage(record.inData, in[2], in[3], state.sampleClass, state.isGray, state.hasTransparency,
                                 record.inRowBytes, *state.inputImage);
  }
  // 3-4. Filter and write back from the output tile's place inside the input tile.
  if (!skip) {
    // Only colour samples are written back, never transparency: an RGB pixel with 2-byte samples
    // takes 3 * 2 = 6 bytes.
    const int64_t outStride = int64_t{state.isGray ? 1 : 3} * sampleBytes[state.sampleClass];
    if (!hostRowsUsable(record.outData, out[2], out[3], outStride, record.outRowBytes)) {
      return endTilingWith(record, state, kContinueHostData);
    }
    const TileResult filtered =
        engine.filterTileResult(*state.inputImage, *state.outputImage, withMask ? state.maskImage.get() : nullptr);
    // A stop is passed on as the host's own cancel code, so it is not treated as a failure.
    if (filtered == TileResult::kStopped) {
      return endTilingWith(record, state, userCanceledErr);
    }
    if (filtered == TileResult::kCallerError) {
      return endTilingWith(record, state, kContinueFilterFailed);
    }
    // The input tile can reach beyond the output tile, so the offset finds the output part inside
    // it: input starting at 100 and output at 116 skip the first 16 columns.
    writeImageToHostBuffer(*state.outputImage, out[0] - in[0], out[1] - in[1], out[2], out[3], record.outData,
                           record.outRowBytes);
  }
  // 5.
  if (record.progressProc != nullptr) {
    // This stands outside the skip checks, so skipped tiles move the progress bar too. The
    // fraction is cut, not rounded: 0.375 reports 37 of 100.
    record.progressProc(static_cast<int32_t>(std::trunc(engine.tileProgress() * 100.0f)), 100);
  }
  // 6-7.
  int64_t *nextIn = state.inTile;
  int64_t *nextOut = state.outTile;
  // The engine advances the tiles in place, in the same arrays that `in` and `out` point to. All
  // use of the current tile has to be finished before this call.
  if (engine.nextTile(nextIn[0], nextIn[1], nextIn[2], nextIn[3], nextOut[0], nextOut[1], nextOut[2], nextOut[3])) {
    setInRect(record, rectOfTile(nextIn));
    setOutRect(record, rectOfTile(nextOut));
    // The mask is requested for the output area only, matching how the next call reads it.
    setMaskRect(record, withMask ? rectOfTile(nextOut) : kEmptyRect);
    return 0;
  }
  engine.endTiledFilter();
  state.tiling = false;
  requestNothing(record);
  // Reached only when the engine has no further tile, so the recent files describe a completed
  // run.
  saveRecentFiles(true);
  return 0;
}

void saveRecentFiles(bool save) {
  const PluginState &state = pluginState();
  if (save) {
    saveRecentNames(state.profileMode, state.profileFile, state.presetMode, state.presetFile, state.presetChanged);
  }
}

QString recentProfileNameFor(int32_t profileMode, const QString &profileFile) {
  if (profileMode != 3) {
    return QString();
  }
  // The plug-in's own recent file is no name the user chose, so it is shown as a custom profile,
  // just like an empty path.
  if (profileFile.isEmpty() || isRecentProfileFile(profileFile)) {
    return QStringLiteral("Custom profile");
  }
  return QFileInfo(profileFile).fileName();
}

QString recentPresetNameFor(int32_t presetMode, const QString &presetFile, bool presetChanged) {
  if (presetMode != 1) {
    return QString();
  }
  // A preset edited after loading no longer matches its file, so its file name is not shown even
  // when the path is known.
  if (presetFile.isEmpty() || isRecentPresetFile(presetFile) || presetChanged) {
    return QStringLiteral("Custom preset");
  }
  return QFileInfo(presetFile).fileName();
}

QString recentPresetOriginFor(int32_t presetMode, const QString &variantFile) {
  // A shown name that is no file ("Custom preset", a bare file name from an older run) names nothing.
  if (presetMode != 1 || isRecentPresetFile(variantFile) ||
      !(PresetVariant::isDefaultPresetFile(variantFile) || QFileInfo(variantFile).isAbsolute())) {
    return QString();
  }
  return variantFile;
}

// Writes the two display names and the preset's origin, syncs them, and then saves the profile and
// preset files. The origin comes from the task's current variant, not from `presetFile`, which
// serves only for the display name.
void saveRecentNames(int32_t profileMode, const QString &profileFile, int32_t presetMode, const QString &presetFile,
                     bool presetChanged) {
  const PluginState &state = pluginState();
  writeSettingString(userSettings, "RecentProfileName", recentProfileNameFor(profileMode, profileFile));
  writeSettingString(userSettings, "RecentPresetName", recentPresetNameFor(presetMode, presetFile, presetChanged));
  ZITask *task = state.task;
  writeSettingString(userSettings, "RecentPresetFile",
                     recentPresetOriginFor(presetMode, task != nullptr ? task->currentVariant->fileName() : QString()));
  if (userSettings != nullptr) {
    userSettings->sync();
  }
  if (task == nullptr) {
    return;
  }
  // Failures are not reported: the next run then starts from the defaults.
  if (task->profile != nullptr && task->profile->built != 0) {
    task->saveProfile(state.recentProfilePath);
  }
  // Unlike the profile, the preset is saved whenever there is a task, so the task must have a
  // current variant by now.
  task->currentVariant->saveToFile(state.recentPresetPath);
}
