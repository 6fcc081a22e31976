/*
 * Builds a column of setting rows inside nested group boxes at fixed pixel positions and offers a
 * reset button wherever a control differs from its reference value. The add functions place a row
 * at the container's next free top, grow the container and its ancestors, and register the
 * controls in hash tables, so setContentWidget has to come before them. A change in a control
 * updates its value text, the undo and redo texts and the reset buttons up the parent chain, and
 * is then passed on as a signal. Resets read the references again and push them into the controls,
 * whose signals take that same path. References are held as pointers, so whoever owns the values
 * must keep them alive and call onDefaultsChanged after altering them.
 */
#include "ui/widgets/SidePanelScrollArea.h"

#include "host/core/ZoltImageOptions.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/EditableLabel.h"
#include "ui/widgets/Labels.h"
#include "ui/widgets/Lines.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/Sliders.h"
#include "ui/widgets/WindowUtilities.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QQueue>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstring>

// Lets a group pointer be stored in a QVariant. The constructor also registers the type by name,
// which queued signal connections need to copy such an argument.
Q_DECLARE_METATYPE(SidePanelGroupBox *)

namespace {

// Pixels left above a new group, row or separator line. The first entry of an empty container is
// placed without this gap.
constexpr int kGroupGap = 3;
constexpr int kSliderGap = 2;
constexpr int kSeparatorGap = 4;

// Copies the raw bits instead of converting the number: 1.0f gives 0x3F800000, not 1. Unlike a
// float comparison, the bits tell 0.0 from -0.0 and let a NaN equal itself. The memcpy avoids
// reading a float through an integer pointer, which C++ leaves undefined.
uint32_t floatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A FixedPosSlider keeps a held state of its own besides Qt's isSliderDown, so either one counts
// as held. The cast gives null for other slider classes, and those are judged by isSliderDown
// alone. The slider itself must not be null.
bool isHeld(const PreciseSlider *slider) {
  auto *fixed = qobject_cast<const FixedPosSlider *>(slider);
  return slider->isSliderDown() || (fixed != nullptr && fixed->isHeld());
}

} // namespace

// Goes through readSwitch, so a stored byte of 2 still gives 1 and a null field gives 0. The
// result can then be compared directly with a toggle button's state.
template <> int ParamTranslator<bool>::value() const { return SidePanelScrollArea::readSwitch(m_field) ? 1 : 0; }
// The field is read anew at each call, so a translator follows later changes of the value it
// points to. A null field reads as 0, the first entry of a choice.
template <> int ParamTranslator<int>::value() const { return m_field != nullptr ? *m_field : 0; }

// The change text is used unaltered after the verb: "reset Contrast" becomes "Undo reset Contrast"
// and "Redo reset Contrast".
void undoRedoTexts(const QString &change, QString &undo, QString &redo) {
  undo = "Undo " + change;
  redo = "Redo " + change;
}

SidePanelScrollArea::SidePanelScrollArea(QWidget *parent) : DraggableScrollArea(parent) {
  qRegisterMetaType<SidePanelGroupBox *>("SidePanelGroupBox*");
  registerDoubleClickableLabelPtrMetaType();
  // Actions are children of the area and not of a menu, so they and their connections outlive each
  // menu that buildContextMenu throws away. An empty icon name leaves the action without an icon.
  const auto action = [this](const QString &icon, const QString &text) {
    auto *a = new QAction(text, this);
    if (!icon.isEmpty())
      a->setIcon(DPICapable::loadIcon(icon));
    return a;
  };
  m_expandAll = action("ExpandAll.png", "Expand all groups");
  m_expandAllChanged = action("ExpandAll.png", "Expand all changed groups");
  m_collapseAll = action("CollapseAll.png", "Collapse all groups");
  m_expandSubgroups = action("", "Expand subgroups");
  m_collapseSubgroups = action("", "Collapse subgroups");
  m_resetGroup = action("PresetResetPartialGroup.png", "Reset changes in this group");
  m_resetAll = action("Trash.png", "Reset all filter settings");
  m_saveAsDefault = action("", "Save current settings as default preset...");
  m_resetDefaultToProgram = action("", "Reset default preset to program's default");
  m_changeDefaultOptions = action("", "Change default preset options...");
  connect(m_expandAll, &QAction::triggered, this, &SidePanelScrollArea::expandAll);
  connect(m_expandAllChanged, &QAction::triggered, this, &SidePanelScrollArea::expandChangedGroups);
  connect(m_collapseAll, &QAction::triggered, this, &SidePanelScrollArea::collapseAll);
  connect(m_expandSubgroups, &QAction::triggered, this, &SidePanelScrollArea::onExpandChildrenTriggered);
  connect(m_collapseSubgroups, &QAction::triggered, this, &SidePanelScrollArea::onCollapseChildrenTriggered);
  connect(m_resetGroup, &QAction::triggered, this, &SidePanelScrollArea::onResetChildrenTriggered);
  connect(m_resetAll, &QAction::triggered, this, &SidePanelScrollArea::resetAllFilterSettingsRequested);
  connect(m_saveAsDefault, &QAction::triggered, this, &SidePanelScrollArea::saveAsDefaultRequested);
  connect(m_resetDefaultToProgram, &QAction::triggered, this, &SidePanelScrollArea::resetToProgramDefaultRequested);
  connect(m_changeDefaultOptions, &QAction::triggered, this, &SidePanelScrollArea::changePresetOptionsRequested);
  // The order here is the order in the menu. Later rebuilds copy it from the menu in use, so this
  // list is written down once.
  buildContextMenu({m_expandAll, m_expandAllChanged, m_collapseAll, nullptr, m_expandSubgroups, m_collapseSubgroups,
                    nullptr, m_resetGroup, m_resetAll, nullptr, m_saveAsDefault, m_resetDefaultToProgram,
                    m_changeDefaultOptions});
  // Without a stylist there are no style changes to follow, and createResetButton then treats the
  // look as the system style.
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &SidePanelScrollArea::onStylistStyleChanged);
}

void SidePanelScrollArea::buildContextMenu(const QList<QAction *> &actions) {
  // A new menu takes the look's style; the actions stay, a null entry is a separator.
  auto *menu = new StyledMenu(this);
  menu->setMenuIconSize(13);
  for (QAction *a : actions) {
    if (a == nullptr)
      menu->addSeparator();
    else
      menu->addAction(a);
  }
  // The old menu may still be handling the event that led here, so its deletion is left to the
  // event loop. It takes its separators with it, while the actions belong to the area and remain.
  if (m_contextMenu != nullptr)
    m_contextMenu->deleteLater();
  m_contextMenu = menu;
}

// Frees the bool translators made in addCollapsibleGroupBox. The int translators handed to
// addMenuButtonChoice are not in this list and stay with their owner.
SidePanelScrollArea::~SidePanelScrollArea() { qDeleteAll(m_ownedTranslators); }

void SidePanelScrollArea::lastUndoRedoTexts(QString &undo, QString &redo) const {
  undo = m_undoText;
  redo = m_redoText;
}

// The keys of m_valueLabels are the sliders made by addSliderRow, which makes the table serve as
// the list of sliders as well.
bool SidePanelScrollArea::isSliderDragged() const {
  for (auto it = m_valueLabels.cbegin(); it != m_valueLabels.cend(); ++it)
    if (isHeld(it.key()))
      return true;
  return false;
}

