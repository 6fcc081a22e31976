// The gallery's widgets, laid out in three columns.
#include "tests/ui/widgets/KitGallery.h"

#include "tests/ui/widgets/ScrollPanelGallery.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/AdvancedComboBox.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/CommonToolbar.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/EditableLabel.h"
#include "ui/widgets/HistogramWidget.h"
#include "ui/widgets/Labels.h"
#include "ui/widgets/Lines.h"
#include "ui/widgets/ModeCommentLabel.h"
#include "ui/widgets/Sliders.h"
#include "ui/widgets/TabWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSizeGrip>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Builds a dialog of sample widgets from free functions, each of which takes a parent, creates one
// box or holder with its own layout and returns it finished. The constructor at the end calls them
// with the dialog as parent and puts the results into cells of one grid. Nothing is kept in
// members: the widgets belong to their Qt parents and go away with the dialog. Samples that depend
// on the look read the palette or the ApplicationStylist while they are built, so the look should
// be chosen before the dialog is created. The menu button and the pair of tab widgets have
// external linkage, so other code can build them without the dialog.
QGroupBox *editsGroup(QWidget *parent) {
  auto *group = new QGroupBox(QStringLiteral("Edits and choices"), parent);
  auto *form = new QFormLayout(group);
  form->addRow(QStringLiteral("Line edit:"), new QLineEdit(QStringLiteral("Editable text"), group));
  // Disabling touches the field alone; the caption that addRow makes from the string stays
  // enabled.
  auto *disabledEdit = new QLineEdit(QStringLiteral("Disabled text"), group);
  disabledEdit->setEnabled(false);
  form->addRow(QStringLiteral("Disabled:"), disabledEdit);
  auto *combo = new QComboBox(group);
  combo->addItems({QStringLiteral("First choice"), QStringLiteral("Second choice")});
  form->addRow(QStringLiteral("Combo box:"), combo);
  auto *disabledCombo = new QComboBox(group);
  disabledCombo->addItem(QStringLiteral("Disabled choice"));
  disabledCombo->setEnabled(false);
  form->addRow(QStringLiteral("Disabled:"), disabledCombo);
  auto *spin = new QSpinBox(group);
  // QSpinBox clamps a value to the range in force, so the range is set before the value; 42 lies
  // well inside 0 to 100.
  spin->setRange(0, 100);
  spin->setValue(42);
  form->addRow(QStringLiteral("Spin box:"), spin);
  auto *plain = new QPlainTextEdit(QStringLiteral("Plain text edit"), group);
  // A text edit takes whatever height it is offered, so a fixed height keeps these two rows from
  // stretching the form.
  plain->setFixedHeight(44);
  form->addRow(QStringLiteral("Plain text:"), plain);
  auto *readOnly = new QTextEdit(group);
  readOnly->setPlainText(QStringLiteral("Read-only rich text"));
  // Read-only blocks the user's typing but leaves the widget enabled, so the text can still be
  // selected and is not drawn as disabled. Setting the text from code would work in either state.
  readOnly->setReadOnly(true);
  readOnly->setFixedHeight(44);
  form->addRow(QStringLiteral("Read-only:"), readOnly);
  return group;
}

QGroupBox *switchesGroup(QWidget *parent) {
  auto *group = new QGroupBox(QStringLiteral("Switches"), parent);
  auto *column = new QVBoxLayout(group);
  auto *checked = new QCheckBox(QStringLiteral("Checked box"), group);
  checked->setChecked(true);
  column->addWidget(checked);
  column->addWidget(new QCheckBox(QStringLiteral("Unchecked box"), group));
  auto *disabledCheck = new QCheckBox(QStringLiteral("Disabled box"), group);
  disabledCheck->setEnabled(false);
  column->addWidget(disabledCheck);
  // Radio buttons with the same parent exclude one another, so a click on "Other option" clears
  // this one. The check boxes above share the parent too but stay independent.
  auto *radio = new QRadioButton(QStringLiteral("Chosen option"), group);
  radio->setChecked(true);
  column->addWidget(radio);
  column->addWidget(new QRadioButton(QStringLiteral("Other option"), group));
  auto *disabledRadio = new QRadioButton(QStringLiteral("Disabled option"), group);
  disabledRadio->setEnabled(false);
  column->addWidget(disabledRadio);
  column->addWidget(new QLabel(QStringLiteral("Enabled label"), group));
  auto *disabledLabel = new QLabel(QStringLiteral("Disabled label"), group);
  disabledLabel->setEnabled(false);
  column->addWidget(disabledLabel);
  auto *framed = new QLabel(QStringLiteral("Sunken framed label"), group);
  // A QLabel has no frame shape by default, and a shadow shows nothing without one, so both are
  // set.
  framed->setFrameShape(QFrame::Panel);
  framed->setFrameShadow(QFrame::Sunken);
  column->addWidget(framed);
  // The stretch takes the spare height; without it the rows would spread out when the neighbouring
  // boxes in the grid are taller.
  column->addStretch();
  return group;
}

