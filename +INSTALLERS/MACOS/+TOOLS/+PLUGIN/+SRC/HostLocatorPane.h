// The host locator's pane: the plug-in folders found, edited by the user, stored on Continue.
#pragma once

#include "ListDataSource.h"

#include "platform/installer/InstallerSection.h"

#include <memory>

namespace Ui {
class HostLocatorPane;
}
class QWidget;

/// Lists the host applications' plug-in folders (scanned by the package's locations.sh), lets the user
/// add and remove folders and, on Continue, stores them and writes the post-install script. Read-only
/// summary when the configuration hides the host locator. Owned by its section; main thread only.
class HostLocatorPane : public InstallerPane {
public:
  explicit HostLocatorPane(InstallerSection *section);
  ~HostLocatorPane() override;

  QString title() const override;
  QWidget *contentView() override;
  void willEnterPane(int direction) override;
  void didEnterPane(int direction) override;
  bool shouldExitPane(int direction) override;
  void didExitPane(int direction) override;

  // The actions of the pane's buttons and table.
  void ReScanClick();
  void AddHostClick();
  void RemoveHostClick();
  void RemoveAllHostsClick();
  void HostsViewSelectionChanged();

  /// The list while the pane is shown, else null.
  ListDataSource *detectedHosts() const { return m_detectedHosts.get(); }
  bool hostsListIsEditable() const { return m_hostsListIsEditable; }
  /// The height of `row`: its text wrapped at the first column's width (at least one row), plus half a row.
  int heightOfRow(int row) const;

private:
  void syncControlsEnableness();
  void setStatusByCount();
  void reloadTable();
  void setSpinning(bool spinning);

  std::unique_ptr<QWidget> m_view;
  std::unique_ptr<Ui::HostLocatorPane> m_ui;
  std::unique_ptr<ListDataSource> m_detectedHosts;
  bool m_hostsListIsEditable = true;
};
