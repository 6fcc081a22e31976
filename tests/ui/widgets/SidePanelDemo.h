// A demo side panel for the tests and screenshots: every kind of row, bound to a preset record.
#pragma once

#include "engine/profiles/UserFilterParameters.h"
#include "ui/widgets/SidePanelScrollArea.h"

class CollapsibleGroupBox;
class ContainerGroupBox;
class FixedPosSlider;
class QCheckBox;
class MenuButton;
class QWidget;

/// Owns the record it binds; the panel is a child of `parent`, sized 300 x `height`.
struct SidePanelDemo {
  SidePanelDemo(QWidget *parent, int height);

  UserFilterParameters params = builtInFilterParameters;
  ParamTranslator<int> qualityTranslator{&params.qualityMode};
  SidePanelScrollArea *area;
  QWidget *content;
  CollapsibleGroupBox *noise = nullptr;     // plain, with a title-line slider and a nested group
  CollapsibleGroupBox *frequencies = nullptr; // nested in noise
  CollapsibleGroupBox *artifacts = nullptr; // with a check box
  CollapsibleGroupBox *tuning = nullptr;    // with the tuning toggle
  ContainerGroupBox *container = nullptr;
  FixedPosSlider *overall = nullptr;
  FixedPosSlider *titleSlider = nullptr;
  QCheckBox *preventOverSharpening = nullptr;
  MenuButton *quality = nullptr;
};
