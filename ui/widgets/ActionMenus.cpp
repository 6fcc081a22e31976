// Action menus and the menu button.
#include "ui/widgets/ActionMenus.h"

#include "task/CustomEventType.h"
#include "ui/widgets/EditableLabel.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidgetAction>

namespace {
// Builds menus whose entries are found by action code and group, and a tool button that mirrors
// the checked entry of its menu. Adding an action files one shared record under its group, its
// section and its QAction pointer, and later calls look it up there. Exclusive groups must exist
// before their actions are added, or those actions are neither checkable nor connected. A click
// and a programmatic choice both end in `ActionsMenu::setCurrentAction`, whose `currentChanged`
// signal drives the button's icon and text. The menu's proxy style outlives it until the event
// loop deletes it.
int sectionIndex(int index) {
  return index == -1 ? 0 : index;
}
} // namespace

// ---- StyledMenu ----

const int StyledMenu::ActionsMenuProxyStyle::kStyleDecides = -1;

int StyledMenu::ActionsMenuProxyStyle::pixelMetric(PixelMetric metric, const QStyleOption *option,
                                                   const QWidget *widget) const {
  // The size is read through the pointer on every query, so a later `setMenuIconSize` needs no
  // call to the style. After `detachMenu` the pointer leads to the constant -1 and the base style
  // answers.
  if (metric == PM_SmallIconSize && *m_menuIconSize != -1)
    return *m_menuIconSize;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

// The style gets only the address of `m_menuIconSize`, which is initialised after `m_proxyStyle`;
// its value must not be read before the constructor body.
StyledMenu::StyledMenu(QWidget *parent) : QMenu(parent), m_proxyStyle(new ActionsMenuProxyStyle(&m_menuIconSize)) {
  // A deferred deletion still pending when the application goes is dropped; as its child the style goes
  // with it.
  m_proxyStyle->setParent(QCoreApplication::instance());
  // `QWidget::setStyle` does not take ownership, which is why the destructor has to dispose of the
  // style itself.
  setStyle(m_proxyStyle);
}

StyledMenu::~StyledMenu() {
  // The menu lets go of the style first, before the style is queued for deletion. `deleteLater`
  // only queues it, so the `detachMenu` call that follows still reaches a live object.
  setStyle(nullptr);
  // Events already queued for the menu may still reach the style.
  m_proxyStyle->deleteLater();
  // The menu's icon size goes with the menu.
  m_proxyStyle->detachMenu();
}

// ---- ActionsMenu ----

ActionsMenu::ActionsMenu(QWidget *parent) : StyledMenu(parent), DPIReady(this) {}

// The index is stored as given: a group that `addAction` reaches through -1 has to be added as 0.
// Call this before adding the group's actions, since `placeAction` looks the group up only once.
void ActionsMenu::addGroup(int groupIndex, bool exclusive) {
  auto group = std::make_shared<GroupInfo>();
  group->groupIndex = groupIndex;
  if (exclusive)
    group->actionGroup = new QActionGroup(this);
  m_groups.insert(groupIndex, group);
}

// The title goes to the end of the menu at the moment of the call, so add it before its entries;
// only `setActionsVisible` moves it later. An empty text leaves a record without an action, which
// `placeTitle` skips.
void ActionsMenu::addTitle(int groupIndex, int titleIndex, const QString &text) {
  auto title = std::make_shared<TitleInfo>();
  title->titleIndex = titleIndex;
  title->groupIndex = groupIndex;
  if (!text.isEmpty()) {
    // The grey fill belongs to the label, while the container adds 2 unfilled pixels above and
    // below it. The widget action takes ownership of the container.
    auto *container = new QWidget(this);
    container->setAutoFillBackground(false);
    auto *label = new QLabel(text, container);
    label->setContentsMargins(4, 2, 4, 2);
    QFont bold = font();
    bold.setWeight(75);
    label->setFont(bold);
    QPalette colours = palette();
    colours.setBrush(QPalette::Window, QBrush(QColor(211, 211, 211), Qt::SolidPattern));
    label->setPalette(colours);
    label->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(container);
    row->setContentsMargins(0, 2, 0, 2);
    row->addWidget(label);
    auto *action = new QWidgetAction(this);
    action->setDefaultWidget(container);
    QMenu::addAction(action);
    title->titleAction = action;
  }
  m_titles[groupIndex].insert(titleIndex, title);
}

// Codes have to be unique within a group: a second action with the same code replaces the first
// one's record there, though both stay in the menu. A null `before` appends.
QAction *ActionsMenu::addAction(QAction *before, int actionCode, const QString &text, bool separatorBefore,
                                bool separatorAfter, const QString &iconName, int groupIndex, int titleIndex,
                                const QKeySequence &shortcut) {
  groupIndex = sectionIndex(groupIndex);
  titleIndex = sectionIndex(titleIndex);
  auto *action = new QAction(text, this);
  if (!iconName.isEmpty())
    action->setIcon(loadIcon(iconName));
  if (!shortcut.isEmpty())
    action->setShortcut(shortcut);
  placeAction(before, action, actionCode, separatorBefore, separatorAfter, groupIndex, titleIndex, shortcut);
  return action;
}

void ActionsMenu::insertExistingAction(QAction *before, QAction *action, bool separatorBefore, bool separatorAfter,
                                       int groupIndex, int titleIndex) {
  // Counts down from -1, so generated codes stay apart from callers' codes as long as those are
  // not negative. The records hold the bare action pointer, so the action has to live as long as
  // they do.
  const int code = m_nextGeneratedCode--;
  placeAction(before, action, code, separatorBefore, separatorAfter, sectionIndex(groupIndex), sectionIndex(titleIndex),
              action->shortcut());
}

void ActionsMenu::placeAction(QAction *before, QAction *action, int actionCode, bool separatorBefore,
                              bool separatorAfter, int groupIndex, int titleIndex, const QKeySequence &shortcut) {
  // Null for a group that was not added. The action is then still inserted and recorded, but it is
  // not checkable and a click on it does not reach `setCurrentAction`.
  const std::shared_ptr<GroupInfo> group = m_groups.value(groupIndex);
  if (group != nullptr && group->actionGroup != nullptr) {
    action->setCheckable(true);
    group->actionGroup->addAction(action);
    connect(action, &QAction::triggered, this, &ActionsMenu::onMenuActionTriggered);
  }
  // With both separators wanted, the order becomes separator, action, separator, `before`.
  if (separatorBefore)
    insertSeparator(before);
  insertAction(before, action);
  // In front of `before` again: right after the new action.
  if (separatorAfter)
    insertSeparator(before);
  auto info = std::make_shared<ActionInfo>();
  info->actionCode = actionCode;
  info->groupIndex = groupIndex;
  info->titleIndex = titleIndex;
  info->action = action;
  info->shortcut = shortcut;
  // The maps share one record. `setActionsVisible` and `setCurrentAction` search by group,
  // `placeTitle` by section, and `onMenuActionTriggered` by pointer.
  m_actionsBySection[groupIndex][titleIndex].insert(actionCode, info);
  m_actionsByGroup[groupIndex].insert(actionCode, info);
  m_actionsByAction.insert(action, info);
}

void ActionsMenu::placeTitle(int groupIndex, int titleIndex) {
  const std::shared_ptr<TitleInfo> title = m_titles.value(groupIndex).value(titleIndex);
  if (title == nullptr || title->titleAction == nullptr)
    return;
  const QList<QAction *> entries = actions();
  // Stands for "no visible entry found". The section map is sorted by code, not by menu position,
  // so the lowest position has to be searched for.
  int first = 65535;
  for (const std::shared_ptr<ActionInfo> &info : m_actionsBySection.value(groupIndex).value(titleIndex)) {
    if (!info->action->isVisible())
      continue;
    const int position = entries.indexOf(info->action);
    if (position >= 0 && position < first)
      first = position;
  }
  // Removing only takes the title out of the menu; it stays a child of the menu and can come back.
  // `insertAction` moves a title that is already listed. With entries at positions 2 and 4 and the
  // one at 2 hidden, the title goes before position 4.
  if (first == 65535)
    removeAction(title->titleAction);
  else
    insertAction(entries[first], title->titleAction);
}

void ActionsMenu::setActionsVisible(const QList<QPair<int, int>> &list, bool visible) {
  for (const QPair<int, int> &entry : list) {
    const int groupIndex = sectionIndex(entry.second);
    const std::shared_ptr<ActionInfo> info = m_actionsByGroup.value(groupIndex).value(entry.first);
    if (info == nullptr)
      continue; // not recorded: ignored
    // Visibility has to change before `placeTitle` runs, because that decides by `isVisible` where
    // the title belongs.
    info->action->setVisible(visible);
    if (visible && !info->shortcut.isEmpty())
      info->action->setShortcut(info->shortcut);
    placeTitle(info->groupIndex, info->titleIndex);
  }
}

void ActionsMenu::setActionText(QPair<int, int> action, const QString &text) {
  const std::shared_ptr<ActionInfo> info = m_actionsByGroup.value(sectionIndex(action.second)).value(action.first);
  if (info != nullptr)
    info->action->setText(text);
}

// Reaches only the entries in the menu now; actions added later keep their default.
void ActionsMenu::setIconsVisibleInMenu(bool visible) {
  for (QAction *action : actions())
    action->setIconVisibleInMenu(visible);
}

void ActionsMenu::setGroupEnabled(int groupIndex, bool enabled) {
  // `value` gives an empty map for an unknown group, so nothing happens and no group entry is
  // created.
  for (const std::shared_ptr<ActionInfo> &info : m_actionsByGroup.value(groupIndex))
    info->action->setEnabled(enabled);
}

int ActionsMenu::currentAction(int groupIndex) const {
  const std::shared_ptr<GroupInfo> group = m_groups.value(sectionIndex(groupIndex));
  if (group == nullptr || group->actionGroup == nullptr)
    return kNoCode;
  QAction *action = group->actionGroup->checkedAction();
  if (action == nullptr) {
    // With nothing checked, the first action in order of adding counts, not the lowest code: codes
    // 5 and 2 added in that order give 5.
    const QList<QAction *> members = group->actionGroup->actions();
    if (members.isEmpty())
      return kNoCode;
    action = members.first();
  }
  const std::shared_ptr<ActionInfo> info = m_actionsByAction.value(action);
  return info != nullptr ? info->actionCode : kNoCode;
}

// Unlike `currentAction`, this does not fall back to the first entry, so a button can show nothing
// while `currentAction` still returns a code.
QAction *ActionsMenu::checkedAction() const {
  const std::shared_ptr<GroupInfo> group = m_groups.value(0);
  return group != nullptr && group->actionGroup != nullptr ? group->actionGroup->checkedAction() : nullptr;
}

bool ActionsMenu::isActionAvailable(int actionCode, int groupIndex) const {
  groupIndex = sectionIndex(groupIndex);
  // Actions recorded under a group that was not added count as unavailable.
  if (!m_groups.contains(groupIndex))
    return false;
  const std::shared_ptr<ActionInfo> info = m_actionsByGroup.value(groupIndex).value(actionCode);
  return info != nullptr && info->action->isVisible() && info->action->isEnabled();
}

// The records go first because `QMenu::clear` may delete the actions they point to. `QMenu::clear`
// is not virtual, so a call through a QMenu pointer would leave the records behind.
void ActionsMenu::clear() {
  m_groups.clear();
  m_titles.clear();
  m_actionsByGroup.clear();
  m_actionsBySection.clear();
  m_actionsByAction.clear();
  QMenu::clear();
}

void ActionsMenu::setCurrentAction(int actionCode, int groupIndex) {
  groupIndex = sectionIndex(groupIndex);
  const std::shared_ptr<GroupInfo> group = m_groups.value(groupIndex);
  if (group == nullptr)
    return; // a group never added
  const QMap<int, std::shared_ptr<ActionInfo>> &members = m_actionsByGroup[groupIndex];
  const std::shared_ptr<ActionInfo> info = members.value(actionCode);
  if (info != nullptr) {
    // Choosing the current code again emits nothing, which also ends a slot's repeated call with
    // the same code.
    if (actionCode == group->currentCode)
      return;
    // Stored before the signal, so slots that call back in find the new state. `setChecked` emits
    // `toggled`, not `triggered`, so it does not lead back through `onMenuActionTriggered`.
    group->currentCode = actionCode;
    info->action->setChecked(true);
    if (signalBlockCount == 0)
      emit currentChanged(actionCode, groupIndex);
    return;
  }
  if (const std::shared_ptr<ActionInfo> current = members.value(group->currentCode))
    current->action->setChecked(false);
  // After this, choosing the former code again counts as a change and signals.
  group->currentCode = kNoCode;
}

// Qt has already checked the clicked action by now; this brings `currentCode` up to date and
// signals the change. A click on the entry that is already current ends without a signal.
void ActionsMenu::onMenuActionTriggered() {
  const std::shared_ptr<ActionInfo> info = m_actionsByAction.value(qobject_cast<QAction *>(sender()));
  if (info != nullptr)
    setCurrentAction(info->actionCode, info->groupIndex);
}

// ---- MenuButton ----

int MenuButton::menuEventType = 0;

MenuButton::MenuButton(QWidget *parent) : QToolButton(parent) {
  registerCustomEventType(&menuEventType);
  // The menu is a child of the button but is installed only by the first `addAction`, so a button
  // without entries has no menu.
  actionsMenu = new ActionsMenu(this);
  connect(actionsMenu, &ActionsMenu::currentChanged, this, &MenuButton::onMenuCurrentChanged);
}

QAction *MenuButton::addAction(QAction *before, int actionCode, const QString &text, const QString &menuText,
                               bool separatorBefore, bool separatorAfter, const QString &iconName, int groupIndex,
                               int titleIndex, const QString &buttonText, const QKeySequence &shortcut) {
  QAction *action = actionsMenu->addAction(before, actionCode, menuText.isEmpty() ? text : menuText, separatorBefore,
                                           separatorAfter, iconName, groupIndex, titleIndex, shortcut);
  buttonTexts.insert(action, buttonText);
  if (menu() == nullptr)
    setMenu(actionsMenu);
  return action;
}

void MenuButton::setTextSuffix(const QString &suffix) {
  textSuffix = suffix;
  refresh();
}

void MenuButton::setActionsVisible(const QList<QPair<int, int>> &actions, bool visible) {
  actionsMenu->setActionsVisible(actions, visible);
}

void MenuButton::setActionText(QPair<int, int> action, const QString &text) {
  actionsMenu->setActionText(action, text);
}

void MenuButton::setGroupEnabled(int groupIndex, bool enabled) {
  actionsMenu->setGroupEnabled(groupIndex, enabled);
}

int MenuButton::currentAction(int groupIndex) const {
  return actionsMenu->currentAction(groupIndex);
}

QString MenuButton::itemText(int index) const {
  const QList<QAction *> entries = actionsMenu->actions();
  if (index < 0 || index >= entries.size())
    return QString();
  // The position counts separators and titles too, since they are actions of the menu.
  QAction *action = entries[index];
  const QString buttonText = buttonTexts.value(action);
  return buttonText.isEmpty() ? action->text() : buttonText;
}

void MenuButton::setCurrentAction(int actionCode, int groupIndex) {
  actionsMenu->setCurrentAction(actionCode, groupIndex);
}

// The index is an action code in group 0, not a position in the menu as in `itemText`.
void MenuButton::setCurrentIndex(int index) {
  setCurrentAction(index, -1);
}

// The first signal goes out before `lastActionCode` changes, so a step from 3 to 5 reports (5, 3),
// and its slots still see the old icon and text. Blocking the button's signals does not stop the
// refresh, but blocking the menu's does, because this slot is then not called.
void MenuButton::onMenuCurrentChanged(int actionCode, int groupIndex) {
  if (signalBlockCount == 0)
    emit currentIndexChanged(actionCode, lastActionCode);
  lastActionCode = actionCode;
  refresh();
  if (signalBlockCount == 0)
    emit currentChanged(actionCode, groupIndex);
}

// Reflects group 0 only. With nothing checked the icon is cleared and the suffix alone remains.
void MenuButton::refresh() {
  QString text;
  if (QAction *checked = actionsMenu->checkedAction()) {
    setIcon(checked->icon());
    const QString buttonText = buttonTexts.value(checked);
    text = buttonText.isEmpty() ? checked->text() : buttonText;
  } else {
    setIcon(QIcon());
  }
  setText(text + textSuffix);
}

bool MenuButton::event(QEvent *event) {
  if (event->type() == menuEventType) {
    // The button looks pressed while the menu is open, then returns to its earlier state.
    const bool wasDown = isDown();
    setDown(true);
    showMenu(); // returns when the menu closes
    setDown(wasDown);
    return true;
  }
  return QToolButton::event(event);
}

void MenuButton::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::RightButton) {
    // Posted rather than opened here, so the release handler returns before `showMenu` blocks. The
    // event queue takes ownership of the event.
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(menuEventType)));
    event->accept();
    return;
  }
  QToolButton::mouseReleaseEvent(event);
}

void MenuButton::wheelEvent(QWheelEvent *event) {
  const int current = actionsMenu->currentAction(wheelGroup);
  // Steps by code, so the wheel group needs consecutive codes. From 3, a positive delta gives 4,
  // or 2 with `reverseWheel`; a delta of 0 counts as negative. A hidden or disabled neighbour
  // stops the stepping instead of being skipped.
  const int candidate = ((wheelDelta(event) > 0) != reverseWheel) ? current + 1 : current - 1;
  if (actionsMenu->isActionAvailable(candidate, wheelGroup))
    setCurrentAction(candidate, wheelGroup);
  // Always taken: a surrounding scroll area never scrolls under the button.
  event->accept();
}
