// The scrolling column of the filter side panels: titled groups holding slider, check box and note rows,
// each placed at a computed position and kept in step as groups collapse, expand or change height.
#pragma once

#include "task/TaskTypes.h"
#include "ui/widgets/DraggableScrollArea.h"

#include <QHash>
#include <QMap>
#include <QString>

#include <cstdint>

class CollapsibleGroupBox;
class QAbstractButton;
class QAction;
class QContextMenuEvent;
class StyledMenu;
class PreciseSlider;
class ToggleButton;
class ContainerGroupBox;
class DoubleClickableLabel;
class EditableLabel;
class FixedPosSlider;
class FlatGroupBox;
class LinkLabel;
class MenuButton;
class QCheckBox;
class QLabel;
class QMouseEvent;
class QTextEdit;
class QToolButton;
class SidePanelGroupBox;

/// Reads a reference value that is not a float or a plain bool field, as an int.
class BaseParamTranslator {
public:
  virtual int value() const = 0;
  virtual ~BaseParamTranslator() = default;
};

template <class T> class ParamTranslator : public BaseParamTranslator {
public:
  explicit ParamTranslator(const T *field) : m_field(field) {}
  int value() const override;

private:
  const T *m_field;
};

/// "Undo " and "Redo " before the change caption.
void undoRedoTexts(const QString &change, QString &undo, QString &redo);

/// Builds and owns a side panel's rows. Rows live in registered containers (the content widget and the
/// groups), each with a fixed height that grows as rows are added. Owned by its parent; toolkit thread only.
class SidePanelScrollArea : public DraggableScrollArea {
  Q_OBJECT
public:
  /// The group option word of `addCollapsibleGroupBox`.
  enum GroupOption {
    BoldTitle = 1 << 0,
    Collapsible = 1 << 1,
    WithCheckBox = 1 << 2,
    WithGroupReset = 1 << 3,
    ShowIcon = 1 << 4,
    WithTuningToggle = 1 << 5,
  };

  static constexpr int kContentWidth = 276;
  static constexpr int kGroupIndent = 9;
  static constexpr int kCaptionIndent = 21;

  explicit SidePanelScrollArea(QWidget *parent = nullptr);
  ~SidePanelScrollArea() override;

  void setContentWidget(QWidget *widget);

  void addCollapsibleGroupBox(QWidget *parent, CollapsibleGroupBox **groupBox, const QString &title,
                              const QString &toolTip, int options, const bool *reference, int spacing);
  void addContainerGroupBox(QWidget *parent, ContainerGroupBox **container, const QString &toolTip, int spacing,
                            bool indentChildren, bool indentSelf);
  void addIconSlider(QWidget *parent, QLabel **captionLabel, const QString &caption, DoubleClickableLabel **iconLabel,
                     float floatMinimum, float floatMaximum, const QString &iconName, const QString &iconToolTip,
                     FixedPosSlider **slider, const QString &toolTip, int minimum, int maximum, int step,
                     int pageStep, const float *reference, const QString &name, EditableLabel **valueLabel,
                     const QString &valueToolTip, int spacing, int captionXOffset, bool showZeroAsOff);
  /// A slider in the title line of the parent group.
  void addSlider(QWidget *parent, DoubleClickableLabel **iconLabel, const QString &iconName,
                 const QString &iconToolTip, FixedPosSlider **slider, float floatMinimum, float floatMaximum,
                 const QString &toolTip, int minimum, int maximum, int step, int pageStep, const float *reference,
                 const QString &name, EditableLabel **valueLabel, const QString &valueToolTip);
  void addCheckBox(QWidget *parent, QCheckBox **checkBox, LinkLabel **captionLabel, LinkLabel **enableLabel,
                   const bool *reference, const QString &caption, const QString &toolTip, int spacing,
                   int captionXOffset);
  /// `translator` stays the caller's; `menuTexts` may be none (the button texts then show in the menu).
  void addMenuButtonChoice(QWidget *parent, const QString &caption, const QString &toolTip, MenuButton **menuButton,
                           QLabel **captionLabel, const QStringList &buttonTexts, const QStringList *menuTexts,
                           int count, ParamTranslator<int> *translator, const QString &name, int spacing,
                           int captionXOffset);
  void addInfoText(QWidget *parent, const QString &firstText, const QString &firstToolTip, QToolButton **firstButton,
                   const QString &secondText, const QString &secondToolTip, QToolButton **secondButton,
                   QLabel **iconLabel, QTextEdit **textArea, const QString &textToolTip, QLabel **statusLabel,
                   const QString &statusToolTip, int spacing);
  void addPictureLabel(QWidget *parent, QLabel **textLabel, const QString &text, const QString &iconName,
                       int spacing, int xOffset);
  void addFlatGroupBox(QWidget *parent, int spacing);

