// The common editor page: viewer modes, split layouts, frequency images, the side area and the side button.
#include "ui/editor/CommonEditorPage.h"

#include "engine/foundation/ErrorLog.h"
#include "host/core/ZoltImageOptions.h"
#include "task/CustomEventType.h"
#include "task/ZITask.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/editor/MainMenu.h"
#include "ui/viewer/NavigatorSidePanel.h"
#include "ui/viewer/ViewerFrame.h"
#include "ui/viewer/ViewerModes.h"
#include "ui/viewer/ViewerToolbar.h"
#include "ui/viewer/ZoomView.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/WindowUtilities.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QQueue>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Builds and drives one page of the editor window: a main zoom view, optional component views
// beside it, toolbars, a side panel and the navigator button. The constructor prepares the pixmaps
// and the timer; initPage must follow once to create the view and connect the window's signals.
// Changes of image, task or editor mode pass through setViewerMode, which settles the mode and
// rebuilds the grid when needed. Frequency images are requested by a posted event, and the task's
// store answers through onSrcFreqImageChanged. The wanted mode and layout outlive a fallback to
// the single view.
int g_pageEventType = 0;

// Multiplies red, green and blue by their factors (float products truncated), alpha kept.
QPixmap tinted(const QPixmap &source, float fr, float fg, float fb) {
  if (source.isNull())
    return source;
  // ARGB32 gives the pixels the QRgb layout the row cast relies on, and its colours are not
  // premultiplied, so they can be scaled while alpha stays as it is.
  QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = row[x];
      row[x] = qRgba(static_cast<int>(qRed(p) * fr), static_cast<int>(qGreen(p) * fg),
                     static_cast<int>(qBlue(p) * fb), qAlpha(p));
    }
  }
  QPixmap result = QPixmap::fromImage(image);
  // The pixel ratio is set again from the source, because sideButtonPixmap reads it from the icon
  // to turn device pixels into logical ones.
  result.setDevicePixelRatio(source.devicePixelRatio());
  return result;
}

// Assist counts as a frequency mode here, so it also clears the old frequency image on a mode
// change and sends a request to the store.
bool isFreqViewerMode(int mode) {
  return mode == ViewerModeAssist || mode == ViewerModeYFreq || mode == ViewerModeCrFreq ||
         mode == ViewerModeCbFreq;
}

QList<QPair<int, int>> modeGroup(std::initializer_list<int> modes) {
  QList<QPair<int, int>> list;
  for (int mode : modes)
    list.append(qMakePair(mode, 0));
  return list;
}

NavigatorSidePanel *navigatorOf(BaseFiltrationTaskEditorForm *form) {
  return form != nullptr ? form->navigator() : nullptr;
}
// Without a window or a navigator the height is 0, which sideButtonGeometry turns into its minimum
// button height of 53.
int navigatorHeightOf(BaseFiltrationTaskEditorForm *form) {
  const NavigatorSidePanel *panel = navigatorOf(form);
  return panel != nullptr ? panel->height() : 0;
}
// The button waits for the panel's restored size: before it, its height is not the one the user sees.
bool navigatorReadyOf(BaseFiltrationTaskEditorForm *form) {
  const NavigatorSidePanel *panel = navigatorOf(form);
  return panel != nullptr && panel->initialised;
}
bool navigatorUnfoldedOf(BaseFiltrationTaskEditorForm *form) {
  const NavigatorSidePanel *panel = navigatorOf(form);
  return panel != nullptr && panel->unfolded;
}

} // namespace

BaseFiltrationTaskEditorForm *editorFormOfPage(const CommonEditorPage *page) {
  return page ? page->editorForm : nullptr;
}

// Works out the button in device pixels for composing and in logical pixels for placing, centred
// on the navigator's height. With height 200, ratio 1.5 and an icon 45 device pixels high,
// logicalHeight is 150, deviceHeight 225 and iconY 90 (90.5 truncated).
SideButtonGeometry sideButtonGeometry(const SideButtonGeometryInput &in) {
  SideButtonGeometry g;
  const double r = in.pixelRatio > 0 ? in.pixelRatio : 1.0;
  const int h = std::max(0, in.navigatorHeight);
  // The button is 50 shorter than the navigator but never below 53, so a folded or absent
  // navigator still leaves something to click: height 80 gives 53, not 30.
  g.logicalHeight = std::max(h - 50, 53);
  g.deviceHeight = static_cast<int>(r * g.logicalHeight);
  g.topY = 0;
  g.bottomY = g.deviceHeight - in.bottomSize.height();
  g.iconY = static_cast<int>(g.deviceHeight * 0.5 - in.iconSize.height() * 0.5 + 0.5);
  const double dl = g.deviceHeight / r;
  int y;
  // Position 1 measures the navigator up from the viewer toolbar, other positions down from the
  // frame's top. With navigator 200, button 150, frame 800 and toolbar 30, y is 770 - 175 = 595 in
  // the first case and 25 in the second; both centre the button on the panel.
  if (in.navigatorPosition == 1)
    y = static_cast<int>((in.frameHeight - in.toolbarHeight) - (dl + h) / 2.0);
  else
    y = static_cast<int>((h - dl) / 2.0);
  g.rect = QRect(1, y, static_cast<int>(std::lround(in.iconSize.width() / r)),
                 static_cast<int>(std::lround(g.deviceHeight / r)));
  return g;
}

