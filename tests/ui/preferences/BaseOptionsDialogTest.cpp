// The preferences dialog's base: the options it moves, the precise ranges of the output sliders, the method
// codes, the fall-backs at OK, the enabled states, the profile and preset choice, the pages, and the test
// frame taken from the editor window.
#include "tests/support/ui/TestOptionsDialog.h"

#include "engine/profiles/LoadSaveMessages.h"
#include "engine/profiles/UserFilterParameters.h"
#include "host/core/StringConversion.h"
#include "host/core/ZoltImageOptions.h"
#include "imageio/ImageIO.h"
#include "task/ZITask.h"
#include "tests/support/ui/ModalRecorder.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/EditorWindowLink.h"
#include "ui/widgets/FileNameEditWithPopup.h"
#include "ui/widgets/Sliders.h"
#include "ui/widgets/WindowUtilities.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// The theme is handed over by address and ends with this function, so it serves the construction
// alone.
std::unique_ptr<ZoltImageOptions> makeOptions() {
  const int theme = 0;
  return std::make_unique<ZoltImageOptions>(&theme);
}

// One starting state for the round trip. The function fills a fresh record from makeOptions(), so
// whatever it leaves alone keeps the constructed value.
struct RoundTripCase {
  const char *name;
  void (*fill)(BaseOptions &options);
};

// Sets the codes and strings explicitly, so that the case does not depend on what the options'
// constructor chooses. The switches are left as constructed.
void fillDefaultsAndEmpty(BaseOptions &options) {
  options.m_defProfileMethod = 0;
  options.m_defPresetMethod = 0;
  options.m_defaultNoiseProfile.clear();
  options.m_defaultPreset.clear();
  options.m_profileDir.clear();
  options.m_presetDir.clear();
}

// Codes 3 and 1 are the "use the specified file" choices for profile and preset. Both come with a
// file name, since a specified choice without a file falls back at OK.
void fillEverySwitchTurned(BaseOptions &options) {
  options.m_defProfileMethod = 3;
  options.m_defPresetMethod = 1;
  options.m_defaultNoiseProfile = QStringLiteral("/profiles/Camera ISO 800.dnp");
  options.m_defAutoFineTune = true;
  options.m_defaultPreset = QStringLiteral("/presets/Soft & smooth.zpr");
  options.m_checkForUpdates = false;
  options.m_profileDir = QStringLiteral("/data/profiles");
  options.m_presetDir = QStringLiteral("/data/presets");
  options.m_showPresetInfoOnLoad = false;
  options.m_independentOpenSaveDir = true;
  options.m_independentImProfPresDir = false;
}

// Compares the same eleven fields that fillEverySwitchTurned() sets. An option added to the dialog
// belongs in both places, or a lost value goes unnoticed. EXPECT rather than ASSERT lets one run
// report each field that differs.
void expectEqualOwnedOptions(const BaseOptions &a, const BaseOptions &b) {
  EXPECT_EQ(a.m_defProfileMethod, b.m_defProfileMethod);
  EXPECT_EQ(a.m_defPresetMethod, b.m_defPresetMethod);
  EXPECT_EQ(a.m_defaultNoiseProfile, b.m_defaultNoiseProfile);
  EXPECT_EQ(a.m_defAutoFineTune, b.m_defAutoFineTune);
  EXPECT_EQ(a.m_defaultPreset, b.m_defaultPreset);
  EXPECT_EQ(a.m_checkForUpdates, b.m_checkForUpdates);
  EXPECT_EQ(a.m_profileDir, b.m_profileDir);
  EXPECT_EQ(a.m_presetDir, b.m_presetDir);
  EXPECT_EQ(a.m_showPresetInfoOnLoad, b.m_showPresetInfoOnLoad);
  EXPECT_EQ(a.m_independentOpenSaveDir, b.m_independentOpenSaveDir);
  EXPECT_EQ(a.m_independentImProfPresDir, b.m_independentImProfPresDir);
}

