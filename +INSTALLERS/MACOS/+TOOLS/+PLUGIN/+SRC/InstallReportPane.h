// The install report's pane: where the product and its links or copies are, and the install logs.
#pragma once

#include "platform/installer/InstallerSection.h"

#include <memory>

namespace Ui {
class InstallReportPane;
}
class QWidget;

/// The last pane: checks every target folder of the host locator, shows the result as plain text and
/// gathers the install logs into an archive on the Desktop. Back stays disabled. Owned by its section;
/// main thread only.
class InstallReportPane : public InstallerPane {
public:
  explicit InstallReportPane(InstallerSection *section);
  ~InstallReportPane() override;

  QString title() const override { return QString(); }
  QWidget *contentView() override;
  void willEnterPane(int direction) override;
  void didEnterPane(int direction) override;
  bool shouldExitPane(int direction) override;

  /// Builds and shows the results text; when the shared dictionary holds an InstallationError text (the
  /// host undid a failed installation), shows that failure instead.
  void validateInstallation();
  /// Runs gatherlogs.sh; when it succeeds, shows its archive in the file manager.
  void RevealInstallLogClick();

  /// The text shown.
  QString resultsText() const;

private:
  std::unique_ptr<QWidget> m_view;
  std::unique_ptr<Ui::InstallReportPane> m_ui;
};

namespace install_report {

/// The installed link is right: both paths exist and their canonical forms (every link resolved) are equal.
bool linkLeadsTo(const QString &installedItem, const QString &sourcePath);
/// The copy is right: the same names, the same kinds (file, folder, link with its target) and the same
/// bytes at every level; links are compared as links, never followed.
bool copyEquals(const QString &installedItem, const QString &sourcePath);

} // namespace install_report
