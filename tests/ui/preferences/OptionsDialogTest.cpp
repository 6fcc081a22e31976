// The plug-in's preferences dialog: its options through the controls and back, the value labels and resets,
// the checks and the store at OK, Cancel, and the start codes and the performance dialogs run from the
// editor window's menu.
#include "ui/preferences/OptionsDialog.h"

#include "engine/foundation/SystemInfo.h"
#include "host/core/ZoltImageOptions.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ui/FocusWalk.h"
#include "tests/ui/preferences/OptionsDialogFixture.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/DetectBestParametersDialog.h"
#include "ui/widgets/DirEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QToolButton>

namespace {

using preferencestests::OpenOptionsDialog;

// 1024 times 1024 pixels. The slider counts in this unit and the options in single pixels, so
// position 20 stands for 20971520.
constexpr int64_t kMegapixel = 1048576;

/// The options and a store of the test's own, with folders that pass OK's checks.
struct OptionsDialogTest : testing::Test {
  // The members are constructed before this body runs, so the folders go into a scope that is
  // ready, and each test starts with fresh options.
  OptionsDialogTest() { preferencestests::giveUsableFolders(scope); }

  /// Shows a dialog on the options, runs `steps` and presses OK; true when the dialog accepted.
  template <typename Steps> bool showAndConfirm(Steps steps) {
    // The dialog is created only here, after the test has put its values into the options, so that
    // it starts out with them.
    OpenOptionsDialog dialog(nullptr, 0);
    dialog.show();
    QCoreApplication::processEvents();
    steps(dialog);
    // OK's handler is called directly. It runs the folder checks and the store before the dialog
    // accepts, so the options can be compared as soon as this helper returns.
    dialog.okButtonClick();
    // A refused check leaves the dialog open without the Accepted result, so false means that OK
    // did not go through.
    return dialog.result() == QDialog::Accepted;
  }
  bool showAndConfirm() {
    // Without steps this is a plain round trip: what changes in the options was changed by loading
    // and storing alone.
    return showAndConfirm([](OpenOptionsDialog &) {});
  }

