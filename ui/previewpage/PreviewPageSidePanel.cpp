// The common part of the filter settings page's side panels.
#include "ui/previewpage/PreviewPageSidePanel.h"

#include "engine/foundation/Checksums.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUManager.h"
#include "host/core/ZoltImageOptions.h"
#include "task/PresetVariant.h"
#include "task/ZITask.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkCombination.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/previewpage/PreviewPage.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/EditableLabel.h"
#include "ui/widgets/FolderMenuManager.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/Sliders.h"
#include "ui/widgets/VerticalScrollPanel.h"
#include "ui/widgets/WindowUtilities.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QLayout>
#include <QPixmap>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstring>

// Keeps the side panel's controls, the current variant's settings and the speed check in step. A
// control change reaches updateFilterFromControls, which reads the controls into a copy of the
// record, adds an undo step and sets the record; the task's presetChanged signal then brings
// onPresetChanged to refresh the name, the icon and the benchmark. A slider drag counts as one
// step, with preDragParams holding the settings from its start. Measured speeds are stored under a
// checksum of filter settings, GPU settings and thread count. The page's commands are wired in
// connectToEditorForm, not in the constructor.
uint32_t gpuSettingsChecksum(const GPUSettings &settings) {
  // Only what operator== compares, in a zero-filled record: padding and the skipped fields stay zero.
  GPUSettings compared;
  std::memset(static_cast<void *>(&compared), 0, sizeof compared);
  compared.useGPU = settings.useGPU;
  compared.deviceCount = settings.deviceCount;
  compared.useOnlyGPU = settings.useOnlyGPU;
  compared.enabledDeviceCount = settings.enabledDeviceCount;
  compared.slotsPerDevice = settings.slotsPerDevice;
  compared.freeEmptyBlocksOnRelease = settings.freeEmptyBlocksOnRelease;
  // Only the walk over the arrays is limited; the count itself enters the checksum as given.
  // Entries past the count stay zero, so leftovers in unused slots do not change the result.
  const int devices = settings.deviceCount < GPUSettings::kMaxDevices ? settings.deviceCount : GPUSettings::kMaxDevices;
  for (int i = 0; i < devices; ++i) {
    compared.deviceEnabled[i] = settings.deviceEnabled[i];
    compared.memoryPercent[i] = settings.memoryPercent[i];
  }
  return blockChecksum(&compared, sizeof compared);
}

// Builds the key from four 32-bit words, a block without padding whose bytes are all defined. The
// 64-bit thread count fills two of them: 8 threads give the words 8 and 0. It is made unsigned
// before the shift, so the upper half is well defined for a negative count too.
uint32_t speedResultKey(const UserFilterParameters &params, const GPUSettings &gpu, int64_t threadCount) {
  // The thread count changes the speed as much as the settings do: it is part of the key.
  const uint32_t block[4] = {params.effectiveChecksum(), gpuSettingsChecksum(gpu), static_cast<uint32_t>(threadCount),
                       static_cast<uint32_t>(static_cast<uint64_t>(threadCount) >> 32)};
  return blockChecksum(block, sizeof block);
}

PreviewPageSidePanel::PreviewPageSidePanel(QWidget *parent) : CommonSidePanel(parent) {
  // The first drag fills this record; until then dragInProgress keeps it from being compared.
  std::memset(static_cast<void *>(&preDragParams), 0, sizeof preDragParams);
  // Creates the widgets used by the rest of the constructor, so it comes before any of them is
  // touched.
  setupUi(this);
  undoMenu = new ActionsMenu(this);
  redoMenu = new ActionsMenu(this);
  runner = new BenchmarkRunner(this, nullptr);
  // Ten times a second onMeasureTimerTimeout polls the benchmark's progress; the timer itself is
  // started by measureButtonClick.
  measureTimer.setInterval(100);
  measureTimer.setSingleShot(false);

  undoButton->setFixedWidth(38);
  redoButton->setFixedWidth(38);
  undoButton->setMenu(undoMenu);
  redoButton->setMenu(redoMenu);
  // Leaves a plain click to undo or redo one step, while holding the button down opens the history
  // menu.
  undoButton->setPopupMode(QToolButton::DelayedPopup);
  redoButton->setPopupMode(QToolButton::DelayedPopup);
  connect(undoMenu, &QMenu::aboutToHide, this, &PreviewPageSidePanel::onUndoRedoMenuAboutToHide);
  connect(redoMenu, &QMenu::aboutToHide, this, &PreviewPageSidePanel::onUndoRedoMenuAboutToHide);
  connect(&measureTimer, &QTimer::timeout, this, &PreviewPageSidePanel::onMeasureTimerTimeout);
  connect(runner, &BenchmarkRunner::measured, this, &PreviewPageSidePanel::onBenchmarkMeasured);
  connect(runner, &BenchmarkRunner::stopped, this, &PreviewPageSidePanel::onBenchmarkStopped);
  filterSettingsTabs->addTopRightButton();
  connect(filterSettingsTabs, &CheckableTabsWidget::topRightButtonClicked, this,
          &PreviewPageSidePanel::onTabsMenuRequested);
  for (SidePanelScrollArea *area : wiredAreas())
    connect(area, &DraggableScrollArea::scrollAvailabilityMayBeChanged, this,
            &PreviewPageSidePanel::onScrollAvailabilityMayBeChanged);
}

