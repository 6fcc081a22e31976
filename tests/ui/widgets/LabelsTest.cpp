// The link label's colours and clicks, the clickable picture label and the percentage bar, on real widgets.
#include "ui/widgets/Labels.h"

#include "tests/ui/widgets/UiTestHelpers.h"
#include "ui/widgets/ApplicationStylist.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

/// A link label drawn as one solid block, so that its centre pixel is the text colour.
struct BlockLink {
  // The full block character fills its character cell, so at 36 pixels, centred in a 44 by 44
  // label, it covers the middle. A test can then read the text colour from one pixel with no
  // antialiased edge in it.
  BlockLink() {
    QFont font = label.font();
    font.setPixelSize(36);
    label.setFont(font);
    label.setText(QString(QChar(0x2588)));
    label.setAlignment(Qt::AlignCenter);
    label.setFixedSize(44, 44);
  }
  // The grabbed image is in device pixels, so the logical centre 22 is scaled: at ratio 2 it is
  // pixel 44 of 88.
  QColor centre() { return pixel(grabbed(&label), 22 * label.devicePixelRatioF(), 22 * label.devicePixelRatioF()); }
  // Sends the event straight to the label, so no real pointer is moved. sendEvent returns after
  // the handler has run, and the new colour can be grabbed at once.
  void hover(bool on) {
    QEvent event(on ? QEvent::Enter : QEvent::Leave);
    QApplication::sendEvent(&label, &event);
  }
  LinkLabel label;
};

// Starts from the application's default palette, so it must be called after the look has been
// chosen. It needs an existing stylist instance.
QPalette linkPalette() {
  QPalette palette;
  ApplicationStylist::instance()->applyLinkPalette(palette);
  return palette;
}

TEST(LinkLabel, HoverAndGreyedColoursPerTheme) {
  struct Case {
    int theme;
    bool hovered, greyed;
    QColor expected;
  };
  // Hovering gives navy in theme 0 and white in theme 1, while greyed is the same grey in both.
  // The last case sets both states in theme 1 and expects white, so hover wins over greyed.
  for (const Case &c : {Case{0, true, false, QColor(0, 0, 128)}, Case{1, true, false, QColor(255, 255, 255)},
                        Case{0, false, true, QColor(150, 150, 150)}, Case{1, false, true, QColor(150, 150, 150)},
                        Case{1, true, true, QColor(255, 255, 255)}}) {
    SCOPED_TRACE(testing::Message() << "theme " << c.theme << " hovered " << c.hovered << " greyed " << c.greyed);
    // The theme and the look are set before the label is built, and both must agree, because the
    // expected colours belong to the pair.
    ScopedTheme theme(c.theme);
    c.theme == 1 ? useDarkLook() : useSystemLook();
    BlockLink link;
    // A label takes its colours at its first show, so it is shown before its states are changed.
    link.label.show();
    link.label.setGreyed(c.greyed);
    link.hover(c.hovered);
    EXPECT_TRUE(near(link.centre(), c.expected, 2)) << link.centre().name().toStdString();
  }
  // The look is application-wide, so the dark one left by the last case is undone for the tests
  // that follow.
  useSystemLook();
}

// The dark sheet's QLabel colour must not win over the label's own pseudo-state rules.
TEST(LinkLabel, LinkPaletteShowsUnderTheDarkSheet) {
  ScopedTheme theme(1);
  useDarkLook();
  BlockLink link;
  const QPalette palette = linkPalette();
  link.label.setCustomPalette(palette);
  link.label.show();
  // The link label reads the palette groups as states: Inactive is the normal colour and Active
  // the hovered one, whether or not the window is active.
  const QColor linkColour = palette.color(QPalette::Inactive, QPalette::WindowText);
  EXPECT_EQ(linkColour, QColor(150, 225, 255));
  EXPECT_TRUE(near(link.centre(), linkColour, 2)) << link.centre().name().toStdString();
  link.hover(true);
  EXPECT_TRUE(near(link.centre(), palette.color(QPalette::Active, QPalette::WindowText), 2));
  link.hover(false);

  const QString text = ApplicationStylist::rgbString(linkColour);
  const QString disabled = ApplicationStylist::rgbString(palette.color(QPalette::Disabled, QPalette::WindowText));
  // The normal rule names both active and !active, so the colour does not change when the window
  // gains or loses focus. The last rule keeps the link colour from reaching child widgets, such as
  // a tooltip.
  EXPECT_EQ(link.label.styleSheet(), "QLabel:active, QLabel:!active {color: " + text + ";}QLabel:disabled {color: " +
                                         disabled + ";}QLabel QWidget{color: black;}");
  useSystemLook();
}

