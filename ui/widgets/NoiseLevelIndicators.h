// The noise-level bars of the profile views: one level, and a row of frequency bands with their warnings.
#pragma once

#include <QString>

class HistogramWidget;
class QLabel;

/// Shows `value` on `bar` scaled from 0 to `maximum` in `color` (0x00BBGGRR). A non-empty `name` replaces
/// the text of `nameLabel`; `valueLabel` gets the value with two decimals in any locale. Either label may
/// be null. Toolkit thread only.
void showNoiseLevelBar(HistogramWidget *bar, QLabel *nameLabel, QLabel *valueLabel, const QString &name,
                       unsigned color, double maximum, double value);

/// Shows `count` levels of successive frequency bands (highest first) on `bars`, each coloured by the
/// look's indicator colours: from the third band on, red with a warning above 1.2 x the band before,
/// yellow with a milder one above 0.8 x, otherwise green without help text. `valueLabels` is null or
/// holds `count` labels. Toolkit thread only.
void updateNoiseLevelIndicators(HistogramWidget *const *bars, QLabel *const *valueLabels, const float *values,
                                int count, float maximum);

/// The help texts of the two warnings, as the bars show them.
QString noiseLevelAbnormalText();
QString noiseLevelHigherText();
