// The plug-in's editor window.
#include "ui/editor/FiltrationTaskEditorForm.h"

#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/ProgramVersion.h"
#include "host/core/SettingsAccess.h"
#include "host/core/ZoltImageOptions.h"
#include "host/ui/ActionSetupDialog.h"
#include "host/ui/WindowRecords.h"
#include "task/CustomEventType.h"
#include "task/ZITask.h"
#include "ui/editor/EditorDialogs.h"
#include "ui/editor/EditorStartupChecks.h"
#include "ui/editor/MainMenu.h"
#include "ui/viewer/NavigatorSidePanel.h"
#include "ui/viewer/ZoomView.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/ModalHooks.h"
#include "ui/widgets/WindowUtilities.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSizeGrip>
#include <QTextEdit>
#include <QTimer>

namespace {

// Runs the editor window around one task at a time: it builds menus, tabs and pages, hands tasks
// over, and keeps menu, navigator and pages agreed on zoom, viewer mode and layout. Setup order
// matters: the pages are initialised before the task is handed over, and their saved viewer modes
// return after it. Switching tabs moves the signal connections from the old page to the new one.
// Work that has to wait for the event loop is posted to the window as custom events, whose type
// numbers are kept here and told apart in `event`. Apply and cancel both end in closing the
// window; the task's `applied` flag is the difference.
int g_menuCleanUpEvent = 0;
int g_pageUpdatesOnEvent = 0;
int g_fitEvent = 0;
int g_startupChecksEvent = 0;

constexpr const char *kEditorModeKey = "AdvancedControlsMode";
constexpr const char *kGeometryKey = "JobWin";
// The delay of the menu's Apply: the menu closes before the window does.
constexpr int kDelayedApplyMs = 200;
constexpr int kButtonMinimumWidth = 90;
// How often the start-up checks look again whether the window is idle: soon enough to follow the last
// box at once as a user sees it.
constexpr int kStartupChecksRetryMs = 100;

// The main view's key handlers are protected; the window hands keys on as the view's own handler would get them.
struct ViewKeys : ZoomView {
  // Naming the protected handler through the derived struct is what makes it accessible; the
  // result is a pointer to the inherited member, so it can be called on a plain `ZoomView`. The
  // call stays virtual and reaches the view's own override.
  static void press(ZoomView *view, QKeyEvent *e) { (view->*(&ViewKeys::keyPressEvent))(e); }
  static void release(ZoomView *view, QKeyEvent *e) { (view->*(&ViewKeys::keyReleaseEvent))(e); }
};

bool hasPixels(const Image *image) {
  return image != nullptr && image->width > 0 && image->height > 0;
}

bool isTextInput(const QWidget *widget) {
  if (widget == nullptr)
    return false;
  if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget) ||
      qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QTextEdit *>(widget))
    return true;
  const auto *combo = qobject_cast<const QComboBox *>(widget);
  // A combo box that only offers a list takes no typed text, so its Return stays with the window.
  return combo != nullptr && combo->isEditable();
}

