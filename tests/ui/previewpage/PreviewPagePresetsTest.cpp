// The filter settings page's preset commands through the recorded modal runs: files, the default preset,
// the tuning-assist veto, resets and undo, and the Filter menu's states.
#include "ui/previewpage/PreviewPage.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "host/core/StringConversion.h"
#include "task/PresetVariant.h"
#include "task/ZITask.h"
#include "tests/ui/previewpage/PreviewPageFixtures.h"
#include "ui/editor/AddPresetVariantMenu.h"
#include "ui/editor/MainMenu.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <cmath>
#include <cstring>

using namespace previewpagetests;

namespace {

// Starts from builtInFilterParameters, so a failed load still returns defined bytes. The failure
// is recorded with EXPECT because ASSERT cannot be used in a function that returns a value.
UserFilterParameters recordOf(const QString &path) {
  UserFilterParameters record = builtInFilterParameters;
  EXPECT_EQ(record.loadFromFile(pathToStdString(path).c_str()), 0) << path.toStdString();
  return record;
}

/// The current variant's record with the overall level and the luminance amount changed.
UserFilterParameters changedRecord(const ZITask &task, float level) {
  UserFilterParameters p = task.currentVariant->params();
  p.overallNoiseLevel = level;
  // 0.35 differs from the 0.6 in the plug-in's default record, so a load that lost this field
  // would show.
  p.channelReductionAmounts[0] = 0.35f;
  return p;
}

// The wording is spelled out here instead of taken from presetLoadErrorMessage(), so a change of
// that text makes the tests fail. The path stands after a line break and a space and is followed
// by a full stop.
QString loadText(const QString &path, const char *reason) {
  return QStringLiteral("Zolt Image tried to load filter preset from file:\n ") + path + QStringLiteral(".\n\n") +
         QString::fromLatin1(reason);
}

} // namespace

// A record with a float that is no number is refused with the reader's text, the one zi-engine prints
// for the same file; one whose fields lie only out of range loads held to the ranges.
TEST(PreviewPagePresets, ADamagedRecordIsRefusedAndAnOutOfRangeOneIsHeldToItsRanges) {
  PreviewFixture f;
  const UserFilterParameters before = f.task->currentVariant->params();
  UserFilterParameters damaged = before;
  // The writer accepts the NaN, as the assertion on saveToFile() shows, so the refusal has to come
  // from the reader.
  damaged.channelFactors[1] = std::nanf("");
  const QString damagedPath = f.scope.path(QStringLiteral("Damaged.zpr"));
  ASSERT_EQ(damaged.saveToFile(pathToStdString(damagedPath).c_str()), 0);
  f.page->loadPreset(damagedPath);
  ASSERT_EQ(f.boxes.boxes.size(), 1u);
  EXPECT_EQ(f.boxes.boxes[0].message,
            QString::fromStdString(presetLoadErrorMessage(pathToStdString(damagedPath), kFileReadError)));
  EXPECT_EQ(f.boxes.boxes[0].message, loadText(damagedPath, "File reading error or format error."));
  EXPECT_TRUE(sameBytes(f.task->currentVariant->params(), before));

  // wide starts from the valid record, so the four fields set here are the ones out of range. Held
  // to the ranges, 3 and 200 become 1, 1000 becomes 1.0 and -4 becomes 0.
  UserFilterParameters wide = before;
  wide.noiseReductionOn = 3;
  wide.sourceBlendOn = 200;
  wide.channelFactors[0] = 1000.0f;
  wide.tuningAssistAmount = -4.0f;
  const QString widePath = f.scope.path(QStringLiteral("Wide.zpr"));
  ASSERT_EQ(wide.saveToFile(pathToStdString(widePath).c_str()), 0);
  f.page->loadPreset(widePath);
  EXPECT_EQ(f.boxes.boxes.size(), 1u);
  const UserFilterParameters &loaded = f.task->currentVariant->params();
  EXPECT_EQ(loaded.noiseReductionOn, 1);
  EXPECT_EQ(loaded.sourceBlendOn, 1);
  EXPECT_EQ(loaded.channelFactors[0], 1.0f);
  EXPECT_EQ(loaded.tuningAssistAmount, 0.0f);
}

