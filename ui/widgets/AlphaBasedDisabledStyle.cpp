// Disabled text and icons of the application style.
#include "ui/widgets/AlphaBasedDisabledStyle.h"

#include "host/core/ZoltImageOptions.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/PixmapUtilities.h"

// The null base makes the proxy draw through the toolkit's own default style.
AlphaBasedDisabledStyle::AlphaBasedDisabledStyle() : QProxyStyle(nullptr) {}

bool AlphaBasedDisabledStyle::greysDisabledText() {
  return globalOptions != nullptr && globalOptions->m_colorTheme == 0;
}

void AlphaBasedDisabledStyle::drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &palette,
                                           bool enabled, const QString &text, QPalette::ColorRole textRole) const {
  // Only disabled text asked for in the WindowText role gets the program's grey; text drawn with
  // the default NoRole argument goes straight to the base style.
  if (!greysDisabledText() || enabled || textRole != QPalette::WindowText) {
    QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, textRole);
    return;
  }
  // The mean of the window's and the text's CMYK black, taken as the grey level itself.
  const int level = (palette.color(QPalette::Disabled, QPalette::Window).black() +
                     palette.color(QPalette::Active, QPalette::WindowText).black()) /
                    2;
  // The caller's palette is const, so one entry of a copy is changed.
  QPalette greyed(palette);
  // With a window grey of 240 (black 15) and black text (black 255), level is 270 / 2 = 135, a mid
  // grey.
  greyed.setColor(QPalette::Disabled, QPalette::WindowText, QColor(level, level, level));
  QProxyStyle::drawItemText(painter, rect, flags, greyed, enabled, text, QPalette::WindowText);
}

int AlphaBasedDisabledStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                                       QStyleHintReturn *returnData) const {
  if (hint == SH_EtchDisabledText) {
    const ApplicationStylist *stylist = ApplicationStylist::instance();
    // The stylist installs this style before it registers itself, so `instance()` can still be
    // null when a hint is asked for; the base style answers then.
    if (stylist != nullptr && !stylist->isSystemStyle())
      return 0;
  }
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QPixmap AlphaBasedDisabledStyle::generatedIconPixmap(QIcon::Mode mode, const QPixmap &pixmap,
                                                     const QStyleOption *option) const {
  // Only the Disabled mode is replaced; the other icon modes keep the base style's pixmap.
  if (mode == QIcon::Disabled)
    return makeGreyedPixmap(pixmap);
  return QProxyStyle::generatedIconPixmap(mode, pixmap, option);
}