bool isReturnKey(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

FiltrationTaskEditorForm::FiltrationTaskEditorForm(QWidget *parent, ZITask *task, int flags)
    : BaseFiltrationTaskEditorForm(parent, task, flags) {
  // 2.
  setupUi(this);
  thumbsWidget->hide();
  // 3.
  setWindowFlags(windowFlags() & ~Qt::WindowMinimizeButtonHint & ~Qt::WindowFullscreenButtonHint);
  // 4.
  registerCustomEventType(&g_menuCleanUpEvent);
  // The types have to be registered before anything is posted with them; the constructor itself
  // posts the menu clean-up further down.
  registerCustomEventType(&g_pageUpdatesOnEvent);
  registerCustomEventType(&g_fitEvent);
  registerCustomEventType(&g_startupChecksEvent);
  // 5. Message boxes raised while the pages are set up take this window as parent.
  QWidget *const previousWindow = currentEditorWindow;
  currentEditorWindow = this;
  // 6.
  auto *gripLayout = new QGridLayout(gripWidget);
  gripLayout->setContentsMargins(0, 0, 0, 0);
  m_sizeGrip = new QSizeGrip(gripWidget);
  gripLayout->addWidget(m_sizeGrip, 0, 0, Qt::AlignRight | Qt::AlignBottom);
  m_sizeGrip->show();
  // 7.
  m_mainMenu = Zolt8Space::Ui::filtrationTaskEditorForm::mainMenu;
  m_mainMenu->createMenus();
  m_mainMenu->assembleMenuBar();
  // 8.
  QMargins tabMargins = tabsWidget->contentsMargins();
  tabMargins.setTop(tabMargins.top() + 4);
  tabsWidget->setContentsMargins(tabMargins);
  modeTabs->setIconSize(QSize(modeTabs->iconSize().width(), modeTabs->iconSize().height() + 2));
  // 9. The host supplies the input and takes the output: only the two working tabs stay.
  m_pages[1] = profilePage;
  m_pages[2] = previewPage;
  modeTabs->removeTab(0);
  // `removeTab` takes the page out of the tabs but leaves the widget alive, hence the explicit
  // delete.
  delete inputPage;
  inputPage = nullptr;
  // The first removal moved the other tabs down by one: the output page, at index 3 before, is now
  // at 2.
  modeTabs->removeTab(2);
  delete outputPage;
  outputPage = nullptr;
  // Set by hand, because the tab signal is connected only further down and the removals above do
  // not reach the switch handler. The handled index names the tab whose page is wired up, the
  // current index the one that other methods look up.
  m_handledTabIndex = modeTabs->currentIndex();
  m_currentTabIndex = modeTabs->currentIndex();
  // 10.
  connect(m_mainMenu->navigatorTopLeftAction, &QAction::triggered, this,
          &FiltrationTaskEditorForm::onNavigatorPositionChangedFromMenu);
  connect(m_mainMenu->navigatorBottomLeftAction, &QAction::triggered, this,
          &FiltrationTaskEditorForm::onNavigatorPositionChangedFromMenu);
  connect(m_mainMenu->showNavigatorAction, &QAction::triggered, this, &FiltrationTaskEditorForm::toggleNavigator);
  connect(m_mainMenu->applyAction, &QAction::triggered, this, &FiltrationTaskEditorForm::applyPluginDelayed);
  connect(m_mainMenu, &MainMenu::zoomIndexChanged, this, &FiltrationTaskEditorForm::onZoomIndexChangedInMainMenu);
  connect(m_mainMenu, &MainMenu::viewerModeChanged, this, &FiltrationTaskEditorForm::onViewerModeChangedInMainMenu);
  connect(m_mainMenu->nextSplitModeAction, &QAction::triggered, this, &FiltrationTaskEditorForm::onNextLayout);
  connect(m_mainMenu->prevSplitModeAction, &QAction::triggered, this, &FiltrationTaskEditorForm::onPrevLayout);
  connect(applyButton, &QPushButton::clicked, this, &FiltrationTaskEditorForm::applyPlugin);
  connect(cancelButton, &QPushButton::clicked, this, &FiltrationTaskEditorForm::cancelPlugin);
  // 11.
  actionSetupButton->show();
  actionSetupButton->setEnabled(false);
  // 12.
  connect(modeTabs, &QTabWidget::currentChanged, this, &FiltrationTaskEditorForm::onModeTabsCurrentChanged);
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &FiltrationTaskEditorForm::onStylistStyleChanged);
  // 13.
  const QMargins central = centralHorizontalLayout->contentsMargins();
  // Keeps the window from shrinking below the editor area: margins of 9 above and below around a
  // minimum of 400 give 418.
  centralWidget()->setMinimumHeight(central.top() + editorWidget->minimumHeight() + central.bottom());
  // 14.
  m_navigator = new NavigatorSidePanel(this);
  // 15.
  bool first = true;
  for (CommonEditorPage *page : m_pages) {
    if (page == nullptr)
      continue;
    page->initPage(this);
    // The first page with a main view gets the focus and the navigator; later pages must not take
    // them away.
    if (first && page->mainView != nullptr) {
      page->mainView->setFocus();
      m_navigator->setZoomView(page->mainView);
      first = false;
    }
  }
  // 16.
  connect(m_navigator, &NavigatorSidePanel::unfoldStateChanged, this,
          &FiltrationTaskEditorForm::onNavigatorUnfoldStateChanged);
  connect(m_navigator, &NavigatorSidePanel::positionChanged, this,
          &FiltrationTaskEditorForm::onNavigatorPositionChangedFromNavigator);
  m_mainMenu->showNavigatorAction->setChecked(m_navigator->unfolded);
  // Called directly to bring the menu mark in line with the stored option.
  onNavigatorPositionChangedFromNavigator();
  // 17.
  connectPage(pageOfTab(m_handledTabIndex));
  // 18. Every page has made its menu connections by the time this arrives.
  QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(g_menuCleanUpEvent)));
  // 19.
  qApp->installEventFilter(this);
  // 20. The whole hand-over runs, from no task to this one.
  m_task = nullptr;
  // With `m_task` cleared, `setTask` finds no outgoing task. Otherwise it would take this same
  // task for the old one and end a function that is already running in its thread.
  setTask(task);
  // 21.
  for (CommonEditorPage *page : m_pages) {
    if (page != nullptr)
      page->restoreViewerMode();
  }
  // 22. Any non-zero value is Advanced.
  setEditorMode(readSettingInt(userSettings, kEditorModeKey, 0) != 0 ? 1 : 0);
  // 23. Nothing refuses a switch; the signal is there for receivers that would.
  connect(modeTabs, &LockableTabWidget::currentChanging, this, &BaseFiltrationTaskEditorForm::currentViewIndexChanging);
  // 24.
  updateServices().clearBenchmarkFrameFlag();
  // 25.
  if (!updateServices().hasChecker())
    updateServices().createChecker();
  // 26.
  currentEditorWindow = previousWindow;
}

FiltrationTaskEditorForm::~FiltrationTaskEditorForm() {
  // The filter sits on the application, so without this line events of other widgets would go on
  // arriving while the window is torn down.
  qApp->removeEventFilter(this);
  // The base puts the system look back when it goes, after this part is gone: no slot of ours may run.
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    disconnect(stylist, nullptr, this, nullptr);
  writeSettingInt(userSettings, kEditorModeKey, m_editorMode != 0 ? 1 : 0);
  for (CommonEditorPage *page : m_pages) {
    if (page != nullptr)
      page->saveViewerMode();
  }
  // Deleted ahead of the base destructor, which removes the child widgets, because the navigator
  // was given the main view of one of those pages.
  delete m_navigator;
  m_navigator = nullptr;
  updateServices().deleteChecker();
  saveWindowGeometry(userSettings, kGeometryKey, this, 1.0, 1.0);
}

