// The application stylist: look transitions, its life per host call, the look-dependent queries.
#include "ui/widgets/ApplicationStylist.h"

#include "host/core/ZoltImageOptions.h"
#include "host/ui/HostUi.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/ui/widgets/UiTestHelpers.h"
#include "ui/widgets/AlphaBasedDisabledStyle.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/PixmapUtilities.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include <cmath>
#include <functional>

namespace {

/// Counts the stylist's signals; the connection ends with the counter.
struct SignalCount {
  // The lambda captures this, so the connection must not outlive the counter. Using the member
  // context as receiver makes Qt drop the connection when the counter is destroyed.
  explicit SignalCount(ApplicationStylist *stylist) {
    QObject::connect(stylist, &ApplicationStylist::styleApplied, &context, [this] { ++count; });
  }
  QObject context;
  int count = 0;
};

/// The options record for one test, published as globalOptions.
struct ScopedOptions {
  // The theme is set before the record is published, so no reader of globalOptions sees another
  // value. The destructor resets the pointer to null and not to an earlier record, so two of these
  // must not be nested.
  explicit ScopedOptions(int colorTheme) : options(nullptr) {
    options.m_colorTheme = colorTheme;
    globalOptions = &options;
  }
  ~ScopedOptions() { globalOptions = nullptr; }
  ZoltImageOptions options;
};

TEST(ApplicationStylist, EachChangeOfLookSetsTheSheetAndEmitsOnce) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  // Earlier tests may have left the dark look or another brightness: start from the system look.
  stylist->applySystemStyle();
  // Connected only after the reset above, so a signal from leaving an earlier test's look is not
  // counted.
  SignalCount signal(stylist);
  EXPECT_TRUE(stylist->isSystemStyle());
  EXPECT_TRUE(qApp->styleSheet().isEmpty());

  // The system look is already in force, so this call must not emit.
  stylist->applySystemStyle();
  EXPECT_EQ(signal.count, 0);

  DPICapableWidget<QWidget, QWidget *> window;
  // The sheet is made for a given window, so the comparison below asks for the sheet of this same
  // window.
  stylist->applyDarkStyle(&window, 0.2f);
  EXPECT_EQ(signal.count, 1);
  EXPECT_FALSE(stylist->isSystemStyle());
  EXPECT_EQ(qApp->styleSheet(), stylist->styleSheet(&window));
  EXPECT_FALSE(qApp->styleSheet().isEmpty());

  qApp->setStyleSheet(QString()); // shows whether the same call sets the sheet again
  stylist->applyDarkStyle(&window, 0.2f);
  EXPECT_EQ(signal.count, 1);
  // Still empty: a dark call with the brightness already in force returns without setting the
  // sheet or emitting.
  EXPECT_TRUE(qApp->styleSheet().isEmpty());

  // A new brightness counts as a change even though the look stays dark, so the sheet is built
  // again and the signal comes a second time.
  stylist->applyDarkStyle(&window, 0.3f);
  EXPECT_EQ(signal.count, 2);
  // An exact float comparison works because the value is kept as it was passed in, without
  // arithmetic.
  EXPECT_EQ(stylist->brightness(), 0.3f);
  EXPECT_EQ(qApp->styleSheet(), stylist->styleSheet(&window));

