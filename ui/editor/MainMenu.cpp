// The editor window's menu bar.
#include "ui/editor/MainMenu.h"

#include "host/ui/HostUi.h"
#include "host/core/PluginEnvironment.h"
#include "ui/editor/AddPresetVariantMenu.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/EditorDialogs.h"
#include "ui/viewer/ViewerModes.h"
#include "ui/viewer/ZoomView.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/UnableToOpenURLDialog.h"
#include "ui/widgets/WebLinks.h"
#include "ui/widgets/WindowUtilities.h"
#include "ui/widgets/ModalHooks.h"

#include <QActionGroup>
#include <QMenu>
#include <QPointer>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// QObject::receivers is protected; a member pointer taken through a derived class reaches it without a cast.
struct ReceiverCount : QObject {
  using QObject::receivers;
};

// The same context that tr() uses inside this class, so shortcut texts and captions are looked up
// together in one translation context.
const char *const kContext = "MainMenu";

// The key text itself goes through translation, so a language can assign another key. The
// disambiguation tells apart entries that share a source text. Without a translation the source
// text comes back and is parsed as it stands, for example "F8".
QKeySequence keys(const char *text, const char *disambiguation) {
  return QKeySequence(QCoreApplication::translate(kContext, text, disambiguation));
}

// Rounds the factor to a tenth of a percent, halves upward, and lets %g drop a trailing zero. A
// factor of 1/3 gives 333.33 + 0.5, cut to 333, shown as "33.3%". A factor of 2 gives 2000, shown
// as "200%".
QString zoomCaption(double factor) {
  const double value = std::trunc(factor * 1000.0 + 0.5) / 10.0;
  return QString::asprintf("%g%%", value);
}

} // namespace

MainMenu::MainMenu(QWidget *parent) : QMenuBar(parent), DPIReady(this) {}

// The map's keys are plain pointers to actions that are children of this bar. Clearing it only
// forgets them; the actions are deleted later by the QObject base.
MainMenu::~MainMenu() {
  parkedShortcuts.clear();
}

// The new action is a child of the bar but in no menu yet; assembleMenuBar places it. That
// parentage matters, because hideUnconnectedActions finds its candidates among the bar's direct
// children. An empty icon name or shortcut leaves the property unset.
ActionEx *MainMenu::createAction(const QString &text, const QString &iconName, const QKeySequence &shortcut,
                                 QAction::MenuRole role) {
  auto *action = new ActionEx(text, this);
  if (!iconName.isEmpty())
    action->setIcon(loadIcon(iconName));
  if (!shortcut.isEmpty())
    action->setShortcut(shortcut);
  // On macOS the role decides whether Qt moves the entry into the application menu. The heuristic
  // role lets Qt judge by the entry's text.
  action->setMenuRole(role);
  return action;
}

// Returns a new action on each call, since one action can stand only once in a menu. It is a plain
// QAction, not an ActionEx, so hideUnconnectedActions passes over it.
QAction *MainMenu::separator() {
  auto *action = new QAction(this);
  action->setSeparator(true);
  return action;
}

