// The noise-level bars: colour word order, scaling, value labels in any locale, and the warning rule.
#include "ui/widgets/NoiseLevelIndicators.h"

#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/HistogramWidget.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLocale>

namespace {

QColor fromRgbWord(int rgb) {
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

} // namespace

TEST(NoiseLevelBar, TakesRedFromTheLowestByteAndWritesTwoDecimalsWithAPoint) {
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  HistogramWidget bar;
  QLabel name(QStringLiteral("Caption"));
  QLabel value;
  showNoiseLevelBar(&bar, &name, &value, QString(), 0x00804020u, 8.0, 3.951);
  EXPECT_EQ(bar.barColor(), QColor(0x20, 0x40, 0x80));
  EXPECT_DOUBLE_EQ(bar.lowerBound(), 0.0);
  EXPECT_DOUBLE_EQ(bar.upperBound(), 8.0);
  EXPECT_DOUBLE_EQ(bar.value(), 3.951);
  EXPECT_EQ(name.text(), QStringLiteral("Caption")); // an empty name keeps the caption
  EXPECT_EQ(value.text(), QStringLiteral("3.95"));
  showNoiseLevelBar(&bar, &name, &value, QStringLiteral("Cr"), 0, 8.0, 12.4);
  EXPECT_EQ(name.text(), QStringLiteral("Cr"));
  // Beyond the maximum the bar refuses the value; the label still tells it.
  EXPECT_EQ(value.text(), QStringLiteral("12.40"));
  showNoiseLevelBar(&bar, nullptr, nullptr, QString(), 0, 8.0, 0.0);
  EXPECT_DOUBLE_EQ(bar.value(), 0.0);
  QLocale::setDefault(previous);
}

TEST(NoiseLevelIndicators, MarksRisesFromTheThirdBandInBothLooks) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "system");
    if (dark)
      stylist->applyDarkStyle(nullptr, 0.2f);
    else
      stylist->applySystemStyle();
    int green = 0;
    int yellow = 0;
    int red = 0;
    stylist->indicatorColors(green, yellow, red);
    HistogramWidget widgets[5];
    HistogramWidget *bars[5] = {&widgets[0], &widgets[1], &widgets[2], &widgets[3], &widgets[4]};
    QLabel labels[5];
    QLabel *valueLabels[5] = {&labels[0], &labels[1], &labels[2], &labels[3], &labels[4]};
    // The first two bands keep whatever help text they had; the last one is cleared.
    widgets[0].setClickHelpText(QStringLiteral("kept"));
    widgets[4].setClickHelpText(QStringLiteral("stale"));
    const float values[5] = {1.0f, 1.0f, 1.3f, 1.1f, 0.5f};
    updateNoiseLevelIndicators(bars, valueLabels, values, 5, 1.3f);
    const struct {
      QColor color;
      QString help;
      const char *label;
    } expected[5] = {{fromRgbWord(green), QStringLiteral("kept"), "1.00"},
                     {fromRgbWord(green), QString(), "1.00"},
                     {fromRgbWord(red), noiseLevelAbnormalText(), "1.30"},
                     {fromRgbWord(yellow), noiseLevelHigherText(), "1.10"},
                     {fromRgbWord(green), QString(), "0.50"}};
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(widgets[i].barColor(), expected[i].color);
      EXPECT_EQ(widgets[i].helpText(), expected[i].help);
      EXPECT_EQ(labels[i].text(), QString::fromLatin1(expected[i].label));
      EXPECT_FLOAT_EQ(float(widgets[i].upperBound()), 1.3f);
      EXPECT_FLOAT_EQ(float(widgets[i].value()), values[i]);
    }
    EXPECT_TRUE(noiseLevelAbnormalText().startsWith("This noise level seems to be abnormally high."));
    // Without value labels (the profile page's way) the bars are drawn all the same.
    updateNoiseLevelIndicators(bars, nullptr, values, 5, 2.0f);
    EXPECT_DOUBLE_EQ(widgets[2].upperBound(), 2.0);
  }
  stylist->applySystemStyle();
}
