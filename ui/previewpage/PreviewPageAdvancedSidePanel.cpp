// The filter settings page's side panel of the Advanced editor mode.
#include "ui/previewpage/PreviewPageAdvancedSidePanel.h"

#include "engine/operations/RunParameters.h"
#include "host/core/ZoltImageOptions.h"
#include "task/PresetVariant.h"
#include "task/ZITask.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/ZIBenchmark.h"
#include "ui/viewer/ViewerModes.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/EditableLabel.h"
#include "ui/widgets/Labels.h"
#include "ui/widgets/ModeCommentLabel.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/Sliders.h"
#include "ui/widgets/TabWidgets.h"
#include "ui/widgets/VerticalScrollPanel.h"
#include "ui/widgets/WindowUtilities.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

#include <cstring>

namespace {

// The five tables share one index, f, running from high to ultra low. The same f picks the element
// of the record's frequency arrays, so reordering one table would put a caption on another
// component's value. Artifact removal, detail recovery, edge smoothing and sharpening use the
// first three entries.
const char *const kFrequencyComponents[5] = {"high-frequency component", "medium-frequency component",
                                             "low-frequency component", "very low-frequency component",
                                             "ultra low-frequency component"};
const char *const kFrequencyCaptions[5] = {"High", "Mid", "Low", "Very Low", "Ultra Low"};
// Front halves of undo names. The caller appends a fragment that starts with a space, so f = 1 in
// the reduction group gives "Mid Freq Reduction Amount".
const char *const kFrequencyUndo[5] = {"High Freq", "Mid Freq", "Low Freq", "Very Low Freq", "Ultra Low Freq"};
// The file names also steer behaviour: addRow tests their prefixes, and icons starting with VLF or
// ULF get no viewer menu. Renaming a file means changing those tests too.
const char *const kFrequencyIcons[5] = {"HFImage.png", "MFImage.png", "LFImage.png", "VLFImage.png", "ULFImage.png"};
const char *const kFrequencyExamples[5] = {
    "Example of high-frequency noise / fine grain", "Example of medium-frequency noise / medium-size grain",
    "Example of low-frequency noise / large-size grain", "Example of very low-frequency noise / very large-size grain",
    "Example of ultra low-frequency noise / ultra large-size grain"};
// Channel index 0 is luminance, 1 and 2 are the chrominance channels. The loops rely on this when
// they start at c = 1 or collect the rows with c > 0 to disable them for gray sources.
const char *const kChannelCaptions[3] = {"Luminance", "Cr", "Cb"};
// addRow compares these names exactly to decide which channel menu an icon opens.
const char *const kChannelIcons[3] = {"ChannelY.png", "ChannelCr.png", "ChannelCb.png"};

/// The process-wide state of the Filter tab title's highlight.
bool tuningHighlightApplied = false;

} // namespace

// Sliders are tied to the record by byte offset instead of by pointer, so one binding works on
// whichever UserFilterParameters is being shown or filled.
#define FIELD(name) offsetof(UserFilterParameters, name)
// For float arrays only, since the step is sizeof(float). With 4-byte floats,
// ITEM(artifactRemovalThresholds, 2) lies 8 bytes past the start of the array. The index is not
// checked against the array's length.
#define ITEM(name, i) (offsetof(UserFilterParameters, name) + sizeof(float) * (i))

// The order of the calls matters. buildFilterTab puts its rows into filterArea, which has to exist
// by then, and buildViewerMenus hands its menus to the icon labels that addRow collected while the
// filter tab was built. Building the menus earlier would leave iconMenus empty and the icons
// without a response.
PreviewPageAdvancedSidePanel::PreviewPageAdvancedSidePanel(QWidget *parent) : PreviewPageSidePanel(parent) {
  registerDoubleClickableLabelPtrMetaType();
  setUpTabs(tr("Filter"), tr("Filter settings"));
  buildFilterTab();
  buildPerformanceTab(tr("Performance"), tr("Performance settings"),
                      QStringLiteral("Adjust performance settings of Zolt Image filters"), tr("Check Speed"),
                      tr("Preferences..."));
  buildViewerMenus();
  finishConstruction(false);
}

// The quality choice was built with qualityTranslator, and Qt destroys the child widgets after
// this body has run. The children are therefore disconnected before the translator is deleted, so
// that no late signal leads to a freed object.
PreviewPageAdvancedSidePanel::~PreviewPageAdvancedSidePanel() {
  disconnectChildren();
  delete qualityTranslator;
}

// Adds a collapsible group and enters it in groupBytes, the table that saves and restores the
// collapsed states. byteIndex is the group's place in panelStates and must be unique and stay
// fixed, because records carry those bytes. A null switchField gives a group without a switch, and
// tuningToggle then has no effect. A non-null one points at a field of defaultFilterParameters.
CollapsibleGroupBox *PreviewPageAdvancedSidePanel::addGroup(QWidget *parent, const QString &title,
                                                            const QString &toolTip, int byteIndex,
                                                            const uint8_t *switchField, bool tuningToggle) {
  int options = SidePanelScrollArea::BoldTitle | SidePanelScrollArea::Collapsible |
                SidePanelScrollArea::WithGroupReset | SidePanelScrollArea::ShowIcon;
  if (switchField != nullptr)
    options |= tuningToggle ? SidePanelScrollArea::WithTuningToggle : SidePanelScrollArea::WithCheckBox;
  CollapsibleGroupBox *group = nullptr;
  filterArea->addCollapsibleGroupBox(parent, &group, title, toolTip, options,
                                     switchField != nullptr ? switchOf(*switchField) : nullptr, 0);
  groupBytes.append({group, byteIndex});
  return group;
}