// The number is 0 until a window's constructor has registered the type.
int FiltrationTaskEditorForm::menuCleanUpEventType() {
  return g_menuCleanUpEvent;
}

int FiltrationTaskEditorForm::startupChecksEventType() {
  return g_startupChecksEvent;
}

CommonEditorPage *FiltrationTaskEditorForm::page(int slot) const {
  return slot >= 0 && slot < kPageSlots ? m_pages[slot] : nullptr;
}

// Tabs and page slots are numbered differently: tab 0 shows the profile page, which sits in slot
// 1. A tab index therefore goes through `m_tabToPage`, while `page` takes a slot. An index out of
// range, such as the -1 of an empty tab widget, gives null.
CommonEditorPage *FiltrationTaskEditorForm::pageOfTab(int tab) const {
  return tab >= 0 && tab < kTabCount ? m_pages[m_tabToPage[tab]] : nullptr;
}

// A frame index out of range, a missing frame and a frame with a zero side all count as no image,
// so callers need this one test only.
bool FiltrationTaskEditorForm::workingImageHasPixels() const {
  if (m_task == nullptr || m_task->currentFrameIndex < 0 || m_task->currentFrameIndex >= ZITask::kFrameSlots)
    return false;
  return hasPixels(m_task->frames[m_task->currentFrameIndex]);
}

// ---- task

void FiltrationTaskEditorForm::connectTask(ZITask *task, bool doConnect) {
  if (task == nullptr)
    return;
  if (!doConnect) {
    // A null signal cuts every connection from the task to this window, so a connection added
    // below needs no counterpart here. The frequency image is a sender of its own and is cut
    // separately.
    disconnect(task, nullptr, this, nullptr);
    if (task->freqImage)
      disconnect(task->freqImage.get(), nullptr, this, nullptr);
    return;
  }
  connect(task, &ZITask::threadCreated, this, &FiltrationTaskEditorForm::updateControlsState);
  connect(task, &ZITask::threadDestroyed, this, &FiltrationTaskEditorForm::updateControlsState);
  // Queued, because the slot opens a modal question: it runs from the event loop, after the
  // allocating code has returned.
  if (task->freqImage)
    connect(task->freqImage.get(), &FreqImage::allocateFailed, this,
            &FiltrationTaskEditorForm::onFreqImageAllocateFailed, Qt::QueuedConnection);
  connect(task, &ZITask::workingImageChanged, this, &FiltrationTaskEditorForm::onTaskWorkingImageChanged);
  connect(task, &ZITask::scanTypeChanged, this, &FiltrationTaskEditorForm::onTaskScanTypeChanged);
  connect(task, &ZITask::gammaChanged, this, &FiltrationTaskEditorForm::onTaskGammaChanged);
  connect(task, &ZITask::presetVariantActivated, this, &FiltrationTaskEditorForm::onPresetVariantIndexChanged);
  connect(task, &ZITask::presetVariantRemoved, this, &FiltrationTaskEditorForm::onPresetVariantIndexChanged);
}

// The old task is stopped and disconnected before the base takes the new one, so that a late
// signal of the old task cannot change controls that already belong to the new task. The new task
// is connected only once `m_task` has been handed over. Null is accepted and leaves the window
// without a task.
void FiltrationTaskEditorForm::setTask(ZITask *task) {
  if (ZITask *old = m_task) {
    if (old->thread != nullptr && !old->thread->isFinished() && old->currentFunction() != 0)
      old->terminateThread(true);
    connectTask(old, false);
  }
  BaseFiltrationTaskEditorForm::setTask(task);
  connectTask(task, true);
  // The Apply button names the active variant, so its text has to follow the task at once and not
  // only at the next variant signal.
  if (task != nullptr)
    onPresetVariantIndexChanged(task);
}

// ---- pages and tabs

int FiltrationTaskEditorForm::currentPageIndex() {
  return m_currentTabIndex >= 0 && m_currentTabIndex < kTabCount ? m_tabToPage[m_currentTabIndex] : -1;
}

// Takes a slot, not a tab. A slot whose table entry is negative has no tab and is ignored. The
// rest of the switch follows from the tab widget's signal, in `onModeTabsCurrentChanged`.
void FiltrationTaskEditorForm::setCurrentPage(int page) {
  if (page < 0 || page >= kPageSlots || m_pageToTab[page] < 0)
    return;
  modeTabs->setCurrentIndex(m_pageToTab[page]);
}

// Asks the tab widget itself, since `m_currentTabIndex` lags behind during a switch.
bool FiltrationTaskEditorForm::isCurrentPage(CommonEditorPage *page) {
  return page != nullptr && page == pageOfTab(modeTabs->currentIndex());
}

ZoomView *FiltrationTaskEditorForm::currentMainZoomView() {
  CommonEditorPage *page = pageOfTab(m_currentTabIndex);
  return page != nullptr ? page->mainView : nullptr;
}

// The result is in screen coordinates, not relative to the window; 0 stands for no page.
int FiltrationTaskEditorForm::currentSidePanelLeft() {
  CommonEditorPage *page = pageOfTab(m_currentTabIndex);
  if (page == nullptr)
    return 0;
  return page->sidePanelContainerWidget->mapToGlobal(QPoint(0, 0)).x();
}

