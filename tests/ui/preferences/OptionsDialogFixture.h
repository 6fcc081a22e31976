// The preferences dialog's test set-up: the real editor window with the entry's launcher, the dialog run
// through the window's main menu, steps run on the shown dialog, and the GPU devices of the page tests.
#pragma once

#include "host/core/PluginEnvironment.h"
#include "host/entry/EntryDialogs.h"
#include "tests/support/ui/EditorWindowScope.h"
#include "tests/support/ui/ModalRecorder.h"
#include "ui/preferences/OptionsDialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class FiltrationTaskEditorForm;
class BenchmarkRunner;
struct ScriptedDevice;
class ZITask;

namespace preferencestests {

/// The dialog with its protected state open to the tests.
class OpenOptionsDialog final : public OptionsDialog {
public:
  using OptionsDialog::OptionsDialog;
  using BaseOptionsDialog::cpuAndGpuRB;
  using BaseOptionsDialog::cpuGroupBox;
  using BaseOptionsDialog::cpuOnlyRB;
  using BaseOptionsDialog::gpuDeviceCheckBox;
  using BaseOptionsDialog::gpuGroupBox;
  using BaseOptionsDialog::gpuHeaderLabel;
  using BaseOptionsDialog::gpuLogButton;
  using BaseOptionsDialog::gpuMemoryOfLabel;
  using BaseOptionsDialog::gpuMemoryPercentLabel;
  using BaseOptionsDialog::gpuMemorySlider;
  using BaseOptionsDialog::gpuOnlyRB;
  using BaseOptionsDialog::m_benchmark;
  using BaseOptionsDialog::m_benchmarkRunner;
  using BaseOptionsDialog::m_gpuPresent;
  using BaseOptionsDialog::measureButton;
  using BaseOptionsDialog::optimizeButton;
  using BaseOptionsDialog::speedProgressIcon;
  using BaseOptionsDialog::speedResultLabel;
  using BaseOptionsDialog::threadsCombo;
  using BaseOptionsDialog::totalCoresLabel;
};

/// Options with usable profile and preset folders in the scope's temporary folder, so that OK passes the
/// folder checks; the stored matching folder is the scope's (empty) folder.
void giveUsableFolders(uitestsupport::WindowScope &scope);

/// Default profile and preset folders of the program for the object's lifetime.
class PluginFoldersScope {
public:
  PluginFoldersScope(const QString &profileFolder, const QString &presetFolder);
  ~PluginFoldersScope();

private:
  PluginFolders m_folders;
  PluginFolders *m_previous;
};

/// Runs `steps` on every dialog of class `Dialog` the program runs modally, shown, and answers with the
/// dialog's result (an accept inside the steps counts); other dialogs go to the hook it replaced. Installed
/// for the object's lifetime.
template <class Dialog> class ShownSteps {
public:
  explicit ShownSteps(std::function<void(Dialog &)> steps) : m_steps(std::move(steps)) {
    m_previous = setModalDialogHook([this](QDialog &dialog) {
      auto *typed = dynamic_cast<Dialog *>(&dialog);
      if (typed == nullptr)
        return m_previous ? m_previous(dialog) : int(QDialog::Rejected);
      ++runs;
      dialog.setResult(QDialog::Rejected);
      dialog.show();
      QCoreApplication::processEvents();
      m_steps(*typed);
      const int result = dialog.result();
      dialog.hide();
      return result;
    });
  }
  ~ShownSteps() { setModalDialogHook(std::move(m_previous)); }
  ShownSteps(const ShownSteps &) = delete;
  ShownSteps &operator=(const ShownSteps &) = delete;
  int runs = 0;

private:
  std::function<void(Dialog &)> m_steps;
  ModalDialogHook m_previous;
};
using ShownDialogSteps = ShownSteps<OptionsDialog>;

/// The real editor window on a small task as the current window, the entry's dialogs installed and the
/// editor window link in place; message boxes and other dialogs answered by `boxes`.
class EditorWindowFixture : public testing::Test {
protected:
  EditorWindowFixture();
  ~EditorWindowFixture() override;
  /// The window's menu runs the preferences with `startCode`; answers how often the window then emitted
  /// `optionsChanged()`.
  int runFromMenu(int startCode);

  uitestsupport::WindowScope scope;
  ModalRecorder boxes;
  std::unique_ptr<ZITask> task;
  std::unique_ptr<FiltrationTaskEditorForm> window;
  EntryDialogs dialogs;
  EditorDialogs *previousDialogs;
};

/// The dialog's runner (a child of the dialog).
BenchmarkRunner *runnerOf(OptionsDialog &dialog);
/// Runs events until `condition` holds or `ms` passed (a wait bound, not a speed goal).
bool waitFor(const std::function<bool()> &condition, int ms);

} // namespace preferencestests