TEST(LinkLabel, CustomPaletteGivesHoverAndGreyedColours) {
  ScopedTheme theme(0);
  useSystemLook();
  BlockLink link;
  QPalette custom = link.label.palette();
  // Three clearly different colours, one for each state: Active for hovered, Inactive for normal
  // and Disabled for greyed. A mix-up of the groups would show at once.
  custom.setColor(QPalette::Active, QPalette::WindowText, QColor(200, 0, 0));
  custom.setColor(QPalette::Inactive, QPalette::WindowText, QColor(0, 150, 0));
  custom.setColor(QPalette::Disabled, QPalette::WindowText, QColor(40, 80, 120));
  link.label.setCustomPalette(custom);
  link.label.show();
  EXPECT_TRUE(near(link.centre(), QColor(0, 150, 0), 2));
  link.hover(true);
  EXPECT_TRUE(near(link.centre(), QColor(200, 0, 0), 2));
  // Hover must end first, because a hovered label shows the hover colour even when greyed.
  link.hover(false);
  link.label.setGreyed(true);
  EXPECT_TRUE(near(link.centre(), QColor(40, 80, 120), 2));
  EXPECT_TRUE(link.label.styleSheet().contains("QLabel:disabled {color: rgb(40,80,120);}"));
  link.label.setGreyed(false);
  // After the reset the custom green must be gone; greyed is switched off first so that the normal
  // colour is the one compared.
  link.label.resetPalette();
  EXPECT_FALSE(near(link.centre(), QColor(0, 150, 0), 2));
  // The plain link palette makes the label navy without hovering, the same colour that theme 0
  // shows on hover.
  link.label.usePlainLinkPalette();
  EXPECT_TRUE(near(link.centre(), QColor(0, 0, 128), 2));
}

TEST(LinkLabel, ANeverShownLabelKeepsItsLookAndCapturesAtItsFirstShow) {
  ScopedTheme theme(0);
  useSystemLook();
  // The label is built under the system look but not shown until the look has changed.
  LinkLabel label;
  label.setText(QStringLiteral("link"));
  theme.options.m_colorTheme = 1;
  useDarkLook();
  // No sheet and no palette of its own were set by the switch, so the label still inherits from
  // the application.
  EXPECT_TRUE(label.styleSheet().isEmpty());
  EXPECT_FALSE(label.testAttribute(Qt::WA_SetPalette));
  // A plain label made under the dark look supplies the expected colour, so the test does not rest
  // on a fixed value.
  QLabel plain;
  const QColor darkText = plain.palette().color(QPalette::Inactive, QPalette::WindowText);
  label.show();
  EXPECT_FALSE(label.styleSheet().isEmpty());
  EXPECT_EQ(label.palette().color(QPalette::Inactive, QPalette::WindowText), darkText);
  EXPECT_TRUE(label.styleSheet().contains("color: " + ApplicationStylist::rgbString(darkText) + ";"));
  theme.options.m_colorTheme = 0;
  useSystemLook();
  // The system look's palette taken at the switch, not the label's own dark colours.
  EXPECT_EQ(label.palette().color(QPalette::Inactive, QPalette::WindowText),
            QLabel().palette().color(QPalette::Inactive, QPalette::WindowText));
}