// ---- Construction

CommonEditorPage::CommonEditorPage(QWidget *parent) : QWidget(parent), DPICapable(this) {
  setupUi(this);
  registerCustomEventType(&g_pageEventType);
  resizeWatchTimer.setInterval(100);
  // The timer has to repeat, since resizeWatchTimerTimeout returns without finishing while a mouse
  // button is held and needs a later tick to look again.
  resizeWatchTimer.setSingleShot(false);
  connect(&resizeWatchTimer, &QTimer::timeout, this, &CommonEditorPage::resizeWatchTimerTimeout);
  connect(viewerFrame, &ViewerFrame::painted, this, &CommonEditorPage::drawSideButtons);
  connect(viewerFrame, &ViewerFrame::mousePressed, this, &CommonEditorPage::onSideButtonPressed);

  const QColor window = viewerFrame->palette().color(QPalette::Window);
  // Dividing by the strongest channel keeps the factors within 0 to 1, so tinting cannot overflow
  // a byte. A window colour of 200, 180, 160 gives 1.0, 0.9 and 0.8. Black would divide by zero,
  // so it leaves the pixmaps untinted.
  const int m = std::max({window.red(), window.green(), window.blue()});
  const float fr = m == 0 ? 1.0f : static_cast<float>(window.red()) / m;
  const float fg = m == 0 ? 1.0f : static_cast<float>(window.green()) / m;
  const float fb = m == 0 ? 1.0f : static_cast<float>(window.blue()) / m;
  QPixmap filler = loadPixmap(QStringLiteral("ShowNavigatorFillerL.png"));
  // sideButtonPixmap draws the filler once on each device row outside the icon, so it is cut to a
  // single row; a taller one would spill over the rows below, including the icon's.
  if (filler.height() > 1) {
    const qreal ratio = filler.devicePixelRatio();
    filler = filler.copy(0, 0, filler.width(), 1);
    filler.setDevicePixelRatio(ratio);
  }
  sideButtonIcon = tinted(loadPixmap(QStringLiteral("ShowNavigatorL.png")), fr, fg, fb);
  sideButtonFiller = tinted(filler, fr, fg, fb);
  sideButtonTop = tinted(loadPixmap(QStringLiteral("ShowNavigatorTopL.png")), fr, fg, fb);
  sideButtonBottom = tinted(loadPixmap(QStringLiteral("ShowNavigatorBottomL.png")), fr, fg, fb);
}

CommonEditorPage::~CommonEditorPage() = default;

// ---- Virtual operations of the base

ZoomView *CommonEditorPage::createZoomView(bool isMainView) {
  return new ZoomView(this, isMainView);
}

void CommonEditorPage::onResizeFinished() {}

int CommonEditorPage::freqImageMode() {
  return FreqImage::PageMode;
}

bool CommonEditorPage::mayShowFreqImage() {
  return true;
}

bool CommonEditorPage::isBGCalculationRunning() {
  ZITask *task = currentTask();
  return task != nullptr && task->freqImage != nullptr && task->freqImage->isCalculating();
}

// With a count of 0, setViewerMode turns any request into mode 0, the single view. A page that
// offers split modes has to override this.
int CommonEditorPage::availableViewerModeCount() {
  return 0;
}

void CommonEditorPage::restoreViewerMode() {}

void CommonEditorPage::saveViewerMode() {}

void CommonEditorPage::onAfterTaskChanged() {}

// The number of modes may depend on the editor mode, so the current mode is run through
// setViewerMode again. If it is no longer available it falls to 0; if nothing changes, the grid is
// left alone.
void CommonEditorPage::onEditorModeChanged() {
  updateViewerModesState();
  setViewerMode(viewerMode, viewerLayout, false);
}

void CommonEditorPage::updateMenuItemsState() {}

// The window's menu is updated, and frequency images are requested, by the current page alone. A
// page that has just come to the front therefore has to do both again.
void CommonEditorPage::onCurrentViewIndexChanged() {
  updateViewerModesState();
  scheduleFreqImageRequest();
}

void CommonEditorPage::zoomViewContextMenuRequested(const QPoint &) {}

// ---- Page link and small queries

QWidget *CommonEditorPage::editorWindow() const {
  return editorForm;
}

ZITask *CommonEditorPage::currentTask() const {
  return editorForm ? editorForm->task() : nullptr;
}

bool CommonEditorPage::isCurrent() {
  return editorForm != nullptr && editorForm->isCurrentPage(this);
}

// Gives null for a missing task, a frame index outside the slots or an empty slot. A non-null
// result thus also proves that currentTask() is not null, which onSrcImageChanged relies on.
const Image *CommonEditorPage::workingImage() const {
  ZITask *task = currentTask();
  if (task == nullptr || task->currentFrameIndex < 0 || task->currentFrameIndex >= ZITask::kFrameSlots)
    return nullptr;
  return task->frames[task->currentFrameIndex];
}

bool CommonEditorPage::isGreyWorkingImage() const {
  const Image *image = workingImage();
  return image != nullptr && image->hasPixels && image->gray;
}

