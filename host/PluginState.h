// The entry's record of the current filter run, shared by the selectors.
#pragma once

#include "engine/foundation/Image.h"
#include "platform/photoshop/FilterInterface.h"

#include <cstdint>
#include <memory>
#include <string>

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
  /// The run's task; deleted through deleteRunTask.
  ZITask *task = nullptr;
  std::unique_ptr<Image> inputImage;
  std::unique_ptr<Image> outputImage;
  std::unique_ptr<Image> maskImage;
  std::string recentProfilePath;
  std::string recentPresetPath;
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
