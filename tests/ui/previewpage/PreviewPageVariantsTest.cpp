// The filter settings page's preset variants, the description edits and pop-up, and the selection it puts.
#include "ui/previewpage/PreviewPage.h"

#include "host/core/StringConversion.h"
#include "task/PresetVariant.h"
#include "task/ZITask.h"
#include "tests/ui/previewpage/PreviewPageFixtures.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/editor/MainMenu.h"
#include "ui/previewpage/PresetInfoDialog.h"
#include "ui/viewer/PreviewPageView.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/ModalHooks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>
#include <functional>

using namespace previewpagetests;

namespace {

// Runs the page's variant, description, selection and look actions against a real task and checks
// the records, captions, history and widgets they leave behind. Presets are written to files in
// the fixture's own folder and read back through the page. Dialogs, file requests and menus would
// wait for a user, so each test prepares the answer before it triggers the action: DialogAnswer
// for the description dialog, the fixture's boxes for file requests and messages, PopupDriver for
// a menu. Records are mostly compared byte for byte, so that stray bytes and secondary fields
// count too.
void setDescription(UserFilterParameters &p, const QByteArray &text) {
  // Clearing the whole field first leaves zeros behind the text. The copy has no length check:
  // callers keep the text shorter than the field, so that a terminating zero remains.
  std::memset(p.description, 0, sizeof p.description);
  std::memcpy(p.description, text.constData(), static_cast<size_t>(text.size()));
}

/// Answers the program's dialogs with `answer` for its lifetime, counting them; the recorder's hook after.
class DialogAnswer {
public:
  // Installing the hook returns the one before it, kept for the destructor. The hook captures this
  // object's address, so the object must stay in place while it is installed, and nested answers
  // must end in reverse order.
  explicit DialogAnswer(std::function<int(PresetInfoDialog &)> answer)
      : m_previous(setModalDialogHook([this, answer](QDialog &dialog) {
          ++runs;
          auto *info = qobject_cast<PresetInfoDialog *>(&dialog);
          EXPECT_NE(info, nullptr);
          // A dialog of another type fails the test but is still answered, as rejected, so the run
          // does not stop at it.
          return info != nullptr ? answer(*info) : int(QDialog::Rejected);
        })) {}
  ~DialogAnswer() { setModalDialogHook(m_previous); }
  // Declared before m_previous and so initialised first: the counter is already zero when the hook
  // goes in.
  int runs = 0;

private:
  ModalDialogHook m_previous;
};

} // namespace

TEST(PreviewPageVariants, DefaultDuplicateAndFileVariantsAndNoFifth) {
  PreviewFixture f;
  ASSERT_EQ(f.task->variantCount, 1);
  EXPECT_TRUE(f.page->caption.isEmpty());

  f.page->onAddDefaultPresetVariantTriggered();
  ASSERT_EQ(f.task->variantCount, 2);
  EXPECT_TRUE(sameBytes(f.task->variants[1].params(), builtInDefaultPresets[1]));
  EXPECT_EQ(f.task->variants[1].number(), 2);
  EXPECT_EQ(f.task->currentVariantIndex, 1);
  EXPECT_EQ(f.page->caption, QStringLiteral("#2"));

  UserFilterParameters edited = f.task->currentVariant->params();
  edited.overallNoiseLevel = 1.45f;
  // The step is recorded before the new values are set, because it has to hold the record that
  // undo goes back to.
  f.task->currentVariant->addHistoryStep(f.task->currentVariant->params(), QStringLiteral("Undo a"),
                                         QStringLiteral("Redo a"));
  f.task->currentVariant->setParams(edited, false);
  f.page->addPresetVariant();
  ASSERT_EQ(f.task->variantCount, 3);
  EXPECT_TRUE(sameBytes(f.task->variants[2].params(), edited));
  EXPECT_EQ(f.task->variants[2].number(), 3);
  // The duplicate takes over the history along with the edited values; the variant read from a
  // file below starts without any.
  EXPECT_TRUE(f.task->variants[2].canUndo());

  UserFilterParameters stored = builtInDefaultPresets[1];
  // A changed field tells the file's record from the built-in preset it was made from.
  stored.sharpeningOn = 1;
  const QString file = f.scope.path(QStringLiteral("Sharp.zpr"));
  ASSERT_TRUE(writePreset(stored, file));
  // A folder that is surely not the preset's, so the later check shows that picking the file moved
  // it.
  f.scope.folders.presetOpenDir = QStringLiteral("/elsewhere");
  f.boxes.queueFileAnswer(file);
  f.page->onAddPresetVariantFromFileTriggered();
  ASSERT_EQ(f.task->variantCount, 4);
  EXPECT_EQ(f.boxes.fileRequests.back().caption, QStringLiteral("Add saved Filter Preset to comparison"));
  EXPECT_EQ(f.task->variants[3].params().sharpeningOn, 1);
  EXPECT_EQ(f.task->variants[3].fileName(), file);
  EXPECT_FALSE(f.task->variants[3].canUndo());
  EXPECT_EQ(f.scope.folders.presetOpenDir, f.scope.folder.path());
  EXPECT_EQ(f.page->caption, QStringLiteral("#4"));

  // A fifth of any kind does nothing.
  f.page->onAddDefaultPresetVariantTriggered();
  f.page->addPresetVariant();
  f.page->onPresetVariantFileQuicklySelected(file);
  EXPECT_EQ(f.task->variantCount, 4);
  EXPECT_FALSE(f.window->menu->addPresetVariantMenu->menuAction()->isEnabled());

  // Back to one: the caption goes, also from the view.
  for (int i = 3; i >= 1; --i)
    f.page->removePresetVariant(i);
  EXPECT_EQ(f.task->variantCount, 1);
  EXPECT_TRUE(f.page->caption.isEmpty());
  EXPECT_TRUE(f.view()->variantName.isEmpty());
  // The menu entry was disabled at four variants and must come back once there is room.
  EXPECT_TRUE(f.window->menu->addPresetVariantMenu->menuAction()->isEnabled());
}