// The record goes out through the save dialog and comes back through the load dialog, with a
// different record in between. Each file answer is queued before the command that opens its
// dialog, because the dialog is answered while the command runs.
TEST(PreviewPagePresets, SaveThenLoadGiveTheRecordBackByteForByte) {
  PreviewFixture f;
  const UserFilterParameters saved = changedRecord(*f.task, 1.3f);
  f.task->currentVariant->setParams(saved, false);
  const QString path = f.scope.path(QStringLiteral("Night"));
  f.boxes.queueFileAnswer(path);
  f.page->savePreset();
  ASSERT_EQ(f.boxes.fileRequests.size(), 1u);
  const FileDialogRequest &save = f.boxes.fileRequests[0];
  EXPECT_EQ(save.kind, FileDialogRequest::Save);
  EXPECT_EQ(save.caption, QStringLiteral("Save Filter Preset As"));
  EXPECT_EQ(save.filter, QStringLiteral("Zolt Image Filter Preset (*.zpr)"));
  EXPECT_EQ(save.options, QFileDialog::Options(QFileDialog::Option(0x8)));
  EXPECT_EQ(save.folder, QDir(f.scope.folder.path()).filePath(QStringLiteral("default.zpr")));
  // The answer gets its extension, and the folder is remembered.
  EXPECT_TRUE(QFile::exists(path + QStringLiteral(".zpr")));
  EXPECT_EQ(f.scope.folders.presetSaveDir, f.scope.folder.path());
  EXPECT_EQ(f.task->currentVariant->fileName(), path + QStringLiteral(".zpr"));

  // Another record takes the saved one's place, so the byte comparison after the load passes only
  // if the load brought the saved one back.
  f.task->currentVariant->setParams(changedRecord(*f.task, 0.7f), false);
  f.boxes.queueFileAnswer(path + QStringLiteral(".zpr"));
  f.page->loadPreset();
  EXPECT_TRUE(sameBytes(f.task->currentVariant->params(), saved));
  EXPECT_TRUE(f.boxes.boxes.empty());
  ASSERT_EQ(f.boxes.fileRequests.size(), 2u);
  EXPECT_EQ(f.boxes.fileRequests[1].caption, QStringLiteral("Load Filter Preset"));
  // The load is one step back.
  ASSERT_NE(f.task->currentVariant->currentHistoryEntry(), nullptr);
  EXPECT_TRUE(
      f.task->currentVariant->currentHistoryEntry()->undoCaption.startsWith(QStringLiteral("Undo Load Preset: ")));
}

TEST(PreviewPagePresets, FailuresShowTheReaderAndWriterTextsAndChangeNothing) {
  PreviewFixture f;
  const UserFilterParameters before = f.task->currentVariant->params();
  // A device noise profile is no preset.
  const QString profile = f.scope.path(QStringLiteral("Camera.dnp"));
  // The profile is written without error, so the file is refused for its kind and not for damage.
  ASSERT_EQ(f.task->profile->saveToFile(pathToStdString(profile).c_str(), false), 0);
  f.page->loadPreset(profile);
  ASSERT_EQ(f.boxes.boxes.size(), 1u);
  EXPECT_EQ(f.boxes.boxes[0].message, loadText(profile, "Specified file is not valid preset file."));
  EXPECT_TRUE(sameBytes(f.task->currentVariant->params(), before));

  // Saving into a folder that does not exist.
  const QString missing = f.scope.path(QStringLiteral("no/such/folder/Preset.zpr"));
  f.boxes.queueFileAnswer(missing);
  QString folder, name;
  EXPECT_FALSE(f.page->savePresetAs(folder, name, false));
  ASSERT_EQ(f.boxes.boxes.size(), 2u);
  // The same write is tried directly to learn the code it fails with, from which the expected
  // message is built.
  const int code = before.saveToFile(pathToStdString(missing).c_str());
  ASSERT_NE(code, 0);
  EXPECT_EQ(f.boxes.boxes[1].message, QString::fromStdString(presetSaveErrorMessage(pathToStdString(missing), code)));
  EXPECT_TRUE(f.boxes.boxes[1].message.startsWith(QStringLiteral("Zolt Image tried to save filter preset to file:\n")));

  // Cancelled dialogs remember no folder.
  f.scope.folders.presetOpenDir = QStringLiteral("/open");
  f.scope.folders.presetSaveDir = QStringLiteral("/save");
  // No answer is queued for these two commands, so both dialogs end as cancelled.
  f.page->loadPreset();
  f.page->savePreset();
  EXPECT_EQ(f.scope.folders.presetOpenDir, QStringLiteral("/open"));
  EXPECT_EQ(f.scope.folders.presetSaveDir, QStringLiteral("/save"));
  EXPECT_EQ(f.boxes.boxes.size(), 2u);
}

