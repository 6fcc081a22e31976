// The entry's own services behind the editor window's update and performance-test hooks.
#pragma once

#include "ui/editor/EditorDialogs.h"

#include <memory>

class UpdateChecker;

/// What the plug-in installs as the window's update services at its first call: it owns the process's one
/// update checker, compares versions with the checker's rule, runs the update offer, and clears the
/// performance test's frame flag. The clock stays the default's. Toolkit thread only.
class HostUpdateServices : public UpdateServices {
public:
  HostUpdateServices();
  ~HostUpdateServices() override;

  void createChecker() override;
  void deleteChecker() override;
  bool hasChecker() const override;
  void checkForUpdates(bool isManual) override;
  int compareVersions(const QString &a, const QString &b, bool &error) override;
  bool runUpdateOffer(QWidget *parent, const QString &version, const QString &releaseNotes,
                      const QString &url) override;
  void clearBenchmarkFrameFlag() override;

private:
  std::unique_ptr<UpdateChecker> m_checker;
};

/// Installs the process's one instance (first call) and puts the default back (exit).
void installHostUpdateServices();
void removeHostUpdateServices();
