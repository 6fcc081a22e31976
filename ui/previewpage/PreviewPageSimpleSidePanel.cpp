// The filter settings page's side panel of the Beginner editor mode.
#include "ui/previewpage/PreviewPageSimpleSidePanel.h"

#include "host/core/ZoltImageOptions.h"
#include "task/PresetVariant.h"
#include "task/ZITask.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/previewpage/PreviewPage.h"
#include "ui/widgets/ModeCommentLabel.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/Sliders.h"

#include <cstring>

// Shows a handful of filter settings as sliders and keeps the hidden ones at the default preset's
// values. Records reach the controls in `onPresetChanged` and return through `controlsToParams`
// and `groupStatesToParams`, with `updating` raised while controls are being set.
// `convertToBeginnerSettings` serves two purposes: for an incoming preset its `changed` result
// decides whether the editor must leave Beginner mode, and on entering that mode its record is
// stored as an undoable step. Both rely on a converted record counting as unchanged when it is
// converted again.
#define FIELD(name) offsetof(UserFilterParameters, name)
// The byte offset of one array item: `ITEM(channelReductionAmounts, 1)` lies `sizeof(float)` bytes
// after the array's start, which skips the luminance amount shown as a slider.
#define ITEM(name, i) (offsetof(UserFilterParameters, name) + sizeof(float) * (i))

namespace {

// Decides both the element size used to step through a run and the comparison that counts as a
// change.
enum class FieldType { Byte, Int, Float };

/// A run of `count` fields of one type from byte `offset`.
struct ConvertedFields {
  // Fields are named by position so that one loop can walk the record and the default preset in
  // parallel.
  size_t offset;
  FieldType type;
  // Counts elements, not bytes; the run must lie within one array, because nothing checks its end.
  int count;
};

/// The hidden settings that Beginner mode holds at the default preset's values, in conversion order.
/// The shown settings, `noiseReductionOn`, the panel state, `temporalFilterOn`, `temporalFrameIndex`,
/// `outsideFill` and the description stay as they are.
const ConvertedFields kConvertedFields[] = {
    {FIELD(temporalQualityMode), FieldType::Int, 1},
    {FIELD(temporalAmount), FieldType::Float, 1},
    {FIELD(temporalNoiseLevel), FieldType::Float, 1},
    {FIELD(temporalOnly), FieldType::Byte, 1},
    {FIELD(temporalStrengthOnly), FieldType::Byte, 1},
    {FIELD(temporalMode), FieldType::Int, 1},
    {FIELD(temporalValue224), FieldType::Float, 1},
    {FIELD(temporalValue300), FieldType::Float, 1},
    {FIELD(temporalStrengthOn), FieldType::Byte, 1},
    {FIELD(temporalCount), FieldType::Int, 1},
    {FIELD(temporalValue236), FieldType::Float, 1},
    {FIELD(adaptiveProfileOn), FieldType::Byte, 1},
    {FIELD(qualityMode), FieldType::Int, 1},
    {FIELD(tuningAssistOn), FieldType::Byte, 1},
    {FIELD(tuningAssistAmount), FieldType::Float, 1},
    {FIELD(frequencyReductionAmounts), FieldType::Float, 5},
    {ITEM(channelReductionAmounts, 1), FieldType::Float, 2},
    {FIELD(frequencyNoiseLevels), FieldType::Float, 5},
    {FIELD(channelNoiseLevels), FieldType::Float, 3},
    {FIELD(artifactRemovalOn), FieldType::Byte, 1},
    // Dots, Lines, then the three frequencies.
    {FIELD(artifactRemovalThresholds), FieldType::Float, 5},
    {FIELD(detailRecoveryOn), FieldType::Byte, 1},
    {FIELD(detailRecoverySensitivity), FieldType::Float, 1},
    {FIELD(detailRecoveryFrequencySensitivities), FieldType::Float, 3},
    {FIELD(detailRecoveryAmount), FieldType::Float, 1},
    {FIELD(detailRecoveryReserved), FieldType::Float, 2},
    {FIELD(edgeSmoothingThresholds), FieldType::Float, 3},
    {FIELD(edgeSmoothingOn), FieldType::Byte, 1},
    {FIELD(sharpeningChannelAmounts), FieldType::Float, 3},
    {FIELD(preventOverSharpening), FieldType::Byte, 1},
    {FIELD(sourceBlendOn), FieldType::Byte, 1},
    {FIELD(channelFactorScale), FieldType::Float, 1},
    {FIELD(channelFactors), FieldType::Float, 3},
};

/// Writes `reference` unless `field` equals it or holds its very bits: a NaN from a file is replaced, and a
/// NaN of the default preset itself, once taken, no longer counts as a difference (else Beginner mode
/// could never hold with such a default preset).
void takeDefaultFloat(float &field, const float &reference, bool &changed) {
  // The first test also accepts 0.0 against -0.0, which differ in bits but not in effect. The
  // second is there for NaN, which is unequal even to itself.
  if (field == reference || std::memcmp(&field, &reference, sizeof field) == 0)
    return;
  // Copies the bits as they are, so that a NaN taken from the default preset passes the `memcmp`
  // next time.
  std::memcpy(&field, &reference, sizeof field);
  changed = true;
}

// This and the four arrays below share one index with `sharpeningFrequencyAmounts`, so a
// reordering must be made in all of them. Captions and undo names pass through `tr`; the others
// are used as written.
const char *const kSharpenCaptions[3] = {"Fine", "Medium", "Large"};
const char *const kSharpenUndo[3] = {"Fine details Sharpening Amount", "Medium details Sharpening Amount",
                                     "Large details Sharpening Amount"};
const char *const kSharpenIcons[3] = {"HFSSImage.png", "MFSSImage.png", "LFSSImage.png"};
const char *const kSharpenExamples[3] = {"Example of sharpened fine details",
                                         "Example of sharpened medium-sized details",
                                         "Example of sharpened large details"};
// Completes the slider's tip: index 1 gives "Adjust amount of sharpening applied to medium-sized
// details", from which the value label's "Amount of sharpening applied to medium-sized details" is
// derived.
const char *const kSharpenDetails[3] = {"fine details", "medium-sized details", "large details"};

} // namespace

