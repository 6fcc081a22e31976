// The Beginner-mode note: its form, the link colour of the current look and the switch signal.
#include "ui/widgets/ModeCommentLabel.h"

#include "tests/ui/widgets/UiTestHelpers.h"
#include "ui/widgets/ApplicationStylist.h"

#include <gtest/gtest.h>

namespace {

// The stylist writes the link colour into the palette's WindowText role, so it is read from there
// and not from QPalette::Link.
QString linkColourOfLook() {
  QPalette palette;
  ApplicationStylist::instance()->applyLinkPalette(palette);
  return ApplicationStylist::rgbString(palette.color(QPalette::Active, QPalette::WindowText));
}

TEST(ModeCommentLabel, FormMarginsAndTooltip) {
  ModeCommentLabel label;
  EXPECT_EQ(label.objectName(), "ModeCommentWidget");
  EXPECT_EQ(label.verticalLayout->contentsMargins(), QMargins(4, 0, 4, 4));
  EXPECT_EQ(label.modeCommentLabel->alignment(), Qt::AlignCenter);
  EXPECT_TRUE(label.modeCommentLabel->wordWrap());
  EXPECT_TRUE(label.modeCommentLabel->toolTip().startsWith("<b>Advanced Mode</b> offers more control"));
}

// The label is shown once and then kept through two look switches. Its text holds the colour as
// inline style, so the label has to rebuild the text on each switch.
TEST(ModeCommentLabel, LinkFollowsTheLookWithoutANewShow) {
  useSystemLook();
  ModeCommentLabel label;
  label.show();
  const QString system = linkColourOfLook();
  const QString expected =
      "<div style=\"margin-bottom: 4px;\">Currently working in <b><nobr>Beginner Mode</nobr></b>.</div>"
      "<div>For more control switch to <b><nobr><a href=dummy style=\"color: " +
      system + "; text-decoration: none\">Advanced Mode</a></nobr></b>.</div>";
  // The complete text is compared once; after the switches only the colour part is looked for.
  EXPECT_EQ(label.modeCommentLabel->text(), expected);
  useDarkLook();
  const QString dark = linkColourOfLook();
  // If both looks had the same link colour, a text that was not rebuilt would pass the checks
  // below.
  ASSERT_NE(dark, system);
  EXPECT_TRUE(label.modeCommentLabel->text().contains("color: " + dark + ";"));
  useSystemLook();
  EXPECT_TRUE(label.modeCommentLabel->text().contains("color: " + system + ";"));
}

// The address of the link plays no part: "dummy" and "other" each raise one request.
TEST(ModeCommentLabel, EveryActivationAsksForAdvancedMode) {
  ModeCommentLabel label;
  int requests = 0;
  QObject::connect(&label, &ModeCommentLabel::switchToAdvancedModeRequested, [&] { ++requests; });
  emit label.modeCommentLabel->linkActivated(QStringLiteral("dummy"));
  emit label.modeCommentLabel->linkActivated(QStringLiteral("other"));
  EXPECT_EQ(requests, 2);
}

} // namespace
