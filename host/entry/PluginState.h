// The entry's record of the current filter run, shared by the selectors.
#pragma once

#include "engine/foundation/Image.h"
#include "platform/photoshop/FilterInterface.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class QWidget;
class ZITask;

using HostBlockAllocateFn = int32_t (*)(size_t size, void **block);
using HostBlockFreeFn = int32_t (*)(void *block);

/// One record per load, created when the plug-in is loaded and never freed. Only the host's
/// thread touches it (every selector runs there), so it needs no lock.
struct PluginState {
  bool firstCallDone = false;
  bool runWithoutWindow = true;
  int32_t sampleClass = 0;
  bool isGray = false;
  bool hasTransparency = false;
  bool showWindow = true;
  bool presetChanged = false;
  HostBlockAllocateFn hostAllocate = nullptr;
  HostBlockFreeFn hostFree = nullptr;
  /// The run's task; deleted by Finish or by a failed Start.
  ZITask *task = nullptr;
  std::unique_ptr<Image> inputImage;
  std::unique_ptr<Image> outputImage;
  std::unique_ptr<Image> maskImage;
  // Start-up choices (loadStartupChoices).
  int32_t profileMode = 3;
  QString profileFile;
  QString profileName;
  bool autoFineTune = false;
  int32_t presetMode = 1;
  QString presetFile;
  QString presetName;
  /// The file the recent preset was named after and compared with (settings key `RecentPresetFile`); empty
  /// when none was kept.
  QString presetOrigin;
  QString recentProfilePath;
  QString recentPresetPath;
  // Source geometry in host image coordinates.
  VRect sourceRect{0, 0, 0, 0};
  VPoint sourceSize{0, 0};
  VRect hostFilterRect{0, 0, 0, 0};
  VPoint filterSize{0, 0};
  /// The tile the engine reads (with its border) and the part it writes: x, y, width, height.
  int64_t inTile[4] = {0, 0, 0, 0};
  int64_t outTile[4] = {0, 0, 0, 0};
  /// The tiled filtering runs between Start's first tile and the Continue that finds none.
  bool tiling = false;
};

PluginState &pluginState();

/// What the exported PluginMain does: result 0 first, then the selector; no exception escapes.
void pluginMainEntry(int16_t selector, void *parameterBlock, intptr_t *data, int16_t *result);

/// The one-time set-up of a load (once, before the first selector is handled).
void firstCallInit(PropertyProcs *propertyProcs);

/// 1 (the dark look) for hosts of major version 13 and later, else 0; a missing procedure or a
/// failing call counts as version 0.
int32_t defaultThemeForHost(PropertyProcs *propertyProcs);

void atExitCleanup();

/// The Prepare selector: classifies the mode, sets transparency, lowers `maxSpace`.
int16_t doPrepare(FilterRecord &record);

/// The Finish teardown: task and images deleted and nulled, `runWithoutWindow` set. Safe to repeat.
void finishRun();

/// The engine allocator's host hooks over the procedures the latest Start took from the basic suite.
void *hostAllocateBlock(uint64_t size);
void hostFreeBlock(void *block);

/// The user text for a code of the host's advanceState; empty for codes without one.
std::string hostErrorText(int32_t code);

/// The start-up choices of this Start: kept modes (validated), recent names, recent file paths.
void loadStartupChoices(PluginState &state);
/// The Start selector; the code of the result table. Every exit passes the one exit step.
int16_t doStart(FilterRecord &record);
/// The Continue selector: one tile. 0, or 9 for unusable host data and -1 for a failed filter run
/// (both end the tiling without writing the recent files).
int16_t doContinue(FilterRecord &record);
/// After the last tile (or a whole-image write): the recent names and files when `save` is set.
void saveRecentFiles(bool save);
/// The recent names to the user store, then the recent profile (when built) and preset files.
void saveRecentNames(int32_t profileMode, const QString &profileFile, int32_t presetMode, const QString &presetFile,
                     bool presetChanged);
/// The recent names saveRecentNames writes.
QString recentProfileNameFor(int32_t profileMode, const QString &profileFile);
QString recentPresetNameFor(int32_t presetMode, const QString &presetFile, bool presetChanged);
/// The file the recent preset is named after next time (`RecentPresetFile`): the current variant's file
/// when it is a preset file or the default preset, in preset mode 1; else empty.
QString recentPresetOriginFor(int32_t presetMode, const QString &variantFile);
/// Deletes the run's task and nulls the pointer; nothing when there is none.
void deleteRunTask(PluginState &state);
