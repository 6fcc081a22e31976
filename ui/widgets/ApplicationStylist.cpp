// The stylist's life, switching and the look-dependent queries.
#include "ui/widgets/ApplicationStylist.h"

#include "engine/foundation/ColourConversions.h"
#include "host/core/ZoltImageOptions.h"
#include "ui/widgets/AlphaBasedDisabledStyle.h"
#include "ui/widgets/PixmapUtilities.h"
#include "ui/widgets/WindowUtilities.h"

#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>
#include <QWidget>

namespace {

// Set at the end of the stylist's constructor and cleared by its destructor; a stylist made later
// takes the place of an earlier one.
ApplicationStylist *g_instance = nullptr;

/// The options' ColorTheme: 1 the dark look with brightness 0.2, any other value the system look.
void applyColorThemeToStylist(int colorTheme, void *window) {
  // The handler is a plain function without an object, so it finds its stylist through the
  // instance pointer and ignores a theme change when there is none.
  ApplicationStylist *stylist = ApplicationStylist::instance();
  if (stylist == nullptr)
    return;
  // Since this value is the same on every call, choosing the dark theme twice running ends at the
  // early return of `applyDarkStyle()`.
  constexpr float kDarkBrightness = 0.2f;
  // The cast from `void *` adjusts nothing, so the window must have been converted to `DPICapable
  // *` before it was passed as `void *`; a plain widget pointer would be misread.
  if (colorTheme == 1)
    stylist->applyDarkStyle(static_cast<DPICapable *>(window), kDarkBrightness);
  else
    stylist->applySystemStyle();
}

QColor grey(int level) {
  return QColor(level, level, level);
}

/// Each channel of `color` scaled by numerator / denominator, integer division.
QColor scaledChannels(const QColor &color, int numerator, int denominator) {
  // Multiplying before dividing keeps the fraction: 4/5 of 240 is 960 / 5 = 192, while 4 / 5 taken
  // first would be 0.
  return QColor(color.red() * numerator / denominator, color.green() * numerator / denominator,
                color.blue() * numerator / denominator);
}

// Active and Inactive share one colour, so a text doesn't change when its window loses the focus.
void setWindowText(QPalette &palette, const QColor &active, const QColor &disabled) {
  palette.setBrush(QPalette::Active, QPalette::WindowText, QBrush(active));
  palette.setBrush(QPalette::Inactive, QPalette::WindowText, QBrush(active));
  palette.setBrush(QPalette::Disabled, QPalette::WindowText, QBrush(disabled));
}

// The pressed rule swaps the light and dark edges and changes the padding from 2/8/2/8 to 3/7/1/9
// (top, right, bottom, left). The sums stay 4 and 16, so the caption moves one pixel right and
// down while the button keeps its size.
const char *const kAccentButtonSheet =
    "QPushButton { color: white; background-color: rgb(43, 161, 45); border-radius: 0px; border-width: 1px; "
    "border-style: solid; border-top-color: rgb(49, 185, 51); border-left-color: rgb(49, 185, 51); "
    "border-right-color: rgb(14, 53, 15); border-bottom-color: rgb(14, 53, 15); min-width: 64px; "
    "min-height: 16px; max-height: 16px; padding: 2px 8px; }\n"
    "QPushButton:pressed { border-bottom-color: rgb(49, 185, 51); border-right-color: rgb(49, 185, 51); "
    "border-left-color: rgb(14, 53, 15); border-top-color: rgb(14, 53, 15); padding: 3px 7px 1px 9px; }\n";

} // namespace