void PreviewPageSidePanel::disconnectChildren() {
  // The children outlive this part of the panel: their signals on the way out (a tab removed, a menu
  // hidden) must not reach a panel that is half destroyed.
  for (QObject *child : findChildren<QObject *>())
    child->disconnect(this);
  // The timer is a member, so it is disconnected by name and does not rely on being found among
  // the children.
  measureTimer.disconnect(this);
}

PreviewPageSidePanel::~PreviewPageSidePanel() {
  disconnectChildren();
  // The runner's destructor cancels and waits; the benchmark must outlive its thread.
  delete runner;
  // isMeasuring() tests for null, so a question that arrives during the rest of the teardown gets
  // false and does not follow a dead pointer.
  runner = nullptr;
  delete benchmark;
}

QList<SidePanelScrollArea *> PreviewPageSidePanel::wiredAreas() const {
  return {spatialScrollPanel->scrollArea, performanceScrollPanel->scrollArea};
}

void PreviewPageSidePanel::connectToEditorForm() {
  CommonSidePanel::connectToEditorForm();
  BaseFiltrationTaskEditorForm *form = editorForm();
  FileNameEditWithPopup *edit = presetNameEdit();
  edit->extension = QStringLiteral("zpr");
  updatePresetEditIcon();
  edit->emptyFolderMessage =
      tr("Zolt Image could not find any presets in the assigned Preset folder:\n %1\n\nPlease either put some "
         "presets to that folder or adjust its location using the Preferences dialog:\n  menu Tools > "
         "Preferences > Folders > Preset folder");
  edit->setNavigateButtonToolTip(tr("Click to see filter presets list"));
  edit->sortFunction = presetFolderEntryLessThan;
  edit->menuTitle = tr("Preset Folder");
  connect(edit, &FileNameEditWithPopup::beforeShowMenu, this, &PreviewPageSidePanel::onPresetEditBeforeShowMenu);

  // Null when the page is of another type. The preset buttons then stay unconnected, and
  // isPeeking() answers false.
  previewPage = qobject_cast<PreviewPage *>(page);
  for (SidePanelScrollArea *area : wiredAreas()) {
    connect(area, &SidePanelScrollArea::controlValueChanged, this, &PreviewPageSidePanel::updateFilterFromControls);
    connect(area, &SidePanelScrollArea::sliderReleased, this, &PreviewPageSidePanel::onSliderReleased);
    connect(area, &SidePanelScrollArea::groupBoxCollapsedStateChanged, this,
            &PreviewPageSidePanel::onGroupBoxCollapsedStateChanged);
    connect(area, &SidePanelScrollArea::groupResetStarted, this, &PreviewPageSidePanel::onGroupResetStarted);
    if (previewPage != nullptr) {
      connect(area, &SidePanelScrollArea::resetAllFilterSettingsRequested, previewPage, &PreviewPage::resetFilter);
      connect(area, &SidePanelScrollArea::saveAsDefaultRequested, previewPage, &PreviewPage::saveAsDefaultPreset);
      connect(area, &SidePanelScrollArea::resetToProgramDefaultRequested, previewPage,
              &PreviewPage::resetToProgramDefaultPreset);
      connect(area, &SidePanelScrollArea::changePresetOptionsRequested, previewPage,
              &PreviewPage::changePresetOptions);
    }
    // The answers are read right after the signal returns.
    connect(area, &SidePanelScrollArea::beforeShowingContextMenu, this,
            &PreviewPageSidePanel::onScrollAreaBeforeShowingContextMenu, Qt::DirectConnection);
    if (form != nullptr)
      connect(form, &BaseFiltrationTaskEditorForm::optionsChanged, area, &SidePanelScrollArea::onDefaultsChanged);
  }
  connect(filterSettingsTabs, &QTabWidget::currentChanged, this, &PreviewPageSidePanel::onTabIndexChanged);
  if (previewPage != nullptr) {
    // The two overloads part here: the name edit already has a path and loads it, while the open
    // button takes the overload that asks for a file first.
    connect(edit, &FileNameEditWithPopup::fileSelected, previewPage, qOverload<const QString &>(&PreviewPage::loadPreset));
    connect(presetOpenButton, &QToolButton::clicked, previewPage, qOverload<>(&PreviewPage::loadPreset));
    connect(presetSaveButton, &QToolButton::clicked, previewPage, &PreviewPage::savePreset);
    connect(undoButton, &QToolButton::clicked, previewPage, &PreviewPage::undo);
    connect(redoButton, &QToolButton::clicked, previewPage, &PreviewPage::redo);
    connect(resetButton, &QToolButton::clicked, previewPage, &PreviewPage::resetFilter);
    connect(presetInfoButton, &QToolButton::clicked, previewPage, &PreviewPage::showPresetInfoEditDialog);
  }
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &PreviewPageSidePanel::onStylistStyleChanged);
  // The signal reports later style changes, so the present style is applied once by hand.
  onStylistStyleChanged();
  if (form != nullptr) {
    connect(form, &BaseFiltrationTaskEditorForm::editorModeChanged, this, &PreviewPageSidePanel::onEditorModeChanged);
    connect(form, &BaseFiltrationTaskEditorForm::optionsChanged, this, &PreviewPageSidePanel::onOptionsChanged);
    // Another source image can bring another sample type, which resetBenchmark passes on to the
    // benchmark.
    connect(form, &BaseFiltrationTaskEditorForm::srcImageChanged, this, &PreviewPageSidePanel::resetBenchmark);
  }
}