  bool hasGroupMenu() const { return true; }
  EditableLabel *valueLabelOf(FixedPosSlider *slider) const { return m_valueLabels.value(slider); }

  /// The registry's view of one container (for the owner's checks and the tests).
  int nextTop(QWidget *container) const { return m_containers.value(container).nextTop; }
  int indentation(QWidget *container) const { return m_containers.value(container).indentation; }

  /// A switch byte other than 0 reads as on, whatever the preset file held.
  static bool readSwitch(const bool *reference);

  /// The undo and redo captions of the last change.
  void lastUndoRedoTexts(QString &undo, QString &redo) const;
  bool isSliderDragged() const;
  /// `FixedPosSlider::holdSerial` of a held row slider; 0 when none is held.
  uint64_t heldGesture() const;
  /// True while a group reset runs: the owner records one step for it, none per control.
  bool isGroupResetInProgress() const { return m_groupResetInProgress; }
  int dragStartValue() const { return m_dragStartValue; }
  bool isDragInProgress() const { return m_dragInProgress; }
  /// The reset button of a row's control or of a group; none when it has none.
  QAbstractButton *resetButtonOf(QWidget *key) const { return m_resetButtons.value(key); }

  /// While one lives, value changes set no undo captions (the owner's own changes).
  class ProgrammaticChange {
  public:
    explicit ProgrammaticChange(SidePanelScrollArea *area) : m_area(area) { ++m_area->m_programmaticChangeDepth; }
    ~ProgrammaticChange() { --m_area->m_programmaticChangeDepth; }
    ProgrammaticChange(const ProgrammaticChange &) = delete;
    ProgrammaticChange &operator=(const ProgrammaticChange &) = delete;

  private:
    SidePanelScrollArea *m_area;
  };

  struct ChangeState {
    bool changed = false;
    bool enabled = false;
    bool show = false;
    int own = 0;
    int other = 0;
    bool groupLook = false;
  };
  ChangeState computeChangeState(QWidget *widget);

  /// Prepares and runs the context menu of `target` (none: the whole panel); the chosen action or none.
  QAction *updateContextMenu(SidePanelGroupBox *target, QContextMenuEvent *event);
  StyledMenu *contextMenu() const { return m_contextMenu; }

signals:
  void controlValueChanged(QWidget *control);
  void sliderReleased();
  void groupBoxCollapsedStateChanged();
  void groupResetStarted(SidePanelGroupBox *groupBox);
  void iconLabelContextMenuRequested(DoubleClickableLabel *label, QContextMenuEvent *e);
  void iconLabelReleased(DoubleClickableLabel *label, QMouseEvent *e);
  void resetAllFilterSettingsRequested();
  void saveAsDefaultRequested();
  void resetToProgramDefaultRequested();
  void changePresetOptionsRequested();
  void beforeShowingContextMenu(Bool &presetDiffersFromDefault, Bool &defaultPresetIsProgramDefault);

public slots:
  void expandAll();
  void expandChangedGroups();
  void collapseAll();
  void onDefaultsChanged();

private slots:
  void onCollapsedStateChanged(bool isCollapsed, int oldHeight, int newHeight);
  void onHeightChanged(int oldHeight, int newHeight);
  void onSliderValueChanged(int sliderValue, int oldValue);
  void onLabelValueEdited(int labelValue);
  void onResetButtonClicked();
  void onGroupBoxToggled();
  void onCheckBoxToggled();
  void onComboBoxIndexChanged(int newIdx, int oldIdx);
  void onIconLabelReleased(QMouseEvent *e);
  void onIconLabelContextMenuRequested(QContextMenuEvent *e);
  void onSliderReleased();
  void onStylistStyleChanged();
  void onGroupBoxContextMenuRequested(QContextMenuEvent *e);
  void onCollapseChildrenTriggered();
  void onExpandChildrenTriggered();
  void onResetChildrenTriggered();
  void updateResetButtonState(QWidget *control);

protected:
  void contextMenuEvent(QContextMenuEvent *event) override;

private:
  struct ContainerInfo {
    bool empty = true;
    int nextTop = 0;
    bool indentChildren = false;
    int indentation = 0;
  };