// Takes no input, so every call gives the same scheme. `applyStyle()` keeps one copy for the
// colour queries, and `styleSheet()` makes another for the sheet.
DarkColorScheme DarkColorScheme::darkLook() {
  DarkColorScheme s;
  s.dialogBackground = grey(72);
  s.panelBackground = grey(89);
  s.text = grey(233);
  s.disabledText = grey(155);
  s.comboButtonTop = grey(112);
  s.comboButtonBottom = grey(96);
  s.frameBorder = grey(48);
  s.groupBorder = grey(112);
  s.tabBorder = grey(115);
  s.inactiveTabText = grey(170);
  s.inactiveBackground = grey(72);
  s.disabledTabText = grey(100);
  s.editBackground = grey(58);
  s.listSelection = grey(155);
  s.buttonDisabledText = grey(158);
  s.buttonBorderTopLeft = grey(70);
  s.buttonBorderBottomRight = grey(53);
  // The two edge tones of the resting button (70 and 53) change places, which makes the pressed
  // button look sunken.
  s.pressedBorderTopLeft = grey(53);
  s.pressedBorderBottomRight = grey(70);
  s.buttonTop = grey(120);
  s.buttonBottom = grey(98);
  s.pressedTop = QColor(110, 110, 176);
  s.pressedBottom = QColor(93, 93, 149);
  s.tabsBackground = grey(72);
  s.sliderBorder = grey(57);
  s.grooveBackground = grey(115);
  s.handleBackground = grey(155);
  s.disabledSliderBorder = grey(67);
  // A disabled groove has the panel's own grey of 89 and so fades into it; the disabled handle
  // takes the 115 of an enabled groove.
  s.disabledGrooveBackground = grey(89);
  s.disabledHandleBackground = grey(115);
  s.progressBackground = grey(66);
  s.progressBorder = grey(44);
  s.chunkTop = grey(157);
  s.chunkBottom = grey(93);
  s.scrollBarBackground = grey(58);
  s.scrollHandleBorder = grey(72);
  // The trough runs from dark to light and the handle from light to dark, so the handle stands out
  // from the trough.
  s.scrollPageTop = grey(51);
  s.scrollPageBottom = grey(66);
  s.scrollHandleTop = grey(139);
  s.scrollHandleBottom = grey(107);
  s.percentLabelBackground = grey(62);
  s.cornerBackground = grey(89);
  s.groupHeaderBackground = grey(110);
  // A bare level instead of a colour, because `imageBackgroundLevel()` hands it out as an int; it
  // equals the grey of `panelBackground`.
  s.imageBackgroundLevel = 89;
  s.viewerBackground = grey(58);
  s.lineShadow = grey(48);
  s.lineLight = grey(106);
  // Light tints of blue and red: the saturated ones read at under 3:1 on the panels' grey.
  s.labelFirstState = QColor(200, 212, 255);
  s.labelSecondState = QColor(255, 200, 200);
  s.equalizerPrimary = grey(150);
  s.equalizerSecondary = grey(112);
  s.equalizerTertiary = grey(233);
  s.menuBackground = grey(58);
  s.menuSelection = QColor(48, 96, 150);
  s.warningText = QColor(255, 200, 200);
  s.linkText = QColor(150, 225, 255);
  return s;
}

ApplicationStylist::ApplicationStylist(QObject *application) : QObject(application) {
  // The application owns its style and deletes it with itself.
  QApplication::setStyle(new AlphaBasedDisabledStyle());
  // Must come before the handler below is of use, since that handler reaches the stylist only
  // through this pointer.
  g_instance = this;
  setColorThemeHandler(applyColorThemeToStylist);
}

ApplicationStylist::~ApplicationStylist() {
  // If a newer stylist has taken over, both the pointer and the handler belong to it and must
  // stay.
  if (g_instance == this) {
    g_instance = nullptr;
    setColorThemeHandler(nullptr);
  }
}

ApplicationStylist *ApplicationStylist::instance() {
  return g_instance;
}

void ApplicationStylist::applySystemStyle() {
  // The object starts in the system look, so a first call changes nothing and emits no
  // `styleApplied()`.
  if (m_systemLook)
    return;
  // `applyStyle()` and the colour queries read this flag, so it has to change first.
  m_systemLook = true;
  applyStyle(nullptr);
}

void ApplicationStylist::applyDarkStyle(DPICapable *densityReference, float brightness) {
  // The brightness counts only while the dark look is in force. After a spell in the system look
  // the same value applies the sheet again.
  if (!m_systemLook && brightness == m_brightness)
    return;
  m_systemLook = false;
  m_brightness = brightness;
  applyStyle(densityReference);
}

// Has no early return, unlike the two switches above, so calling it directly rebuilds the current
// look, for example to choose the sheet's images again after a density change.
void ApplicationStylist::applyStyle(DPICapable *densityReference) {
  if (m_systemLook) {
    qApp->setStyleSheet(QString());
  } else {
    // Stored before the link colours and the signal below, because `applyLinkColours()` and the
    // listeners' colour queries read it.
    m_scheme = DarkColorScheme::darkLook();
    qApp->setStyleSheet(styleSheet(densityReference));
  }
  applyLinkColours();
  // Emitted last, so that a listener already sees the new sheet, palette and scheme.
  emit styleApplied();
}

