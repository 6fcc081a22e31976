// The foldable panel that floats over a corner of the current page's viewer and holds the navigator.
#pragma once

#include "task/TaskTypes.h"
#include "ui/widgets/DPICapable.h"
#include "ui_NavigatorSidePanel.h"

#include <QMetaObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QVector>
#include <QWidget>

class Image;
class ZoomView;

/// Floats over the top-left or bottom-left corner (the `NavigatorPosition` option) of the followed
/// view's parent, normally the page's `ViewerFrame`, sized to the image's shape within diagonals 200
/// and 600, resizable from the edges away from its corner, folded with its left strip. Its size and
/// unfolded state live in the user settings ("NavigatorSidePanel", "NavigatorVisible"). The owner
/// (the editor window) moves it between views; the view is followed, never owned. Toolkit thread only.
class NavigatorSidePanel : public QWidget, public Ui::navigatorSidePanel, public DPIReady {
  Q_OBJECT
public:
  explicit NavigatorSidePanel(QWidget *parent);
  ~NavigatorSidePanel() override;

  void setZoomView(ZoomView *view);
  void setUnfolded(bool unfolded);
  void placePanel(int width, int height);
  /// Posts the panel's own event; its delivery runs restoreSize.
  void requestRestoreSize();
  void restoreSize();
  void fitToImage(const Image *image, int width, int height);
  void updateHitArea(QMouseEvent *e);
  void updateCursor();
  void updateDPI() override;

  /// The registered type of the panel's own event.
  static int restoreEventType();

  bool unfolded = false;
  QSize minimumPanelSize{-1, -1};
  QSize maximumPanelSize{-1, -1};
  QPointer<ZoomView> view;
  int hitArea = 0;
  bool resizing = false;
  QPoint pressPos;
  QSize sizeAtPress{-1, -1};
  /// Before any image the form's own shape, so that no division meets an unset value.
  double aspect = 160.0 / 120.0;
  QPixmap hideIcon;
  QPixmap moveToTopIcon;
  QPixmap moveToBottomIcon;
  bool initialised = false;

signals:
  void unfoldStateChanged();
  void positionChanged();

private slots:
  void onUnfoldButtonClicked();
  void onZoomViewSrcImageChanged(const Image *src);
  void onZoomViewVisibleAreaChanged(Bool panInProgress);
  void onParentWidgetResized();

protected:
  bool event(QEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;

private:
  /// The panel size for a content diagonal `d` under the current image's aspect.
  QSize sizeForDiagonal(double d) const;
  bool viewShowsImage() const;
  /// The view keeps its progress bar clear of `r` (null: of nothing).
  void setObscured(const QRect &r);
  void toggleUnfolded();
  /// The move button's rectangle and code for the current corner.
  QRect moveButtonRect(int *code) const;
  void paintFrame();
  /// The resize the hit area allows at the current corner: 0 none, 1 vertical, 2 horizontal, 3 both.
  int resizeKind() const;

  QVector<QMetaObject::Connection> m_connections;
  int m_resizeKind = 0;
};