// Sends a record into the controls and reads it back into a second record. The second record
// starts with different values, so a field the dialog forgets to write shows up as a mismatch.
TEST(BaseOptionsDialog, OptionsThroughTheControlsComeBackUnchanged) {
  const RoundTripCase cases[] = {{"defaults, nothing chosen", fillDefaultsAndEmpty},
                                 {"every switch turned", fillEverySwitchTurned}};
  for (const RoundTripCase &c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = makeOptions();
    c.fill(*stored);
    TestOptionsDialog dialog;
    dialog.optionsToControls(*stored);
    auto written = makeOptions();
    // Values the dialog must overwrite.
    written->m_defProfileMethod = 77;
    // 77 is neither the 0 nor the 3 or 1 that the two cases store, so it cannot pass for a written
    // code.
    written->m_defPresetMethod = 77;
    written->m_defaultNoiseProfile = QStringLiteral("stale");
    written->m_profileDir = QStringLiteral("stale");
    // Inverting the stored value makes the starting point wrong in both cases, whichever way the
    // switch is set.
    written->m_checkForUpdates = !stored->m_checkForUpdates;
    written->m_defAutoFineTune = !stored->m_defAutoFineTune;
    dialog.controlsToOptions(*written);
    expectEqualOwnedOptions(*written, *stored);
  }
}

// Checks that whole values survive the trip through the slider. Anything lost between the precise
// value and the slider's own position would show as an off-by-one somewhere in the range.
TEST(BaseOptionsDialog, TheOutputSlidersCarryTheFormsRangeAsPreciseValues) {
  TestOptionsDialog dialog;
  struct Slider {
    PreciseSlider *slider;
    int minimum, maximum, formValue;
  };
  // Minimum, maximum and the value the slider has right after the dialog is built.
  const Slider sliders[] = {{dialog.jpegQualitySlider, 50, 100, 95}, {dialog.pngCompressionSlider, 0, 9, 6}};
  for (const Slider &s : sliders) {
    SCOPED_TRACE(s.slider->objectName().toStdString());
    EXPECT_EQ(s.slider->preciseValue(), s.formValue);
    for (int value = s.minimum; value <= s.maximum; ++value) {
      s.slider->setPreciseValue(value);
      EXPECT_EQ(s.slider->preciseValue(), value);
    }
    // Values outside the range are clamped, not refused: 49 becomes 50 and 101 becomes 100 for the
    // JPEG quality, while -1 becomes 0 and 10 becomes 9 for the PNG compression.
    s.slider->setPreciseValue(s.minimum - 1);
    EXPECT_EQ(s.slider->preciseValue(), s.minimum);
    s.slider->setPreciseValue(s.maximum + 1);
    EXPECT_EQ(s.slider->preciseValue(), s.maximum);
  }
}

// A stored code that this dialog has no radio for is shown as "do not load", and OK then writes 0
// over it. Code 3 is missing from the list because it is the specified profile, a choice the
// dialog does show.
TEST(BaseOptionsDialog, MethodCodesOfOtherChoicesShowNoAutomaticProfileAndStoreZero) {
  for (const int method : {1, 2, 4, 5, 255, -1}) {
    SCOPED_TRACE(method);
    auto options = makeOptions();
    options->m_defProfileMethod = method;
    // Code 1 is a real choice for presets, the specified file, so 2 stands in for it. The two
    // options do not share one numbering.
    options->m_defPresetMethod = method == 1 ? 2 : method;
    TestOptionsDialog dialog;
    dialog.optionsToControls(*options);
    EXPECT_TRUE(dialog.doNotLoadProfileRB->isChecked());
    EXPECT_TRUE(dialog.doNotLoadPresetRB->isChecked());
    dialog.controlsToOptions(*options);
    EXPECT_EQ(options->m_defProfileMethod, 0);
    EXPECT_EQ(options->m_defPresetMethod, 0);
  }
  // Another radio of the group (the concrete dialog's) gives 255 for it to replace.
  auto options = makeOptions();
  TestOptionsDialog dialog;
  dialog.optionsToControls(*options);
  // Loading 255 ends in 0, as the loop above shows, yet this radio writes 255. The code is
  // therefore an output for the derived dialog and not a state that can be loaded back.
  dialog.autoBuildProfileRB->setChecked(true);
  dialog.controlsToOptions(*options);
  EXPECT_EQ(options->m_defProfileMethod, 255);
}