// Builds one slider row with addKindSlider, binds the slider to the float at offset and sorts the
// icon into the list of the menu it will open. Callers keep the returned slider for the cases
// where it must show something other than its bound value. rowWidgets may be null; otherwise it
// receives the row's widgets so that the row can be disabled on its own.
FixedPosSlider *PreviewPageAdvancedSidePanel::addRow(QWidget *parent, const QString &caption, const QString &icon,
                                                     const QString &example, SliderKind kind, size_t offset,
                                                     const QString &undoName, const QString &adjustText, bool title,
                                                     QList<QWidget *> *rowWidgets) {
  const SliderRow row =
      addKindSlider(filterArea, parent, caption, icon, example, kind, offset, undoName, adjustText, title);
  FixedPosSlider *slider = row.slider;
  DoubleClickableLabel *iconLabel = row.icon;
  // This pair serves both directions: onPresetChanged loads the slider from the offset, and
  // controlsToParams looks the slider up here to learn where to write.
  boundSliders.append({slider, offset});
  if (rowWidgets != nullptr)
    for (QWidget *w : std::initializer_list<QWidget *>{row.caption, row.icon, row.slider, row.value})
      if (w != nullptr)
        rowWidgets->append(w);
  // The menus an icon opens are chosen by its file.
  if (iconLabel != nullptr && !icon.isEmpty()) {
    // The list number is the position of the menu in the array of buildViewerMenus: 0 frequencies,
    // 1 luminance, 2 Cr, 3 Cb. The last branch takes whatever is not excluded, so "HFImage.png"
    // and "SpeckHF.png" land in list 0, while "VLFImage.png" and "SpeckDot.png" land in none. A
    // new icon file opens the frequency menu unless it is excluded there.
    if (icon == QLatin1String("ChannelY.png"))
      m_menuIcons[1].append(iconLabel);
    else if (icon == QLatin1String("ChannelCr.png"))
      m_menuIcons[2].append(iconLabel);
    else if (icon == QLatin1String("ChannelCb.png"))
      m_menuIcons[3].append(iconLabel);
    else if (!icon.startsWith(QLatin1String("VLF")) && !icon.startsWith(QLatin1String("ULF")) &&
             !icon.startsWith(QLatin1String("SpeckDot")) && !icon.startsWith(QLatin1String("SpeckLine")))
      m_menuIcons[0].append(iconLabel);
  }
  return slider;
}