PresetVariant *PreviewPageSidePanel::currentVariant() const {
  ZITask *current = task();
  return current != nullptr ? current->currentVariant : nullptr;
}

// Matches the tab by its widget, so the answer does not depend on the order of the tabs. An
// unknown or absent tab gives null, and the callers have to allow for that.
SidePanelScrollArea *PreviewPageSidePanel::currentScrollArea() const {
  QWidget *current = filterSettingsTabs->currentWidget();
  if (current == nullptr)
    return nullptr;
  if (current == temporalTab)
    return temporalScrollPanel->scrollArea;
  if (current == spatialTab)
    return spatialScrollPanel->scrollArea;
  if (current == performanceTab)
    return performanceScrollPanel->scrollArea;
  return nullptr;
}

// The three helpers raise `changed` and leave it alone otherwise, so one flag can go through a
// whole run of calls and tell at the end whether any field moved. Mind the order: the flag is the
// second argument here and the last one in the other two.
void PreviewPageSidePanel::setFloatIfChanged(float &field, bool &changed, float value) {
  // A NaN in the record never equals anything: it is rewritten.
  if (!(field == value)) {
    field = value;
    changed = true;
  }
}

void PreviewPageSidePanel::setIntIfChanged(int32_t &field, int32_t value, bool &changed) {
  if (field != value) {
    field = value;
    changed = true;
  }
}

void PreviewPageSidePanel::setByteIfChanged(uint8_t &field, uint8_t value, bool &changed) {
  if (field != value) {
    field = value;
    changed = true;
  }
}

bool PreviewPageSidePanel::isPeeking() const {
  return previewPage != nullptr && previewPage->isPeekRunning();
}

// Returns a reference to live storage, not a copy. Once a peek starts or ends it may stand for
// other settings, so fetch it again instead of keeping it.
const UserFilterParameters &PreviewPageSidePanel::ownParams(const PresetVariant &variant) const {
  return isPeeking() ? previewPage->peekParameters : variant.params();
}