// Ties the zoom entries of the menu to the one page in view. Each call needs its `disconnectPage`
// before the next page is connected, or a single menu click would zoom a hidden page as well.
void FiltrationTaskEditorForm::connectPage(CommonEditorPage *page) {
  if (page == nullptr || page->mainView == nullptr)
    return;
  ZoomView *view = page->mainView;
  connect(view, &ZoomView::zoomIndexChanged, this, &FiltrationTaskEditorForm::onZoomIndexChangedOnPage);
  connect(m_mainMenu->zoomFitAction, &QAction::triggered, view, qOverload<>(&ZoomView::zoomFit));
  connect(m_mainMenu->zoomInAction, &QAction::triggered, view, &ZoomView::zoomIn);
  connect(m_mainMenu->zoomOutAction, &QAction::triggered, view, &ZoomView::zoomOut);
  connect(page, &CommonEditorPage::viewerModeChanged, this, &FiltrationTaskEditorForm::onViewerModeChangedOnPage);
}

// Has to mirror `connectPage` entry by entry: a connection missing here would be made once more at
// each return to the tab and its slot would then run several times.
void FiltrationTaskEditorForm::disconnectPage(CommonEditorPage *page) {
  if (page == nullptr || page->mainView == nullptr)
    return;
  ZoomView *view = page->mainView;
  disconnect(view, &ZoomView::zoomIndexChanged, this, &FiltrationTaskEditorForm::onZoomIndexChangedOnPage);
  disconnect(m_mainMenu->zoomFitAction, &QAction::triggered, view, qOverload<>(&ZoomView::zoomFit));
  disconnect(m_mainMenu->zoomInAction, &QAction::triggered, view, &ZoomView::zoomIn);
  disconnect(m_mainMenu->zoomOutAction, &QAction::triggered, view, &ZoomView::zoomOut);
  disconnect(page, &CommonEditorPage::viewerModeChanged, this, &FiltrationTaskEditorForm::onViewerModeChangedOnPage);
}

// Moves everything that follows the shown page from the old page to the new one.
// `m_handledTabIndex` still names the old page at the start and is advanced only after the old
// page has been used. The argument is ignored and the index read from the tab widget, so the page
// on show is the one that gets connected.
void FiltrationTaskEditorForm::onModeTabsCurrentChanged(int) {
  CommonEditorPage *oldPage = pageOfTab(m_handledTabIndex);
  const int newIndex = modeTabs->currentIndex();
  CommonEditorPage *newPage = pageOfTab(newIndex);
  if (newPage == nullptr)
    return;
  m_previousMainView = oldPage != nullptr ? oldPage->mainView : nullptr;
  // Painting stays off until the event posted below arrives, so the page is not drawn while its
  // scroll position, level and mode are still being brought in line.
  newPage->setUpdatesEnabled(false);
  disconnectPage(oldPage);
  connectPage(newPage);
  if (oldPage != nullptr)
    newPage->setLevelAdjustment(oldPage->levelAdjustment);
  ZoomView *newView = newPage->mainView;
  if (workingImageHasPixels() && newView != nullptr) {
    newView->syncScrollPosition(m_previousMainView, 0);
    ZoomView::postSyncDependentViewsState(newView, 1, {});
  }
  m_navigator->setZoomView(newView);
  // Mode 0 hides the scroll bars while the navigator is unfolded. `onNavigatorUnfoldStateChanged`
  // applies the same rule, so change both together.
  if (newPage->viewerMode == 0 && newView != nullptr) {
    newView->scrollBarsHidden = m_navigator->unfolded;
    newView->updateScrollBarPolicies();
  }
  QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(g_pageUpdatesOnEvent)));
  m_handledTabIndex = newIndex;
  if (newView != nullptr)
    newView->setFocus();
  // From here on lookups through `m_currentTabIndex` find the new page; the mode call at the end
  // and the pending updates event both depend on that.
  m_currentTabIndex = modeTabs->currentIndex();
  m_mainMenu->setMenuAvailable(m_mainMenu->viewerModeMenu,
                             workingImageHasPixels() && newPage->availableViewerModeCount() > 0);
  // The block count brackets both marks, and the direct call below then applies mode and layout
  // together. The second argument picks the group: 0 for the mode, 1 for the layout.
  ++m_mainMenu->viewerModeMenu->signalBlockCount;
  m_mainMenu->viewerModeMenu->setCurrentAction(newPage->viewerMode, 0);
  m_mainMenu->viewerModeMenu->setCurrentAction(newPage->viewerLayout, 1);
  --m_mainMenu->viewerModeMenu->signalBlockCount;
  onViewerModeChangedInMainMenu(newPage->viewerMode, newPage->viewerLayout);
  emit currentViewIndexChanged();
}

// ---- zoom, viewer mode, layout

void FiltrationTaskEditorForm::onZoomIndexChangedOnPage(int zoomIndex) {
  m_mainMenu->zoomMenu->setCurrentAction(zoomIndex, 0);
  // Zoom indices run from 0 to the count less one: with 10 steps, index 9 switches off zooming in
  // and index 0 zooming out.
  m_mainMenu->zoomInAction->setEnabled(zoomIndex < ZoomView::zoomCount() - 1);
  m_mainMenu->zoomOutAction->setEnabled(zoomIndex > 0);
}

void FiltrationTaskEditorForm::onZoomIndexChangedInMainMenu(int zoomIndex) {
  ZoomView *current = currentMainZoomView();
  if (current == nullptr)
    return;
  current->changeZoom(zoomIndex);
  // The other pages copy the zoom now, so that a later tab switch shows the same scale.
  for (CommonEditorPage *page : m_pages) {
    if (page != nullptr && page->mainView != nullptr && page->mainView != current)
      page->mainView->takeZoomFrom(current);
  }
}