// Returns the serial of the first slider found held, or 0 when there is none. Only the slider's
// own isHeld is asked here, not isSliderDown as in the helper isHeld.
uint64_t SidePanelScrollArea::heldGesture() const {
  for (auto it = m_valueLabels.cbegin(); it != m_valueLabels.cend(); ++it)
    if (it.key()->isHeld())
      return it.key()->holdSerial();
  return 0;
}

// While the depth is above 0 the texts stay as they are. A reset writes its own texts first and
// then sets controls whose signals arrive here too; without the check the last control touched
// would replace "reset ..." with its own change.
void SidePanelScrollArea::setChangeCaption(const QString &change) {
  if (m_programmaticChangeDepth > 0)
    return;
  undoRedoTexts(change, m_undoText, m_redoText);
}

// A null reference reads as off. Check boxes rely on this, because they are registered even
// without a reference and are then compared with the unchecked state.
bool SidePanelScrollArea::readSwitch(const bool *reference) {
  if (reference == nullptr)
    return false;
  // Read the byte: a preset file may hold any value there, and a bool holding 2 is undefined to load.
  unsigned char byte = 0;
  std::memcpy(&byte, reference, 1);
  return byte != 0;
}

// Makes the widget the outermost container. QScrollArea::setWidget takes ownership and deletes the
// widget it held before, so the old entry is removed from the table while its pointer is still
// valid. The new widget must not be null.
void SidePanelScrollArea::setContentWidget(QWidget *widget) {
  if (QWidget *previous = this->widget())
    m_containers.remove(previous);
  setWidget(widget);
  m_containers.insert(widget, ContainerInfo{});
  // The height starts at 0 and is then the sum of what growContainer adds. Any other starting
  // height would leave that much empty space below the last row.
  widget->setFixedHeight(0);
  setAutoFillBackground(false);
  // After setWidget the parent of the content is the viewport. Neither of them, nor the area, may
  // fill its background, or it would cover what lies behind the column.
  if (QWidget *viewportWidget = widget->parentWidget())
    viewportWidget->setAutoFillBackground(false);
  widget->setAutoFillBackground(false);
}

// With nextTop 40, spacing 2 and gap 3 the row starts at 45, or at 42 when the container is still
// empty.
int SidePanelScrollArea::rowTop(QWidget *container, int spacing, int gap) const {
  const ContainerInfo c = info(container);
  return c.nextTop + spacing + (c.empty ? 0 : gap);
}

// Adds the height to the container and to each registered ancestor. A row of 22 in a group 27 high
// makes the group 49 high, and the content around it also grows by 22. No sibling is moved here:
// rows added later start lower because nextTop has risen. A negative height shrinks the chain in
// the same way.
void SidePanelScrollArea::growContainer(QWidget *container, int height) {
  // The membership test comes before operator[], which would otherwise insert an entry for the
  // viewport. It also ends the walk there.
  for (QWidget *w = container; w != nullptr && m_containers.contains(w); w = w->parentWidget()) {
    ContainerInfo &c = m_containers[w];
    w->setFixedHeight(w->height() + height);
    c.nextTop += height;
    c.empty = false;
  }
}

// Call it once the group has its first size: nextTop starts at the current height, so the first
// row lands below the header. The signals are connected here, after sizing, so that setting the
// first size does not reach onHeightChanged.
void SidePanelScrollArea::registerGroup(SidePanelGroupBox *group, bool indentChildren, int indentation) {
  ContainerInfo c;
  c.nextTop = group->height();
  c.indentChildren = indentChildren;
  c.indentation = indentation;
  m_containers.insert(group, c);
  connect(group, &SidePanelGroupBox::heightChanged, this, &SidePanelScrollArea::onHeightChanged);
  connect(group, &SidePanelGroupBox::controlEnableStateChanged, this, &SidePanelScrollArea::updateResetButtonState);
  connect(group, &SidePanelGroupBox::contextMenuRequested, this, &SidePanelScrollArea::onGroupBoxContextMenuRequested);
}

// Adds a group with a header, which may carry a switch and a reset button. Indentation is counted
// from the left edge of the whole column, not from the parent, so nested levels add up and the
// rows inside can subtract it to stay in line.
void SidePanelScrollArea::addCollapsibleGroupBox(QWidget *parent, CollapsibleGroupBox **groupBox,
                                                 const QString &title, const QString &toolTip, int options,
                                                 const bool *reference, int spacing) {
  const ContainerInfo p = info(parent);
  const int indentation = p.indentChildren ? p.indentation + kGroupIndent : p.indentation;
  auto *group = new CollapsibleGroupBox(parent, options & BoldTitle, options & Collapsible, options & WithCheckBox,
                                        options & WithTuningToggle, options & ShowIcon);
  group->setTitle(title);
  group->setTitleToolTip(toolTip);
  group->setSwitchRightMargin(21);
  const int gap = p.empty ? 0 : kGroupGap;
  // The width shrinks by the full indentation, which keeps the right edges of nested groups
  // aligned. The 3 extra pixels are part of the group's height, so its first row starts below
  // them.
  group->setFixedSize(kContentWidth - indentation, group->collapsedHeight() + 3);
  // move takes parent coordinates, hence the difference of the two indentations. With the parent
  // at 10 and the group at 20, x is 10 although the group sits 20 from the column's edge.
  group->move(indentation - p.indentation, p.nextTop + spacing + gap);
  // The button's x comes from the group's width, so it can be created only after setFixedSize.
  if (options & WithGroupReset)
    createResetButton(group, group, group->headerWidgetTop(17), false);
  // The switch is compared with the reference and reset to it; the owner sets its first state.
  if (ToggleButton *toggle = group->toggleButton()) {
    auto *translator = new ParamTranslator<bool>(reference);
    m_ownedTranslators << translator;
    m_toggleTranslators.insert(toggle, translator);
    // Marks the switch as covered by the group: it gets no reset button of its own, its change
    // counts as the group's own, and the group's button resets it. The check box below is treated
    // alike.
    m_coveredBy.insert(toggle, group);
    connect(group, &SidePanelGroupBox::toggled, this, &SidePanelScrollArea::onGroupBoxToggled);
  } else if (QCheckBox *box = group->checkBox()) {
    m_checkBoxReferences.insert(box, reference);
    m_coveredBy.insert(box, group);
    connect(group, &SidePanelGroupBox::toggled, this, &SidePanelScrollArea::onGroupBoxToggled);
  }
  // The height now includes the header, so the parent's nextTop ends up just below the new group.
  // Rows put into the group later raise it further through growContainer.
  growContainer(parent, gap + spacing + group->height());
  registerGroup(group, true, indentation);
  connect(group, &CollapsibleGroupBox::collapsedStateChanged, this, &SidePanelScrollArea::onCollapsedStateChanged);
  if (groupBox != nullptr)
    *groupBox = group;
}

// Adds a group without title, switch or reset button that serves to hold rows together. Having no
// button of its own, it ends the upward walk of updateResetButtonState.
void SidePanelScrollArea::addContainerGroupBox(QWidget *parent, ContainerGroupBox **container,
                                               const QString &toolTip, int spacing, bool indentChildren,
                                               bool indentSelf) {
  const ContainerInfo p = info(parent);
  // Three conditions must hold before the group moves right: the parent indents its children, and
  // the caller asks for both the children and the group itself to be indented. Otherwise it keeps
  // the parent's indentation and x becomes 0.
  const bool indent = p.indentChildren && indentChildren && indentSelf;
  const int indentation = indent ? p.indentation + kGroupIndent : p.indentation;
  auto *group = new ContainerGroupBox(parent);
  group->setToolTip(toolTip);
  const int gap = p.empty ? 0 : kGroupGap;
  // Starts 1 pixel high, so the parent grows by 1 now and by the rows as they are added.
  group->setFixedSize(kContentWidth - indentation, 1);
  group->move(indentation - p.indentation, p.nextTop + spacing + gap);
  growContainer(parent, gap + spacing + 1);
  registerGroup(group, indentChildren, indentation);
  if (container != nullptr)
    *container = group;
}