QGroupBox *buttonsGroup(QWidget *parent) {
  auto *group = new QGroupBox(QStringLiteral("Buttons and bars"), parent);
  auto *grid = new QGridLayout(group);
  auto *push = new QPushButton(QStringLiteral("Push"), group);
  // The default button of a dialog is drawn differently and is pressed by Enter. The group already
  // has the dialog as its ancestor here, so the dialog learns of the choice at once.
  push->setDefault(true);
  grid->addWidget(push, 0, 0);
  auto *disabledPush = new QPushButton(QStringLiteral("Disabled"), group);
  disabledPush->setEnabled(false);
  grid->addWidget(disabledPush, 0, 1);
  auto *tool = new QToolButton(group);
  tool->setText(QStringLiteral("Tool"));
  grid->addWidget(tool, 1, 0);
  auto *checkedTool = new QToolButton(group);
  checkedTool->setText(QStringLiteral("Checked"));
  // A button that is not checkable ignores setChecked, so these two calls must stay in this order.
  checkedTool->setCheckable(true);
  checkedTool->setChecked(true);
  grid->addWidget(checkedTool, 1, 1);
  auto *menuTool = new QToolButton(group);
  menuTool->setText(QStringLiteral("Menu"));
  // With InstantPopup a press opens the menu at once and does not trigger an action of the button
  // itself.
  menuTool->setPopupMode(QToolButton::InstantPopup);
  // setMenu does not take ownership, so the menu gets the button as its parent and is deleted with
  // it.
  auto *menu = new QMenu(menuTool);
  menu->addAction(QStringLiteral("Entry"));
  menuTool->setMenu(menu);
  grid->addWidget(menuTool, 2, 0);
  auto *disabledTool = new QToolButton(group);
  disabledTool->setText(QStringLiteral("Off"));
  disabledTool->setEnabled(false);
  grid->addWidget(disabledTool, 2, 1);
  auto *slider = new QSlider(Qt::Horizontal, group);
  // The slider keeps its default range of 0 to 99, so 40 puts the handle a little left of the
  // middle; the disabled one at 60 sits a little right of it.
  slider->setValue(40);
  grid->addWidget(slider, 3, 0, 1, 2);
  auto *disabledSlider = new QSlider(Qt::Horizontal, group);
  disabledSlider->setValue(60);
  disabledSlider->setEnabled(false);
  grid->addWidget(disabledSlider, 4, 0, 1, 2);
  auto *progress = new QProgressBar(group);
  // The default range of a progress bar is 0 to 100, so the value reads directly as 65%.
  progress->setValue(65);
  grid->addWidget(progress, 5, 0, 1, 2);
  auto *scroll = new QScrollArea(group);
  auto *content =
      new QLabel(QStringLiteral("Scrolled content\nthat is larger\nthan its area,\nso both bars\nshow."), scroll);
  // The minimum height of 120 exceeds the area's fixed height of 80, which forces the vertical
  // bar. The horizontal bar needs a viewport narrower than 260, so it depends on the width the
  // grid gives this column.
  content->setMinimumSize(260, 120);
  // A raised panel, which the dark look fills with the panel colour, instead of the viewport's white.
  content->setFrameShape(QFrame::Panel);
  content->setFrameShadow(QFrame::Raised);
  // The scroll area takes ownership and moves the label under its viewport. The area is not set to
  // resize its widget, so the label keeps its own size and does not shrink to fit.
  scroll->setWidget(content);
  scroll->setFixedHeight(80);
  grid->addWidget(scroll, 6, 0, 1, 2);
  // Row 7 holds no widget; it absorbs the spare height so that the rows above stay compact.
  grid->setRowStretch(7, 1);
  return group;
}

