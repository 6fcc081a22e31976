// The noise-filter page's view: the source image with the filtered preview inside the preview rectangle.
#pragma once

#include "ui/viewer/ZoomSelectView.h"

#include <QPen>
#include <QRect>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

class HintGraphicsItem;
class ImageWithLevels;
class QGraphicsRectItem;
class ZoomViewLabelGraphicsItem;

/// The selection view of the preview page. The preview rectangle is the selection, or else a rectangle
/// centred in the visible area capped at the `MaxPreviewPixels` option; the main view asks for a preview
/// of it with `previewRectChanged`, holding the request back for the double-click interval after a press
/// that removed the selection. Draws the selection frame, a black-and-white dashed frame around the
/// preview rectangle and the "Original"/"Filtered" caption; all items are the scene's. Toolkit thread.
class PreviewPageView : public ZoomSelectView {
  Q_OBJECT
public:
  PreviewPageView(QWidget *parent, bool mainView);

  void hitTest(const QPointF &scenePos) override;
  void cursorShape(int *shape, QString *pixmapName, int *hotX, int *hotY) override;
  void updateOverlayItems(bool showProgress) override;
  void updateCaption() override;
  void pixelValuesAt(const QPoint &pos, float *r, float *g, float *b, float *a, int *sampleType) override;
  void syncStateFrom(ZoomView *source, const DependentView &entry) override;
  void handleMousePress(QMouseEvent *e, bool &handled) override;
  void setSrcImage(const Image *src, const Image *mask, const QRect &maskRect, bool keepView) override;
  QColor selectionFrameColor() override;
  bool keepsSelectionInView() override;
  int minimumSelectionWidth() override;
  int minimumSelectionHeight() override;
  void addSizeClass(const SizeClass &sizeClass) override;
  void clearSizeClasses() override;

  QRect previewRect() const { return m_previewRect; }
  bool isFilteredPreviewShown() const { return filteredShown; }
  /// The drawer's use-alternative flag; false without a drawer.
  bool useAlt() const;

  void setPreviewRect(const QRect &r);
  /// The centred rectangle without a selection; true when it made a request.
  bool updateCentredPreviewRect(bool force, bool reRequestSame);
  void refreshPreviewRect();
  /// A finished preview of `rect`; dropped unless `rect` is the current preview rectangle and the
  /// filtered preview is on. The images stay the caller's.
  void setPreviewImage(const QRect &rect, const Image *preview, const Image *previewFreqImage, const QString &name);
  void setVariantName(const QString &name);
  void hideFilteredPreview();
  void showFilteredPreview();

  HintGraphicsItem *selectionFrameItem = nullptr;
  QGraphicsRectItem *previewFrameItem = nullptr;
  QGraphicsRectItem *previewFrameDashItem = nullptr;
  QPen selectionPen;
  /// Prefixed because the operation previewRect() keeps the name.
  QRect m_previewRect;
  bool previewDelayed = false;
  bool resetByPress = false;
  /// Milliseconds of `clock` at the press that removed the selection; −1 for none. A monotonic clock,
  /// so a wall clock set back cannot hold a request until it caught up.
  int64_t resetPressTime = -1;
  bool pointerOverPreview = false;
  ZoomViewLabelGraphicsItem *previewCaptionItem = nullptr;
  bool filteredShown = true;
  bool previewRequested = false;
  bool settingSrcImage = false;
  bool recalculationAnnounced = false;
  QString variantName;

  /// Monotonic milliseconds; replaceable so tests set the time.
  std::function<int64_t()> clock;
  /// The main view's single-shot timer of a held-back request.
  QTimer delayTimer;

signals:
  void previewRectChanged(Bool delayPreviewUntilFurtherNotice);
  void previewWillNeedToBeRecalculated();

private slots:
  void onSelectionAboutToBeResetOnLeftPress();
  void onSelectionMoved();
  void onDelayedPreviewRequest();

protected slots:
  void onSelectionChanged(Bool operationInProgress) override;
  void onVisibleAreaChanged(Bool panInProgress) override;

public slots:
  void putSelection(QPoint p) override;

protected:
  void mouseReleaseEvent(QMouseEvent *e) override;
  void mouseDoubleClickEvent(QMouseEvent *e) override;

private:
  /// The drawer's alternative image dropped.
  void dropPreviewImage();
  /// The drawer shows an alternative image.
  bool showsPreviewImage() const;
  void repaintImage();
  /// The operation's drag has changed the selection, a pan runs or a slider is held.
  bool overlaysSuspended() const;
};
