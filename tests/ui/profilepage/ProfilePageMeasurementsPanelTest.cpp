// The measurements panel: the frequency icons' viewer-mode menu both ways, the reset icon of the dark look
// and the double-density frequency icons (run in a second process under QT_SCALE_FACTOR=2).
#include "ui/profilepage/ProfilePageAdvancedSidePanelLowerPart.h"

#include "tests/ui/profilepage/SidePanelFixtures.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DPICapable.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>

using namespace profilepagetests;
using namespace sidepaneltests;

namespace {

// Drives the frequency icons with synthetic mouse events and the menu entries with trigger(), then
// compares menu, page and icons. Menu entries are identified by their text, turned into
// viewer-mode codes, so a test can state a whole menu as a list of numbers. The fixture loads a
// task with a built profile before it looks up the panel and its menu.
int codeOf(const QAction *action) {
  static const QMap<QString, int> codes{{"Y Channel Frequencies", 4}, {"Cr Channel Frequencies", 5},
                                        {"Cb Channel Frequencies", 6}, {"Normal", 0}, {"Profile Assist", 1}};
  // An unknown text gives -1, so a new or renamed checkable entry shows up in the compared lists
  // instead of vanishing from them.
  return codes.value(action->text(), -1);
}

struct MenuFixture : PageFixture {
  explicit MenuFixture(bool gray = false) {
    task = makeSourceTask(kCanon400, gray);
    makeBuiltProfile(*task, kCanon400, 7);
    setTask(task.get());
    window->updateControlsState();
    lower = advancedPanel(page)->measurementsPanel();
    menu = lower->viewerModeMenu;
  }
  void release(QWidget *label) {
    const QPoint at(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, label->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(label, &press);
    // On a release the button is named as the cause but is no longer among the held ones, hence
    // NoButton in the second place. sendEvent delivers at once, so the caller can check the menu
    // straight away.
    QMouseEvent up(QEvent::MouseButtonRelease, at, label->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(label, &up);
  }
  /// The codes of the visible mode entries, in menu order.
  QList<int> visibleCodes() const {
    QList<int> codes;
    for (QAction *action : menu->actions())
      if (action->isVisible() && !action->isSeparator() && action->isCheckable())
        codes << codeOf(action);
    return codes;
  }
  // Finds hidden entries too, unlike visibleCodes(), and returns null when no checkable entry has
  // the code.
  QAction *entry(int code) const {
    for (QAction *action : menu->actions())
      if (action->isCheckable() && codeOf(action) == code)
        return action;
    return nullptr;
  }
  ProfilePageAdvancedSidePanelLowerPart *lower;
  ActionsMenu *menu;
};

} // namespace

TEST(ProfileMeasurementsPanel, OnlyTheThreeUpperIconsOpenTheMenuWithTheModeChecked) {
  MenuFixture f;
  ASSERT_NE(f.menu, nullptr);
  f.page->setViewerMode(4);
  const struct {
    const char *name;
    QWidget *label;
    bool opens;
  } cases[] = {{"HF", f.lower->hfImageLabel, true},   {"MF", f.lower->mfImageLabel, true},
               {"LF", f.lower->lfImageLabel, true},   {"VLF", f.lower->vlfImageLabel, false},
               {"ULF", f.lower->ulfImageLabel, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    f.release(c.label);
    EXPECT_EQ(f.menu->isVisible(), c.opens);
    if (c.opens) {
      EXPECT_EQ(f.menu->currentAction(0), 4);
      EXPECT_EQ(f.visibleCodes(), (QList<int>{4, 5, 6, 0, 1}));
    }
    // Closes the menu before the next case; left open after LF, it would make VLF and ULF appear
    // to open it.
    f.menu->hide();
  }
}

TEST(ProfileMeasurementsPanel, MenuAndPageFollowEachOther) {
  MenuFixture f;
  ASSERT_NE(f.menu, nullptr);
  f.page->setViewerMode(5, 2);
  EXPECT_EQ(f.menu->currentAction(0), 5); // a change from the toolbar moves the check
  ASSERT_NE(f.entry(0), nullptr);
  // The trigger goes the other way, from menu to page: mode 5 becomes 0, while layout 2 set above
  // must survive.
  f.entry(0)->trigger();
  EXPECT_EQ(f.page->viewerMode, 0);
  EXPECT_EQ(f.page->viewerLayout, 2);
  EXPECT_TRUE(f.entry(0)->isChecked());
}

TEST(ProfileMeasurementsPanel, GreyImageListsOnlyTheLumaFrequencies) {
  MenuFixture f(true);
  ASSERT_NE(f.menu, nullptr);
  f.release(f.lower->hfImageLabel);
  // Against the colour list 4, 5, 6, 0, 1, the Cr (5) and Cb (6) entries drop out and the order of
  // the rest stays.
  EXPECT_EQ(f.visibleCodes(), (QList<int>{4, 0, 1}));
  f.menu->hide();
}

TEST(ProfileMeasurementsPanel, DarkLookShowsTheDarkResetIcon) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  MenuFixture f;
  // QIcon has no equality operator, so icons are compared by their pixels at 16 by 16.
  const auto iconImage = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
  globalOptions->m_colorTheme = 1;
  stylist->applyDarkStyle(nullptr, 0.2f);
  EXPECT_EQ(iconImage(f.lower->resetButton->icon()), iconImage(DPICapable::loadIcon(QStringLiteral("TrashDark.png"))));
  globalOptions->m_colorTheme = 0;
  // The stylist is one shared instance, so going back to the system look checks the second icon
  // and also keeps the dark look out of later tests.
  stylist->applySystemStyle();
  EXPECT_EQ(iconImage(f.lower->resetButton->icon()), iconImage(DPICapable::loadIcon(QStringLiteral("Trash.png"))));
}

TEST(HighDensityMeasurementsPanel, FrequencyIconsHaveDoubleDensityPixmaps) {
  ASSERT_TRUE(isHighDensityScreen());
  ProfilePageAdvancedSidePanelLowerPart panel(nullptr);
  for (const DoubleClickableLabel *label : {panel.hfImageLabel, panel.mfImageLabel, panel.lfImageLabel, panel.vlfImageLabel,
                              panel.ulfImageLabel}) {
    SCOPED_TRACE(label->objectName().toStdString());
    ASSERT_FALSE(label->rememberedPixmap().isNull());
    EXPECT_DOUBLE_EQ(label->rememberedPixmap().devicePixelRatio(), 2.0);
    // size() counts device pixels: 32 at a ratio of 2.0 is a 16 by 16 icon on screen.
    EXPECT_EQ(label->rememberedPixmap().size(), QSize(32, 32));
  }
}