// The order matters: a drag that ended unnoticed is closed, then the new step is opened or added,
// and the record is set last. History steps hold the settings from before a change, so setParams
// must not move up.
void PreviewPageSidePanel::updateFilterFromControls() {
  if (updating)
    return;
  PresetVariant *variant = currentVariant();
  if (variant == nullptr)
    return;
  if (isPeeking()) {
    // The controls show another variant's settings: an edit made from them has no clear target, so it
    // changes neither variant and the controls show the peeked settings again.
    onPresetChanged(task(), true, false, false, false);
    return;
  }
  // The controls are read into a copy. If that changes no field, the function ends here, and a
  // signal without a real change adds no step and leaves the record alone.
  UserFilterParameters params = variant->params();
  if (!controlsToParams(params))
    return;
  QString undo;
  QString redo;
  SidePanelScrollArea *area = currentScrollArea();
  if (area != nullptr)
    area->lastUndoRedoTexts(undo, redo);
  const bool dragged = area != nullptr && area->isSliderDragged();
  // The number tells one drag from the next. With dragGesture 4 and a held gesture of 5, drag 4 is
  // over although no release came; its step is added below while undoText and redoText still
  // describe it.
  const uint64_t gesture = dragged ? area->heldGesture() : 0;
  if (dragInProgress && (!dragged || gesture != dragGesture)) {
    // A drag whose release was not reported, ended by a change outside it: its step comes first.
    if (std::memcmp(&preDragParams, &variant->params(), sizeof preDragParams) != 0)
      variant->addHistoryStep(preDragParams, undoText, redoText);
    dragInProgress = false;
  }
  if (dragged) {
    undoText = undo;
    redoText = redo;
    // Only the first change of a drag saves the start. A slider going from 10 over 12 to 15 keeps
    // the settings at 10, and the release then makes one step from 10 to 15.
    if (!dragInProgress) {
      dragInProgress = true;
      dragGesture = gesture;
      preDragParams = variant->params();
    }
  } else {
    undoText = undo;
    redoText = redo;
    // onGroupResetStarted has already added one step for the whole group, so the single changes of
    // that reset must not add their own.
    if (area == nullptr || !area->isGroupResetInProgress())
      variant->addHistoryStep(variant->params(), undoText, redoText);
  }
  variant->setParams(params, false);
}

// Closes the drag that updateFilterFromControls opened. A slider put back where it started gives
// equal bytes and no step. The flag is cleared even without a variant; otherwise the next change
// would close a drag long finished.
void PreviewPageSidePanel::onSliderReleased() {
  PresetVariant *variant = currentVariant();
  // A gesture begun before a peek ends during it: its step compares the variant's own settings.
  if (dragInProgress && variant != nullptr &&
      std::memcmp(&preDragParams, &ownParams(*variant), sizeof preDragParams) != 0)
    variant->addHistoryStep(preDragParams, undoText, redoText);
  dragInProgress = false;
}

void PreviewPageSidePanel::onSliderValueChanged(int sliderPosition) {
  // The slider is found through sender(), so the slot works only when reached by a signal; a
  // direct call outside of any slot returns at once.
  auto *slider = qobject_cast<FixedPosSlider *>(sender());
  if (slider == nullptr || !sliderLabels.contains(slider))
    return;
  EditableLabel *label = sliderLabels.value(slider);
  QString text;
  // The plus sign appears only where the range reaches below zero. With a minimum of -100, 25
  // reads "+25%" and 0 reads "+0%"; with a minimum of 0, 25 reads "25%".
  if (sliderPosition >= 0 && slider->minValue < 0)
    text = QStringLiteral("+");
  text += QString::number(sliderPosition) + QLatin1Char('%');
  if (label != nullptr)
    label->setText(text);
  updateFilterFromControls();
}

void PreviewPageSidePanel::onLabelValueEdited(int labelValue) {
  auto *label = qobject_cast<EditableLabel *>(sender());
  if (label == nullptr || !labelSliders.contains(label))
    return;
  // The slider is moved first, because the settings are read back from the controls right after.
  if (FixedPosSlider *slider = labelSliders.value(label))
    slider->setPreciseValue(labelValue);
  updateFilterFromControls();
}

void PreviewPageSidePanel::onPresetEditBeforeShowMenu(QString &rootFolder) {
  // The answer goes out through the reference; without options the menu keeps the folder it came
  // with.
  if (globalOptions != nullptr)
    rootFolder = globalOptions->m_presetDir;
}

// Adds the one undo step of a reset while the record still holds the old settings, so it has to
// run before the controls change. A null box means that no single group is being reset; the scroll
// area's window title then names the step.
void PreviewPageSidePanel::onGroupResetStarted(SidePanelGroupBox *groupBox) {
  PresetVariant *variant = currentVariant();
  // During a peek the reset's changes are refused one by one (`updateFilterFromControls`): no step.
  if (variant == nullptr || isPeeking())
    return;
  QString path;
  // Walks outwards and puts each enclosing title in front: a box "Detail" inside a box "Noise"
  // gives "Noise > Detail". Plain widgets in between are skipped, and a box without a title ends
  // the walk.
  for (QWidget *w = groupBox; w != nullptr; w = w->parentWidget()) {
    auto *group = qobject_cast<SidePanelGroupBox *>(w);
    if (group == nullptr)
      continue;
    if (group->title().isEmpty())
      break;
    path = path.isEmpty() ? group->title() : group->title() + QStringLiteral(" > ") + path;
  }
  if (groupBox == nullptr) {
    SidePanelScrollArea *area = currentScrollArea();
    path = area != nullptr ? area->windowTitle() : QString();
  }
  QString undo;
  QString redo;
  undoRedoTexts(tr("reset ") + path, undo, redo);
  variant->addHistoryStep(variant->params(), undo, redo);
}

