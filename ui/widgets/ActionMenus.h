// Menus whose entries are addressed by action code and group, in titled sections, and the tool button
// that shows and steps through the current entry of its menu.
#pragma once

#include "ui/widgets/DPICapable.h"

#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QMenu>
#include <QPair>
#include <QProxyStyle>
#include <QString>
#include <QToolButton>

#include <memory>

class QActionGroup;
class QWidgetAction;

/// A menu with a style of its own, so that it can use its own item icon size without touching the
/// application style. Owned by its parent; toolkit thread only.
class StyledMenu : public QMenu {
public:
  /// Over the application style; answers the small icon size (menu item icons) with the menu's own size.
  class ActionsMenuProxyStyle : public QProxyStyle {
  public:
    explicit ActionsMenuProxyStyle(const int *menuIconSize) : m_menuIconSize(menuIconSize) {}
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override;
    /// Answers with the style's own sizes from now on.
    void detachMenu() { m_menuIconSize = &kStyleDecides; }

  private:
    static const int kStyleDecides;
    const int *m_menuIconSize;
  };

  explicit StyledMenu(QWidget *parent = nullptr);
  ~StyledMenu() override;

  /// -1 leaves the size to the style; set before entries are added.
  void setMenuIconSize(int size) { m_menuIconSize = size; }
  int menuIconSize() const { return m_menuIconSize; }
  ActionsMenuProxyStyle *proxyStyle() const { return m_proxyStyle; }

private:
  ActionsMenuProxyStyle *m_proxyStyle;
  int m_menuIconSize = -1;
};

/// A menu of entries addressed by (action code, group), arranged in sections (group, title index) whose
/// titles show only while an entry of theirs is visible; exclusive groups have one checked, current entry.
/// Group and title -1 mean 0 where an operation accepts them. Owners raise `signalBlockCount` around their
/// own changes. Owned by its parent; toolkit thread only.
class ActionsMenu : public StyledMenu, public DPIReady {
  Q_OBJECT
public:
  struct GroupInfo {
    int groupIndex = 0;
    /// Null for a group that is not exclusive; owned by the menu.
    QActionGroup *actionGroup = nullptr;
    int currentCode = kNoCode;
  };
  struct TitleInfo {
    int titleIndex = 0;
    int groupIndex = 0;
    /// Null when the title text was empty.
    QWidgetAction *titleAction = nullptr;
  };
  struct ActionInfo {
    int actionCode = 0;
    int groupIndex = 0;
    int titleIndex = 0;
    QAction *action = nullptr;
    /// Set again when the action is shown.
    QKeySequence shortcut;
  };
  /// The code of no action.
  static constexpr int kNoCode = -99999;

  explicit ActionsMenu(QWidget *parent = nullptr);

  using QMenu::addAction;
  void addGroup(int groupIndex, bool exclusive);
  void addTitle(int groupIndex, int titleIndex, const QString &text);
  QAction *addAction(QAction *before, int actionCode, const QString &text, bool separatorBefore, bool separatorAfter,
                     const QString &iconName, int groupIndex, int titleIndex, const QKeySequence &shortcut);
  /// Takes an action made elsewhere under the next generated code (-1, -2, ...; never reset).
  void insertExistingAction(QAction *before, QAction *action, bool separatorBefore, bool separatorAfter, int groupIndex,
                            int titleIndex);
  /// Pairs of (action code, group).
  void setActionsVisible(const QList<QPair<int, int>> &actions, bool visible);
  void setActionText(QPair<int, int> action, const QString &text);
  void setIconsVisibleInMenu(bool visible);
  /// Here -1 names a group of its own.
  void setGroupEnabled(int groupIndex, bool enabled);
  /// The checked action's code, else the group's first; kNoCode for a group never added, not exclusive or
  /// empty.
  int currentAction(int groupIndex) const;
  /// Group 0's checked action, or null.
  QAction *checkedAction() const;
  bool isActionAvailable(int actionCode, int groupIndex) const;
  /// Forgets groups, titles and records and clears the menu; the generated codes go on.
  void clear();

  int signalBlockCount = 0;

signals:
  void currentChanged(int actionCode, int groupIndex);

public slots:
  /// A code not in the group unchecks the current entry and stores kNoCode, without a signal.
  void setCurrentAction(int actionCode, int groupIndex = -1);

private slots:
  void onMenuActionTriggered();

private:
  /// Steps 3 and 6 to 9 of adding: group membership, separators, insertion and the three records.
  void placeAction(QAction *before, QAction *action, int actionCode, bool separatorBefore, bool separatorAfter,
                   int groupIndex, int titleIndex, const QKeySequence &shortcut);
  /// The section's title directly above its first visible entry, or out of the menu when none is visible.
  void placeTitle(int groupIndex, int titleIndex);

  QMap<int, std::shared_ptr<GroupInfo>> m_groups;
  QMap<int, QMap<int, std::shared_ptr<TitleInfo>>> m_titles;
  QMap<int, QMap<int, std::shared_ptr<ActionInfo>>> m_actionsByGroup;
  QMap<int, QMap<int, QMap<int, std::shared_ptr<ActionInfo>>>> m_actionsBySection;
  QMap<QAction *, std::shared_ptr<ActionInfo>> m_actionsByAction;
  int m_nextGeneratedCode = -1;
};

/// A tool button that owns an `ActionsMenu` and shows the checked entry of its group 0 (icon and button
/// text, plus a suffix); the wheel steps through the wheel group, a right click opens the menu. Owners
/// set the public fields directly. Toolkit thread only.
class MenuButton : public QToolButton {
  Q_OBJECT
public:
  explicit MenuButton(QWidget *parent = nullptr);

  /// `menuText` wins over `text` in the menu; `buttonText` is stored even when empty. Installs the menu on
  /// a button that has none; does not refresh.
  QAction *addAction(QAction *before, int actionCode, const QString &text, const QString &menuText,
                     bool separatorBefore, bool separatorAfter, const QString &iconName, int groupIndex, int titleIndex,
                     const QString &buttonText, const QKeySequence &shortcut);
  void setTextSuffix(const QString &suffix);
  void setActionsVisible(const QList<QPair<int, int>> &actions, bool visible);
  void setActionText(QPair<int, int> action, const QString &text);
  void setGroupEnabled(int groupIndex, bool enabled);
  int currentAction(int groupIndex) const;
  /// The entry at `index` of the menu's action list: its button text when set, else its text; empty
  /// outside the list.
  QString itemText(int index) const;

  ActionsMenu *actionsMenu;
  QString textSuffix;
  QString settingName;
  bool reverseWheel = false;
  QMap<QAction *, QString> buttonTexts;
  int lastActionCode = -1;
  /// -1 is group 0.
  int wheelGroup = -1;
  int signalBlockCount = 0;
  static int menuEventType;

signals:
  void currentChanged(int actionCode, int groupIndex);
  void currentIndexChanged(int newIdx, int oldIdx);

public slots:
  void setCurrentAction(int actionCode, int groupIndex = -1);
  void setCurrentIndex(int index);

private slots:
  void onMenuCurrentChanged(int actionCode, int groupIndex);

protected:
  bool event(QEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;

private:
  void refresh();
};