// Three separate flag bytes each have to block the save. Each pass starts from
// defaultFilterParameters and sets a single byte, so no flag can pass on the strength of another;
// afterwards the plain default record must bring no veto.
TEST(PreviewPagePresets, TheTuningAssistVetoesTheSaveBeforeAnyDialog) {
  const struct {
    const char *name;
    size_t offset;
  } flags[] = {{"tuning assist", 308}, {"temporal only", 316}, {"temporal strength only", 317}};
  PreviewFixture f;
  for (const auto &flag : flags) {
    SCOPED_TRACE(flag.name);
    UserFilterParameters p = defaultFilterParameters;
    // The flags are reached by byte offset, so the offsets in the table hold only for the present
    // layout of UserFilterParameters.
    reinterpret_cast<uint8_t *>(&p)[flag.offset] = 1;
    f.task->currentVariant->setParams(p, true);
    // Counted anew in each pass, so a box from the isTuningAssistUsed() call that ended the
    // previous pass cannot upset the check for exactly one new box.
    const size_t shown = f.boxes.boxes.size();
    f.page->savePreset();
    EXPECT_TRUE(f.boxes.fileRequests.empty());
    ASSERT_EQ(f.boxes.boxes.size(), shown + 1);
    EXPECT_EQ(f.boxes.boxes.back().message,
              QStringLiteral("Tuning Assist tool is currently being used.\nThe tuning process needs to be finished "
                             "before proceeding.\n\nPlease press the Finish button, check preview and retry."));
    EXPECT_TRUE(f.window->isTuningAssistUsed());
  }
  f.task->currentVariant->setParams(defaultFilterParameters, true);
  const size_t shown = f.boxes.boxes.size();
  EXPECT_FALSE(f.window->isTuningAssistUsed());
  EXPECT_EQ(f.boxes.boxes.size(), shown);
}

TEST(PreviewPagePresets, SavingTheDefaultPresetReloadsItAndTellsTheWindow) {
  PreviewFixture f;
  QSignalSpy options(f.window.get(), &BaseFiltrationTaskEditorForm::optionsChanged);
  const QString path = f.scope.path(QStringLiteral("Mine.zpr"));
  // With method 1 the default preset comes from the file named in m_defaultPreset, so saving to
  // that same path has to refresh defaultFilterParameters.
  f.scope.options.m_defPresetMethod = 1;
  f.scope.options.m_defaultPreset = path;
  const UserFilterParameters saved = changedRecord(*f.task, 1.6f);
  f.task->currentVariant->setParams(saved, false);
  f.boxes.queueFileAnswer(path);
  QString folder, name;
  ASSERT_TRUE(f.page->savePresetAs(folder, name, true));
  EXPECT_TRUE(sameBytes(defaultFilterParameters, recordOf(path)));
  EXPECT_TRUE(sameBytes(defaultFilterParameters, saved));
  EXPECT_EQ(options.count(), 1);

  // Another file leaves the default alone.
  f.boxes.queueFileAnswer(f.scope.path(QStringLiteral("Other.zpr")));
  folder.clear();
  name.clear();
  f.task->currentVariant->setParams(changedRecord(*f.task, 0.9f), false);
  ASSERT_TRUE(f.page->savePresetAs(folder, name, true));
  // Level 0.9 went into Other.zpr; the default still holds 1.6, and no second signal was sent.
  EXPECT_TRUE(sameBytes(defaultFilterParameters, saved));
  EXPECT_EQ(options.count(), 1);
}

