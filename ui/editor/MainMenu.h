// The editor window's menu bar.
#pragma once

#include <QMenuBar>

/// The menu bar of the editor window, owned by the window. Toolkit thread only.
class MainMenu : public QMenuBar {
  Q_OBJECT
public:
  explicit MainMenu(QWidget *parent = nullptr);
  ~MainMenu() override;

  /// Re-evaluates the availability of the entries from the window's state.
  virtual void updateItemsState();
  /// Hides the separators that would stand first, twice in a row or last in each menu of the bar.
  void tidyMenuSeparators();
};