// Creates menus and actions and wires those the bar handles itself. It must run before
// assembleMenuBar, which uses the pointers set here. Many entries, such as those of the profile
// and filter menus, get no receiver here; unless one is connected before hideUnconnectedActions
// runs, that method hides them.
void MainMenu::createMenus() {
  const QAction::MenuRole heuristic = QAction::TextHeuristicRole;

  effectMenu = new QMenu(tr("E&ffect"), this);
  // No receiver is attached here. While that is so, hideUnconnectedActions hides the entry and
  // takes Return off it.
  applyAction = createAction(tr("&Apply"), QString(), QKeySequence(Qt::Key_Return), heuristic);
  exitProgramAction = createAction(tr("Cancel"), QString(), QKeySequence(Qt::Key_Escape), QAction::QuitRole);
  connect(exitProgramAction, &QAction::triggered, this, &MainMenu::exitProgramActionTriggered);

  viewMenu = new QMenu(tr("&View"), this);

  zoomMenu = new ActionsMenu(this);
  zoomMenu->setTitle(tr("&Zoom"));
  zoomMenu->addGroup(0, true);
  zoomMenu->addTitle(0, 0, QString());
  // The action code of each entry in group 0 is its index in the ZoomView table, so the code can
  // be sent on unchanged as a zoom index.
  for (int index = 0; index < ZoomView::zoomCount(); ++index) {
    const double factor = ZoomView::zoomValue(index);
    // An exact comparison: the shortcut Ctrl+Alt+0 goes only to a table entry that is precisely
    // 1.0.
    const bool unit = factor == 1.0;
    zoomMenu->addAction(nullptr, index, zoomCaption(factor), unit, unit, QString(), 0, 0,
                        unit ? QKeySequence(QStringLiteral("Ctrl+Alt+0")) : QKeySequence());
  }
  zoomMenu->addSeparator();
  // Group 1 holds commands rather than zoom levels, and its codes start again at 0.
  zoomMenu->addGroup(1, false);
  zoomMenu->addTitle(1, 0, QString());
  zoomFitAction = zoomMenu->addAction(nullptr, 0, tr("Zoom to fit"), true, false, QString(), 1, 0,
                                      QKeySequence(QStringLiteral("Ctrl+0")));
  zoomInAction =
      zoomMenu->addAction(nullptr, 1, tr("Zoom in"), false, false, QString(), 1, 0, QKeySequence(QStringLiteral("Ctrl++")));
  zoomOutAction = zoomMenu->addAction(nullptr, 2, tr("Zoom out"), false, false, QString(), 1, 0,
                                      QKeySequence(QStringLiteral("Ctrl+-")));
  // Codes repeat between the groups: 1 is the second zoom level in group 0 but "Zoom in" in group
  // 1. The group test keeps a command code from being sent out as a zoom index.
  connect(zoomMenu, &ActionsMenu::currentChanged, this, [this](int actionCode, int groupIndex) {
    if (groupIndex == 0)
      emit zoomIndexChanged(actionCode);
  });
  // On many keyboards the plus sign is Shift with the equals key, so this second sequence lets
  // Ctrl and that key zoom in without Shift. It is a separate QShortcut outside the action's own
  // list, so parking and exchanging shortcuts does not touch it.
  zoomInAltShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+=")), this);
  zoomInAltShortcut->setContext(Qt::WindowShortcut);
  connect(zoomInAltShortcut, &QShortcut::activated, zoomInAction, &QAction::trigger);

  viewerModeMenu = new ActionsMenu(this);
  viewerModeMenu->setTitle(tr("&Viewer Mode"));
  viewerModeMenu->addGroup(0, true);
  const QString modeTitleTexts[] = {tr("Primary Modes"), tr("Channel Components"), tr("Frequency Components")};
  // The position in this array is the mode number given to viewerModeIconKey and reported by
  // viewerModeChanged, so reordering the captions means renumbering the modes. QT_TR_NOOP only
  // marks the texts for extraction; tr() translates them in the loop below.
  const char *const modeCaptions[kViewerModeCount] = {
      QT_TR_NOOP("Normal"),
      QT_TR_NOOP("Profile Assist (default)"),
      QT_TR_NOOP("RGB - Red, Green, Blue"),
      QT_TR_NOOP("YCrCb - Luminance, Chrominance"),
      QT_TR_NOOP("Y Channel Frequencies"),
      QT_TR_NOOP("Cr Channel Frequencies"),
      QT_TR_NOOP("Cb Channel Frequencies")};
  // The section of each mode, as an index into modeTitleTexts. Titles are added before modes 0, 2
  // and 4. Modes of one section must stay adjacent, or the loop would add that section's title
  // again.
  const int modeTitles[kViewerModeCount] = {0, 0, 1, 1, 2, 2, 2};
  for (int mode = 0; mode < kViewerModeCount; ++mode) {
    // A title stands where it is added: each one just before its section's first entry.
    if (mode == 0 || modeTitles[mode] != modeTitles[mode - 1])
      viewerModeMenu->addTitle(0, modeTitles[mode], modeTitleTexts[modeTitles[mode]]);
    // A mode without an icon key passes an empty file name; appending the suffix regardless would
    // ask for a file called ".png". The shortcut is one above the mode number, so mode 0 gets
    // Ctrl+1 and mode 6 gets Ctrl+7.
    const QString key = viewerModeIconKey(mode);
    viewerModeMenu->addAction(nullptr, mode, tr(modeCaptions[mode]), false, false,
                              key.isEmpty() ? QString() : key + QStringLiteral(".png"), 0, modeTitles[mode],
                              QKeySequence(QStringLiteral("Ctrl+%1").arg(mode + 1)));
  }
  // Group 1 uses the layout number as its action code. onViewerModeChanged reads it back through
  // currentAction(1), so the group number here and there must agree.
  viewerModeMenu->addGroup(1, true);
  viewerModeMenu->addTitle(1, 0, tr("Viewer Split"));
  for (int layout = 0; layout < kViewerLayoutCount; ++layout)
    viewerModeMenu->addAction(nullptr, layout, viewerLayoutCaption(layout), false, false,
                              viewerLayoutIconFileName(viewerLayoutKey(layout)), 1, 0, QKeySequence());
  viewerModeMenu->addGroup(2, false);
  viewerModeMenu->addTitle(2, 0, QString());
  nextSplitModeAction = viewerModeMenu->addAction(nullptr, 0, tr("Next Split Mode"), true, false, QString(), 2, 0,
                                                  QKeySequence(QStringLiteral("Ctrl+]")));
  prevSplitModeAction = viewerModeMenu->addAction(nullptr, 1, tr("Previous Split Mode"), false, false, QString(), 2,
                                                  0, QKeySequence(QStringLiteral("Ctrl+[")));
  // The signal's code and group are dropped. The slot reads the current mode and layout from the
  // menu itself, so a change in either group reports the full pair.
  connect(viewerModeMenu, &ActionsMenu::currentChanged, this, &MainMenu::onViewerModeChanged);

  navigatorMenu = new QMenu(tr("&Navigator"), this);
  // An exclusive group keeps one corner checked at a time. It also connects to its actions
  // internally, which hasOwnReceiver has to discount.
  navigatorPositionGroup = new QActionGroup(this);
  navigatorPositionGroup->setExclusive(true);
  navigatorTopLeftAction = createAction(tr("Top Left Corner"), QString(), QKeySequence(), heuristic);
  navigatorBottomLeftAction = createAction(tr("Bottom Left Corner"), QString(), QKeySequence(), heuristic);
  for (QAction *action : {static_cast<QAction *>(navigatorTopLeftAction), static_cast<QAction *>(navigatorBottomLeftAction)}) {
    action->setCheckable(true);
    navigatorPositionGroup->addAction(action);
  }
  showNavigatorAction = createAction(tr("&Show Navigator"), QString(), keys("F8", "Show Navigator"), heuristic);
  showNavigatorAction->setCheckable(true);
  showNavigatorAction->setChecked(true);

  profileMenu = new QMenu(tr("&Profile"), this);
  newProfileAction = createAction(tr("&New"), QString(), QKeySequence(), heuristic);
  loadProfileAction = createAction(tr("&Load Profile..."), QStringLiteral("ProfileOpen.png"), QKeySequence(), heuristic);
  autoMatchAction = createAction(tr("Auto &Match"), QStringLiteral("AutoMatch.png"), keys("Ctrl+M", "Zedi Vuzud"), heuristic);
  saveProfileAction = createAction(tr("&Save As..."), QStringLiteral("ProfileSave.png"), QKeySequence(), heuristic);
  autoProfileAction = createAction(tr("Auto Profile with Regular &Image"), QStringLiteral("AutoProfile.png"),
                                   keys("F2", "Auto Profile with Regular Image"), heuristic);
  autoProfileCalibrationTargetAction = createAction(tr("Auto Profile with Calibration &Target"), QString(),
                                                    keys("F3", "Auto Profile with Calibration Target"), heuristic);
  smartProfileAction = createAction(tr("Smart Profile"), QString(), keys("F5", "Smart Profile"), heuristic);
  autoFineTuneAction = createAction(tr("&Dori Dida-Zavo"), QStringLiteral("AutoFineTune.png"),
                                    keys("Ctrl+F", "Dori Dida-Zavo"), heuristic);
  fineTuneAction = createAction(tr("&Fine-Tune Using Selected Area"), QStringLiteral("ManualFineTune.png"),
                                keys("Ctrl+T", "Fine-Tune Using Selected Area"), heuristic);
  undoLastFineTuningAction = createAction(tr("&Undo Last Fine-Tuning"), QStringLiteral("Undo.png"), QKeySequence(), heuristic);
  // createAction accepts a single sequence, so it gets an empty one and both are set here. The
  // first in the list is the one the menu displays.
  undoLastFineTuningAction->setShortcuts({keys("Ctrl+Z", "Undo Last Fine-Tuning"), keys("Alt+Ctrl+Z", "Undo Last Fine-Tuning")});
  autoCompleteAction = createAction(tr("Auto Com&plete"), QStringLiteral("AutoComplete.png"), QKeySequence(), heuristic);
  resetFineTuningAction = createAction(tr("&Reset Fine-Tuning Results"), QStringLiteral("Trash.png"), QKeySequence(), heuristic);
  profileViewerAction = createAction(tr("Profile &Viewer..."), QStringLiteral("Info.png"), keys("Ctrl+I", "Profile Viewer..."), heuristic);

  filterMenu = new QMenu(tr("Fil&ter"), this);
  // Created without a shortcut because Ctrl+Z already belongs to undoLastFineTuningAction. Two
  // enabled actions with the same sequence are ambiguous to Qt, and neither would be triggered.
  // exchangeShortcuts can hand such a list from one action to another.
  undoLastChangeAction = createAction(tr("&Undo Last Change"), QStringLiteral("Undo.png"), QKeySequence(), heuristic);
  redoLastChangeAction = createAction(tr("&Redo Last Change"), QStringLiteral("Redo.png"), QKeySequence(), heuristic);
  redoLastChangeAction->setShortcuts({keys("Shift+Ctrl+Z", "Redo"), keys("Ctrl+Y", "Redo")});
  resetNoiseFilterAction = createAction(tr("Reset &Noise Filter Settings"), QString(), QKeySequence(), heuristic);
  resetSharpeningAction = createAction(tr("Reset S&harpening Settings"), QString(), QKeySequence(), heuristic);
  resetAllFilterAction = createAction(tr("Reset All &Filter Settings"), QStringLiteral("Trash.png"), QKeySequence(), heuristic);
  loadFilterPresetAction = createAction(tr("&Load Filter Preset..."), QStringLiteral("PresetOpen.png"), QKeySequence(), heuristic);
  saveFilterPresetAction = createAction(tr("&Save Filter Preset..."), QStringLiteral("PresetSave.png"), QKeySequence(), heuristic);
  setDefaultPresetAction = createAction(tr("Set As Default &Preset..."), QString(), QKeySequence(), heuristic);
  presetDescriptionAction = createAction(tr("Preset &Description..."), QStringLiteral("InfoPreset.png"), QKeySequence(), heuristic);
  addPresetVariantMenu = new AddPresetVariantMenu(false, this);

  toolsMenu = new QMenu(tr("T&ools"), this);
  calibrationTargetAction = createAction(tr("Calibration &Target..."), QString(), QKeySequence(), heuristic);
  batchProfilerAction = createAction(tr("&Batch Profiler..."), QString(), QKeySequence(), heuristic);
  profileConverterAction = createAction(tr("&Profile Converter..."), QString(), QKeySequence(), heuristic);
  beginnerModeAction = createAction(tr("&Beginner Mode"), QString(), QKeySequence(), heuristic);
  advancedModeAction = createAction(tr("&Advanced Mode"), QString(), QKeySequence(), heuristic);
  optionsAction = createAction(tr("&Preferences..."), QString(), keys("F10", "Preferences..."), QAction::PreferencesRole);
  connect(calibrationTargetAction, &QAction::triggered, this, &MainMenu::calibrationTargetActionTriggered);
  connect(batchProfilerAction, &QAction::triggered, this, &MainMenu::batchProfilerActionTriggered);
  connect(profileConverterAction, &QAction::triggered, this, &MainMenu::profileConverterActionTriggered);
  connect(optionsAction, &QAction::triggered, this, &MainMenu::optionsActionTriggered);

  // These two shortcuts have no menu entry. They open the same options dialog as optionsAction,
  // with start codes 3 and 2 instead of 0.
  performanceShortcut = new QShortcut(keys("Shift+Ctrl+P", "Performance tab"), this);
  performanceShortcut->setContext(Qt::WindowShortcut);
  optimizerShortcut = new QShortcut(keys("Shift+Ctrl+O", "Optimizer"), this);
  optimizerShortcut->setContext(Qt::WindowShortcut);
  connect(performanceShortcut, &QShortcut::activated, this, &MainMenu::onPerformanceShortcutActivated);
  connect(optimizerShortcut, &QShortcut::activated, this, &MainMenu::onOptimizerShortcutActivated);

  helpMenu = new QMenu(tr("&Help"), this);
  helpAction = createAction(tr("&Help"), QString(), keys("F1", "Help"), heuristic);
  readmeAction = createAction(tr("Read &Me"), QString(), QKeySequence(), heuristic);
  whatsNewAction = createAction(tr("What's &New"), QString(), QKeySequence(), heuristic);
  howtoAction = createAction(tr("H&ow to Use Zolt Image"), QString(), QKeySequence(), heuristic);
  webPageAction = createAction(tr("&Web Page"), QString(), QKeySequence(), heuristic);
  forumAction = createAction(tr("Community &Forum"), QString(), QKeySequence(), heuristic);
  reportBugAction = createAction(tr("Report a &Bug Online"), QString(), QKeySequence(), heuristic);
  emailSupportAction = createAction(tr("&Support via E-mail"), QString(), QKeySequence(), heuristic);
  aboutAction = createAction(tr("&About..."), QString(), keys("Alt+F1", "About..."), QAction::AboutRole);
  connect(helpAction, &QAction::triggered, this, &MainMenu::helpActionTriggered);
  connect(readmeAction, &QAction::triggered, this, &MainMenu::readmeActionTriggered);
  connect(whatsNewAction, &QAction::triggered, this, &MainMenu::whatsNewActionTriggered);
  connect(howtoAction, &QAction::triggered, this, &MainMenu::howtoActionTriggered);
  connect(webPageAction, &QAction::triggered, this, &MainMenu::webPageActionTriggered);
  connect(forumAction, &QAction::triggered, this, &MainMenu::forumActionTriggered);
  connect(reportBugAction, &QAction::triggered, this, &MainMenu::reportBugActionTriggered);
  connect(emailSupportAction, &QAction::triggered, this, &MainMenu::emailSupportActionTriggered);
  connect(aboutAction, &QAction::triggered, this, &MainMenu::aboutActionTriggered);
  // Rechecks the help file just before the menu opens, so the enabled state of the Help entry
  // reflects the file's presence at that moment.
  connect(helpMenu, &QMenu::aboutToShow, this, &MainMenu::updateItemsState);

  updatesMenu = new QMenu(tr("&Updates"), this);
  updateToAction = createAction(tr("&Update to ..."), QString(), QKeySequence(), heuristic);
  connect(updateToAction, &QAction::triggered, this, &MainMenu::updateToActionTriggered);

  editorModeMenu = new QMenu(tr("&Advanced Mode"), this);
  editorModeGroup = new QActionGroup(this);
  editorModeGroup->setExclusive(true);
  for (QAction *action : {static_cast<QAction *>(beginnerModeAction), static_cast<QAction *>(advancedModeAction)}) {
    action->setCheckable(true);
    editorModeGroup->addAction(action);
    // Connected to triggered, not toggled: checking an entry from code, as the line after this
    // loop does, changes the mark without calling setEditorMode.
    connect(action, &QAction::triggered, this, &MainMenu::onChangeModeActionTriggered);
  }
  advancedModeAction->setChecked(true);
}

