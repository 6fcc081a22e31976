// Lines, the flat group box and the three buttons: their pixels, colours by look and their state rules.
#include "ui/widgets/Buttons.h"
#include "ui/widgets/Lines.h"

#include "host/core/ZoltImageOptions.h"
#include "tests/ui/widgets/UiTestHelpers.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMouseEvent>

#include <vector>

namespace {

// Checks drawing and state rules of the line widgets, the flat group box and the three button
// classes. The drawing tests paint a widget into an image and compare single pixels, using two
// invented colours that differ from each other and from white, so that order and extent can be
// read off. The other tests set a widget's public fields or call its methods, or send it mouse
// events, and then compare properties, image names or emitted signals. Theme and look are global
// state, so the tests that depend on them set them first.
const QColor kDark(10, 20, 30);
const QColor kLight(200, 210, 220);

TEST(CustomLine, VerticalLineDrawsDarkThenLightOverItsLength) {
  VerticalLine line;
  line.resize(10, 30);
  line.darkColor = kDark;
  line.lightColor = kLight;
  struct Case {
    int length;
    QFrame::Shadow shadow;
    int lastRow;
    QColor first, second;
  };
  // A length of -1 means the full height, so the last row of 30 is 29; a length of 22 ends at row
  // 21. The raised case swaps the two colours.
  for (const Case &c : {Case{-1, QFrame::Plain, 29, kDark, kLight}, Case{22, QFrame::Plain, 21, kDark, kLight},
                        Case{-1, QFrame::Raised, 29, kLight, kDark}}) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " shadow " << c.shadow);
    line.length = c.length;
    line.setFrameShadow(c.shadow);
    const QImage image = paintedOnWhite(line);
    for (int y : {0, c.lastRow}) {
      EXPECT_EQ(pixel(image, 0, y), c.first) << y;
      EXPECT_EQ(pixel(image, 1, y), c.second) << y;
    }
    // The line is two pixels wide, so column 2 of the wider widget stays unpainted.
    EXPECT_EQ(pixel(image, 2, 5), QColor(Qt::white));
    // With the last row at 29 there is no row below it to sample.
    if (c.lastRow < 29) {
      EXPECT_EQ(pixel(image, 0, c.lastRow + 1), QColor(Qt::white));
    }
  }
}

TEST(CustomLine, ColoursFollowTheLook) {
  // Both widgets are built before the look is chosen, so the test shows that existing widgets pick
  // up new colours at a switch, even while hidden.
  HorizontalLine line;
  FlatGroupBox box;
  useDarkLook();
  EXPECT_EQ(line.darkColor, QColor(48, 48, 48));
  EXPECT_EQ(line.lightColor, QColor(106, 106, 106));
  EXPECT_EQ(box.darkColor, QColor(48, 48, 48));
  useSystemLook();
  // In the system look the colours come from the widget's own palette rather than from fixed
  // values.
  EXPECT_EQ(line.darkColor, line.palette().dark().color());
  EXPECT_EQ(line.lightColor, line.palette().light().color());
}

TEST(FlatGroupBox, EmptyTitleDrawsTwoLinesAtTheTop) {
  FlatGroupBox box;
  box.resize(50, 20);
  box.darkColor = kDark;
  box.lightColor = kLight;
  // The top margin keeps contents clear of what is drawn there: the two line rows when the title
  // is empty, one font height when there is a title.
  EXPECT_EQ(box.contentsMargins(), QMargins(0, 2, 0, 0));
  const QImage image = paintedOnWhite(box);
  for (int x : {0, 25, 49}) {
    EXPECT_EQ(pixel(image, x, 0), kDark) << x;
    EXPECT_EQ(pixel(image, x, 1), kLight) << x;
    EXPECT_EQ(pixel(image, x, 2), QColor(Qt::white)) << x;
  }
  box.setTitle(QStringLiteral("Section"));
  EXPECT_EQ(box.contentsMargins(), QMargins(0, box.fontMetrics().height(), 0, 0));
  QFont bigger = box.font();
  // The margin depends on the font, so a font change has to recompute it without the title being
  // set again.
  bigger.setPixelSize(30);
  box.setFont(bigger);
  EXPECT_EQ(box.contentsMargins().top(), QFontMetrics(bigger).height());
}

TEST(ScrollButton, DisabledDrawsLinesOnlyWithTheFlag) {
  ScrollButton button;
  button.resize(200, 10);
  button.darkColor = kDark;
  button.lightColor = kLight;
  button.setEnabled(false);
  QImage image = paintedOnWhite(button);
  // The button's background depends on the style, so it is sampled from row 0, away from the
  // lines, instead of being assumed.
  const QColor background = pixel(image, 100, 0);
  EXPECT_EQ(pixel(image, 100, 5), background);
  EXPECT_EQ(pixel(image, 100, 6), background);
  button.setLinesWhenDisabled(true);
  // In a button 200 wide the lines run from column 3 to column 196, that is 200 - 3 - 1; columns 2
  // and 197 keep the background. At height 10 they lie in rows 5 and 6.
  button.setLineInsets(3, 1);
  image = paintedOnWhite(button);
  EXPECT_EQ(pixel(image, 2, 5), background);
  EXPECT_EQ(pixel(image, 3, 5), kDark);
  EXPECT_EQ(pixel(image, 3, 6), kLight);
  EXPECT_EQ(pixel(image, 196, 5), kDark);
  EXPECT_EQ(pixel(image, 196, 6), kLight);
  EXPECT_EQ(pixel(image, 197, 5), background);
}