  stylist->applySystemStyle();
  EXPECT_EQ(signal.count, 3);
  EXPECT_TRUE(stylist->isSystemStyle());
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

TEST(ApplicationStylist, TheOptionsColorThemeSwitchesTheLookThroughTheHandler) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  stylist->applySystemStyle();
  SignalCount signal(stylist);
  // Theme 1 stands for the dark look at brightness 0.2 and theme 0 for the system look, as the two
  // halves of the test show.
  ScopedOptions options(1);
  DPICapableWidget<QWidget, QWidget *> window;
  applyColorTheme(static_cast<DPICapable *>(&window));
  EXPECT_FALSE(stylist->isSystemStyle());
  EXPECT_FLOAT_EQ(stylist->brightness(), 0.2f);
  EXPECT_EQ(signal.count, 1);
  options.options.m_colorTheme = 0;
  // Going back to the system look clears the sheet and needs no window, so null is accepted here.
  applyColorTheme(nullptr);
  EXPECT_TRUE(stylist->isSystemStyle());
  EXPECT_EQ(signal.count, 2);
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

// The stylist and the colour theme handler must live exactly from initHostUi to shutdownHostUi.
// Repeating the cycle shows that a shutdown leaves nothing behind that would spoil the next start.
TEST(ApplicationStylistLifetime, OneStylistPerHostCallAndNoneBetween) {
  shutdownHostUi();
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(ApplicationStylist::instance(), nullptr);
    EXPECT_EQ(colorThemeHandler(), nullptr);
    initHostUi(nullptr, 0);
    ApplicationStylist *stylist = ApplicationStylist::instance();
    ASSERT_NE(stylist, nullptr);
    // Being a child of the application, the stylist is owned by it under Qt's parent rule and
    // cannot outlive it.
    EXPECT_EQ(stylist->parent(), QCoreApplication::instance());
    // From the second round on this also proves that the dark look set at the end of the round
    // before did not survive.
    EXPECT_TRUE(stylist->isSystemStyle());
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_NE(colorThemeHandler(), nullptr);
    EXPECT_NE(dynamic_cast<AlphaBasedDisabledStyle *>(QApplication::style()), nullptr);
    stylist->applyDarkStyle(nullptr, 0.2f); // the end of the call returns to the system look
    shutdownHostUi();
    EXPECT_EQ(ApplicationStylist::instance(), nullptr);
    EXPECT_EQ(colorThemeHandler(), nullptr);
  }
  // The other tests in this process expect a running application, which the last round has shut
  // down.
  startTestApplication();
}

/// A palette whose Window brush is a 2 x 3 texture, and that texture's mean colour.
struct TexturePalette {
  TexturePalette() : texture(2, 3, QImage::Format_ARGB32) {
    const QRgb pixels[6] = {qRgb(10, 200, 30), qRgb(20, 100, 31), qRgb(30, 0, 32),
                            qRgb(41, 50, 33),  qRgb(50, 60, 34),  qRgb(60, 70, 35)};
    int sum[3] = {0, 0, 0};
    for (int index = 0; index < 6; ++index) {
      // The pixels run row by row in a texture two wide: index 5 lands at x 1, y 2.
      texture.setPixel(index % 2, index / 2, pixels[index]);
      sum[0] += qRed(pixels[index]);
      sum[1] += qGreen(pixels[index]);
      sum[2] += qBlue(pixels[index]);
    }
    // The sums are 211, 480 and 195, so the means are 35.17, 80 and 32.5 and the colour is (35,
    // 80, 33). The blue channel is a deliberate half: truncating instead of rounding would give
    // 32.
    average = QColor(static_cast<int>(std::lround(sum[0] / 6.0)), static_cast<int>(std::lround(sum[1] / 6.0)),
                     static_cast<int>(std::lround(sum[2] / 6.0)));
    palette.setBrush(QPalette::Window, QBrush(texture));
  }
  QImage texture;
  QColor average;
  QPalette palette;
};