// Builds the eight sections from top to bottom, with a flat box between neighbours. Each group
// gets its panelStates byte and each slider its record offset as it is created, so the load and
// save methods need no layout knowledge. d supplies the addresses of the switch and quality
// fields.
void PreviewPageAdvancedSidePanel::buildFilterTab() {
  QWidget *content = filterArea->widget();
  const UserFilterParameters &d = defaultFilterParameters;
  filterArea->addContainerGroupBox(content, &mainContainer, QString(), 0, false, false);
  QWidget *main = mainContainer;

  // 1. Quality Mode.
  filterArea->addContainerGroupBox(main, &qualityContainer, QString(), 0, false, false);
  // Allocated here and deleted in the destructor, after the children are disconnected.
  qualityTranslator = new ParamTranslator<int>(&d.qualityMode);
  // The longer texts go to the menu and the short ones to the button. Both lists must keep the
  // order from normal to highest, because the rest of the panel takes action code 2 as the highest
  // mode.
  const QStringList menuTexts = {QStringLiteral("Normal (faster)"), QStringLiteral("High"),
                                 QStringLiteral("Highest (slower)")};
  filterArea->addMenuButtonChoice(
      qualityContainer, tr("Quality Mode"),
      QStringLiteral("Select Quality Mode\nHigher quality modes can deliver better visual results at the expense of "
                     "lower processing speed"),
      &qualityButton, nullptr, {QStringLiteral("Normal"), QStringLiteral("High"), QStringLiteral("Highest")},
      &menuTexts, 3, qualityTranslator, tr("Spatial Quality Mode"), 0, 12);
  filterArea->addFlatGroupBox(main, 0);

  // 2. Noise Reduction Amount.
  reductionGroup = addGroup(main, tr("Noise Reduction Amount"),
                            QStringLiteral("Adjust amount of noise reduction applied to frequency and channel components") + kT1,
                            11, nullptr);
  const QString reductionText = QStringLiteral("Adjust amount of noise reduction applied to %1 channel component") + kT1;
  channelReduction[0] = addRow(reductionGroup, tr("Luminance"), kChannelIcons[0], QString(), Amount,
                               ITEM(channelReductionAmounts, 0), tr("Luminance Reduction Amount"),
                               reductionText.arg(QStringLiteral("Luminance")));
  // Cr and Cb sit in a group of their own, so updateControlsState can disable them together for a
  // gray source while the luminance row above stays usable.
  chrominanceGroup = addGroup(reductionGroup, tr("Chrominance"),
                              QStringLiteral("Adjust amount of noise reduction applied to chrominance channel components") + kT1,
                              13, nullptr);
  // Starting at 1 skips luminance, which already has its row. For c = 2 the row is captioned "Cb",
  // uses "ChannelCb.png", is bound to the third element of channelReductionAmounts and has the
  // undo name "Cb Reduction Amount".
  for (int c = 1; c < 3; ++c)
    channelReduction[c] = addRow(chrominanceGroup, tr(kChannelCaptions[c]), kChannelIcons[c], QString(), Amount,
                                 ITEM(channelReductionAmounts, c), tr(kChannelCaptions[c]) + tr(" Reduction Amount"),
                                 reductionText.arg(QLatin1String(kChannelCaptions[c])));
  reductionFrequenciesGroup = addGroup(
      reductionGroup, tr("Frequencies"),
      QStringLiteral("Adjust amount of noise reduction applied to frequency components") + kT1, 0, nullptr);
  for (int f = 0; f < 5; ++f)
    frequencyReduction[f] = addRow(reductionFrequenciesGroup, tr(kFrequencyCaptions[f]), kFrequencyIcons[f],
                                   kFrequencyExamples[f], Amount, ITEM(frequencyReductionAmounts, f),
                                   tr(kFrequencyUndo[f]) + tr(" Reduction Amount"),
                                   QStringLiteral("Adjust amount of noise reduction applied to ") +
                                       kFrequencyComponents[f] + kT1);
  filterArea->addFlatGroupBox(main, 0);

  // 3. Filter Tuning Assist.
  tuningGroup = addGroup(
      main, tr("Filter Tuning Assist"),
      QStringLiteral("Tuning Assist helps to find the optimal values of filter settings using a visually enhanced "
                     "preview.\nThe preview emphasizes the unfiltered parts of the frame to make them easier to "
                     "see.\n\nClick Begin to start the tuning process and then adjust the noise levels and other "
                     "filter settings while watching \nthe image in preview to find the settings that sufficiently "
                     "remove noise yet preserve details."),
      12, &d.tuningAssistOn, true);
  filterArea->addPictureLabel(tuningGroup, &tuningNoteLabel,
                              tr("Tuning Assist visually enhances preview \nfor easier tuning of noise levels and "
                                 "\nother filter settings."),
                              QString(), 0, 0);
  // While tuning is on, onPresetChanged also shows this amount on the three channel reduction
  // sliders in place of their stored values.
  tuningAmount = addRow(tuningGroup, tr("Amount"), QString(), QString(), Amount, FIELD(tuningAssistAmount),
                        tr("Tune Assist Amount"),
                        QStringLiteral("Adjust temporary noise reduction amount used by Filter Tuning Assist"));
  filterArea->addFlatGroupBox(main, 0);

  // 4. Noise Level.
  levelGroup = addGroup(main, tr("Noise Level"),
                        QStringLiteral("Adjust estimations of noise levels in frequency and channel components") + kT2,
                        1, nullptr);
  // This slider does not come from addRow, so it has to be entered in boundSliders by hand;
  // without the entry showSliderAt would not find it. Its bound value is later replaced by the
  // effective level in onPresetChanged.
  overallLevel = addOverallLevelSlider(filterArea, levelGroup, tr("Overall Noise Level"));
  boundSliders.append({overallLevel, FIELD(overallNoiseLevel)});
  const QString levelText = QStringLiteral("Adjust estimation of noise level in %1 channel component") + kT2;
  // The chrominance rows share the group with luminance here, so the group cannot be disabled as a
  // whole for gray sources. The rows with c > 0 are gathered in levelChromaRows instead.
  for (int c = 0; c < 3; ++c)
    channelLevel[c] = addRow(levelGroup, tr(kChannelCaptions[c]), kChannelIcons[c], QString(), Level,
                             ITEM(channelNoiseLevels, c), tr(kChannelCaptions[c]) + tr(" Noise Level"),
                             levelText.arg(QLatin1String(kChannelCaptions[c])), false,
                             c > 0 ? &levelChromaRows : nullptr);
  levelFrequenciesGroup = addGroup(levelGroup, tr("Frequencies"),
                                   QStringLiteral("Adjust estimations of noise levels in frequency components") + kT2,
                                   10, nullptr);
  for (int f = 0; f < 5; ++f)
    frequencyLevel[f] = addRow(levelFrequenciesGroup, tr(kFrequencyCaptions[f]), kFrequencyIcons[f],
                               kFrequencyExamples[f], Level, ITEM(frequencyNoiseLevels, f),
                               tr(kFrequencyUndo[f]) + tr(" Noise Level"),
                               QStringLiteral("Adjust estimation of noise level in ") + kFrequencyComponents[f] + kT2);
  filterArea->addFlatGroupBox(main, 0);

  // 5. Artifact Removal.
  artifactGroup = addGroup(main, tr("Artifact Removal"),
                           QStringLiteral("Remove unwanted digital artifacts (dots and lines) introduced by compression "
                                          "and similar post-processing.\nExpand to adjust parameters."),
                           2, &d.artifactRemovalOn);
  // artifactRemovalThresholds holds five values of two sorts: element 0 is for dots, 1 for lines,
  // and 2 to 4 are for the high, medium and low frequencies.
  dotsThreshold = addRow(artifactGroup, tr("Dots"), QStringLiteral("SpeckDot.png"),
                         QStringLiteral("Example of dots removed by artifact filter"), Level,
                         ITEM(artifactRemovalThresholds, 0), tr("Dots Removal Threshold"),
                         QStringLiteral("Adjust dot removal threshold (relative to noise profile)\n- positive values  "
                                        "-> more dots are considered noise\n- negative values -> fewer dots are "
                                        "considered noise"));
  linesThreshold = addRow(artifactGroup, tr("Lines"), QStringLiteral("SpeckLine.png"),
                          QStringLiteral("Example of lines removed by artifact filter"), Level,
                          ITEM(artifactRemovalThresholds, 1), tr("Lines Removal Threshold"),
                          QStringLiteral("Adjust line removal threshold (relative to noise profile)\n- positive "
                                         "values  -> more lines are considered noise\n- negative values -> fewer "
                                         "lines are considered noise"));
  artifactFrequenciesGroup = addGroup(artifactGroup, tr("Frequencies"),
                                      QStringLiteral("Adjust settings for individual frequency components"), 3, nullptr);
  const char *const speckIcons[3] = {"SpeckHF.png", "SpeckMF.png", "SpeckLF.png"};
  const char *const speckExamples[3] = {"Example of high-frequency lines and dots removed by artifact filter",
                                        "Example of medium-frequency lines and dots removed by artifact filter",
                                        "Example of low-frequency lines and dots removed by artifact filter"};
  // The offset of 2 steps over the dots and lines thresholds: f = 0 binds "SpeckHF.png" to element
  // 2 and f = 2 binds "SpeckLF.png" to element 4.
  for (int f = 0; f < 3; ++f)
    frequencyArtifact[f] = addRow(artifactFrequenciesGroup, tr(kFrequencyCaptions[f]), speckIcons[f],
                                  speckExamples[f], Level, ITEM(artifactRemovalThresholds, 2 + f),
                                  tr(kFrequencyUndo[f]) + tr(" Artifact Removal Threshold"),
                                  QStringLiteral("Adjust artifact removal threshold in ") + kFrequencyComponents[f] +
                                      kT3);
  filterArea->addFlatGroupBox(main, 0);

  // 6. Detail Recovery.
  const QString recoveryTip =
      QStringLiteral("Enable recovery of weak or fine details. Expand to adjust recovery parameters");
  recoveryGroup = addGroup(main, tr("Detail Recovery"), recoveryTip, 5, &d.detailRecoveryOn);
  // The note has a container of its own so that onPresetChanged can fold it away by setting the
  // content height to 0, and so that it can stay enabled while the group around it is greyed.
  filterArea->addContainerGroupBox(recoveryGroup, &recoveryNoteContainer, recoveryTip, 0, false, false);
  filterArea->addPictureLabel(recoveryNoteContainer, &recoveryNoteLabel, tr("Only available in Highest Quality Mode"),
                              QString(), 0, 0);
  sensitivityGroup = addGroup(recoveryGroup, tr("Sensitivity"),
                              QStringLiteral("Adjust overall detail recovery threshold") + kT4 +
                                  "\nExpand to adjust detail recovery strength for individual frequency components",
                              6, nullptr);
  sensitivity = addRow(sensitivityGroup, QString(), QString(), QString(), Recovery, FIELD(detailRecoverySensitivity),
                       tr("Detail Recovery Sensitivity"),
                       QStringLiteral("Adjust overall detail recovery threshold") + kT4, true);
  const char *const recoveryIcons[3] = {"RecoveryHF.png", "RecoveryMF.png", "RecoveryLF.png"};
  const char *const recoveryExamples[3] = {"Example of recovered high-frequency details",
                                           "Example of recovered medium-frequency details",
                                           "Example of recovered low-frequency details"};
  for (int f = 0; f < 3; ++f)
    frequencySensitivity[f] = addRow(sensitivityGroup, tr(kFrequencyCaptions[f]), recoveryIcons[f],
                                     recoveryExamples[f], Recovery, ITEM(detailRecoveryFrequencySensitivities, f),
                                     tr(kFrequencyUndo[f]) + tr(" Detail Recovery Sensitivity"),
                                     QStringLiteral("Adjust detail recovery threshold in ") + kFrequencyComponents[f] +
                                         kT4);
  // Placed directly in the recovery group, not in Sensitivity, so it stays in view when the
  // sensitivity group is collapsed.
  recoveryAmount = addRow(recoveryGroup, tr("Amount"), QString(), QString(), Amount, FIELD(detailRecoveryAmount),
                          tr("Detail Recovery Amount"),
                          QStringLiteral("Adjust amount of detail recovery\n- high values -> more details are "
                                         "recovered\n- low values  -> less details are recovered"));
  filterArea->addFlatGroupBox(main, 0);

  // 7. Edge Smoothing.
  edgeGroup = addGroup(main, tr("Edge Smoothing"),
                       QStringLiteral("Make edges look smoother (may also smooth some fine details).\nExpand to adjust "
                                      "strength of edge smoothing applied to individual frequency components"),
                       4, &d.edgeSmoothingOn);
  const char *const edgeIcons[3] = {"SmEdgesHF.png", "SmEdgesMF.png", "SmEdgesLF.png"};
  const char *const edgeExamples[3] = {"Example of smoothed high-frequency edges",
                                       "Example of smoothed medium-frequency edges",
                                       "Example of smoothed low-frequency edges"};
  for (int f = 0; f < 3; ++f)
    edgeSmoothing[f] = addRow(edgeGroup, tr(kFrequencyCaptions[f]), edgeIcons[f], edgeExamples[f], Amount,
                              ITEM(edgeSmoothingThresholds, f), tr(kFrequencyUndo[f]) + tr(" Edge Smoothing Threshold"),
                              QStringLiteral("Adjust strength of edge smoothing in ") + kFrequencyComponents[f] + kT5);
  filterArea->addFlatGroupBox(main, 0);

  // 8. Sharpening.
  sharpeningGroup = addGroup(
      main, tr("Sharpening"),
      QStringLiteral("Sharpen image after noise reduction. Expand to adjust sharpening parameters"), 8, &d.sharpeningOn);
  const char *const sharpenIcons[3] = {"HFSSImage.png", "MFSSImage.png", "LFSSImage.png"};
  const char *const sharpenExamples[3] = {"Example of sharpened high-frequency details",
                                          "Example of sharpened medium-frequency details",
                                          "Example of sharpened low-frequency details"};
  for (int f = 0; f < 3; ++f)
    sharpeningFrequency[f] = addRow(sharpeningGroup, tr(kFrequencyCaptions[f]), sharpenIcons[f], sharpenExamples[f],
                                    Sharpen, ITEM(sharpeningFrequencyAmounts, f),
                                    tr(kFrequencyUndo[f]) + tr(" Sharpening Amount"),
                                    QStringLiteral("Adjust amount of sharpening applied to ") +
                                        kFrequencyComponents[f] + kT6);
  sharpeningChannelsGroup = addGroup(
      sharpeningGroup, tr("Channels"),
      QStringLiteral("Adjust amount of sharpening applied to individual channel components"), 9, nullptr);
  const QString sharpenText = QStringLiteral("Adjust amount of sharpening applied to %1 channel component") + kT6;
  // As with the noise levels, the Cr and Cb rows are collected so that a gray source disables them
  // and leaves luminance alone.
  for (int c = 0; c < 3; ++c)
    sharpeningChannel[c] = addRow(sharpeningChannelsGroup, tr(kChannelCaptions[c]), kChannelIcons[c], QString(),
                                  Sharpen, ITEM(sharpeningChannelAmounts, c),
                                  tr(kChannelCaptions[c]) + tr(" Sharpening Amount"),
                                  sharpenText.arg(QLatin1String(kChannelCaptions[c])), false,
                                  c > 0 ? &sharpeningChromaRows : nullptr);
  filterArea->addCheckBox(sharpeningGroup, &preventOverSharpeningBox, nullptr, nullptr,
                          switchOf(d.preventOverSharpening), tr("Prevent Over-Sharpening"),
                          QStringLiteral("Use higher-quality halo-free sharpening method"), 0, 0);
  // The groups of the table, in byte order for the reader.
  std::sort(groupBytes.begin(), groupBytes.end(),
            [](const GroupByte &a, const GroupByte &b) { return a.index < b.index; });
}

