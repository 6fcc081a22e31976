// The task's filtered result with the parameters it would be saved under.
#include "task/OutputImage.h"

#include "engine/operations/FilterRuns.h"
#include "host/core/ZoltImageOptions.h"

// Holds the filtered result and tracks whether it is present and whether it matches its saved
// file. render fills it, markSaved notes the stamp of the written file, and later changes to the
// parameters, the filter or the source mark the result unsaved or free it. The methods remember
// the old state, update the fields and only then emit the changed signals, so receivers read the
// final state and hear notSavedChanged only on a real change.
OutputImage::OutputImage(QObject *parent) : QObject(parent) {
  registerTaskMetaTypes();
  reset();
}

OutputImage::~OutputImage() = default;

int OutputImage::defaultParameterA() {
  return globalOptions != nullptr ? globalOptions->m_outputSaveParameterA : 0;
}

int OutputImage::defaultParameterB() {
  return globalOptions != nullptr ? globalOptions->m_outputSaveParameterB : 0;
}

// An image whose pixels were discarded still counts as present. Receivers hear beforeImageChanged
// while the old image is still there.
bool OutputImage::freeImage() {
  if (imageIsEmpty())
    return false;
  emit beforeImageChanged();
  m_image.release();
  m_savedStamp.clear();
  return true;
}

void OutputImage::reset() {
  const bool oldNotSaved = m_notSaved;
  const bool freed = freeImage();
  const int defA = defaultParameterA();
  const int defB = defaultParameterB();
  const bool paramsChanged = !m_fileName.isEmpty() || m_parameterA != defA || m_parameterB != defB;
  m_fileName.clear();
  m_parameterA = defA;
  m_parameterB = defB;
  m_rendered = false;
  m_notSaved = false;
  if (freed)
    emit imageChanged();
  if (m_notSaved != oldNotSaved)
    emit notSavedChanged();
  if (paramsChanged)
    emit saveParamsChanged();
}

bool OutputImage::render(NoiseEngine &engine, const ImageIO &source, SampleType sampleType) {
  const bool oldNotSaved = m_notSaved;
  emit beforeImageChanged();
  m_image.copyInfoFrom(source);
  bool ok = false;
  // Whatever the run does, the image and flags end consistent and imageChanged follows.
  auto finish = [&](bool success) {
    if (!success) {
      m_image.release();
      m_savedStamp.clear();
    }
    m_rendered = success;
    m_notSaved = success;
    emit imageChanged();
    if (m_notSaved != oldNotSaved)
      emit notSavedChanged();
  };
  try {
    ok = filterAll(engine, source, m_image, sampleType);
  } catch (...) {
    // The exception passes on only after finish has freed the image, so receivers that heard
    // beforeImageChanged also get imageChanged.
    finish(false);
    throw;
  }
  finish(ok);
  return ok;
}

bool OutputImage::setSaveParams(const OutputSaveParams &params) {
  const bool oldNotSaved = m_notSaved;
  bool paramsChanged = false;
  if (params.fileNameSet && params.fileName != m_fileName) {
    m_fileName = params.fileName;
    paramsChanged = true;
  }
  if (params.parameterASet && params.parameterA != m_parameterA) {
    m_parameterA = params.parameterA;
    paramsChanged = true;
  }
  if (params.parameterBSet && params.parameterB != m_parameterB) {
    m_parameterB = params.parameterB;
    paramsChanged = true;
  }
  bool fileChanged = false;
  // Only a result marked saved has a stamp worth comparing. A file deleted or rewritten since
  // markSaved gives another stamp, which makes the result unsaved again even with equal
  // parameters.
  if (!paramsChanged && m_rendered && !m_notSaved)
    fileChanged = FileStamp::fromPath(m_fileName) != m_savedStamp;
  if (m_rendered && (paramsChanged || fileChanged))
    m_notSaved = true;
  if (m_notSaved != oldNotSaved)
    emit notSavedChanged();
  if (paramsChanged)
    emit saveParamsChanged();
  return true;
}

void OutputImage::markSaved() {
  if (!m_rendered)
    return;
  const bool oldNotSaved = m_notSaved;
  // The stamp is read from disk here, so the file must be completely written before this call.
  m_savedStamp = FileStamp::fromPath(m_fileName);
  m_notSaved = false;
  if (m_notSaved != oldNotSaved)
    emit notSavedChanged();
}

void OutputImage::onFilterParamsChanged(Bool bgProfileChange) {
  if (bgProfileChange)
    return;
  const bool oldNotSaved = m_notSaved;
  const bool freed = freeImage();
  m_rendered = false;
  m_notSaved = false;
  if (freed)
    emit imageChanged();
  if (m_notSaved != oldNotSaved)
    emit notSavedChanged();
}

// Unlike a filter change, a new source also drops the file name; the save parameters A and B stay.
void OutputImage::onSrcImageChanged() {
  const bool oldNotSaved = m_notSaved;
  const bool freed = freeImage();
  const bool hadFileName = !m_fileName.isEmpty();
  m_rendered = false;
  m_notSaved = false;
  m_fileName.clear();
  if (freed)
    emit imageChanged();
  if (m_notSaved != oldNotSaved)
    emit notSavedChanged();
  if (hadFileName)
    emit saveParamsChanged();
}
