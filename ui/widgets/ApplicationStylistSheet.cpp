// The dark look's application style sheet, section by section (later rules win, so the order matters).
#include "ui/widgets/ApplicationStylist.h"

#include "ui/widgets/DPICapable.h"

#include <QStringList>

namespace {

/// Writes "selector { declaration; ... }" rules into one text.
class SheetWriter {
public:
  explicit SheetWriter(const DarkColorScheme &scheme) : m_scheme(scheme) {}

  // Appends one line per call, in call order: the selector "QTabBar::tab:top" with the declaration
  // "padding: 2px 6px" becomes "QTabBar::tab:top { padding: 2px 6px; }". Neither part is checked,
  // so a misspelt selector simply matches nothing.
  void rule(const QString &selector, const QStringList &declarations) {
    m_text += selector + QStringLiteral(" { ") + declarations.join(QStringLiteral("; ")) + QStringLiteral("; }\n");
  }

  static QString rgb(const QColor &color) { return ApplicationStylist::rgbString(color); }

  /// The general top-to-bottom gradient, blanks after the colons.
  static QString gradient(const QColor &top, const QColor &bottom) {
    // The start and end share x = 0 while y goes from 0 to 1, so the colour changes only from top
    // to bottom, whatever the widget's size.
    return QStringLiteral("qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 ") + rgb(top) +
           QStringLiteral(", stop: 1 ") + rgb(bottom) + QStringLiteral(")");
  }
  /// The progress and scroll bar form, without blanks after the colons.
  static QString compactGradient(const QColor &top, const QColor &bottom) {
    return QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 ") + rgb(top) + QStringLiteral(",stop:1 ") +
           rgb(bottom) + QStringLiteral(")");
  }
  // Here x goes from 0 to 1 and y stays 0. Vertical scroll bars need this form, because their
  // thickness runs from left to right.
  static QString compactAcrossGradient(const QColor &left, const QColor &right) {
    return QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 ") + rgb(left) + QStringLiteral(",stop:1 ") +
           rgb(right) + QStringLiteral(")");
  }

  /// An image of the density's folder, decided afresh for every image.
  static QString image(const char *name) {
    // The same file name is looked up in either folder, so an image added to the sheet has to
    // exist in both. At high density "SpinDarkUp.png" becomes ":/icons/large/SpinDarkUp.png".
    const QString folder = isHighDensityScreen() ? QStringLiteral(":/icons/large/") : QStringLiteral(":/icons/small/");
    return QStringLiteral("image: url(") + folder + QLatin1String(name) + QStringLiteral(")");
  }

  // Gives only the fill and the four edge colours. Width and line style come from a "border: 1px
  // solid" in the button's base rule, and without that these colours would have no edge to show
  // on.
  QStringList restingButton() const {
    return {QStringLiteral("background: ") + gradient(m_scheme.buttonTop, m_scheme.buttonBottom),
            QStringLiteral("border-left-color: ") + rgb(m_scheme.buttonBorderTopLeft),
            QStringLiteral("border-top-color: ") + rgb(m_scheme.buttonBorderTopLeft),
            QStringLiteral("border-right-color: ") + rgb(m_scheme.buttonBorderBottomRight),
            QStringLiteral("border-bottom-color: ") + rgb(m_scheme.buttonBorderBottomRight)};
  }
  // Names the same five properties as `restingButton()`, so going from one state to the other
  // leaves nothing of the former behind. Both return a fresh list, to which a caller can append
  // its own padding.
  QStringList pressedButton() const {
    return {QStringLiteral("background: ") + gradient(m_scheme.pressedTop, m_scheme.pressedBottom),
            QStringLiteral("border-left-color: ") + rgb(m_scheme.pressedBorderTopLeft),
            QStringLiteral("border-top-color: ") + rgb(m_scheme.pressedBorderTopLeft),
            QStringLiteral("border-right-color: ") + rgb(m_scheme.pressedBorderBottomRight),
            QStringLiteral("border-bottom-color: ") + rgb(m_scheme.pressedBorderBottomRight)};
  }

