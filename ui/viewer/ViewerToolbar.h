// The strip under a page's viewer: zoom and viewer-mode buttons, the brightness slider, the read-out of
// the selection size and the pixel under the mouse, the source image's size, type and ISO value, and the
// EXIF information button.
#pragma once

#include "task/TaskTypes.h"
#include "ui/widgets/DPICapable.h"
#include "ui_ViewerToolbar.h"

#include <QFont>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class ToolbarPageLink;
class ZITask;

// The form class under the name the toolbar's meta-object cast answers to.
namespace Ui {
using ViewerToolbar = Zolt8Space::Ui::ViewerToolbar;
}

/// Keeps no viewer state: the owning page wires it to its views both ways, and each exchange ends because
/// the receiver ignores a value it already has. The read-out describes the source image of the page's
/// editor window's current task. Toolkit thread only.
class ViewerToolbar : public QWidget, public Ui::ViewerToolbar, public DPICapable {
  Q_OBJECT
public:
  explicit ViewerToolbar(QWidget *parent = nullptr);
  ~ViewerToolbar() override;

  /// One zoom step, appended after the earlier ones; the default step gets separators around it.
  void addZoomItem(int zoomIndex, bool isDefault, double zoomFactor);
  /// Pairs of (action code, group) of the viewer-mode menu.
  void setViewerModesVisible(const QList<QPair<int, int>> &actions, bool visible);
  /// The key is (action code, group); callers give group-0 codes.
  void setViewerModeText(QPair<int, int> action, const QString &text);
  void setViewerSplitEnabled(bool enabled);
  void setViewerModeButtonEnabled(bool enabled);
  /// Connects the editor window's four signals by name; false when one of them is missing or there is no
  /// window. `editorForm` is set before.
  bool connectToEditorForm();

  /// The base refresh, then the read-out measured again at the new density.
  void updateDPI() override;

  /// "Zoom to fit", owned by the zoom button's menu.
  QAction *zoomToFitAction = nullptr;
  /// The zoom button's font at pixel size 11; every measured text width is taken in it.
  QFont toolbarFont;
  /// The owning page, not owned; null after construction. The window and its task are read through it on
  /// every call.
  ToolbarPageLink *editorForm = nullptr;

signals:
  void zoomToFitTriggered();
  void zoomIndexChanged(int zoomIndex);
  void viewerModeChanged(int viewerMode, int viewerLayout);
  void levelAdjustmentChanged(int levelAdjustment);
  void needToSetFocusOnViewerArea();

private slots:
  void onImageInfoButtonClicked();
  void onImageChanged();
  void onResetLevelAdjustmentButtonClicked();
  void onTaskChanged(ZITask *oldTask, ZITask *newTask);
  void onAfterTaskChanged();
  void onViewerModeCurrentChanged();
  void onEditorModeChanged();
  void onStylistStyleChanged();

public slots:
  /// Always emits `zoomIndexChanged`; a changed index re-enters through the button and is emitted twice.
  void setZoomIndex(int zoomIndex);
  /// Always emits `viewerModeChanged`; a code a group lacks leaves that group without a current entry.
  void setViewerMode(int viewerMode, int viewerLayout);
  /// Always emits `levelAdjustmentChanged`; the slider clamps to 0..100.
  void setLevelAdjustment(int levelAdjustment);
  /// The arguments of `ZoomView::mouseCoordsChanged`; workingWithSize and picSize are not used.
  void updateCoordsOrSize(Bool workingWithSize, QPoint coords, QSize size, float r, float g, float b, float a,
                          QSize picSize, int bitDepth);

private:
  QWidget *editorWindow() const;
  ZITask *currentTask() const;
  void updateLinesForLook();
  void setControlsVisible(bool controls, bool viewerMode, bool imageInformation);
  void fitLabelWidth(QLabel *label, const QString &caption, int sample, int decimals, bool margin);
  void fitSizeLabelWidth(const QString &suffix, int64_t width, int64_t height);
  /// Of the current task's source image; empty without one.
  QString imageSizeText(int sampleType, bool withSize) const;
};