bool CommonEditorPage::sourceHasPixels() const {
  ZITask *task = currentTask();
  return task != nullptr && task->source != nullptr && task->source->hasPixels;
}

FreqImage::Channel CommonEditorPage::freqImageChannelOfViewerMode(int mode) const {
  // The leading :: picks the free function. Without it the member would call itself without end.
  return static_cast<FreqImage::Channel>(::freqImageChannelOfViewerMode(mode));
}

int CommonEditorPage::componentModeOfView(int viewIndex) const {
  return ::componentModeOfView(viewerMode, viewerLayout, viewIndex);
}

// ---- initPage

void CommonEditorPage::initPage(BaseFiltrationTaskEditorForm *form) {
  // A second call does nothing, so the signal connections below cannot be doubled and the page
  // stays with its first window.
  if (form == nullptr || editorForm != nullptr)
    return;
  editorForm = form;
  connect(form, &BaseFiltrationTaskEditorForm::controlsStateChanged, this, &CommonEditorPage::updateMenuItemsState);
  connect(form, &BaseFiltrationTaskEditorForm::currentViewIndexChanged, this,
          &CommonEditorPage::onCurrentViewIndexChanged);
  connect(form, &BaseFiltrationTaskEditorForm::srcImageChanged, this, &CommonEditorPage::onSrcImageChanged);
  connect(form, &BaseFiltrationTaskEditorForm::editorModeChanged, this, &CommonEditorPage::onEditorModeChanged);
  connect(form, &BaseFiltrationTaskEditorForm::editorModeChanged, this,
          &CommonEditorPage::embedSidePanelAccordingToEditorMode);
  connect(form, &BaseFiltrationTaskEditorForm::taskChanged, this, &CommonEditorPage::onTaskChanged);
  connect(form, &BaseFiltrationTaskEditorForm::afterTaskChanged, this, &CommonEditorPage::onAfterTaskChanged);
  connect(form, &BaseFiltrationTaskEditorForm::formClosed, this, &CommonEditorPage::onEditorFormClosed);

  // createZoomView is virtual, so the view is made here and not in the constructor, where a
  // derived page's override would not be reached yet.
  mainView = createZoomView(true);
  if (mainView == nullptr)
    fatalAssertion("Failed to initialize GUI elements [1].", 0, 0);
  connectSideButton(mainView);
  mainView->setObjectName(QStringLiteral("0"));

  frameLayout = new QVBoxLayout(viewerFrame);
  viewerToolbar = new ViewerToolbar(viewerFrame);
  for (int i = 0; i < ZoomView::zoomCount(); ++i)
    viewerToolbar->addZoomItem(i, ZoomView::zoomValue(i) == 1.0, ZoomView::zoomValue(i));
  viewerToolbar->setZoomIndex(mainView->zoomIndex);
  viewerToolbar->editorForm = this;

  // Toolbar and main view report zoom changes to each other, so a change made on either side shows
  // on the other.
  connect(viewerToolbar, &ViewerToolbar::zoomIndexChanged, mainView, &ZoomView::changeZoom);
  connect(mainView, &ZoomView::zoomIndexChanged, viewerToolbar, &ViewerToolbar::setZoomIndex);
  connect(viewerToolbar, &ViewerToolbar::zoomToFitTriggered, mainView, qOverload<>(&ZoomView::zoomFit));
  // The lambda passes on mode and layout and leaves the third argument at its default, as the
  // signal carries just two values.
  connect(viewerToolbar, &ViewerToolbar::viewerModeChanged, this,
          [this](int mode, int layout) { setViewerMode(mode, layout); });
  connect(this, &CommonEditorPage::viewerModeChanged, viewerToolbar, &ViewerToolbar::setViewerMode);
  connect(this, &CommonEditorPage::viewerModeChanged, this, &CommonEditorPage::onViewerModeChanged);
  connect(viewerToolbar, &ViewerToolbar::levelAdjustmentChanged, this, &CommonEditorPage::setLevelAdjustment);
  connect(this, &CommonEditorPage::levelAdjustmentChanged, viewerToolbar, &ViewerToolbar::setLevelAdjustment);
  connect(viewerToolbar, &ViewerToolbar::needToSetFocusOnViewerArea, viewerFrame,
          [this] { viewerFrame->setFocus(); });
  viewerToolbar->connectToEditorForm();

  for (CommonSidePanel *panel : {simpleSidePanel, advancedSidePanel}) {
    if (panel == nullptr)
      continue;
    // Both panels start hidden; embedSidePanelAccordingToEditorMode then puts one of them into the
    // side layout and shows it.
    panel->hide();
    panel->page = this;
    panel->connectToEditorForm();
    connect(panel, &CommonSidePanel::switchToAdvancedModeRequested, this,
            &CommonEditorPage::onSwitchToAdvancedModeRequested);
  }

  sideLayout = new QVBoxLayout(sidePanelContainerWidget);
  sideLayout->setContentsMargins(2, 0, 3, 0);
  sideLayout->setSpacing(0);
  embedSidePanelAccordingToEditorMode();

  if (pageToolbar != nullptr) {
    auto *toolbarLayout = new QHBoxLayout(toolbarContainerWidget);
    toolbarLayout->setContentsMargins(0, 0, 0, 0);
    toolbarLayout->setSpacing(0);
    toolbarLayout->addWidget(pageToolbar);
    toolbarLayout->activate();
    pageToolbar->page = this;
    pageToolbar->connectToEditorForm();
  }

  // Check boxes take the keyboard focus by tab and by click alike.
  QQueue<QWidget *> queue;
  // Walks the widget tree breadth first without going below a check box. Widgets created after
  // this point, such as the component views of a later split, are not reached.
  queue.enqueue(this);
  while (!queue.isEmpty()) {
    QWidget *widget = queue.dequeue();
    for (QObject *child : widget->children()) {
      auto *childWidget = qobject_cast<QWidget *>(child);
      if (childWidget == nullptr)
        continue;
      if (auto *box = qobject_cast<QCheckBox *>(childWidget))
        box->setFocusPolicy(Qt::StrongFocus);
      else
        queue.enqueue(childWidget);
    }
  }

  // The forced call is needed because the requested mode equals the current one while the grid
  // does not exist yet. It comes last, since setViewerMode uses the frame layout and the viewer
  // toolbar without checking them.
  setViewerMode(viewerMode, viewerLayout, true);
}

