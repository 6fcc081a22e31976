// The profile page's view: the sample area framed in its size class's pen, with a hint box and a warning line.
#pragma once

#include "ui/viewer/ZoomSelectView.h"

#include <QBrush>
#include <QColor>
#include <QPen>
#include <QSize>

class ProfilePageHintGraphicsItem;

/// The selection view of the profile page. One `ProfilePageHintGraphicsItem` (the scene's) frames the
/// selection in the pen of the first size class that holds it, in `frameLightColor`/`frameDarkColor`
/// when the program placed it, and shows the page's hint box and warning line. Toolkit thread.
class ProfilePageView : public ZoomSelectView {
  Q_OBJECT
public:
  ProfilePageView(QWidget *parent, bool mainView);

  void updateOverlayItems(bool showProgress) override;
  void updateCaption() override;
  void syncStateFrom(ZoomView *source, const DependentView &entry) override;
  void setSrcImage(const Image *src, const Image *mask, const QRect &maskRect, bool keepView) override;
  QColor selectionFrameColor() override;
  bool keepsSelectionInView() override;
  void addSizeClass(const SizeClass &sizeClass) override;
  void clearSizeClasses() override;

  void updateFrame();
  /// Text lines separated by "\n" in a box next to the frame.
  void showHint(const QColor &textColor, const QColor &backgroundColor, const QString &text);
  /// Hides the hint box; the warning line keeps its own state.
  void hideHint();
  void showHintWarning(const QColor &color, const QString &text);
  void hideHintWarning();
  void setFrameLightColor(const QColor &color);
  void setFrameDarkColor(const QColor &color);

  ProfilePageHintGraphicsItem *hintItem = nullptr;
  QPen framePen;
  QBrush hintBrush;
  QColor frameLightColor;
  QPen outlinePen;
  QColor frameDarkColor;
  /// A non-positive width or height means the largest size class.
  QSize putSize = QSize(-1, -1);

public slots:
  void putSelection(QPoint p) override;

protected slots:
  void onSelectionChanged(Bool operationInProgress) override;
};
