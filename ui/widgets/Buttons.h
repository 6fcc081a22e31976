// The side-panel scroll button, the flat square button and the tuning toggle.
#pragma once

#include "ui/widgets/DPICapable.h"

#include <QAbstractButton>
#include <QColor>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>

class QAction;

/// The arrow above or below a side panel's scroll area; while disabled it can draw a separator line.
class ScrollButton : public QAbstractButton, public DPICapable {
  Q_OBJECT
public:
  explicit ScrollButton(QWidget *parent = nullptr);

  /// 0 up, anything else down.
  void setDirection(int direction);
  void setLinesWhenDisabled(bool on);
  void setLineInsets(int inset, int endOffset);
  /// The image the enabled button draws, by look, hover and direction (without ".png").
  QString imageName() const;

  int direction = 0;
  bool hovered = false;
  bool linesWhenDisabled = false;
  QColor darkColor;
  QColor lightColor;
  int lineInset = 0;
  int lineEndOffset = 0;

public slots:
  void onStylistStyleChanged();

protected:
  void enterEvent(QEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  void setHovered(bool on);
};

/// A flat push button drawn raised that reports presses and releases.
class SquareButton : public QPushButton {
  Q_OBJECT
public:
  explicit SquareButton(QWidget *parent = nullptr);

  /// The action whose properties `actionChanged` copies; not owned. Nothing in the program sets one.
  QAction *action = nullptr;
  /// 1 text, 2 icon, 4 enabled, 8 tool tip, 16 checkable, 32 checked.
  int mirroredProperties = 63;

signals:
  void mousePressed(QMouseEvent *e);
  void mouseReleased(QMouseEvent *e);

public slots:
  void actionChanged();

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
};

/// A tool button stepping through states, each with a text and a light and a dark icon (either may be
/// empty). `texts` is not empty and each icon list has an entry per text.
class ToggleButton : public QToolButton, public DPIReady {
  Q_OBJECT
public:
  ToggleButton(QWidget *parent, const QStringList &texts, const QStringList &lightIcons,
               const QStringList &darkIcons);

  void setState(int state);
  int state() const { return m_state; }
  /// The icon file of the current state and look; empty for text only.
  QString currentIconName() const;
  /// The width the longest of the texts needs beside its icon.
  int widestTextWidth() const;

signals:
  void toggled(int newState);

public slots:
  void onClicked();
  void onStylistStyleChanged();

private:
  void updateAppearance();

  QStringList m_texts;
  QStringList m_lightIcons;
  QStringList m_darkIcons;
  int m_state = 0;
};