void CommonEditorPage::connectSideButton(QWidget *view) {
  auto *zoomView = static_cast<ZoomView *>(view);
  connect(zoomView, &ZoomView::painted, this, &CommonEditorPage::drawSideButtons);
  connect(zoomView, &ZoomView::mousePressed, this, &CommonEditorPage::onSideButtonPressed);
}

// ---- Viewer modes and split layouts

void CommonEditorPage::setViewerMode(int requestedMode, int requestedLayout, Bool skipCurrentModeCheck) {
  if (mainView == nullptr)
    return;
  int layout = requestedLayout == ViewerLayoutKeep ? viewerLayout : requestedLayout;
  // A damaged setting may name a layout that does not exist: the default one stands in.
  if (layout < 0 || layout >= kViewerLayoutCount)
    layout = ViewerLayout1Plus3Bottom;
  const int n = availableViewerModeCount();
  int mode = requestedMode < 0 ? 0 : requestedMode;
  // An unknown mode keeps the current one, but that too must still fit the count. With n = 3 and
  // current mode 2, a request for 7 stays at 2; with n = 1 it ends at 0.
  if (mode > n)
    mode = viewerMode;
  int m = (mode <= 0 || mode > n) ? 0 : mode;
  // A grey image has no colour components to split, so Assist and YFreq remain and other modes
  // fall back to the single view.
  if (m != 0 && isGreyWorkingImage())
    m = (m == ViewerModeAssist || m == ViewerModeYFreq) ? m : 0;

  // The split controls are refreshed before the early return below, because their state must also
  // be right when mode and layout stay the same.
  viewerToolbar->setViewerSplitEnabled(m != 0);
  if (isCurrent() && editorForm->mainMenu() != nullptr && editorForm->mainMenu()->viewerModeMenu != nullptr) {
    editorForm->mainMenu()->viewerModeMenu->setGroupEnabled(1, m != 0);
    editorForm->mainMenu()->viewerModeMenu->setGroupEnabled(2, m != 0);
  }

  if (m == viewerMode && layout == viewerLayout && !skipCurrentModeCheck)
    return;

  const int oldMode = viewerMode;
  const int oldLayout = viewerLayout;
  // The wanted pair follows each accepted change, so a caller making a temporary switch has to
  // save and restore it, as onFreqImageAllocateFailed does.
  viewerMode = wantedViewerMode = m;
  viewerLayout = wantedViewerLayout = layout;

  // Between two split modes with the same layout the existing views can stay: the component views
  // get new modes and the grid is untouched. A forced call with an unchanged mode does not come
  // this way and rebuilds.
  if (oldMode != 0 && m != 0 && oldMode != m && layout == oldLayout && views.size() == kViewerLayoutViewCount) {
    for (int k = 1; k < kViewerLayoutViewCount; ++k)
      views[k]->setViewerMode(componentModeOfView(k), freqImageMode());
    emit viewerModeChanged(viewerMode, viewerLayout);
    return;
  }

  // Rebuild.
  viewerFrame->setUpdatesEnabled(false);
  for (ZoomView *view : qAsConst(views)) {
    // The links are cleared on the surviving main view too; otherwise it would keep pointers to
    // views about to be deleted.
    view->dependents.clear();
    if (view == mainView)
      continue;
    view->hide();
    if (viewGrid != nullptr)
      viewGrid->removeWidget(view);
    // Deletion waits for the event loop, so a view whose own signal led here is not destroyed
    // while its code is still running.
    view->deleteLater();
  }
  views.clear();
  if (viewGrid != nullptr) {
    viewGrid->removeWidget(mainView);
    delete viewGrid;
  }
  // The main view outlives the rebuild and is connected again below. Without these two
  // disconnects, each rebuild would add another call per signal.
  disconnect(mainView, &ZoomView::mouseCoordsChanged, viewerToolbar, &ViewerToolbar::updateCoordsOrSize);
  disconnect(mainView, &QWidget::customContextMenuRequested, this, &CommonEditorPage::zoomViewContextMenuRequested);

  viewGrid = new QGridLayout();
  viewGrid->setSpacing(3);
  frameLayout->setContentsMargins(1, 1, 1, 1);
  frameLayout->setSpacing(0);
  // Layout items are appended at the end, so the toolbar is taken out and added again after the
  // new grid to stay beneath it.
  frameLayout->removeWidget(viewerToolbar);
  frameLayout->addLayout(viewGrid);
  frameLayout->addWidget(viewerToolbar);
  // syncBlock goes up by one for each view of the new set: here for the main view, in the loop
  // below for the others. The same set goes to postSyncDependentViewsState once the links are
  // complete.
  ++mainView->syncBlock;

  if (m == 0) {
    views = {mainView};
    mainView->scrollBarsHidden = navigatorUnfoldedOf(editorForm);
    mainView->updateScrollBarPolicies();
    viewGrid->setColumnStretch(0, 1);
    viewGrid->setRowStretch(0, 1);
    viewGrid->addWidget(mainView, 0, 0);
  } else {
    views = {mainView};
    for (int k = 1; k < kViewerLayoutViewCount; ++k) {
      ZoomView *view = createZoomView(false);
      ++view->syncBlock;
      view->setObjectName(QString::number(k));
      view->setViewerMode(componentModeOfView(k), freqImageMode());
      views.append(view);
    }
    for (int k = 0; k < kViewerLayoutViewCount; ++k) {
      const ViewerGridCell cell = viewerLayoutCell(layout, k);
      viewGrid->addWidget(views[k], cell.row, cell.column, cell.rowSpan, cell.columnSpan);
      views[k]->scrollBarsHidden = true;
      views[k]->updateScrollBarPolicies();
      // Outside the 2x2 layout just the main view can be panned by the user; in 2x2 the views keep
      // their own panning.
      if (layout != ViewerLayout2x2)
        views[k]->setPanEnabled(k == 0);
      views[k]->show();
    }
    for (int i = 0; i < viewerLayoutRowCount(layout); ++i)
      viewGrid->setRowStretch(i, viewerLayoutRowStretch(layout, i));
    for (int i = 0; i < viewerLayoutColumnCount(layout); ++i)
      viewGrid->setColumnStretch(i, viewerLayoutColumnStretch(layout, i));
    // The button lies at the frame's left edge, where these layouts can place a component view
    // under it. That view must then paint the button and take its clicks as well. The views are
    // new on each rebuild, so the connections do not pile up.
    if (layout == ViewerLayout2x2)
      connectSideButton(views[2]);
    else if (layout == ViewerLayout1Plus3Bottom)
      connectSideButton(views[1]);
  }

  const bool grid = layout == ViewerLayout2x2;
  for (int i = 0; i < views.size(); ++i) {
    connect(views[i], &ZoomView::mouseCoordsChanged, viewerToolbar, &ViewerToolbar::updateCoordsOrSize);
    connect(views[i], &QWidget::customContextMenuRequested, this, &CommonEditorPage::zoomViewContextMenuRequested);
    for (int j = 0; j < views.size(); ++j) {
      if (i == j)
        continue;
      // Links each view to the others. In 2x2 all links copy the scroll position. In other layouts
      // component views copy it among themselves, while the main view has them follow its anchor:
      // 0 to 2 sets syncImage, scrollSyncWhenSettled and followAnchor, 1 to 2 sets copyScroll and
      // scrollSyncWhenSettled, and 2 to 0 sets nothing.
      DependentView entry;
      entry.view = views[j];
      entry.syncImage = i == 0;
      entry.copyScroll = grid || (i != 0) == (j != 0);
      entry.forceScrollSync = false;
      entry.scrollSyncWhenSettled = grid || j != 0;
      entry.followAnchor = i == 0 && !grid;
      entry.syncProgress = false;
      views[i]->dependents.append(entry);
    }
  }

  viewerFrame->setUpdatesEnabled(true);
  ZoomView::postSyncDependentViewsState(mainView, 0, views);
  emit viewerModeChanged(viewerMode, viewerLayout);
}

