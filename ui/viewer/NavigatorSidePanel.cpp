// The navigator panel: placing, fitting to the image, restoring its size, folding, mouse resizing, painting.
#include "ui/viewer/NavigatorSidePanel.h"

#include "engine/foundation/Image.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/SettingsAccess.h"
#include "host/core/ZoltImageOptions.h"
#include "task/CustomEventType.h"
#include "ui/viewer/NavigatorSizeRecord.h"
#include "ui/viewer/ViewerFrame.h"
#include "ui/viewer/ZoomView.h"
#include "ui/widgets/WindowUtilities.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

const char *const kSizeKey = "NavigatorSidePanel";
const char *const kVisibleKey = "NavigatorVisible";
// Pixel rows kept free under a bottom-left panel: the viewer toolbar sits there.
constexpr int kToolbarRows = 25;
// The smallest panel side the size rules allow for ordinary images.
constexpr int kSmallestSide = 99;
// Content diagonals of the panel's smallest and largest size, and the least one a fit asks for.
constexpr double kMinimumDiagonal = 200.0;
constexpr double kMaximumDiagonal = 600.0;

int s_eventType = 0;

int navigatorPosition() {
  return globalOptions != nullptr ? globalOptions->m_navigatorPosition : 1;
}

/// Truncation toward zero that stays an int for the extreme aspects of panoramas.
int truncated(double v) {
  if (!(v == v))
    return 0;
  return int(std::max(-1e9, std::min(1e9, v)));
}

} // namespace

NavigatorSidePanel::NavigatorSidePanel(QWidget *parent) : QWidget(parent, Qt::FramelessWindowHint), DPIReady(this) {
  hide();
  setupUi(this);
  registerCustomEventType(&s_eventType);
  navigatorFrame->installEventFilter(this);
  navigatorFrame->setMouseTracking(true);
  setMouseTracking(true);
  hideIcon = loadPixmap(QStringLiteral("HideNavigatorL.png"));
  moveToTopIcon = loadPixmap(QStringLiteral("MoveNavigatorTL.png"));
  moveToBottomIcon = loadPixmap(QStringLiteral("MoveNavigatorBL.png"));
}

NavigatorSidePanel::~NavigatorSidePanel() {
  unsigned char record[kNavigatorSizeRecordBytes];
  navigatorSizeToRecord(size(), record);
  writeSettingBinary(userSettings, kSizeKey, record, sizeof record);
  writeSettingBool(userSettings, kVisibleKey, unfolded);
  zoomViewNavigator->setZoomView(nullptr);
  // Detaching without leaving the parent: the parent may be the one deleting the panel.
  for (const QMetaObject::Connection &c : m_connections)
    disconnect(c);
  m_connections.clear();
  setObscured(QRect());
  view = nullptr;
}

int NavigatorSidePanel::restoreEventType() {
  return s_eventType;
}

bool NavigatorSidePanel::viewShowsImage() const {
  return view != nullptr && view->srcImage != nullptr;
}

void NavigatorSidePanel::setObscured(const QRect &r) {
  if (view != nullptr)
    view->obscuredRect = r;
}

void NavigatorSidePanel::placePanel(int w, int h) {
  const int parentHeight = parentWidget() != nullptr ? parentWidget()->height() : 0;
  if (navigatorPosition() == 1)
    setGeometry(0, parentHeight - h - kToolbarRows, w, h);
  else
    setGeometry(0, 0, w, h);
  if (!isHidden())
    setObscured(geometry());
  update();
}

QSize NavigatorSidePanel::sizeForDiagonal(double d) const {
  const QMargins m = navigatorFrameLayout->contentsMargins();
  const int l = m.left(), t = m.top(), r = m.right(), b = m.bottom();
  const int padW = l + r + 2, padH = t + b + 2;
  const int parentW = parentWidget() != nullptr ? parentWidget()->width() : 0;
  const int parentH = parentWidget() != nullptr ? parentWidget()->height() : 0;
  const int maxW = std::max(parentW / 2, kSmallestSide);
  const int maxH = std::max(parentH / 2 - kToolbarRows, kSmallestSide);
  const double s = std::sqrt(aspect * aspect + 1.0);
  int W = truncated(aspect * d / s + padW + 0.5);
  int H = truncated(d / s + padH + 0.5);
  // The products are taken in 64 bits; where a content side truncated to 0 the other side comes
  // from the aspect instead of a division by that 0.
  if (W < kSmallestSide) {
    const int content = W - padW;
    H = content > 0 ? truncated(double(int64_t(97 - (l + r)) * H / content))
                    : truncated((97 - (l + r)) / aspect + padH);
    W = kSmallestSide;
  }
  if (H < kSmallestSide) {
    const int content = H - padH;
    W = content > 0 ? truncated(double(int64_t(97 - (t + b)) * W / content))
                    : truncated((97 - (t + b)) * aspect + padW);
    H = kSmallestSide;
  } else if (H > maxH) {
    W = truncated((maxH - padH) * aspect + padW);
    H = maxH;
  }
  if (W > maxW) {
    H = truncated((maxW - padW) / aspect + padH);
    W = maxW;
  }
  return QSize(std::max(W, 0), std::max(H, 0));
}

