// The navigator panel's mouse: hit areas, cursors, the strip, the move button, edge resizing; its frame paint.
#include "ui/viewer/NavigatorSidePanel.h"

#include "host/core/ZoltImageOptions.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace {

// Hit-area bits of the edges and codes of the two move buttons.
constexpr int kTopEdge = 1;
// Powers of two, so a corner shows as a sum: top and right give 5. A move button's code stands
// alone and is never joined with edge bits.
constexpr int kLeftStrip = 2;
constexpr int kRightEdge = 4;
constexpr int kBottomEdge = 8;
constexpr int kMoveToTop = 16;
constexpr int kMoveToBottom = 32;
// Kinds of resize.
constexpr int kVertical = 1;
constexpr int kHorizontal = 2;
constexpr int kBoth = 3;
// Rows kept free under a bottom-left panel.
constexpr int kToolbarRows = 25;

// Position 1 is the bottom-left corner, which also holds while no options exist.
bool atBottom() {
  return (globalOptions != nullptr ? globalOptions->m_navigatorPosition : 1) == 1;
}

// Makes the conversion to int defined for every input: NaN gives 0, and anything beyond a thousand
// million either way is cut to that bound.
int truncated(double v) {
  if (!(v == v))
    return 0;
  return int(std::max(-1e9, std::min(1e9, v)));
}

// Widget coordinates are logical, so a 40-pixel icon at device ratio 2 takes 20 units.
QSize logicalSize(const QPixmap &pixmap) {
  const double ratio = pixmap.devicePixelRatio() > 0 ? pixmap.devicePixelRatio() : 1.0;
  return QSize(truncated(pixmap.width() / ratio), truncated(pixmap.height() / ratio));
}

} // namespace

// A panel at the bottom offers the move to the top in its upper left, and the other way round. Hit
// test and painting both take the rectangle from here, so they stay in step.
QRect NavigatorSidePanel::moveButtonRect(int *code) const {
  if (atBottom()) {
    *code = kMoveToTop;
    return QRect(QPoint(1, 1), logicalSize(moveToTopIcon));
  }
  *code = kMoveToBottom;
  const QSize s = logicalSize(moveToBottomIcon);
  return QRect(QPoint(1, height() - 1 - s.height()), s);
}

// During a resize the bits of the press stand. Otherwise the edge would be lost as soon as the
// pointer ran ahead of it.
void NavigatorSidePanel::updateHitArea(QMouseEvent *e) {
  if (resizing)
    return;
  hitArea = 0;
  const QPoint p = e->localPos().toPoint();
  int code = 0;
  // Tested before the edges, because the button lies at the left side where the strip test could
  // claim the press.
  if (moveButtonRect(&code).contains(p)) {
    hitArea = code;
    return;
  }
  const QMargins m = navigatorFrameLayout->contentsMargins();
  // The layout's margins are the grab zones. With a width of 160 and a right margin of 6, x from
  // 155 on counts as the right edge.
  if (p.x() > width() - m.right())
    hitArea |= kRightEdge;
  if (p.y() > height() - m.bottom())
    hitArea |= kBottomEdge;
  if (p.x() <= m.left())
    hitArea |= kLeftStrip;
  if (p.y() <= m.top())
    hitArea |= kTopEdge;
}

// Single edges are compared for equality, so an edge joined with an anchored one resizes nothing:
// at the bottom corner, right plus bottom is 12 and gives 0.
int NavigatorSidePanel::resizeKind() const {
  // Only the edges away from the anchored corner move.
  if (atBottom()) {
    if ((hitArea & kTopEdge) && (hitArea & kRightEdge))
      return kBoth;
    if (hitArea == kRightEdge)
      return kHorizontal;
    if (hitArea == kTopEdge)
      return kVertical;
    return 0;
  }
  if ((hitArea & kRightEdge) && (hitArea & kBottomEdge))
    return kBoth;
  if (hitArea == kRightEdge)
    return kHorizontal;
  if (hitArea == kBottomEdge)
    return kVertical;
  return 0;
}

void NavigatorSidePanel::updateCursor() {
  if (resizing)
    return;
  Qt::CursorShape shape = Qt::ArrowCursor;
  switch (resizeKind()) {
  case kBoth:
    // The free corner is the top right for a bottom panel and the bottom right for a top one,
    // hence the two diagonals.
    shape = atBottom() ? Qt::SizeBDiagCursor : Qt::SizeFDiagCursor;
    break;
  case kHorizontal:
    shape = Qt::SizeHorCursor;
    break;
  case kVertical:
    shape = Qt::SizeVerCursor;
    break;
  default:
    break;
  }
  setCursor(DPICapable::cursor(shape));
}