// The fall-back happens in okButtonClick(), which moves the radios. controlsToOptions() afterwards
// just reads them, so the order of the two calls matters.
TEST(BaseOptionsDialog, ASpecifiedChoiceWithoutAFileFallsBackAtOk) {
  auto options = makeOptions();
  TestOptionsDialog dialog;
  dialog.optionsToControls(*options);
  // click() also sends the clicked signal, as a user's click would. setChecked() would send
  // toggled alone.
  dialog.useSpecifiedProfileRB->click();
  dialog.useSpecifiedPresetRB->click();
  dialog.okButtonClick();
  EXPECT_TRUE(dialog.doNotLoadProfileRB->isChecked());
  EXPECT_TRUE(dialog.doNotLoadPresetRB->isChecked());
  dialog.controlsToOptions(*options);
  EXPECT_EQ(options->m_defProfileMethod, 0);
  EXPECT_EQ(options->m_defPresetMethod, 0);

  // With a file the choice stays.
  dialog.useSpecifiedProfileRB->click();
  // The radio had to be chosen again first, because the fall-back above moved the choice away from
  // it.
  dialog.selectProfile(QStringLiteral("/profiles/a.dnp"));
  dialog.okButtonClick();
  dialog.controlsToOptions(*options);
  EXPECT_EQ(options->m_defProfileMethod, 3);
  EXPECT_EQ(options->m_defaultNoiseProfile, QStringLiteral("/profiles/a.dnp"));
}

// Fine tuning needs two things at once: the specified radio and a chosen profile. The test adds
// them one by one, then takes the radio away again.
TEST(BaseOptionsDialog, FineTuningWaitsForTheSpecifiedRadioAndAProfile) {
  auto options = makeOptions();
  TestOptionsDialog dialog;
  dialog.optionsToControls(*options);
  dialog.setControlsActive();
  EXPECT_FALSE(dialog.autoFineTuneChBx->isEnabled());
  EXPECT_FALSE(dialog.profileLoadBtn->isEnabled());
  EXPECT_FALSE(dialog.presetNameEdit->isEnabled());
  dialog.useSpecifiedProfileRB->click();
  EXPECT_TRUE(dialog.profileLoadBtn->isEnabled());
  EXPECT_TRUE(dialog.profileNameEdit->isEnabled());
  // The radio alone opens the load button and the name field, but there is no profile to tune yet.
  EXPECT_FALSE(dialog.autoFineTuneChBx->isEnabled());
  dialog.selectProfile(QStringLiteral("/profiles/a.dnp"));
  EXPECT_TRUE(dialog.autoFineTuneChBx->isEnabled());
  dialog.doNotLoadProfileRB->click();
  // Leaving the radio is enough to disable fine tuning, even though a profile was picked just
  // before.
  EXPECT_FALSE(dialog.autoFineTuneChBx->isEnabled());
  EXPECT_FALSE(dialog.profileNameEdit->isEnabled());
  dialog.useSpecifiedPresetRB->click();
  EXPECT_TRUE(dialog.presetLoadBtn->isEnabled());
  EXPECT_TRUE(dialog.presetNameEdit->isEnabled());
}