// Makes one menu whose action codes are the viewer modes themselves, all in group 0.
// connectToEditorForm relies on this when it passes a chosen code straight to setViewerMode, and
// onIconLabelReleased when it hides entries by mode.
ActionsMenu *PreviewPageAdvancedSidePanel::makeViewerMenu(const QString &title,
                                                          const QList<QPair<int, QString>> &entries) {
  auto *menu = new ActionsMenu(filterArea);
  menu->setIconsVisibleInMenu(true);
  menu->addGroup(0, true);
  menu->addTitle(0, 0, title);
  for (const auto &entry : entries)
    menu->addAction(nullptr, entry.first, entry.second, entry.first == ViewerModeNormal, false,
                    viewerModeIconKey(entry.first) + QStringLiteral(".png"), 0, 0, {});
  return menu;
}

// Builds the four menus and then gives each collected icon its menu. All four offer Normal and
// Assist; they differ in the component views that suit the icon that was clicked.
void PreviewPageAdvancedSidePanel::buildViewerMenus() {
  const QString normal = tr("Normal");
  const QString assist = tr("Preview Assist");
  const QString ycrcb = tr("YCrCb - Luminance and Chrominance");
  frequencyMenu = makeViewerMenu(tr("Frequency Components"), {{ViewerModeYFreq, tr("Y Channel Frequencies")},
                                                              {ViewerModeCrFreq, tr("Cr Channel Frequencies")},
                                                              {ViewerModeCbFreq, tr("Cb Channel Frequencies")},
                                                              {ViewerModeNormal, normal},
                                                              {ViewerModeAssist, assist}});
  // A channel menu offers the frequency view of its own channel plus the combined YCrCb view,
  // whereas the frequency menu lists the frequency views of all three channels.
  luminanceMenu = makeViewerMenu(tr("Image Components"), {{ViewerModeYCrCb, ycrcb},
                                                          {ViewerModeYFreq, tr("Y Channel Frequency Components")},
                                                          {ViewerModeNormal, normal},
                                                          {ViewerModeAssist, assist}});
  crMenu = makeViewerMenu(tr("Image Components"), {{ViewerModeYCrCb, ycrcb},
                                                   {ViewerModeCrFreq, tr("Cr Channel Frequency Components")},
                                                   {ViewerModeNormal, normal},
                                                   {ViewerModeAssist, assist}});
  cbMenu = makeViewerMenu(tr("Image Components"), {{ViewerModeYCrCb, ycrcb},
                                                   {ViewerModeCbFreq, tr("Cb Channel Frequency Components")},
                                                   {ViewerModeNormal, normal},
                                                   {ViewerModeAssist, assist}});
  // The order must match the list numbers used in addRow, since m_menuIcons[i] is paired with
  // menus[i].
  ActionsMenu *menus[4] = {frequencyMenu, luminanceMenu, crMenu, cbMenu};
  for (int i = 0; i < 4; ++i)
    for (DoubleClickableLabel *label : m_menuIcons[i])
      iconMenus.insert(label, menus[i]);
}