void ApplicationStylist::applyLinkColours() {
  if (m_systemLook) {
    // The palette is put back only if the dark look has changed it; otherwise `m_foundPalette`
    // holds nothing worth restoring.
    if (m_linkColoursSet)
      QApplication::setPalette(m_foundPalette);
    m_linkColoursSet = false;
    return;
  }
  // Saved only on the way in from the system look. On a second dark pass the application palette
  // already carries the dark link colours, and saving it would lose the original.
  if (!m_linkColoursSet)
    m_foundPalette = QApplication::palette();
  QPalette palette = m_foundPalette;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Link, m_scheme.linkText);
    palette.setColor(group, QPalette::LinkVisited, m_scheme.linkText);
  }
  palette.setColor(QPalette::Disabled, QPalette::Link, m_scheme.disabledText);
  palette.setColor(QPalette::Disabled, QPalette::LinkVisited, m_scheme.disabledText);
  QApplication::setPalette(palette);
  m_linkColoursSet = true;
}

// The alpha channel is dropped, so a translucent colour comes out opaque.
QString ApplicationStylist::rgbString(const QColor &color) {
  return QStringLiteral("rgb(%1,%2,%3)").arg(color.red()).arg(color.green()).arg(color.blue());
}

QColor ApplicationStylist::viewerBackgroundColor(const QPalette &palette) const {
  return m_systemLook ? averageBrushColor(palette.window()) : m_scheme.viewerBackground;
}

QColor ApplicationStylist::darkLineColor(const QPalette &palette) const {
  return m_systemLook ? palette.dark().color() : m_scheme.lineShadow;
}

QColor ApplicationStylist::lightLineColor(const QPalette &palette) const {
  return m_systemLook ? palette.light().color() : m_scheme.lineLight;
}