// Reports the button as held during press and move but not on release, as Qt does. The global
// position is the local one plus a constant, so the distance between two events is the same in
// both coordinate systems. The widget need not be shown.
void mouse(QWidget &widget, QEvent::Type type, QPoint at, Qt::MouseButton button) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent event(type, at, at + QPoint(300, 200), button, held, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

TEST(LinkLabel, AClickWithinThreePixelsEmitsTheObjectName) {
  struct Case {
    QPoint move;
    Qt::MouseButton button;
    bool emitted;
  };
  // The limit is inclusive and applies to either axis and direction: 3 to the right or 3 up still
  // counts as a click, 4 does not. The right button does not activate the link even without a
  // move.
  for (const Case &c : {Case{{3, 0}, Qt::LeftButton, true}, Case{{0, -3}, Qt::LeftButton, true},
                        Case{{4, 0}, Qt::LeftButton, false}, Case{{0, 4}, Qt::LeftButton, false},
                        Case{{0, 0}, Qt::RightButton, false}}) {
    SCOPED_TRACE(testing::Message() << c.move.x() << "," << c.move.y() << " button " << c.button);
    LinkLabel label;
    // The object name is what linkActivated carries, so a receiver can tell several links apart by
    // it.
    label.setObjectName(QStringLiteral("settingsLink"));
    label.resize(60, 20);
    QStringList activated;
    QObject::connect(&label, &QLabel::linkActivated, [&](const QString &name) { activated << name; });
    mouse(label, QEvent::MouseButtonPress, {10, 10}, c.button);
    mouse(label, QEvent::MouseMove, QPoint(10, 10) + c.move, c.button);
    mouse(label, QEvent::MouseButtonRelease, QPoint(10, 10) + c.move, c.button);
    // Comparing the whole list also catches a signal emitted twice.
    EXPECT_EQ(activated, c.emitted ? QStringList{"settingsLink"} : QStringList{});
  }
}

TEST(DoubleClickableLabel, SignalsOnlyWhenClickableExceptTheDoubleClick) {
  for (bool clickable : {false, true}) {
    SCOPED_TRACE(clickable);
    DoubleClickableLabel label;
    label.clickable = clickable;
    label.resize(30, 30);
    QStringList seen;
    // The four signals write to one list, so the test checks their order and number as well as
    // their presence.
    QObject::connect(&label, &DoubleClickableLabel::pressed, [&] { seen << "pressed"; });
    QObject::connect(&label, &DoubleClickableLabel::released, [&] { seen << "released"; });
    QObject::connect(&label, &DoubleClickableLabel::doubleClicked, [&] { seen << "double"; });
    QObject::connect(&label, &DoubleClickableLabel::contextMenuRequested, [&] { seen << "menu"; });
    mouse(label, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    mouse(label, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton);
    // By default QWidget passes a double click on to the press handler; an extra "pressed" in the
    // list would reveal that.
    mouse(label, QEvent::MouseButtonDblClick, {5, 5}, Qt::LeftButton);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, {5, 5});
    QApplication::sendEvent(&label, &menu);
    EXPECT_EQ(seen, clickable ? QStringList({"pressed", "released", "double", "menu"}) : QStringList({"double"}));
  }
}

TEST(DoubleClickableLabel, DisablingRemovesTheCursorAndEnablingRestoresIt) {
  QWidget window; // a window keeps its cursor attribute; the side panels' labels are children
  DoubleClickableLabel label(&window);
  label.setCursor(Qt::CrossCursor);
  EXPECT_EQ(label.cursor().shape(), Qt::CrossCursor);
  label.setEnabled(false);
  EXPECT_FALSE(label.isEnabled());
  // With the attribute cleared the label shows its parent's cursor. The label has to remember its
  // own cross cursor to bring it back on enabling.
  EXPECT_FALSE(label.testAttribute(Qt::WA_SetCursor));
  label.setEnabled(true);
  EXPECT_TRUE(label.testAttribute(Qt::WA_SetCursor));
  EXPECT_EQ(label.cursor().shape(), Qt::CrossCursor);
}

TEST(DoubleClickableLabel, HoverShowsTheSelectedRenderingAndKeepsThePixmap) {
  QPixmap pixmap(16, 16);
  pixmap.fill(QColor(200, 200, 200));
  DoubleClickableLabel label;
  label.setPixmap(pixmap);
  // This snapshot is the reference for both rounds; the leave event must restore it, or the second
  // round would start from a changed picture.
  const QImage normal = label.pixmap(Qt::ReturnByValue).toImage();
  for (bool clickable : {false, true}) {
    SCOPED_TRACE(clickable);
    label.clickable = clickable;
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&label, &enter);
    const QPixmap shown = label.pixmap(Qt::ReturnByValue);
    // Dividing by the device pixel ratio gives the logical size, so the check holds on scaled
    // screens too.
    EXPECT_EQ(shown.size() / shown.devicePixelRatio(), QSize(16, 16));
    // The picture must differ exactly when the label is clickable, so one line covers both rounds.
    EXPECT_EQ(shown.toImage() != normal, clickable);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&label, &leave);
    // Images with different pixel formats can compare as unequal despite equal colours, so the
    // restored one is first converted to the reference's format.
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).toImage().convertToFormat(normal.format()), normal);
    EXPECT_EQ(label.rememberedPixmap().toImage(), normal);
  }
  EXPECT_GT(registerDoubleClickableLabelPtrMetaType(), 0);
  // A second call must return the same id that Qt has stored under the type's name.
  EXPECT_EQ(registerDoubleClickableLabelPtrMetaType(), QMetaType::type("DoubleClickableLabel*"));
}