// Puts the prepared actions into their menus and the menus onto the bar, in display order. It must
// precede hideUnconnectedActions, which would find the menus empty and hide them all.
void MainMenu::assembleMenuBar() {
  for (QMenu *menu : {effectMenu, viewMenu, profileMenu, filterMenu, toolsMenu, helpMenu, updatesMenu})
    addMenu(menu);

  effectMenu->addActions({applyAction, exitProgramAction});
  viewMenu->addMenu(zoomMenu);
  viewMenu->addMenu(viewerModeMenu);
  viewMenu->addMenu(navigatorMenu);
  navigatorMenu->addActions({navigatorTopLeftAction, navigatorBottomLeftAction, separator(), showNavigatorAction});
  profileMenu->addActions({newProfileAction, loadProfileAction, autoMatchAction, saveProfileAction, separator(),
                           autoProfileAction, autoProfileCalibrationTargetAction, separator(), smartProfileAction,
                           separator(), autoFineTuneAction, separator(), fineTuneAction, undoLastFineTuningAction,
                           autoCompleteAction, separator(), resetFineTuningAction, separator(), profileViewerAction});
  // The list ends with a separator because the preset variant submenu is appended right after it.
  filterMenu->addActions({undoLastChangeAction, redoLastChangeAction, resetNoiseFilterAction, resetSharpeningAction,
                          resetAllFilterAction, separator(), loadFilterPresetAction, saveFilterPresetAction,
                          setDefaultPresetAction, separator(), presetDescriptionAction, separator()});
  filterMenu->addMenu(addPresetVariantMenu);
  toolsMenu->addActions({calibrationTargetAction, batchProfilerAction, profileConverterAction, separator(),
                         beginnerModeAction, advancedModeAction});
  toolsMenu->addActions({separator(), optionsAction});
  helpMenu->addActions({helpAction, separator(), readmeAction, whatsNewAction, howtoAction, separator(),
                        webPageAction, forumAction, reportBugAction, emailSupportAction, separator(), aboutAction});
  updatesMenu->addAction(updateToAction);

  // A second menu bar in the right corner shows the editor mode menu in bold. Its two entries are
  // the same action objects that stand in the tools menu, so the check mark and enabled state
  // agree in both places.
  cornerMenuBar = new QMenuBar(this);
  QFont cornerFont = font();
  cornerFont.setWeight(75);
  cornerMenuBar->setFont(cornerFont);
  cornerMenuBar->addMenu(editorModeMenu);
  editorModeMenu->addActions({beginnerModeAction, advancedModeAction});
  setCornerWidget(cornerMenuBar, Qt::TopRightCorner);
}