TEST(PreviewPageVariants, PeekShowsTheOtherVariantAndLeavesTheCurrentRecordAsItWas) {
  PreviewFixture f;
  UserFilterParameters first = f.task->currentVariant->params();
  first.overallNoiseLevel = 0.8f;
  // A second changed field besides the noise level, so the peek has more than the filter strength
  // to put back.
  first.panelStates[3] = 0;
  f.task->currentVariant->setParams(first, true);
  f.page->onAddDefaultPresetVariantTriggered();
  f.page->activatePresetVariant(0);
  ASSERT_EQ(f.task->currentVariantIndex, 0);
  EXPECT_EQ(f.page->caption, QStringLiteral("#1"));
  // Taken after the activation, so that the comparison at the end measures the peek alone.
  const UserFilterParameters current = f.task->currentVariant->params();

  f.page->peekPresetVariant(1);
  EXPECT_EQ(f.page->caption, QStringLiteral("#2"));
  EXPECT_EQ(f.task->currentVariantIndex, 0);
  // During a peek the current variant's record holds the other variant's values while the index
  // stays at 0. That is why ending the peek has to restore the record.
  EXPECT_EQ(f.task->currentVariant->params().overallNoiseLevel, builtInDefaultPresets[1].overallNoiseLevel);
  // The caption changes at once, but the name in the view is checked only after the preview has
  // arrived.
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.view()->variantName, QStringLiteral("#2"));
  f.page->endPresetVariantPeek();
  EXPECT_EQ(f.page->caption, QStringLiteral("#1"));
  EXPECT_TRUE(sameBytes(f.task->currentVariant->params(), current));
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.view()->variantName, QStringLiteral("#1"));
}

TEST(PreviewPageVariants, AMissingOrForeignFileAddsNoVariant) {
  PreviewFixture f;
  const QString missing = f.scope.path(QStringLiteral("Gone.zpr"));
  f.page->onPresetVariantFileQuicklySelected(missing);
  EXPECT_EQ(f.task->variantCount, 1);
  // An ASSERT, because the next line reads the first box and must not do so on an empty list.
  ASSERT_EQ(f.boxes.boxes.size(), 1u);
  EXPECT_EQ(f.boxes.boxes[0].message, QStringLiteral("Zolt Image tried to load filter preset from file:\n ") + missing +
                                          QStringLiteral(".\n\nSpecified file does not exist on the hard drive."));
  // Bytes that are no preset: the reader's own text.
  const QString junk = f.scope.path(QStringLiteral("Junk.zpr"));
  QFile out(junk);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(QByteArray(100, 'x'));
  // Closing writes out the buffered bytes before the page opens the same file.
  out.close();
  f.page->addPresetVariantFromFile(junk);
  EXPECT_EQ(f.task->variantCount, 1);
  EXPECT_EQ(f.boxes.boxes.size(), 2u);
}