void SidePanelScrollArea::addIconSlider(QWidget *parent, QLabel **captionLabel, const QString &caption,
                                        DoubleClickableLabel **iconLabel, float floatMinimum, float floatMaximum,
                                        const QString &iconName, const QString &iconToolTip,
                                        FixedPosSlider **slider, const QString &toolTip, int minimum, int maximum,
                                        int step, int pageStep, const float *reference, const QString &name,
                                        EditableLabel **valueLabel, const QString &valueToolTip, int spacing,
                                        int captionXOffset, bool showZeroAsOff) {
  addSliderRow(false, parent, captionLabel, caption, iconLabel, floatMinimum, floatMaximum, iconName, iconToolTip,
               slider, toolTip, minimum, maximum, step, pageStep, reference, name, valueLabel, valueToolTip, spacing,
               captionXOffset, showZeroAsOff);
}

// Puts the slider into the group's header line. It has no caption or spacing, and a minimum of 0
// is shown as off.
void SidePanelScrollArea::addSlider(QWidget *parent, DoubleClickableLabel **iconLabel, const QString &iconName,
                                    const QString &iconToolTip, FixedPosSlider **slider, float floatMinimum,
                                    float floatMaximum, const QString &toolTip, int minimum, int maximum, int step,
                                    int pageStep, const float *reference, const QString &name,
                                    EditableLabel **valueLabel, const QString &valueToolTip) {
  addSliderRow(true, parent, nullptr, QString(), iconLabel, floatMinimum, floatMaximum, iconName, iconToolTip, slider,
               toolTip, minimum, maximum, step, pageStep, reference, name, valueLabel, valueToolTip, 0, 0, true);
}

// Builds a slider, its value label and optionally a caption and an icon. A normal row takes up
// height and gets a reset button; a title line shares the header of the parent group, takes no
// height and is covered by that group's button.
void SidePanelScrollArea::addSliderRow(bool titleLine, QWidget *parent, QLabel **captionLabel,
                                       const QString &caption, DoubleClickableLabel **iconLabel, float floatMinimum,
                                       float floatMaximum, const QString &iconName, const QString &iconToolTip,
                                       FixedPosSlider **slider, const QString &toolTip, int minimum, int maximum,
                                       int step, int pageStep, const float *reference, const QString &name,
                                       EditableLabel **valueLabel, const QString &valueToolTip, int spacing,
                                       int captionXOffset, bool showZeroAsOff) {
  const ContainerInfo p = info(parent);
  const int indent = p.indentation;
  const int captionIndent = p.indentChildren ? kCaptionIndent : 0;
  auto *group = qobject_cast<SidePanelGroupBox *>(parent);
  // Offset of the texts within the row: the group's title top in a header, 1 in a normal row. With
  // nextTop 30, no spacing and a gap of 2, the row's top is 32, the caption and value sit at 33
  // and the slider at 32. The container grows by 2 + 1 + 19 = 22, so the next row starts from 52.
  const int a = titleLine ? (group != nullptr ? group->titleTop() : 0) : 1;
  const int gap = titleLine || p.empty ? 0 : kSliderGap;
  if (titleLine)
    spacing = 0;
  const int top = titleLine ? 0 : p.nextTop + spacing + gap;

  if (!titleLine) {
    auto *label = new QLabel(parent);
    label->setContentsMargins(1, 0, 0, 0);
    label->setText(caption);
    label->setToolTip(toolTip);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->move(captionXOffset + captionIndent, top + a);
    label->setFixedHeight(18);
    // With an icon the caption has to end before it. The icon starts at 85 and is 27 wide, which
    // brings it exactly to the slider at 112.
    label->setFixedWidth((iconName.isEmpty() ? 111 : 84) - captionXOffset);
    if (captionLabel != nullptr)
      *captionLabel = label;
  }
  if (!iconName.isEmpty()) {
    auto *icon = new DoubleClickableLabel(parent);
    icon->setPixmap(DPICapable::loadPixmap(iconName));
    icon->setAlignment(Qt::AlignHCenter);
    icon->setToolTip(iconToolTip);
    // 85 counts from the column's edge. Subtracting the parent's indentation lines the icons up
    // across groups of different depth; the slider and value label do the same.
    icon->move(85 - indent, top);
    icon->setFixedWidth(27);
    connect(icon, &DoubleClickableLabel::released, this, &SidePanelScrollArea::onIconLabelReleased);
    connect(icon, &DoubleClickableLabel::contextMenuRequested, this,
            &SidePanelScrollArea::onIconLabelContextMenuRequested);
    // The icon accepts clicks only when the caller asks for its pointer, since otherwise nobody
    // could tell which label the signal came from.
    if (iconLabel != nullptr) {
      icon->clickable = true;
      icon->setCursor(Qt::ArrowCursor);
      *iconLabel = icon;
    }
  }
  auto *s = new FixedPosSlider(parent);
  s->setAttribute(Qt::WA_MacSmallSize);
  s->setPreciseMinimum(minimum);
  s->setPreciseMaximum(maximum);
  s->setPreciseStep(step);
  // The page step arrives in value units and is turned into a number of steps: 10 with a step of 5
  // gives 2. The max keeps a step of 0 from dividing by zero.
  s->setPageStep(pageStep / std::max(step, 1));
  s->setFloatRange(floatMinimum, floatMaximum);
  s->setOrientation(Qt::Horizontal);
  s->setToolTip(toolTip);
  s->move(112 - indent, top + a - 1);
  s->setFixedSize(102, 19);
  s->settingName = name;
  // The slider takes its reference value before its signals are connected, so building the panel
  // does not report a change. Without a reference it has no entry in the table, and its reset
  // button stays hidden.
  if (reference != nullptr) {
    m_sliderReferences.insert(s, reference);
    s->lastBoundValue = floatBits(*reference);
    s->setFloatValue(*reference);
  }

  auto *value = new EditableLabel(parent);
  value->setRange(minimum, maximum, step, QChar('%'));
  // The spaces pad the word inside the label. onSliderValueChanged trims them before using the
  // text in an undo caption.
  if (minimum == 0 && showZeroAsOff)
    value->setValueTexts({{0, "  off  "}});
  value->setEditorMargins(2, 2);
  value->setAlignment(Qt::AlignRight | Qt::AlignTop);
  value->move(m_valueLabelRight - 41 - indent, top + a);
  value->setFixedSize(40, 18);
  value->setToolTip(valueToolTip);
  // Has to follow the setting of the reference value, since the signal that will later keep the
  // label up to date is not connected yet.
  value->showValue(s->preciseValue());
  // The two tables are inverses: a moved slider looks up its label in the first, an edited label
  // looks up its slider in the second. Both must be filled for the pair to stay in step.
  m_valueLabels.insert(s, value);
  m_labelSliders.insert(value, s);
  connect(s, &PreciseSlider::preciseValueChanged, this, &SidePanelScrollArea::onSliderValueChanged);
  connect(s, &QSlider::sliderReleased, this, &SidePanelScrollArea::onSliderReleased);
  connect(value, &EditableLabel::valueEdited, this, &SidePanelScrollArea::onLabelValueEdited);
  if (!titleLine) {
    growContainer(parent, spacing + gap + a + 19);
    createResetButton(parent, s, top + a - 2, false);
  } else if (group != nullptr) {
    m_coveredBy.insert(s, group); // the group's button resets it
  }
  if (slider != nullptr)
    *slider = s;
  if (valueLabel != nullptr)
    *valueLabel = value;
}

