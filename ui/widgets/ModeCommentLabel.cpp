// The Beginner-mode note of the side panels.
#include "ui/widgets/ModeCommentLabel.h"

#include "ui/widgets/ApplicationStylist.h"

#include <QPalette>

// Shows a rich-text note whose link asks the owner to switch to Advanced Mode. The constructor
// leaves the text unset: it is built at each show and again after a stylist change, because the
// link's colour is written into the markup itself. A click only emits
// `switchToAdvancedModeRequested`; the switch is up to the receiver.
ModeCommentLabel::ModeCommentLabel(QWidget *parent) : QWidget(parent) {
  setupUi(this);
  verticalLayout->setContentsMargins(4, 0, 4, 4);
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &ModeCommentLabel::onStylistStyleChanged);
  connect(modeCommentLabel, &QLabel::linkActivated, this, [this] { emit switchToAdvancedModeRequested(); });
  modeCommentLabel->setToolTip(QStringLiteral(
      "<b>Advanced Mode</b> offers more control over noise filter and allows to give preference to higher quality "
      "vs higher speed of processing.<br><br>Switch to Advanced Mode to be able to utilize Zolt Image to its full "
      "potential."));
}

void ModeCommentLabel::onStylistStyleChanged() {
  QPalette palette;
  if (const ApplicationStylist *stylist = ApplicationStylist::instance())
    stylist->applyLinkPalette(palette);
  const QString color = ApplicationStylist::rgbString(palette.color(QPalette::Active, QPalette::WindowText));
  // The `href` only makes the words a link, so that `linkActivated` fires; the connected lambda
  // ignores its value.
  const QString link =
      QStringLiteral("<a href=dummy style=\"color: %1; text-decoration: none\">Advanced Mode</a>").arg(color);
  modeCommentLabel->setText(
      QStringLiteral("<div style=\"margin-bottom: 4px;\">Currently working in <b><nobr>Beginner Mode</nobr></b>.</div>"
                     "<div>For more control switch to <b><nobr>%1</nobr></b>.</div>")
          .arg(link));
}

void ModeCommentLabel::showEvent(QShowEvent *event) {
  onStylistStyleChanged();
  QWidget::showEvent(event);
}
