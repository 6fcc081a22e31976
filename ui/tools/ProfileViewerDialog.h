// The profile viewer: the working profile of a task in detail, read-only.
#pragma once

#include <QCoreApplication>
#include <QString>

/// The form's texts belong to the context "profileViewerDialog" (the generated class lives in Zolt8Space).
inline QString profileViewerDialogTranslate(const char *text, const char *disambiguation) {
  return QCoreApplication::translate("profileViewerDialog", text, disambiguation);
}

#include "ui/widgets/DPICapable.h"
#include "ui_ProfileViewerDialog.h"

#include <QDialog>

#include <memory>

class Image;
class QShortcut;
class ZITask;

/// Shows the task's working profile: the EXIF description, the main noise sample at 100 %, clipping,
/// uniformity, quality, the noise levels as numbers and bars on one scale, and the fine-tuning
/// completeness. The sample view is the `ZoomView` child "noiseSampleView" of the sample frame.
/// Everything is computed once in the constructor; the profile is never changed and later changes of the
/// task are not followed. Created for one modal run; the task is not owned. Keeps its position under
/// "ProfileViewWin". Toolkit thread only.
class ProfileViewerDialog : public QDialog, public Zolt8Space::Ui_profileViewerDialog, public DPICapable {
  Q_OBJECT
public:
  /// `parent` goes through `dialogParent` without null; `task` and its profile must exist.
  ProfileViewerDialog(QWidget *parent, ZITask *task);
  ~ProfileViewerDialog() override;

public slots:
  void onHelpShortcutActivated();

protected:
  void showEvent(QShowEvent *event) override;

private:
  ZITask *m_task;
  /// The unpacked noise sample the view shows; null without one.
  std::unique_ptr<Image> m_sampleImage;
  QShortcut *m_helpShortcut = nullptr;
};

/// A percentage as the viewer shows it: rounded half up, then "%"; a non-finite figure prints as given.
QString profilePercentText(double percent);