  // The reference is good only as long as the writer lives; `styleSheet()` copies the text on
  // return.
  const QString &text() const { return m_text; }

private:
  // A reference, not a copy: the scheme must outlive the writer.
  const DarkColorScheme &m_scheme;
  QString m_text;
};

using S = QStringList;

// One colour declaration without the closing semicolon, which `rule()` adds: "color" with grey 233
// gives "color: rgb(233,233,233)".
QString c(const char *property, const QColor &color) {
  return QLatin1String(property) + QStringLiteral(": ") + ApplicationStylist::rgbString(color);
}
// Turns a fixed declaration into a QString, so that it can stand in one list with the results of
// `c()` and `border()`.
QString d(const char *declaration) {
  return QLatin1String(declaration);
}
// For "1px", "outset" and grey 48 this gives "border: 1px outset rgb(48,48,48)". The short form
// sets all four sides, so a declaration for a single side has to come after it in the list.
QString border(const char *width, const char *style, const QColor &color) {
  return QStringLiteral("border: %1 %2 ").arg(QLatin1String(width), QLatin1String(style)) +
         ApplicationStylist::rgbString(color);
}

void writeDialogsAndGroups(SheetWriter &w, const DarkColorScheme &s) {
  // 1. Dialogs.
  w.rule("QDialog", {c("background", s.dialogBackground)});
  // Frames are matched by two property values instead of a name, so any frame inside a dialog that
  // has both gets the panel look. The toolkit tests them when it styles the widget; a later
  // property change needs a new styling pass to show.
  w.rule("QDialog QFrame[frameShadow=\"32\"][frameShape=\"2\"]",
         {c("background", s.panelBackground), border("1px", "outset", s.frameBorder)});
  // Matched by object name and not tied to a dialog. Renaming the object in the program silently
  // detaches this rule, as with the other "#" selectors of the sheet.
  w.rule("QFrame#navigatorFrame", {c("background", s.panelBackground), border("1px", "outset", s.frameBorder)});
  w.rule("QDialog#UpdateAvailableDialog QTextBrowser", {c("background", s.panelBackground)});
  // 2. Group boxes.
  w.rule("QGroupBox", {c("background", s.panelBackground), border("1px", "solid", s.groupBorder),
                       d("padding-top: 10px"), d("margin-top: 18px"), d("border-radius: 5px")});
  // The text colour is given per state, while the background and border above hold for both.
  w.rule("QGroupBox:enabled", {c("color", s.text)});
  w.rule("QGroupBox:disabled", {c("color", s.disabledText)});
  // The title lies in the margin area, for which the 18px top margin of the box makes room; the
  // 9px offset then moves it down towards the border.
  w.rule("QGroupBox::title", {d("subcontrol-origin: margin"), d("subcontrol-position: top center"), d("top: 9px")});
  w.rule("FlatGroupBox", {c("color", s.text)});
  // 3. Tabs.
  w.rule("QTabWidget::pane:top",
         {c("background", s.panelBackground), border("1px", "solid", s.tabBorder), d("min-width: 8ex")});
  // Adds to the rule above, which has the same selector. Pulling the pane up by one pixel lets it
  // overlap the tabs' lower edge, so the selected tab, which has no bottom border, seems to open
  // into the page.
  w.rule("QTabWidget::pane:top", {d("top: -1px")});
  // Takes back the border and the offset. It's no more specific than the two pane rules above, so
  // it has to come after them.
  w.rule("CheckableTabsWidget::pane:top", {d("border: 0"), d("top: 0")});
  w.rule("QTabBar::tab:top", {d("padding: 2px 6px")});
  // The bottom width follows the border short form in the list; the other way round the short form
  // would bring the line back.
  w.rule("QTabBar::tab:top:selected", {c("background", s.panelBackground), c("color", s.text),
                                       border("1px", "solid", s.tabBorder), d("border-bottom-width: 0px")});
  // The bottom edge gets the pane's border colour, so the line under the tabs runs on. The top
  // margin makes these tabs one pixel lower than the selected one.
  w.rule("QTabBar::tab:top:!selected",
         {c("background", s.inactiveBackground), c("color", s.inactiveTabText),
          border("1px", "solid", s.panelBackground), c("border-bottom-color", s.tabBorder), d("margin-top: 1px")});
  // Without a left border a tab shares the line of its left neighbour, where two lines would
  // otherwise lie side by side. The first tab has no such neighbour and keeps its own.
  w.rule("QTabBar::tab:top:!selected:!first", {d("border-left-width: 0px")});
  w.rule("QTabBar::tab:top:!enabled", {c("color", s.disabledTabText)});
}

void writeEdits(SheetWriter &w, const DarkColorScheme &s) {
  // 4. Edits, combo boxes and spin boxes.
  const S edit = {c("color", s.text), c("background", s.editBackground), border("1px", "inset", s.frameBorder)};
  // The same three declarations serve line edits, text edits and spin boxes, so a change to them
  // shows in all of these.
  w.rule("QLineEdit", edit);
  // Only the text colour is replaced; the background and the inset border of the plain rule still
  // apply.
  w.rule("QLineEdit:!enabled", {c("color", s.disabledText)});
  w.rule("QPlainTextEdit, QTextEdit", edit);
  // The attribute makes this selector more specific than the plain one, so read-only rich text
  // shows the panel behind it while its border stays.
  w.rule("QTextEdit[readOnly=\"true\"]", {d("background: transparent")});
  w.rule("QWidget#fileNameFrame", {border("1px", "inset", s.frameBorder)});
  w.rule("QComboBox", {border("1px", "solid", s.frameBorder), d("border-radius: 3px"), d("padding-left: 3px"),
                       d("padding-right: 3px")});
  w.rule("QComboBox:enabled", {c("background", s.editBackground), c("color", s.text)});
  w.rule("QComboBox:disabled", {c("background", s.inactiveBackground), c("color", s.disabledText)});
  // A sheet that styles this part has to draw all of it, so the gradient and the dividing line on
  // the left are given here and the arrow follows in rules of its own.
  w.rule("QComboBox::drop-down",
         {d("subcontrol-origin: padding"), d("subcontrol-position: top right"), d("width: 15px"),
          QStringLiteral("background: ") + SheetWriter::gradient(s.comboButtonTop, s.comboButtonBottom),
          d("border-left-width: 1px"), c("border-left-color", s.frameBorder), d("border-left-style: solid"),
          d("border-radius: 0")});
  w.rule("QComboBox::down-arrow", {d("width: 9px"), d("height: 5px")});
  // The arrow's size is set once above; only the picture depends on the state.
  w.rule("QComboBox::down-arrow:enabled", {SheetWriter::image("ComboBoxPopupButton.png")});
  w.rule("QComboBox::down-arrow:!enabled", {SheetWriter::image("ComboBoxPopupButtonDisabled.png")});
  // Reaches the popup list as a descendant of the combo box, so other list views keep their look.
  w.rule("QComboBox QListView", {c("color", s.text), border("1px", "solid", s.groupBorder),
                                 c("background", s.editBackground), c("selection-background-color", s.listSelection),
                                 d("border-radius: 0"), d("min-width: 60px"), d("min-height: 36px")});
  // Item rules take effect only if the popup draws its items through a styled item delegate, which
  // is what `AdvancedComboBox` sets in its constructor.
  w.rule("QComboBox QListView::item", {d("min-height: 18px")});
  w.rule("QComboBox QListView::item:selected", {c("background", s.listSelection), d("outline: none")});
  w.rule("QSpinBox", edit);
  // What the two buttons share comes first; the next two rules only place one above the other at
  // the right edge.
  w.rule("QSpinBox::up-button, QSpinBox::down-button",
         {d("width: 10px"), d("subcontrol-origin: padding"), d("border-width: 1px")});
  w.rule("QSpinBox::up-button", {d("subcontrol-position: top right")});
  w.rule("QSpinBox::down-button", {d("subcontrol-position: bottom right")});
  w.rule("QSpinBox::up-arrow, QSpinBox::down-arrow", {d("width: 6px"), d("height: 8px")});
  w.rule("QSpinBox::up-arrow", {SheetWriter::image("SpinDarkUp.png")});
  // The files with "Pressed" in their names are shown while the mouse is over an arrow.
  w.rule("QSpinBox::up-arrow:hover", {SheetWriter::image("SpinDarkUpPressed.png")});
  w.rule("QSpinBox::down-arrow", {SheetWriter::image("SpinDarkDown.png")});
  w.rule("QSpinBox::down-arrow:hover", {SheetWriter::image("SpinDarkDownPressed.png")});
}

void writeLabelsAndChecks(SheetWriter &w, const DarkColorScheme &s) {
  // 5. Labels. Menu section titles lie on a light background: their text is black.
  w.rule("QLabel:enabled", {c("color", s.text)});
  w.rule("QMenu QLabel:enabled", {d("color: black")});
  // Both states are spelt out for each label, which makes these selectors more specific than the
  // general label rules. They set only the background, so the text colour still comes from those.
  for (const char *selector :
       {"FlatPanelGroupBox > QLabel#groupBoxTitle:enabled", "FlatPanelGroupBox > QLabel#groupBoxTitle:!enabled",
        "FlatPanelGroupBox > QLabel#groupBoxEnableLabel:enabled",
        "FlatPanelGroupBox > QLabel#groupBoxEnableLabel:!enabled"})
    w.rule(selector, {c("background", s.groupHeaderBackground)});
  w.rule("QLabel:!enabled", {c("color", s.disabledText)});
  w.rule("PercentLabel:enabled", {c("background", s.percentLabelBackground)});
  // The background is repeated because the rule above holds only for enabled labels.
  w.rule("PercentLabel:!enabled", {c("color", s.disabledText), c("background", s.percentLabelBackground)});
  w.rule("QFrame[frameShadow=\"48\"][frameShape=\"2\"]", {border("1px", "inset", s.frameBorder)});
  // 6. Check boxes.
  w.rule("QCheckBox", {d("background: transparent")});
  w.rule("QCheckBox:enabled", {c("color", s.text)});
  w.rule("QCheckBox:!enabled", {c("color", s.disabledText)});
  // The check box in a group header takes the header's grey in both states, in place of the
  // transparent background given to check boxes in general.
  for (const char *selector : {"FlatPanelGroupBox > QCheckBox#groupBoxCheckBox:enabled",
                               "FlatPanelGroupBox > QCheckBox#groupBoxCheckBox:!enabled"})
    w.rule(selector, {c("background", s.groupHeaderBackground)});
  // The height is in em and so follows the font, while the width stays fixed.
  w.rule("QCheckBox::indicator", {d("width: 14px"), d("height: 1.25em")});
  // The order of the rows matters. A box being pressed is also under the mouse, and ":hover" and
  // ":pressed" are equally specific, so the later row wins. For the same reason ":disabled" comes
  // after ":hover".
  const char *const checkStates[][2] = {
      {":unchecked", "CheckBoxUnchecked.png"},
      {":unchecked:hover", "CheckBoxUncheckedHover.png"},
      {":unchecked:disabled", "CheckBoxUncheckedDisabled.png"},
      {":unchecked:pressed", "CheckBoxUncheckedPressed.png"},
      {":checked", "CheckBoxChecked.png"},
      {":checked:hover", "CheckBoxCheckedHover.png"},
      {":checked:disabled", "CheckBoxCheckedDisabled.png"},
      {":checked:pressed", "CheckBoxCheckedPressed.png"},
  };
  for (const auto &state : checkStates)
    w.rule(QStringLiteral("QCheckBox::indicator") + QLatin1String(state[0]), {SheetWriter::image(state[1])});
  // 7. Radio buttons.
  w.rule("QRadioButton", {c("color", s.text)});
  w.rule("QRadioButton::indicator", {d("width: 14px"), d("height: 1.25em")});
  // These rows don't rely on their order. Enabled and disabled exclude each other, as do ":hover"
  // and ":!hover", and the pressed rows name one state more than the hover rows and so win by
  // being more specific. The pressed picture needs the mouse over the button.
  const char *const radioStates[][2] = {
      {":unchecked:disabled", "RadioButtonUncheckedDisabled.png"},
      {":unchecked:enabled:!hover", "RadioButtonUnchecked.png"},
      {":unchecked:enabled:hover", "RadioButtonUncheckedHover.png"},
      {":unchecked:enabled:hover:pressed", "RadioButtonUncheckedPressed.png"},
      {":checked:disabled", "RadioButtonCheckedDisabled.png"},
      {":checked:enabled:!hover", "RadioButtonChecked.png"},
      {":checked:enabled:hover", "RadioButtonCheckedHover.png"},
      {":checked:enabled:hover:pressed", "RadioButtonCheckedPressed.png"},
  };
  for (const auto &state : radioStates)
    w.rule(QStringLiteral("QRadioButton::indicator") + QLatin1String(state[0]), {SheetWriter::image(state[1])});
}

void writeButtons(SheetWriter &w, const DarkColorScheme &s) {
  // 8. Buttons.
  w.rule("QToolButton", {c("color", s.text), d("border: 1px solid"), d("border-radius: 2px")});
  // The padding is appended to the list that `pressedButton()` has just made, so no other rule is
  // affected. A checked button looks the same as a pressed one.
  w.rule("QToolButton:pressed, QToolButton:checked", w.pressedButton() << d("padding: 0px"));
  // The two reset buttons are flat until the mouse is over them. Their object names outrank the
  // general resting rule that follows, so it can't give them a frame again.
  w.rule("QToolButton#resetGroup:!pressed:!hover, QToolButton#resetSetting:!pressed:!hover",
         {d("border: 0"), d("background: transparent")});
  // The reset buttons are listed again with ":hover", because their flat rule above excludes that
  // state and they should then look like the other tool buttons.
  w.rule(
      "QToolButton:!pressed:!checked, QToolButton#resetGroup:!pressed:hover, QToolButton#resetSetting:!pressed:hover",
      w.restingButton());
  w.rule("QToolButton:!enabled", {c("color", s.buttonDisabledText)});
  // Places the small arrow of a button with a menu in the lower right corner; the two rules after
  // it choose its picture by state.
  w.rule("QToolButton::menu-indicator",
         {d("subcontrol-origin: content"), d("subcontrol-position: bottom right"), d("width: 7px"), d("height: 5px")});
  w.rule("QToolButton::menu-indicator:enabled", {SheetWriter::image("PopupDropdownArrowWhite.png")});
  w.rule("QToolButton::menu-indicator:!enabled", {SheetWriter::image("PopupDropdownArrowWhiteDisabled.png")});
  w.rule("SquareButton", {c("color", s.text), d("border: 1px solid"), d("border-radius: 3px")});
  w.rule("SquareButton:!enabled", {c("color", s.buttonDisabledText)});
  w.rule("SquareButton:pressed, SquareButton:checked", w.pressedButton());
  w.rule("SquareButton:!pressed:!checked", w.restingButton());
  // The leading dot limits the match to QPushButton itself, without its subclasses. A subclass
  // therefore gets none of these sizes and has to be styled by a rule of its own.
  w.rule(".QPushButton", {d("border: 1px solid"), d("border-radius: 3px"), d("min-width: 64px"), d("min-height: 16px"),
                          d("max-height: 16px"), d("padding: 2px 8px")});
  w.rule(".QPushButton:enabled", {c("color", s.text)});
  w.rule(".QPushButton:!enabled", {c("color", s.buttonDisabledText)});
  // With 2px at the top and left and nothing opposite, the centred caption moves one pixel right
  // and down, since half of each difference of 2 counts.
  w.rule(".QPushButton:pressed", w.pressedButton() << d("padding: 2px 0px 0px 2px"));
  w.rule(".QPushButton:!pressed", w.restingButton());
  // Without the dot this also reaches subclasses. It names more states than the resting rule, so
  // its black edge replaces the two-tone one there; while pressed, the button keeps the pressed
  // colours.
  w.rule("QPushButton:default:enabled:!pressed", {d("border: 1px solid black")});
  w.rule("ActionSetupDialog QPushButton, SmartProfileOptionsDialog QPushButton",
         {d("margin-bottom: 8px"), d("margin-right: 8px")});
  // The form name limits these margins to plain push buttons inside it; the dialogs above give
  // theirs to subclasses as well.
  w.rule("FiltrationTaskEditorForm .QPushButton",
         {d("margin-left: 4px"), d("margin-top: 8px"), d("margin-bottom: 8px"), d("margin-right: 6px")});
  // Any kind of button with this object name matches. Equal minimum and maximum fix the width at
  // 20px, and the name outranks the 64px minimum of the push button rule.
  w.rule("QAbstractButton#navigateButton", {d("min-width: 20px"), d("max-width: 20px"), d("padding: 0px")});
  w.rule("QAbstractButton#navigateButton:!pressed",
         {d("background: transparent"), d("border: none"), d("border-radius: 0px")});
  // The short border form comes first and the four edge colours after it, or it would reset them.
  // The fill is the resting gradient, so only the edges and the padding show the press.
  w.rule("QAbstractButton#navigateButton:pressed",
         {d("border: 1px solid"), d("border-radius: 3px"), c("border-left-color", s.pressedBorderTopLeft),
          c("border-top-color", s.pressedBorderTopLeft), c("border-right-color", s.pressedBorderBottomRight),
          c("border-bottom-color", s.pressedBorderBottomRight),
          QStringLiteral("background: ") + SheetWriter::gradient(s.buttonTop, s.buttonBottom),
          d("padding: 1px 0px 0px 1px")});
}

// The word "solid" goes before the colour: grey 89 gives "background: solid rgb(89,89,89)".
QString solid(const QColor &color) {
  return QStringLiteral("background: solid ") + ApplicationStylist::rgbString(color);
}

void writePagesAndSliders(SheetWriter &w, const DarkColorScheme &s) {
  // 9. Page backgrounds.
  w.rule("QWidget#editorWidget", {solid(s.panelBackground)});
  w.rule("QWidget#sidePanelContainerWidget", {solid(s.panelBackground)});
  // The strip of tabs is darker (72) than the panels around it (89), which sets it apart from the
  // pages.
  w.rule("QWidget#tabsWidget", {solid(s.tabsBackground)});
  w.rule("QWidget#toolbarContainerWidget", {solid(s.panelBackground)});
  w.rule("QWidget#topLine", {d("border: none")});
  w.rule("QWidget#viewerToolbarWidget", {solid(s.panelBackground), border("1px", "solid", s.groupBorder)});
  w.rule("QWidget#bodyWidget", {solid(s.panelBackground)});
  w.rule("QFrame#viewerFrame", {d("border: none")});
  // The grip is drawn at its small size at every density.
  w.rule("QSizeGrip", {d("image: url(:/icons/small/SizeGrip.png)"), d("width: 16px"), d("height: 16px")});
  // 10. Sliders.
  w.rule("QSlider::groove:horizontal", {border("1px", "inset", s.sliderBorder), d("height: 8px"),
                                        c("background", s.grooveBackground), d("margin: 8px 0")});
  // Only the top margin goes; the 8px below the groove stays from the general rule.
  w.rule("LabeledSlider#labeledSliderWithTickmarks::groove:horizontal", {d("margin-top: 0")});
  w.rule("QSlider::groove:horizontal:disabled",
         {c("background", s.disabledGrooveBackground), c("border-color", s.disabledSliderBorder)});
  // The negative margin lets the handle stand out 4px above and below the 8px groove, which makes
  // it 16px high. The groove's own 8px margins leave room for that, so the two rules should be
  // changed together.
  w.rule("QSlider::handle:horizontal", {c("background", s.handleBackground), border("1px", "outset", s.sliderBorder),
                                        d("border-radius: 3px"), d("width: 8px"), d("margin: -4px 0")});
  // Changes only the border's colour; its width, its style and the handle's size come from the
  // rule above.
  w.rule("QSlider::handle:horizontal:disabled",
         {c("background", s.disabledHandleBackground), c("border-color", s.disabledSliderBorder)});
  // 11. Program widgets.
  w.rule("EqualizerWidget", {border("1px", "inset", s.frameBorder)});
  w.rule("PreviewFrame, QFrame#ProfileSampleViewFrame", {border("1px", "solid", s.groupBorder)});
  w.rule("ProfileInfoBox", {c("color", s.text)});
}

void writeBars(SheetWriter &w, const DarkColorScheme &s) {
  // 12. Progress bars.
  w.rule("QProgressBar",
         {c("color", s.text), c("background", s.progressBackground), border("1px", "solid", s.progressBorder)});
  // A bar that shows its text keeps 35px free on the right, where the right-aligned text goes. A
  // bar without text uses the full width.
  w.rule("QProgressBar[textVisible=\"true\"]", {d("text-align: right"), d("margin-right: 35px")});
  w.rule("QProgressBar::chunk",
         {QStringLiteral("background: ") + SheetWriter::compactGradient(s.chunkTop, s.chunkBottom), d("border: none")});
  // 13. Scroll bars.
  w.rule("QScrollBar", {border("1px", "solid", s.scrollBarBackground), c("background", s.scrollBarBackground)});
  // Without borders at its two ends the trough reaches the full length of the bar; the next rule
  // does the same for vertical bars.
  w.rule("QScrollBar:horizontal", {d("border-right: none"), d("border-left: none"), d("margin: 0px 0px")});
  w.rule("QScrollBar:vertical", {d("border-top: none"), d("border-bottom: none"), d("margin: 0px 0px")});
  // The trough on either side of the handle. The shading runs across the thickness of the bar:
  // downwards here, and from left to right for the vertical bar in the next rule.
  w.rule("QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal",
         {QStringLiteral("background: ") + SheetWriter::compactGradient(s.scrollPageTop, s.scrollPageBottom)});
  w.rule("QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical",
         {QStringLiteral("background: ") + SheetWriter::compactAcrossGradient(s.scrollPageTop, s.scrollPageBottom)});
  w.rule("QScrollBar::handle", {border("1px", "solid", s.scrollHandleBorder), d("border-radius: 3px")});
  // The minimum length leaves something to grab when the content is long and the handle would
  // otherwise shrink to almost nothing; the vertical handle has the same limit in height.
  w.rule("QScrollBar::handle:horizontal",
         {QStringLiteral("background: ") + SheetWriter::compactGradient(s.scrollHandleTop, s.scrollHandleBottom),
          d("min-width: 16px")});
  w.rule("QScrollBar::handle:vertical",
         {QStringLiteral("background: ") + SheetWriter::compactAcrossGradient(s.scrollHandleTop, s.scrollHandleBottom),
          d("min-height: 16px")});
  // The bars have no arrow buttons. This rule strips the buttons' borders, the next two take away
  // their length, and the arrows themselves are set to no size further down, so the handle can
  // travel the whole bar.
  w.rule("QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal, QScrollBar::add-line:vertical, "
         "QScrollBar::sub-line:vertical",
         {d("border: none"), d("subcontrol-origin: margin")});
  w.rule("QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal", {d("width: 0px")});
  w.rule("QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical", {d("height: 0px")});
  // Each empty button still gets a place at its own end of the bar.
  w.rule("QScrollBar::sub-line:horizontal", {d("subcontrol-position: left")});
  w.rule("QScrollBar::add-line:horizontal", {d("subcontrol-position: right")});
  w.rule("QScrollBar::sub-line:vertical", {d("subcontrol-position: top")});
  w.rule("QScrollBar::add-line:vertical", {d("subcontrol-position: bottom")});
  w.rule("QScrollBar::left-arrow:horizontal, QScrollBar::right-arrow:horizontal, QScrollBar::up-arrow:vertical, "
         "QScrollBar::down-arrow:vertical",
         {d("width: 0px"), d("height: 0px"), d("border: none")});
  // 14. Scroll-area corner.
  w.rule("QAbstractScrollArea::corner", {c("background", s.cornerBackground)});
}

void writeMenusAndFileDialogs(SheetWriter &w, const DarkColorScheme &s) {
  // 15. Menu bar, menus and context menus, and the toolkit's own file dialog (the dark look asks for it).
  w.rule("QMenuBar", {c("background", s.dialogBackground), c("color", s.text)});
  // Transparent items let the bar's own background show through, so only a selected, pressed or
  // disabled item needs a rule of its own.
  w.rule("QMenuBar::item", {d("background: transparent"), d("padding: 2px 8px")});
  // Covers both the item under the mouse and the one whose menu is open, so the highlight stays
  // while the menu is down.
  w.rule("QMenuBar::item:selected, QMenuBar::item:pressed", {c("background", s.menuSelection), c("color", s.text)});
  w.rule("QMenuBar::item:disabled", {c("color", s.disabledText)});
  w.rule("QMenu", {c("background", s.menuBackground), c("color", s.text), border("1px", "solid", s.groupBorder)});
  w.rule("QMenu::item", {d("background: transparent"), d("padding: 3px 20px 3px 24px")});
  w.rule("QMenu::item:selected", {c("background", s.menuSelection), c("color", s.text)});
  w.rule("QMenu::item:disabled", {c("color", s.disabledText)});
  // The line is the one-pixel height filled with the background colour, not a border; the side
  // margins keep it off the menu's edges.
  w.rule("QMenu::separator", {d("height: 1px"), c("background", s.groupBorder), d("margin: 3px 6px")});
  // Reaches every item view inside the file dialog, lists and trees alike, and none outside it.
  // The selection has the menus' blue, unlike the grey of the combo box lists.
  w.rule("QFileDialog QAbstractItemView",
         {c("background", s.editBackground), c("color", s.text), c("selection-background-color", s.menuSelection),
          c("selection-color", s.text), c("alternate-background-color", s.panelBackground)});
  // The column headings are not covered by the item view colours above, so they get a dark
  // background and a light text of their own.
  w.rule("QFileDialog QHeaderView::section", {c("background", s.dialogBackground), c("color", s.text),
                                              border("1px", "solid", s.frameBorder), d("padding: 2px 4px")});
}

} // namespace

QString ApplicationStylist::styleSheet(DPICapable * /*densityReference*/) const {
  // The image folder follows the process-wide density, which the reference window shares.
  const DarkColorScheme scheme = DarkColorScheme::darkLook();
  // The writer and the section functions only refer to the local scheme, which is declared first
  // and so outlives them. Using a local one also makes the sheet independent of whether
  // `applyStyle()` has stored `m_scheme` yet.
  SheetWriter writer(scheme);
  // The sections run in the order of their numbers. Between equally specific selectors the later
  // one wins, so moving a call can change the look even where no rule is edited.
  writeDialogsAndGroups(writer, scheme);
  writeEdits(writer, scheme);
  writeLabelsAndChecks(writer, scheme);
  writeButtons(writer, scheme);
  writePagesAndSliders(writer, scheme);
  writeBars(writer, scheme);
  writeMenusAndFileDialogs(writer, scheme);
  return writer.text();
}