void SidePanelScrollArea::addCheckBox(QWidget *parent, QCheckBox **checkBox, LinkLabel **captionLabel,
                                      LinkLabel **enableLabel, const bool *reference, const QString &caption,
                                      const QString &toolTip, int spacing, int captionXOffset) {
  // For an unregistered parent nothing is created and the caller's pointers are left untouched.
  if (!m_containers.contains(parent))
    return;
  const ContainerInfo p = info(parent);
  const int x = (p.indentChildren ? kCaptionIndent : 0) + captionXOffset;
  const int y = p.nextTop + spacing + 1;
  auto *label = new LinkLabel(parent);
  label->setText(caption);
  label->setToolTip(toolTip);
  label->setContentsMargins(1, 0, 0, 0);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->move(x, y);
  // The caption runs up to the box at 239 and so passes under the "Enable" label at 189 to 239.
  // That label is created later and therefore lies on top.
  label->setFixedSize(239 - x, 18);
  label->setHoverHighlight(false);
  label->setCursor(Qt::ArrowCursor);
  auto *enable = new LinkLabel(parent);
  enable->setText("Enable");
  enable->setToolTip(toolTip);
  enable->setContentsMargins(0, 0, 4, 0);
  enable->setAlignment(Qt::AlignRight | Qt::AlignTop);
  enable->setFixedSize(50, 18);
  enable->move(189, y);
  enable->setCursor(Qt::ArrowCursor);
  auto *box = new LabeledCheckBox(parent, label);
  box->setAttribute(Qt::WA_MacSmallSize);
  box->setToolTip(toolTip);
  box->move(239, y);
  // Set before toggled is connected, so the first state is not reported as a change.
  box->setChecked(readSwitch(reference));
  connect(enable, &QLabel::linkActivated, box, &QCheckBox::toggle);
  // Inside a group the group is told about the caption's state, while directly in the content
  // widget the caption is enabled or disabled itself. onCheckBoxToggled makes the same choice.
  if (auto *group = qobject_cast<SidePanelGroupBox *>(parent))
    group->setControlEnabled(label, box, box->isChecked());
  else
    label->setEnabled(box->isChecked());
  // Registered even when the reference is null. computeChangeState therefore tests with contains,
  // not for a null pointer.
  m_checkBoxReferences.insert(box, reference);
  m_checkBoxCaptions.insert(box, label);
  connect(box, &QCheckBox::toggled, this, &SidePanelScrollArea::onCheckBoxToggled);
  growContainer(parent, spacing + 19);
  createResetButton(parent, box, y - 2, false);
  if (checkBox != nullptr)
    *checkBox = box;
  if (captionLabel != nullptr)
    *captionLabel = label;
  if (enableLabel != nullptr)
    *enableLabel = enable;
}

// Adds a button with a menu of choices. The translator is stored but not owned, so it must live as
// long as the button is used. Without one the choice is never counted as changed.
void SidePanelScrollArea::addMenuButtonChoice(QWidget *parent, const QString &caption, const QString &toolTip,
                                              MenuButton **menuButton, QLabel **captionLabel,
                                              const QStringList &buttonTexts, const QStringList *menuTexts, int count,
                                              ParamTranslator<int> *translator, const QString &name, int spacing,
                                              int captionXOffset) {
  const ContainerInfo p = info(parent);
  const int gap = p.empty ? 0 : kSliderGap;
  const int top = p.nextTop + spacing + gap;
  auto *label = new QLabel(parent);
  label->setText(caption);
  label->setToolTip(toolTip);
  label->setContentsMargins(1, 0, 0, 0);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->move(captionXOffset + (p.indentChildren ? kCaptionIndent : 0), top + 1);
  label->setFixedSize(111, 18);
  auto *button = new MenuButton(parent);
  button->setPopupMode(QToolButton::InstantPopup);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->actionsMenu->addGroup(0, true);
  button->actionsMenu->addTitle(0, 0, QString());
  // The shorter of count and buttonTexts sets the number of entries. The index becomes the
  // action's id, so the translator has to deliver a zero-based index. menuTexts may be shorter,
  // because QStringList::value returns an empty string past the end.
  for (int i = 0; i < count && i < buttonTexts.size(); ++i) {
    const QString menuText = menuTexts != nullptr ? menuTexts->value(i) : QString();
    button->addAction(nullptr, i, buttonTexts.at(i), menuText, false, false, QString(), -1, -1, buttonTexts.at(i), {});
  }
  // Selected before the signal is connected, so the first choice reaches neither the undo texts
  // nor the owner.
  if (translator != nullptr)
    button->setCurrentAction(translator->value(), -1);
  button->settingName = name;
  button->setToolTip(toolTip);
  button->move(112 - p.indentation, top);
  button->setFixedSize(102, 18);
  connect(button, &MenuButton::currentIndexChanged, this, &SidePanelScrollArea::onComboBoxIndexChanged);
  if (translator != nullptr)
    m_choiceTranslators.insert(button, translator);
  growContainer(parent, spacing + gap + 19);
  createResetButton(parent, button, top - 1, false);
  if (menuButton != nullptr)
    *menuButton = button;
  if (captionLabel != nullptr)
    *captionLabel = label;
}

// Both texts come from the indices in the signal, the old one second, because the button already
// shows the new choice. sender() gives the button, since one slot serves all choices, and it is
// null when the function is called directly.
void SidePanelScrollArea::onComboBoxIndexChanged(int newIdx, int oldIdx) {
  auto *button = qobject_cast<MenuButton *>(sender());
  if (button == nullptr)
    return;
  setChangeCaption(button->settingName + ": " + button->itemText(oldIdx) + " -> " + button->itemText(newIdx));
  if (m_choiceTranslators.contains(button))
    updateResetButtonState(button);
  emit controlValueChanged(button);
}

// One slot serves all icons, so the label is taken from sender() and handed on with the event.
void SidePanelScrollArea::onIconLabelReleased(QMouseEvent *e) {
  emit iconLabelReleased(qobject_cast<DoubleClickableLabel *>(sender()), e);
}

void SidePanelScrollArea::onIconLabelContextMenuRequested(QContextMenuEvent *e) {
  emit iconLabelContextMenuRequested(qobject_cast<DoubleClickableLabel *>(sender()), e);
}