void CommonEditorPage::reapplyWantedViewerMode() {
  // Returns to the mode remembered before a fallback. It goes through the usual checks, so a mode
  // that still does not fit ends at 0 again and the wanted mode is overwritten.
  setViewerMode(wantedViewerMode, wantedViewerLayout, false);
}

void CommonEditorPage::updateViewerModesState() {
  if (viewerToolbar == nullptr)
    return;
  const int n = availableViewerModeCount();
  const bool notGrey = !isGreyWorkingImage();
  const bool advanced = editorForm != nullptr && editorForm->editorMode() != 0;
  ActionsMenu *menu = nullptr;
  if (isCurrent() && editorForm->mainMenu() != nullptr)
    menu = editorForm->mainMenu()->viewerModeMenu;
  // The mode count works as a threshold per group. In Advanced mode with a colour image, n = 3
  // shows RGB, YCrCb and Assist; YFreq needs 4 and the Cr and Cb pair needs 6. The grey conditions
  // must match the grey rule in setViewerMode, or a visible entry would lead to mode 0.
  const struct {
    QList<QPair<int, int>> modes;
    bool visible;
  } groups[] = {
      {modeGroup({ViewerModeRGB}), n > 1 && notGrey},
      {modeGroup({ViewerModeYCrCb}), advanced && n > 2 && notGrey},
      {modeGroup({ViewerModeYFreq}), advanced && n > 3},
      {modeGroup({ViewerModeCrFreq, ViewerModeCbFreq}), advanced && n > 5 && notGrey},
      {modeGroup({ViewerModeAssist}), n > 0},
  };
  for (const auto &group : groups) {
    viewerToolbar->setViewerModesVisible(group.modes, group.visible);
    if (menu != nullptr)
      menu->setActionsVisible(group.modes, group.visible);
  }
  viewerToolbar->setViewerModeButtonEnabled(n > 0);
}

