// Recording hooks of the installer pane tests: alerts, the folder chooser and the file revealer.
#pragma once

#include "platform/installer/InstallerServices.h"

#include "tests/installer/InstallerTestSupport.h"

#include <vector>

/// Records every alert (answering its first button) and every folder request (answering `nextFolder`).
class RecordingPrompter : public InstallerPrompter {
public:
  struct Alert {
    Style style;
    QString message;
    QString informativeText;
    QStringList buttons;
  };
  int alert(Style style, const QString &message, const QString &informativeText, const QStringList &buttons) override {
    alerts.push_back({style, message, informativeText, buttons});
    return 0;
  }
  QString chooseFolder(const QString &, const QString &, const QString &acceptButton) override {
    chooserButtons.append(acceptButton);
    return nextFolder;
  }

  std::vector<Alert> alerts;
  QStringList chooserButtons;
  QString nextFolder;
};

class RecordingRevealer : public FileRevealer {
public:
  bool reveal(const QStringList &paths) override {
    revealed.push_back(paths);
    return true;
  }
  std::vector<QStringList> revealed;
};

/// A private home per test (InstallerFixture) with the recording hooks installed for its length.
class PaneFixture : public InstallerFixture {
protected:
  void SetUp() override {
    InstallerFixture::SetUp();
    m_services.prompter = &prompter;
    m_services.fileRevealer = &revealer;
    installInstallerServices(&m_services);
  }
  void TearDown() override {
    installInstallerServices(nullptr);
    InstallerFixture::TearDown();
  }

  RecordingPrompter prompter;
  RecordingRevealer revealer;

private:
  InstallerServices m_services;
};