TEST(PreviewPageDescription, AnEditIsOneStepWithAClearedTailAndUndoRestoresIt) {
  PreviewFixture f;
  PresetVariant &variant = *f.task->currentVariant;
  UserFilterParameters p = variant.params();
  setDescription(p, QByteArray("Night street, ISO 6400"));
  // Bytes left behind the text by an older writer.
  std::memset(p.description + 30, 'z', 40);
  variant.setParams(p, true);
  const UserFilterParameters before = variant.params();

  {
    DialogAnswer answer([](PresetInfoDialog &dialog) {
      EXPECT_FALSE(dialog.commentTextEdit->isReadOnly());
      EXPECT_EQ(dialog.text(), QStringLiteral("Night street, ISO 6400"));
      dialog.commentTextEdit->setPlainText(QStringLiteral("Zürich by night \U0001F303"));
      return int(QDialog::Accepted);
    });
    const int steps = variant.historyCounter();
    f.window->menu->presetDescriptionAction->trigger();
    EXPECT_EQ(answer.runs, 1);
    EXPECT_EQ(variant.historyCounter(), steps + 1);
  }
  const QByteArray written = QStringLiteral("Zürich by night \U0001F303").toUtf8();
  // Built from a plain char pointer, the array ends at the first zero, so this compares the text
  // alone; the loop below covers the rest of the field.
  EXPECT_EQ(QByteArray(variant.params().description), written);
  for (size_t i = static_cast<size_t>(written.size()); i < sizeof p.description; ++i)
    ASSERT_EQ(variant.params().description[i], 0) << "byte " << i;
  // Guards the caption check, which dereferences the entry.
  ASSERT_NE(variant.currentHistoryEntry(), nullptr);
  EXPECT_EQ(variant.currentHistoryEntry()->undoCaption, QStringLiteral("Undo Edit Preset Description"));
  f.page->undo();
  // Undo brings back the whole old field, stray bytes included, and not just its visible text.
  EXPECT_TRUE(sameBytes(variant.params(), before));

  // Accepted unchanged, or cancelled: no step.
  for (int result : {int(QDialog::Accepted), int(QDialog::Rejected)}) {
    DialogAnswer answer([result](PresetInfoDialog &) { return result; });
    const int steps = variant.historyCounter();
    f.page->showPresetInfoEditDialog();
    EXPECT_EQ(answer.runs, 1);
    EXPECT_EQ(variant.historyCounter(), steps);
    // Accepting the same text must not rewrite the field either: clearing the stray tail would
    // already change the record.
    EXPECT_TRUE(sameBytes(variant.params(), before));
  }
}

TEST(PreviewPageDescription, ALoadedDescriptionShowsOnceAndTheCheckBoxTurnsItOff) {
  PreviewFixture f;
  UserFilterParameters described = builtInDefaultPresets[1];
  // Bytes that are no UTF-8 are shown as replacement marks.
  setDescription(described, QByteArray("Portrait \xff light"));
  const QString withText = f.scope.path(QStringLiteral("Portrait.zpr"));
  ASSERT_TRUE(writePreset(described, withText));
  UserFilterParameters silent = builtInDefaultPresets[1];
  // Gives the preset without a description a value of its own, so the two files differ in more
  // than the text.
  silent.overallNoiseLevel = 1.1f;
  const QString empty = f.scope.path(QStringLiteral("Plain.zpr"));
  ASSERT_TRUE(writePreset(silent, empty));

  DialogAnswer answer([](PresetInfoDialog &dialog) {
    EXPECT_TRUE(dialog.commentTextEdit->isReadOnly());
    EXPECT_EQ(dialog.buttonBox->buttons().size(), 1);
    EXPECT_NE(dialog.buttonBox->button(QDialogButtonBox::Ok), nullptr);
    // isVisibleTo asks whether the box would show along with its dialog, so the answer does not
    // depend on the dialog being on screen.
    EXPECT_TRUE(dialog.doNotShowCheckBox->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.text(), QString::fromUtf8("Portrait \xff light"));
    dialog.doNotShowCheckBox->setChecked(true);
    return int(QDialog::Accepted);
  });
  f.page->loadPreset(empty);
  // Pending events run before the count is read, so a pop-up that waits for the event loop is
  // counted too.
  runPostedEvents();
  EXPECT_EQ(answer.runs, 0);
  f.page->loadPreset(withText);
  runPostedEvents();
  EXPECT_EQ(answer.runs, 1);
  // The tick in the box has reached the stored option, which is what silences the loads below.
  EXPECT_FALSE(f.scope.options.m_showPresetInfoOnLoad);
  // Off: a described preset shows nothing.
  f.page->loadPreset(empty);
  f.page->loadPreset(withText);
  runPostedEvents();
  EXPECT_EQ(answer.runs, 1);
  // The field holds the file's bytes: nothing was rewritten.
  EXPECT_EQ(QByteArray(f.task->currentVariant->params().description), QByteArray("Portrait \xff light"));
}

