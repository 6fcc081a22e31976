// The gallery's pair of vertical scroll panels, filled with slider rows: one scrolled with both buttons on, one
// at the top with its up button off.
#pragma once

#include <QWidget>

class VerticalScrollPanel;

/// Two panels of the form's size side by side; owns the values their rows show.
class ScrollPanelPair : public QWidget {
public:
  explicit ScrollPanelPair(QWidget *parent = nullptr);

  /// Scrolls the left panel down by two steps (once it is laid out).
  void scrollLeftPanel();

  VerticalScrollPanel *enabledPanel;
  VerticalScrollPanel *disabledPanel;

private:
  float m_value = 0.5f;
  bool m_enabled = true;
};

/// Fills the panel's content with `sliders` slider rows in one titled group, as the preview side panel does.
void fillScrollPanel(VerticalScrollPanel &panel, int sliders, float *value, bool *enabled);
