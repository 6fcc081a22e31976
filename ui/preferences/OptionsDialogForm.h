// The preferences form as generated from its description, with its translation context.
#pragma once

#include <QCoreApplication>
#include <QString>

/// The form's texts belong to the context "OptionsDialog" (the generated class lives in Zolt8Space).
inline QString optionsDialogTranslate(const char *text, const char *disambiguation) {
  return QCoreApplication::translate("OptionsDialog", text, disambiguation);
}

#include "ui_OptionsDialog.h"

/// The precise sliders take their precise range from the plain range at construction, before the form sets
/// its own; this copies the form's ranges over. Call once after `setupUi`.
void adoptFormSliderRanges(Zolt8Space::Ui::OptionsDialog &form);