// Two folders compete here: m_presetDir, where the dialog has to start, and presetSaveDir, set to
// a made-up path that must come through untouched. The saved file then becomes the default, and
// the reset at the end takes that back.
TEST(PreviewPagePresets, SaveAsDefaultWithSharedFoldersStartsInThePresetFolder) {
  PreviewFixture f;
  QSignalSpy options(f.window.get(), &BaseFiltrationTaskEditorForm::optionsChanged);
  const QString presets = f.scope.path(QStringLiteral("Presets"));
  ASSERT_TRUE(QDir().mkpath(presets));
  f.scope.options.m_independentImProfPresDir = false;
  f.scope.options.m_presetDir = presets;
  f.scope.folders.presetSaveDir = QStringLiteral("/kept");
  const QString answer = QDir(presets).filePath(QStringLiteral("Custom Default.zpr"));
  f.task->currentVariant->setParams(changedRecord(*f.task, 1.2f), false);
  f.boxes.queueFileAnswer(answer);
  f.page->saveAsDefaultPreset();
  ASSERT_EQ(f.boxes.fileRequests.size(), 1u);
  EXPECT_EQ(f.boxes.fileRequests[0].folder, answer);
  EXPECT_EQ(f.scope.folders.presetSaveDir, QStringLiteral("/kept"));
  EXPECT_EQ(f.scope.options.m_defaultPreset, answer);
  EXPECT_EQ(f.scope.options.m_defPresetMethod, 1);
  EXPECT_TRUE(sameBytes(defaultFilterParameters, recordOf(answer)));
  EXPECT_EQ(options.count(), 1);

  // Back to the plug-in's own default.
  f.page->resetToProgramDefaultPreset();
  EXPECT_EQ(f.scope.options.m_defPresetMethod, 0);
  EXPECT_TRUE(sameBytes(defaultFilterParameters, builtInDefaultPresets[1]));
  EXPECT_EQ(options.count(), 2);
}

// Needs no window: EnvironmentScope alone supplies the global options. Method 0 selects the
// plug-in's own record, and a new PresetVariant has to start from the same values, so both are
// compared with builtInDefaultPresets[1].
TEST(PreviewPagePresets, TheDefaultPresetIsThePlugInsOwnRecord) {
  EnvironmentScope scope;
  scope.options.m_defPresetMethod = 0;
  scope.options.loadDefaultPreset();
  EXPECT_TRUE(sameBytes(defaultFilterParameters, builtInDefaultPresets[1]));
  PresetVariant variant;
  EXPECT_TRUE(sameBytes(variant.params(), builtInDefaultPresets[1]));
  EXPECT_EQ(variant.params().qualityMode, 1);
  EXPECT_EQ(variant.params().channelReductionAmounts[0], 0.6f);
}

// Runs each reset twice: on the default record, where it must add no history step, and on a
// changed one, where it must add a step that undo and redo can walk.
TEST(PreviewPagePresets, ResetsAddAStepOnlyWhenTheRecordChanged) {
  PreviewFixture f;
  PresetVariant &variant = *f.task->currentVariant;
  const struct {
    const char *name;
    void (PreviewPage::*reset)();
    const char *undoText;
  } resets[] = {
      {"all", &PreviewPage::resetFilter, "Undo reset All Settings"},
      {"filter", &PreviewPage::resetFilterSettings, "Undo reset Filter Settings"},
      {"sharpening", &PreviewPage::resetSharpeningSettings, "Undo reset Sharpening Settings"},
  };
  for (const auto &reset : resets) {
    SCOPED_TRACE(reset.name);
    // The quiet setParams() and the cleared file name put each pass back to the same start,
    // whatever the previous reset and redo left behind.
    variant.setParams(defaultFilterParameters, true);
    variant.resetFileName();
    const int steps = variant.historyCounter();
    (f.page->*reset.reset)();
    EXPECT_EQ(variant.historyCounter(), steps);
    // The changes touch both the filter and the sharpening fields, so each of the three resets
    // finds something to change.
    UserFilterParameters changed = defaultFilterParameters;
    changed.overallNoiseLevel = 1.8f;
    changed.channelReductionAmounts[0] = 0.1f;
    changed.sharpeningOn = 1;
    changed.sharpeningChannelAmounts[0] = 2.0f;
    variant.setParams(changed, true);
    (f.page->*reset.reset)();
    // Compared with changed and not with the defaults, since a reset of one group may leave the
    // other group's changes in place.
    EXPECT_FALSE(sameBytes(variant.params(), changed));
    ASSERT_NE(variant.currentHistoryEntry(), nullptr);
    EXPECT_EQ(variant.currentHistoryEntry()->undoCaption, QString::fromLatin1(reset.undoText));
    f.page->undo();
    EXPECT_TRUE(sameBytes(variant.params(), changed));
    f.page->redo();
    EXPECT_FALSE(sameBytes(variant.params(), changed));
  }
  // The menu entry does the same.
  UserFilterParameters changed = defaultFilterParameters;
  changed.overallNoiseLevel = 0.4f;
  variant.setParams(changed, true);
  f.window->menu->resetAllFilterAction->trigger();
  EXPECT_TRUE(sameBytes(variant.params(), defaultFilterParameters));
  // A disabled action ignores trigger(), so the state is asserted before the undo is tried.
  ASSERT_TRUE(f.window->menu->undoLastChangeAction->isEnabled());
  f.window->menu->undoLastChangeAction->trigger();
  EXPECT_TRUE(sameBytes(variant.params(), changed));
  EXPECT_TRUE(f.window->menu->redoLastChangeAction->isEnabled());
}