QTabWidget *tabs(QWidget *parent) {
  auto *tabs = new QTabWidget(parent);
  auto *page = new QLabel(QStringLiteral("Contents of the first tab"), tabs);
  // The minimum height keeps a visible strip of the page under the tab bar when the grid squeezes
  // this row.
  page->setMinimumHeight(32);
  tabs->addTab(page, QStringLiteral("Selected"));
  tabs->addTab(new QWidget(tabs), QStringLiteral("Other"));
  // addTab returns the index of the new tab, here 2, so the right tab is disabled even if tabs are
  // added before it.
  const int disabled = tabs->addTab(new QWidget(tabs), QStringLiteral("Disabled"));
  tabs->setTabEnabled(disabled, false);
  return tabs;
}

QWidget *kitGroup(QWidget *parent) {
  auto *group = new QGroupBox(QStringLiteral("Kit widgets"), parent);
  auto *column = new QVBoxLayout(group);
  auto *section = new FlatGroupBox(group);
  section->setTitle(QStringLiteral("Flat group box"));
  // The layout adds no space for the title itself; a FlatGroupBox with a title reserves one font
  // height as its top contents margin, and the layout starts below that.
  auto *sectionColumn = new QVBoxLayout(section);
  sectionColumn->addWidget(new QLabel(QStringLiteral("Contents under the title"), section));
  column->addWidget(section);
  auto *disabledSection = new FlatGroupBox(group);
  disabledSection->setTitle(QStringLiteral("Disabled group box"));
  // This box has no layout or contents to give it a height, so the title's height is reserved by
  // hand. With a font height of 16 the minimum is 18.
  disabledSection->setMinimumHeight(disabledSection->fontMetrics().height() + 2);
  disabledSection->setEnabled(false);
  column->addWidget(disabledSection);
  auto *lines = new QHBoxLayout;
  auto *horizontal = new HorizontalLine(group);
  // The line is two pixels thick, one dark and one light, so a height of 2 shows both and leaves
  // no empty space around them.
  horizontal->setFixedHeight(2);
  // Both horizontal lines have stretch 1 and share the row's width equally, while the vertical
  // line between them stays 2 wide.
  lines->addWidget(horizontal, 1);
  auto *vertical = new VerticalLine(group);
  vertical->setFixedSize(2, 22);
  lines->addWidget(vertical);
  auto *raised = new HorizontalLine(group);
  // A raised shadow swaps the order of the two colours, so the light one comes first.
  raised->setFrameShadow(QFrame::Raised);
  raised->setFixedHeight(2);
  lines->addWidget(raised, 1);
  column->addLayout(lines);
  // Direction 0 selects the up image and 1 the down image.
  for (int direction : {0, 1}) {
    auto *scroll = new ScrollButton(group);
    scroll->setDirection(direction);
    scroll->setFixedHeight(12);
    column->addWidget(scroll);
  }
  auto *disabledScroll = new ScrollButton(group);
  // A disabled scroll button draws its lines only with this flag, and the insets show only when
  // the lines are drawn. In a button 200 wide, insets of 3 and 1 give lines from column 3 to
  // column 196.
  disabledScroll->setLinesWhenDisabled(true);
  disabledScroll->setLineInsets(3, 1);
  disabledScroll->setEnabled(false);
  disabledScroll->setFixedHeight(12);
  column->addWidget(disabledScroll);
  auto *buttons = new QHBoxLayout;
  auto *square = new SquareButton(group);
  square->setText(QStringLiteral("Square"));
  buttons->addWidget(square);
  // The three lists run in parallel: texts, icon names and icon names for the dark theme, one
  // entry for each state. The second state names the same icon in both icon lists.
  buttons->addWidget(new ToggleButton(group, {QStringLiteral("Begin"), QStringLiteral("Finish")},
                                      {QStringLiteral("StartTuning.png"), QStringLiteral("FinishTuning.png")},
                                      {QStringLiteral("StartTuningDark.png"), QStringLiteral("FinishTuning.png")}));
  // With one state and no icon the button switches to a text-only style, and a click leads back to
  // the same state, so it emits no toggled signal.
  buttons->addWidget(new ToggleButton(group, {QStringLiteral("Text only")}, {QString()}, {QString()}));
  column->addLayout(buttons);
  const struct {
    QColor color;
    double value;
  } levels[] = {{QColor(80, 200, 80), 0.3}, {QColor(230, 210, 60), 0.6}, {QColor(220, 60, 60), 0.9}};
  // Each bar differs in marker colour and value alone, so the three together show a low, a middle
  // and a high reading. The fields are initialised by position: colour first, then value.
  for (const auto &level : levels) {
    auto *bar = new HistogramWidget(group);
    bar->setFixedHeight(14);
    bar->setMarker(level.color, 0, 1, level.value);
    column->addWidget(bar);
  }
  column->addWidget(new ModeCommentLabel(group));
  auto *toolbar = new CommonToolbar(group);
  toolbar->setFixedHeight(28);
  // The items are a pixmap and a text assigned straight into the toolbar's array, not child
  // widgets.
  toolbar->items[0] = {DPICapable::loadPixmap(QStringLiteral("StartTuning.png")), QStringLiteral("Start")};
  toolbar->items[1] = {DPICapable::loadPixmap(QStringLiteral("FinishTuning.png")), QStringLiteral("Finish")};
  // This layout manages the label alone; it knows nothing of the two items and reserves no room
  // for them.
  auto *toolbarRow = new QHBoxLayout(toolbar);
  toolbarRow->setContentsMargins(4, 0, 0, 0);
  toolbarRow->addWidget(new QLabel(QStringLiteral("Toolbar with two items"), toolbar));
  toolbarRow->addStretch();
  column->addWidget(toolbar);
  column->addStretch();
  return group;
}