TEST(PercentLabel, BarWidthFromTheFrameCornerAndTheTextMode) {
  struct Case {
    bool framed;
    int percent;
    int lastBarColumn; // device pixels at ratio 1
  };
  const QColor red(255, 0, 0);
  // The last column is the frame width plus the percentage of the remaining span. Without a frame,
  // 42% of 100 gives 42; with a one pixel frame the span is 98, so 50% gives 1 + 49 = 50 and 100%
  // gives 99. At 0% one column is still filled.
  for (const Case &c : {Case{false, 0, 0}, Case{false, 100, 100}, Case{false, 42, 42}, Case{true, 0, 1},
                        Case{true, 100, 99}, Case{true, 50, 50}}) {
    SCOPED_TRACE(testing::Message() << "framed " << c.framed << " percent " << c.percent);
    PercentLabel label;
    label.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (c.framed)
      label.setFrameShape(QFrame::Box);
    // An odd width of 101 has columns 0 to 100, so without a frame one percent is exactly one
    // column.
    label.setFixedSize(101, 20);
    label.barColor = red;
    label.setPercent(c.percent);
    EXPECT_EQ(label.text(), QString::number(c.percent) + "%");
    const QImage image = grabbed(&label);
    const qreal ratio = label.devicePixelRatioF();
    const int frame = c.framed ? 1 : 0;
    // The bar's last row: 18 without a frame and 17 with one. The row below it must not be red.
    const int bottom = 20 - frame - 2;
    auto at = [&](int x, int y) { return pixel(image, int(x * ratio), int(y * ratio)); };
    EXPECT_EQ(at(frame, frame + 1), red);
    EXPECT_EQ(at(c.lastBarColumn, frame + 1), red);
    EXPECT_EQ(at(c.lastBarColumn, bottom), red);
    EXPECT_NE(at(c.lastBarColumn, bottom + 1), red);
    // At 100% the next column is the frame or lies outside the image, so there is nothing to
    // compare.
    if (c.lastBarColumn + 1 < 101 - frame) {
      EXPECT_NE(at(c.lastBarColumn + 1, frame + 1), red);
    }
  }
}

TEST(PercentLabel, TextModeFillsTheBackgroundColourAndShowBarReturns) {
  PercentLabel label;
  label.setFixedSize(60, 20);
  label.barColor = QColor(255, 0, 0);
  label.backgroundColor = QColor(0, 160, 0);
  label.setPercent(80);
  label.showText(QStringLiteral("n/a"), true);
  EXPECT_TRUE(label.isTextMode());
  EXPECT_TRUE(label.autoFillBackground());
  QImage image = grabbed(&label);
  // The sample lies near the right edge, beyond the end of an 80% bar, so the green there comes
  // from the background fill.
  EXPECT_EQ(pixel(image, image.width() - 2, 1), QColor(0, 160, 0));
  label.setPercent(30); // the mode stays
  EXPECT_TRUE(label.isTextMode());
  label.showBar();
  EXPECT_FALSE(label.isTextMode());
  EXPECT_FALSE(label.autoFillBackground());
  image = grabbed(&label);
  // The percentage set during text mode takes effect now; column 1 lies well inside a 30% bar.
  EXPECT_EQ(pixel(image, 1, 1), QColor(255, 0, 0));
}

} // namespace
