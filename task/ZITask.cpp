// The task: construction, destruction, the source image and the variant signal relay.
#include "task/ZITask.h"

#include "engine/operations/RunParameters.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/core/StringConversion.h"
#include "host/core/ZoltImageOptions.h"
#include "task/FreqImage.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace {

/// The sample type of the options' output-type choice: 0 and 1 as they are, 2 the source's type,
/// 3 float; anything else 8-bit.
SampleType outputTypeOfChoice(int choice, SampleType sourceType) {
  switch (choice) {
  case 1:
    return kSampleUInt16;
  case 2:
    return sourceType;
  case 3:
    return kSampleFloat;
  default:
    return kSampleUInt8;
  }
}

// Without an options record the choice is 0, which outputTypeOfChoice maps to 8-bit.
int outputTypeChoice() {
  return globalOptions != nullptr ? globalOptions->m_outputSampleType : 0;
}

} // namespace

// Each task constructor calls this. If two threads arrive together, call_once makes the second
// wait until the registration is complete, so no caller goes on with half the types known.
void registerZITaskMetaTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerTaskMetaTypes();
    registerEngineThreadMetaTypes();
    qRegisterMetaType<FindFlatAreaError>("FindFlatAreaError");
    qRegisterMetaType<ZITask *>("ZITask*");
  });
}

ZITask::ZITask() {
  registerZITaskMetaTypes();
  connect(&progressTimer, &QTimer::timeout, this, &ZITask::onProgressTimerTimeout);
  profile = std::make_unique<DeviceNoiseProfile>();
  // New profiles take the colour model the options choose (the record starts with 1).
  if (globalOptions != nullptr)
    profile->colorMode = globalOptions->m_defaultColorModel;
  profileFileName = QStringLiteral("Custom profile");
  // Every slot is connected once, here, whether it is in use or not. The receiving slots compare
  // the sender with currentVariant, so switching variants needs no reconnecting.
  for (PresetVariant &variant : variants) {
    connect(&variant, &PresetVariant::presetChanged, this, &ZITask::onPresetChanged);
    connect(&variant, &PresetVariant::presetHistoryChanged, this, &ZITask::onPresetHistoryChanged);
  }
  currentVariant = &variants[0];
  // No image is loaded yet, so choice 2 (the source's type) gives 8-bit here; loadSourceImage
  // works the type out again from the real source.
  outputSampleType = outputTypeOfChoice(outputTypeChoice(), kSampleUInt8);
  engine = std::make_unique<NoiseEngine>();
  // The engine is handed the address of the working profile. Profile operations therefore copy
  // into this object and do not replace it, or the engine would go on using the old one.
  engine->setProfile(profile.get());
  engine->setBaseTable(&baseChannelSettings);
  bindEngineToCurrentVariant();
  source = std::make_unique<ImageIO>();
  maskImage = std::make_unique<Image>();
  for (Image *&frame : frames)
    frame = nullptr;
  frames[kSourceFrameSlot] = source.get();
  freqImage = std::make_unique<FreqImage>();
  freqImage->setSourceImage(source.get());
}

ZITask::~ZITask() {
  // The store goes first and its pointer is null before the thread's completion slot runs below.
  freqImage.reset();
  // The completion slot runs inside this call and still uses profile, source and areaImage, so the
  // thread has to end before any of them is freed.
  terminateThread(true);
  areaImage.reset();
  profile.reset();
  engine.reset();
  maskImage.reset();
  // The frame table does not own its images; the entry is cleared because the source it points to
  // is freed next.
  frames[kSourceFrameSlot] = nullptr;
  source.reset();
}

// Has to be called again whenever currentVariant points to another slot, or the engine keeps
// filtering with the former variant's parameters.
void ZITask::bindEngineToCurrentVariant() {
  // The engine only reads the record; the variant keeps one record for its whole life.
  engine->setFilterParameters(const_cast<UserFilterParameters *>(&currentVariant->params()));
}