// The view's context menu and the toolbar's request put the selection, which becomes the preview area.
TEST(PreviewPageSelection, TheContextMenuAndTheToolbarPutTheSelection) {
  PreviewFixture f;
  PreviewPageView &view = *f.view();
  view.changeZoom(10);
  QApplication::processEvents();
  const QPoint at(view.viewport()->width() / 3, view.viewport()->height() / 3);
  PopupDriver driver;
  // The choice is set up before the signal, because the menu opens and is answered while the
  // signal is being handled.
  driver.chooseNext(QStringLiteral("&Select Preview Area Here\tDouble Click"));
  emit view.customContextMenuRequested(at);
  EXPECT_TRUE(driver.seen);
  // Comparing the whole list also shows that the menu has no other entry. The part after the tab
  // is the shortcut column.
  EXPECT_EQ(driver.entries, QStringList{QStringLiteral("&Select Preview Area Here\tDouble Click")});
  ASSERT_TRUE(view.hasSelection());
  // Centred there, as far as the image's border lets it.
  EXPECT_TRUE(view.selectionRect().contains(view.mapToScene(at).toPoint()));
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(view.previewRect(), view.selectionRect());

  // Without clearing, the selection from the menu would satisfy the next check by itself.
  view.clearSelection();
  f.page->onToolbarPutSelectionRequested();
  ASSERT_TRUE(view.hasSelection());
  // The toolbar's request carries no point, so the centre of the visible image area is what the
  // selection must cover.
  EXPECT_TRUE(view.selectionRect().contains(view.visibleImageArea(0).center().toPoint()));
}

// The page's names of its first two viewer modes, and the side panel of the editor mode after a look change.
TEST(PreviewPageLook, ModeNamesAndTheSidePanelAfterALookChange) {
  PreviewFixture f;
  QStringList texts;
  for (QAction *action : f.window->menu->viewerModeMenu->actions())
    texts << action->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Normal (default)"))) << texts.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("Preview Assist"))) << texts.join(QLatin1Char('|')).toStdString();

  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  stylist->applyDarkStyle(nullptr, 0.2f);
  QApplication::processEvents();
  // An empty layout has no item 0, and the next line would dereference null.
  ASSERT_GT(f.page->sideLayout->count(), 0);
  EXPECT_EQ(f.page->sideLayout->itemAt(0)->widget(), f.page->advancedSidePanel);
  EXPECT_TRUE(f.page->advancedSidePanel->isVisible());
  EXPECT_FALSE(f.page->simpleSidePanel->isVisible());
  // The panel not in use is hidden but stays a child of the page, ready for the change of mode
  // below.
  EXPECT_EQ(f.page->simpleSidePanel->parentWidget(), f.page);
  f.window->setEditorMode(0);
  // Serves as the second look change, now with the simple panel, and also takes the shared stylist
  // off the dark style again.
  stylist->applySystemStyle();
  QApplication::processEvents();
  EXPECT_EQ(f.page->sideLayout->itemAt(0)->widget(), f.page->simpleSidePanel);
  EXPECT_TRUE(f.page->simpleSidePanel->isVisible());
  EXPECT_FALSE(f.page->advancedSidePanel->isVisible());
  EXPECT_EQ(f.page->availableViewerModeCount(), 2);
}