TEST(ApplicationStylistQueries, EveryColourQueryInBothLooks) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  const TexturePalette t;
  // Many expected values in the table below are derived from this mean, so the test stops here if
  // it is wrong.
  ASSERT_EQ(averageBrushColor(t.palette.window()), t.average);
  EXPECT_EQ(averageBrushColor(QBrush(QColor(1, 2, 3))), QColor(1, 2, 3));
  const QColor avg = t.average;
  const QPalette &pal = t.palette;
  // Adapter for the table: the query returns two colours through references, while a row compares
  // one. The second colour is the same in both looks and is checked on the way; the first is
  // returned.
  const auto firstCurve = [&] {
    QColor first, second;
    stylist->equalizerCurveColors(pal, first, second);
    EXPECT_EQ(second, QColor(255, 221, 80));
    return first;
  };
  // The query is stored as a function because it must run after the look has been switched. The
  // two expected colours do not depend on the look and are computed once.
  struct Case {
    const char *name;
    std::function<QColor()> query;
    QColor system;
    QColor dark;
  };
  // With the mean (35, 80, 33) the primary colour of the system look is (28, 64, 26) and the
  // secondary (17, 40, 16), both truncated. The curve colour starts from the window brush's own
  // colour instead of the mean.
  const Case cases[] = {
      {"viewerBackgroundColor", [&] { return stylist->viewerBackgroundColor(pal); }, avg, QColor(58, 58, 58)},
      {"darkLineColor", [&] { return stylist->darkLineColor(pal); }, pal.dark().color(), QColor(48, 48, 48)},
      {"lightLineColor", [&] { return stylist->lightLineColor(pal); }, pal.light().color(), QColor(106, 106, 106)},
      {"equalizerCurveColors", firstCurve, pal.window().color().darker(120), QColor(58, 58, 58).lighter(200)},
      {"equalizerBackgroundColor", [&] { return stylist->equalizerBackgroundColor(pal); }, avg, QColor(0, 0, 0)},
      {"equalizerForegroundColor", [&] { return stylist->equalizerForegroundColor(); }, QColor(0, 0, 0),
       QColor(233, 233, 233)},
      {"equalizerPrimaryColor", [&] { return stylist->equalizerPrimaryColor(pal); },
       QColor(avg.red() * 4 / 5, avg.green() * 4 / 5, avg.blue() * 4 / 5), QColor(150, 150, 150)},
      {"equalizerSecondaryColor", [&] { return stylist->equalizerSecondaryColor(pal); },
       QColor(avg.red() / 2, avg.green() / 2, avg.blue() / 2), QColor(112, 112, 112)},
      {"equalizerTertiaryColor", [&] { return stylist->equalizerTertiaryColor(pal); },
       QColor(avg.red() / 2, avg.green() / 2, avg.blue() / 2), QColor(233, 233, 233)},
  };
  for (bool dark : {false, true}) {
    dark ? useDarkLook() : useSystemLook();
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " system"));
      EXPECT_EQ(c.query(), dark ? c.dark : c.system);
    }
  }
  // The loop ends in the dark look, which must not leak into other tests.
  useSystemLook();
}

TEST(ApplicationStylistQueries, NamesSizesLevelsAndFixedColoursInBothLooks) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "system");
    dark ? useDarkLook() : useSystemLook();
    EXPECT_EQ(stylist->profilePopupButtonIcon(), dark ? "ProfilePopupButtonLight.png" : "ProfilePopupButton.png");
    EXPECT_EQ(stylist->presetPopupButtonIcon(), dark ? "PresetPopupButtonLight.png" : "PresetPopupButton.png");
    EXPECT_EQ(stylist->toolbarSeparatorLength(), dark ? 23 : 22);
    EXPECT_EQ(stylist->dialogTopMarginReduction(), dark ? 10 : 2);
    EXPECT_EQ(stylist->imageBackgroundLevel(), dark ? 89 : 255);
    int green = 0, yellow = 0, red = 0;
    // These values hold red in the top byte, as 0xFFFF00 for yellow shows. The colours given to
    // dimColorForDarkStyle hold blue there.
    stylist->indicatorColors(green, yellow, red);
    EXPECT_EQ(green, dark ? 0x4DB44D : 0x64EB64);
    EXPECT_EQ(yellow, dark ? 0xD2D200 : 0xFFFF00);
    EXPECT_EQ(red, dark ? 0xE83E3E : 0xFF5555);
    QColor first, second;
    // Both pairs of selection colours are the same in either look, so they are compared without
    // asking for dark.
    stylist->profileSelectionColors(first, second);
    EXPECT_EQ(first, QColor(0, 110, 110));
    EXPECT_EQ(second, QColor(0, 240, 240));
    stylist->previewSelectionColors(first, second);
    EXPECT_EQ(first, QColor(110, 110, 0));
    EXPECT_EQ(second, QColor(240, 240, 0));
    struct LabelCase {
      bool first, second;
      QColor system, dark;
    };
    // In these rows the second flag decides whether the label is coloured at all, and the first
    // then chooses blue over red. With both false the label gets the plain text colour of the
    // look.
    const LabelCase labels[] = {{true, true, QColor(0, 0, 255), QColor(200, 212, 255)},
                                {false, true, QColor(255, 0, 0), QColor(255, 200, 200)},
                                {false, false, QPalette().windowText().color(), QColor(233, 233, 233)}};
    for (const LabelCase &c : labels) {
      // A new label for each row, so that a colour set by the row before cannot pass for the
      // result of this one.
      QLabel label;
      stylist->applyLabelTextColor(&label, c.first, c.second);
      EXPECT_EQ(label.palette().windowText().color(), dark ? c.dark : c.system);
    }
    QPushButton button;
    stylist->accentButtonStyleSheet(&button);
    EXPECT_TRUE(button.styleSheet().startsWith("QPushButton { color: white; background-color: rgb(43, 161, 45);"))
        << button.styleSheet().toStdString();
    EXPECT_TRUE(button.styleSheet().contains("QPushButton:pressed { border-bottom-color: rgb(49, 185, 51);"));
  }
  useSystemLook();
}