void PreviewPageSidePanel::onPresetHistoryChanged(ZITask *) {
  PresetVariant *variant = currentVariant();
  undoButton->setEnabled(variant != nullptr && variant->canUndo());
  redoButton->setEnabled(variant != nullptr && variant->canRedo());
  for (ActionsMenu *menu : {undoMenu, redoMenu}) {
    // Both menus are rebuilt from nothing on each history change; clear() deletes the old actions
    // and their connections with them.
    menu->clear();
    const bool undoSide = menu == undoMenu;
    const PresetVariant::HistoryEntry *entry = nullptr;
    if (variant != nullptr) {
      // Undo starts at the current entry and goes back, redo starts at the one after it and goes
      // forward. With entries 1, 2 and 3 and 2 as the current one, undo lists 2 and 1, and redo
      // lists 3.
      if (undoSide) {
        entry = variant->currentHistoryEntry();
      } else if (variant->currentHistoryEntry() != nullptr) {
        entry = variant->currentHistoryEntry()->newer;
      } else {
        // Redo from no current step takes the oldest entry.
        entry = variant->newestHistoryEntry();
        while (entry != nullptr && entry->older != nullptr)
          entry = entry->older;
      }
    }
    int count = 0;
    for (; entry != nullptr; entry = undoSide ? entry->older : entry->newer) {
      // Reached only if yet another entry exists, so the dots appear when something is left out
      // and not when the history just fills the menu.
      if (count == kMaxHistoryMenuEntries) {
        QAction *more = menu->QMenu::addAction(QStringLiteral("..."));
        more->setEnabled(false);
        break;
      }
      QAction *action = menu->QMenu::addAction(undoSide ? entry->undoCaption : entry->redoCaption);
      action->setCheckable(true);
      // The action keeps the number that goToHistoryStep takes back, not the entry, so the menu
      // holds no pointer into the history.
      action->setData(entry->sequence);
      connect(action, &QAction::hovered, this, &PreviewPageSidePanel::onUndoRedoActionHovered);
      connect(action, &QAction::triggered, this, &PreviewPageSidePanel::onUndoRedoActionTriggered);
      ++count;
    }
  }
}

void PreviewPageSidePanel::onUndoRedoActionHovered() {
  auto *hovered = qobject_cast<QAction *>(sender());
  if (hovered == nullptr)
    return;
  // An action made by the menu's addAction has that menu as its parent, which leads from the
  // hovered entry to its neighbours.
  QMenu *menu = qobject_cast<QMenu *>(hovered->parent());
  if (menu == nullptr)
    return;
  // Checks the entries from the top down to the hovered one, to show how far a click would go.
  // Hovering the third checks one to three and clears the rest. The flag drops only after the
  // hovered entry was handled, so that one is included.
  bool before = true;
  for (QAction *action : menu->actions()) {
    if (action->isCheckable())
      action->setChecked(before);
    if (action == hovered)
      before = false;
  }
}

void PreviewPageSidePanel::onUndoRedoActionTriggered() {
  auto *action = qobject_cast<QAction *>(sender());
  PresetVariant *variant = currentVariant();
  if (action == nullptr || variant == nullptr)
    return;
  bool ok = false;
  const int sequence = action->data().toInt(&ok);
  // An action without a number, such as the dots, fails the conversion and moves nothing.
  if (ok && action->data().isValid())
    variant->goToHistoryStep(sequence);
}

void PreviewPageSidePanel::onUndoRedoMenuAboutToHide() {
  auto *menu = qobject_cast<QMenu *>(sender());
  if (menu == nullptr)
    return;
  // The menu is rebuilt only when the history changes, so marks from the last hover would still be
  // there when it opens again.
  for (QAction *action : menu->actions())
    action->setChecked(false);
}

void PreviewPageSidePanel::updateFilterAndControlsState() {
  updateFilterFromControls();
  updateControlsState();
}

