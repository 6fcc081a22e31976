// The uninstaller's one window: the description, the report and the two buttons.
#pragma once

#include "UninstallAppDelegate.h"

#include <QWidget>

#include <memory>

namespace Ui {
class UninstallWindow;
}

/// The window the delegate shows its states in. Its buttons call the delegate (Continue) or end the
/// program (Cancel); closing it ends the program too. Main thread only.
class UninstallWindow : public QWidget, public UninstallView {
public:
  explicit UninstallWindow(QWidget *parent = nullptr);
  ~UninstallWindow() override;

  /// The delegate the main button calls; stays the caller's.
  void setDelegate(UninstallAppDelegate *delegate) { m_delegate = delegate; }

  void setDescription(const QString &text) override;
  void showReport(const QString &text) override;
  void setContinueTitle(const QString &title) override;
  void setContinueEnabled(bool enabled) override;
  void setCancelEnabled(bool enabled) override;
  void centre() override;
  void quit() override;

private:
  std::unique_ptr<Ui::UninstallWindow> m_ui;
  UninstallAppDelegate *m_delegate = nullptr;
};