QGroupBox *labelsGroup(QWidget *parent) {
  auto *group = new QGroupBox(QStringLiteral("Labels"), parent);
  auto *grid = new QGridLayout(group);
  auto *plain = new LinkLabel(group);
  plain->setText(QStringLiteral("Theme link"));
  grid->addWidget(plain, 0, 0);
  auto *coloured = new LinkLabel(group);
  coloured->setText(QStringLiteral("settings..."));
  // The palette is copied, changed and handed back through setCustomPalette, because the label
  // derives its normal, hovered and greyed colours from the palette it is given there.
  QPalette link = coloured->palette();
  // Without a stylist instance the copy stays unchanged and the label gets its own palette back.
  if (const ApplicationStylist *stylist = ApplicationStylist::instance())
    stylist->applyLinkPalette(link);
  coloured->setCustomPalette(link);
  grid->addWidget(coloured, 0, 1);
  auto *greyed = new LinkLabel(group);
  greyed->setText(QStringLiteral("Greyed link"));
  // Greyed is a colour state, not a disabled one: the label stays enabled and still takes its
  // hover colour. The next label is really disabled, so that the two can be compared.
  greyed->setGreyed(true);
  grid->addWidget(greyed, 0, 2);
  auto *disabledLink = new LinkLabel(group);
  disabledLink->setText(QStringLiteral("Disabled link"));
  disabledLink->setEnabled(false);
  grid->addWidget(disabledLink, 0, 3);

  auto *icon = new DoubleClickableLabel(group);
  // Without this flag the label emits no press, release or context menu signals and has no hover
  // picture; a double click is reported either way.
  icon->clickable = true;
  icon->setPixmap(DPICapable::loadPixmap(QStringLiteral("StartTuning.png")));
  grid->addWidget(icon, 1, 0);
  // The cases cover a range with a negative lower end, the value 0 and a disabled label. The upper
  // end of 100 and the step of 5 are shared and set in the loop.
  const struct {
    int minimum, value;
    bool enabled;
  } values[] = {{-100, 25, true}, {0, 0, true}, {0, 60, false}};
  for (int i = 0; i < 3; ++i) {
    auto *value = new EditableLabel(group);
    value->setRange(values[i].minimum, 100, 5, QLatin1Char('%'));
    // A text is registered for the value 0, which is the value of the second case.
    value->setValueTexts({{0, QStringLiteral("  off  ")}});
    value->setEditorMargins(2, 2);
    value->setAlignment(Qt::AlignRight | Qt::AlignTop);
    value->setFixedSize(40, 18);
    value->showValue(values[i].value);
    value->setEnabled(values[i].enabled);
    // Column 0 of this row holds the icon, so cases 0 to 2 go to columns 1 to 3.
    grid->addWidget(value, 1, 1 + i);
  }

  // One partly filled bar and one full bar, which shows how the fill meets the frame at the right
  // edge.
  const int percents[] = {42, 100};
  for (int i = 0; i < 2; ++i) {
    auto *bar = new PercentLabel(group);
    bar->setFrameShape(QFrame::Box);
    bar->setAlignment(Qt::AlignCenter);
    bar->setFixedSize(90, 18);
    // The highlight colour is copied once, so the field does not follow a later palette change by
    // itself.
    bar->barColor = group->palette().color(QPalette::Highlight);
    bar->setPercent(percents[i]);
    grid->addWidget(bar, 2, i);
  }
  auto *text = new PercentLabel(group);
  text->setFrameShape(QFrame::Box);
  text->setAlignment(Qt::AlignCenter);
  text->setFixedSize(120, 18);
  // The owner chooses the fill for the look, as the profile page does.
  const ApplicationStylist *stylist = ApplicationStylist::instance();
  // Without a stylist, or in the system style, the fill is the palette's base colour; otherwise it
  // is a fixed dark grey. The choice is made once, while the box is built.
  text->backgroundColor =
      stylist == nullptr || stylist->isSystemStyle() ? group->palette().color(QPalette::Base) : QColor(70, 70, 70);
  // The second argument turns on the background fill, so backgroundColor is set before this call.
  text->showText(QStringLiteral("not measured"), true);
  grid->addWidget(text, 2, 2, 1, 2);
  // Column 4 and row 3 hold no widgets; they take the spare space and keep the samples together at
  // the top left.
  grid->setColumnStretch(4, 1);
  grid->setRowStretch(3, 1);
  return group;
}

