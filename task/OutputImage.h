// The task's filtered result with the parameters it would be saved under.
#pragma once

#include "engine/foundation/SampleType.h"
#include "imageio/ImageIO.h"
#include "task/FileStamp.h"
#include "task/TaskTypes.h"

#include <QObject>
#include <QString>

class NoiseEngine;

/// The fields handed to `OutputImage::setSaveParams`; only those whose flag is set are applied.
struct OutputSaveParams {
  QString fileName;
  bool fileNameSet = false;
  int parameterA = 0;
  bool parameterASet = false;
  int parameterB = 0;
  bool parameterBSet = false;
};

/// The source filtered by the engine's whole-image filter. Knows whether the result is present
/// (rendered) and whether it differs from its saved file (not saved). Signals come in the order
/// `beforeImageChanged`, `imageChanged`, `notSavedChanged`, `saveParamsChanged`. One thread at a time.
class OutputImage : public QObject {
  Q_OBJECT
public:
  explicit OutputImage(QObject *parent = nullptr);
  ~OutputImage() override;

  /// Frees the image, clears the file name and sets the save parameters to the options' defaults.
  void reset();
  /// Filters `source` into the image in `sampleType`; the engine's result. On failure (or an
  /// exception, which passes on) the image is freed and the stamp cleared.
  bool render(NoiseEngine &engine, const ImageIO &source, SampleType sampleType);
  /// Applies the flagged fields; a changed parameter or a changed saved file marks a rendered image
  /// not saved. Returns true.
  bool setSaveParams(const OutputSaveParams &params);
  /// For the writer: the image is now in the file named by the save parameters.
  void markSaved();

  const ImageIO &image() const { return m_image; }
  const QString &fileName() const { return m_fileName; }
  int parameterA() const { return m_parameterA; }
  int parameterB() const { return m_parameterB; }
  bool isRendered() const { return m_rendered; }
  bool isNotSaved() const { return m_notSaved; }
  const FileStamp &savedFileStamp() const { return m_savedStamp; }

public slots:
  /// A background re-preparation of the profile keeps the result; any other change makes it stale.
  void onFilterParamsChanged(Bool bgProfileChange);
  void onSrcImageChanged();

signals:
  void beforeImageChanged();
  void imageChanged();
  void notSavedChanged();
  void saveParamsChanged();

private:
  bool imageIsEmpty() const { return !m_image.hasPixels && !m_image.pixelsDiscarded; }
  /// Emits `beforeImageChanged`, frees the image and clears the stamp when there is an image; true then.
  bool freeImage();
  static int defaultParameterA();
  static int defaultParameterB();

  ImageIO m_image;
  QString m_fileName;
  int m_parameterA = 0;
  int m_parameterB = 0;
  bool m_rendered = false;
  bool m_notSaved = false;
  FileStamp m_savedStamp;
};
