// The Start selector: host memory, task, start-up choices, EXIF, the source image in strips, the
// editor window or the automatic steps, then the whole-image write or the first tile.
#include "host/entry/PluginState.h"

#include "engine/foundation/Allocator.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "engine/profiles/ProfileMatcher.h"
#include "host/entry/EditorSeam.h"
#include "ui/widgets/MessageBoxes.h"
#include "host/entry/HostPixelTransfer.h"
#include "host/entry/HostRects.h"
#include "host/ui/HostUi.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/SettingsAccess.h"
#include "host/core/StartupFiles.h"
#include "host/core/StringConversion.h"
#include "host/core/ZoltImageOptions.h"
#include "task/ZITask.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Carries out one Start call as a sequence of steps over the host record, the shared PluginState
// and a new ZITask. The first nonzero code ends the sequence, and run passes every outcome,
// exceptions included, to exitWith for clean-up. Order matters: the start-up choices decide
// whether a window opens, the geometry is checked before pixels are requested, and profile and
// preset are loaded before the source is read. Success leaves either a written whole image or the
// first tile's rectangles in the record, with the task kept for the Continue calls.
constexpr int32_t kStripRows = 64;
// Compared with the whole image, not the filter rectangle, and only after the window step, so a
// smaller image can still be opened in the window.
constexpr int32_t kMinImageSide = 48;
constexpr int kShrinkAttempts = 4;
// Taken from each of the two opposite edges, so one attempt keeps 67 % of a side and four keep
// about 20 %.
constexpr double kShrinkShare = 0.165;

constexpr int16_t kRunFailed = -1;
constexpr int16_t kStartProgramFolderMissing = 2;
constexpr int16_t kStartImageTooSmall = 6;
constexpr int16_t kStartLayerEmpty = 7;
// Returned in place of kStartNoMemory when the user has already seen a message about the memory.
constexpr int16_t kStartNoMemoryShown = 8;
constexpr int16_t kStartHostData = 9;
constexpr int16_t kStartNoMemory = -8;
constexpr int16_t kStartAutoProfileFailed = -10;
constexpr int16_t kStartPrepareFailed = -11;
constexpr int16_t kStartNoMatch = -12;
constexpr int16_t kStartProfileLoadFailed = -13;
constexpr int16_t kStartSmartProfileFailed = -14;
constexpr int16_t kStartPresetLoadFailed = -20;
constexpr int16_t kStartNoDisplay = -15;
constexpr char kNoDisplayText[] = "Zolt Image cannot open its window: no display is available.";

constexpr char kProgramFolderText[] =
    "Zolt Image plug-in could not initialize the data structures.\nPlease re-install Zolt Image using the "
    "original installer and then try to use the plug-in again.";
constexpr char kNoMemoryText[] =
    "The operating system or plug-in host failed to provide a free memory block requested by Zolt Image.";
constexpr char kShrunkText[] =
    "The operating system or plug-in host failed to provide a free memory block required to display the whole "
    "image. Zolt Image will now open only a part of the image (filtration will be applied to the whole image "
    "anyway).";
constexpr char kLayerEmptyText[] = "Cannot open Zolt Image because selected layer is empty.";

// Usable results of Auto Profile: found, or found with a note the profile can live with.
constexpr int32_t kUsableAutoProfileMask = 1 | 8 | 16 | 32;

bool isWholeImageHost(uint32_t signature) {
  return signature == kHostSigWholeImage || signature == kHostSigWholeImageSwapped;
}

int32_t rectWidth(const VRect &r) {
  return r.right - r.left;
}
int32_t rectHeight(const VRect &r) {
  return r.bottom - r.top;
}

