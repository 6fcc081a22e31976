// A concrete preferences dialog over the base class alone, for the tests of the base and its pages.
#pragma once

#include "ui/preferences/BaseOptionsDialog.h"

/// The base dialog with a counting help action; its protected state is open to the tests. Header only, so
/// that any test linking the preferences library can use it.
class TestOptionsDialog final : public BaseOptionsDialog {
public:
  explicit TestOptionsDialog(QWidget *parent = nullptr, int startCode = 0) : BaseOptionsDialog(parent, startCode) {}

  void onHelpShortcutActivated() override { ++helpRequests; }

  using BaseOptionsDialog::cpuAndGpuRB;
  using BaseOptionsDialog::cpuOnlyRB;
  using BaseOptionsDialog::gpuDeviceCheckBox;
  using BaseOptionsDialog::gpuMemorySlider;
  using BaseOptionsDialog::gpuOnlyRB;
  using BaseOptionsDialog::helpShortcut;
  using BaseOptionsDialog::m_gpuPresent;
  using BaseOptionsDialog::threadsCombo;
  using BaseOptionsDialog::presetFileName;
  using BaseOptionsDialog::profileFileName;
  using BaseOptionsDialog::startCode;

  int helpRequests = 0;
};