// Takes the menu through its states in order: ready with no history, after a change, after undo,
// with four variants, with an unbuilt profile and without a task. Each part builds on the state
// the previous one left.
TEST(PreviewPagePresets, MenuStatesFollowReadinessHistoryAndVariantCount) {
  PreviewFixture f;
  MainMenu &menu = *f.window->menu;
  const QList<QAction *> ready = {menu.resetNoiseFilterAction, menu.resetSharpeningAction,  menu.resetAllFilterAction,
                                  menu.loadFilterPresetAction, menu.saveFilterPresetAction, menu.setDefaultPresetAction,
                                  menu.presetDescriptionAction};
  f.window->updateControlsState();
  for (QAction *action : ready)
    EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
  EXPECT_FALSE(menu.undoLastChangeAction->isEnabled());
  EXPECT_FALSE(menu.redoLastChangeAction->isEnabled());
  EXPECT_TRUE(menu.addPresetVariantMenu->menuAction()->isEnabled());

  UserFilterParameters changed = f.task->currentVariant->params();
  changed.overallNoiseLevel = 1.9f;
  // The step takes the record as it is before the change, so it must be added ahead of
  // setParams().
  f.task->currentVariant->addHistoryStep(f.task->currentVariant->params(), QStringLiteral("Undo x"),
                                         QStringLiteral("Redo x"));
  f.task->currentVariant->setParams(changed, false);
  // updateControlsState() is not called in between, so the menu has to follow the change by
  // itself.
  EXPECT_TRUE(menu.undoLastChangeAction->isEnabled());
  f.page->undo();
  EXPECT_FALSE(menu.undoLastChangeAction->isEnabled());
  EXPECT_TRUE(menu.redoLastChangeAction->isEnabled());

  // One variant exists at the start, so three additions make 4, the count at which the add menu
  // must be disabled.
  for (int i = 1; i < 4; ++i)
    f.page->onAddDefaultPresetVariantTriggered();
  EXPECT_EQ(f.task->variantCount, 4);
  EXPECT_FALSE(menu.addPresetVariantMenu->menuAction()->isEnabled());
  EXPECT_TRUE(menu.resetAllFilterAction->isEnabled());

  // Without a built profile nothing of it is ready.
  f.task->profile->built = 0;
  // Writing built directly tells nobody, so the window must be asked to refresh.
  f.window->updateControlsState();
  for (QAction *action : ready)
    EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
  EXPECT_FALSE(menu.redoLastChangeAction->isEnabled());
  // A window without a task asks nothing of the page.
  f.window->setTask(nullptr);
  f.window->updateControlsState();
  // These calls find no task in the window and must simply return; f.task itself lives on in the
  // fixture.
  f.page->resetFilter();
  f.page->undo();
  f.page->showPresetInfoEditDialog();
  f.page->onAddDefaultPresetVariantTriggered();
  EXPECT_FALSE(menu.resetAllFilterAction->isEnabled());
}