  uitestsupport::WindowScope scope;
  ModalRecorder boxes;
};

TEST_F(OptionsDialogTest, MaxPreviewPixelsShowInMegapixelsClampedAndComeBackWhole) {
  struct Case {
    int64_t stored;
    int shown;
    int64_t saved;
  };
  // 20971520 is exactly 20 megapixels and comes back unchanged. 3000000 is about 2.9, is lifted to
  // the slider's minimum of 5 and is saved as 5 * 1048576 = 5242880. 60000000 is about 57.2, is
  // cut to 50 and is saved as 52428800. The clamped value is stored although nobody moved the
  // slider.
  for (const Case &c : {Case{20971520, 20, 20971520}, Case{3000000, 5, 5242880}, Case{60000000, 50, 52428800}}) {
    SCOPED_TRACE(c.stored);
    scope.options.m_maxPreviewPixels = c.stored;
    EXPECT_TRUE(showAndConfirm([&](OpenOptionsDialog &dialog) {
      EXPECT_EQ(dialog.maxPreviewSzSlider->value(), c.shown);
      EXPECT_EQ(dialog.maxPreviewSzLabel->text(), QString::number(c.shown));
    }));
    EXPECT_EQ(scope.options.m_maxPreviewPixels, c.saved);
  }
}

TEST_F(OptionsDialogTest, UncheckingTheLimitGreysTheSizeAndStoresFalseWithTheSliderValue) {
  EXPECT_TRUE(showAndConfirm([](OpenOptionsDialog &dialog) {
    EXPECT_TRUE(dialog.maxPreviewSzSlider->isEnabled());
    // One page step up from where the slider stands: 20 + 5 gives the 25 that the label must
    // follow.
    dialog.maxPreviewSzSlider->setValue(dialog.maxPreviewSzSlider->value() + dialog.maxPreviewSzSlider->pageStep());
    EXPECT_EQ(dialog.maxPreviewSzLabel->text(), QStringLiteral("25"));
    // Switching the limit off greys the slider and its two labels but must not touch the position.
    dialog.maxPreviewLimitSizeChBox->setChecked(false);
    EXPECT_FALSE(dialog.maxPreviewSzSlider->isEnabled());
    EXPECT_FALSE(dialog.maxPreviewSzLabel->isEnabled());
    EXPECT_FALSE(dialog.maxPreviewMPixLabel->isEnabled());
  }));
  EXPECT_FALSE(scope.options.m_maxPreviewPixelsLimitSize);
  // The size is stored although the limit is off, so the chosen 25 megapixels are still there when
  // the user switches the limit on again.
  EXPECT_EQ(scope.options.m_maxPreviewPixels, 25 * kMegapixel);
}

TEST_F(OptionsDialogTest, MatchingPrioritiesShowTheirLevelNamesAndAreStoredClamped) {
  // 7 lies beyond the highest level, 3. The slider clamps it, so the label says "Match" and OK
  // stores 3.
  scope.options.m_priorities[5] = 7;
  EXPECT_TRUE(showAndConfirm([](OpenOptionsDialog &dialog) {
    // The labels are listed by their place in the stored array and not as they stand on the page:
    // ISO belongs to element 1 and exposure to element 5.
    const QStringList shown = {dialog.matchingDevNameLabel->text(),    dialog.matchingISOLabel->text(),
                               dialog.matchingCompressionLabel->text(), dialog.matchingResolutionLabel->text(),
                               dialog.matchingSharpnessLabel->text(),   dialog.matchingExposureLabel->text()};
    EXPECT_EQ(shown, (QStringList{"Match", "High", "Low", "Low", "Low", "Match"}));
    dialog.matchingISOTrBar->setValue(0);
    EXPECT_EQ(dialog.matchingISOLabel->text(), QStringLiteral("Ignore"));
  }));
  // ISO went from 2 to 0 through the slider and the exposure from 7 to 3 through the clamping. The
  // other four come back as they were loaded.
  const int32_t expected[6] = {3, 0, 1, 1, 1, 3};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(scope.options.m_priorities[i], expected[i]) << i;

  // The stored defaults.
  scope.options.m_priorities[1] = 2;
  // The first run changed elements 1 and 5, so both are set again before the second dialog is
  // created. Exposure now has level 1 and shows "Low".
  scope.options.m_priorities[5] = 1;
  OpenOptionsDialog dialog(nullptr, 0);
  dialog.show();
  const QStringList shown = {dialog.matchingDevNameLabel->text(),    dialog.matchingISOLabel->text(),
                             dialog.matchingCompressionLabel->text(), dialog.matchingResolutionLabel->text(),
                             dialog.matchingSharpnessLabel->text(),   dialog.matchingExposureLabel->text()};
  EXPECT_EQ(shown, (QStringList{"Match", "High", "Low", "Low", "Low", "Low"}));
}

TEST_F(OptionsDialogTest, HiddenProfileMethodsAndSmartKindsPassThroughOrComeBackValid) {
  // Only the name is put into the options and no such file is created here, so what counts for
  // method 3 is that a name is given.
  const QString profile = scope.folder.filePath(QStringLiteral("Default.dnp"));
  struct Case {
    int stored;
    bool withFile;
    int saved;
  };
  // Methods 0, 1, 2 and 5 come back as stored, even where the dialog hides their buttons. 3 needs
  // a profile name and otherwise falls back to 0, as do 4 and 255.
  const Case cases[] = {{0, false, 0}, {1, false, 1}, {2, false, 2}, {5, false, 5},
                        {3, true, 3},  {3, false, 0}, {4, false, 0}, {255, false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored << (c.withFile ? " with a file" : ""));
    scope.options.m_defProfileMethod = c.stored;
    // The name is emptied again for the cases without a file. The one left from the case before
    // would otherwise keep method 3 valid.
    scope.options.m_defaultNoiseProfile = c.withFile ? profile : QString();
    EXPECT_TRUE(showAndConfirm());
    EXPECT_EQ(scope.options.m_defProfileMethod, c.saved);
  }

  struct Kind {
    int stored;
    int saved;
  };
  // 7 matches none of the three kinds, so the dialog must choose the automatic one and store 0.
  // With no button checked there would be no kind to store.
  for (const Kind &k : {Kind{0, 0}, Kind{1, 1}, Kind{2, 2}, Kind{7, 0}}) {
    SCOPED_TRACE(k.stored);
    scope.options.m_smartProfileKind = k.stored;
    EXPECT_TRUE(showAndConfirm([&](OpenOptionsDialog &dialog) {
      if (k.stored == 7) {
        EXPECT_TRUE(dialog.smartAutoRB->isChecked());
      }
    }));
    EXPECT_EQ(scope.options.m_smartProfileKind, k.saved);
  }
}

TEST_F(OptionsDialogTest, PriorityAutoRestoreAndTemporaryFolderSurviveOk) {
  struct Case {
    int priority;
    int position;
    int saved;
  };
  // The slider stands one below the priority but not under 0: 3 shows as 2 and 2 as 1, and both
  // come back. 0 and 1 share position 0, which is stored as 0, so a stored 1 does not survive OK.
  for (const Case &c : {Case{3, 2, 3}, Case{2, 1, 2}, Case{0, 0, 0}, Case{1, 0, 0}}) {
    SCOPED_TRACE(c.priority);
    scope.options.setProcessingPriority(c.priority);
    // True for the first case and false for the others, so both values are carried through the
    // dialog.
    scope.options.m_autoRestoreOnFinish = c.priority == 3;
    scope.options.m_tempFolder = scope.folder.filePath(QStringLiteral("Temp"));
    EXPECT_TRUE(showAndConfirm([&](OpenOptionsDialog &dialog) { EXPECT_EQ(dialog.priorityTrack->value(), c.position); }));
    EXPECT_EQ(scope.options.workThreadPriority(), c.saved);
    EXPECT_EQ(scope.options.m_autoRestoreOnFinish, c.priority == 3);
    // The group with the temporary folder is hidden in this dialog, yet OK must write the loaded
    // folder back and not an empty one.
    EXPECT_EQ(scope.options.m_tempFolder, scope.folder.filePath(QStringLiteral("Temp")));
  }
}

TEST_F(OptionsDialogTest, ResetsFillTheTypedProfileFolderTheProgramFoldersAndVarTmp) {
  // Declared before the dialog, so the default folders stay in place for as long as its reset
  // buttons can ask for them.
  preferencestests::PluginFoldersScope folders(QStringLiteral("/opt/zi/Profiles"), QStringLiteral("/opt/zi/Presets"));
  OpenOptionsDialog dialog(nullptr, 0);
  dialog.show();
  dialog.profileEdit->setDir(QStringLiteral("/not/saved/yet"));
  // The matching folder is reset to what stands in the profile field at this moment, and not to
  // the stored profile folder. It has to be clicked before the profile field's own reset, which
  // replaces the typed text.
  dialog.resetMatchingProfilesDir->click();
  EXPECT_EQ(dialog.profileMatchingDirEdit->dir(), QStringLiteral("/not/saved/yet"));
  dialog.resetProfileDirButton->click();
  dialog.resetPresetDirButton->click();
  dialog.resetTempButton->click();
  EXPECT_EQ(dialog.profileEdit->dir(), QStringLiteral("/opt/zi/Profiles"));
  EXPECT_EQ(dialog.presetEdit->dir(), QStringLiteral("/opt/zi/Presets"));
  EXPECT_EQ(dialog.tempEdit->dir(), QStringLiteral("/var/tmp"));
  EXPECT_EQ(scope.options.m_profileDir, scope.folder.filePath(QStringLiteral("Profiles"))) << "nothing stored yet";
}

TEST_F(OptionsDialogTest, TheLayoutHidesWhatThePluginDoesNotUse) {
  OpenOptionsDialog dialog(nullptr, 0);
  dialog.show();
  QStringList pages;
  for (int i = 0; i < dialog.optionsPageControl->count(); ++i)
    pages << dialog.optionsPageControl->tabText(i);
  // Seven of the form's eight pages remain: "Output" is taken out, and "Filtration" appears as
  // "Preview".
  EXPECT_EQ(pages, (QStringList{"General", "Defaults", "Profiling", "Matching", "Preview", "Performance", "Folders"}));
  EXPECT_EQ(dialog.optionsPageControl->indexOf(dialog.outputTab), -1);
  // `isHidden` asks whether the widget itself was hidden. Testing for "not visible" would prove
  // nothing, since widgets on the pages behind the current one are not visible either. The list
  // names its type because the pointers are of different classes.
  for (QWidget *hidden : std::initializer_list<QWidget *>{dialog.splashScreenChBx, dialog.profileGroupBox,
                                                          dialog.filtQueueBx, dialog.queuePriorityBx,
                                                          dialog.temporaryFolderGroupBox, dialog.profileMatchFldImageRB,
                                                          dialog.profileMatchFldSpecificRB})
    EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
  EXPECT_FALSE(dialog.splashScreenChBx->isEnabled());
  // The radio button that would choose this folder is hidden, so the user could not enable the
  // field again if it started disabled.
  EXPECT_TRUE(dialog.profileMatchingDirEdit->lineEdit()->isEnabled()) << "the given folder stays in force";
  EXPECT_EQ(dialog.independentImProfPresChBx->text(), QStringLiteral("Use independent folders for profiles and presets"));
  EXPECT_EQ(dialog.profileEdit->browseButton->toolTip(), QStringLiteral("Select profile folder"));
  EXPECT_EQ(dialog.tempEdit->browseCaption, QStringLiteral("Select folder to store temporary files"));
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
  EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
}

// ---- Run from the editor window's menu ----

using OptionsDialogRunTest = preferencestests::EditorWindowFixture;

TEST_F(OptionsDialogRunTest, StartCodesOpenTheirPagesAndOnlyAnAcceptedRunChangesTheOptions) {
  struct Case {
    int code;
    const char *page;
  };
  // Code 2 is left out because it also starts the detection, which has a test of its own.
  for (const Case &c : {Case{0, "generalTab"}, Case{1, "defaultsTab"}, Case{3, "performanceTab"}}) {
    SCOPED_TRACE(c.code);
    QString shown;
    // Created anew in each round, so `runs` starts at 0 and the hook is put back before the next
    // code is tried.
    preferencestests::ShownDialogSteps steps([&](OptionsDialog &dialog) {
      shown = dialog.optionsPageControl->currentWidget()->objectName();
      dialog.reject();
    });
    EXPECT_EQ(runFromMenu(c.code), 0);
    EXPECT_EQ(steps.runs, 1);
    EXPECT_EQ(shown, QLatin1String(c.page));
  }
  // The same path with OK instead of a reject: the window now reports the change, and does so
  // once.
  preferencestests::ShownDialogSteps accept([](OptionsDialog &dialog) { dialog.okButtonClick(); });
  EXPECT_EQ(runFromMenu(0), 1);
}

TEST_F(OptionsDialogRunTest, CodeTwoStartsTheDetectionAfterTheShowAndItsBestCombinationIsTakenOver) {
  ProcessorCountsScope counts(2, 2);
  // OK applies the thread count outside the options too, so the value from before is kept and put
  // back at the end for the tests that follow.
  const int64_t threadsBefore = processorThreadCount();
  QString page;
  QStringList log;
  int mode = -1;
  BenchmarkCombination best;
  int threadsShown = -1;
  bool detectionRan = false;
  // The hook for the detection dialog lies below the one for the preferences. That one does not
  // know this class and passes the dialog down, so both scripts work while the detection runs
  // inside the preferences.
  preferencestests::ShownSteps<DetectBestParametersDialog> detection([&](DetectBestParametersDialog &dialog) {
    // The cast relies on the preferences dialog being the parent of the detection dialog. The
    // runner is found there as its child.
    BenchmarkRunner *runner = preferencestests::runnerOf(*static_cast<OptionsDialog *>(dialog.parentWidget()));
    // -1 stands for a runner that is not running, so the later comparison with 3 proves both that
    // the detection had started and in which mode.
    mode = runner->isRunning() ? runner->detectionMode() : -1;
    // A bound for a few small frames on a loaded machine, not a speed goal.
    EXPECT_TRUE(preferencestests::waitFor([&] { return dialog.acceptButton->isEnabled(); }, kHangGuardMs));
    log = dialog.logTextEdit->toPlainText().split(QLatin1Char('\n'));
    // Copied before the click, because the runner belongs to the preferences dialog and is gone
    // when the results are compared.
    best = runner->benchmark()->bestCombination;
    dialog.acceptButton->click();
    // Set last. The outer wait looks at it only after the nested dialog has returned, when the
    // accepted combination has been taken over.
    detectionRan = true;
  });
  preferencestests::ShownDialogSteps steps([&](OptionsDialog &dialog) {
    page = dialog.optionsPageControl->currentWidget()->objectName();
    // The detection starts only some time after the show, so there is still time to make the
    // frames small and the measurement short.
    preferencestests::runnerOf(dialog)->benchmark()->setFrameSize(256, 256);
    // Ten times the delay of the start as its bound.
    ASSERT_TRUE(preferencestests::waitFor([&] { return detectionRan; }, kHangGuardMs));
    // The first entry of the combo stands for one thread, so the index is one less than the count:
    // 2 threads are shown at index 1.
    threadsShown = dialog.findChild<QComboBox *>(QStringLiteral("threadsCombo"))->currentIndex() + 1;
    dialog.okButtonClick();
  });
  EXPECT_EQ(runFromMenu(2), 1) << "the accepted preferences make the window emit optionsChanged once";
  EXPECT_EQ(page, QStringLiteral("performanceTab"));
  EXPECT_EQ(detection.runs, 1);
  EXPECT_EQ(mode, 3);
  EXPECT_FALSE(log.join(QLatin1Char('\n')).contains(QStringLiteral("Skipping"))) << log.join('\n').toStdString();
  EXPECT_GE(best.threadCount, 1);
  EXPECT_EQ(threadsShown, best.threadCount);
  EXPECT_EQ(scope.options.m_numThreads, best.threadCount);
  EXPECT_EQ(processorThreadCount(), best.threadCount) << "OK applies the taken-over thread count";
  setProcessorThreadCount(threadsBefore);
}

TEST_F(OptionsDialogRunTest, ACancelledDetectionAndTheTroubleshootingLeaveThePageAsItWas) {
  ProcessorCountsScope counts(4, 4);
  scope.options.m_numThreads = 3;
  preferencestests::ShownDialogSteps steps([&](OptionsDialog &dialog) {
    // Both buttons run modal dialogs that are not preferences, so this script hands them down to
    // the fixture's recorder.
    dialog.findChild<QToolButton *>(QStringLiteral("optimizeButton"))->click();
    dialog.findChild<QToolButton *>(QStringLiteral("gpuLogButton"))->click();
    // Three threads stand at index 2. The cancelled detection must not have moved the combo.
    EXPECT_EQ(dialog.findChild<QComboBox *>(QStringLiteral("threadsCombo"))->currentIndex(), 2);
    dialog.reject();
  });
  EXPECT_EQ(runFromMenu(3), 0);
  EXPECT_EQ(boxes.dialogTitles, (QStringList{"Optimizing Performance Settings", "GPU Troubleshooting"}))
      << "both run through the modal hook, answered by the recorder";
  EXPECT_EQ(scope.options.m_numThreads, 3);
}

/// The settings file's bytes, empty when missing.
QByteArray fileBytes(const QString &path) {
  QFile file(path);
  // A file that cannot be opened gives the same empty result as a missing one. The tests read an
  // empty result as "nothing was saved".
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The options as their saved text in a store of its own.
QByteArray savedText(BaseOptions &options, const QString &path) {
  // QSettings keeps the keys that are already in a file, so one left from an earlier call could
  // add old entries to the text.
  QFile::remove(path);
  {
    // The inner block ends the store's life before the file is read, since its destructor writes
    // the pending values to disk.
    QSettings store(path, QSettings::IniFormat);
    options.save(&store);
  }
  return fileBytes(path);
}

TEST_F(OptionsDialogRunTest, OkChecksTheFoldersInOrderAndStopsOnTheirPages) {
  const QString plainFile = scope.folder.filePath(QStringLiteral("plain.txt"));
  {
    QFile file(plainFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a folder");
  }
  // A path below a plain file can neither exist as a folder nor be created, whatever rights the
  // user has.
  const QString belowFile = plainFile + QStringLiteral("/sub");
  const QString storePath = scope.store->fileName();
  const QString storedMatching = scope.options.m_matchingProfileDir;

  struct Case {
    const char *name;
    bool matching;
    const char *page;
  };
  for (const Case &c : {Case{"matching", true, "matchingTab"}, Case{"preset", false, "foldersTab"}}) {
    SCOPED_TRACE(c.name);
    // A recorder for each case, so that its messages hold this case alone. It is declared before
    // the steps because their hook passes message boxes and other dialogs on to it.
    ModalRecorder recorder;
    QString page;
    QString expected;
    preferencestests::ShownDialogSteps steps([&](OptionsDialog &dialog) {
      DirEdit *field = c.matching ? dialog.profileMatchingDirEdit : dialog.presetEdit;
      field->setDir(belowFile);
      dialog.okButtonClick();
      // Read after the refused OK, while the dialog is still open, as OK itself must have turned
      // to the page with the bad folder.
      page = dialog.optionsPageControl->currentWidget()->objectName();
      // The same validation supplies the expected text, so the test checks which message appears
      // and not its wording. The profile folder is usable, so in the second case only the preset
      // folder can be at fault.
      expected = c.matching ? DirEdit::validateDir(field) : DirEdit::validateDirs({dialog.profileEdit, field});
      dialog.reject();
    });
    EXPECT_EQ(runFromMenu(0), 0);
    EXPECT_EQ(page, QLatin1String(c.page));
    ASSERT_FALSE(expected.isEmpty());
    // Exactly one message: OK stops at the first check that fails.
    EXPECT_EQ(recorder.messages(), QStringList{expected});
    EXPECT_EQ(scope.options.m_matchingProfileDir, storedMatching);
    EXPECT_TRUE(fileBytes(storePath).isEmpty()) << "nothing saved";
  }
}

TEST_F(OptionsDialogRunTest, AChangedMatchingFolderWithoutProfilesAsksAndNoKeepsEverythingUnsaved) {
  const QString empty = scope.folder.filePath(QStringLiteral("Empty"));
  ASSERT_TRUE(QDir().mkpath(empty));
  const QString question =
      QStringLiteral("Zolt Image found no noise profiles in the folder used for matching:\n ") + empty +
      QStringLiteral("\n\nZedi Vuzud (itself and as a part of Smart Profile) will not be able to find any profiles "
                     "because of that.\n\nDo you want to continue?");
  const QString storePath = scope.store->fileName();
  {
    ModalRecorder recorder;
    // The answer is queued before the run, because the question comes up inside OK's handler,
    // where the test has no other chance to reply.
    recorder.queueButton(QMessageBox::No);
    QString page;
    bool focused = false;
    preferencestests::ShownDialogSteps steps([&](OptionsDialog &dialog) {
      // Starting from another page makes sure that a later "matchingTab" is the work of the
      // refused question.
      dialog.optionsPageControl->setCurrentWidget(dialog.generalTab);
      dialog.profileMatchingDirEdit->setDir(empty);
      dialog.okButtonClick();
      page = dialog.optionsPageControl->currentWidget()->objectName();
      // Besides turning the page, No puts the cursor into the line edit within the folder field,
      // ready for another folder.
      focused = dialog.focusWidget() == dialog.profileMatchingDirEdit->lineEdit();
      dialog.reject();
    });
    EXPECT_EQ(runFromMenu(0), 0);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].message, question);
    EXPECT_EQ(page, QStringLiteral("matchingTab"));
    EXPECT_TRUE(focused);
    EXPECT_EQ(scope.options.m_matchingProfileDir, scope.folder.path());
    EXPECT_TRUE(fileBytes(storePath).isEmpty());
  }
  {
    ModalRecorder recorder;
    recorder.queueButton(QMessageBox::Yes);
    preferencestests::ShownDialogSteps steps([&](OptionsDialog &dialog) {
      dialog.profileMatchingDirEdit->setDir(empty);
      dialog.okButtonClick();
    });
    EXPECT_EQ(runFromMenu(0), 1);
    EXPECT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(scope.options.m_matchingProfileDir, empty);
    // The key is looked for in the file and not in the store object, so accepted options must have
    // reached the disk by now.
    EXPECT_TRUE(fileBytes(storePath).contains("MatchingProfileDir"));
  }
  {
    // Now stored: the same empty folder saves without asking.
    ModalRecorder recorder;
    // This part needs the one before it, which stored the empty folder. The question depends on
    // the folder having changed and not merely on its being empty.
    preferencestests::ShownDialogSteps steps([](OptionsDialog &dialog) { dialog.okButtonClick(); });
    EXPECT_EQ(runFromMenu(0), 1);
    EXPECT_TRUE(recorder.boxes.empty());
  }
}

TEST_F(OptionsDialogRunTest, CancelAfterChangingEveryControlLeavesOptionsAndStoreAsTheyWere) {
  scope.options.save(scope.store.get());
  // Forces the values to disk, as the comparison works on the file's bytes. With an empty file
  // "unchanged" would say little.
  scope.store->sync();
  const QString storePath = scope.store->fileName();
  const QByteArray storeBefore = fileBytes(storePath);
  ASSERT_FALSE(storeBefore.isEmpty());
  const QString snapshot = scope.folder.filePath(QStringLiteral("snapshot.ini"));
  // The saved text covers every option that `save` writes, so the comparison needs no list of
  // fields to keep up to date.
  const QByteArray optionsBefore = savedText(scope.options, snapshot);

  int changed = 0;
  preferencestests::ShownDialogSteps steps([&](OptionsDialog &dialog) {
    for (QCheckBox *box : dialog.findChildren<QCheckBox *>()) {
      box->toggle();
      ++changed;
    }
    for (QRadioButton *radio : dialog.findChildren<QRadioButton *>()) {
      // A click on a disabled or already checked radio button changes nothing, so these are
      // neither clicked nor counted. The state is read at each turn, since earlier clicks can
      // alter it.
      if (radio->isEnabled() && !radio->isChecked()) {
        radio->click();
        ++changed;
      }
    }
    for (QSlider *slider : dialog.findChildren<QSlider *>()) {
      // Each slider goes to one of its ends, and from the minimum to the maximum, so its value
      // changes wherever it stood.
      slider->setValue(slider->value() == slider->minimum() ? slider->maximum() : slider->minimum());
      ++changed;
    }
    // The next entry is taken, and after the last one the first again. A combo with fewer than two
    // entries has nothing to change to.
    for (QComboBox *combo : dialog.findChildren<QComboBox *>())
      if (combo->count() > 1)
        combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
    for (DirEdit *field : dialog.findChildren<DirEdit *>())
      field->setDir(QStringLiteral("/somewhere/else"));
    dialog.reject();
  });
  EXPECT_EQ(runFromMenu(0), 0);
  // Guards the comparisons below, which would also pass if no controls had been found. Combos and
  // folder fields are not counted.
  EXPECT_GT(changed, 20);
  EXPECT_EQ(fileBytes(storePath), storeBefore);
  EXPECT_EQ(savedText(scope.options, snapshot), optionsBefore);
}

// A user clicks into each field, box and button of each page and then on every other tab: each switch
// returns (a focus chain that never came back to the focused widget spun the dialog for good), and the
// chain stays a ring through every widget.
TEST_F(OptionsDialogTest, FocusingEachWidgetAndSwitchingToEveryOtherPageReturns) {
  OpenOptionsDialog dialog(nullptr, 0);
  dialog.show();
  QCoreApplication::processEvents();
  // Checked before and after the walk, so a break in the second check was caused by the page
  // switches and not by the dialog's layout.
  EXPECT_EQ(uitestsupport::brokenFocusChain(&dialog).join(QLatin1Char(' ')).toStdString(), "");
  // Armed before the walk, since a switch that never returns would also keep every check after it
  // from running.
  uitestsupport::HangWatchdog watchdog("a page switch of the preferences", 120);
  const QStringList steps = uitestsupport::focusEachWidgetAndSwitchPages(dialog.optionsPageControl);
  // The folders page's fields took part.
  EXPECT_TRUE(steps.contains(QStringLiteral("6:profileEdit->0"))) << steps.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(uitestsupport::brokenFocusChain(&dialog).join(QLatin1Char(' ')).toStdString(), "");
  dialog.reject();
}

} // namespace