void NavigatorSidePanel::fitToImage(const Image *image, int w, int h) {
  hide();
  setObscured(QRect());
  if (image == nullptr || !initialised || image->width <= 0 || image->height <= 0) {
    placePanel(w, h);
    return;
  }
  const QMargins m = navigatorFrameLayout->contentsMargins();
  const int padW = m.left() + m.right() + 2, padH = m.top() + m.bottom() + 2;
  aspect = double(image->width) / double(image->height);
  const double cw = w - padW, ch = h - padH;
  const double d = std::max(kMinimumDiagonal, std::sqrt(cw * cw + ch * ch));
  const QSize fitted = sizeForDiagonal(d);
  minimumPanelSize = sizeForDiagonal(kMinimumDiagonal);
  maximumPanelSize = sizeForDiagonal(kMaximumDiagonal);
  setMinimumSize(minimumPanelSize);
  setMaximumSize(maximumPanelSize);
  placePanel(fitted.width(), fitted.height());
  if (unfolded) {
    show();
    setObscured(geometry());
  }
}

void NavigatorSidePanel::restoreSize() {
  if (initialised)
    return;
  initialised = true;
  QSize restored = navigatorSizeFromRecord(nullptr, 0);
  if (!isCommandKeyDown()) {
    // Room for more than a record: a longer stored value must not read as exactly 4 bytes.
    unsigned char buffer[kNavigatorSizeRecordBytes * 2];
    const int count = readSettingBinary(userSettings, kSizeKey, buffer, sizeof buffer);
    restored = navigatorSizeFromRecord(buffer, count);
  }
  if (view != nullptr)
    fitToImage(view->srcImage, restored.width(), restored.height());
  else
    placePanel(restored.width(), restored.height());

  if (readSettingBool(userSettings, kVisibleKey, false) && !unfolded) {
    if (view == nullptr) {
      hide();
    } else if (viewShowsImage()) {
      show();
      setObscured(geometry());
    } else {
      setObscured(QRect());
      hide();
    }
    unfolded = true;
    emit unfoldStateChanged();
  }
  if (!unfolded) {
    // One show lays the form out at its size, so the first unfold shows it finished.
    show();
    hide();
  }
}

void NavigatorSidePanel::requestRestoreSize() {
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(s_eventType)), Qt::NormalEventPriority);
}

void NavigatorSidePanel::setZoomView(ZoomView *newView) {
  setParent(nullptr);
  for (const QMetaObject::Connection &c : m_connections)
    disconnect(c);
  m_connections.clear();
  // The old view's progress bar no longer has to keep clear of the panel.
  setObscured(QRect());
  view = nullptr;
  if (newView == nullptr)
    return;
  view = newView;
  setParent(newView->parentWidget());
  zoomViewNavigator->setZoomView(newView);
  placePanel(width(), height());
  if (auto *frame = qobject_cast<ViewerFrame *>(newView->parentWidget()))
    m_connections << connect(frame, &ViewerFrame::resized, this, &NavigatorSidePanel::onParentWidgetResized);
  m_connections << connect(newView, &ZoomView::srcImageChanged, this, &NavigatorSidePanel::onZoomViewSrcImageChanged)
                << connect(newView, &ZoomView::visibleAreaChanged, this,
                           &NavigatorSidePanel::onZoomViewVisibleAreaChanged);
  fitToImage(newView->srcImage, width(), height());
  setObscured(unfolded && viewShowsImage() ? geometry() : QRect());
}

void NavigatorSidePanel::setUnfolded(bool u) {
  if (u == unfolded)
    return;
  if (u && viewShowsImage()) {
    show();
    setObscured(geometry());
  } else {
    setObscured(QRect());
    hide();
  }
  unfolded = u;
  emit unfoldStateChanged();
}

void NavigatorSidePanel::toggleUnfolded() {
  setUnfolded(!unfolded);
}

void NavigatorSidePanel::onUnfoldButtonClicked() {
  toggleUnfolded();
}

void NavigatorSidePanel::onZoomViewSrcImageChanged(const Image *src) {
  fitToImage(src, width(), height());
}

void NavigatorSidePanel::onZoomViewVisibleAreaChanged(Bool) {
  placePanel(width(), height());
}

void NavigatorSidePanel::onParentWidgetResized() {
  if (view != nullptr)
    fitToImage(view->srcImage, width(), height());
  else
    placePanel(width(), height());
}

bool NavigatorSidePanel::event(QEvent *e) {
  if (s_eventType != 0 && e->type() == QEvent::Type(s_eventType)) {
    restoreSize();
    return true;
  }
  return QWidget::event(e);
}

void NavigatorSidePanel::updateDPI() {
  DPIReady::updateDPI();
  // Setting the same margins again is ignored; the invalidation makes the layout take the new density.
  navigatorFrameLayout->setContentsMargins(navigatorFrameLayout->contentsMargins());
  navigatorFrameLayout->invalidate();
}