void ApplicationStylist::applyLabelTextColor(QWidget *label, bool first, bool second) const {
  QColor color;
  if (m_systemLook)
    color = first ? QColor(0, 0, 255) : second ? QColor(255, 0, 0) : QPalette().windowText().color();
  else
    color = first ? m_scheme.labelFirstState : second ? m_scheme.labelSecondState : m_scheme.text;
  // The dark look's sheet colours enabled labels over their palette: a state colour needs a sheet of the
  // label's own there (set first: removing a sheet puts back the palette it found). The system look has no
  // sheet, and one here would take the label past the application style's disabled grey.
  const QString sheet = !m_systemLook && (first || second)
                            ? QStringLiteral("QLabel:enabled { color: %1; }").arg(rgbString(color))
                            : QString();
  // Setting a sheet makes the toolkit style the label afresh, so an unchanged sheet is left alone.
  if (label->styleSheet() != sheet)
    label->setStyleSheet(sheet);
  // Read after the sheet step, so that it starts from whatever palette that step left.
  // `setColor()` without a group then changes Active, Inactive and Disabled alike.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

void ApplicationStylist::equalizerCurveColors(const QPalette &palette, QColor &first, QColor &second) const {
  constexpr int kDarkerFactor = 120;
  constexpr int kLighterFactor = 200;
  // The second curve has the same yellow in both looks; only the first follows the background.
  second = QColor(255, 221, 80);
  // A factor of 120 divides the brightness by 1.2 (240 becomes 200), and 200 doubles it, so the
  // dark viewer grey of 58 becomes 116.
  first =
      m_systemLook ? palette.window().color().darker(kDarkerFactor) : m_scheme.viewerBackground.lighter(kLighterFactor);
}

QColor ApplicationStylist::equalizerBackgroundColor(const QPalette &palette) const {
  return m_systemLook ? averageBrushColor(palette.window()) : QColor(Qt::black);
}

QColor ApplicationStylist::equalizerForegroundColor() const {
  return m_systemLook ? QColor(Qt::black) : m_scheme.text;
}

QColor ApplicationStylist::equalizerPrimaryColor(const QPalette &palette) const {
  // A system window grey of 240 gives 192 here and 120 for the secondary and tertiary colours,
  // which differ from each other only in the dark look.
  return m_systemLook ? scaledChannels(averageBrushColor(palette.window()), 4, 5) : m_scheme.equalizerPrimary;
}

QColor ApplicationStylist::equalizerSecondaryColor(const QPalette &palette) const {
  return m_systemLook ? scaledChannels(averageBrushColor(palette.window()), 1, 2) : m_scheme.equalizerSecondary;
}

QColor ApplicationStylist::equalizerTertiaryColor(const QPalette &palette) const {
  return m_systemLook ? scaledChannels(averageBrushColor(palette.window()), 1, 2) : m_scheme.equalizerTertiary;
}

int ApplicationStylist::dimColorForDarkStyle(int color) const {
  if (m_systemLook)
    return color;
  constexpr float kLumaFactor = 0.78f;
  // Red is in the lowest byte. The packing loop below writes the channels back in the same order.
  const float r = static_cast<float>(color & 0xFF);
  const float g = static_cast<float>((color >> 8) & 0xFF);
  const float b = static_cast<float>((color >> 16) & 0xFF);
  float y = 0, cr = 0, cb = 0;
  convertRgbToLumaChroma(&r, &g, &b, &y, &cr, &cb, 1);
  // Only the luma is scaled; the chroma goes back unchanged, so the colour gets darker without
  // being pulled towards grey.
  y *= kLumaFactor;
  float rgb[3] = {0, 0, 0};
  convertLumaChromaToRgb(&y, &cr, &cb, &rgb[0], &rgb[1], &rgb[2], 1);
  int packed = 0;
  for (int channel = 0; channel < 3; ++channel) {
    // With less luma and the same chroma a channel can fall below zero. A negative int would set
    // the bits of the other channels when it is shifted and merged, so it becomes 0.
    const int value = rgb[channel] < 0 ? 0 : static_cast<int>(rgb[channel]);
    packed |= value << (8 * channel);
  }
  return packed;
}

void ApplicationStylist::indicatorColors(int &green, int &yellow, int &red) const {
  // Red is in the high byte here, the reverse of what `dimColorForDarkStyle()` takes, so these
  // values can't be passed to it without swapping red and blue.
  green = m_systemLook ? 0x64EB64 : 0x4DB44D;
  yellow = m_systemLook ? 0xFFFF00 : 0xD2D200;
  red = m_systemLook ? 0xFF5555 : 0xE83E3E;
}

QColor ApplicationStylist::warningTextColor() const {
  return m_systemLook ? QColor(255, 0, 0) : m_scheme.warningText;
}

QString ApplicationStylist::profilePopupButtonIcon() const {
  return m_systemLook ? QStringLiteral("ProfilePopupButton.png") : QStringLiteral("ProfilePopupButtonLight.png");
}

QString ApplicationStylist::presetPopupButtonIcon() const {
  return m_systemLook ? QStringLiteral("PresetPopupButton.png") : QStringLiteral("PresetPopupButtonLight.png");
}

// Shares its system colours with `applyLinkPalette()`; in the dark look this one uses the ordinary
// text colour and the other the link colour.
void ApplicationStylist::applyPlainLinkPalette(QPalette &palette) const {
  if (m_systemLook)
    setWindowText(palette, QColor(0, 0, 128), QColor(118, 116, 108));
  else
    setWindowText(palette, m_scheme.text, m_scheme.disabledText);
}

void ApplicationStylist::applyAccentLabelPalette(QPalette &palette) const {
  if (m_systemLook)
    setWindowText(palette, QColor(64, 0, 200), QColor(112, 128, 160));
  else
    setWindowText(palette, QColor(255, 255, 112), QColor(150, 150, 80));
}

void ApplicationStylist::applyLinkPalette(QPalette &palette) const {
  if (m_systemLook)
    setWindowText(palette, QColor(0, 0, 128), QColor(118, 116, 108));
  else
    setWindowText(palette, m_scheme.linkText, m_scheme.disabledText);
}

void ApplicationStylist::setFixedButtonWidth(QAbstractButton *button) {
  // In the system look the button's own sheet is removed, which also undoes a width set earlier in
  // the dark look.
  if (m_systemLook) {
    button->setStyleSheet(QString());
    return;
  }
  // Equal minimum and maximum fix the width; the single argument fills both places of %1. The call
  // replaces the button's whole sheet, so it and `accentButtonStyleSheet()` undo each other.
  button->setStyleSheet(
      QStringLiteral("QAbstractButton { min-width: %1; max-width: %1; }").arg(preferredButtonWidth(button)));
}

void ApplicationStylist::accentButtonStyleSheet(QPushButton *button) const {
  button->setStyleSheet(QString::fromLatin1(kAccentButtonSheet));
}

int ApplicationStylist::toolbarSeparatorLength() const {
  return m_systemLook ? 22 : 23;
}

int ApplicationStylist::dialogTopMarginReduction() const {
  return m_systemLook ? 2 : 10;
}

int ApplicationStylist::imageBackgroundLevel() const {
  return m_systemLook ? 255 : m_scheme.imageBackgroundLevel;
}

void ApplicationStylist::profileSelectionColors(QColor &first, QColor &second) const {
  // Unlike most queries here, these pairs don't depend on the look.
  first = QColor(0, 110, 110);
  second = QColor(0, 240, 240);
}

void ApplicationStylist::previewSelectionColors(QColor &first, QColor &second) const {
  first = QColor(110, 110, 0);
  second = QColor(240, 240, 0);
}