void SidePanelScrollArea::addInfoText(QWidget *parent, const QString &firstText, const QString &firstToolTip,
                                      QToolButton **firstButton, const QString &secondText,
                                      const QString &secondToolTip, QToolButton **secondButton, QLabel **iconLabel,
                                      QTextEdit **textArea, const QString &textToolTip, QLabel **statusLabel,
                                      const QString &statusToolTip, int spacing) {
  const ContainerInfo p = info(parent);
  const int gap = p.empty ? 0 : kSliderGap;
  const int y = p.nextTop + spacing + gap;
  const int indent = p.indentation;
  auto *first = new QToolButton(parent);
  first->setText(firstText);
  first->setToolTip(firstToolTip);
  first->setFixedSize(97, 22);
  first->move((p.indentChildren ? kCaptionIndent : 0) + 1, y + 177);
  auto *second = new QToolButton(parent);
  second->setText(secondText);
  second->setToolTip(secondToolTip);
  second->setFixedSize(97, 22);
  second->move(p.indentChildren ? 198 : 177, y + 177);
  auto *text = new QTextEdit(parent);
  text->setReadOnly(true);
  text->viewport()->setAutoFillBackground(false);
  text->move(1 - indent, y + 1);
  text->setFixedSize(273, 170);
  text->setFrameShape(QFrame::Panel);
  text->setFrameShadow(QFrame::Sunken);
  text->setToolTip(textToolTip);
  auto *status = new QLabel(parent);
  status->setWordWrap(true);
  status->move(1 - indent, y + 203);
  status->setFixedSize(273, 20);
  status->setFrameShape(QFrame::Panel);
  status->setFrameShadow(QFrame::Sunken);
  status->setToolTip(statusToolTip);
  auto *icon = new QLabel(parent);
  icon->move(112 - indent, y + 180);
  icon->setFixedSize(16, 16);
  growContainer(parent, spacing + gap + 224);
  // The text grows to hold what it is given (it never shrinks below its first height), the row below it
  // moving down with it, so that no line is cut or hidden behind a scroll bar.
  const int firstHeight = text->height();
  // The connection belongs to the layout of the document the editor holds now; a document set
  // later would not be followed. With text as the context object, the lambda is disconnected when
  // the editor is destroyed, before its captured pointer could be used.
  connect(text->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, text,
          [this, parent, text, first, second, status, icon, firstHeight](const QSizeF &size) {
            const int margins =
                2 * (text->frameWidth() + static_cast<int>(std::ceil(text->document()->documentMargin())));
            const int wanted = std::max(firstHeight, static_cast<int>(std::ceil(size.height())) + margins);
            // Negative when the text has become shorter: from 300 back to the first height of 170
            // it is -130, and the widgets below move up again.
            const int growth = wanted - text->height();
            // Setting the height can make the layout report its size once more. The height then
            // already matches and the repeat ends here.
            if (growth == 0)
              return;
            text->setFixedHeight(wanted);
            for (QWidget *below : {static_cast<QWidget *>(first), static_cast<QWidget *>(second),
                                   static_cast<QWidget *>(status), static_cast<QWidget *>(icon)})
              below->move(below->x(), below->y() + growth);
            // Passes the difference on to the containers, so heights and nextTop stay right for
            // rows added afterwards.
            growContainer(parent, growth);
          });
  if (firstButton != nullptr)
    *firstButton = first;
  if (secondButton != nullptr)
    *secondButton = second;
  if (iconLabel != nullptr)
    *iconLabel = icon;
  if (textArea != nullptr)
    *textArea = text;
  if (statusLabel != nullptr)
    *statusLabel = status;
}

// Adds a text of 18 pixels per line, with the number of lines taken from its line breaks. As
// nothing is wrapped or measured, a long line needs its own '\n'.
void SidePanelScrollArea::addPictureLabel(QWidget *parent, QLabel **textLabel, const QString &text,
                                          const QString &iconName, int spacing, int xOffset) {
  if (!m_containers.contains(parent))
    return;
  const ContainerInfo p = info(parent);
  const int x = (p.indentChildren ? 22 : 1) + xOffset;
  const int lineBreaks = text.count('\n');
  const int top = p.nextTop + spacing;
  int textX = x - 1;
  if (!iconName.isEmpty()) {
    auto *icon = new QLabel(parent);
    icon->setPixmap(DPICapable::loadPixmap(iconName));
    icon->setFixedSize(10, 10);
    // Centres the 10 pixel icon on the text. One line of 18 puts it 3 below the top, two lines of
    // 36 put it at 12.
    icon->move(x, top + 9 * lineBreaks + 3);
    textX = x + 13;
  }
  auto *label = new QLabel(parent);
  label->setContentsMargins(1, 0, 0, 0);
  label->setText(text);
  const int height = 18 * (lineBreaks + 1);
  label->setGeometry(textX, top, kContentWidth - textX, height);
  label->setFixedSize(kContentWidth - textX, height);
  growContainer(parent, height + spacing);
  if (textLabel != nullptr)
    *textLabel = label;
}

void SidePanelScrollArea::addFlatGroupBox(QWidget *parent, int spacing) {
  const ContainerInfo p = info(parent);
  const int gap = p.empty ? 0 : kSeparatorGap;
  auto *line = new FlatGroupBox(parent);
  line->setFixedSize(kContentWidth - p.indentation, 2);
  line->move(0, p.nextTop + spacing + gap);
  // Counts the line's 2 pixels and 3 of free space below it, so the next row does not touch the
  // line.
  growContainer(parent, spacing + gap + 2 + 3);
}