void FiltrationTaskEditorForm::onViewerModeChangedOnPage(int viewerMode, int viewerLayout) {
  ++m_mainMenu->viewerModeMenu->signalBlockCount;
  m_mainMenu->viewerModeMenu->setCurrentAction(viewerMode, 0);
  m_mainMenu->viewerModeMenu->setCurrentAction(viewerLayout, 1);
  --m_mainMenu->viewerModeMenu->signalBlockCount;
  // The menu now carries the page's values; this call passes the layout on to the other pages as
  // well.
  onViewerModeChangedInMainMenu(viewerMode, viewerLayout);
}

// The layout is shared, the mode belongs to each page. If the current page goes to mode 2 with
// layout 0 while another page is at mode 1 with layout 1, that other page ends at mode 1 with
// layout 0.
void FiltrationTaskEditorForm::onViewerModeChangedInMainMenu(int viewerMode, int viewerLayout) {
  CommonEditorPage *current = pageOfTab(m_currentTabIndex);
  for (CommonEditorPage *page : m_pages) {
    if (page == nullptr)
      continue;
    if (page == current)
      page->setViewerMode(viewerMode, viewerLayout, false);
    else
      page->setViewerMode(page->viewerMode, viewerLayout, false);
  }
  if (current != nullptr)
    m_navigator->setZoomView(current->mainView);
}

void FiltrationTaskEditorForm::onNextLayout() {
  // Layouts run from 0 to 2 and wrap: from 2, (2 + 1) % 3 gives 0. Only the menu is changed here;
  // the pages follow through its `viewerModeChanged` signal.
  if (CommonEditorPage *page = pageOfTab(m_currentTabIndex))
    m_mainMenu->viewerModeMenu->setCurrentAction((page->viewerLayout + 1) % 3, 1);
}

void FiltrationTaskEditorForm::onPrevLayout() {
  // Adding 2 steps back by one without going negative: from 0 it gives 2, whereas (0 - 1) % 3
  // would be -1 in C++.
  if (CommonEditorPage *page = pageOfTab(m_currentTabIndex))
    m_mainMenu->viewerModeMenu->setCurrentAction((page->viewerLayout + 2) % 3, 1);
}

// ---- apply and cancel

void FiltrationTaskEditorForm::applyPlugin() {
  if (isTuningAssistUsed())
    return;
  // Has to be set before the window closes, as a cancelled window closes in the same way with the
  // flag untouched.
  if (m_task != nullptr)
    m_task->applied = true;
  close();
}

void FiltrationTaskEditorForm::applyPluginDelayed() {
  // The window is the timer's context object, so the call is dropped if the window is gone before
  // the delay ends.
  QTimer::singleShot(kDelayedApplyMs, this, &FiltrationTaskEditorForm::applyPlugin);
}

void FiltrationTaskEditorForm::cancelPlugin() {
  close();
}

void FiltrationTaskEditorForm::actionSetupButtonClicked() {
  if (m_task == nullptr)
    return;
  ActionSetupDialog dialog(m_task, this);
  execModalDialog(dialog);
}

// Counts only fields inside this window; one in another window does not hold back the window's
// keys.
bool FiltrationTaskEditorForm::textInputHasFocus() const {
  QWidget *focus = QApplication::focusWidget();
  return isTextInput(focus) && isAncestorOf(focus);
}

void FiltrationTaskEditorForm::keyPressEvent(QKeyEvent *e) {
  // The mask leaves out the keypad modifier, so Enter on the keypad counts as a plain key too.
  const bool plain = (e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                        Qt::MetaModifier)) == 0;
  if (plain && isReturnKey(e->key()) && applyButton->isEnabled()) {
    // A text field's Return is its own; it reaches the window only as an ignored key.
    if (textInputHasFocus()) {
      e->accept();
      return;
    }
    // Follows the same steps as `applyPlugin`. The key is accepted even when the tuning assist
    // holds the apply back, so it does not travel on to a parent.
    if (!isTuningAssistUsed()) {
      if (m_task != nullptr)
        m_task->applied = true;
      close();
    }
    e->accept();
    return;
  }
  // `updateControlsState` disables Cancel while a task function keeps the window busy, so Escape
  // cannot close it then and goes to the main view like other keys.
  if (plain && e->key() == Qt::Key_Escape && cancelButton->isEnabled()) {
    close();
    e->accept();
    return;
  }
  if (ZoomView *view = currentMainZoomView())
    ViewKeys::press(view, e);
}

void FiltrationTaskEditorForm::keyReleaseEvent(QKeyEvent *e) {
  if (ZoomView *view = currentMainZoomView())
    ViewKeys::release(view, e);
}

// ---- controls

