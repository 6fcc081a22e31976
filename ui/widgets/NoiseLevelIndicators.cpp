// The noise-level bars of the profile views.
#include "ui/widgets/NoiseLevelIndicators.h"

#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/HistogramWidget.h"

#include <QCoreApplication>
#include <QLabel>

namespace {

// Shows noise levels as coloured bars with their values as text, and judges each level from the
// third on against the one before it. The update picks green, yellow or red, in the stylist's
// shades if there is one, sets or clears the click help of the judged bars and passes each bar on
// to be drawn and labelled. Colours occur in two byte orders here, so a stylist colour has to be
// converted before it reaches a bar.
const char *const kContext = "NoiseLevelIndicators";

QColor colorFromBgrWord(unsigned color) {
  return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

/// The stylist answers 0xRRGGBB; the bars take 0x00BBGGRR.
unsigned bgrFromRgbWord(int rgb) {
  // Swaps the outer bytes and keeps the middle one: 0xFF5555 becomes 0x5555FF, which
  // `colorFromBgrWord` reads as red 255, green 85, blue 85.
  const unsigned value = unsigned(rgb);
  return ((value >> 16) & 0xFF) | (value & 0xFF00) | ((value & 0xFF) << 16);
}

} // namespace

QString noiseLevelAbnormalText() {
  return QCoreApplication::translate(
      kContext, "This noise level seems to be abnormally high. This indicates inaccurate profiling.\n"
                "Because of that, some image details may be lost during filtration. It is best to re-build the "
                "profile.");
}

QString noiseLevelHigherText() {
  return QCoreApplication::translate(
      kContext, "This noise level seems to be somewhat higher than expected.\n"
                "This may indicate inaccurate profiling (perhaps some details were present in image area used "
                "for analysis).");
}

void showNoiseLevelBar(HistogramWidget *bar, QLabel *nameLabel, QLabel *valueLabel, const QString &name,
                       unsigned color, double maximum, double value) {
  bar->setMarker(colorFromBgrWord(color), 0.0, maximum, value);
  if (nameLabel != nullptr && !name.isEmpty())
    nameLabel->setText(name);
  // QString::number always writes a point, whatever the user's locale.
  if (valueLabel != nullptr)
    valueLabel->setText(QString::number(value, 'f', 2));
}

// `bars` and `values` need `count` entries and no bar may be null; `valueLabels` may be null as a
// whole or in single entries.
void updateNoiseLevelIndicators(HistogramWidget *const *bars, QLabel *const *valueLabels, const float *values,
                                int count, float maximum) {
  int green = 0x64EB64;
  int yellow = 0xFFFF00;
  int red = 0xFF5555;
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    stylist->indicatorColors(green, yellow, red);
  for (int i = 0; i < count; ++i) {
    int color = green;
    // The two highest bands carry no judgement: each later band is compared with the one before it.
    if (i >= 2) {
      // After a level of 10, a 13 is red, a 9 yellow and a 7 green.
      const float previous = values[i - 1];
      if (values[i] > 1.2f * previous) {
        color = red;
        bars[i]->setClickHelpText(noiseLevelAbnormalText());
      } else if (values[i] > 0.8f * previous) {
        color = yellow;
        bars[i]->setClickHelpText(noiseLevelHigherText());
      } else {
        // Removes the help text that an earlier update may have left on this bar.
        bars[i]->setClickHelpText(QString());
      }
    }
    showNoiseLevelBar(bars[i], nullptr, valueLabels != nullptr ? valueLabels[i] : nullptr, QString(),
                      bgrFromRgbWord(color), maximum, values[i]);
  }
}
