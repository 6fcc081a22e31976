// The application style: disabled text in the computed grey, no etching in the dark look, greyed icons.
#include "ui/widgets/AlphaBasedDisabledStyle.h"

#include "host/core/ZoltImageOptions.h"
#include "tests/ui/widgets/UiTestHelpers.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/PixmapUtilities.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QStyleFactory>
#include <QToolButton>

#include <memory>

namespace {

/// The darkest pixel of a label's rendered text: a fully covered text pixel has the pen's colour.
QColor darkestTextPixel(QLabel &label) {
  // Edge pixels of a glyph are blends of text and background and so lighter than the pen, which is
  // why the minimum gives the pen's colour for dark text on a lighter ground. The search starts at
  // white, so an image without anything darker returns white.
  const QImage image = grabbed(&label);
  QColor darkest(255, 255, 255);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = pixel(image, x, y);
      if (qGray(c.rgb()) < qGray(darkest.rgb()))
        darkest = c;
    }
  }
  return darkest;
}

// One row of the test. When computedGrey is false, enabled tells which palette colour is expected:
// the active text colour for an enabled label, the disabled one otherwise.
struct LabelCase {
  int colorTheme;
  bool enabled;
  bool computedGrey; // false: as the proxied style paints it
};

TEST(AlphaBasedDisabledStyle, DisabledWindowTextOfTheSystemThemeIsTheComputedGrey) {
  // The labels are painted by the application's style, so the cases mean nothing unless that style
  // is the one under test.
  ASSERT_NE(dynamic_cast<AlphaBasedDisabledStyle *>(QApplication::style()), nullptr);
  ZoltImageOptions options(nullptr);
  // Points at a local object, so it has to be reset before the test returns.
  globalOptions = &options;
  const LabelCase cases[] = {{0, false, true}, {1, false, false}, {0, true, false}};
  for (const LabelCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "theme " << c.colorTheme << (c.enabled ? " enabled" : " disabled"));
    options.m_colorTheme = c.colorTheme;
    QLabel label(QStringLiteral("MMMM"));
    QFont font = label.font();
    // Large bold letters have stems wider than a pixel. In small text each pixel could be a blend,
    // and the darkest one would then be lighter than the pen.
    font.setPixelSize(28);
    font.setBold(true);
    label.setFont(font);
    QPalette palette = label.palette();
    // The three colours differ clearly from one another and from the computed grey, so the drawn
    // colour tells which rule was applied.
    palette.setColor(QPalette::Disabled, QPalette::Window, QColor(230, 230, 230));
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(20, 20, 20));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(200, 120, 40));
    label.setPalette(palette);
    label.setEnabled(c.enabled);
    const QColor drawn = darkestTextPixel(label);
    // black() is the CMYK black part, 255 minus the largest channel: 25 for the background and 235
    // for the text. Their mean is (25 + 235) / 2 = 130, so the expected text is QColor(130, 130,
    // 130).
    const int grey = (QColor(230, 230, 230).black() + QColor(20, 20, 20).black()) / 2;
    if (c.computedGrey) {
      EXPECT_EQ(drawn, QColor(grey, grey, grey)) << drawn.name().toStdString();
    } else if (c.enabled) {
      EXPECT_EQ(drawn, QColor(20, 20, 20)) << drawn.name().toStdString();
    } else {
      EXPECT_EQ(drawn, QColor(200, 120, 40)) << drawn.name().toStdString();
    }
  }
  globalOptions = nullptr;
}

TEST(AlphaBasedDisabledStyle, EtchingOfDisabledTextFollowsTheLook) {
  auto *style = dynamic_cast<AlphaBasedDisabledStyle *>(QApplication::style());
  ASSERT_NE(style, nullptr);
  // A fresh copy of the proxied style, created by name, gives the hints as they are without the
  // proxy. The factory hands over ownership, hence the unique_ptr.
  const std::unique_ptr<QStyle> plain(QStyleFactory::create(style->baseStyle()->objectName()));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(style->styleHint(QStyle::SH_EtchDisabledText), plain->styleHint(QStyle::SH_EtchDisabledText));
  EXPECT_EQ(style->styleHint(QStyle::SH_DitherDisabledText), plain->styleHint(QStyle::SH_DitherDisabledText));
  useDarkLook();
  // In the dark look the hint is fixed at 0 whatever the proxied style says; in the system look
  // above it is passed through.
  EXPECT_EQ(style->styleHint(QStyle::SH_EtchDisabledText), 0);
  // The look belongs to the whole application, so it is put back for the tests that follow.
  useSystemLook();
}

TEST(AlphaBasedDisabledStyle, DisabledIconsAreTheGreyedPixmap) {
  QPixmap red(16, 16);
  red.fill(QColor(255, 0, 0, 255));
  const QImage greyed = makeGreyedPixmap(red).toImage().convertToFormat(QImage::Format_ARGB32);
  // The grey of pure red is 76, about 0.299 of 255, the usual luminance weight of red. The alpha
  // drops from 255 to 127, half of it truncated. The ARGB32 format is not premultiplied, so these
  // values can be read back directly.
  EXPECT_EQ(QColor::fromRgba(greyed.pixel(3, 3)), QColor(76, 76, 76, 127));
  const QIcon icon(red);
  // The icon holds only a normal pixmap, so Qt asks the application's style to generate the
  // disabled one. That is how the greyed pixmap gets into every such icon.
  const QImage disabled = icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage expected =
      makeGreyedPixmap(icon.pixmap(QSize(16, 16), QIcon::Normal)).toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(disabled, expected);

  QToolButton button;
  button.setIcon(icon);
  button.setIconSize(QSize(16, 16));
  button.setEnabled(false);
  button.resize(32, 32);
  const QImage drawn = grabbed(&button);
  const QColor centre = pixel(drawn, drawn.width() / 2, drawn.height() / 2);
  // The greyed icon is half transparent and mixes with the button's face, so no fixed value can be
  // expected. Equal channels are enough to show that the red is gone.
  EXPECT_TRUE(centre.red() == centre.green() && centre.green() == centre.blue()) << centre.name().toStdString();
}

} // namespace
