// The entry's update services: the update checker, the offer and the performance test's frame flag.
#include "host/entry/HostUpdateServices.h"

#include "ui/preferences/Benchmark.h"
#include "ui/preferences/UpdateAvailableDialog.h"
#include "ui/preferences/UpdateChecker.h"
#include "ui/widgets/ModalHooks.h"

namespace {

// Binds the editor window's update hooks to one static object, which owns the checker between
// createChecker and deleteChecker and is registered by installHostUpdateServices.
HostUpdateServices g_hostUpdateServices;

} // namespace

HostUpdateServices::HostUpdateServices() = default;

// Defined here because unique_ptr needs the complete UpdateChecker type to delete it.
HostUpdateServices::~HostUpdateServices() = default;

void HostUpdateServices::createChecker() {
  // A repeated call keeps the existing checker and its state.
  if (m_checker == nullptr)
    m_checker = std::make_unique<UpdateChecker>();
}

void HostUpdateServices::deleteChecker() {
  m_checker.reset();
}

bool HostUpdateServices::hasChecker() const {
  return m_checker != nullptr;
}

void HostUpdateServices::checkForUpdates(bool isManual) {
  // Without a checker the request is dropped silently.
  if (m_checker != nullptr)
    m_checker->checkForUpdates(isManual);
}

int HostUpdateServices::compareVersions(const QString &a, const QString &b, bool &error) {
  // The leading :: reaches the free function, which the member of the same name hides.
  return ::compareVersions(a, b, &error);
}

bool HostUpdateServices::runUpdateOffer(QWidget *parent, const QString &version, const QString &releaseNotes,
                                        const QString &url) {
  UpdateAvailableDialog dialog(parent);
  dialog.setVersionInfo(version, releaseNotes, url);
  execModalDialog(dialog);
  // The box is read after the modal call, while the dialog still exists.
  return dialog.doNotShowAganCheckBox->isChecked();
}

void HostUpdateServices::clearBenchmarkFrameFlag() {
  clearBenchmarkTestFrameFlag();
}

void installHostUpdateServices() {
  setUpdateServices(&g_hostUpdateServices);
}

void removeHostUpdateServices() {
  // Services installed by someone else stay in place.
  if (&updateServices() == &g_hostUpdateServices)
    setUpdateServices(nullptr);
}