// `buildFilterTab` needs the `filterArea` that `setUpTabs` sets, and `finishConstruction` goes
// over both areas once their rows exist.
PreviewPageSimpleSidePanel::PreviewPageSimpleSidePanel(QWidget *parent) : PreviewPageSidePanel(parent) {
  setUpTabs(tr("Filter"), tr("Filter settings"));
  buildFilterTab();
  buildPerformanceTab(tr("Performance"), tr("Performance settings"),
                      QStringLiteral("Current filter settings that affect processing speed the most"),
                      tr("Check Speed"), tr("Preferences..."));
  // The notes with their link to Advanced Mode stay.
  finishConstruction(true);
}

// Nests three groups in a main container. The row order here is the order on screen, while the
// link between a slider and its setting is the byte offset passed with it.
void PreviewPageSimpleSidePanel::buildFilterTab() {
  const UserFilterParameters &d = defaultFilterParameters;
  filterArea->addContainerGroupBox(filterArea->widget(), &mainContainer, QString(), 0, false, false);
  // The first two groups use these flags alone, so they can be neither folded nor switched off.
  // Sharpening adds both abilities, which is why it alone has a state to save and a switch to read
  // back.
  const int fixedGroup =
      SidePanelScrollArea::BoldTitle | SidePanelScrollArea::WithGroupReset | SidePanelScrollArea::ShowIcon;

  filterArea->addCollapsibleGroupBox(mainContainer, &reductionGroup, tr("Noise Reduction Amount"),
                                     QStringLiteral("Adjust amount of noise reduction applied to image") + kT1,
                                     fixedGroup, nullptr, 0);
  luminanceAmount =
      addKindSlider(filterArea, reductionGroup, tr("Luminance"), QStringLiteral("ChannelY.png"), QString(), Amount,
                    ITEM(channelReductionAmounts, 0), tr("Luminance Reduction Amount"),
                    QStringLiteral("Adjust amount of noise reduction applied to Luminance channel component") + kT1,
                    false)
          .slider;
  filterArea->addFlatGroupBox(mainContainer, 0);

  filterArea->addCollapsibleGroupBox(mainContainer, &levelGroup, tr("Noise Level"),
                                     QStringLiteral("Adjust estimation of image noise level") + kT2, fixedGroup,
                                     nullptr, 0);
  // This slider sits in the group's title line, so the group has no rows of its own.
  overallLevel = addOverallLevelSlider(filterArea, levelGroup, tr("Overall Noise Level"));
  filterArea->addFlatGroupBox(mainContainer, 0);

  // The check box takes its default from the default preset's `sharpeningOn`, passed by address
  // like the sliders' reference values.
  filterArea->addCollapsibleGroupBox(
      mainContainer, &sharpeningGroup, tr("Sharpening"),
      QStringLiteral("Sharpen image after noise reduction. Expand to adjust sharpening parameters"),
      fixedGroup | SidePanelScrollArea::Collapsible | SidePanelScrollArea::WithCheckBox, switchOf(d.sharpeningOn), 0);
  for (int f = 0; f < 3; ++f)
    sharpeningAmount[f] =
        addKindSlider(filterArea, sharpeningGroup, tr(kSharpenCaptions[f]), kSharpenIcons[f], kSharpenExamples[f],
                      Sharpen, ITEM(sharpeningFrequencyAmounts, f), tr(kSharpenUndo[f]),
                      QStringLiteral("Adjust amount of sharpening applied to ") + kSharpenDetails[f] + kT6, false)
            .slider;
}

