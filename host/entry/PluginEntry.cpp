// The plug-in's one exported entry: selector dispatch, first-call set-up, Prepare, Finish, host hooks.
#include "host/entry/PluginState.h"

#include "engine/foundation/SystemInfo.h"
#include "engine/foundation/ZIStatic.h"
#include "host/entry/EditorAutopilot.h"
#include "host/entry/HostRects.h"
#include "host/entry/PluginPlaceholders.h"
#include "ui/widgets/ModalHooks.h"

#include <cstdlib>
#include <exception>

namespace {

PluginState &stateRecord() {
  // Never destroyed: the exit handler and late host calls may still reach it during process exit.
  static PluginState *state = new PluginState;
  return *state;
}

// Processor features are detected before the first host call, as the engine expects them known.
[[maybe_unused]] const bool kStaticInitDone = [] {
  detectCpuFeatures();
  stateRecord();
  return true;
}();

// Fixed part of the memory need: the plug-in's own working set besides the image.
constexpr int64_t kBaseMemoryNeed = 5000000;

// Outcome of an exception that reached the entry; never thrown across it.
constexpr int16_t kEntryInternalError = -1;

struct ModeClass {
  int16_t mode;
  int32_t sampleClass;
  bool isGray;
};

constexpr ModeClass kModes[] = {
    {plugInModeGrayScale, kSampleUInt8, true}, {plugInModeRGBColor, kSampleUInt8, false},
    {plugInModeGray16, kSampleUInt16, true},   {plugInModeRGB48, kSampleUInt16, false},
    {plugInModeRGB96, kSampleFloat, false},    {plugInModeGray32, kSampleFloat, true},
};

bool isWholeImageHost(uint32_t signature) {
  return signature == kHostSigWholeImage || signature == kHostSigWholeImageSwapped;
}

void handleSelector(int16_t selector, void *parameterBlock, int16_t &result) {
  PluginState &state = stateRecord();
  auto *record = selector == filterSelectorAbout ? nullptr : static_cast<FilterRecord *>(parameterBlock);
  if (!state.firstCallDone) {
    firstCallInit(record != nullptr ? record->propertyProcs : nullptr);
  }
  if (selector == filterSelectorAbout) {
    runAbout();
    return;
  }
  if (record == nullptr || selector > filterSelectorFinish || selector < 0) {
    return;
  }
  if (record->bigDocumentData != nullptr && record->hostSig != kHostSigNo32BitCoordinates) {
    record->bigDocumentData->PluginUsing32BitCoordinates = 1;
  }
  switch (selector) {
  case filterSelectorParameters:
    state.runWithoutWindow = false;
    break;
  case filterSelectorPrepare:
    result = doPrepare(*record);
    break;
  case filterSelectorStart:
    result = doStart(*record);
    break;
  case filterSelectorContinue:
    result = doContinue(*record);
    break;
  case filterSelectorFinish:
    finishRun();
    break;
  default:
    break;
  }
}

} // namespace

PluginState &pluginState() {
  return stateRecord();
}

int32_t defaultThemeForHost(PropertyProcs *propertyProcs) {
  uint32_t major = 0;
  if (propertyProcs != nullptr && propertyProcs->getPropertyProc != nullptr) {
    intptr_t version = 0;
    if (propertyProcs->getPropertyProc(kPhotoshopSignature, kPropVersion, 0, &version, nullptr) == 0) {
      major = (static_cast<uint32_t>(static_cast<uint64_t>(version)) >> 16) & 0xFFFFu;
    }
  }
  // The dark look matches the hosts that have one from version 13 on.
  return major >= 13 ? 1 : 0;
}

void firstCallInit(PropertyProcs *propertyProcs) {
  PluginState &state = stateRecord();
  // Unattended runs (test hosts, ctest) answer every box and dialog instead of waiting for a person.
  installAutoAnswerHooksIfRequested();
  // A script for the editor window answers the boxes before the window too.
  if (editorScriptRequested() && !autoAnswerHooksInstalled())
    installAutoAnswerHooks();
  firstCallSetUp(defaultThemeForHost(propertyProcs));
  state.firstCallDone = true;
  // The statics' teardown must run after ours: the exit handler still frees engine memory (the
  // matcher cache is written through the allocator, whose locks are statics).
  ZIStaticManager::instance();
  std::atexit(atExitCleanup);
}

void atExitCleanup() {
  PluginState &state = stateRecord();
  if (!state.firstCallDone) {
    return;
  }
  exitTearDown();
  state.firstCallDone = false;
}

int16_t doPrepare(FilterRecord &record) {
  PluginState &state = stateRecord();
  state.showWindow = true;
  state.presetChanged = false;
  // A Prepare without Finish leaves the last run's images; they go before new ones are made.
  state.inputImage = std::make_unique<Image>();
  state.outputImage = std::make_unique<Image>();
  state.maskImage = std::make_unique<Image>();

  const ModeClass *mode = nullptr;
  for (const ModeClass &candidate : kModes) {
    if (candidate.mode == record.imageMode) {
      mode = &candidate;
    }
  }
  if (mode == nullptr) {
    return filterBadMode;
  }
  state.sampleClass = mode->sampleClass;
  state.isGray = mode->isGray;
  state.hasTransparency = record.planes == (mode->isGray ? 2 : 4);
  if (mode->isGray && isWholeImageHost(record.hostSig)) {
    state.hasTransparency = false;
  }

  // 64-bit arithmetic: a 32-bit product wraps for large images and would lower maxSpace to garbage.
  const VPoint size = filterImageSize(record);
  int64_t need = 0;
  if (size.v > 0 && size.h > 0) {
    need = int64_t{size.v} * int64_t{size.h} * (mode->isGray ? 1 : 3) * sampleBytes[mode->sampleClass] +
           kBaseMemoryNeed;
  }
  if (need < record.maxSpace) {
    record.maxSpace = static_cast<int32_t>(need);
  }
  return 0;
}

void finishRun() {
  PluginState &state = stateRecord();
  deleteRunTask(state);
  state.inputImage.reset();
  state.outputImage.reset();
  state.maskImage.reset();
  state.runWithoutWindow = true;
}

void *hostAllocateBlock(uint64_t size) {
  const PluginState &state = stateRecord();
  if (state.hostAllocate == nullptr || size > SIZE_MAX) {
    return nullptr;
  }
  void *block = nullptr;
  if (state.hostAllocate(static_cast<size_t>(size), &block) != 0) {
    return nullptr;
  }
  return block;
}

void hostFreeBlock(void *block) {
  const PluginState &state = stateRecord();
  if (state.hostFree != nullptr && block != nullptr) {
    state.hostFree(block);
  }
}

std::string hostErrorText(int32_t code) {
  switch (code) {
  case filterBadMode:
    return "Selected image mode is not supported by Zolt Image plug-in.";
  case kHostErrWrongData:
  case kHostErrEventFailed:
  case kHostErrRead:
    return "Wrong input data are provided by the image editor.";
  default:
    return {};
  }
}

void pluginMainEntry(int16_t selector, void *parameterBlock, intptr_t * /*data*/, int16_t *result) {
  int16_t code = 0;
  if (result != nullptr) {
    *result = 0;
  }
  try {
    handleSelector(selector, parameterBlock, code);
  } catch (...) {
    code = kEntryInternalError;
  }
  if (result != nullptr) {
    *result = code;
  }
}