void MainMenu::exitProgramActionTriggered() {
  // The close is deferred by 200 ms, so the trigger handling has returned by then. With the bar as
  // context object the call is dropped if the bar is deleted first, and the parent is looked up
  // only when the timer fires.
  QTimer::singleShot(200, this, [this] {
    if (QWidget *window = parentWidget())
      window->close();
  });
}

void MainMenu::onViewerModeChanged() {
  emit viewerModeChanged(viewerModeMenu->currentAction(0), viewerModeMenu->currentAction(1));
}

void MainMenu::calibrationTargetActionTriggered() {
  editorDialogs().runCalibrationTarget(parentWidget());
}

void MainMenu::batchProfilerActionTriggered() {
  editorDialogs().runBatchProfiler(parentWidget());
}

void MainMenu::profileConverterActionTriggered() {
  editorDialogs().runProfileConverter(parentWidget());
}

// sender() is meaningful only when a signal invokes this slot. Called directly, it finds neither
// action and returns. The beginner entry maps to mode 0 and the advanced entry to mode 1; without
// a current editor form nothing happens.
void MainMenu::onChangeModeActionTriggered() {
  QObject *source = sender();
  if (source != beginnerModeAction && source != advancedModeAction)
    return;
  if (BaseFiltrationTaskEditorForm *window = currentEditorForm())
    window->setEditorMode(source == beginnerModeAction ? 0 : 1);
}