// ---- Frequency images

void CommonEditorPage::scheduleFreqImageRequest() {
  if (mainView == nullptr || !sourceHasPixels() || !isCurrent())
    return;
  mainView->setImageUpdating(true);
  // Priority -1 places the request behind events of normal priority already waiting, so pending
  // work on the page goes first.
  QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(g_pageEventType)), -1);
}

bool CommonEditorPage::event(QEvent *e) {
  if (g_pageEventType != 0 && e->type() == static_cast<QEvent::Type>(g_pageEventType)) {
    ZITask *task = currentTask();
    // The state is checked again, since image, page or mode may have changed since posting.
    // sourceHasPixels() comes first because it also proves that task is not null before freqImage
    // is read.
    if (sourceHasPixels() && isCurrent() && isFreqViewerMode(viewerMode) && task->freqImage != nullptr)
      task->freqImage->requestFreqImage(freqImageChannelOfViewerMode(viewerMode),
                                        static_cast<FreqImage::Mode>(freqImageMode()));
    return true;
  }
  return QWidget::event(e);
}

void CommonEditorPage::onSrcFreqImageChanged(FreqImage::Channel channel, FreqImage::Mode mode,
                                             const ImageWithLevels *freqImg) {
  if (formClosed || mainView == nullptr)
    return;
  // A result for a channel or mode the page has since left is dropped, so a late calculation
  // cannot replace what the view now shows.
  if (channel != freqImageChannelOfViewerMode(viewerMode) || mode != freqImageMode())
    return;
  if (freqImg != nullptr && freqImg->hasPixels) {
    freqImageCopy.release();
    if (mayShowFreqImage()) {
      mainView->setFreqImage(freqImageCopy.hasPixels ? &freqImageCopy : freqImg);
      mainView->setImageUpdating(false);
    }
    return;
  }
  // An empty result means the store has no image for this channel. The view is cleared and a
  // calculation started, whose result arrives through this same slot.
  if (!freqImageCopy.hasPixels)
    mainView->setFreqImage(nullptr);
  ZITask *task = currentTask();
  if (!sourceHasPixels() || !isCurrent() || task->freqImage == nullptr)
    return;
  // A calculation that failed on this source (an image too small for the bands) would fail again and
  // again: the view stops waiting for it.
  if (task->freqImage->calculationFailed(channel, static_cast<FreqImage::Mode>(freqImageMode()))) {
    mainView->setImageUpdating(false);
    return;
  }
  task->freqImage->startCalculation(channel, static_cast<FreqImage::Mode>(freqImageMode()));
}

// The main view may be showing the store's own image rather than a copy, so the page vetoes the
// release of the channel and mode on display. Other images may go.
void CommonEditorPage::onFreqImageBeforeRelease(FreqImage::Channel channel, FreqImage::Mode mode, Bool &deny) {
  if (channel != FreqImage::NoChannel && channel == freqImageChannelOfViewerMode(viewerMode) &&
      mode == freqImageMode())
    deny = true;
}

void CommonEditorPage::onViewerModeChanged(int mode, int) {
  if (isFreqViewerMode(mode) && mainView != nullptr) {
    freqImageCopy.release();
    mainView->setFreqImage(nullptr);
  }
  scheduleFreqImageRequest();
}

// Falls back to the single view but puts the wanted mode and layout back afterwards, because
// setViewerMode overwrites both. reapplyWantedViewerMode can then try the split again.
void CommonEditorPage::onFreqImageAllocateFailed() {
  const int keptMode = wantedViewerMode;
  const int keptLayout = wantedViewerLayout;
  setViewerMode(0, viewerLayout, false);
  wantedViewerMode = keptMode;
  wantedViewerLayout = keptLayout;
}

void CommonEditorPage::onBGCalculationStatusChanged() {
  if (viewerToolbar != nullptr)
    viewerToolbar->setViewerModeButtonEnabled(!isBGCalculationRunning());
}