// Runs the base's part first and tests page after it. Icon clicks are connected even when there is
// no page, but the menus are tied to a viewer mode only when there is one.
void PreviewPageAdvancedSidePanel::connectToEditorForm() {
  PreviewPageSidePanel::connectToEditorForm();
  for (VerticalScrollPanel *panel : {temporalScrollPanel, spatialScrollPanel, performanceScrollPanel})
    connect(panel->scrollArea, &SidePanelScrollArea::iconLabelReleased, this,
            &PreviewPageAdvancedSidePanel::onIconLabelReleased);
  if (page == nullptr)
    return;
  // Each menu is linked both ways: a mode change of the page moves the mark in the menu, and a
  // choice in the menu sets the page's mode. Because all four listen to the page, a choice made in
  // one menu also shows in the others.
  for (ActionsMenu *menu : {frequencyMenu, luminanceMenu, crMenu, cbMenu}) {
    // Through lambdas: straight, the layout would become the group index and the group the layout.
    connect(page, &CommonEditorPage::viewerModeChanged, menu,
            [menu](int mode, int) { menu->setCurrentAction(mode, 0); });
    // The lambda captures this local copy, so it keeps talking to the page it was connected for.
    // That page is also the receiver, so Qt drops the connection when the page is destroyed.
    CommonEditorPage *owner = page;
    connect(menu, &ActionsMenu::currentChanged, owner, [owner](int code, int) { owner->setViewerMode(code); });
    // The menu takes over the mode the page already has. The counter is raised around this one
    // call so that the synchronisation is not reported back to the page as a choice, and lowered
    // again so that later choices are.
    ++menu->signalBlockCount;
    menu->setCurrentAction(owner->viewerMode, 0);
    --menu->signalBlockCount;
  }
}