// Shared by the menu entry and the two hidden shortcuts, which differ only in the start code. Only
// a result of 1 is announced. The form is looked up after the dialog returns, because the one
// present before may be gone, and a null result means there is nobody to notify.
void MainMenu::showOptionsDialog(int startCode) {
  // The window may go while the dialog runs.
  QPointer<QWidget> parent = parentWidget();
  if (editorDialogs().runOptions(parent, startCode) != 1)
    return;
  if (BaseFiltrationTaskEditorForm *window = currentEditorForm())
    window->emitOptionsChanged();
}

void MainMenu::optionsActionTriggered() {
  showOptionsDialog(0);
}

void MainMenu::onPerformanceShortcutActivated() {
  showOptionsDialog(3);
}

void MainMenu::onOptimizerShortcutActivated() {
  showOptionsDialog(2);
}

void MainMenu::helpActionTriggered() {
  openHelpFile();
}

void MainMenu::readmeActionTriggered() {
  openReadMe();
}

void MainMenu::whatsNewActionTriggered() {
  openWhatsNew();
}

void MainMenu::howtoActionTriggered() {
  openHowToUsePage();
}

void MainMenu::webPageActionTriggered() {
  openHomePage();
}

void MainMenu::forumActionTriggered() {
  openForum();
}

void MainMenu::reportBugActionTriggered() {
  openReportBugPage();
}

