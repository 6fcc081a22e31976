// The application stylist: the system look or the program's dark look, and the look-dependent queries.
#pragma once

#include "ui/widgets/DarkColorScheme.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

class DPICapable;
class QAbstractButton;
class QPushButton;
class QWidget;

/// The one look-and-feel object while a toolkit application exists, a child of that application. Starts
/// in the system look; `styleApplied()` follows every switch. While it exists it is the options' colour
/// theme handler, whose window argument is the `DPICapable` part of the window (or null).
/// Toolkit thread only.
class ApplicationStylist : public QObject {
  Q_OBJECT
public:
  /// Installs an `AlphaBasedDisabledStyle` as the application's style; applies nothing.
  explicit ApplicationStylist(QObject *application);
  ~ApplicationStylist() override;

  /// The current stylist; null whenever none exists.
  static ApplicationStylist *instance();

  bool isSystemStyle() const { return m_systemLook; }
  float brightness() const { return m_brightness; }
  const DarkColorScheme &scheme() const { return m_scheme; }

  void applySystemStyle();
  /// Nothing when the dark look with this brightness is already in force.
  void applyDarkStyle(DPICapable *densityReference, float brightness);
  void applyStyle(DPICapable *densityReference);
  /// The whole dark-look sheet; its images follow `isHighDensityScreen()`.
  QString styleSheet(DPICapable *densityReference) const;

  /// "rgb(r,g,b)" in decimal without blanks.
  static QString rgbString(const QColor &color);

  QColor viewerBackgroundColor(const QPalette &palette) const;
  QColor darkLineColor(const QPalette &palette) const;
  QColor lightLineColor(const QPalette &palette) const;
  /// Written with the button widths of the message boxes.
  void setFixedButtonWidth(QAbstractButton *button);
  void applyLabelTextColor(QWidget *label, bool first, bool second) const;
  void equalizerCurveColors(const QPalette &palette, QColor &first, QColor &second) const;
  QColor equalizerBackgroundColor(const QPalette &palette) const;
  QColor equalizerForegroundColor() const;
  QColor equalizerPrimaryColor(const QPalette &palette) const;
  QColor equalizerSecondaryColor(const QPalette &palette) const;
  QColor equalizerTertiaryColor(const QPalette &palette) const;
  /// 0xBBGGRR with the luma reduced in the dark look; unchanged in the system look.
  int dimColorForDarkStyle(int color) const;
  /// 0xRRGGBB colours of the noise-level indicators.
  void indicatorColors(int &green, int &yellow, int &red) const;
  /// Red texts of warnings (clipping, a missing folder): pure red in the system look, a light red that
  /// reads on the dark look's panels.
  QColor warningTextColor() const;
  QString profilePopupButtonIcon() const;
  QString presetPopupButtonIcon() const;
  void applyPlainLinkPalette(QPalette &palette) const;
  void applyAccentLabelPalette(QPalette &palette) const;
  void applyLinkPalette(QPalette &palette) const;
  void accentButtonStyleSheet(QPushButton *button) const;
  int toolbarSeparatorLength() const;
  int dialogTopMarginReduction() const;
  int imageBackgroundLevel() const;
  void profileSelectionColors(QColor &first, QColor &second) const;
  void previewSelectionColors(QColor &first, QColor &second) const;

signals:
  void styleApplied();

private:
  /// Rich-text links (text browsers, labels with markup) take the application palette's link colours:
  /// the dark look puts its readable link colour there and the system look the palette it found.
  void applyLinkColours();

  bool m_systemLook = true;
  bool m_linkColoursSet = false;
  QPalette m_foundPalette;
  float m_brightness = 0.0f;
  DarkColorScheme m_scheme;
};