void FiltrationTaskEditorForm::updateControlsState() {
  const bool image = workingImageHasPixels();
  const bool profile = m_task != nullptr && m_task->profile != nullptr && m_task->profile->built != 0;
  const int function = m_task != nullptr ? m_task->currentFunction() : 0;
  // A running thread does not always lock the window: functions 0 and 1 leave it usable. Any other
  // function in an unfinished thread disables the tabs, the menu and both buttons.
  const bool idle = m_task == nullptr || m_task->thread == nullptr || m_task->thread->isFinished() ||
                    function == 0 || function == 1;
  const bool rendered = m_task != nullptr && m_task->output.isRendered();
  for (CommonEditorPage *page : m_pages) {
    if (page != nullptr)
      page->setPartsEnabled(4, image);
  }
  if (idle) {
    if (!modeTabs->isEnabled()) {
      modeTabs->setEnabled(true);
      if (QWidget *current = modeTabs->currentWidget()) {
        current->hide();
        current->show();
      }
      // Widgets inside a disabled tab widget cannot keep the keyboard focus, so it is handed back
      // to the main view.
      if (ZoomView *view = currentMainZoomView())
        view->setFocus();
    }
    for (int tab = 0; tab < kTabCount; ++tab) {
      const int slot = m_tabToPage[tab];
      // Slot 1 needs an image, slots from 2 up also a built profile: with an image but no profile
      // the profile tab is open and the preview tab is not.
      const bool enabled = slot == 0 || (slot == 1 && image) || (slot >= 2 && image && profile);
      // The current tab is left before it is disabled, for the nearest enabled one to its left.
      // This works because the loop runs from left to right, so those tabs already have their new
      // state. When the profile is lost while preview is shown, tab 1 gives way to tab 0. With no
      // enabled tab to the left the index stays.
      if (!enabled && tab == modeTabs->currentIndex()) {
        for (int left = tab - 1; left >= 0; --left) {
          if (modeTabs->isTabEnabled(left)) {
            modeTabs->setCurrentIndex(left);
            break;
          }
        }
      }
      modeTabs->setTabEnabled(tab, enabled);
    }
  } else {
    modeTabs->setEnabled(false);
  }
  m_mainMenu->setEnabled(idle);
  // The Return key obeys the same conditions, because `keyPressEvent` tests the button's enabled
  // state.
  const bool apply = idle && profile && image && !rendered;
  applyButton->setEnabled(apply);
  m_mainMenu->applyAction->setEnabled(apply);
  cancelButton->setEnabled(idle);
  BaseFiltrationTaskEditorForm::updateControlsState();
}

void FiltrationTaskEditorForm::emitSrcImageChanged(bool mainImageChanged) {
  BaseFiltrationTaskEditorForm::emitSrcImageChanged(mainImageChanged);
  // An empty extra and -1 take any earlier addition out of the title.
  updateWindowTitle(QString(), -1);
  if (!mainImageChanged || !workingImageHasPixels() || globalOptions == nullptr || !globalOptions->m_autoZoomToFit)
    return;
  // While the view index is pending the fit is posted, so that it acts on the page current when
  // the event arrives. `event` repeats the tests, as image and option may have changed by then.
  if (m_viewIndexPending) {
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(g_fitEvent)));
  } else if (ZoomView *view = currentMainZoomView()) {
    view->zoomFit(true);
  }
}

void FiltrationTaskEditorForm::onTaskWorkingImageChanged() {
  // With `false` the zoom is left alone; the scan type and gamma slots pass `true` and so may
  // refit it.
  emitSrcImageChanged(false);
}

void FiltrationTaskEditorForm::onTaskScanTypeChanged() {
  emitSrcImageChanged(true);
}

void FiltrationTaskEditorForm::onTaskGammaChanged() {
  emitSrcImageChanged(true);
}

void FiltrationTaskEditorForm::onPresetVariantIndexChanged(ZITask *task) {
  if (task == nullptr)
    return;
  // The variant is named only when there are at least two. The placeholder carries its own
  // spacing, so one translated text serves both cases: "Apply%1" becomes "Apply" or, for a short
  // name B, "Apply (B)", and the tool tip reads "settings and return" or "settings (name) and
  // return".
  if (task->variantCount < 2 || task->currentVariant == nullptr) {
    applyButton->setText(tr("Apply%1").arg(QString()));
    applyButton->setToolTip(tr("Apply changed filter settings%1and return").arg(QStringLiteral(" ")));
    return;
  }
  const PresetVariant &variant = *task->currentVariant;
  applyButton->setText(tr("Apply%1").arg(QStringLiteral(" (") + variant.shortName() + QStringLiteral(")")));
  applyButton->setToolTip(tr("Apply changed filter settings%1and return")
                              .arg(QStringLiteral(" (") + variant.fullName(false).toLower() + QStringLiteral(") ")));
}

void FiltrationTaskEditorForm::onFreqImageAllocateFailed() {
  const int answer = askConfirmationWithButtons(
      "Zolt Image failed to allocate memory required to switch to a frequency viewer mode.\n\nShould Zolt Image "
      "retry the attempt?",
      QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry);
  // Any other answer, closing the box included, leaves the page in the mode it has. A retry
  // concerns the page current now, which may differ from the one that failed.
  if (answer != QMessageBox::Retry)
    return;
  if (CommonEditorPage *page = pageOfTab(m_currentTabIndex))
    page->reapplyWantedViewerMode();
}

void FiltrationTaskEditorForm::setEditorMode(int mode) {
  BaseFiltrationTaskEditorForm::setEditorMode(mode);
  m_mainMenu->hide();
  if (mode != 0) {
    m_mainMenu->advancedModeAction->setChecked(true);
    m_mainMenu->editorModeMenu->setTitle(MainMenu::tr("&Advanced Mode"));
  } else {
    m_mainMenu->beginnerModeAction->setChecked(true);
    m_mainMenu->editorModeMenu->setTitle(MainMenu::tr("&Beginner Mode"));
  }
  m_mainMenu->show();
  if (m_task != nullptr)
    updateControlsState();
}