void PreviewPageSidePanel::onTabIndexChanged() {
  PresetVariant *variant = currentVariant();
  // The open tab is part of the record, as panelMode, so switching tabs writes the settings.
  // Unlike a filter change it adds no history step here.
  if (!updating && variant != nullptr) {
    UserFilterParameters params = variant->params();
    QWidget *current = filterSettingsTabs->currentWidget();
    params.panelMode = current == performanceTab ? kPerformancePage
                       : current == temporalTab  ? kTemporalPage
                                                 : kSpatialPage;
    variant->setParams(params, true);
  }
  updateControlsState();
}

void PreviewPageSidePanel::onGroupBoxCollapsedStateChanged() {
  PresetVariant *variant = currentVariant();
  if (updating || variant == nullptr)
    return;
  // The collapsed groups are kept in the record like the open tab, again with no history step
  // added here.
  UserFilterParameters params = variant->params();
  groupStatesToParams(params);
  variant->setParams(params, true);
}

void PreviewPageSidePanel::onTabsMenuRequested() {
  SidePanelScrollArea *area = currentScrollArea();
  if (area == nullptr)
    return;
  const QPoint global = QCursor::pos();
  // A click on the tab bar's button brings no context-menu event, so one is made at the cursor
  // position, in the area's and in screen coordinates, and the area's own menu routine can be
  // used.
  QContextMenuEvent event(QContextMenuEvent::Mouse, area->mapFromGlobal(global), global);
  area->updateContextMenu(nullptr, &event);
}

void PreviewPageSidePanel::onScrollAreaBeforeShowingContextMenu(Bool &presetDiffersFromDefault,
                                                                Bool &defaultPresetIsProgramDefault) {
  PresetVariant *variant = currentVariant();
  // A preset that does not come from the default preset's file counts as different without a
  // comparison; only for that file does isChanged() decide.
  presetDiffersFromDefault = true;
  if (variant != nullptr && PresetVariant::isDefaultPresetFile(variant->fileName()))
    presetDiffersFromDefault = variant->isChanged();
  defaultPresetIsProgramDefault = globalOptions != nullptr && globalOptions->m_defPresetMethod == 0;
}

// The flags choose what is refreshed. Besides serving the task's signal it is called by hand:
// onAfterTaskChanged and onOptionsChanged ask for a full refresh, and updateFilterFromControls
// uses it to put refused edits back during a peek. The variant is looked up anew, not taken from
// the task argument.
void PreviewPageSidePanel::onPresetChanged(ZITask *, Bool dataChanged, Bool nameChanged, Bool,
                                           Bool changedFlagChanged) {
  PresetVariant *variant = currentVariant();
  if ((nameChanged || changedFlagChanged) && variant != nullptr)
    presetNameEdit()->setFileName(variant->displayName(), false, variant->isChanged());
  if (dataChanged)
    resetBenchmark();
  const bool described = variant != nullptr && variant->params().description[0] != '\0';
  presetInfoButton->setIcon(QIcon(described ? QStringLiteral(":/icons/small/InfoPreset.png")
                                            : QStringLiteral(":/icons/small/InfoPresetEmpty.png")));
}

void PreviewPageSidePanel::onStylistStyleChanged() {
  updatePresetEditIcon();
  const bool dark = globalOptions != nullptr && globalOptions->m_colorTheme == 1;
  // The side margins are set to fixed values and not adjusted, so repeated style changes do not
  // add up. This also takes back a cut that fitRowsIntoArea made in the group box.
  QMargins margins = filterSettingsGroupBox->layout()->contentsMargins();
  margins.setLeft(dark ? 3 : 0);
  margins.setRight(dark ? 3 : 0);
  filterSettingsGroupBox->layout()->setContentsMargins(margins);
  const QMargins presetMargins = presetWidget->layout()->contentsMargins();
  presetWidget->layout()->setContentsMargins(dark ? 1 : 2, presetMargins.top(), dark ? 1 : 2, presetMargins.bottom());
  QMargins panelMargins = layout()->contentsMargins();
  panelMargins.setBottom(dark ? 5 : 3);
  layout()->setContentsMargins(panelMargins);
  resetButton->setIcon(QIcon(dark ? QStringLiteral(":/icons/small/TrashDark.png")
                                  : QStringLiteral(":/icons/small/Trash.png")));
}

void PreviewPageSidePanel::onScrollAvailabilityMayBeChanged() {
  if (auto *area = qobject_cast<DraggableScrollArea *>(sender())) {
    fitRowsIntoArea(area);
    updateScrollButtons(area);
  }
}