// The links in both notes lead to the panel's own request, so whoever listens to the panel need
// not know the labels.
void PreviewPageSimpleSidePanel::connectToEditorForm() {
  PreviewPageSidePanel::connectToEditorForm();
  for (ModeCommentLabel *label : {spatialModeCommentLabel, performanceModeCommentLabel})
    connect(label, &ModeCommentLabel::switchToAdvancedModeRequested, this,
            &CommonSidePanel::switchToAdvancedModeRequested);
}

// False without a form, which lets `onPresetChanged` use `editorForm()` unchecked once this has
// returned true.
bool PreviewPageSimpleSidePanel::isBeginnerMode() const {
  BaseFiltrationTaskEditorForm *form = editorForm();
  return form != nullptr && !form->isAdvancedMode();
}

// Leaves the current variant alone: the result goes to `record`, and `changed` tells whether a
// hidden setting differed from the default preset. Callers may therefore use it as a mere test.
void PreviewPageSimpleSidePanel::convertToBeginnerSettings(UserFilterParameters &record, bool &changed) const {
  changed = false;
  // Starts from a full copy, so settings outside the table, among them the shown ones, keep their
  // values.
  record = currentParams();
  const UserFilterParameters &d = defaultFilterParameters;
  auto *out = reinterpret_cast<char *>(&record);
  const auto *in = reinterpret_cast<const char *>(&d);
  for (const ConvertedFields &fields : kConvertedFields) {
    for (int i = 0; i < fields.count; ++i) {
      switch (fields.type) {
      case FieldType::Byte: {
        // A byte run needs no element size: item `i` is simply `i` bytes further on.
        const size_t at = fields.offset + static_cast<size_t>(i);
        setByteIfChanged(*reinterpret_cast<uint8_t *>(out + at), *reinterpret_cast<const uint8_t *>(in + at), changed);
        break;
      }
      case FieldType::Int: {
        const size_t at = fields.offset + sizeof(int32_t) * static_cast<size_t>(i);
        setIntIfChanged(*reinterpret_cast<int32_t *>(out + at), *reinterpret_cast<const int32_t *>(in + at), changed);
        break;
      }
      case FieldType::Float: {
        // For the five `frequencyNoiseLevels`, `i` = 4 is the last item, four floats after the
        // run's start.
        const size_t at = fields.offset + sizeof(float) * static_cast<size_t>(i);
        // `setFloatIfChanged` will not do here: it treats NaN as different from itself, so a
        // default preset holding one would report a change on each conversion.
        takeDefaultFloat(floatAt(record, at), *floatIn(d, at), changed);
        break;
      }
      }
    }
  }
}

// Touches the shown settings alone; the hidden ones stay as `params` brought them. A record that
// arrives with `noiseReductionOn` at 0 gets 1 and counts as changed, even if no slider moved.
bool PreviewPageSimpleSidePanel::controlsToParams(UserFilterParameters &params) {
  bool changed = false;
  // The main container has no switch: it always counts as on.
  setByteIfChanged(params.noiseReductionOn, mainContainer->isChecked() ? 1 : 0, changed);
  setFloatIfChanged(params.channelReductionAmounts[0], changed, luminanceAmount->floatValue());
  setFloatIfChanged(params.overallNoiseLevel, changed, overallLevel->floatValue());
  setByteIfChanged(params.sharpeningOn, sharpeningGroup->isChecked() ? 1 : 0, changed);
  for (int f = 0; f < 3; ++f)
    setFloatIfChanged(params.sharpeningFrequencyAmounts[f], changed, sharpeningAmount[f]->floatValue());
  return changed;
}