// ---- navigator

void FiltrationTaskEditorForm::toggleNavigator() {
  // Changes the panel only; the menu mark and the scroll bars follow in
  // `onNavigatorUnfoldStateChanged`.
  m_navigator->setUnfolded(!m_navigator->unfolded);
}

void FiltrationTaskEditorForm::onNavigatorPositionChangedFromMenu() {
  if (globalOptions != nullptr)
    globalOptions->m_navigatorPosition = m_mainMenu->navigatorTopLeftAction->isChecked() ? 0 : 1;
  m_navigator->placePanel(m_navigator->width(), m_navigator->height());
  // While the navigator is folded, its position shows in the page's side button; hiding and
  // showing the page has that drawn anew.
  if (!m_navigator->unfolded) {
    if (CommonEditorPage *page = pageOfTab(m_currentTabIndex)) {
      page->hide();
      page->show();
    }
  }
}

void FiltrationTaskEditorForm::onNavigatorPositionChangedFromNavigator() {
  const int position = globalOptions != nullptr ? globalOptions->m_navigatorPosition : 1;
  // Any value other than 1 is shown as top-left, and without options the default is bottom-left.
  // `setChecked` does not emit `triggered`, so this does not run the menu's slot and write the
  // option back.
  if (position == 1)
    m_mainMenu->navigatorBottomLeftAction->setChecked(true);
  else
    m_mainMenu->navigatorTopLeftAction->setChecked(true);
}

void FiltrationTaskEditorForm::onNavigatorUnfoldStateChanged() {
  m_mainMenu->showNavigatorAction->setChecked(m_navigator->unfolded);
  CommonEditorPage *page = pageOfTab(m_currentTabIndex);
  if (page != nullptr && page->viewerMode == 0 && page->mainView != nullptr) {
    page->mainView->scrollBarsHidden = m_navigator->unfolded;
    page->mainView->updateScrollBarPolicies();
  }
}

// ---- title

QString FiltrationTaskEditorForm::windowTitleText() {
  QString text;
  // For a file a.tif, 8 threads and one GPU the title starts with "a.tif - " and ends with the
  // 64-bit note, the CPU count, " and " and the GPU count in brackets. Without source pixels or a
  // name the file part is left out.
  if (m_task != nullptr && m_task->source != nullptr && hasPixels(m_task->source.get())) {
    const QString name = m_task->sourceFileName;
    if (!name.isEmpty())
      text += name + QStringLiteral(" - ");
  }
  text += QStringLiteral("Zolt Image ") + QString::fromLatin1(kProgramVersion) + QStringLiteral(" plug-in");
  text += QStringLiteral(" (64") + tr("-bit") + QStringLiteral("; ");
  // The threads that run, not the stored count, which may exceed the processors this process may use.
  const int threads = globalOptions != nullptr ? static_cast<int>(processorThreadsInUse(*globalOptions)) : 0;
  const int gpus = globalOptions != nullptr ? globalOptions->m_gpuSettings.enabledDeviceCount : 0;
  const bool onlyGpu = globalOptions != nullptr && globalOptions->m_gpuSettings.useOnlyGPU != 0;
  text += tr("using ");
  // The CPU part goes only when GPU-only is set and at least one GPU is enabled. GPU-only with no
  // GPU still names the CPU, so "using" is always followed by something.
  const bool cpuPart = !(gpus > 0 && onlyGpu);
  if (cpuPart)
    text += tr("%n CPU core(s)", nullptr, threads);
  if (gpus > 0) {
    if (cpuPart)
      text += tr(" and ");
    text += tr("%n GPU(s)", nullptr, gpus);
  }
  text += QStringLiteral(")");
  // The extra text appears only with a negative value; a value of 0 or more is stored but leaves
  // the title without it.
  if (!m_titleExtra.isEmpty() && m_titleValue < 0)
    text += QStringLiteral(" - ") + m_titleExtra;
  return text;
}

void FiltrationTaskEditorForm::updateWindowTitle(const QString &extra, int value) {
  m_titleExtra = extra;
  m_titleValue = value;
  const QString text = windowTitleText();
  // Setting the same title again is skipped, so the counter below counts real changes only.
  if (text == windowTitle())
    return;
  setWindowTitle(text);
  ++m_titleSetCount;
}

// ---- events

bool FiltrationTaskEditorForm::event(QEvent *e) {
  // The custom types are numbers known only at run time and cannot be case labels, so they are
  // compared before the switch.
  const int type = e->type();
  if (type == g_menuCleanUpEvent) {
    m_mainMenu->hideUnconnectedActions();
    return true;
  }
  if (type == g_pageUpdatesOnEvent) {
    if (CommonEditorPage *page = pageOfTab(m_currentTabIndex))
      page->setUpdatesEnabled(true);
    return true;
  }
  if (type == g_fitEvent) {
    if (m_task != nullptr && hasPixels(m_task->source.get()) && globalOptions != nullptr &&
        globalOptions->m_autoZoomToFit) {
      if (ZoomView *view = currentMainZoomView())
        view->zoomFit(true);
    }
    return true;
  }
  if (type == g_startupChecksEvent) {
    // The start-up work (Auto Profile at start) may ask its question first: the checks' boxes come one
    // after the other, once nothing else is open and the work has ended.
    if (!isIdleForStartupChecks()) {
      // Looks again later instead of waiting here, so the event loop keeps running and the work
      // being waited for can finish. The timer is tied to the window and ends with it.
      QTimer::singleShot(kStartupChecksRetryMs, this, [this] {
        QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(g_startupChecksEvent)));
      });
      return true;
    }
    if (globalOptions != nullptr)
      runEditorStartupChecks(*globalOptions, updateServices().now(), updateServices(), *m_mainMenu, this);
    return true;
  }
  switch (e->type()) {
  // Reported as handled here, so these events do not reach the base class.
  case QEvent::MouseMove:
  case QEvent::ShortcutOverride:
  case QEvent::HoverEnter:
  case QEvent::HoverLeave:
  case QEvent::HoverMove:
    return true;
  default:
    return BaseFiltrationTaskEditorForm::event(e);
  }
}

