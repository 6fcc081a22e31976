/*
 * Builds a scroll panel with three top-level groups and binds their rows to fields of the preset
 * record held in the same object. A group has to be created before its rows, because the call
 * fills the pointer that the rows then take as their parent, and the call order gives the order
 * down the panel. After the last row the two switched groups are set from the record, and only
 * then do the defaults notification and the drag filter follow.
 */
#include "tests/ui/widgets/SidePanelDemo.h"

#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"

#include <QWidget>

SidePanelDemo::SidePanelDemo(QWidget *parent, int height) {
  area = new SidePanelScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content column is 276 wide, so the panel comes to the 300 the header promises.
  area->resize(SidePanelScrollArea::kContentWidth + 24, height);
  content = new QWidget;
  content->setFixedWidth(SidePanelScrollArea::kContentWidth);
  area->setContentWidget(content);
  const int groupOptions = SidePanelScrollArea::BoldTitle | SidePanelScrollArea::Collapsible |
                           SidePanelScrollArea::ShowIcon | SidePanelScrollArea::WithGroupReset;
  // The record's switches are bytes.
  const auto sw = [](uint8_t &field) { return reinterpret_cast<const bool *>(&field); };

  area->addCollapsibleGroupBox(content, &noise, "Noise level", "How strong the noise is", groupOptions, nullptr, 0);
  // The title-line slider sits in a group without a switch: the switch column would cover its value.
  area->addSlider(noise, nullptr, "", "", &titleSlider, 0, 2, "Strength of the whole group", 0, 100, 1, 10,
                  &params.frequencyReductionAmounts[0], "Noise reduction", nullptr, "");
  area->addIconSlider(noise, nullptr, "Overall", nullptr, 0, 2, "", "", &overall, "All frequencies", 0, 100, 1, 10,
                      &params.overallNoiseLevel, "Overall noise level", nullptr, "", 0, 0, false);
  // The parent is noise, not content, which nests the group; the quality button and the note added
  // to noise later land below it.
  area->addCollapsibleGroupBox(noise, &frequencies, "Frequencies", "", groupOptions, nullptr, 0);
  const char *icons[] = {"HFImage.png", "MFImage.png", "LFImage.png"};
  const char *names[] = {"High", "Mid", "Low"};
  // One index picks the name, the icon and the record field, so the arrays must keep the field's
  // order: 0 is High, 2 is Low.
  for (int i = 0; i < 3; ++i)
    area->addIconSlider(frequencies, nullptr, names[i], nullptr, 0, 2, icons[i], names[i], nullptr, "", 0, 100, 1,
                        10, &params.frequencyNoiseLevels[i], QString(names[i]) + " frequency level", nullptr, "", 0,
                        0, false);
  // The choice reaches the record through the translator, which is built on the address of
  // params.qualityMode.
  area->addMenuButtonChoice(noise, "Quality", "How thorough the filter is", &quality, nullptr,
                            {"Fast", "Normal", "Best"}, nullptr, 3, &qualityTranslator, "Quality", 0, 0);
  area->addPictureLabel(noise, nullptr, "Levels above 60% soften\nfine textures.", "GroupNotCollapsible.png", 2, 0);

  area->addCollapsibleGroupBox(content, &artifacts, "Remove artifacts", "",
                               groupOptions | SidePanelScrollArea::WithCheckBox, sw(params.artifactRemovalOn), 0);
  area->addIconSlider(artifacts, nullptr, "Dots", nullptr, 0, 3, "SpeckDot.png", "Dots", nullptr, "", 0, 100, 1, 10,
                      &params.artifactRemovalThresholds[0], "Dots", nullptr, "", 0, 0, true);
  area->addIconSlider(artifacts, nullptr, "Lines", nullptr, 0, 3, "SpeckLine.png", "Lines", nullptr, "", 0, 100, 1,
                      10, &params.artifactRemovalThresholds[1], "Lines", nullptr, "", 0, 0, true);
  area->addFlatGroupBox(artifacts, 0);
  // The Edges row goes in here; the disabled-colour test looks it up in this container as its
  // sample of an enabled caption.
  area->addContainerGroupBox(artifacts, &container, "", 0, true, false);
  area->addIconSlider(container, nullptr, "Edges", nullptr, 0, 1, "", "", nullptr, "", 0, 100, 1, 10,
                      &params.edgeSmoothingThresholds[0], "Smooth edges", nullptr, "", 0, 0, false);

  area->addCollapsibleGroupBox(content, &tuning, "Sharpening", "",
                               groupOptions | SidePanelScrollArea::WithTuningToggle, sw(params.sharpeningOn), 0);
  area->addIconSlider(tuning, nullptr, "Amount", nullptr, 0, 1, "", "", nullptr, "", 0, 100, 1, 10,
                      &params.sharpeningFrequencyAmounts[0], "Sharpening", nullptr, "", 0, 0, false);
  area->addCheckBox(tuning, &preventOverSharpening, nullptr, nullptr, sw(params.preventOverSharpening),
                    "Prevent over-sharpening", "", 0, 0);
  {
    // The owner brings the switches into line with the record.
    SidePanelScrollArea::ProgrammaticChange quiet(area);
    artifacts->setChecked(SidePanelScrollArea::readSwitch(sw(params.artifactRemovalOn)));
    tuning->setChecked(SidePanelScrollArea::readSwitch(sw(params.sharpeningOn)));
  }
  // The guard has ended with its block, and the group switches already match the record when this
  // runs.
  area->onDefaultsChanged();
  area->installDragFilter();
}
