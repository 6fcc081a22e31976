// The link label, the clickable picture label and the percentage label of the side panels and dialogs.
#pragma once

#include <QColor>
#include <QCursor>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPixmap>

class QContextMenuEvent;
class QMouseEvent;

/// A clickable text whose colours follow the look (`ColorTheme`), with a hover highlight and a greyed
/// state. A click emits QLabel's `linkActivated` with the label's object name. Nothing is coloured before
/// the first show; each theme's palette is taken once, from the look the label first met in that theme.
/// Owned by its parent; toolkit thread only.
class LinkLabel : public QLabel {
  Q_OBJECT
public:
  explicit LinkLabel(QWidget *parent = nullptr);

  /// Palette and style sheet from the base palette, the hover and the greyed state; nothing before the
  /// first show.
  void applyLabelColors();
  void setCustomPalette(const QPalette &palette);
  /// The current theme's palette with the stylist's plain link colours, as the custom palette.
  void usePlainLinkPalette();
  void resetPalette();
  void setHoverHighlight(bool on);
  void setGreyed(bool on);

  bool isGreyed() const { return m_greyed; }
  bool hoverHighlight() const { return m_hoverHighlightEnabled; }
  bool isHovered() const { return m_hovered; }

  /// More than this many pixels between press and move, either way, is a drag, not a click.
  static constexpr int kClickSlop = 3;

public slots:
  void onStylistStyleChanged();

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void enterEvent(QEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void showEvent(QShowEvent *event) override;

private:
  /// 1 for the dark theme, else 0.
  static int currentTheme();
  void takeThemePalette();

  bool m_shown = false;
  QPalette m_themePalettes[2];
  QPalette m_customPalette;
  bool m_customPaletteInUse = false;
  bool m_themePaletteTaken[2] = {false, false};
  bool m_greyed = false;
  int m_pressX = 0;
  int m_pressY = 0;
  bool m_pressed = false;
  bool m_moved = false;
  bool m_hoverHighlightEnabled = true;
  bool m_hovered = false;
};

/// A picture label that reports presses, releases, double clicks and context-menu requests and shows its
/// picture in the selected rendering under the mouse. Until its owner sets `clickable` it acts as a plain
/// label (double clicks are reported all the same). Owned by its parent; toolkit thread only.
class DoubleClickableLabel : public QLabel {
  Q_OBJECT
public:
  explicit DoubleClickableLabel(QWidget *parent = nullptr);

  /// Remembers the cursor (restored on enabling) and sets it.
  void setCursor(const QCursor &cursor);
  const QPixmap &rememberedPixmap() const { return m_pixmap; }

  bool clickable = false;

signals:
  void pressed(QMouseEvent *e);
  void released(QMouseEvent *e);
  void doubleClicked(QMouseEvent *e);
  void contextMenuRequested(QContextMenuEvent *e);

public slots:
  void setPixmap(QPixmap pixmap);
  /// Disabling also removes the cursor; enabling sets the remembered one again.
  void setEnabled(bool isEnabled);

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void enterEvent(QEvent *event) override;
  void leaveEvent(QEvent *event) override;

private:
  /// The remembered pixmap through an icon in `mode`, at its logical size.
  void showRendered(QIcon::Mode mode);

  QPixmap m_pixmap;
  QCursor m_cursor{Qt::ArrowCursor};
};

/// The meta-type id of `DoubleClickableLabel*`, registered at the first call (queued icon-label signals).
int registerDoubleClickableLabelPtrMetaType();

/// A percentage drawn over a bar of that share of the inner width, or a plain text. The owner writes the
/// two colours directly. Owned by its parent; toolkit thread only.
class PercentLabel : public QLabel {
public:
  explicit PercentLabel(QWidget *parent = nullptr);

  /// Stores the percentage and shows it as "42%"; the mode stays.
  void setPercent(int percent);
  /// Text mode; with `fillBackground` the background is filled solid in `backgroundColor`.
  void showText(const QString &text, bool fillBackground);
  void showBar();

  int percent() const { return m_percent; }
  bool isTextMode() const { return m_textMode; }
  /// Pixel width of the bar rectangle for the current size, frame and percentage (its outline is one
  /// pixel wider).
  int barWidth() const;

  QColor barColor{Qt::white};
  QColor backgroundColor;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  int m_percent = 0;
  bool m_textMode = false;
};