ImageIOResult ZITask::loadSourceImage(const QString &path, bool infoOnly) {
  // The old image goes before the new one is read, so a failed load leaves the task without a
  // source instead of with the previous one.
  releaseSourceImage();
  const std::string bytes = pathToStdString(path);
  const ImageIOResult result =
      infoOnly ? source->readInfo(bytes.c_str(), true) : source->load(bytes.c_str(), false, true);
  if (result.code != kImageLoaded) {
    sourceFileName.clear();
    m_sourceFileStamp.clear();
  } else {
    sourceFileName = path;
    const QFileInfo info(path);
    QString folder = info.path();
    QString suffix;
    int fileType = kFileTypeJpeg;
    if (globalOptions != nullptr) {
      suffix = globalOptions->m_outputFileSuffix;
      fileType = globalOptions->m_outputFileType;
      // The output folder setting exists only in the derived options record; with a plain record
      // the output goes next to the source.
      const auto *options = dynamic_cast<const ZoltImageOptions *>(globalOptions);
      if (options != nullptr && options->m_useOutputFolder)
        folder = options->m_outputFolder;
    }
    OutputSaveParams params;
    // completeBaseName drops just the last extension: "/pics/cat.v2.png" with suffix "_out"
    // becomes "/pics/cat.v2_out." plus the extension of the chosen file type.
    params.fileName = QDir(folder).filePath(info.completeBaseName() + suffix + QLatin1Char('.') +
                                            QString::fromLatin1(imageFileTypeExtension(fileType)));
    params.fileNameSet = true;
    output.setSaveParams(params);
    outputSampleType = outputTypeOfChoice(outputTypeChoice(), source->sampleType);
    m_sourceFileStamp = FileStamp::fromPath(path);
    if (freqImage)
      freqImage->setSourceImage(source.get());
  }
  thumbnail.setSource(m_sourceFileStamp, *source, false);
  return result;
}

void ZITask::releaseSourceImage() {
  // This is the image's own release, not the smart pointer's: the ImageIO object stays, so the
  // addresses held by the frame table and freqImage remain valid.
  source->release();
  m_sourceFileStamp.clear();
  thumbnail.setSource(m_sourceFileStamp, *source, false);
  sourceFileName.clear();
  if (freqImage)
    freqImage->setSourceImage(source.get());
  output.onSrcImageChanged();
}

QString ZITask::sourceName(bool fullPath) const {
  // Pixels in memory are not required: a discarded image or a known file type is enough for the
  // name to be reported.
  const bool hasImage = source->hasPixels || source->pixelsDiscarded || source->fileType != kFileTypeNone;
  if (!hasImage)
    return QStringLiteral("n/a");
  return fullPath ? sourceFileName : QFileInfo(sourceFileName).fileName();
}

void ZITask::filterFinishedHook(bool, bool) {}

// Repeating a mode does nothing: a second call with 1 finds state 2, matches neither branch and
// returns without gammaChanged.
void ZITask::setGamma(int mode) {
  if (source->sampleType != kSampleFloat)
    return;
  if (mode == 1 && source->gammaMode == 0) {
    // The loaded values are square-root encoded: x -> sign(x) x^2 / 255 gives the linear state 2.
    source->setGammaMode(1);
    // The state is set to 2 by hand because the way back below accepts no other state.
    source->gammaMode = 2;
  } else if (mode == 0 && source->gammaMode == 2) {
    // Back to the loaded values: x -> sign(x) sqrt(255 |x|), state 0.
    source->gammaMode = 1;
    source->setGammaMode(0);
  } else {
    return;
  }
  emit gammaChanged();
}

void ZITask::setOutputSampleType(SampleType type) {
  if (type == outputSampleType)
    return;
  outputSampleType = type;
  output.onFilterParamsChanged(false);
}

void ZITask::setPendingSelection(const QRect &rect, bool flag) {
  pendingSelection = rect;
  pendingSelectionFlag = flag;
  pendingSelectionSet = true;
}

bool ZITask::takePendingSelection(QRect &rect, bool &flag) {
  if (!pendingSelectionSet) {
    rect = QRect();
    flag = false;
    return false;
  }
  // Only the flag is dropped. The stored rectangle stays, but this method does not hand it out
  // again before the next set.
  pendingSelectionSet = false;
  rect = pendingSelection;
  flag = pendingSelectionFlag;
  return true;
}

void ZITask::onProgressTimerTimeout() {
  emit taskProgressUpdated(this);
}

void ZITask::onPresetChanged(Bool dataChanged, Bool nameChanged, Bool loadedFromFile, Bool changedFlagChanged) {
  // All variant slots are connected here, so changes in a slot that is not current, such as a copy
  // into a new one, stop at this test.
  if (sender() != currentVariant)
    return;
  // A new name or a changed flag alone leaves the rendered output valid, so only data changes
  // reach it.
  if (dataChanged)
    output.onFilterParamsChanged(false);
  emit presetChanged(this, dataChanged, nameChanged, loadedFromFile, changedFlagChanged);
}

void ZITask::onPresetHistoryChanged() {
  if (sender() != currentVariant)
    return;
  emit presetHistoryChanged(this);
}
