// The titled groups of the filter side panels: switchable, collapsible and plain container groups whose
// controls are switched off and on through reason keys.
#pragma once

#include "ui/widgets/DPICapable.h"

#include <QMultiMap>
#include <QPalette>
#include <QString>
#include <QWidget>

class LinkLabel;
class QCheckBox;
class QContextMenuEvent;
class QLabel;
class ToggleButton;

/// A group of side-panel rows placed by its owner at fixed positions. A control is disabled while at least
/// one reason key holds it, so independent causes never re-enable each other's controls. The switch is a
/// check box with an "Enable" link, or a Begin/Finish tuning toggle (the toggle wins). Owned by its parent;
/// toolkit thread only.
class SidePanelGroupBox : public QWidget, public DPIReady {
  Q_OBJECT
public:
  SidePanelGroupBox(QWidget *parent, bool checkable, bool withTuningToggle);

  virtual void setTitle(const QString &title);
  /// 2 with a switch, else 3.
  virtual int titleTop() const;
  virtual int switchTop() const;
  /// The top of a header widget of `height` lined up with the title.
  virtual int headerWidgetTop(int height) const;
  virtual void setCollapsedWithChildren(bool collapse);
  /// The palette's WindowText colours on the labels and buttons; once until `resetTextColors`.
  virtual void applyTextColors(const QPalette &palette);
  virtual void resetTextColors();
  virtual void setContentHeight(int h);
  virtual bool isTitleLinkHighlighted() const { return false; }

  void setTitleToolTip(const QString &toolTip);
  void setSwitchRightMargin(int margin);
  QString title() const { return m_title; }

  /// The switch's state; true without a switch.
  bool isChecked() const;
  void setChecked(bool checked);
  bool isSwitchEnabled() const;
  bool switchAllowed() const { return m_switchAllowed; }
  void setSwitchAllowed(bool allowed);

  void disableContents(const void *key, bool alsoSwitches = false);
  void enableContents(const void *key);
  void setContentsEnabled(const void *key, bool enabled, bool alsoSwitches = false);
  void setControlEnabled(QWidget *control, const void *key, bool enabled);
  void setControlsEnabled(const QList<QWidget *> &controls, const void *key, bool enabled);
  void setSwitchesEnabled(const void *key, bool enabled);
  /// True while the group itself carries no key.
  bool areContentsEnabled() const;
  /// Whether `control` is held by `key` (for the owner's checks and the tests).
  bool isHeldBy(const QWidget *control, const void *key) const;
  int keyCount(const QWidget *control) const;

  QCheckBox *checkBox() const { return m_checkBox; }
  ToggleButton *toggleButton() const { return m_toggleButton; }
  QLabel *titleLabel() const { return m_titleLabel; }
  LinkLabel *enableLabel() const { return m_enableLabel; }
  QLabel *iconLabel() const { return m_iconLabel; }
  int contentHeight() const { return m_contentHeight; }
  bool textColorsApplied() const { return m_textColorsApplied; }

signals:
  void toggled(bool checked);
  void contextMenuRequested(QContextMenuEvent *e);
  void heightChanged(int oldHeight, int newHeight);
  void controlEnableStateChanged(QWidget *control);

public slots:
  void onCheckBoxToggled(bool checked);
  void onToggleBtnToggled(int newState);
  void onStylistStyleChanged();

protected:
  void resizeEvent(QResizeEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void showEvent(QShowEvent *event) override;

  void layoutHeader(int width);
  bool hasSwitch() const { return m_checkBox != nullptr || m_toggleButton != nullptr; }
  void disableControl(QWidget *control, const void *key);
  void enableControl(QWidget *control, const void *key);

  QMultiMap<const QWidget *, const void *> m_reasons;
  int m_contentHeight = 0;
  bool m_switchAllowed = true;
  QString m_title;
  QCheckBox *m_checkBox = nullptr;
  ToggleButton *m_toggleButton = nullptr;
  QLabel *m_titleLabel = nullptr;
  LinkLabel *m_enableLabel = nullptr;
  QLabel *m_iconLabel = nullptr;
  int m_switchRightMargin = 0;
  bool m_textColorsApplied = false;
};

/// A group with a title line that collapses to it when its title or icon is clicked.
class CollapsibleGroupBox : public SidePanelGroupBox {
  Q_OBJECT
public:
  CollapsibleGroupBox(QWidget *parent, bool boldTitle, bool collapsible, bool checkable, bool withTuningToggle,
                      bool showIcon);

  void setTitle(const QString &title) override;
  void setCollapsedWithChildren(bool collapse) override;
  void setContentHeight(int h) override;
  bool isTitleLinkHighlighted() const override { return true; }

  void setCollapsed(bool collapse);
  /// While collapsed, the height restored on expanding grows by `difference`.
  void adjustExpandedHeight(int difference);

  bool isCollapsible() const { return m_collapsible; }
  bool isCollapsed() const { return m_collapsed; }
  int collapsedHeight() const { return m_collapsedHeight; }
  int expandedHeight() const { return m_expandedHeight; }
  /// The icon file shown in the header; empty without an icon.
  QString headerIconName() const;

signals:
  void collapsedStateChanged(bool isCollapsed, int oldHeight, int newHeight);

public slots:
  void onLinkActivated();

private:
  QPixmap headerIcon() const;

  bool m_collapsible;
  bool m_showIcon;
  bool m_collapsed = false;
  int m_expandedHeight = 0;
  int m_collapsedHeight = 0;
};

/// An untitled group without a switch that only holds rows.
class ContainerGroupBox : public SidePanelGroupBox {
  Q_OBJECT
public:
  explicit ContainerGroupBox(QWidget *parent) : SidePanelGroupBox(parent, false, false) {}
};
