/*
 * Joins the form's scroll area to its two buttons, whose clicks move the area up or down. The
 * look's inset is applied once at construction and again after each style change the stylist
 * reports.
 */
#include "ui/widgets/VerticalScrollPanel.h"

#include "host/core/ZoltImageOptions.h"
#include "ui/widgets/ApplicationStylist.h"

VerticalScrollPanel::VerticalScrollPanel(QWidget *parent) : QWidget(parent) {
  setupUi(this);
  scrollUpButton->setDirection(0);
  scrollUpButton->setLinesWhenDisabled(true);
  scrollDownButton->setDirection(1);
  connect(scrollUpButton, &QAbstractButton::clicked, scrollArea, &DraggableScrollArea::scrollUp);
  connect(scrollDownButton, &QAbstractButton::clicked, scrollArea, &DraggableScrollArea::scrollDown);
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &VerticalScrollPanel::onStylistStyleChanged);
  // The form put its content widget into the area; registering it lets the holder add rows to it.
  scrollArea->setContentWidget(scrollAreaWidgetContents);
  applyTheme();
}

int VerticalScrollPanel::themeInset() {
  // Colour theme 1 gives 3 pixels, any other theme or missing options 2.
  return globalOptions != nullptr && globalOptions->m_colorTheme == 1 ? 3 : 2;
}

void VerticalScrollPanel::onStylistStyleChanged() { applyTheme(); }

void VerticalScrollPanel::applyTheme() {
  const int inset = themeInset();
  // The area's side margins and the up button's lines take the same inset, so they change
  // together.
  scrollAreaContainerLayout->setContentsMargins(inset, 0, inset, 0);
  scrollUpButton->setLineInsets(inset, 1);
}
