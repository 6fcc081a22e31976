// The preferences form alone: the first page and choices after setup, the sliders' positions, labels,
// ranges and steps, the combo items after a second translation, the tab order, and every object's class.
#include "ui/preferences/OptionsDialogForm.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QStringList>
#include <QTabWidget>

namespace {

// Inheriting from both the dialog and the generated form makes the widgets plain members, so a
// test can write `form.generalTab`. Setup runs in the constructor, so each test starts from an
// untouched form without options loaded into it.
struct FormDialog : QDialog, Zolt8Space::Ui::OptionsDialog {
  FormDialog() { setupUi(this); }
};

// These are the form's own choices, before a preferences dialog puts stored options into the
// controls.
TEST(OptionsDialogForm, SetupOpensOnGeneralWithTheDefaultChoices) {
  FormDialog form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Preferences"));
  EXPECT_EQ(form.size(), QSize(580, 509));
  EXPECT_EQ(form.minimumWidth(), 580);
  EXPECT_EQ(form.optionsPageControl->currentWidget(), form.generalTab);
  const QStringList titles = {"General", "Defaults", "Profiling", "Matching", "Filtration", "Performance", "Folders",
                              "Output"};
  // A wrong page count ends the test here, because the loop below walks the expected titles and
  // would ask for pages that do not exist.
  ASSERT_EQ(form.optionsPageControl->count(), titles.size());
  for (int i = 0; i < titles.size(); ++i)
    EXPECT_EQ(form.optionsPageControl->tabText(i), titles[i]);
  // A profile choice and a preset choice are checked at the same time, which works only because
  // the two sets of radio buttons exclude each other separately.
  EXPECT_TRUE(form.doNotLoadProfileRB->isChecked());
  EXPECT_EQ(form.doNotLoadProfileRB->text(), QStringLiteral("Do not prepare noise profile automatically"));
  EXPECT_TRUE(form.doNotLoadPresetRB->isChecked());
  EXPECT_EQ(form.doNotLoadPresetRB->text(), QStringLiteral("Program's default settings"));
  // The page shown must fit the format selected: index 0 of the format combo is JPEG, so the JPEG
  // quality page has to be in front.
  EXPECT_EQ(form.outputFormatParamsStackedWidget->currentWidget(), form.jpegQualityPage);
  EXPECT_EQ(form.outputImageTypeCombo->currentIndex(), 0);
  EXPECT_EQ(form.defOutputFormatCombo->currentIndex(), 0);
  // The texts stand as written, misspelling included.
  EXPECT_EQ(form.newVersionLabel->toolTip(), QStringLiteral("Latest verson of Zolt Image available for download"));
}

TEST(OptionsDialogForm, SlidersStandAtTheirPositionsWithTheirRanges) {
  FormDialog form;
  // Each row ties a slider to the label beside it, since the position and the level name are set
  // separately and could drift apart.
  struct Matching {
    QSlider *slider;
    QLabel *label;
    int value;
    const char *text;
  };
  // The rows give three of the level names: 0 is "Ignore", 2 is "High" and 3 is "Match".
  const Matching matching[] = {{form.matchingDevNameTrBar, form.matchingDevNameLabel, 3, "Match"},
                               {form.matchingResolutionTrBar, form.matchingResolutionLabel, 0, "Ignore"},
                               {form.matchingISOTrBar, form.matchingISOLabel, 2, "High"},
                               {form.matchingSharpnessTrBar, form.matchingSharpnessLabel, 0, "Ignore"},
                               {form.matchingCompressionTrBar, form.matchingCompressionLabel, 2, "High"},
                               {form.matchingExposureTrBar, form.matchingExposureLabel, 0, "Ignore"}};
  for (const Matching &m : matching) {
    // The trace adds the slider's name to a failure, as the checks in the loop look the same for
    // every row.
    SCOPED_TRACE(m.slider->objectName().toStdString());
    EXPECT_EQ(m.slider->value(), m.value);
    EXPECT_EQ(m.label->text(), QString::fromLatin1(m.text));
    // Four levels, 0 to 3, with a page step of 1, so paging moves exactly one level and cannot
    // jump over a name.
    EXPECT_EQ(m.slider->minimum(), 0);
    EXPECT_EQ(m.slider->maximum(), 3);
    EXPECT_EQ(m.slider->pageStep(), 1);
  }
  struct Range {
    QSlider *slider;
    int minimum, maximum, pageStep, value;
  };
  // Minimum, maximum, page step and start value, in that order. The preview slider for example
  // runs from 5 to 50, pages by 5 and starts at 20.
  const Range ranges[] = {{form.maxPreviewSzSlider, 5, 50, 5, 20},
                          {form.priorityTrack, 0, 2, 1, 1},
                          {form.pngCompressionSlider, 0, 9, 1, 6},
                          {form.jpegQualitySlider, 50, 100, 5, 95}};
  for (const Range &r : ranges) {
    SCOPED_TRACE(r.slider->objectName().toStdString());
    EXPECT_EQ(r.slider->minimum(), r.minimum);
    EXPECT_EQ(r.slider->maximum(), r.maximum);
    EXPECT_EQ(r.slider->pageStep(), r.pageStep);
    EXPECT_EQ(r.slider->value(), r.value);
  }
  // The slider clamps what reaches it.
  form.maxPreviewSzSlider->setValue(1);
  // 1 lies below the minimum of 5, so the slider ends at 5. The preferences dialog relies on this
  // for stored sizes that are too small.
  EXPECT_EQ(form.maxPreviewSzSlider->value(), 5);
  form.maxPreviewSzSlider->setValue(51);
  // 51 is just one above the maximum, so this checks the upper bound itself and not merely some
  // far larger value.
  EXPECT_EQ(form.maxPreviewSzSlider->value(), 50);
}

TEST(OptionsDialogForm, RetranslatingTwiceKeepsEachComboItemOnce) {
  FormDialog form;
  // The constructor's setup has already filled the texts once. A translation that appended its
  // items instead of setting them would leave eight formats here, not four.
  form.retranslateUi(&form);
  const QStringList formats = {"JPEG", "TIFF", "PNG", "BMP"};
  // The count is what finds duplicates: with the items appended a second time, the first four
  // texts would still match in the loop below.
  ASSERT_EQ(form.defOutputFormatCombo->count(), formats.size());
  for (int i = 0; i < formats.size(); ++i)
    EXPECT_EQ(form.defOutputFormatCombo->itemText(i), formats[i]);
  ASSERT_EQ(form.outputImageTypeCombo->count(), 1);
  EXPECT_EQ(form.outputImageTypeCombo->itemText(0), QStringLiteral("8 bits per channel"));
}

/// The named widgets in the order the focus chain meets them, starting at `first`; a focus proxy (the tab
/// widget's bar) stands for the widget it serves.
QStringList focusOrder(QWidget *first, const QStringList &names) {
  // Bounded: a broken chain must fail the test, not hang it.
  constexpr int kMaxSteps = 5000;
  // Holds the names in the order of their first meeting. A name the walk does not reach stays out,
  // so the caller's comparison fails on a shorter list.
  QStringList seen;
  QWidget *widget = first;
  // The walk ends as soon as all names are found, or after the step limit. It does not need to
  // come round to `first` again.
  for (int step = 0; step < kMaxSteps && seen.size() < names.size(); ++step) {
    QString name = widget->objectName();
    // When the parent hands its focus to this widget, the parent's name is used, because the tests
    // list the control and not the inner part that really takes the focus.
    if (widget->parentWidget() != nullptr && widget->parentWidget()->focusProxy() == widget)
      name = widget->parentWidget()->objectName();
    // Widgets that are not listed are passed over, so the result tells the relative order and not
    // direct neighbourhood. A control met twice, once itself and once through its proxy, counts at
    // its first meeting.
    if (names.contains(name) && !seen.contains(name))
      seen << name;
    // Qt's chain is a ring that also holds hidden widgets and those that take no focus, so widgets
    // on pages that are not in front are met as well.
    widget = widget->nextInFocusChain();
  }
  return seen;
}

TEST(OptionsDialogForm, FocusMovesThroughTheMatchingAndFoldersPagesInOrder) {
  FormDialog form;
  const QStringList matching = {"profileMatchFldSpecificRB", "profileMatchingDirEdit", "resetMatchingProfilesDir",
                                "profileMatchFldImageRB", "matchingDevNameTrBar", "matchingResolutionTrBar",
                                "matchingISOTrBar", "matchingSharpnessTrBar", "matchingCompressionTrBar",
                                "matchingExposureTrBar", "autoRstQueueChBox"};
  // The walk starts at the first listed widget, and the lists are equal only if every name was met
  // and in this order. Had two sliders changed places in the chain, the result would hold the same
  // names but differ.
  EXPECT_EQ(focusOrder(form.profileMatchFldSpecificRB, matching), matching);
  const QStringList folders = {"profileEdit", "resetProfileDirButton", "presetEdit", "resetPresetDirButton",
                               "showPresetInfoCheckBox", "tempEdit", "resetTempButton", "independentLoadSaveCheckBox",
                               "independentImProfPresChBx", "overwriteFilesChkBx"};
  EXPECT_EQ(focusOrder(form.profileEdit, folders), folders);
  // The two sliders belong to different pages of the stacked widget, so at most one of them shows
  // at a time. The focus chain must still hold both in this order.
  const QStringList output = {"defOutputFormatCombo", "pngCompressionSlider", "jpegQualitySlider",
                              "autoRemoveTaskChBx", "alwaysUseTheseSettingsChBox"};
  EXPECT_EQ(focusOrder(form.defOutputFormatCombo, output), output);
}

// Finds the objects by name and not through the form's members, so a widget whose object name was
// lost or changed is noticed although its member still works.
TEST(OptionsDialogForm, EveryObjectExistsWithItsClass) {
  FormDialog form;
  struct Object {
    const char *name;
    const char *className;
  };
  // Class names are those the meta-object reports, including the program's own widget classes such
  // as DirEdit, LinkLabel and PreciseSlider.
  const Object objects[] = {
    {"optionsPageControl", "QTabWidget"}, {"generalTab", "QWidget"}, {"startupZoomWidget", "QWidget"},
    {"autoZoomToFitChBx", "QCheckBox"}, {"showHintsChBx", "QCheckBox"}, {"splashScreenChBx", "QCheckBox"},
    {"colorThemeGroupBox", "QGroupBox"}, {"normalBrightnessRB", "QRadioButton"},
    {"reducedBrightnessRB", "QRadioButton"}, {"autoUpdateGroupBox", "QGroupBox"},
    {"checkForUpdatesCheckBox", "QCheckBox"}, {"checkForUpdatesButton", "QToolButton"}, {"updatesWidget", "QWidget"},
    {"updatesWidgetLeft", "QWidget"}, {"curVersionTextLabel", "QLabel"}, {"curVersionLabel", "QLabel"},
    {"updatesWidgetRight", "QWidget"}, {"newVersionTextLabel", "QLabel"}, {"newVersionLabel", "QLabel"},
    {"downloadUpdateLabel", "QLabel"}, {"defaultsTab", "QWidget"}, {"profileGroupBox", "QGroupBox"},
    {"profileWidget", "QWidget"}, {"doNotLoadProfileRB", "QRadioButton"}, {"loadLastUsedProfileRB", "QRadioButton"},
    {"autoBuildProfileRB", "QRadioButton"}, {"autoMatchProfileRB", "QRadioButton"},
    {"smartProfileRB", "QRadioButton"}, {"leftParLabel", "QLabel"}, {"smartProfileSettingsLabel", "LinkLabel"},
    {"rightParLabel", "QLabel"}, {"useSpecifiedProfileRB", "QRadioButton"}, {"profileLoadBtn", "QToolButton"},
    {"profileNameEdit", "FileNameEditWithPopup"}, {"autoFineTuneChBx", "QCheckBox"}, {"presetGroupBox", "QGroupBox"},
    {"defaultPresetHintLabel", "QLabel"}, {"doNotLoadPresetRB", "QRadioButton"},
    {"loadLastUsedPresetRB", "QRadioButton"}, {"useSpecifiedPresetRB", "QRadioButton"},
    {"presetLoadBtn", "QToolButton"}, {"presetNameEdit", "FileNameEditWithPopup"}, {"profilingTab", "QWidget"},
    {"saveShowWidget", "QWidget"}, {"putImage2ProfileChBx", "QCheckBox"}, {"showWarningsChBx", "QCheckBox"},
    {"smartProfileGroupBox", "QGroupBox"}, {"smartIntroLabel", "QLabel"}, {"smartAutoRB", "QRadioButton"},
    {"smartPreferAPRB", "QRadioButton"}, {"smartPreferAMRB", "QRadioButton"}, {"matchingTab", "QWidget"},
    {"profileMatchingGroupBox", "QGroupBox"}, {"folderWidget", "QWidget"},
    {"profileMatchFldSpecificRB", "QRadioButton"}, {"profileMatchFldSpecificLabel", "QLabel"},
    {"profileMatchingDirEdit", "DirEdit"}, {"resetMatchingProfilesDir", "QToolButton"},
    {"profileMatchFldImageRB", "QRadioButton"}, {"matchingParametersGroupBox", "QGroupBox"}, {"L1", "QLabel"},
    {"matchingDevNameTrBar", "QSlider"}, {"matchingDevNameLabel", "QLabel"}, {"line", "VerticalLine"},
    {"L3", "QLabel"}, {"matchingResolutionTrBar", "QSlider"}, {"matchingResolutionLabel", "QLabel"},
    {"L2", "QLabel"}, {"matchingISOTrBar", "QSlider"}, {"matchingISOLabel", "QLabel"}, {"L13", "QLabel"},
    {"matchingSharpnessTrBar", "QSlider"}, {"matchingSharpnessLabel", "QLabel"}, {"L10", "QLabel"},
    {"matchingCompressionTrBar", "QSlider"}, {"matchingCompressionLabel", "QLabel"}, {"L11", "QLabel"},
    {"matchingExposureTrBar", "QSlider"}, {"matchingExposureLabel", "QLabel"}, {"filtrationTab", "QWidget"},
    {"filtQueueBx", "QGroupBox"}, {"autoRstQueueChBox", "QCheckBox"}, {"queuePriorityBx", "QGroupBox"},
    {"priorityTrack", "QSlider"}, {"idleLabel", "QLabel"}, {"belowLabel", "QLabel"}, {"normalLabel", "QLabel"},
    {"maxPreviewBx", "QGroupBox"}, {"maxPreviewLimitSizeChBox", "QCheckBox"}, {"maxPreviewSzSlider", "QSlider"},
    {"maxPreviewSzLabel", "QLabel"}, {"maxPreviewMPixLabel", "QLabel"}, {"dummy", "QWidget"},
    {"performanceTab", "QWidget"}, {"foldersTab", "QWidget"}, {"profileFolderGroupBox", "QGroupBox"},
    {"profileEdit", "DirEdit"}, {"resetProfileDirButton", "QToolButton"}, {"presetFolderGroupBox", "QGroupBox"},
    {"presetEdit", "DirEdit"}, {"resetPresetDirButton", "QToolButton"}, {"showPresetInfoCheckBox", "QCheckBox"},
    {"temporaryFolderGroupBox", "QGroupBox"}, {"tempEdit", "DirEdit"}, {"resetTempButton", "QToolButton"},
    {"foldersHistoryGroupBox", "QGroupBox"}, {"independentLoadSaveCheckBox", "QCheckBox"},
    {"independentImProfPresChBx", "QCheckBox"}, {"outputTab", "QWidget"}, {"saveSettingsBox", "QGroupBox"},
    {"preserveWidget", "QWidget"}, {"overwriteFilesChkBx", "QCheckBox"}, {"keepExifChBx", "QCheckBox"},
    {"preserveTimestampChkBx", "QCheckBox"}, {"outputBDSuffixWidget", "QWidget"}, {"Label5", "QLabel"},
    {"Label7", "QLabel"}, {"outputImageTypeCombo", "QComboBox"}, {"filteredImageSuffixEdit", "QLineEdit"},
    {"autoSaveOutputChBx", "QCheckBox"}, {"outputFolderGroupBox", "QGroupBox"}, {"outputFolderWidget", "QWidget"},
    {"outputToSourceFolderRB", "QRadioButton"}, {"outputToSpecifiedFolderRB", "QRadioButton"},
    {"outputFolderEdit", "DirEdit"}, {"outputFileFormatGroupBox", "QGroupBox"},
    {"defOutputFormatCombo", "QComboBox"}, {"outputFormatParamsStackedWidget", "QStackedWidget"},
    {"emptyPage", "QWidget"}, {"dummyLabel", "QLabel"}, {"jpegQualityPage", "QWidget"},
    {"jpegQualityLabel", "QLabel"}, {"jpegQualitySlider", "PreciseSlider"}, {"jpegQualityValLabel", "QLabel"},
    {"pngCompressionPage", "QWidget"}, {"pngCompressionLabel", "QLabel"}, {"pngCompressionSlider", "PreciseSlider"},
    {"pngCompressionValLabel", "QLabel"}, {"fileFormatWidget", "QWidget"}, {"autoRemoveTaskChBx", "QCheckBox"},
    {"alwaysUseTheseSettingsChBox", "QCheckBox"}, {"buttonBox", "QDialogButtonBox"}  };
  for (const Object &o : objects) {
    SCOPED_TRACE(o.name);
    // The search goes through all levels below the dialog, so a row need not say which page or
    // group holds its object.
    const QObject *object = form.findChild<QObject *>(QString::fromLatin1(o.name));
    // Stops at the first missing object, since the next line dereferences the pointer. A wrong
    // class is only noted and the loop goes on.
    ASSERT_NE(object, nullptr);
    // `inherits` also accepts derived classes, so a row names the least the object must be. The
    // object's real class is printed on failure.
    EXPECT_TRUE(object->inherits(o.className)) << object->metaObject()->className();
  }
  // Radio buttons are exclusive within their parent widget only.
  EXPECT_EQ(form.smartAutoRB->parentWidget(), form.smartProfileGroupBox);
  // Three groups of choices have three different parents, so picking a profile method clears
  // neither the preset choice nor the smart profile kind. Moving a button to another parent would
  // silently change which buttons it switches off.
  EXPECT_EQ(form.useSpecifiedProfileRB->parentWidget(), form.profileWidget);
  EXPECT_EQ(form.useSpecifiedPresetRB->parentWidget(), form.presetGroupBox);
}

} // namespace
