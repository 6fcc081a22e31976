// The zoomable image view of every page: zoom, pan, caption, progress bar, read-out and split-view sync.
#pragma once

#include "task/TaskTypes.h"
#include "ui/widgets/DPICapable.h"

#include <QEvent>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPointer>
#include <QVector>

#include <cstdint>

class BresenhamDrawer;
class Image;
class ImageWithLevels;
class SrcImageGraphicsItem;
class ZoomView;
class ZoomViewLabelGraphicsItem;
class ZoomViewProgressBar;

/// One entry of a view's dependents: the view that follows and how.
struct DependentView {
  ZoomView *view = nullptr;
  bool syncImage = false;
  bool copyScroll = false;
  bool forceScrollSync = false;
  bool scrollSyncWhenSettled = false;
  bool followAnchor = false;
  bool syncProgress = false;
};

/// Shows one `Image` at 13 zoom steps (5 % to 800 %) in 19 component modes with a level adjustment;
/// scene coordinates are image pixels. Owns its scene, drawer and items, never the images. Views of a
/// split layout follow their main view through `dependents`; `syncBlock` stops echoes. Toolkit thread.
class ZoomView : public QGraphicsView, public DPICapable {
  Q_OBJECT
public:
  /// Posted to a view after a layout rebuild (value 0: release the listed views' blocks, then sync) or a
  /// tab switch (value 1: sync). Views deleted before delivery are skipped.
  class SyncDependentViewsStateEvent : public QEvent {
  public:
    SyncDependentViewsStateEvent(int value, const QVector<ZoomView *> &views);
    static QEvent::Type eventType();
    int value;
    QVector<QPointer<ZoomView>> views;
  };

  ZoomView(QWidget *parent, bool mainView);
  ~ZoomView() override;

  static double zoomValue(int index);
  static int zoomCount();
  /// The nearest table entry; on a tie the lower index.
  static int nearestZoomIndex(double factor);
  static QString componentModeName(int mode);
  static int clampInterval(int rangeStart, int rangeLength, int start, int length);
  double currentZoom() const { return zoomValue(zoomIndex); }

  // Own virtuals, in this order.
  virtual void hitTest(const QPointF &scenePos);
  virtual void cursorShape(int *shape, QString *pixmapName, int *hotX, int *hotY);
  virtual void updateOverlayItems(bool showProgress);
  virtual void applyZoom();
  virtual void updateCaption();
  virtual bool isMouseIdle();
  virtual bool isWorkingWithSelection();
  virtual QSize selectionSize();
  virtual bool hasSelection();
  virtual bool canFollowAnchor();
  virtual void pixelValuesAt(const QPoint &pos, float *r, float *g, float *b, float *a, int *sampleType);
  virtual void syncStateFrom(ZoomView *source, const DependentView &entry);
  virtual QPoint syncCentreFrom(ZoomView *source, int mode);
  virtual void handleMousePress(QMouseEvent *e, bool &handled);
  virtual void setSrcImage(const Image *src, const Image *mask, const QRect &maskRect, bool keepView);
  virtual bool isNotPanning();
  virtual QRect selectionRect();
  virtual QColor selectionFrameColor();

  void setViewerMode(int componentMode, int freqMode);
  void setLevelAdjustment(int value);
  void setFreqImage(const ImageWithLevels *image);
  void setImageUpdating(bool updating);
  void setProgress(int percent);
  void setPanEnabled(bool enabled);
  void setPanning(bool panning);
  void setUseAlt(bool useAlt);
  void takeZoomFrom(ZoomView *other);
  void scrollToImagePoint(const QPoint &p);
  QRectF visibleImageArea(int margin);
  void syncDependentViews();
  void syncScrollPosition(ZoomView *source, int mode);
  static void postSyncDependentViewsState(ZoomView *target, int value, const QVector<ZoomView *> &views);
  void updateCursor(bool hitTest, const QPointF &scenePos);
  void updateMouseCoords(const QPointF &scenePos);
  void refreshMouseCoords();
  void updateProgressBar(bool show, const QRectF &area);
  void updateScrollBarPolicies();
  void relayout();
  void checkVisibleArea();
  /// Recomputes the drawer's levels; true when they changed. Nothing (false) without a drawer.
  bool updateDisplayLevels();