void PreviewPageSidePanel::fitRowsIntoArea(DraggableScrollArea *area) {
  // The rows are laid out for a fixed width; where a look's frames leave the viewport narrower, the group
  // box's side margins give way first, then the scroll panel's insets, so no row loses its right edge.
  int shortfall = SidePanelScrollArea::kContentWidth - area->viewport()->width();
  if (shortfall <= 0)
    return;
  const auto cut = [&shortfall](QLayout *layout) {
    QMargins margins = layout->contentsMargins();
    // Half of the shortfall per side, rounded up, but no more than the smaller margin, so neither
    // side goes below zero. A shortfall of 5 with margins of 3 takes 3 from each and is met; a
    // shortfall of 10 takes 3 from each and leaves 4 for the scroll panel.
    const int step = std::min((shortfall + 1) / 2, std::min(margins.left(), margins.right()));
    if (step <= 0)
      return;
    margins.setLeft(margins.left() - step);
    margins.setRight(margins.right() - step);
    layout->setContentsMargins(margins);
    shortfall -= 2 * step;
  };
  cut(filterSettingsGroupBox->layout());
  for (VerticalScrollPanel *panel : {temporalScrollPanel, spatialScrollPanel, performanceScrollPanel}) {
    // The group box has given way already, so only the insets of the panel that owns this area are
    // cut, and only for what is still lacking.
    if (panel->scrollArea == area && shortfall > 0)
      cut(panel->scrollAreaContainerLayout);
  }
}

void PreviewPageSidePanel::updateScrollButtons(DraggableScrollArea *area) {
  if (area == nullptr)
    return;
  for (VerticalScrollPanel *panel : {temporalScrollPanel, spatialScrollPanel, performanceScrollPanel}) {
    if (panel->scrollArea != area)
      continue;
    panel->scrollUpButton->setEnabled(area->canScrollUp());
    panel->scrollDownButton->setEnabled(area->canScrollDown());
  }
}

void PreviewPageSidePanel::selectTabOfPreset(const UserFilterParameters &params) {
  filterSettingsTabs->setCurrentIndex(params.panelMode == kPerformancePage ? 1 : 0);
}

QString PreviewPageSidePanel::performanceText(bool beginner) const {
  QString text;
  if (benchmark != nullptr)
    text = QString::fromStdString(benchmark->settingsDescription(false, beginner));
  text += QStringLiteral("<br>");
  if (globalOptions != nullptr)
    text += formatUsedResourcesHtml(*globalOptions);
  // The text is put in by a single arg() call, so percent signs inside it are not taken for place
  // markers.
  return QStringLiteral("<div style=\"font-size: 11px\">%1</div>").arg(text);
}

const UserFilterParameters &PreviewPageSidePanel::defaultPreset() {
  return defaultFilterParameters;
}

void PreviewPageSidePanel::updatePresetEditIcon() {
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    presetNameEdit()->setNavigateButtonIcon(stylist->presetPopupButtonIcon());
}

// Moves the two connections from the old task to the new one, so that a task which lives on no
// longer drives this panel. The contents follow in onAfterTaskChanged.
void PreviewPageSidePanel::onTaskChanged(ZITask *oldTask, ZITask *newTask) {
  if (oldTask != nullptr) {
    disconnect(oldTask, &ZITask::presetChanged, this, &PreviewPageSidePanel::onPresetChanged);
    disconnect(oldTask, &ZITask::presetHistoryChanged, this, &PreviewPageSidePanel::onPresetHistoryChanged);
  }
  if (newTask != nullptr) {
    connect(newTask, &ZITask::presetChanged, this, &PreviewPageSidePanel::onPresetChanged);
    connect(newTask, &ZITask::presetHistoryChanged, this, &PreviewPageSidePanel::onPresetHistoryChanged);
  }
}

void PreviewPageSidePanel::onAfterTaskChanged() {
  ZITask *current = task();
  // The new task's present state came with no signal to this panel, so the handlers are called by
  // hand, with the data, name and changed flags set.
  onPresetChanged(current, true, true, false, true);
  onPresetHistoryChanged(current);
  updateControlsState();
}

// Speed check.

bool PreviewPageSidePanel::isMeasuring() const {
  return runner != nullptr && runner->isRunning();
}

// The key for the settings as they are now, which resetBenchmark looks for among the stored
// results. Without a variant the default settings stand in, as they do in measureButtonClick.
uint32_t PreviewPageSidePanel::currentSpeedKey() const {
  PresetVariant *variant = currentVariant();
  const UserFilterParameters &params = variant != nullptr ? variant->params() : defaultFilterParameters;
  return speedResultKey(params, liveGPUSettings, processorThreadCount());
}

