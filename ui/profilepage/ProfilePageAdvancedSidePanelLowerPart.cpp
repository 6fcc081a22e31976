// The measurements panel of the profile page's Advanced side panel.
#include "ui/profilepage/ProfilePageAdvancedSidePanelLowerPart.h"

#include "engine/foundation/Image.h"
#include "host/core/ZoltImageOptions.h"
#include "task/ZITask.h"
#include "ui/profilepage/ProfilePage.h"
#include "ui/profilepage/ProfilePageAdvancedSidePanel.h"
#include "ui/viewer/ViewerModes.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/ApplicationStylist.h"

#include <QMouseEvent>

namespace {

/// The viewer modes the frequency icons offer, in menu order (Y, Cr, Cb frequencies, Normal, Assist).
constexpr int kYFreqMode = 4;
constexpr int kCrFreqMode = 5;
constexpr int kCbFreqMode = 6;

} // namespace

// Children have to exist before the density pass, since updateDPI writes to the icon labels that
// setupUi creates. The parent is kept as a plain widget and cast only when needed.
ProfilePageAdvancedSidePanelLowerPart::ProfilePageAdvancedSidePanelLowerPart(QWidget *parent)
    : QWidget(parent), DPICapable(this), m_owner(parent) {
  setupUi(this);
  updateDPI();
}

// Null when the parent is not an Advanced panel; both callers test for that before going on.
ProfilePageAdvancedSidePanel *ProfilePageAdvancedSidePanelLowerPart::advancedOwner() const {
  return qobject_cast<ProfilePageAdvancedSidePanel *>(m_owner);
}

void ProfilePageAdvancedSidePanelLowerPart::updateDPI() {
  DPICapable::updateDPI();
  // At ordinary density the labels keep the pixmaps they already have; only a high-density screen
  // gets them loaded again through loadPixmap.
  if (!isHighDensityScreen())
    return;
  hfImageLabel->setPixmap(loadPixmap(QStringLiteral("HFImage.png")));
  mfImageLabel->setPixmap(loadPixmap(QStringLiteral("MFImage.png")));
  lfImageLabel->setPixmap(loadPixmap(QStringLiteral("LFImage.png")));
  vlfImageLabel->setPixmap(loadPixmap(QStringLiteral("VLFImage.png")));
  ulfImageLabel->setPixmap(loadPixmap(QStringLiteral("ULFImage.png")));
}

void ProfilePageAdvancedSidePanelLowerPart::setupViewerModeMenu() {
  ProfilePageAdvancedSidePanel *owner = advancedOwner();
  // A second call stops here, so the menu is not rebuilt and its signals are not connected twice.
  if (owner == nullptr || viewerModeMenu != nullptr)
    return;
  viewerModeMenu = new ActionsMenu(this);
  viewerModeMenu->addGroup(0, true);
  viewerModeMenu->addTitle(0, 0, tr("Frequency Components"));
  // The mode number doubles as the action's id, which lets the menu's currentChanged value go
  // straight to setViewerMode. Texts are only marked here and translated when the actions are
  // added.
  const struct {
    int mode;
    const char *text;
    bool separatorBefore;
  } entries[] = {{kYFreqMode, QT_TR_NOOP("Y Channel Frequencies"), false},
                 {kCrFreqMode, QT_TR_NOOP("Cr Channel Frequencies"), false},
                 {kCbFreqMode, QT_TR_NOOP("Cb Channel Frequencies"), false},
                 {0, QT_TR_NOOP("Normal"), true},
                 {1, QT_TR_NOOP("Profile Assist"), false}};
  for (const auto &entry : entries) {
    // A mode without an icon key passes an empty name instead of a bare ".png".
    const QString key = viewerModeIconKey(entry.mode);
    viewerModeMenu->addAction(nullptr, entry.mode, tr(entry.text), entry.separatorBefore, false,
                              key.isEmpty() ? QString() : key + QStringLiteral(".png"), 0, 0, QKeySequence());
  }

  for (DoubleClickableLabel *label : {hfImageLabel, mfImageLabel, lfImageLabel}) {
    connect(label, &DoubleClickableLabel::released, this, &ProfilePageAdvancedSidePanelLowerPart::onIconLabelReleased);
    label->clickable = true;
  }

  // Page and menu follow each other: a mode change on the page selects the matching action, and a
  // pick in the menu sets the page's mode.
  if (ProfilePage *page = qobject_cast<ProfilePage *>(owner->page)) {
    connect(page, &CommonEditorPage::viewerModeChanged, viewerModeMenu,
            [menu = viewerModeMenu](int mode, int) { menu->setCurrentAction(mode); });
    connect(viewerModeMenu, &ActionsMenu::currentChanged, page, [page](int mode, int) { page->setViewerMode(mode); });
    // Selecting the initial action must not come back through currentChanged as a request to set
    // the mode the page already has. Counting up and down, rather than setting a flag, leaves an
    // outer block intact.
    ++viewerModeMenu->signalBlockCount;
    viewerModeMenu->setCurrentAction(page->viewerMode);
    --viewerModeMenu->signalBlockCount;
  }

  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this,
            &ProfilePageAdvancedSidePanelLowerPart::onStylistStyleChanged);
  // The signal covers later look changes only, so the icon for the present look is set here.
  onStylistStyleChanged();
}

// Relies on sender() to learn which icon was clicked, so it has to be reached through a label's
// released signal; a direct call returns without a menu.
void ProfilePageAdvancedSidePanelLowerPart::onIconLabelReleased(QMouseEvent *e) {
  auto *label = qobject_cast<QLabel *>(sender());
  ProfilePageAdvancedSidePanel *owner = advancedOwner();
  if (label == nullptr || owner == nullptr || viewerModeMenu == nullptr)
    return;
  bool grayShown = false;
  if (ZITask *task = owner->task()) {
    if (task->currentFrameIndex >= 0 && task->currentFrameIndex < ZITask::kFrameSlots) {
      const Image *image = task->frames[task->currentFrameIndex];
      grayShown = image != nullptr && image->hasPixels && image->gray;
    }
  }
  // Worked out anew at each opening, because the current frame may have changed. A grey frame
  // hides the Cr and Cb entries; with no task, a frame index out of range or no pixels, they stay
  // visible.
  viewerModeMenu->setActionsVisible({qMakePair(kCrFreqMode, 0), qMakePair(kCbFreqMode, 0)}, !grayShown);
  viewerModeMenu->setIconsVisibleInMenu(true);
  viewerModeMenu->popup(label->mapToGlobal(e->pos()));
}

void ProfilePageAdvancedSidePanelLowerPart::onStylistStyleChanged() {
  // Without options the light look's icon is used.
  const bool dark = globalOptions != nullptr && globalOptions->m_colorTheme == 1;
  resetButton->setIcon(loadIcon(dark ? QStringLiteral("TrashDark.png") : QStringLiteral("Trash.png")));
}