// False without a task or a source, so the chrominance controls stay enabled until a gray source
// is known.
bool PreviewPageAdvancedSidePanel::sourceIsGray() const {
  ZITask *current = task();
  return current != nullptr && current->source != nullptr && current->source->gray;
}

void PreviewPageAdvancedSidePanel::showSlider(FixedPosSlider *slider, float value) {
  slider->setFloatValue(value);
}

// Puts back the value the record holds for one slider, found by comparing pointers in
// boundSliders. A slider without an entry there is left as it is.
void PreviewPageAdvancedSidePanel::showSliderAt(const UserFilterParameters &params, FixedPosSlider *slider) {
  for (const BoundSlider &bound : boundSliders)
    if (bound.slider == slider) {
      slider->setFloatValue(*floatIn(params, bound.offset));
      return;
    }
}

// Loads the record into the controls; controlsToParams is the way back. The loading happens only
// when the data changed, while the base's handling and the tuning state at the end run for every
// notice, including a mere change of name.
void PreviewPageAdvancedSidePanel::onPresetChanged(ZITask *task, Bool dataChanged, Bool nameChanged,
                                                   Bool loadedFromFile, Bool changedFlagChanged) {
  if (dataChanged) {
    // Setting the controls must not be taken for user edits and written back half loaded. The
    // inner braces end the ProgrammaticChange guard before updating is cleared.
    updating = true;
    {
      SidePanelScrollArea::ProgrammaticChange quiet(filterArea);
      const UserFilterParameters &p = currentParams();
      // A record that meets the reference condition is displayed with the values of
      // referenceFilterParameters. The quality mode, the overall level, the group states and the
      // tab still come from the record itself, so p and q are not interchangeable below.
      const UserFilterParameters &q = p.meetsReferenceCondition() ? referenceFilterParameters : p;
      qualityButton->setCurrentAction(effectiveQualityMode(p));
      tuningGroup->setChecked(q.tuningAssistOn != 0);
      // Every slider from Q first; the exceptions follow.
      for (const BoundSlider &bound : boundSliders)
        bound.slider->setFloatValue(*floatIn(q, bound.offset));
      // While tuning, the reduction sliders show temporary amounts. With a tuning amount of 0.6
      // and stored channel amounts of 1.0, 0.8 and 0.8, the three channel sliders show 0.6 and the
      // five frequency sliders 1.0. The stored values are untouched, and controlsToParams takes
      // care not to overwrite them.
      if (q.tuningAssistOn != 0) {
        for (FixedPosSlider *slider : channelReduction)
          slider->setFloatValue(q.tuningAssistAmount);
        for (FixedPosSlider *slider : frequencyReduction)
          slider->setFloatValue(1.0f);
      }
      // Has to follow the loop, which set this slider from the raw field of q. The effective level
      // is taken from p because this slider stays meaningful, and is written back, even under the
      // reference condition.
      overallLevel->setFloatValue(p.effectiveOverallLevel());
      artifactGroup->setChecked(q.artifactRemovalOn != 0);
      edgeGroup->setChecked(q.edgeSmoothingOn != 0);
      // Detail recovery can be switched only in the highest mode. With qualityMode 1 and
      // detailRecoveryOn 1 the switch is locked and shows off, yet the stored 1 survives and
      // reappears when the mode goes back to 2.
      recoveryGroup->setSwitchAllowed(q.qualityMode > 1);
      recoveryGroup->setChecked(q.qualityMode >= 2 && q.detailRecoveryOn != 0);
      recoveryNoteContainer->setContentHeight(q.qualityMode <= 1 ? recoveryNoteLabel->height() : 0);
      sharpeningGroup->setChecked(q.sharpeningOn != 0);
      preventOverSharpeningBox->setChecked(q.preventOverSharpening != 0);
      paramsToGroupStates(p);
      selectTabOfPreset(p);
    }
    updating = false;
  }
  // The base's reset stops a running measurement and hands the benchmark the record: only then may its
  // parameters be read for the description.
  PreviewPageSidePanel::onPresetChanged(task, dataChanged, nameChanged, loadedFromFile, changedFlagChanged);
  if (dataChanged)
    showPerformanceText(false);
  // Taken from the control, not the record, so it is also right when the loading above was
  // skipped.
  const bool tuning = tuningGroup->isChecked();
  setTuningHighlight(tuning, false);
  // During tuning the second tab is closed off, and below it the reduction and sharpening contents
  // as well, since the reduction sliders then hold temporary amounts.
  filterSettingsTabs->setTabEnabled(1, !tuning);
  for (SidePanelGroupBox *group : {static_cast<SidePanelGroupBox *>(reductionGroup),
                                   static_cast<SidePanelGroupBox *>(sharpeningGroup)})
    group->setContentsEnabled(tuningGroup, !tuning, true);
}