void PreviewPageSidePanel::measureButtonClick() {
  ZITask *current = task();
  if (benchmark == nullptr || current == nullptr)
    return;
  // Stops a run still in progress and gives the benchmark the current settings. It also calls
  // resetFrameSize, so the test frame has to be set after it.
  resetBenchmark();
  if (current->source != nullptr)
    setBenchmarkTestFrame(*current->source);
  const BenchmarkCombination combination;
  benchmark->setCombination(combination);
  // The key is taken now: the result may arrive after the settings changed.
  PresetVariant *variant = currentVariant();
  measuringKey = speedResultKey(variant != nullptr ? variant->params() : defaultFilterParameters,
                                combination.gpuSettings, combination.threadCount);
  measureTimer.start();
  runner->measure();
  // Comes after measure(), because it asks isMeasuring() in order to disable the button and enable
  // the progress label.
  updateControlsState();
}

void PreviewPageSidePanel::optimizeButtonClick() {
  BaseFiltrationTaskEditorForm *form = editorForm();
  if (form != nullptr && form->mainMenu() != nullptr)
    form->mainMenu()->showOptionsDialog(3);
}

void PreviewPageSidePanel::onMeasureTimerTimeout() {
  if (benchmark == nullptr || progressLabel == nullptr)
    return;
  const QString name = levelIconName(QStringLiteral("y"), benchmark->totalProgress());
  progressLabel->setPixmap(name.isEmpty() ? QPixmap() : QPixmap(QStringLiteral(":/icons/small/") + name));
}

void PreviewPageSidePanel::onBenchmarkMeasured(bool gpuErrorOccurred) {
  QString text;
  if (gpuErrorOccurred) {
    // Shown but not stored, so a GPU error is not brought back later as the result for these
    // settings.
    text = tr("GPU error occurred");
  } else if (benchmark != nullptr) {
    text = QString::fromStdString(benchmark->speedText(benchmark->resultSpeed.load()));
    speedResults[speedResultIndex].key = measuringKey;
    speedResults[speedResultIndex].text = text;
    // The slots form a ring, so a new result overwrites the oldest once all are filled: with four
    // slots the index runs 0, 1, 2, 3, 0.
    speedResultIndex = (speedResultIndex + 1) % kSpeedResultCount;
  }
  if (speedLabel != nullptr)
    speedLabel->setText(text);
  if (progressLabel != nullptr)
    progressLabel->clear();
}

void PreviewPageSidePanel::onBenchmarkStopped() {
  // The timer is not stopped in onBenchmarkMeasured; it ends here or in resetBenchmark.
  measureTimer.stop();
  updateControlsState();
}

// Runs when the preset data, the source image or the options change, as each can make the shown
// speed out of date. It is also the first step of a new measurement.
void PreviewPageSidePanel::resetBenchmark() {
  measureTimer.stop();
  // The run is stopped before the benchmark gets new parameters below, so they do not change in
  // the middle of a measurement.
  runner->stop(true);
  if (progressLabel != nullptr)
    progressLabel->clear();
  PresetVariant *variant = currentVariant();
  ZITask *current = task();
  if (benchmark != nullptr) {
    if (variant != nullptr)
      benchmark->setFilterParams(variant->params());
    if (current != nullptr && current->source != nullptr)
      benchmark->setImageType(static_cast<int32_t>(current->source->sampleType));
    benchmark->resetFrameSize();
  }
  const uint32_t key = currentSpeedKey();
  QString text;
  for (int back = 1; back < kSpeedResultCount; ++back) {
    const SpeedResult &result = speedResults[(speedResultIndex - back + kSpeedResultCount) % kSpeedResultCount];
    if (!result.text.isEmpty() && result.key == key) {
      text = result.text;
      break;
    }
  }
  // The text is empty when no stored result was picked, which removes a speed measured with other
  // settings.
  if (speedLabel != nullptr)
    speedLabel->setText(text);
  updateControlsState();
}

void PreviewPageSidePanel::onOptionsChanged() {
  resetBenchmark();
  onPresetChanged(task(), true, true, false, true);
}

void PreviewPageSidePanel::updateControlsState() {
  filterSettingsTabs->setTopRightButtonEnabled(currentScrollArea() == nullptr || currentScrollArea()->hasGroupMenu());
  // The speed widgets can be absent, so the box, the button and the label are each tested. Button
  // and label are in opposite states: one starts a run, the other shows its progress.
  if (speedGroupBox != nullptr) {
    const bool measuring = isMeasuring();
    if (measureButton != nullptr)
      speedGroupBox->setControlEnabled(measureButton, this, !measuring);
    if (progressLabel != nullptr)
      speedGroupBox->setControlEnabled(progressLabel, this, measuring);
  }
}
