// The plug-in's about box.
#include "ui/preferences/AboutDialog.h"

#include "host/core/PluginEnvironment.h"
#include "host/core/ProgramVersion.h"
#include "host/ui/WindowRecords.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/ScreenUtilities.h"
#include "ui/widgets/WebLinks.h"
#include "ui/widgets/WindowUtilities.h"

#include <QColor>
#include <QPalette>

namespace {

// Labels, check boxes and flat group boxes.
constexpr unsigned kFixedFontKinds = 7;
// Fixed here, since the size of the box is summed from its blocks' minimum heights and not from
// what the labels ask for.
constexpr int kCopyrightLabelHeight = 13;

// Fills the three colour groups with one set of colours, then overrides four roles for the
// disabled group.
QPalette dialogPalette() {
  const QColor window(0, 118, 0);
  const QColor dark(2, 141, 0);
  QPalette palette;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, window);
    palette.setColor(group, QPalette::Button, QColor(43, 161, 45));
    palette.setColor(group, QPalette::Light, QColor(0, 194, 0));
    palette.setColor(group, QPalette::Dark, dark);
    palette.setColor(group, QPalette::Shadow, QColor(0, 79, 0));
    palette.setColor(group, QPalette::WindowText, Qt::black);
    palette.setColor(group, QPalette::Text, Qt::black);
    palette.setColor(group, QPalette::ButtonText, Qt::white);
    palette.setColor(group, QPalette::Base, Qt::white);
  }
  // Has to follow the loop above, which writes the same roles for the disabled group too: run
  // earlier, these entries would be painted over with black and white again.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, dark);
  // A disabled field takes the window colour as its background, so it blends into the box instead
  // of showing as a white area.
  palette.setColor(QPalette::Disabled, QPalette::Base, window);
  return palette;
}

/// `base` with the label's text colour, and the greyed colour when disabled.
QPalette labelPalette(QPalette base, const QColor &text, const QColor &disabled) {
  // `base` is a copy, so the label changes only when the caller sets the returned palette; roles
  // other than WindowText keep what the label had.
  base.setColor(QPalette::Active, QPalette::WindowText, text);
  base.setColor(QPalette::Inactive, QPalette::WindowText, text);
  base.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
  return base;
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent, int)
    : QDialog(dialogParent(parent, false), Qt::Dialog | Qt::FramelessWindowHint | Qt::MSWindowsFixedSizeDialogHint),
      DPICapable(this) {
  setupUi(this);
  // Set before the labels are coloured below, because each of them starts from its own current
  // palette, which inherits from the dialog's.
  setPalette(dialogPalette());
  okButton->setToolTip(tr("Continue"));
  if (const ApplicationStylist *stylist = ApplicationStylist::instance())
    stylist->accentButtonStyleSheet(okButton);
  fixChildWidgetFonts(this, kFixedFontKinds, nullptr);

  m_logo = QPixmap(QStringLiteral(":/ProductImages/Logo.png"));
  logoLabel->setPixmap(m_logo);
  m_blockBackground = QPixmap(QStringLiteral(":/ProductImages/LogoBottom2.png"));
  m_blockBrush.setTexture(m_blockBackground);
  // Child widgets don't paint their Window brush by themselves; without the auto-fill flag the
  // texture would be set but not drawn.
  for (QWidget *block : {productWidget, linkWidget}) {
    QPalette palette = block->palette();
    palette.setBrush(QPalette::All, QPalette::Window, m_blockBrush);
    block->setPalette(palette);
    block->setAutoFillBackground(true);
  }

  const QColor greyed(118, 116, 108);
  productNameLabel->setPalette(labelPalette(productNameLabel->palette(), QColor(255, 255, 0), greyed));
  productVersionLabel->setPalette(labelPalette(productVersionLabel->palette(), Qt::white, greyed));
  copyrightLabel->setCustomPalette(labelPalette(copyrightLabel->palette(), Qt::white, greyed));
  copyrightLabel->setFixedHeight(kCopyrightLabelHeight);
  howToUseLabel->setCustomPalette(labelPalette(howToUseLabel->palette(), QColor(0, 255, 255), greyed));

  productNameLabel->setText(QStringLiteral("Zolt Image 8 plug-in for Photoshop"));
  productVersionLabel->setText(QStringLiteral("Version: ") + QLatin1String(kProgramVersion) +
                               QStringLiteral("  (64-bit)"));
  copyrightLabel->setText(QStringLiteral("Copyright \u00a9 Tarnwick"));
  copyrightLabel->setToolTip(QString::fromLatin1(kWebSiteBaseAddress));
  setToolTip(tr("Build") + QStringLiteral(" ") + QLatin1String(kProgramBuildNumber) + QStringLiteral(", 64-bit"));
  howToUseLabel->setText(tr("How to use") + QStringLiteral(" ") + QStringLiteral("Zolt Image"));
  howToUseLabel->setToolTip(tr("Quick start guide"));

  // Runs before the minimum sizes are read for the fixed size, so that the sum uses the values
  // this pass leaves behind.
  updateDPI();
  connect(copyrightLabel, &QLabel::linkActivated, this, &AboutDialog::copyrightLabelLinkActivated);
  connect(howToUseLabel, &QLabel::linkActivated, this, &AboutDialog::howToUseLabelLinkActivated);

  // The three blocks' fixed heights, before any layout pass has placed them.
  setFixedSize(logoLabel->minimumWidth(),
               logoLabel->minimumHeight() + productWidget->minimumHeight() + linkWidget->minimumHeight());
  // Comes last because centring needs the final size of the box.
  placeOnScreen();
}

void AboutDialog::copyrightLabelLinkActivated() {
  openHomePage();
}

void AboutDialog::howToUseLabelLinkActivated() {
  openHowToUsePage();
}

// Centres on the editor window when there is a visible one. A hidden window counts like a missing
// one, and the stored record decides instead.
void AboutDialog::placeOnScreen() {
  if (currentEditorWindow != nullptr && currentEditorWindow->isVisible()) {
    centerOnScreenOf(this, currentEditorWindow);
    return;
  }
  // Where the editor window was last placed.
  QWidget scratch;
  // The scratch widget is never shown: it carries the stored geometry just long enough to tell
  // which screen to centre on, and is gone on return.
  restoreWindowGeometry(userSettings, "JobWin", &scratch, false);
  centerOnScreenOf(this, &scratch);
}