  /// The pan gesture's handling (state as Qt::GestureState, delta in viewport pixels).
  void handlePanGesture(Qt::GestureState state, const QPointF &delta);
  /// The pinch gesture's handling.
  void handlePinchGesture(Qt::GestureState state, bool scaleChanged, double totalScaleFactor);

  int mouseInside = 0;
  bool spaceHeld = false;
  bool panning = false;
  bool imageUpdating = false;
  QPointF anchorScenePos;
  QPoint lastPanPos;
  int panKind = 0;
  bool pendingZoomFit = false;
  bool pendingAllowZoomIn = false;
  int relayoutDepth = 0;
  bool reportedPanInProgress = false;
  int pinchStartZoomIndex = 8;
  QRectF visibleArea;
  int scrollBarDrags = 0;
  int syncBlock = 0;
  int componentMode = 0;
  int freqMode = 0;
  bool scrollBarsHidden = false;
  ZoomViewLabelGraphicsItem *caption = nullptr;
  bool zoomAtMouse = false;
  int levelAdjustment = 50;
  bool resizing = false;
  /// Summed in 64 bits: no delta overflows it.
  int64_t wheelAccumulator = 0;
  const Image *srcImage = nullptr;
  const ImageWithLevels *freqImage = nullptr;
  bool mainView;
  int hitCode = 0;
  int zoomIndex = 8;
  /// The view's scene; prefixed because QGraphicsView::scene() keeps its name.
  QGraphicsScene m_scene;
  BresenhamDrawer *drawer = nullptr;
  SrcImageGraphicsItem *imageItem = nullptr;
  bool destroying = false;
  QVector<DependentView> dependents;
  bool panEnabled = true;
  QRect obscuredRect;
  int progress = -1;
  ZoomViewProgressBar *progressBar = nullptr;

signals:
  void zoomIndexChanged(int newIndex);
  void mouseCoordsChanged(Bool workingWithSelection, QPoint pos, QSize selSize, float r, float g, float b, float a,
                          QSize picSize, int bitDepth);
  void visibleAreaChanged(Bool panInProgress);
  void painted(QWidget *sender);
  void mousePressed(QWidget *sender, QMouseEvent *e, bool &handled);
  void srcImageChanged(const Image *src);
  void selectionChanged(Bool operationInProgress);
  void useAltToggled(bool useAlt);

public slots:
  void zoomIn();
  void zoomOut();
  void changeZoom(int zoomIndex);
  void zoomFit(bool allowZoomIn);
  void zoomFit();

protected slots:
  virtual void onVisibleAreaChanged(Bool panInProgress);

private slots:
  void onScrollBarPressed();
  void onScrollBarReleased();
  void onStylistStyleChanged();

protected:
  bool event(QEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;
  void mouseDoubleClickEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void wheelEvent(QWheelEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  void keyReleaseEvent(QKeyEvent *e) override;
  void enterEvent(QEvent *e) override;
  void leaveEvent(QEvent *e) override;
  void paintEvent(QPaintEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  void dragEnterEvent(QDragEnterEvent *e) override;
  void dropEvent(QDropEvent *e) override;
  void showEvent(QShowEvent *e) override;
  bool viewportEvent(QEvent *e) override;
  void scrollContentsBy(int dx, int dy) override;

private:
  void updateBackground();
  /// A policy change resizes the viewport, whose resize comes back here: set while the policies change.
  bool m_inPolicyUpdate = false;
  /// Stores a new index, emits and relayouts; false when it was the current one.
  bool setZoomIndex(int index);
};
