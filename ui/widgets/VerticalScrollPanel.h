// The preview side panel's scroll panel: a side-panel scroll area between an up and a down scroll button.
#pragma once

#include "ui_VerticalScrollPanel.h"

#include <QWidget>

/// Scrolls its area while a button is held. The holder fills the area, reaches the form's members directly and
/// enables the buttons from the area's scroll availability. Owned by its parent; toolkit thread only.
class VerticalScrollPanel : public QWidget, public Zolt8Space::Ui::verticalScrollPanel {
  Q_OBJECT
public:
  explicit VerticalScrollPanel(QWidget *parent = nullptr);

  /// The side margins of the area and the inset of the up button's lines in the current look.
  static int themeInset();

public slots:
  void onStylistStyleChanged();

private:
  void applyTheme();
};
