// The base of every editor page: the viewer with its modes and split layouts, the frequency images those
// modes need, the brightness level, the side area with the simple or advanced panel, the navigator side
// button and the end-of-resize notice.
#pragma once

#include "task/FreqImage.h"
#include "task/ImageWithLevels.h"
#include "task/TaskTypes.h"
#include "ui_CommonEditorPage.h"
#include "ui/widgets/CommonToolbar.h"
#include "ui/widgets/DPICapable.h"

#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QVector>
#include <QWidget>

class BaseFiltrationTaskEditorForm;
class CommonSidePanel;
class QGridLayout;
class QMouseEvent;
class QVBoxLayout;
class ViewerToolbar;
class ZITask;
class ZoomView;

// The form class under the name the page's bases use.
namespace Ui {
using commonEditorPage = Zolt8Space::Ui::commonEditorPage;
}

/// What the navigator side button's placement depends on.
struct SideButtonGeometryInput {
  /// Height of the navigator panel, 0 without one.
  int navigatorHeight = 0;
  double pixelRatio = 1.0;
  /// Device-pixel sizes of the four pieces.
  QSize iconSize, topSize, bottomSize;
  int frameHeight = 0;
  int toolbarHeight = 0;
  /// The `NavigatorPosition` option: 1 bottom-left, else top-left.
  int navigatorPosition = 1;
};

/// The side button's strip and rectangle.
struct SideButtonGeometry {
  /// Logical and device heights of the strip.
  int logicalHeight = 0;
  int deviceHeight = 0;
  /// Device y of the top, bottom and icon pieces in the strip.
  int topY = 0, bottomY = 0, iconY = 0;
  /// In viewer-frame coordinates.
  QRect rect;
};

/// The side button's geometry, a pure function of its inputs.
SideButtonGeometry sideButtonGeometry(const SideButtonGeometryInput &in);

/// The base of the editor pages. Owned by the editor window's tabs; the page owns its side-button pieces,
/// its timer and its private frequency-image copy, the toolkit the rest. Toolkit thread only; the
/// frequency store's signals arrive there too.
class CommonEditorPage : public QWidget, public Ui::commonEditorPage, public DPICapable, public ToolbarPageLink {
  Q_OBJECT
public:
  explicit CommonEditorPage(QWidget *parent);
  ~CommonEditorPage() override;

  virtual ZoomView *createZoomView(bool mainView);
  virtual void onResizeFinished();
  virtual int freqImageMode();
  virtual bool mayShowFreqImage();
  virtual void updateViewerModesState();

  // ToolbarPageLink
  QWidget *editorWindow() const override;
  ZITask *currentTask() const override;

  FreqImage::Channel freqImageChannelOfViewerMode(int mode) const;
  int componentModeOfView(int viewIndex) const;
  void scheduleFreqImageRequest();
  void reapplyWantedViewerMode();
  void setPartsEnabled(int parts, bool enabled);
  void sideButtonPixmap(QPixmap &pixmap, QRect &rect);
  bool isResizing() const { return resizing; }
  BaseFiltrationTaskEditorForm *form() const { return editorForm; }

  // Fields, in this order.
  QVBoxLayout *sideLayout = nullptr;
  QVBoxLayout *frameLayout = nullptr;
  QGridLayout *viewGrid = nullptr;
  int wantedViewerMode = 0;
  int wantedViewerLayout = 1;
  int levelAdjustment = 50;
  bool resizing = false;
  QTimer resizeWatchTimer;
  QPixmap sideButtonIcon, sideButtonFiller, sideButtonTop, sideButtonBottom;
  bool formClosed = false;
  ZoomView *mainView = nullptr;
  QVector<ZoomView *> views;
  ViewerToolbar *viewerToolbar = nullptr;
  CommonSidePanel *simpleSidePanel = nullptr;
  CommonSidePanel *advancedSidePanel = nullptr;
  CommonToolbar *pageToolbar = nullptr;
  BaseFiltrationTaskEditorForm *editorForm = nullptr;
  int viewerMode = 0;
  int viewerLayout = 1;
  ImageWithLevels freqImageCopy;

protected:
  virtual bool isBGCalculationRunning();

public:
  /// How many viewer modes beyond Normal the page offers now; the window's mode menu needs one.
  virtual int availableViewerModeCount();
  virtual void initPage(BaseFiltrationTaskEditorForm *form);
  virtual void restoreViewerMode();
  virtual void saveViewerMode();

signals:
  void viewerModeChanged(int viewerMode, int viewerLayout);
  void levelAdjustmentChanged(int levelAdjustment);

private slots:
  void onViewerModeChanged(int viewerMode, int viewerLayout);
  void resizeWatchTimerTimeout();
  void drawSideButtons(QWidget *widget);
  void onSideButtonPressed(QWidget *sender, QMouseEvent *e, bool &handled);
  void onFreqImageAllocateFailed();
  void onFreqImageBeforeRelease(FreqImage::Channel channel, FreqImage::Mode mode, Bool &deny);
  void onSwitchToAdvancedModeRequested();

protected slots:
  void embedSidePanelAccordingToEditorMode();
  virtual void onTaskChanged(ZITask *oldTask, ZITask *newTask);
  virtual void onAfterTaskChanged();
  virtual void onEditorModeChanged();
  virtual void updateMenuItemsState();
  virtual void onSrcImageChanged(bool mainImageChanged);
  virtual void onSrcFreqImageChanged(FreqImage::Channel channel, FreqImage::Mode mode, const ImageWithLevels *freqImg);
  virtual void onCurrentViewIndexChanged();
  virtual void zoomViewContextMenuRequested(const QPoint &pos);
  virtual void onBGCalculationStatusChanged();
  virtual void onEditorFormClosed();

public slots:
  void setViewerMode(int viewerMode, int viewerLayout = -1, Bool skipCurrentModeCheck = false);
  void setLevelAdjustment(int levelAdjustment);

protected:
  bool event(QEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;

private:
  void connectFreqImage(ZITask *task, bool connect);
  bool isCurrent();
  bool isGreyWorkingImage() const;
  const Image *workingImage() const;
  bool sourceHasPixels() const;
  void connectSideButton(QWidget *view);
};

/// The input image page: adds nothing.
class InputPage : public CommonEditorPage, public DPIReady {
  Q_OBJECT
public:
  explicit InputPage(QWidget *parent);
};

/// The output image page: adds nothing.
class OutputPage : public CommonEditorPage {
  Q_OBJECT
public:
  explicit OutputPage(QWidget *parent);
};