// The popup has to list the folder as currently typed, before OK has stored it in the options.
TEST(BaseOptionsDialog, TheProfilePopupListsTheFolderTypedOnTheFoldersPage) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // The files stay empty, so the listing can go by the extension alone. "Other.zpr" is the preset
  // that a profile list must leave out.
  for (const char *name : {"One.dnp", "Two.dnp", "Other.zpr"}) {
    QFile file(folder.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  auto options = makeOptions();
  // A folder that holds none of the test files: a popup that still used the saved option could not
  // offer "Two".
  options->m_profileDir = QStringLiteral("/nowhere/saved");
  // Code 3 selects the specified profile, which enables the name field and its popup button.
  options->m_defProfileMethod = 3;
  TestOptionsDialog dialog;
  dialog.optionsToControls(*options);
  dialog.setControlsActive();
  // The folder field is a composite widget. The keys have to go to the line edit inside it.
  auto *edit = dialog.profileEdit->findChild<QLineEdit *>();
  ASSERT_NE(edit, nullptr);
  edit->clear();
  // Typing sends a change for each character, so dir() passes through partial paths and has to end
  // on the full one.
  QTest::keyClicks(edit, folder.path());
  EXPECT_EQ(dialog.profileEdit->dir(), folder.path());

  PopupDriver driver;
  // The choice is prepared before the click because the popup opens and closes inside click().
  // That is also why the driver can be examined right after it.
  driver.chooseNext(QStringLiteral("Two"));
  ASSERT_NE(dialog.profileNameEdit->navigateButton(), nullptr);
  dialog.profileNameEdit->navigateButton()->click();
  EXPECT_TRUE(driver.seen);
  EXPECT_TRUE(driver.entries.contains(QStringLiteral("One"))) << driver.entries.join(',').toStdString();
  EXPECT_FALSE(driver.entries.contains(QStringLiteral("Other")));
  // The entries show bare names, so the choice "Two" has to be turned back into the folder, the
  // name and the extension.
  EXPECT_EQ(dialog.profileFileName, folder.filePath(QStringLiteral("Two.dnp")));
}

// The recorder answers file dialogs from its queue and notes each request. One answer is queued
// for three clicks, so the second and third clicks act as cancelled dialogs.
TEST(BaseOptionsDialog, TheLoadButtonsAskWithTheirCaptionsAndOpenNoProfile) {
  ModalRecorder recorder;
  TestOptionsDialog dialog;
  recorder.queueFileAnswer(QStringLiteral("/missing/Chosen.dnp"));
  dialog.useSpecifiedProfileRB->click();
  dialog.profileLoadBtn->click();
  ASSERT_EQ(recorder.fileRequests.size(), 1u);
  EXPECT_EQ(recorder.fileRequests[0].caption, QStringLiteral("Load Device Noise Profile"));
  EXPECT_EQ(recorder.fileRequests[0].filter, QStringLiteral("Zolt Image Device Noise Profile (*.dnp)"));
  EXPECT_EQ(recorder.fileRequests[0].options, kFileDialogOptions);
  // A profile is taken unread, even one that does not exist.
  EXPECT_EQ(dialog.profileFileName, QStringLiteral("/missing/Chosen.dnp"));
  // A missing file raises no message at this point, since choosing a profile does not open it.
  // Presets differ: they are read when chosen.
  EXPECT_TRUE(recorder.boxes.empty());

  // A cancelled dialog keeps the choice.
  dialog.profileLoadBtn->click();
  EXPECT_EQ(dialog.profileFileName, QStringLiteral("/missing/Chosen.dnp"));
  dialog.useSpecifiedPresetRB->click();
  dialog.presetLoadBtn->click();
  // The three requests are the chosen profile, the cancelled profile and the cancelled preset, so
  // index 2 is the preset's.
  ASSERT_EQ(recorder.fileRequests.size(), 3u);
  EXPECT_EQ(recorder.fileRequests[2].caption, QStringLiteral("Load Filter Preset"));
  EXPECT_EQ(recorder.fileRequests[2].filter, QStringLiteral("Zolt Image Filter Preset (*.zpr)"));
  EXPECT_TRUE(dialog.presetFileName.isEmpty());
}

// A preset is loaded as soon as it is selected. On failure the file name and the shown label must
// both keep the previous choice, or the dialog would show one preset and store another.
TEST(BaseOptionsDialog, APresetFileThatIsNoPresetIsRefusedAndThePreviousChoiceStays) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString good = folder.filePath(QStringLiteral("Good.zpr"));
  const UserFilterParameters preset = builtInDefaultPresets[1];
  // The good file is written by the preset's own save function, so it follows the current format.
  // Zero means success.
  ASSERT_EQ(preset.saveToFile(pathToStdString(good).c_str()), 0);
  const QString bad = folder.filePath(QStringLiteral("Bad.zpr"));
  {
    // The block closes the file, and so flushes its bytes, before the dialog reads it.
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(600, 'x'));
  }
  ModalRecorder recorder;
  TestOptionsDialog dialog;
  dialog.selectPreset(good);
  EXPECT_EQ(dialog.presetFileName, good);
  EXPECT_TRUE(recorder.boxes.empty()) << recorder.messages().join('\n').toStdString();
  // The label's text is remembered instead of spelled out, because the test is about it staying
  // the same and not about its wording.
  const QString shown = dialog.presetNameEdit->label()->text();

  dialog.selectPreset(bad);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  // The expected text is built by the same function for load error 3, so the test pins the error
  // code and the path but leaves the wording free.
  EXPECT_EQ(recorder.boxes[0].message, QString::fromStdString(presetLoadErrorMessage(pathToStdString(bad), 3)));
  EXPECT_EQ(dialog.presetFileName, good);
  EXPECT_EQ(dialog.presetNameEdit->label()->text(), shown);

  dialog.selectPreset(folder.filePath(QStringLiteral("Missing.zpr")));
  // The recorder keeps earlier boxes, so a missing file brings the count to two.
  ASSERT_EQ(recorder.boxes.size(), 2u);
  EXPECT_EQ(dialog.presetFileName, good);
}