// Folding a group is view state, so it is written without reporting a change. Both
// `onPresetChanged` and `onEditorModeChanged` read the same item back.
void PreviewPageSimpleSidePanel::groupStatesToParams(UserFilterParameters &params) {
  // Byte 180, shared with the Advanced panel's Sharpening group.
  params.panelStates[8] = sharpeningGroup->isCollapsed() ? 1 : 0;
}

void PreviewPageSimpleSidePanel::updateControlsState() {
  PreviewPageSidePanel::updateControlsState();
}

// Runs in three stages: the mode check, the controls, then the base class. The mode check does not
// depend on `dataChanged`, so a preset that arrives without that flag is still tested.
void PreviewPageSimpleSidePanel::onPresetChanged(ZITask *task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                                                 Bool changedFlagChanged) {
  // A peek's settings are not the current preset's: only a preset that becomes current switches the mode.
  if (isBeginnerMode() && !isPeeking()) {
    // Thrown away after the test: the incoming preset is not altered. If, say, its
    // `detailRecoveryAmount` differs from the default preset, the editor changes mode instead of
    // dropping that value.
    UserFilterParameters scratch;
    bool changed = false;
    convertToBeginnerSettings(scratch, changed);
    if (changed)
      editorForm()->setEditorMode(1);
  }
  if (dataChanged) {
    // Setting one control must not write the others' old values into the record, which is still
    // being read here.
    updating = true;
    {
      // The inner block ends this object's life before `updating` is lowered, so the two guards
      // are released in reverse order.
      SidePanelScrollArea::ProgrammaticChange quiet(filterArea);
      const UserFilterParameters &p = currentParams();
      luminanceAmount->setFloatValue(p.channelReductionAmounts[0]);
      overallLevel->setFloatValue(p.overallNoiseLevel);
      sharpeningGroup->setChecked(p.sharpeningOn != 0);
      for (int f = 0; f < 3; ++f)
        sharpeningAmount[f]->setFloatValue(p.sharpeningFrequencyAmounts[f]);
      sharpeningGroup->setCollapsed(p.panelStates[8] != 0);
      selectTabOfPreset(p);
    }
    updating = false;
  }
  // The base's reset stops a running measurement before it hands the benchmark the record: only then may
  // the benchmark's parameters change and be read for the description.
  PreviewPageSidePanel::onPresetChanged(task, dataChanged, nameChanged, loadedFromFile, changedFlagChanged);
  // Comes after the base call, which gives the benchmark the new record that the description is
  // read from.
  if (dataChanged)
    showPerformanceText(true);
}

void PreviewPageSimpleSidePanel::onEditorModeChanged() {
  // The conversion works on the variant's own settings and records them as the step's state before.
  if (previewPage != nullptr)
    previewPage->endPresetVariantPeek();
  // Fetched after the peek has ended, so that the record read below is the variant's own.
  PresetVariant *variant = currentVariant();
  if (isBeginnerMode() && variant != nullptr) {
    UserFilterParameters converted;
    bool changed = false;
    convertToBeginnerSettings(converted, changed);
    // A variant whose hidden settings already match gets no undo step, so switching modes back and
    // forth does not fill the history.
    if (changed) {
      // Must precede `setParams`: the step takes the variant's present record as the state to
      // return to, and afterwards that would be the converted one.
      variant->addHistoryStep(variant->params(), tr("Undo convert settings to beginner mode"),
                              tr("Redo convert settings to beginner mode"));
      // Should this lead to `onPresetChanged`, the test there finds no difference any more and
      // does not switch the mode back.
      variant->setParams(converted, false);
    }
  }
  // The record already holds the state shown: nothing to write back.
  const bool wasUpdating = updating;
  // The earlier value is restored at the end rather than false, so a call made while controls are
  // already being set does not lower the flag too early.
  updating = true;
  // Read after the conversion, so the fold state and tab come from the record now in force. The
  // sliders are not set here, as the conversion leaves their settings untouched.
  const UserFilterParameters &p = currentParams();
  sharpeningGroup->setCollapsed(p.panelStates[8] != 0);
  selectTabOfPreset(p);
  updating = wasUpdating;
}

// The text is a finished piece of HTML that does not follow later changes, so it is made again
// once the base has dealt with the new options.
void PreviewPageSimpleSidePanel::onOptionsChanged() {
  PreviewPageSidePanel::onOptionsChanged();
  showPerformanceText(true);
}