void MainMenu::emailSupportActionTriggered() {
  openSupportMail();
}

void MainMenu::aboutActionTriggered() {
  editorDialogs().runAbout();
}

void MainMenu::updateToActionTriggered() {
  // The address comes from the update server: only a web address is opened, never a file, share or
  // other handler.
  const QString text = updateToAction->data().toString();
  const QUrl url = webAddressFromText(text);
  if (!url.isEmpty()) {
    openUrl(url, true);
    return;
  }
  // Reached when the text yielded no web address. The original text goes to the dialog and nothing
  // is opened.
  UnableToOpenURLDialog dialog(parentWidget(), text);
  execModalDialog(dialog);
}

void MainMenu::updateItemsState() {
  if (helpAction != nullptr)
    helpAction->setEnabled(helpFileExists());
}

// Tells whether anything beyond Qt's own action group listens to triggered. A navigator corner
// entry with only its group counts 1, which is not above 1, so the result is false. The beginner
// entry has its group and onChangeModeActionTriggered, counts 2, and gives true.
bool MainMenu::hasOwnReceiver(QAction *action) const {
  int (QObject::*count)(const char *) const = &ReceiverCount::receivers;
  // An action group listens to its entries itself; the menus holding an entry do not (Qt 5.15).
  const int internal = action->actionGroup() != nullptr ? 1 : 0;
  return (action->*count)(SIGNAL(triggered(bool))) > internal;
}