// Moves what lies below a resized child and then repeats this one level up, with the parent as the
// child that grew. If a nested group grows by 40, its lower siblings move by 40, the group around
// it becomes 40 higher, and the groups below that one move too. A negative difference closes the
// space again.
void SidePanelScrollArea::shiftFollowingSiblings(QWidget *child, int difference) {
  while (child != nullptr) {
    QWidget *parent = child->parentWidget();
    if (parent == nullptr || !m_containers.contains(parent))
      return;
    QList<QWidget *> below;
    for (QObject *o : parent->children())
      if (auto *w = qobject_cast<QWidget *>(o))
        if (w != child && w->y() > child->y())
          below << w;
    std::stable_sort(below.begin(), below.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
    for (QWidget *w : below)
      w->move(w->x(), w->y() + difference);
    auto *collapsible = qobject_cast<CollapsibleGroupBox *>(parent);
    // A collapsed parent keeps its present height, so the difference goes into its expanded height
    // instead. Nothing outside it has moved and the walk can stop.
    if (collapsible != nullptr && collapsible->isCollapsed()) {
      collapsible->adjustExpandedHeight(difference);
      return;
    }
    parent->setFixedHeight(parent->height() + difference);
    child = parent;
  }
}

// Scrolls down by just the part that sticks out: a bottom at 520 in an area 500 high moves the bar
// by 20. A group that already ends in view causes no scrolling.
void SidePanelScrollArea::showBottomOf(QWidget *group) {
  const QPoint bottom = mapFromGlobal(group->mapToGlobal(QPoint(0, group->height())));
  if (bottom.y() > height())
    verticalScrollBar()->setValue(verticalScrollBar()->value() + bottom.y() - height());
}

// The reset button comes first because its look depends on the collapsed state. Scrolling follows
// only after an expansion, when new rows may lie below the edge.
void SidePanelScrollArea::onCollapsedStateChanged(bool isCollapsed, int oldHeight, int newHeight) {
  auto *group = qobject_cast<QWidget *>(sender());
  if (group == nullptr)
    return;
  updateResetButtonState(group);
  shiftFollowingSiblings(group, newHeight - oldHeight);
  if (!isCollapsed)
    showBottomOf(group);
  emit groupBoxCollapsedStateChanged();
}

void SidePanelScrollArea::onHeightChanged(int oldHeight, int newHeight) {
  auto *group = qobject_cast<QWidget *>(sender());
  if (group == nullptr)
    return;
  shiftFollowingSiblings(group, newHeight - oldHeight);
  showBottomOf(group);
}

// Looks at direct children of the content widget only; nested groups are reached through their
// parents or by allGroups.
QList<SidePanelGroupBox *> SidePanelScrollArea::topLevelGroups() const {
  QList<SidePanelGroupBox *> groups;
  if (QWidget *content = widget())
    for (QObject *o : content->children())
      if (auto *group = qobject_cast<SidePanelGroupBox *>(o))
        groups << group;
  return groups;
}

void SidePanelScrollArea::collapseAll() {
  // Hidden while they change, so the column is not redrawn once per group.
  const QList<SidePanelGroupBox *> groups = topLevelGroups();
  for (auto it = groups.rbegin(); it != groups.rend(); ++it)
    (*it)->hide();
  for (SidePanelGroupBox *group : groups)
    group->setCollapsedWithChildren(true);
  for (SidePanelGroupBox *group : groups)
    group->show();
}

void SidePanelScrollArea::expandAll() {
  const bool wasVisible = isVisible();
  hide();
  for (SidePanelGroupBox *group : topLevelGroups())
    group->setCollapsedWithChildren(false);
  // Expanding groups can scroll the column down through showBottomOf, so the bar is put back to
  // the top at the end.
  verticalScrollBar()->setValue(0);
  if (wasVisible)
    show();
}

// Creates a hidden button that resets the given key, which may be a control or a whole group. The
// parent must have its final width, since the button is placed 19 pixels from its right edge.
// updateResetButtonState decides later whether it shows.
QAbstractButton *SidePanelScrollArea::createResetButton(QWidget *parent, QWidget *key, int top, bool groupLook) {
  const ApplicationStylist *stylist = ApplicationStylist::instance();
  QAbstractButton *button;
  // The button's class depends on the style, and so a style change needs new buttons, not just new
  // icons.
  if (stylist == nullptr || stylist->isSystemStyle()) {
    auto *push = new QPushButton(parent);
    push->setFlat(true);
    button = push;
  } else {
    auto *tool = new QToolButton(parent);
    tool->setAutoRaise(true);
    button = tool;
  }
  button->setFixedSize(17, 17);
  if (isHighDensityScreen())
    button->setIconSize(QSize(10, 11));
  applyResetLook(button, groupLook);
  button->move(parent->width() - 19, top);
  button->hide();
  // The first table finds the button when a control changes, the second finds the control when the
  // button is clicked. Entries must be added and removed in both.
  m_resetButtons.insert(key, button);
  m_resetKeys.insert(button, key);
  connect(button, &QAbstractButton::clicked, this, &SidePanelScrollArea::onResetButtonClicked);
  return button;
}

void SidePanelScrollArea::applyResetLook(QAbstractButton *button, bool groupLook) {
  // The suffix goes into the file name, so theme 1 loads PresetResetPartialDark.png. Without
  // options the plain icon is used.
  const QString dark = globalOptions != nullptr && globalOptions->m_colorTheme == 1 ? "Dark" : "";
  button->setToolTip(groupLook ? "Reset settings in this group" : "Reset this setting");
  button->setIcon(DPICapable::loadIcon(
      QString(groupLook ? "PresetResetPartialGroup%1.png" : "PresetResetPartial%1.png").arg(dark)));
  // The object name also stores which look the button has. onStylistStyleChanged and
  // rebuildResetButtons read it back, so the two strings must stay the same there.
  button->setObjectName(groupLook ? "resetGroup" : "resetSetting");
}

// Also runs when a reset or an edited label sets the slider, which keeps the label and reset
// button right for each source of change. The static cast holds because addSliderRow, which makes
// the connection, creates FixedPosSliders.
void SidePanelScrollArea::onSliderValueChanged(int sliderValue, int oldValue) {
  auto *slider = qobject_cast<PreciseSlider *>(sender());
  EditableLabel *label = slider != nullptr ? m_valueLabels.value(static_cast<FixedPosSlider *>(slider)) : nullptr;
  if (label == nullptr)
    return;
  // The label pads some texts ("  off  ") to its width; the caption takes the words alone.
  const QString oldText = label->text().trimmed();
  label->showValue(sliderValue);
  // Remembers the value from before a drag. Held from 10 through 12 to 15, the start stays 10
  // until onSliderReleased; for two separate steps that are not held it is first 10 and then 12.
  if (!m_dragInProgress) {
    m_dragStartValue = oldValue;
    m_dragInProgress = isHeld(slider);
  }
  setChangeCaption(slider->settingName + ": " + oldText + " -> " + label->text().trimmed());
  updateResetButtonState(slider);
  emit controlValueChanged(slider);
}

void SidePanelScrollArea::onSliderReleased() {
  // Cleared before the signal goes out, so a change made by a receiver counts as a new one.
  m_dragInProgress = false;
  emit sliderReleased();
}

// Setting the slider runs onSliderValueChanged, which already emits controlValueChanged when the
// value differs. The emit here also reports an edit that leaves the value as it was, so receivers
// must accept two signals for one edit.
void SidePanelScrollArea::onLabelValueEdited(int labelValue) {
  auto *label = qobject_cast<EditableLabel *>(sender());
  FixedPosSlider *slider = label != nullptr ? m_labelSliders.value(label) : nullptr;
  if (slider == nullptr)
    return;
  slider->setPreciseValue(labelValue);
  emit controlValueChanged(slider);
}

void SidePanelScrollArea::onCheckBoxToggled() {
  auto *box = qobject_cast<QCheckBox *>(sender());
  if (box == nullptr)
    return;
  const bool checked = box->isChecked();
  QLabel *caption = m_checkBoxCaptions.value(box);
  // The box has already switched when this runs, so its present state is the new one and the text
  // names the opposite as the old. Without a caption the text starts at the colon.
  setChangeCaption((caption != nullptr ? caption->text() : QString()) +
                   (checked ? ": Disabled -> Enabled" : ": Enabled -> Disabled"));
  if (caption != nullptr) {
    if (auto *group = qobject_cast<SidePanelGroupBox *>(box->parentWidget()))
      group->setControlEnabled(caption, box, checked);
    else
      caption->setEnabled(checked);
  }
  if (m_checkBoxReferences.contains(box))
    updateResetButtonState(box);
  emit controlValueChanged(box);
}

void SidePanelScrollArea::onGroupBoxToggled() {
  auto *group = qobject_cast<SidePanelGroupBox *>(sender());
  // Groups without a check box or toggle have no state to report.
  if (group == nullptr || (group->checkBox() == nullptr && group->toggleButton() == nullptr))
    return;
  setChangeCaption(group->title() + (group->isChecked() ? ": Disabled -> Enabled" : ": Enabled -> Disabled"));
  updateResetButtonState(group);
  emit controlValueChanged(group);
}

// Tells whether a widget differs from its reference and how its reset button should look. For a
// group, own counts changed children covered by the group's button, and other counts changed rows
// and nested groups. Widgets of no known kind, such as captions, come back unchanged.
SidePanelScrollArea::ChangeState SidePanelScrollArea::computeChangeState(QWidget *w) {
  ChangeState state;
  const auto asRow = [this, &state, w](bool changed) {
    state.changed = changed;
    state.show = changed;
    // The area's own reasons only: a window or page disabled meanwhile must not leave the button dead.
    state.enabled = w->isEnabledTo(this);
    // A single row counts as one change beside any covered ones, which is also what
    // hasUncoveredChange looks for.
    state.other = 1;
  };
  // Null stands for the whole content. The first changed child settles the answer, so the counts
  // are not filled in.
  if (w == nullptr) {
    if (QWidget *content = widget())
      for (QObject *o : content->children())
        if (auto *child = qobject_cast<QWidget *>(o))
          if (computeChangeState(child).changed) {
            state.changed = true;
            state.enabled = true;
            break;
          }
    return state;
  }
  if (auto *slider = qobject_cast<PreciseSlider *>(w)) {
    const float *reference = m_sliderReferences.value(slider);
    if (reference == nullptr)
      return state;
    // Checking also notes the reference's present bits, so lastBoundValue follows the reference
    // even when the slider does not move.
    slider->lastBoundValue = floatBits(*reference);
    asRow(!(slider->floatValue() == *reference)); // exact; a NaN reference always differs
  } else if (auto *box = qobject_cast<QCheckBox *>(w)) {
    if (!m_checkBoxReferences.contains(box))
      return state;
    asRow(box->isChecked() != readSwitch(m_checkBoxReferences.value(box)));
  } else if (auto *choice = qobject_cast<MenuButton *>(w)) {
    const ParamTranslator<int> *translator = m_choiceTranslators.value(choice);
    if (translator == nullptr)
      return state;
    // The -1 selects the same action group argument as in setCurrentAction, so the value read here
    // is comparable with the one set there.
    asRow(choice->currentAction(-1) != translator->value());
  } else if (auto *toggle = qobject_cast<ToggleButton *>(w)) {
    const ParamTranslator<bool> *translator = m_toggleTranslators.value(toggle);
    if (translator == nullptr)
      return state;
    asRow(toggle->state() != translator->value());
  } else if (auto *group = qobject_cast<SidePanelGroupBox *>(w)) {
    auto *collapsible = qobject_cast<CollapsibleGroupBox *>(group);
    const bool collapsedNow = collapsible != nullptr && collapsible->isCollapsed();
    const bool hasSwitch = group->checkBox() != nullptr || group->toggleButton() != nullptr;
    // A group with a switch can be reset as long as the switch can be used, even when it is off
    // and its contents are disabled. Without a switch the contents decide.
    state.enabled = hasSwitch ? group->isSwitchEnabled() : group->areContentsEnabled();
    const bool switchOff = hasSwitch && !group->isChecked();
    for (QObject *o : group->children()) {
      auto *child = qobject_cast<QWidget *>(o);
      if (child == nullptr || !computeChangeState(child).changed)
        continue;
      // A nested group adds one, however many changes it holds, since it is a single child here.
      if (m_coveredBy.value(child) == group)
        ++state.own;
      else
        ++state.other;
    }
    // When the group does not allow its switch, it counts as unchanged whatever its children hold.
    state.changed = group->switchAllowed() && state.own + state.other > 0;
    // One changed row normally has its own visible button. If the group is collapsed or switched
    // off, that button is out of reach and the group's button takes over.
    const bool extra = state.other > 0 && (collapsedNow || switchOff);
    // In an open nested group one changed row gives own 0 and other 1, so the group's button stays
    // hidden. Two changed rows show it with the group look. A changed title slider alone shows it
    // with the single look.
    state.show = state.own > 0 || state.other > 1 || extra;
    state.groupLook = state.other > 1 || extra;
    // A group not nested in another shows its button for even one changed row, open or not.
    if (qobject_cast<SidePanelGroupBox *>(group->parentWidget()) == nullptr && state.other > 0) {
      state.show = true;
      state.groupLook = true;
    }
  }
  return state;
}

// Refreshes the button of a widget and then those of its ancestors, because a group's state is
// built from its children. A covered control is handled by way of its group. The walk ends at the
// first widget with neither a button nor a cover.
void SidePanelScrollArea::updateResetButtonState(QWidget *w) {
  while (w != nullptr && w != this) {
    if (SidePanelGroupBox *cover = m_coveredBy.value(w)) {
      updateResetButtonState(cover);
    } else if (QAbstractButton *button = m_resetButtons.value(w)) {
      const ChangeState state = computeChangeState(w);
      applyResetLook(button, state.groupLook);
      button->setEnabled(state.enabled);
      button->setVisible(state.changed && state.show);
    } else {
      return;
    }
    w = w->parentWidget();
  }
}

void SidePanelScrollArea::onResetButtonClicked() {
  auto *button = qobject_cast<QAbstractButton *>(sender());
  QWidget *key = button != nullptr ? m_resetKeys.value(button) : nullptr;
  if (key == nullptr)
    return;
  if (auto *group = qobject_cast<SidePanelGroupBox *>(key)) {
    // Raised before the signal, so receivers of groupResetStarted already find the reset in
    // progress.
    m_groupResetInProgress = true;
    emit groupResetStarted(group);
    // Determined after the signal, since a receiver may have changed controls. With the group look
    // the rows are reset and the header controls kept; otherwise it is the reverse. If a title
    // slider and two rows differ, the first click resets the rows, and the button then stays with
    // the single look for the slider.
    const bool groupLook = computeChangeState(group).groupLook;
    resetToReference(group, !groupLook, groupLook);
  } else {
    QString name;
    if (auto *slider = qobject_cast<PreciseSlider *>(key))
      name = slider->settingName;
    else if (QLabel *caption = m_checkBoxCaptions.value(qobject_cast<QCheckBox *>(key)))
      name = caption->text();
    else if (auto *choice = qobject_cast<MenuButton *>(key))
      name = choice->settingName;
    // Written directly and before the reset, so that the name of the control stands in the undo
    // text and not the value change that follows.
    undoRedoTexts("reset " + name, m_undoText, m_redoText);
    resetToReference(key, true, false);
  }
  m_groupResetInProgress = false;
}

// Sets a widget back to its reference. The flags matter for groups: resetOwn covers the controls
// that the group's button stands for, resetOthers the rows and nested groups, which are then reset
// completely. A null widget resets the whole content.
void SidePanelScrollArea::resetToReference(QWidget *w, bool resetOwn, bool resetOthers) {
  ProgrammaticChange guard(this);
  if (w == nullptr) {
    if (QWidget *content = widget())
      for (QObject *o : content->children())
        if (auto *child = qobject_cast<QWidget *>(o))
          resetToReference(child, true, true);
    return;
  }
  if (auto *slider = qobject_cast<PreciseSlider *>(w)) {
    if (const float *reference = m_sliderReferences.value(slider)) {
      // Updated before the value, so slots called by the setter already see the new bits.
      slider->lastBoundValue = floatBits(*reference);
      slider->setFloatValue(*reference);
    }
  } else if (auto *box = qobject_cast<QCheckBox *>(w)) {
    // Uses contains, as a box registered with a null reference has to go back to unchecked.
    if (m_checkBoxReferences.contains(box))
      box->setChecked(readSwitch(m_checkBoxReferences.value(box)));
  } else if (auto *choice = qobject_cast<MenuButton *>(w)) {
    if (const ParamTranslator<int> *translator = m_choiceTranslators.value(choice))
      choice->setCurrentAction(translator->value(), -1);
  } else if (auto *toggle = qobject_cast<ToggleButton *>(w)) {
    if (const ParamTranslator<bool> *translator = m_toggleTranslators.value(toggle))
      toggle->setState(translator->value());
  } else if (auto *group = qobject_cast<SidePanelGroupBox *>(w)) {
    for (QObject *o : group->children()) {
      auto *child = qobject_cast<QWidget *>(o);
      if (child == nullptr)
        continue;
      const bool own = m_coveredBy.value(child) == group;
      if (own && resetOwn)
        resetToReference(child, true, false);
      else if (!own && resetOthers)
        resetToReference(child, true, true);
    }
  }
}

// Call after the referenced values have changed: no control emits a signal then, yet what counts
// as changed may differ. values() returns a copy, so the loops do not depend on the tables staying
// as they are. A group appears in the second loop once for each control it covers.
void SidePanelScrollArea::onDefaultsChanged() {
  for (QWidget *key : m_resetKeys.values())
    updateResetButtonState(key);
  for (SidePanelGroupBox *group : m_coveredBy.values())
    updateResetButtonState(group);
}

// Replaces the buttons, since their class follows the style. Position, look, enabled state and
// visibility are carried over from the old ones.
void SidePanelScrollArea::rebuildResetButtons() {
  // Works from a copy, because createResetButton fills the same tables that are cleared here.
  const QHash<QWidget *, QAbstractButton *> old = m_resetButtons;
  m_resetButtons.clear();
  m_resetKeys.clear();
  for (auto it = old.cbegin(); it != old.cend(); ++it) {
    QAbstractButton *previous = it.value();
    QAbstractButton *button = createResetButton(previous->parentWidget(), it.key(), previous->y(),
                                                previous->objectName() == "resetGroup");
    button->setEnabled(previous->isEnabled());
    // isVisibleTo ignores hidden ancestors. With isVisible, a button inside a hidden page would be
    // taken for a hidden one and be missing when the page is shown.
    button->setVisible(previous->isVisibleTo(previous->parentWidget()));
    // The old button lives until the event loop deletes it, but may no longer act: its key now
    // belongs to the new one.
    disconnect(previous, &QAbstractButton::clicked, this, &SidePanelScrollArea::onResetButtonClicked);
    previous->hide();
    previous->deleteLater();
  }
}

void SidePanelScrollArea::onStylistStyleChanged() {
  for (QAbstractButton *button : m_resetButtons.values())
    applyResetLook(button, button->objectName() == "resetGroup");
  if (QWidget *content = widget())
    content->setAutoFillBackground(false);
  rebuildResetButtons();
  QList<QAction *> actions;
  for (QAction *a : m_contextMenu->actions())
    actions << (a->isSeparator() ? nullptr : a);
  buildContextMenu(actions);
}

// Walks level by level, so a group comes before the groups inside it and outer groups are opened
// first.
QList<SidePanelGroupBox *> SidePanelScrollArea::allGroups() const {
  QList<SidePanelGroupBox *> groups;
  QQueue<SidePanelGroupBox *> pending;
  for (SidePanelGroupBox *group : topLevelGroups())
    pending.enqueue(group);
  while (!pending.isEmpty()) {
    SidePanelGroupBox *group = pending.dequeue();
    groups << group;
    for (QObject *o : group->children())
      if (auto *child = qobject_cast<SidePanelGroupBox *>(o))
        pending.enqueue(child);
  }
  return groups;
}

// Changes to header controls alone do not count: they sit in the title line, and expanding the
// group would not reveal anything more about them.
bool SidePanelScrollArea::hasUncoveredChange(SidePanelGroupBox *group) {
  const ChangeState state = computeChangeState(group);
  return state.changed && state.other > 0;
}

void SidePanelScrollArea::expandChangedGroups() {
  for (SidePanelGroupBox *group : allGroups())
    if (auto *collapsible = qobject_cast<CollapsibleGroupBox *>(group))
      if (hasUncoveredChange(group))
        collapsible->setCollapsed(false);
}

// The slot runs while the menu is open, when m_contextTarget is still set. Without a target the
// cast gives null and nothing happens.
void SidePanelScrollArea::onCollapseChildrenTriggered() {
  if (auto *group = qobject_cast<CollapsibleGroupBox *>(m_contextTarget))
    group->setCollapsedWithChildren(true);
}

void SidePanelScrollArea::onExpandChildrenTriggered() {
  if (auto *group = qobject_cast<CollapsibleGroupBox *>(m_contextTarget))
    group->setCollapsedWithChildren(false);
}

void SidePanelScrollArea::onResetChildrenTriggered() {
  m_groupResetInProgress = true;
  emit groupResetStarted(m_contextTarget);
  // Resets header controls and rows together, unlike the group's button, which takes one kind at a
  // time.
  resetToReference(m_contextTarget, true, true);
  m_groupResetInProgress = false;
}

// Prepares the menu for a group, or for the whole column when target is null, then shows it and
// waits. Each opening works out the states anew, so nothing has to be kept current in between.
QAction *SidePanelScrollArea::updateContextMenu(SidePanelGroupBox *target, QContextMenuEvent *event) {
  m_contextTarget = target;
  bool canExpand = false;
  bool canCollapse = false;
  bool canExpandChanged = false;
  for (SidePanelGroupBox *group : allGroups()) {
    auto *collapsible = qobject_cast<CollapsibleGroupBox *>(group);
    if (collapsible == nullptr)
      continue;
    if (collapsible->isCollapsed()) {
      canExpand = true;
      canExpandChanged = canExpandChanged || hasUncoveredChange(group);
    } else if (collapsible->isCollapsible()) {
      canCollapse = true;
    }
  }
  m_expandAll->setVisible(canExpand);
  m_expandAll->setEnabled(canExpand);
  m_collapseAll->setVisible(canCollapse);
  m_collapseAll->setEnabled(canCollapse);
  m_expandAllChanged->setVisible(canExpandChanged);
  m_expandAllChanged->setEnabled(canExpandChanged);
  m_expandSubgroups->setVisible(false);
  m_collapseSubgroups->setVisible(false);
  if (qobject_cast<CollapsibleGroupBox *>(target) != nullptr) {
    m_resetGroup->setText("Reset changes in this group");
    m_resetGroup->setVisible(true);
  } else {
    m_resetGroup->setText("Reset " + windowTitle());
    m_resetGroup->setVisible(false);
  }
  // For a null target this checks the whole content.
  const ChangeState state = computeChangeState(target);
  m_resetGroup->setEnabled(state.changed && state.enabled);
  m_resetAll->setVisible(true);
  m_resetAll->setEnabled(true);
  Bool presetDiffersFromDefault(true);
  Bool defaultPresetIsProgramDefault(false);
  // Asks the owner through the two arguments and reads the answer after the emit, so a receiver
  // must be connected directly. With no receiver the starting values stand: saving is enabled and
  // the reset to the program's default is not.
  emit beforeShowingContextMenu(presetDiffersFromDefault, defaultPresetIsProgramDefault);
  m_saveAsDefault->setEnabled(presetDiffersFromDefault.value);
  m_resetDefaultToProgram->setEnabled(!presetDiffersFromDefault.value);
  // Must come after the visibility of the actions is set, because hidden entries can leave
  // separators at an end or next to each other.
  hideRedundantSeparators(m_contextMenu);
  QAction *chosen = m_contextMenu->exec(event != nullptr ? event->globalPos() : QCursor::pos());
  // exec returns after the chosen action's slot has run, and those slots use the target, so it may
  // be cleared here but not earlier.
  m_contextTarget = nullptr;
  return chosen;
}

void SidePanelScrollArea::onGroupBoxContextMenuRequested(QContextMenuEvent *e) {
  if (auto *group = qobject_cast<SidePanelGroupBox *>(sender()))
    updateContextMenu(group, e);
}

// A click outside the groups has no target, so the entry for resetting a group is hidden.
void SidePanelScrollArea::contextMenuEvent(QContextMenuEvent *event) { updateContextMenu(nullptr, event); }