void CommonEditorPage::connectFreqImage(ZITask *task, bool doConnect) {
  if (task == nullptr || task->freqImage == nullptr)
    return;
  FreqImage *store = task->freqImage.get();
  if (!doConnect) {
    // Drops every connection from this store to this page at once. Connecting twice without this
    // step in between would run the slots twice per signal.
    disconnect(store, nullptr, this, nullptr);
    return;
  }
  connect(store, &FreqImage::freqImageChanged, this, &CommonEditorPage::onSrcFreqImageChanged);
  connect(store, &FreqImage::inProgressChanged, this, &CommonEditorPage::onBGCalculationStatusChanged);
  connect(store, &FreqImage::allocateFailed, this, &CommonEditorPage::onFreqImageAllocateFailed);
  // The connection must be direct: the slot answers through the deny reference, which the store
  // needs before its emit returns.
  connect(store, &FreqImage::beforeRelease, this, &CommonEditorPage::onFreqImageBeforeRelease, Qt::DirectConnection);
}

void CommonEditorPage::onTaskChanged(ZITask *oldTask, ZITask *newTask) {
  // All pages receive this signal, but the current one alone stops the old task's calculation.
  // Either task may be null, which connectFreqImage ignores.
  if (oldTask != nullptr && oldTask->freqImage != nullptr && isCurrent())
    oldTask->freqImage->terminateCalculation(false);
  connectFreqImage(oldTask, false);
  connectFreqImage(newTask, true);
}

// The mode is settled before the image is set, because a new grey image can force the single view.
// A changed main image also forces a rebuild and discards the frequency image, which belonged to
// the old source.
void CommonEditorPage::onSrcImageChanged(bool mainImageChanged) {
  updateViewerModesState();
  setViewerMode(viewerMode, viewerLayout, mainImageChanged);
  if (mainView == nullptr)
    return;
  const Image *image = workingImage();
  ZITask *task = currentTask();
  if (image != nullptr && image->hasPixels)
    mainView->setSrcImage(image, task->maskImage.get(), task->maskRect, !mainImageChanged);
  else
    mainView->setSrcImage(nullptr, nullptr, QRect(), false);
  if (mainImageChanged) {
    mainView->setFreqImage(nullptr);
    freqImageCopy.release();
  }
  scheduleFreqImageRequest();
}

void CommonEditorPage::onEditorFormClosed() {
  // Set on each page, current or not, so that frequency results arriving during the shutdown are
  // ignored. Stopping the task is left to the current page.
  formClosed = true;
  if (!isCurrent())
    return;
  ZITask *task = currentTask();
  if (task == nullptr)
    return;
  // The thread and the frequency calculation both get their false call before either gets the true
  // one; keep the two passes in this order.
  task->terminateThread(false);
  if (task->freqImage != nullptr)
    task->freqImage->terminateCalculation(false);
  task->terminateThread(true);
  if (task->freqImage != nullptr)
    task->freqImage->terminateCalculation(true);
}

// ---- Side area, levels, parts

void CommonEditorPage::onSwitchToAdvancedModeRequested() {
  if (editorForm != nullptr)
    editorForm->setEditorMode(1);
}

void CommonEditorPage::embedSidePanelAccordingToEditorMode() {
  if (sideLayout == nullptr)
    return;
  const bool advanced = editorForm != nullptr && editorForm->editorMode() != 0;
  // A page without an advanced panel keeps its simple one in Advanced mode. If that is missing
  // too, wanted is null and the side area stays empty.
  CommonSidePanel *wanted = advanced && advancedSidePanel != nullptr ? advancedSidePanel : simpleSidePanel;
  QLayoutItem *first = sideLayout->count() > 0 ? sideLayout->itemAt(0) : nullptr;
  QWidget *shown = first != nullptr ? first->widget() : nullptr;
  if (shown != nullptr && shown == wanted)
    return;
  sidePanelContainerWidget->setUpdatesEnabled(false);
  if (shown != nullptr) {
    // Removing a widget from a layout neither hides nor deletes it, so without this call the old
    // panel would stay visible at its last place.
    shown->hide();
    sideLayout->removeWidget(shown);
  }
  if (wanted != nullptr) {
    sideLayout->addWidget(wanted);
    wanted->show();
  }
  sidePanelContainerWidget->setUpdatesEnabled(true);
}

void CommonEditorPage::setLevelAdjustment(int value) {
  // The toolbar both sends and receives this value, so the equality test is what ends the round
  // trip between it and the page.
  if (value == levelAdjustment)
    return;
  levelAdjustment = value;
  if (mainView != nullptr)
    mainView->setLevelAdjustment(value);
  emit levelAdjustmentChanged(value);
}

// parts is a bit mask: 1 page toolbar, 2 main view, 4 viewer toolbar, 8 both side panels. For
// example, 9 switches the page toolbar and the side panels. Parts the page does not have are
// skipped.
void CommonEditorPage::setPartsEnabled(int parts, bool enabled) {
  if ((parts & 1) && pageToolbar != nullptr)
    pageToolbar->setEnabled(enabled);
  if ((parts & 2) && mainView != nullptr)
    mainView->setEnabled(enabled);
  if ((parts & 4) && viewerToolbar != nullptr)
    viewerToolbar->setEnabled(enabled);
  if (parts & 8) {
    if (simpleSidePanel != nullptr)
      simpleSidePanel->setEnabled(enabled);
    if (advancedSidePanel != nullptr)
      advancedSidePanel->setEnabled(enabled);
  }
}

// ---- Resize watch