// Moves the shortcuts from the action into parkedShortcuts, where they wait until the action
// becomes available again. The early return also protects a saved list: parking an action twice
// would otherwise overwrite it with an empty one.
void MainMenu::parkShortcuts(QAction *action) {
  const QList<QKeySequence> shortcuts = action->shortcuts();
  if (shortcuts.isEmpty())
    return;
  parkedShortcuts.insert(action, shortcuts);
  action->setShortcuts(QList<QKeySequence>());
}

// Call this after assembleMenuBar and after the outside receivers are connected, since it judges
// by the connections present at that moment. It only hides; an entry connected later comes back
// through setActionAvailable.
void MainMenu::hideUnconnectedActions() {
  for (QObject *child : children()) {
    auto *action = qobject_cast<ActionEx *>(child);
    if (action == nullptr || hasOwnReceiver(action))
      continue;
    action->setVisible(false);
    parkShortcuts(action);
  }
  // The second pass depends on the first, as it counts the entries left visible. A menu holding
  // nothing but separators counts as empty. Submenus made with the bar as parent are visited too.
  for (QObject *child : children()) {
    auto *menu = qobject_cast<QMenu *>(child);
    if (menu == nullptr)
      continue;
    bool anyVisible = false;
    for (QAction *action : menu->actions()) {
      if (!action->isSeparator() && action->isVisible()) {
        anyVisible = true;
        break;
      }
    }
    menu->menuAction()->setVisible(anyVisible);
  }
}