  ContainerInfo info(QWidget *container) const { return m_containers.value(container); }
  /// The caller's spacing plus the gap before a row of this kind, none in an empty container.
  int rowTop(QWidget *container, int spacing, int gap) const;
  void growContainer(QWidget *container, int height);
  void registerGroup(SidePanelGroupBox *group, bool indentChildren, int indentation);
  void shiftFollowingSiblings(QWidget *child, int difference);
  void showBottomOf(QWidget *group);
  void addSliderRow(bool titleLine, QWidget *parent, QLabel **captionLabel, const QString &caption,
                    DoubleClickableLabel **iconLabel, float floatMinimum, float floatMaximum, const QString &iconName,
                    const QString &iconToolTip, FixedPosSlider **slider, const QString &toolTip, int minimum,
                    int maximum, int step, int pageStep, const float *reference, const QString &name,
                    EditableLabel **valueLabel, const QString &valueToolTip, int spacing, int captionXOffset,
                    bool showZeroAsOff);
  QList<SidePanelGroupBox *> topLevelGroups() const;
  QAbstractButton *createResetButton(QWidget *parent, QWidget *key, int top, bool groupLook);
  void applyResetLook(QAbstractButton *button, bool groupLook);
  void resetToReference(QWidget *widget, bool resetOwn, bool resetOthers);
  void setChangeCaption(const QString &change);
  void rebuildResetButtons();
  QList<SidePanelGroupBox *> allGroups() const;
  /// A collapsible group with a change that its own button does not cover.
  bool hasUncoveredChange(SidePanelGroupBox *group);
  void buildContextMenu(const QList<QAction *> &actions);

  QHash<QWidget *, ContainerInfo> m_containers;
  QMap<FixedPosSlider *, EditableLabel *> m_valueLabels;
  QMap<EditableLabel *, FixedPosSlider *> m_labelSliders;
  int m_valueLabelRight = 255;

  QHash<QCheckBox *, const bool *> m_checkBoxReferences;
  QHash<QCheckBox *, QLabel *> m_checkBoxCaptions;
  QHash<PreciseSlider *, const float *> m_sliderReferences;
  QHash<ToggleButton *, ParamTranslator<bool> *> m_toggleTranslators;
  QHash<MenuButton *, ParamTranslator<int> *> m_choiceTranslators;
  QHash<QWidget *, SidePanelGroupBox *> m_coveredBy;
  QHash<QWidget *, QAbstractButton *> m_resetButtons;
  QHash<QAbstractButton *, QWidget *> m_resetKeys;
  QList<BaseParamTranslator *> m_ownedTranslators;
  bool m_dragInProgress = false;
  int m_dragStartValue = 0;
  int m_programmaticChangeDepth = 0;
  bool m_groupResetInProgress = false;
  QString m_undoText;
  QString m_redoText;

  StyledMenu *m_contextMenu = nullptr;
  QAction *m_expandAll;
  QAction *m_expandAllChanged;
  QAction *m_collapseAll;
  QAction *m_expandSubgroups;
  QAction *m_collapseSubgroups;
  QAction *m_resetGroup;
  QAction *m_resetAll;
  QAction *m_saveAsDefault;
  QAction *m_resetDefaultToProgram;
  QAction *m_changeDefaultOptions;
  SidePanelGroupBox *m_contextTarget = nullptr;
};