TEST(ApplicationStylistQueries, EqualizerShadesOfWhiteAndTheDimmedColours) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  QPalette white;
  white.setBrush(QPalette::Window, QBrush(Qt::white));
  // Integer arithmetic truncates: 255 / 2 is 127, and 255 * 4 / 5 is 204.
  EXPECT_EQ(stylist->equalizerSecondaryColor(white), QColor(127, 127, 127));
  EXPECT_EQ(stylist->equalizerPrimaryColor(white), QColor(204, 204, 204));
  // Outside the dark look the colour must come back unchanged, whatever it is.
  for (int color : {0xFFFFFF, 0, 0xFF0000, 0x123456})
    EXPECT_EQ(stylist->dimColorForDarkStyle(color), color) << "system look";
  useDarkLook();
  // White loses the same amount in each channel, from 255 to 198, and so stays neutral.
  EXPECT_EQ(stylist->dimColorForDarkStyle(0xFFFFFF), 0xC6C6C6);
  EXPECT_EQ(stylist->dimColorForDarkStyle(0), 0);
  // Pure blue: red and green come back below 0 and become 0; blue is truncated.
  const int blue = stylist->dimColorForDarkStyle(0xFF0000);
  // The low 16 bits hold red and green. A channel left below 0 would set bits here, and also spoil
  // the blue read by the shift.
  EXPECT_EQ(blue & 0xFFFF, 0);
  EXPECT_EQ(blue >> 16, 248);
  useSystemLook();
  // No spaces after the commas: the text is compared exactly.
  EXPECT_EQ(ApplicationStylist::rgbString(QColor(233, 233, 233)), "rgb(233,233,233)");
}

TEST(ApplicationStylistQueries, PaletteOperationsSetOnlyTheWindowText) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  using Operation = void (ApplicationStylist::*)(QPalette &) const;
  // A row names one palette operation by member pointer, with the text colours expected from it
  // for each look, once for the disabled group and once for the others.
  struct Case {
    const char *name;
    Operation operation;
    QColor systemActive, systemDisabled, darkActive, darkDisabled;
  };
  const Case cases[] = {
      {"plain link", &ApplicationStylist::applyPlainLinkPalette, QColor(0, 0, 128), QColor(118, 116, 108),
       QColor(233, 233, 233), QColor(155, 155, 155)},
      {"accent label", &ApplicationStylist::applyAccentLabelPalette, QColor(64, 0, 200), QColor(112, 128, 160),
       QColor(255, 255, 112), QColor(150, 150, 80)},
      {"link", &ApplicationStylist::applyLinkPalette, QColor(0, 0, 128), QColor(118, 116, 108), QColor(150, 225, 255),
       QColor(155, 155, 155)},
  };
  const QPalette original = QApplication::palette();
  for (bool dark : {false, true}) {
    dark ? useDarkLook() : useSystemLook();
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " system"));
      // Each operation works on a new copy of the original palette, so the comparison below sees
      // only its own changes.
      QPalette palette = original;
      (stylist->*c.operation)(palette);
      for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
          const auto g = static_cast<QPalette::ColorGroup>(group);
          const auto r = static_cast<QPalette::ColorRole>(role);
          // Every other role must keep its brush in each group; this is what catches an operation
          // that sets too much.
          if (r != QPalette::WindowText) {
            EXPECT_EQ(palette.brush(g, r), original.brush(g, r)) << group << " " << role;
            continue;
          }
          // The inactive group is expected to look like the active one, so text does not change
          // colour when its window loses focus. Only the disabled group differs.
          const QColor expected = g == QPalette::Disabled ? (dark ? c.darkDisabled : c.systemDisabled)
                                                          : (dark ? c.darkActive : c.systemActive);
          EXPECT_EQ(palette.brush(g, r).style(), Qt::SolidPattern);
          EXPECT_EQ(palette.brush(g, r).color(), expected) << group;
        }
      }
    }
  }
  useSystemLook();
}

} // namespace