// Writes the controls into params and returns whether any value differed. Each setter compares
// first and raises the flag on a difference, so a call with unchanged controls returns false.
// Collapsed states are not handled here but in groupStatesToParams.
bool PreviewPageAdvancedSidePanel::controlsToParams(UserFilterParameters &params) {
  bool changed = false;
  auto write = [&params, &changed](FixedPosSlider *slider, size_t offset) {
    setFloatIfChanged(floatAt(params, offset), changed, slider->floatValue());
  };
  // Finds each slider's offset through boundSliders. A slider that was never entered there is
  // skipped without notice, so new sliders must be created with addRow or registered by hand.
  auto writeAll = [&](FixedPosSlider *const *sliders, int count) {
    for (int i = 0; i < count; ++i)
      for (const BoundSlider &bound : boundSliders)
        if (bound.slider == sliders[i])
          write(bound.slider, bound.offset);
  };
  // Under the reference condition the controls show the reference record. Writing them back would
  // replace the user's own settings with it, so everything but the overall level is left out.
  if (!params.meetsReferenceCondition()) {
    // Read before the field is overwritten: the recovery switch below must be judged by the mode
    // it was displayed for, not by the newly chosen one.
    const int32_t qOld = params.qualityMode;
    const int32_t qNew = qualityButton->currentAction(0);
    setByteIfChanged(params.noiseReductionOn, mainContainer->isChecked() ? 1 : 0, changed);
    setIntIfChanged(params.qualityMode, qNew, changed);
    // A flag of its own tells whether tuning was toggled in this very call. When it is switched
    // off, tuningAssistOn is already 0 here, but the reduction sliders still show the temporary
    // amounts until the next load. Testing the field alone would store those amounts.
    bool tuningChanged = false;
    setByteIfChanged(params.tuningAssistOn, tuningGroup->isChecked() ? 1 : 0, tuningChanged);
    changed = changed || tuningChanged;
    write(tuningAmount, FIELD(tuningAssistAmount));
    // While tuning the sliders show temporary amounts: the stored ones stay.
    if (!tuningChanged && params.tuningAssistOn == 0) {
      writeAll(channelReduction, 3);
      writeAll(frequencyReduction, 5);
    }
    // Noise levels are written even while tuning, because their sliders keep showing the stored
    // values and adjusting them is what tuning is for.
    writeAll(channelLevel, 3);
    writeAll(frequencyLevel, 5);
    setByteIfChanged(params.artifactRemovalOn, artifactGroup->isChecked() ? 1 : 0, changed);
    write(dotsThreshold, ITEM(artifactRemovalThresholds, 0));
    write(linesThreshold, ITEM(artifactRemovalThresholds, 1));
    writeAll(frequencyArtifact, 3);
    setByteIfChanged(params.edgeSmoothingOn, edgeGroup->isChecked() ? 1 : 0, changed);
    writeAll(edgeSmoothing, 3);
    // Below the highest mode the switch shows off whatever is stored, so writing it would erase
    // the user's choice. Going from 1 to 2 therefore skips the write, and the next load shows the
    // stored switch again. Going from 2 to 1 still writes, since the switch was real until now.
    if (qOld > 1) {
      setByteIfChanged(params.detailRecoveryOn, recoveryGroup->isChecked() ? 1 : 0, changed);
      if (qNew <= 1 && qOld == 2) {
        // Leaving Highest: the group shows off and the stored switch stays.
        const bool wasUpdating = updating;
        // Unlocking and clearing the switch comes after its value was stored. The former value of
        // updating is put back instead of false, so a surrounding update stays in force.
        updating = true;
        {
          SidePanelScrollArea::ProgrammaticChange quiet(filterArea);
          recoveryGroup->setSwitchAllowed(false);
          recoveryGroup->setChecked(false);
        }
        updating = wasUpdating;
      }
    }
    // The recovery amounts are written in every quality mode: unlike the switch, their sliders
    // show the stored values even when greyed.
    write(recoveryAmount, FIELD(detailRecoveryAmount));
    write(sensitivity, FIELD(detailRecoverySensitivity));
    writeAll(frequencySensitivity, 3);
    setByteIfChanged(params.sharpeningOn, sharpeningGroup->isChecked() ? 1 : 0, changed);
    setByteIfChanged(params.preventOverSharpening, preventOverSharpeningBox->isChecked() ? 1 : 0, changed);
    writeAll(sharpeningChannel, 3);
    writeAll(sharpeningFrequency, 3);
  }
  // Outside the condition, so the overall level remains adjustable for a record that meets the
  // reference condition.
  write(overallLevel, FIELD(overallNoiseLevel));
  return changed;
}

// A byte of 1 means collapsed. All registered groups are written at once, so this must not run
// while only some of them have been set from the record.
void PreviewPageAdvancedSidePanel::groupStatesToParams(UserFilterParameters &params) {
  for (const GroupByte &entry : groupBytes)
    params.panelStates[entry.index] = entry.group->isCollapsed() ? 1 : 0;
  // No group has index 7; it gets a fixed value so that the saved bytes do not depend on what was
  // there before.
  params.panelStates[7] = 1;
  params.panelStatesValid = 1;
}

// Any non-zero byte collapses its group, and byte 7 is ignored. Both callers set updating first,
// because collapsing a group could otherwise write the states back midway.
void PreviewPageAdvancedSidePanel::paramsToGroupStates(const UserFilterParameters &params) {
  for (const GroupByte &entry : groupBytes)
    entry.group->setCollapsed(params.panelStates[entry.index] != 0);
}

