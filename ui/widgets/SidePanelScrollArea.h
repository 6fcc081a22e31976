// The scrolling column of the filter side panels: titled groups holding slider, check box and note rows,
// each placed at a computed position and kept in step as groups collapse, expand or change height.
#pragma once

#include "ui/widgets/DraggableScrollArea.h"

#include <QHash>
#include <QMap>
#include <QString>

class CollapsibleGroupBox;
class ContainerGroupBox;
class DoubleClickableLabel;
class EditableLabel;
class FixedPosSlider;
class FlatGroupBox;
class LinkLabel;
class QCheckBox;
class QLabel;
class SidePanelGroupBox;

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

signals:
  void groupBoxCollapsedStateChanged();

public slots:
  void expandAll();
  void collapseAll();

private slots:
  void onCollapsedStateChanged(bool isCollapsed, int oldHeight, int newHeight);
  void onHeightChanged(int oldHeight, int newHeight);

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

  QHash<QWidget *, ContainerInfo> m_containers;
  QMap<FixedPosSlider *, EditableLabel *> m_valueLabels;
  QMap<EditableLabel *, FixedPosSlider *> m_labelSliders;
  int m_valueLabelRight = 255;
};