QGroupBox *choicesGroup(QWidget *parent) {
  auto *group = new QGroupBox(QStringLiteral("Menus, sliders and tabs"), parent);
  auto *grid = new QGridLayout(group);
  grid->addWidget(makeGalleryMenuButton(group), 0, 0);
  auto *combo = new AdvancedComboBox(group);
  combo->addItems({QStringLiteral("8 bits"), QStringLiteral("16 bits"), QStringLiteral("32 bits")});
  grid->addWidget(combo, 0, 1);
  auto *precise = new FixedPosSlider(group);
  precise->setOrientation(Qt::Horizontal);
  precise->setPreciseMinimum(-100);
  precise->setPreciseMaximum(100);
  // With a range of -100 to 100 and a step of 5, the starting value 35 falls exactly on a step.
  precise->setPreciseStep(5);
  precise->setPreciseValue(35);
  grid->addWidget(precise, 1, 0);
  auto *value = new EditableLabel(group);
  value->setRange(-100, 100, 5, QLatin1Char('%'));
  value->setAlignment(Qt::AlignRight | Qt::AlignTop);
  value->setFixedSize(40, 18);
  // The slider got its value before the connection below exists, so the label would miss it; this
  // call shows the starting 35.
  value->showValue(precise->preciseValue());
  // The label is also the context object, so Qt drops the connection when the label is destroyed
  // and the captured pointer is not used afterwards.
  QObject::connect(precise, &PreciseSlider::preciseValueChanged, value, [value](int now) { value->showValue(now); });
  grid->addWidget(value, 1, 1);
  auto *labelled = new LabeledSlider(group);
  labelled->setOrientation(Qt::Horizontal);
  labelled->setRange(0, 2);
  // The texts are indexed by slider value, so the list needs one entry for each value of the
  // range: 0, 1 and 2.
  labelled->valueTexts = QStringList{QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")};
  auto *level = new QLabel(group);
  // The label and the texts are attached before the value is set, so that the change to 1 finds
  // both in place; entry 1 is "Medium".
  labelled->label = level;
  labelled->setValue(1);
  grid->addWidget(labelled, 2, 0);
  grid->addWidget(level, 2, 1);
  grid->addWidget(makeGalleryTabs(group), 3, 0, 1, 2);
  grid->setRowStretch(4, 1);
  return group;
}

} // namespace