void NavigatorSidePanel::mousePressEvent(QMouseEvent *e) {
  updateHitArea(e);
  updateCursor();
  if (!(e->buttons() & Qt::LeftButton)) {
    QWidget::mousePressEvent(e);
    return;
  }
  // Equality again: a press where the strip meets the top or bottom edge does not fold the panel.
  if (hitArea == kLeftStrip) {
    toggleUnfolded();
  } else if (hitArea == kMoveToBottom || hitArea == kMoveToTop) {
    if (globalOptions != nullptr)
      globalOptions->m_navigatorPosition = hitArea == kMoveToBottom ? 1 : 0;
    // The size stays; placing again applies the corner just stored in the options.
    placePanel(width(), height());
    emit positionChanged();
  } else {
    // A press where the cursor shows no resize (the anchored edges, the inside) starts none.
    m_resizeKind = resizeKind();
    if (m_resizeKind != 0) {
      resizing = true;
      // Global coordinates, since a bottom-left panel shifts its own origin as it grows upward,
      // which would distort local ones.
      pressPos = e->globalPos();
      sizeAtPress = size();
    }
  }
  e->accept();
}

void NavigatorSidePanel::mouseMoveEvent(QMouseEvent *e) {
  updateHitArea(e);
  updateCursor();
  e->accept();
  if (!resizing || !(e->buttons() & Qt::LeftButton))
    return;
  const QPoint g = e->globalPos();
  // Both deltas count growth as positive, so dragging the top edge up enlarges the panel.
  const int dx = (hitArea & kLeftStrip) ? pressPos.x() - g.x() : (hitArea & kRightEdge) ? g.x() - pressPos.x() : 0;
  const int dy = (hitArea & kBottomEdge) ? g.y() - pressPos.y() : (hitArea & kTopEdge) ? pressPos.y() - g.y() : 0;
  const QMargins m = navigatorFrameLayout->contentsMargins();
  // The aspect holds for the content only, so this padding is taken off before scaling and added
  // back after.
  const int padW = m.left() + m.right() + 2, padH = m.top() + m.bottom() + 2;

  // Two candidates, one led by height and one by width, both from the size at the press so that
  // rounding does not pile up. With padding 20, aspect 1.5 and a 320 x 220 start, 40 down gives
  // 380 x 260 and 30 right gives 350 x 240; a corner drag takes the longer diagonal, here the
  // first.
  const int vH = sizeAtPress.height() + dy;
  const int vW = truncated(padW + (vH - padH) * aspect);
  const int hW = sizeAtPress.width() + dx;
  const int hH = truncated(padH + (hW - padW) / aspect);
  int W = 0, H = 0;
  if (m_resizeKind == kVertical) {
    W = vW;
    H = vH;
  } else if (m_resizeKind == kHorizontal) {
    W = hW;
    H = hH;
  } else if (int64_t(vW) * vW + int64_t(vH) * vH >= int64_t(hW) * hW + int64_t(hH) * hH) {
    W = vW;
    H = vH;
  } else {
    W = hW;
    H = hH;
  }
  // Unset limits are -1 x -1, which is not valid, and are skipped.
  if (minimumPanelSize.isValid() && maximumPanelSize.isValid()) {
    W = std::max(minimumPanelSize.width(), std::min(maximumPanelSize.width(), W));
    H = std::max(minimumPanelSize.height(), std::min(maximumPanelSize.height(), H));
  }
  const int parentW = parentWidget() != nullptr ? parentWidget()->width() : 0;
  const int parentH = parentWidget() != nullptr ? parentWidget()->height() : 0;
  // The parent's limits come after the minimum and so override it in a small parent. Each cut
  // recomputes the other side to keep the aspect.
  const int halfH = parentH / 2 - kToolbarRows;
  if (H > halfH) {
    W = truncated(padW + (halfH - padH) * aspect);
    H = halfH;
  }
  const int halfW = parentW / 2;
  if (W > halfW) {
    H = truncated(padH + (halfW - padW) / aspect);
    W = halfW;
  }
  // A parent 40 high gives a half height of -5, and no parent gives -25; both end as 0.
  W = std::max(W, 0);
  H = std::max(H, 0);
  if (QSize(W, H) != size())
    placePanel(W, H);
}

void NavigatorSidePanel::mouseReleaseEvent(QMouseEvent *e) {
  updateHitArea(e);
  resizing = false;
  updateCursor();
  e->accept();
}

// Returning true stops the frame's own painting, which would otherwise follow.
bool NavigatorSidePanel::eventFilter(QObject *watched, QEvent *e) {
  if (watched == navigatorFrame && e->type() == QEvent::Paint) {
    paintFrame();
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

void NavigatorSidePanel::paintFrame() {
  // Painting on the frame is allowed only during its paint event, so this must be reached through
  // eventFilter.
  QPainter painter(navigatorFrame);
  QStyleOptionFrame option;
  option.initFrom(navigatorFrame);
  option.rect = navigatorFrame->rect();
  option.lineWidth = 1;
  option.midLineWidth = 0;
  option.frameShape = QFrame::Box;
  option.state |= QStyle::State_Sunken;
  style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &option, &painter, navigatorFrame);

  const QSize hide = logicalSize(hideIcon);
  painter.drawPixmap(1, truncated(height() / 2.0 - hide.height() / 2.0 + 0.5), hideIcon);
  int code = 0;
  const QRect button = moveButtonRect(&code);
  painter.drawPixmap(button.topLeft(), code == kMoveToTop ? moveToTopIcon : moveToBottomIcon);
}