void MainMenu::setActionAvailable(QAction *action, bool available) {
  // Being asked for is not enough: an action without a receiver stays hidden with its shortcuts
  // parked, even when available is true. The visibility of the menu around it is not recalculated
  // here.
  if (available && hasOwnReceiver(action)) {
    action->setVisible(true);
    auto parked = parkedShortcuts.find(action);
    if (parked != parkedShortcuts.end()) {
      action->setShortcuts(parked.value());
      parkedShortcuts.erase(parked);
    }
    return;
  }
  action->setVisible(false);
  parkShortcuts(action);
}

// Shows or hides a whole menu without changing the visible flag of its entries. That flag
// therefore still tells, when the menu returns, which entries get their shortcuts back. Only
// direct entries are handled, not those inside a submenu.
void MainMenu::setMenuAvailable(QMenu *menu, bool available) {
  bool anyVisible = false;
  for (QAction *action : menu->actions()) {
    if (action->isSeparator())
      continue;
    // isVisible is the action's own flag, not whether it is on screen, so it can be true while the
    // menu is hidden.
    const bool visible = action->isVisible();
    anyVisible = anyVisible || visible;
    if (available && visible) {
      auto parked = parkedShortcuts.find(action);
      if (parked != parkedShortcuts.end()) {
        action->setShortcuts(parked.value());
        parkedShortcuts.erase(parked);
      }
    } else {
      parkShortcuts(action);
    }
  }
  // A menu that is allowed but has no visible entry stays hidden.
  menu->menuAction()->setVisible(available && anyVisible);
}

// Moves the shortcuts one way, from source to target, replacing what the target had; calling it
// with the arguments swapped moves them back. With undoLastFineTuningAction as source and
// undoLastChangeAction as target, the latter receives both Ctrl+Z and Alt+Ctrl+Z.
void MainMenu::exchangeShortcuts(QAction *source, QAction *target) {
  QList<QKeySequence> shortcuts = source->shortcuts();
  if (!shortcuts.isEmpty()) {
    // Cleared before the target receives the list, so the two actions never hold the same sequence
    // at once.
    source->setShortcuts(QList<QKeySequence>());
  } else {
    // A hidden source may have its list parked. If there is none there either, the target is left
    // untouched, which makes a repeated call harmless.
    auto parked = parkedShortcuts.find(source);
    if (parked == parkedShortcuts.end())
      return;
    shortcuts = parked.value();
    parkedShortcuts.erase(parked);
  }
  // A hidden target gets the list parked under its own name, and setActionAvailable applies it
  // when the action is shown.
  if (target->isVisible())
    target->setShortcuts(shortcuts);
  else
    parkedShortcuts.insert(target, shortcuts);
}

// Run this once visibility is settled, because hiding entries can leave separators side by side or
// at the edge of a menu. It covers the menus that are direct children of the bar, submenus
// included.
void MainMenu::tidyMenuSeparators() {
  for (QObject *child : children()) {
    if (auto *menu = qobject_cast<QMenu *>(child))
      hideRedundantSeparators(menu);
  }
}