MenuButton *makeGalleryMenuButton(QWidget *parent) {
  auto *button = new MenuButton(parent);
  button->setPopupMode(QToolButton::InstantPopup);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The menu comes with the button. Groups and titles are added to the menu directly, while
  // entries are added through the button.
  ActionsMenu *menu = button->actionsMenu;
  // Group 0 holds codes 0 to 5 in two sections, and group 1 starts again at code 0. A code
  // therefore identifies an entry only together with its group.
  menu->addGroup(0, true);
  menu->addGroup(1, false);
  menu->addTitle(0, 0, QStringLiteral("Zoom"));
  const char *zooms[] = {"Fit", "50%", "100%", "200%"};
  // The array index doubles as the entry's code, so the loop bound must match the array's length
  // and the views below continue at 4.
  for (int code = 0; code < 4; ++code)
    button->addAction(nullptr, code, QString::fromLatin1(zooms[code]), QString(), false, false, QString(), 0, 0,
                      QString(), {});
  menu->addTitle(0, 1, QStringLiteral("Views"));
  button->addAction(nullptr, 4, QStringLiteral("Side by side"), QString(), false, false,
                    QStringLiteral("StartTuning.png"), 0, 1, QStringLiteral("Split"), {});
  button->addAction(nullptr, 5, QStringLiteral("Single view"), QString(), false, false, QString(), 0, 1, QString(), {});
  menu->addTitle(1, 0, QStringLiteral("Commands"));
  // This entry also has code 0, like "Fit", but belongs to group 1, section 0.
  button->addAction(nullptr, 0, QStringLiteral("Reset zoom"), QString(), true, false, QString(), 1, 0, QString(), {});
  button->setTextSuffix(QStringLiteral(" view"));
  // Code 2 is "100%" in group 0. The current entry is chosen last, after the entries and the text
  // suffix are in place.
  button->setCurrentAction(2);
  return button;
}

QWidget *makeGalleryTabs(QWidget *parent) {
  auto *holder = new QWidget(parent);
  auto *row = new QHBoxLayout(holder);
  // Zero margins let the two tab widgets fill the whole cell, so they line up with the samples
  // around the holder.
  row->setContentsMargins(0, 0, 0, 0);
  auto *side = new CheckableTabsWidget(holder);
  side->addTab(new QLabel(QStringLiteral("Noise settings"), side), QStringLiteral("Noise"));
  side->addTab(new QLabel(QStringLiteral("Sharpening settings"), side), QStringLiteral("Sharpen"));
  side->addTopRightButton();
  side->setMinimumSize(220, 70);
  row->addWidget(side);
  auto *lockable = new LockableTabWidget(holder);
  lockable->addTab(new QLabel(QStringLiteral("Input image"), lockable), QStringLiteral("Input"));
  lockable->addTab(new QLabel(QStringLiteral("Preview"), lockable), QStringLiteral("Preview"));
  // The returned index, here 2, picks the tab to disable, so this sample shows a disabled tab
  // beside two enabled ones.
  const int output = lockable->addTab(new QLabel(QStringLiteral("Output"), lockable), QStringLiteral("Output"));
  lockable->setTabEnabled(output, false);
  lockable->setMinimumSize(270, 70);
  row->addWidget(lockable);
  return holder;
}

// The sample boxes fill grid columns 0 to 2, with the kit box and the choices box in column 3.
// Passing the dialog as parent from the start gives each box its owner and its inherited palette
// and font while it is still being filled.
KitGallery::KitGallery(QWidget *parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Widget kit gallery"));
  auto *grid = new QGridLayout(this);
  grid->addWidget(editsGroup(this), 0, 0);
  grid->addWidget(switchesGroup(this), 0, 1);
  grid->addWidget(buttonsGroup(this), 0, 2);
  // The kit box is the tallest, so it spans rows 0 to 2 beside the three boxes, the plain tabs and
  // the raised panel.
  grid->addWidget(kitGroup(this), 0, 3, 3, 1);
  grid->addWidget(tabs(this), 1, 0, 1, 3);
  auto *raised = new QFrame(this);
  raised->setFrameShape(QFrame::Panel);
  raised->setFrameShadow(QFrame::Raised);
  raised->setMinimumHeight(24);
  auto *row = new QHBoxLayout(raised);
  row->addWidget(new QLabel(QStringLiteral("Raised panel"), raised));
  row->addStretch();
  // The stretch before it pushes the grip to the panel's right end. Dragging the grip resizes the
  // whole dialog, not the panel.
  row->addWidget(new QSizeGrip(raised));
  grid->addWidget(raised, 2, 0, 1, 3);
  grid->addWidget(labelsGroup(this), 3, 0, 1, 3);
  grid->addWidget(choicesGroup(this), 3, 3);
  // The alignment keeps the pair at its preferred width at the left instead of stretching it over
  // the three columns.
  grid->addWidget(new ScrollPanelPair(this), 4, 0, 1, 3, Qt::AlignLeft);
}
