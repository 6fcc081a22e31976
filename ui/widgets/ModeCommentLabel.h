// The Beginner-mode note of the side panels, with its link to Advanced Mode.
#pragma once

#include "ui_ModeCommentWidget.h"

#include <QWidget>

/// Two centred lines; the "Advanced Mode" link is coloured for the current look. Toolkit thread only.
class ModeCommentLabel : public QWidget, public Zolt8Space::Ui::ModeCommentWidget {
  Q_OBJECT
public:
  explicit ModeCommentLabel(QWidget *parent = nullptr);

signals:
  void switchToAdvancedModeRequested();

public slots:
  void onStylistStyleChanged();

protected:
  void showEvent(QShowEvent *event) override;
};