void CommonEditorPage::resizeEvent(QResizeEvent *e) {
  // The first resize event starts the watch and later ones leave the timer running.
  // onResizeFinished thus runs once per drag, at the first 100 ms tick that finds no mouse button
  // held.
  if (!resizing) {
    resizeWatchTimer.start();
    resizing = true;
  }
  QWidget::resizeEvent(e);
  if (mainView != nullptr)
    mainView->syncDependentViews();
  // Turning updates off and on makes Qt repaint the frame and its children in full, not just the
  // newly exposed area. The side button's place can depend on the frame height, so its old picture
  // has to go.
  viewerFrame->setUpdatesEnabled(false);
  viewerFrame->setUpdatesEnabled(true);
  viewerFrame->update();
}

void CommonEditorPage::resizeWatchTimerTimeout() {
  if (isMouseButtonHeld())
    return;
  resizing = false;
  resizeWatchTimer.stop();
  onResizeFinished();
}

// ---- Navigator side button

void CommonEditorPage::sideButtonPixmap(QPixmap &pixmap, QRect &rect) {
  QPixmap icon = sideButtonIcon, filler = sideButtonFiller, top = sideButtonTop, bottom = sideButtonBottom;
  const double r = icon.isNull() ? 1.0 : icon.devicePixelRatio();
  // The pieces are joined in device pixels, so their ratio is set to 1 on these local copies; the
  // stored pixmaps keep theirs. The finished pixmap gets the icon's ratio back below.
  for (QPixmap *piece : {&icon, &filler, &top, &bottom})
    piece->setDevicePixelRatio(1);
  SideButtonGeometryInput in;
  in.navigatorHeight = navigatorHeightOf(editorForm);
  in.pixelRatio = r;
  in.iconSize = icon.size();
  in.topSize = top.size();
  in.bottomSize = bottom.size();
  in.frameHeight = viewerFrame->height();
  in.toolbarHeight = viewerToolbar != nullptr ? viewerToolbar->height() : 0;
  in.navigatorPosition = globalOptions != nullptr ? globalOptions->m_navigatorPosition : 1;
  const SideButtonGeometry g = sideButtonGeometry(in);

  // At least one pixel each way keeps the pixmap valid for the painter even when the icon could
  // not be loaded.
  pixmap = QPixmap(std::max(1, icon.width()), std::max(1, g.deviceHeight));
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    const int iconEnd = g.iconY + icon.height();
    for (int y = top.height(); y < g.deviceHeight - bottom.height(); ++y)
      if ((y < g.iconY || y >= iconEnd) && !filler.isNull())
        painter.drawPixmap(0, y, filler);
    painter.drawPixmap(0, 0, top);
    painter.drawPixmap(0, g.deviceHeight - bottom.height(), bottom);
    painter.drawPixmap(0, g.iconY, icon);
  }
  pixmap.setDevicePixelRatio(r);
  rect = g.rect;
}

void CommonEditorPage::drawSideButtons(QWidget *widget) {
  if (widget == nullptr || mainView == nullptr || editorForm == nullptr)
    return;
  const Image *image = workingImage();
  if (image == nullptr || !image->hasPixels || !navigatorReadyOf(editorForm))
    return;
  QPixmap pixmap;
  QRect rect;
  sideButtonPixmap(pixmap, rect);
  QWidget *target = widget;
  QRect place = rect;
  if (auto *view = qobject_cast<ZoomView *>(widget)) {
    target = view->viewport();
    // The rectangle is in frame coordinates while a zoom view paints on its viewport, so the
    // corner is mapped there. Views sharing the button each draw the part that falls inside them.
    // mapFrom needs the viewport to be a descendant of the frame.
    place.moveTopLeft(target->mapFrom(viewerFrame, rect.topLeft()));
  }
  // Qt lets a painter work on a widget just during its paint event, so the painted signals must
  // reach this slot directly from there.
  QPainter painter(target);
  if (globalOptions != nullptr && globalOptions->m_colorTheme == 1)
    painter.setOpacity(0.65);
  painter.drawPixmap(place.topLeft(), pixmap);
}

// Uses the same conditions and geometry as drawSideButtons, so a button that is not drawn cannot
// be hit. The test uses global coordinates, which makes it independent of the widget pressed.
// handled is left untouched on a miss.
void CommonEditorPage::onSideButtonPressed(QWidget *, QMouseEvent *e, bool &handled) {
  if (editorForm == nullptr || e == nullptr)
    return;
  const Image *image = workingImage();
  if (image == nullptr || !image->hasPixels || !navigatorReadyOf(editorForm))
    return;
  QPixmap pixmap;
  QRect rect;
  sideButtonPixmap(pixmap, rect);
  if (rect.contains(viewerFrame->mapFromGlobal(e->globalPos()))) {
    editorForm->toggleNavigator();
    handled = true;
  }
}

// ---- The plain pages

InputPage::InputPage(QWidget *parent) : CommonEditorPage(parent), DPIReady(this) {
  // The constructor sets little more than the name; the page has no zoom view or window link until
  // initPage is called.
  setObjectName(QStringLiteral("inputPage"));
}

OutputPage::OutputPage(QWidget *parent) : CommonEditorPage(parent) {
  setObjectName(QStringLiteral("outputPage"));
}
