// The side panel's bold tab widget with its corner popup button, and the editor's tab widget whose owner
// can refuse a tab switch.
#pragma once

#include "ui/widgets/DPICapable.h"

#include <QStyle>
#include <QTabBar>
#include <QTabWidget>

#include <memory>

class FixedSizeWidget;
class QAbstractButton;

/// Bold tabs two pixels taller than the style's.
class CheckableTabsTabBar : public QTabBar, public DPICapable {
  Q_OBJECT
public:
  explicit CheckableTabsTabBar(QWidget *parent = nullptr);
  /// The height of tab 0's size hint (0 without tabs).
  int firstTabHeight() const;

protected:
  QSize tabSizeHint(int index) const override;
};

/// The preview side panel's tab widget, drawn in the "Fusion" style, with an optional popup button in the
/// top-right corner whose class and icon follow the look. Owns its style. Toolkit thread only.
class CheckableTabsWidget : public QTabWidget, public DPICapable {
  Q_OBJECT
public:
  explicit CheckableTabsWidget(QWidget *parent = nullptr);
  ~CheckableTabsWidget() override;

  /// The corner holder and its button; call once the tabs are added (their height sizes both).
  void addTopRightButton();
  void updateDPI() override;

  FixedSizeWidget *cornerContainer() const { return m_cornerContainer; }
  QAbstractButton *topRightButton() const { return m_topRightButton; }
  QStyle *fusionStyle() const { return m_fusionStyle.get(); }

signals:
  void topRightButtonClicked();

public slots:
  void onStylistStyleChanged();
  void setTopRightButtonEnabled(bool enabled);

private:
  void createTopRightButton(FixedSizeWidget *container);
  int tabHeight() const;
  void sizeCorner();

  FixedSizeWidget *m_cornerContainer = nullptr;
  QAbstractButton *m_topRightButton = nullptr;
  std::unique_ptr<QStyle> m_fusionStyle;
};

/// Asks `currentChanging` before the user selects a tab with the mouse or the arrow keys; a receiver that
/// sets the lock keeps the current tab. Programmatic changes are not asked about.
class LockableTabBar : public QTabBar {
  Q_OBJECT
public:
  explicit LockableTabBar(QWidget *parent = nullptr);

signals:
  void currentChanging(int index, bool &lock);

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  /// True when a receiver locked the selection this mouse event would make.
  bool mouseSelectionLocked(QMouseEvent *event);
};

/// A tab widget with a `LockableTabBar`, whose question it passes on.
class LockableTabWidget : public QTabWidget {
  Q_OBJECT
public:
  explicit LockableTabWidget(QWidget *parent = nullptr);

signals:
  void currentChanging(int index, bool &lock);
};