/// Stand-ins for the performance page's mode buttons and two device rows, over live settings of two devices.
class GpuRows {
public:
  // The live settings are copied in the initialiser list, before the body overwrites them. Create
  // this object after the dialog: it is then destroyed first, while the dialog it filled still
  // exists.
  explicit GpuRows(TestOptionsDialog &dialog) : m_saved(liveGPUSettings) {
    liveGPUSettings = GPUSettings();
    liveGPUSettings.deviceCount = 2;
    // The mode buttons share a parent of their own, as on the page.
    auto *modes = new QWidget(&dialog);
    // Radio buttons exclude each other among siblings. With the dialog itself as parent, choosing
    // a mode could uncheck radios placed directly in it.
    dialog.cpuOnlyRB = new QRadioButton(modes);
    dialog.gpuOnlyRB = new QRadioButton(modes);
    dialog.cpuAndGpuRB = new QRadioButton(modes);
    for (int i = 0; i < 2; ++i) {
      // The dialog is the parent and deletes the rows, so this class owns the saved settings
      // alone.
      dialog.gpuDeviceCheckBox[i] = new QCheckBox(&dialog);
      dialog.gpuMemorySlider[i] = new PreciseSlider(&dialog);
      // The slider runs from 5 to 100 in steps of 5. Test values need to be multiples of 5, such
      // as the 40 used below.
      dialog.gpuMemorySlider[i]->setPreciseMaximum(100);
      dialog.gpuMemorySlider[i]->setPreciseStep(5);
      dialog.gpuMemorySlider[i]->setPreciseMinimum(5);
    }
    dialog.m_gpuPresent = true;
  }
  ~GpuRows() { liveGPUSettings = m_saved; }

private:
  GPUSettings m_saved;
};

// Loads settings, writes them back untouched, then changes two controls. The signal counter
// separates the two writes: none for the first, one for the second.
TEST(BaseOptionsDialog, GpuRowsMoveTheStoredSettingsAndReportAChangeOnce) {
  TestOptionsDialog dialog;
  GpuRows rows(dialog);
  int changes = 0;
  QObject::connect(&dialog, &BaseOptionsDialog::performanceParamsChanged, [&changes] { ++changes; });
  auto options = makeOptions();
  // Starting from the live settings brings along the device count of two that GpuRows has put
  // there.
  options->m_gpuSettings = liveGPUSettings;
  options->m_gpuSettings.deviceEnabled[1] = 1;
  options->m_gpuSettings.memoryPercent[1] = 40;
  // The count has to agree with the enabled flags set by hand here, otherwise the unchanged write
  // below would correct it and count as a change.
  options->m_gpuSettings.enabledDeviceCount = 1;
  options->m_gpuSettings.useOnlyGPU = 1;
  dialog.optionsToControls(*options);
  EXPECT_FALSE(dialog.gpuDeviceCheckBox[0]->isChecked());
  EXPECT_TRUE(dialog.gpuDeviceCheckBox[1]->isChecked());
  EXPECT_EQ(dialog.gpuMemorySlider[1]->preciseValue(), 40);
  EXPECT_TRUE(dialog.gpuOnlyRB->isChecked());

  const GPUSettings before = options->m_gpuSettings;
  dialog.controlsToOptions(*options);
  EXPECT_TRUE(options->m_gpuSettings == before);
  EXPECT_EQ(changes, 0);

  // Two controls change, but the signal comes from controlsToOptions() and is sent once for the
  // whole write.
  dialog.gpuDeviceCheckBox[0]->setChecked(true);
  dialog.cpuAndGpuRB->setChecked(true);
  dialog.controlsToOptions(*options);
  EXPECT_EQ(changes, 1);
  // The count is worked out again from the check boxes: device 1 was on already and device 0 joins
  // it, which gives 2.
  EXPECT_EQ(options->m_gpuSettings.enabledDeviceCount, 2);
  EXPECT_EQ(options->m_gpuSettings.useOnlyGPU, 0);

  // No device enabled shows the processor alone.
  options->m_gpuSettings.deviceEnabled[0] = options->m_gpuSettings.deviceEnabled[1] = 0;
  dialog.optionsToControls(*options);
  EXPECT_TRUE(dialog.cpuOnlyRB->isChecked());
}