// Installed on the application, this sees the events of all its widgets, hence the test for fields
// inside this window. Accepting a `ShortcutOverride` tells Qt to deliver the key as an ordinary
// press to the field instead of running a shortcut.
bool FiltrationTaskEditorForm::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // Null when the watched object is not a widget; `isTextInput` answers false for that before
    // `isAncestorOf` is reached.
    auto *widget = qobject_cast<QWidget *>(watched);
    auto *key = static_cast<QKeyEvent *>(event);
    // The field keeps its Return: the "&Apply" entry's shortcut must not take it.
    if (isReturnKey(key->key()) && isTextInput(widget) && isAncestorOf(widget)) {
      event->accept();
      return true;
    }
  }
  return BaseFiltrationTaskEditorForm::eventFilter(watched, event);
}

bool FiltrationTaskEditorForm::isIdleForStartupChecks() const {
  // This window may itself be the active modal one, so only another modal window counts as an open
  // box.
  QWidget *modal = QApplication::activeModalWidget();
  if (modal != nullptr && modal != this)
    return false;
  // Stricter than the idle test in `updateControlsState`: here even a finished thread object
  // counts as work until it is gone.
  return m_task == nullptr || m_task->thread == nullptr;
}

void FiltrationTaskEditorForm::showEvent(QShowEvent *e) {
  // Only the first show restores the geometry; showing the window again keeps the size the user
  // has given it.
  if (m_firstShowPending) {
    setUpdatesEnabled(false);
    restoreWindowGeometry(userSettings, kGeometryKey, this, isCommandKeyDown());
    // Comes after the geometry, which may have put the window on another screen.
    updateDPI();
    m_navigator->requestRestoreSize();
    setUpdatesEnabled(true);
    // Posted, so the checks and their boxes start after this show has been handled.
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(g_startupChecksEvent)));
    m_firstShowPending = false;
  }
  BaseFiltrationTaskEditorForm::showEvent(e);
}

void FiltrationTaskEditorForm::updateDPI() {
  BaseFiltrationTaskEditorForm::updateDPI();
  int width = 0;
  // The first pass finds the widest toolbar button over all pages, the second gives that width to
  // all of them: with 80 on one page and 110 on the other, both end at 110. One loop would leave
  // the earlier page at the smaller width.
  for (CommonEditorPage *page : m_pages) {
    if (page != nullptr && page->pageToolbar != nullptr && page->pageToolbar->buttonsContainer() != nullptr)
      maxChildButtonWidth(page->pageToolbar->buttonsContainer(), &width);
  }
  for (CommonEditorPage *page : m_pages) {
    if (page != nullptr && page->pageToolbar != nullptr && page->pageToolbar->buttonsContainer() != nullptr)
      setChildButtonsWidth(page->pageToolbar->buttonsContainer(), width);
  }
}

void FiltrationTaskEditorForm::onStylistStyleChanged() {
  rebuildButtons();
  QFont font = modeTabs->font();
  // Qt ignores a font equal to the one already set. Going through weight 50 makes the second call
  // a real change, so the tabs take the font up again under the new style.
  font.setWeight(50);
  modeTabs->setFont(font);
  font.setWeight(75);
  modeTabs->setFont(font);
}

void FiltrationTaskEditorForm::rebuildButtons() {
  // Buttons made under the old look keep its metrics: new ones take the new look's.
  auto replace = [](QPushButton *&button) {
    // All properties are read before the old button is deleted. The pointer is taken by reference,
    // so the window's member ends up at the new button.
    auto *fresh = new QPushButton(button->parentWidget());
    fresh->setObjectName(button->objectName());
    fresh->setText(button->text());
    fresh->setToolTip(button->toolTip());
    fresh->setEnabled(button->isEnabled());
    fresh->setMinimumWidth(kButtonMinimumWidth);
    delete button;
    button = fresh;
  };
  replace(actionSetupButton);
  replace(cancelButton);
  replace(applyButton);
  // The connections went with the deleted buttons and have to be made again; this list must match
  // the one in the constructor.
  connect(applyButton, &QPushButton::clicked, this, &FiltrationTaskEditorForm::applyPlugin);
  connect(cancelButton, &QPushButton::clicked, this, &FiltrationTaskEditorForm::cancelPlugin);
  actionSetupButton->show();
  actionSetupButton->setEnabled(false);
  // New buttons are not in the layout yet, and the order of these calls sets their order on
  // screen.
  buttonsWidgetLayout->addWidget(actionSetupButton);
  buttonsWidgetLayout->addWidget(cancelButton);
  buttonsWidgetLayout->addWidget(applyButton);
  // The default mark is not among the copied properties, so it is set anew.
  applyButton->setDefault(true);
}