// Combines the base's state with two conditions of this panel: gray sources disable the
// chrominance controls, and modes below the highest disable detail recovery.
void PreviewPageAdvancedSidePanel::updateControlsState() {
  PreviewPageSidePanel::updateControlsState();
  const bool gray = sourceIsGray();
  levelGroup->setControlsEnabled(levelChromaRows, this, !gray);
  chrominanceGroup->setContentsEnabled(this, !gray);
  // Asks the button, not the record, so the group follows the mode on display.
  const bool highest = qualityButton->currentAction(0) == 2;
  // Must come before the two calls for the note, which lies inside this group and would be greyed
  // with it if the order were reversed.
  recoveryGroup->setContentsEnabled(this, highest, true);
  // The note explains the greyed group: it never shows greyed itself.
  recoveryNoteContainer->setContentsEnabled(this, true);
  recoveryNoteLabel->setEnabled(true);
  sharpeningChannelsGroup->setControlsEnabled(sharpeningChromaRows, this, !gray);
}

// Opens the menu assigned to the clicked icon, adjusted to the current source. Icons without an
// entry in iconMenus, such as those of the very low frequencies, do nothing. The choice itself
// travels through the connections made in connectToEditorForm.
void PreviewPageAdvancedSidePanel::onIconLabelReleased(DoubleClickableLabel *label, QMouseEvent *event) {
  if (label == nullptr || event == nullptr)
    return;
  ActionsMenu *menu = iconMenus.value(label);
  if (menu == nullptr)
    return;
  ZITask *current = task();
  // Colour is assumed until a source with pixels says otherwise, so without an image the menus
  // keep their full set of entries.
  bool colour = true;
  if (current != nullptr && current->source != nullptr && current->source->hasPixels)
    colour = !current->source->gray;
  // For a gray source the frequency menu loses its Cr and Cb entries and a channel menu its YCrCb
  // entry. The visibility is set on every opening, so entries hidden for one source come back for
  // the next.
  if (menu == frequencyMenu)
    menu->setActionsVisible({{ViewerModeCrFreq, 0}, {ViewerModeCbFreq, 0}}, colour);
  else
    menu->setActionsVisible({{ViewerModeYCrCb, 0}}, colour);
  // The event position is relative to the label, so it is mapped to the screen to open the menu
  // under the pointer.
  menu->popup(label->mapToGlobal(event->localPos().toPoint()));
}

// Goes to the same second tab that onPresetChanged disables during tuning.
void PreviewPageAdvancedSidePanel::onQualityLinkActivated() {
  filterSettingsTabs->setCurrentIndex(1);
}

void PreviewPageAdvancedSidePanel::onEditorModeChanged() {
  // The record already holds the states shown: written back group by group, the groups not yet set would
  // overwrite the record's bytes for them with what they showed before.
  const bool wasUpdating = updating;
  updating = true;
  // Only the group states and the tab are reloaded; slider values do not depend on the editor
  // mode.
  const UserFilterParameters &params = currentParams();
  paramsToGroupStates(params);
  selectTabOfPreset(params);
  updating = wasUpdating;
}

void PreviewPageAdvancedSidePanel::onOptionsChanged() {
  PreviewPageSidePanel::onOptionsChanged();
  showPerformanceText(false);
}

// The accent colour may differ in the new style, so the highlight is forced: without that, a
// highlight already on would keep the tab title's old colour.
void PreviewPageAdvancedSidePanel::onStylistStyleChanged() {
  PreviewPageSidePanel::onStylistStyleChanged();
  setTuningHighlight(currentParams().tuningAssistOn != 0, true);
}

// Colours the groups that matter during tuning and the title of the first tab. The group colours
// are set on each call, the style sheet only when the state flips or force is set. Without a
// stylist the panel's own palette supplies the colour.
void PreviewPageAdvancedSidePanel::setTuningHighlight(bool on, bool force) {
  QPalette palette = this->palette();
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    stylist->applyAccentLabelPalette(palette);
  // The reduction and sharpening groups are not in this list; onPresetChanged disables their
  // contents during tuning.
  for (SidePanelGroupBox *group : {static_cast<SidePanelGroupBox *>(qualityContainer),
                                   static_cast<SidePanelGroupBox *>(tuningGroup),
                                   static_cast<SidePanelGroupBox *>(levelGroup),
                                   static_cast<SidePanelGroupBox *>(artifactGroup),
                                   static_cast<SidePanelGroupBox *>(recoveryGroup),
                                   static_cast<SidePanelGroupBox *>(edgeGroup)}) {
    if (group == nullptr)
      continue;
    // A forced call removes the old colours before the new palette is applied.
    if (force)
      group->resetTextColors();
    if (on)
      group->applyTextColors(palette);
    else
      group->resetTextColors();
  }
  // With on true and the flag false the style sheet is set; a second such call matches neither
  // branch and leaves it alone. This spares the tab widget a restyling at every preset change.
  if (on && (!tuningHighlightApplied || force)) {
    filterSettingsTabs->setStyleSheet(
        QStringLiteral("QTabBar::tab:first{ color: %1; }")
            .arg(ApplicationStylist::rgbString(palette.color(QPalette::Active, QPalette::WindowText))));
    tuningHighlightApplied = true;
  } else if (!on && (tuningHighlightApplied || force)) {
    // The rule is replaced by an empty one, so the first tab falls back to its ordinary colour.
    filterSettingsTabs->setStyleSheet(QStringLiteral("QTabBar::tab:first{ }"));
    tuningHighlightApplied = false;
  }
}