TEST(BaseOptionsDialog, TheFileFieldsListTheirOwnFilesUnderTheirCaptions) {
  TestOptionsDialog dialog;
  EXPECT_EQ(dialog.profileNameEdit->extension, QStringLiteral("dnp"));
  EXPECT_EQ(dialog.profileNameEdit->menuTitle, QStringLiteral("Profile Folder"));
  // The %1 is expected unfilled: the field keeps a template, and the folder is put in later.
  EXPECT_TRUE(dialog.profileNameEdit->emptyFolderMessage.startsWith(
      QStringLiteral("Zolt Image could not find any profiles in the assigned Profile folder:\n %1\n\n")));
  // Profiles have no sort function of their own, while presets use presetFolderEntryLessThan.
  EXPECT_EQ(dialog.profileNameEdit->sortFunction, nullptr);
  EXPECT_EQ(dialog.presetNameEdit->extension, QStringLiteral("zpr"));
  EXPECT_EQ(dialog.presetNameEdit->menuTitle, QStringLiteral("Preset Folder"));
  EXPECT_TRUE(dialog.presetNameEdit->emptyFolderMessage.endsWith(QStringLiteral("Folders > Preset folder")));
  EXPECT_EQ(dialog.presetNameEdit->sortFunction, &presetFolderEntryLessThan);
}

TEST(BaseOptionsDialog, StartCodesPickThePageAndRemovedPagesGo) {
  const struct {
    int code;
    const char *page;
  } cases[] = {{0, "generalTab"}, {1, "defaultsTab"}, {3, "performanceTab"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    TestOptionsDialog dialog(nullptr, c.code);
    // A child of a hidden window is never visible, so without show() the visibility check below
    // would pass whatever the dialog did.
    dialog.show();
    EXPECT_EQ(dialog.optionsPageControl->currentWidget()->objectName(), QString::fromLatin1(c.page));
    EXPECT_FALSE(dialog.loadLastUsedPresetRB->isVisible());
  }
  TestOptionsDialog dialog;
  dialog.removePage(dialog.outputTab, true);
  EXPECT_EQ(dialog.optionsPageControl->count(), 8);
  dialog.removePage(dialog.jpegQualitySlider, false);
  EXPECT_EQ(dialog.optionsPageControl->count(), 7);
  EXPECT_EQ(dialog.optionsPageControl->indexOf(dialog.outputTab), -1);
}

/// A task with a source image of the given size behind an installed editor window link; restores the frame
/// and the link.
class LinkedTask {
public:
  // The link's callback captures nothing and reaches the task through the static pointer, so two
  // of these must not be alive at once. The pointer is set before the link is installed, so the
  // callback has its task from the start.
  LinkedTask(int64_t width, int64_t height) {
    s_task = &m_task;
    m_task.source = std::make_unique<ImageIO>();
    m_task.source->allocate(width, height, kSampleUInt16, false, false, false);
    EditorWindowLink link;
    link.task = []() { return s_task; };
    setEditorWindowLink(link);
  }
  ~LinkedTask() {
    // An empty link replaces the installed one before the pointer is cleared and the task
    // destroyed, so later dialogs find no editor window.
    setEditorWindowLink(EditorWindowLink());
    s_task = nullptr;
  }
  ZITask m_task;
  static ZITask *s_task;
};
ZITask *LinkedTask::s_task = nullptr;

// Constructing the dialog copies the image's size and sample type into the global test frame, but
// just while the flag is clear. The three blocks cover no link, the first opening and a later one.
TEST(BaseOptionsDialog, TheTestFrameIsTakenOnceFromTheEditorWindowsTask) {
  const BenchmarkTestFrame saved = defaultTestFrame;
  clearBenchmarkTestFrameFlag();
  {
    // No link: no window, no frame.
    TestOptionsDialog dialog;
    EXPECT_FALSE(isBenchmarkTestFrameSet());
    EXPECT_EQ(editorWindowTask(), nullptr);
    // Without an editor window, advanced mode is the default answer.
    EXPECT_TRUE(editorWindowIsAdvancedMode());
  }
  {
    LinkedTask linked(320, 200);
    TestOptionsDialog dialog;
    EXPECT_TRUE(isBenchmarkTestFrameSet());
    EXPECT_EQ(defaultTestFrame.width, 320);
    EXPECT_EQ(defaultTestFrame.height, 200);
    EXPECT_EQ(defaultTestFrame.imageType, kSampleUInt16);
  }
  {
    // The flag set: a later opening keeps the first frame.
    LinkedTask linked(400, 300);
    TestOptionsDialog dialog;
    // The second image is 400 wide, so 320 shows that the first frame was kept.
    EXPECT_EQ(defaultTestFrame.width, 320);
  }
  defaultTestFrame = saved;
}

} // namespace
