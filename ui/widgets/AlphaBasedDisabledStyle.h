// The application style: the program's drawing of disabled text and disabled icons.
#pragma once

#include <QProxyStyle>

/// A proxy over the toolkit's default style. Disabled window text in the system colour theme is drawn in a
/// grey between the window and the text colour, disabled text is not etched in the dark look, and disabled
/// icons are greyed with halved alpha. Owned by the application once installed; toolkit thread only.
class AlphaBasedDisabledStyle : public QProxyStyle {
  Q_OBJECT
public:
  AlphaBasedDisabledStyle();

  void drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &palette, bool enabled,
                    const QString &text, QPalette::ColorRole textRole = QPalette::NoRole) const override;
  int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                QStyleHintReturn *returnData = nullptr) const override;
  QPixmap generatedIconPixmap(QIcon::Mode mode, const QPixmap &pixmap, const QStyleOption *option) const override;

  /// True while disabled window text is drawn in the grey between window and text (the system colour theme).
  static bool greysDisabledText();
};