// Shared edges count as inside, so a rectangle contains itself.
bool rectContains(const VRect &outer, const VRect &inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

void showHostError(int32_t code) {
  const std::string text = hostErrorText(code);
  // Codes without a text of their own fall back to the wrong-data message, so the box is not
  // empty.
  showInformation(text.empty() ? hostErrorText(kHostErrWrongData) : text);
}

// Copies `rows` rows of every plane of `strip` into `target` from row `row` on (same width and layout).
void copyStripRows(const Image &strip, Image &target, int64_t row, int64_t rows) {
  // Rows are packed without padding, which lets one memcpy per plane move the whole strip. With
  // 100 two-byte samples a row, 64 rows are 12800 bytes.
  const int64_t rowBytes = strip.width * strip.bytesPerSample;
  const int colourPlanes = strip.gray ? 1 : 3;
  for (int k = 0; k < colourPlanes; ++k) {
    std::memcpy(target.planes[k] + row * rowBytes, strip.planes[k], static_cast<size_t>(rowBytes * rows));
  }
  // Alpha is copied only when both images have the plane; a mask strip has none.
  if (strip.alpha != nullptr && target.alpha != nullptr) {
    std::memcpy(target.alpha + row * rowBytes, strip.alpha, static_cast<size_t>(rowBytes * rows));
  }
}

/// One Start: the steps share the record, the state and the task.
class StartRun {
public:
  StartRun(FilterRecord &record, PluginState &state) : m_record(record), m_state(state) {}
  int16_t run();

private:
  int16_t steps();
  bool geometryUsable() const;
  void readExif();
  int16_t loadProfileStep(bool &handled);
  int16_t loadPresetStep();
  int16_t readSource();
  int16_t allocateSource(bool &shrunk);
  int16_t readStrips(const VRect &rect, bool mask, Image *target, bool &allTransparent);
  int16_t automaticProfileSteps();
  int16_t windowStep();
  int16_t wholeImageStep();
  int16_t tiledStep();
  int16_t exitWith(int16_t code);

  FilterRecord &m_record;
  PluginState &m_state;
  // The same object as m_state.task, which owns it; null until steps has created the task.
  ZITask *m_task = nullptr;
  VPoint m_imageSize{0, 0};
  // Set at the very end of readSource, so a partly read source does not count. wholeImageStep
  // refuses to run without it.
  bool m_sourceRead = false;
};

int16_t StartRun::run() {
  int16_t code = 0;
  try {
    code = steps();
  } catch (...) {
    // Nothing may cross the entry; the exit step still runs.
    code = kRunFailed;
  }
  // Success and failure share this exit, because the source image and the toolkit have to be
  // released in both cases.
  return exitWith(code);
}

// Release the source, tear the toolkit down; on failure nothing of the run is left.
int16_t StartRun::exitWith(int16_t code) {
  // Goes by the state's pointer, not m_task, which is still null if an early step throws.
  if (m_state.task != nullptr) {
    m_state.task->releaseSourceImage();
  }
  // windowStep clears this itself on its normal path; an exception from the modal run skips that,
  // and the pointer would then refer to a destroyed window.
  currentEditorWindow = nullptr;
  shutdownHostUi();
  if (code != 0) {
    // A failed Start asks the host for nothing more.
    setInRect(m_record, kEmptyRect);
    setOutRect(m_record, kEmptyRect);
    setMaskRect(m_record, kEmptyRect);
    // The tiled run has to end while the engine still exists, hence before deleteRunTask. The flag
    // can be set here when nextTile throws in tiledStep.
    if (m_state.task != nullptr && m_state.tiling) {
      m_state.task->engine->endTiledFilter();
    }
    m_state.tiling = false;
    deleteRunTask(m_state);
    m_state.inputImage.reset();
    m_state.outputImage.reset();
    m_state.maskImage.reset();
    // Back to the default: the next run opens a window on an ordinary host only if the Parameters
    // selector clears this again.
    m_state.runWithoutWindow = true;
  }
  return code;
}

bool StartRun::geometryUsable() const {
  const VRect filter = filterRect(m_record);
  // The filter rectangle must be non-empty and lie within the image. Later steps rely on this when
  // they derive sizes, offsets and strips from it without checking again.
  return m_imageSize.v > 0 && m_imageSize.h > 0 && !isEmptyRect(filter) && filter.top >= 0 && filter.left >= 0 &&
         filter.bottom <= m_imageSize.v && filter.right <= m_imageSize.h;
}

int16_t StartRun::steps() {
  PluginState &state = m_state;
  // Cleared first so that a failure in an early step does not make exitWith end a tiled run this
  // Start never began.
  state.tiling = false;
  // 1. The host's memory blocks come first for the engine allocator (only the first installation counts).
  if (m_record.sSPBasic != nullptr) {
    // The hooks look these pointers up in the state at each call, so a later Start can supply new
    // procedures although the hooks themselves are installed once.
    state.hostAllocate = m_record.sSPBasic->AllocateBlock;
    state.hostFree = m_record.sSPBasic->FreeBlock;
    setHostAllocator(&hostAllocateBlock, &hostFreeBlock);
  }
  // 2-3. The toolkit application exists also without a window: the task is a toolkit object.
  initHostUi(nullptr, 0);
  // A task is still here when the previous run ended without Finish. It goes before the new one is
  // made, or its pointer would be lost.
  if (state.task != nullptr) {
    deleteRunTask(state);
  }
  if (state.inputImage == nullptr || state.outputImage == nullptr || state.maskImage == nullptr) {
    // A Start without Prepare: the tile images are made here.
    state.inputImage = std::make_unique<Image>();
    state.outputImage = std::make_unique<Image>();
    state.maskImage = std::make_unique<Image>();
  }
  // Stored in the state at once, so exitWith can delete it whatever happens next.
  state.task = new ZITask;
  m_task = state.task;
  // 4-6.
  if (pluginFolders == nullptr || pluginFolders->programFolder.isEmpty()) {
    showInformation(kProgramFolderText);
    return kStartProgramFolderMissing;
  }
  // Both paths must be set before loadStartupChoices, which copies them as the files to load.
  state.recentProfilePath = pluginFolders->recentFolder + "/" + kRecentProfileFileName;
  state.recentPresetPath = pluginFolders->recentFolder + "/" + kRecentPresetFileName;
  loadStartupChoices(state);
  // 7.
  state.showWindow = isWholeImageHost(m_record.hostSig) || !state.runWithoutWindow;
  // A window nobody can see would wait for ever.
  if (state.showWindow && hostUiWithoutDisplay()) {
    // The text goes to the error log because no message box can appear without a display.
    writeErrorLog(kNoDisplayText);
    return kStartNoDisplay;
  }
  // Host geometry is checked before anything is asked or read.
  m_imageSize = filterImageSize(m_record);
  if (!geometryUsable()) {
    showHostError(kHostErrWrongData);
    return kStartHostData;
  }
  // 8-9.
  readExif();
  m_record.inLoPlane = 0;
  // The plane range is inclusive: gray asks for 0 to 0, gray with transparency 0 to 1, RGB 0 to 2
  // and RGB with transparency 0 to 3.
  m_record.inHiPlane = static_cast<int16_t>((state.isGray ? 0 : 2) + (state.hasTransparency ? 1 : 0));
  m_record.outLoPlane = 0;
  // Transparency is read but not written back, so the output range stops at the last colour plane.
  m_record.outHiPlane = static_cast<int16_t>(state.isGray ? 0 : 2);
  // 10-11.
  bool profileHandled = false;
  if (const int16_t code = loadProfileStep(profileHandled); code != 0) {
    return code;
  }
  // The preset is loaded after the profile, and both before any pixels are requested, so a
  // windowless run with an unusable file ends early.
  if (const int16_t code = loadPresetStep(); code != 0) {
    return code;
  }
  // 12.
  state.sourceRect = {0, 0, m_imageSize.v, m_imageSize.h};
  // Source and filter geometry start from the full image here; allocateSource may reduce
  // sourceRect and sourceSize, while hostFilterRect stays as the host gave it.
  state.sourceSize = m_imageSize;
  state.hostFilterRect = filterRect(m_record);
  // VPoint holds the vertical value first, hence height before width.
  state.filterSize = {rectHeight(state.hostFilterRect), rectWidth(state.hostFilterRect)};
  // 13. Pixels in advance only when someone needs the whole image now.
  if (state.showWindow || state.profileMode == 1 || state.profileMode == 5 || state.autoFineTune) {
    if (const int16_t code = readSource(); code != 0) {
      return code;
    }
    // Runs inside this branch because it works on the pixels just read. The modes it handles are
    // among the conditions above.
    if (const int16_t code = automaticProfileSteps(); code != 0) {
      return code;
    }
  }
  // 14.
  if (state.profileMode == 5) {
    if (state.showWindow) {
      // With a window the work is only marked as pending on the task; without one it runs here,
      // and a failure ends the Start.
      m_task->pendingSmartProfile = true;
    } else {
      bool autoChosen = false;
      int32_t autoResult = 0;
      if (!m_task->runSmartProfile(autoChosen, autoResult)) {
        return kStartSmartProfileFailed;
      }
    }
  }
  // 15.
  if (state.showWindow) {
    // A cancelled window returns a nonzero code too, so nothing is filtered.
    if (const int16_t code = windowStep(); code != 0) {
      return code;
    }
  }
  // 16.
  if (m_imageSize.v < kMinImageSide || m_imageSize.h < kMinImageSide) {
    if (state.showWindow) {
      showImageTooSmall(kMinImageSide, kMinImageSide);
    }
    // A windowless run gets only the code, without a message.
    return kStartImageTooSmall;
  }
  // 17-18.
  return isWholeImageHost(m_record.hostSig) ? wholeImageStep() : tiledStep();
}

void StartRun::readExif() {
  PropertyProcs *properties = m_record.propertyProcs;
  HandleProcs *handles = m_record.handleProcs;
  // The metadata is optional: if the host lacks the needed procedures, the run goes on without it.
  // Lock and unlock are checked separately below, because only the XMP branch uses them.
  if (properties == nullptr || properties->propertyProcsVersion != 1 || properties->getPropertyProc == nullptr ||
      handles == nullptr || handles->getSizeProc == nullptr || handles->disposeProc == nullptr) {
    return;
  }
  ImageIO &source = *m_task->source;
  Handle exif = nullptr;
  if (properties->getPropertyProc(kPhotoshopSignature, kPropExif, 0, nullptr, &exif) == 0 && exif != nullptr) {
    const int32_t size = handles->getSizeProc(exif);
    if (size > 0 && *exif != nullptr) {
      source.readExifData(*exif, size);
    }
  }
  if (exif != nullptr) {
    // The handle is disposed of whenever one was received, even if the call reported an error or
    // the data was empty.
    handles->disposeProc(exif);
  }
  // An ISO value from EXIF takes precedence; XMP is asked only when EXIF gave none.
  if (source.exifInfo.hasIso != 0) {
    return;
  }
  Handle xmp = nullptr;
  if (properties->getPropertyProc(kPhotoshopSignature, kPropXmp, 0, nullptr, &xmp) == 0 && xmp != nullptr) {
    const int32_t size = handles->getSizeProc(xmp);
    if (size > 0 && handles->lockProc != nullptr) {
      const char *bytes = handles->lockProc(xmp, 0);
      int32_t iso = 0;
      // The flag is set only after a successful parse, so a failed one leaves exifInfo as it was.
      if (bytes != nullptr && parseXmpIsoSpeed(bytes, size, iso)) {
        source.exifInfo.iso = iso;
        source.exifInfo.hasIso = 1;
      }
      if (handles->unlockProc != nullptr) {
        handles->unlockProc(xmp);
      }
    }
  }
  if (xmp != nullptr) {
    handles->disposeProc(xmp);
  }
}

// Without a window, a missing match or an unreadable file ends the Start. With one, the step still
// returns 0 and the window opens without that profile.
int16_t StartRun::loadProfileStep(bool &handled) {
  PluginState &state = m_state;
  handled = false;
  if (state.profileMode == 2) {
    std::string found;
    AutoMatchResult match = AutoMatchResult::NoProfiles;
    // Without an options record the folder is empty and the search is skipped, which leaves the
    // result at NoProfiles.
    const QString folder = globalOptions != nullptr ? globalOptions->m_matchingProfileDir : QString();
    if (profileMatcher != nullptr && globalOptions != nullptr) {
      match = profileMatcher->findMatchingProfile(globalOptions->m_priorities, m_task->source.get(), false,
                                                  pathToStdString(folder), found);
    }
    if (match == AutoMatchResult::Found) {
      // A match only supplies the path; the file is then loaded by the common code below.
      state.profileFile = pathFromStdString(found);
    } else {
      if (!state.showWindow) {
        return kStartNoMatch;
      }
      showInformation(autoMatchMessage(toStdString(m_task->sourceName(false)), pathToStdString(folder), match,
                                       m_task->source.get()));
      handled = true;
      return 0;
    }
  }
  // These two modes build the profile from the image in later steps, so there is no file to load.
  if (state.profileMode == 1 || state.profileMode == 5) {
    return 0;
  }
  const int result = m_task->loadProfile(state.profileFile, false);
  // Must be evaluated before profileFile is replaced by the display name below.
  const bool recent = isRecentProfileFile(state.profileFile);
  if (result != 0) {
    if (!state.showWindow) {
      return kStartProfileLoadFailed;
    }
    // A recent file that does not load is passed over silently; only another file earns a message.
    if (!recent) {
      showInformation(profileLoadErrorMessage(pathToStdString(state.profileFile), result));
    }
    return 0;
  }
  if (recent) {
    m_task->setProfileFileName(state.profileName);
    // From here on profileFile holds the stored name instead of a path, so the window shows that
    // name and not the internal recent file.
    state.profileFile = state.profileName;
  } else if (currentFolders != nullptr) {
    currentFolders->setProfileOpenDir(QFileInfo(state.profileFile).absolutePath());
  }
  return 0;
}

int16_t StartRun::loadPresetStep() {
  PluginState &state = m_state;
  PresetVariant &variant = *m_task->currentVariant;
  const bool recent = isRecentPresetFile(state.presetFile);
  // The recent preset is the last run's settings, shown under the name the user saw them with.
  const bool named = recent && !state.presetOrigin.isEmpty() && !isRecentPresetFile(state.presetOrigin);
  // Three cases: a recent preset with a usable origin is restored under that origin, a recent one
  // without it under the stored preset name, and another file is loaded directly.
  const int result = recent ? variant.restoreFromFile(state.presetFile, named ? state.presetOrigin : state.presetName,
                                                      named)
                            : variant.loadFromFile(state.presetFile);
  if (result != 0) {
    // The same policy as for profiles: fatal without a window, otherwise the run continues, with a
    // message unless the file is the recent one.
    if (!state.showWindow) {
      return kStartPresetLoadFailed;
    }
    if (!recent) {
      showInformation(presetLoadErrorMessage(pathToStdString(state.presetFile), result));
    }
    return 0;
  }
  if (recent) {
    // As with the profile, the internal path gives way to the name; the folder for the open dialog
    // changes only for files outside the recent store.
    state.presetFile = state.presetName;
  } else if (currentFolders != nullptr) {
    currentFolders->setPresetOpenDir(QFileInfo(state.presetFile).absolutePath());
  }
  return 0;
}

// 13.1-13.2: the whole image, else the filter rectangle, else four shrinks of 16.5 % on every side.
int16_t StartRun::allocateSource(bool &shrunk) {
  PluginState &state = m_state;
  ImageIO &source = *m_task->source;
  const auto type = static_cast<SampleType>(state.sampleClass);
  auto tryAllocate = [&] {
    return source.allocate(state.sourceSize.h, state.sourceSize.v, type, state.isGray, state.hasTransparency, true);
  };
  shrunk = false;
  if (tryAllocate()) {
    return 0;
  }
  // Tried only if the filter rectangle has fewer pixels than the image. The products are 64-bit
  // because 50000 × 50000 already exceeds a 32-bit integer. shrunk stays false, as the source
  // still covers everything to be filtered.
  if (int64_t{state.filterSize.h} * state.filterSize.v < int64_t{m_imageSize.h} * m_imageSize.v) {
    state.sourceRect = state.hostFilterRect;
    state.sourceSize = state.filterSize;
    if (tryAllocate()) {
      return 0;
    }
  }
  const int16_t failure = state.showWindow ? kStartNoMemoryShown : kStartNoMemory;
  for (int attempt = 0; attempt < kShrinkAttempts; ++attempt) {
    // The share is of the current size, so attempts compound. A side from 0 to 1000 becomes 165 to
    // 835, then 275 to 724. Shrinking starts from the filter rectangle if that was tried, else
    // from the whole image.
    const double dx = state.sourceSize.h * kShrinkShare;
    const double dy = state.sourceSize.v * kShrinkShare;
    VRect &r = state.sourceRect;
    r.left = static_cast<int32_t>(std::trunc(r.left + dx));
    r.right = static_cast<int32_t>(std::trunc(r.right - dx));
    r.top = static_cast<int32_t>(std::trunc(r.top + dy));
    r.bottom = static_cast<int32_t>(std::trunc(r.bottom - dy));
    // Recomputed from the truncated edges, so that size and rectangle agree for the next
    // allocation.
    state.sourceSize = {rectHeight(r), rectWidth(r)};
    shrunk = true;
    // A one- or two-pixel side can shrink to nothing: no region is left to open.
    if (state.sourceSize.h <= 0 || state.sourceSize.v <= 0) {
      break;
    }
    if (tryAllocate()) {
      return 0;
    }
  }
  if (state.showWindow) {
    showInformation(kNoMemoryText);
  }
  return failure;
}

// 13.5 and 13.7: strips of at most 64 rows over `rect`, image (into the source) or mask.
int16_t StartRun::readStrips(const VRect &rect, bool mask, Image *target, bool &allTransparent) {
  PluginState &state = m_state;
  Image strip;
  const int64_t width = rectWidth(rect);
  // A mask has one byte per pixel; the image stride depends on sample type, colour and
  // transparency.
  const int64_t stride = mask ? 1 : hostPixelStride(state.sampleClass, state.isGray, state.hasTransparency);
  allTransparent = true;
  for (int32_t r = rect.top; r < rect.bottom; r += kStripRows) {
    // The last strip takes what is left: 150 rows are read as 64, 64 and 22.
    const int32_t n = std::min(kStripRows, rect.bottom - r);
    const VRect stripRect{r, rect.left, r + n, rect.right};
    if (mask) {
      // A mask pass empties inRect so that the host is asked for mask data alone. For image strips
      // readSource has already emptied maskRect.
      setInRect(m_record, kEmptyRect);
      setMaskRect(m_record, stripRect);
    } else {
      setInRect(m_record, stripRect);
    }
    // A host without advanceState is handled like one that delivered wrong data.
    const int32_t code = m_record.advanceState != nullptr ? m_record.advanceState() : kHostErrWrongData;
    if (code != 0) {
      showHostError(code);
      return kStartHostData;
    }
    // The buffer pointers and row sizes are read after advanceState, since that call provides them
    // for the requested strip.
    const void *data = mask ? m_record.maskData : m_record.inData;
    const int64_t rowBytes = mask ? m_record.maskRowBytes : m_record.inRowBytes;
    // Checked for each strip before a byte is read, because the host may change buffer and row
    // size between calls.
    if (!hostRowsUsable(data, width, n, stride, rowBytes)) {
      showHostError(kHostErrWrongData);
      return kStartHostData;
    }
    const bool transparent = mask ? readHostBufferToImage(data, width, n, kSampleUInt8, true, false, rowBytes, strip)
                                  : readHostBufferToImage(data, width, n, state.sampleClass, state.isGray,
                                                          state.hasTransparency, rowBytes, strip);
    // One strip with a visible pixel makes the result false for good, while the remaining strips
    // are still read.
    allTransparent = allTransparent && transparent;
    // The target row counts from the top of rect: with top 100, the strip at 164 lands in row 64.
    copyStripRows(strip, *target, r - rect.top, n);
  }
  setInRect(m_record, kEmptyRect);
  setMaskRect(m_record, kEmptyRect);
  return 0;
}

int16_t StartRun::readSource() {
  PluginState &state = m_state;
  bool shrunk = false;
  if (const int16_t code = allocateSource(shrunk); code != 0) {
    return code;
  }
  ImageIO &source = *m_task->source;
  // 13.3: the mask over what the source holds.
  VRect maskRect = kEmptyRect;
  if (m_record.haveMask != 0) {
    // An unshrunk source is the whole image or exactly the filter rectangle, so it covers the mask
    // area; only a shrunk one needs the intersection.
    maskRect = shrunk ? intersectRects(state.hostFilterRect, state.sourceRect) : state.hostFilterRect;
  }
  // After shrinking, the filter rectangle may lie wholly outside the source, and then the run goes
  // on without a mask.
  const bool withMask = m_record.haveMask != 0 && !isEmptyRect(maskRect);
  if (m_task->maskImage == nullptr) {
    m_task->maskImage = std::make_unique<Image>();
  }
  if (withMask && !m_task->maskImage->allocate(rectWidth(maskRect), rectHeight(maskRect), kSampleUInt8, true, false,
                                               true)) {
    if (state.showWindow) {
      showInformation(kNoMemoryText);
    }
    return state.showWindow ? kStartNoMemoryShown : kStartNoMemory;
  }
  // 13.4.
  if (shrunk && state.showWindow) {
    showInformation(kShrunkText);
  }
  // 13.5-13.6.
  setOutRect(m_record, kEmptyRect);
  setMaskRect(m_record, kEmptyRect);
  bool allTransparent = true;
  if (const int16_t code = readStrips(state.sourceRect, false, &source, allTransparent); code != 0) {
    return code;
  }
  // The transparency test is needed because the all-transparent result has meaning only for a
  // layout with an alpha plane.
  if (state.hasTransparency && allTransparent) {
    showInformation(kLayerEmptyText);
    return kStartLayerEmpty;
  }
  // Computed once all strips are in place, so it covers the complete image.
  source.updateChecksum();
  // 13.7.
  if (withMask) {
    bool unused = false;
    if (const int16_t code = readStrips(maskRect, true, m_task->maskImage.get(), unused); code != 0) {
      return code;
    }
    // The mask position is kept relative to the source region, which need not start at the image's
    // origin.
    const int32_t left = maskRect.left - state.sourceRect.left;
    const int32_t top = maskRect.top - state.sourceRect.top;
    // QRect takes its bottom-right point as inclusive, hence the -1: left 10 and width 100 give a
    // right edge of 109.
    m_task->maskRect = QRect(QPoint(left, top), QPoint(left + rectWidth(maskRect) - 1, top + rectHeight(maskRect) - 1));
    m_task->maskImage->updateChecksum();
  } else {
    // A null rectangle together with a cleared image stands for no mask.
    m_task->maskRect = QRect();
    m_task->maskImage->clear();
  }
  m_sourceRead = true;
  return 0;
}

// 13.9-13.10: Auto Profile and Dori Dida-Zavo on the host's thread, or left to the window.
int16_t StartRun::automaticProfileSteps() {
  PluginState &state = m_state;
  NoiseEngine &engine = *m_task->engine;
  if (state.profileMode == 1) {
    if (state.showWindow) {
      m_task->pendingAutoProfile = true;
    } else {
      const int32_t result = engine.autoProfile(*m_task->source);
      // One usable bit is enough: a result of 9 (1 and 8) passes, while 2 alone fails.
      if ((result & kUsableAutoProfileMask) == 0) {
        return kStartAutoProfileFailed;
      }
      m_task->profileModified = true;
      if (!engine.prepareProfile(*m_task->source, 0, nullptr)) {
        return kStartPrepareFailed;
      }
    }
  }
  // Comes after Auto Profile, so in a windowless run the fine tuning works on the profile just
  // built.
  if (state.autoFineTune) {
    if (state.showWindow) {
      m_task->pendingAutoFineTune = true;
    } else if (!engine.prepareProfile(*m_task->source, 1, nullptr)) {
      return kStartPrepareFailed;
    } else {
      m_task->profileModified = true;
    }
  }
  return 0;
}

// Copies the choices into the task, runs the window on it, and copies them back only if the user
// applied them.
int16_t StartRun::windowStep() {
  PluginState &state = m_state;
  ZITask &task = *m_task;
  task.setGamma(0);
  task.profileMode = state.profileMode;
  task.actionProfileFile = state.profileFile;
  task.actionAutoFineTune = state.autoFineTune;
  task.presetMode = state.presetMode;
  task.actionPresetFile = state.presetFile;
  {
    std::unique_ptr<TaskEditorWindow> window = createTaskEditorWindow(task);
    currentEditorWindow = window->widget();
    window->runModal();
    // Cleared before the closing brace destroys the window, so nothing can reach it through the
    // global pointer.
    currentEditorWindow = nullptr;
  }
  if (!task.applied) {
    // Returning here leaves the state's choices and the kept settings as they were before the
    // window opened.
    return userCanceledErr;
  }
  // The names come from what the task holds now, since the user may have loaded another profile or
  // preset in the window.
  task.actionProfileFile = task.profileFileName;
  task.actionPresetFile = task.currentVariant->fileName();
  state.profileMode = task.profileMode;
  state.profileFile = task.actionProfileFile;
  state.autoFineTune = task.actionAutoFineTune;
  state.presetMode = task.presetMode;
  state.presetFile = task.actionPresetFile;
  state.presetChanged = task.currentVariant->isChanged();
  // The confirmed choices count for every later run.
  writeKeptStartupModes(userSettings, StartupModes{state.profileMode, state.autoFineTune, state.presetMode});
  return 0;
}

int16_t StartRun::wholeImageStep() {
  PluginState &state = m_state;
  ZITask &task = *m_task;
  // The output covers only the source region: a source shrunk below the filter rectangle cannot be written.
  if (!m_sourceRead || !rectContains(state.sourceRect, state.hostFilterRect)) {
    showInformation(kNoMemoryText);
    return kStartNoMemoryShown;
  }
  // The whole filter rectangle is requested at once, so a single advanceState provides the
  // complete output buffer.
  setInRect(m_record, state.hostFilterRect);
  setOutRect(m_record, state.hostFilterRect);
  setMaskRect(m_record, m_record.haveMask != 0 ? state.hostFilterRect : kEmptyRect);
  const int32_t code = m_record.advanceState != nullptr ? m_record.advanceState() : kHostErrWrongData;
  if (code != 0) {
    showHostError(code);
    return kStartHostData;
  }
  // Bytes per output pixel without transparency: a 16-bit RGB pixel takes 3 × 2 = 6.
  const int64_t outStride = int64_t{state.isGray ? 1 : 3} * sampleBytes[state.sampleClass];
  // Tested before the filtration, so an unusable buffer is found before the long work starts.
  if (!hostRowsUsable(m_record.outData, state.filterSize.h, state.filterSize.v, outStride, m_record.outRowBytes)) {
    showHostError(kHostErrWrongData);
    return kStartHostData;
  }
  task.setOutputSampleType(task.source->sampleType);
  if (!task.runFiltration()) {
    // The profile's built flag picks the code: a built profile gives kStartPrepareFailed, an
    // unbuilt one kStartAutoProfileFailed.
    return task.profile->built != 0 ? kStartPrepareFailed : kStartAutoProfileFailed;
  }
  // The offsets locate the filter rectangle within the output image: with filter left 120 and
  // source left 100, copying begins at column 20.
  writeImageToHostBuffer(task.output.image(), state.hostFilterRect.left - state.sourceRect.left,
                         state.hostFilterRect.top - state.sourceRect.top, state.filterSize.h, state.filterSize.v,
                         m_record.outData, m_record.outRowBytes);
  setInRect(m_record, kEmptyRect);
  setOutRect(m_record, kEmptyRect);
  setMaskRect(m_record, kEmptyRect);
  // Called with all rectangles empty, after the pixels have been written to the buffer the first
  // call provided.
  if (m_record.advanceState != nullptr) {
    m_record.advanceState();
  }
  // A whole-image run is a finished run: the next one starts from its profile and preset.
  saveRecentFiles(true);
  return 0;
}

// Sets up only the first tile: the host supplies its pixels after Start returns, and Continue does
// the filtering.
int16_t StartRun::tiledStep() {
  PluginState &state = m_state;
  NoiseEngine &engine = *m_task->engine;
  const VRect &filter = state.hostFilterRect;
  engine.beginTiledFilter(m_imageSize.h, m_imageSize.v, filter.left, filter.top, state.filterSize.h,
                          state.filterSize.v);
  // Set before nextTile, so that exitWith ends the tiled run if that call throws.
  state.tiling = true;
  int64_t *in = state.inTile;
  int64_t *out = state.outTile;
  // No first tile means there is nothing to filter; the Start succeeds with empty rectangles.
  if (!engine.nextTile(in[0], in[1], in[2], in[3], out[0], out[1], out[2], out[3])) {
    engine.endTiledFilter();
    state.tiling = false;
    setInRect(m_record, kEmptyRect);
    setOutRect(m_record, kEmptyRect);
    setMaskRect(m_record, kEmptyRect);
    return 0;
  }
  // Turns x, y, width, height into top, left, bottom, right: 10, 20, 100, 50 becomes 20, 10, 70,
  // 110.
  const auto rectOf = [](const int64_t *t) {
    return VRect{static_cast<int32_t>(t[1]), static_cast<int32_t>(t[0]), static_cast<int32_t>(t[1] + t[3]),
                 static_cast<int32_t>(t[0] + t[2])};
  };
  setInRect(m_record, rectOf(in));
  setOutRect(m_record, rectOf(out));
  // The mask is needed only for the pixels that are written, so it follows the output tile and not
  // the larger input tile.
  setMaskRect(m_record, m_record.haveMask != 0 ? rectOf(out) : kEmptyRect);
  return 0;
}

} // namespace

// Expects the recent paths to be set already. The recent files are the default choice; a matched
// profile may replace profileFile later.
void loadStartupChoices(PluginState &state) {
  const StartupModes modes = validatedStartupModes(readKeptStartupModes(userSettings));
  state.profileMode = modes.profileMode;
  state.autoFineTune = modes.autoFineTune;
  state.presetMode = modes.presetMode;
  state.profileName = readSettingString(userSettings, "RecentProfileName", QStringLiteral("Custom profile"));
  state.presetName = readSettingString(userSettings, "RecentPresetName", QStringLiteral("Custom preset"));
  state.presetOrigin = readSettingString(userSettings, "RecentPresetFile", QString());
  state.profileFile = state.recentProfilePath;
  state.presetFile = state.recentPresetPath;
}

int16_t doStart(FilterRecord &record) {
  return StartRun(record, pluginState()).run();
}

void deleteRunTask(PluginState &state) {
  // The task's engine owns the tile planner: a run the host stopped between tiles ends here.
  delete state.task;
  // Nulling the pointer makes a second call harmless, as when Finish follows a failed Start.
  state.task = nullptr;
  state.tiling = false;
}
