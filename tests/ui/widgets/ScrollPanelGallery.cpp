/*
 * Builds two fixed-size scroll panels side by side, each with one collapsible group of ten slider
 * rows. The rows of both panels are bound to the same value and switch, held by the pair.
 */
#include "tests/ui/widgets/ScrollPanelGallery.h"

#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/VerticalScrollPanel.h"

#include <QHBoxLayout>

void fillScrollPanel(VerticalScrollPanel &panel, int sliders, float *value, bool *enabled) {
  QWidget *content = panel.scrollAreaWidgetContents;
  content->setFixedWidth(SidePanelScrollArea::kContentWidth);
  // Filled in by the next call; the slider rows need it as their parent, so the group has to be
  // added first.
  CollapsibleGroupBox *group = nullptr;
  panel.scrollArea->addCollapsibleGroupBox(content, &group, "Noise level", "",
                                           SidePanelScrollArea::BoldTitle | SidePanelScrollArea::Collapsible, enabled,
                                           0);
  for (int i = 0; i < sliders; ++i)
    panel.scrollArea->addIconSlider(group, nullptr, QStringLiteral("Level %1").arg(i + 1), nullptr, 0, 1, "", "",
                                    nullptr, "", 0, 100, 1, 10, value, "Level", nullptr, "", 0, 0, false);
}

ScrollPanelPair::ScrollPanelPair(QWidget *parent) : QWidget(parent) {
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  for (VerticalScrollPanel **panel : {&enabledPanel, &disabledPanel}) {
    *panel = new VerticalScrollPanel(this);
    (*panel)->setFixedSize(298, 198);
    // Both panels get pointers to the pair's own members, so these must live as long as the rows.
    fillScrollPanel(**panel, 10, &m_value, &m_enabled);
    row->addWidget(*panel);
  }
  // Its holder switches the up button off while the area stands at the top.
  disabledPanel->scrollUpButton->setEnabled(false);
}

void ScrollPanelPair::scrollLeftPanel() {
  enabledPanel->scrollArea->scrollDown();
  enabledPanel->scrollArea->scrollDown();
}