TEST(ScrollButton, ImageNameTable) {
  struct Case {
    int theme;
    bool hovered;
    int direction;
    const char *name;
  };
  // Theme 1 has its own set of names. Theme 2 is checked once and gives the same name that theme 0
  // uses for a button that is not hovered.
  const Case cases[] = {{1, true, 0, "SidePanelScrollUpLightWhite"}, {1, true, 1, "SidePanelScrollDownLightWhite"},
                        {1, false, 0, "SidePanelScrollUpLight"},     {1, false, 1, "SidePanelScrollDownLight"},
                        {0, true, 0, "SidePanelScrollUpBlack"},      {0, true, 1, "SidePanelScrollDownBlack"},
                        {0, false, 0, "SidePanelScrollUp"},          {2, false, 1, "SidePanelScrollDown"}};
  for (const Case &c : cases) {
    ScopedTheme theme(c.theme);
    ScrollButton button;
    // The field is set directly, so no enter event is needed to reach the hovered names.
    button.hovered = c.hovered;
    button.setDirection(c.direction);
    EXPECT_EQ(button.imageName(), c.name);
  }
}

TEST(SquareButton, MirrorsItsActionInOrder) {
  SquareButton button;
  EXPECT_TRUE(button.isFlat());
  button.actionChanged(); // no action: nothing happens
  QAction action(QStringLiteral("Reset"));
  action.setToolTip(QStringLiteral("Reset all"));
  action.setCheckable(true);
  action.setChecked(true);
  action.setEnabled(false);
  // Assigning the field copies nothing by itself; the properties are taken over when actionChanged
  // runs.
  button.action = &action;
  button.actionChanged();
  EXPECT_EQ(button.text(), "Reset");
  EXPECT_EQ(button.toolTip(), "Reset all");
  EXPECT_FALSE(button.isEnabled());
  EXPECT_TRUE(button.isCheckable());
  EXPECT_TRUE(button.isChecked()); // checkable is copied before checked
  action.setText(QStringLiteral("Other"));
  action.setChecked(false);
  // With this mask the checked state is copied and the text is not, so the button keeps "Reset"
  // although the action now says "Other".
  button.mirroredProperties = 32;
  button.actionChanged();
  EXPECT_EQ(button.text(), "Reset");
  EXPECT_FALSE(button.isChecked());
}

TEST(SquareButton, ReportsPressAndReleaseAfterItsOwnHandling) {
  SquareButton button;
  button.resize(40, 20);
  int pressed = 0;
  int released = 0;
  bool downAtPress = false;
  QObject::connect(&button, &SquareButton::mousePressed, [&] {
    ++pressed;
    // The button is down only after the base class has handled the press, so this records whether
    // the signal came after that.
    downAtPress = button.isDown();
  });
  QObject::connect(&button, &SquareButton::mouseReleased, [&] { ++released; });
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&button, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&button, &release);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(downAtPress);
}

TEST(ToggleButton, StepsThroughItsStatesAndIcons) {
  const QStringList texts = {"A", "B"};
  const QStringList light = {"StartTuning.png", "FinishTuning.png"};
  const QStringList dark = {"StartTuningDark.png", ""};
  // The theme is set before the button is built, because the constructor already picks the icon
  // for the first state.
  ScopedTheme theme(1);
  ToggleButton button(nullptr, texts, light, dark);
  std::vector<int> toggled;
  QObject::connect(&button, &ToggleButton::toggled, [&](int state) { toggled.push_back(state); });
  EXPECT_EQ(button.text(), "A");
  EXPECT_EQ(button.currentIconName(), "StartTuningDark.png");
  button.click();
  EXPECT_EQ(button.state(), 1);
  EXPECT_EQ(toggled, std::vector<int>{1});
  EXPECT_EQ(button.text(), "B");
  EXPECT_EQ(button.currentIconName(), "FinishTuning.png"); // the dark entry is empty: the light one
  EXPECT_EQ(button.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  // Setting the state it already has emits nothing, so the count stays at 1.
  button.setState(1);
  EXPECT_EQ(toggled.size(), 1u);
  // From the last state a click wraps round to the first, here from 1 to 0.
  button.click();
  EXPECT_EQ(button.state(), 0);
  EXPECT_EQ(toggled, (std::vector<int>{1, 0}));

  ToggleButton textOnly(nullptr, {"Only"}, {""}, {""});
  EXPECT_EQ(textOnly.toolButtonStyle(), Qt::ToolButtonTextOnly);
  EXPECT_TRUE(textOnly.icon().isNull());
  int single = 0;
  QObject::connect(&textOnly, &ToggleButton::toggled, [&] { ++single; });
  // With one state the next state is the current one, so the click is not reported as a change.
  textOnly.click();
  EXPECT_EQ(single, 0);
}

} // namespace
