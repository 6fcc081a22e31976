// The side panel's bold tab widget and the editor's lockable tab widget.
#include "ui/widgets/TabWidgets.h"

#include "host/core/ZoltImageOptions.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/FixedSizeWidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleFactory>
#include <QToolButton>

#include <algorithm>

// ---- CheckableTabsTabBar ----

CheckableTabsTabBar::CheckableTabsTabBar(QWidget *parent) : QTabBar(parent), DPICapable(this) {}

int CheckableTabsTabBar::firstTabHeight() const {
  return count() > 0 ? tabSizeHint(0).height() : 0;
}

// firstTabHeight() goes through this override, so the corner sizes derived from it already include
// the two extra pixels.
QSize CheckableTabsTabBar::tabSizeHint(int index) const {
  return QTabBar::tabSizeHint(index) + QSize(0, 2);
}

// ---- CheckableTabsWidget ----

CheckableTabsWidget::CheckableTabsWidget(QWidget *parent) : QTabWidget(parent), DPICapable(this) {
  setContentsMargins(0, 0, 0, 0);
  setAutoFillBackground(false);
  auto *bar = new CheckableTabsTabBar(this);
  // The bold font goes to the bar alone, so the pages keep the widget's own weight.
  QFont bold = font();
  bold.setWeight(75);
  bar->setFont(bold);
  setTabBar(bar);
  // QWidget::setStyle() takes no ownership, which is why the member holds the style. A widget's
  // style is not passed on to its children either, so the bar and the tab widget are each given
  // it. If the factory returns null, both keep the application's style.
  m_fusionStyle.reset(QStyleFactory::create(QStringLiteral("Fusion")));
  if (m_fusionStyle != nullptr) {
    bar->setStyle(m_fusionStyle.get());
    setStyle(m_fusionStyle.get());
  }
  QPalette colours = palette();
  const QColor window = (parentWidget() != nullptr ? parentWidget()->palette() : palette()).color(QPalette::Window);
  // darker(110) divides the colour's brightness by 1.1: a window grey of 220 gives a button grey
  // of 200.
  const QBrush button(window.darker(110), Qt::SolidPattern);
  // The active and inactive groups are set one by one; the disabled group keeps its inherited
  // brush.
  colours.setBrush(QPalette::Active, QPalette::Button, button);
  colours.setBrush(QPalette::Inactive, QPalette::Button, button);
  bar->setPalette(colours);
  setPalette(colours);
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &CheckableTabsWidget::onStylistStyleChanged);
}

// Members are destroyed after this body but before the QTabWidget base, which deletes the bar.
// Without the resets both widgets would still point to a deleted style during that time.
CheckableTabsWidget::~CheckableTabsWidget() {
  // The widgets drop the style before it goes.
  tabBar()->setStyle(nullptr);
  setStyle(nullptr);
}

int CheckableTabsWidget::tabHeight() const {
  // The cast relies on the constructor having installed a CheckableTabsTabBar; a different bar
  // class there would break it.
  return static_cast<const CheckableTabsTabBar *>(tabBar())->firstTabHeight();
}

// Keeps the corner within the tab row. A tab height of 18 gives a button 15 high in a holder 17
// high; from 23 up both stay at their caps of 20 and 22. Without tabs the height is 0, and the
// lower bound turns the negative results into 0.
void CheckableTabsWidget::sizeCorner() {
  const int height = tabHeight();
  if (m_topRightButton != nullptr)
    m_topRightButton->setFixedSize(20, std::max(0, std::min(20, height - 3)));
  if (m_cornerContainer != nullptr)
    m_cornerContainer->setFixedSize(25, std::max(0, std::min(22, height - 1)));
}

void CheckableTabsWidget::addTopRightButton() {
  // A second call reuses the holder, and createTopRightButton() then replaces the button inside
  // it.
  if (m_cornerContainer == nullptr)
    m_cornerContainer = new FixedSizeWidget(this);
  m_cornerContainer->setFixedSize(25, std::max(0, std::min(22, tabHeight() - 1)));
  createTopRightButton(m_cornerContainer);
  setCornerWidget(m_cornerContainer, Qt::TopRightCorner);
}

void CheckableTabsWidget::createTopRightButton(FixedSizeWidget *container) {
  if (m_topRightButton != nullptr) {
    // The old button lives on until the event loop deletes it, so it is disconnected first and can
    // no longer raise topRightButtonClicked(). The delayed deletion also keeps it valid if one of
    // its own events is still being handled.
    disconnect(m_topRightButton, nullptr, this, nullptr);
    m_topRightButton->deleteLater();
    m_topRightButton = nullptr;
  }
  const ApplicationStylist *stylist = ApplicationStylist::instance();
  QAbstractButton *button;
  // The button class depends on the look and cannot change on a living object, so a style change
  // builds a new button. A missing stylist counts as the system style.
  if (stylist != nullptr && !stylist->isSystemStyle()) {
    button = new QToolButton(container);
  } else {
    auto *push = new QPushButton(container);
    push->setFlat(true);
    button = push;
  }
  const bool lightIcon = globalOptions != nullptr && globalOptions->m_colorTheme == 1;
  button->setIcon(
      loadIcon(lightIcon ? QStringLiteral("SidePanelMenuPopupButtonLight.png") : QStringLiteral("SidePanelMenuPopupButton.png")));
  button->setObjectName(QStringLiteral("navigateButton"));
  button->setFixedSize(20, std::max(0, std::min(20, tabHeight() - 3)));
  button->move(0, 0);
  // A child created after its parent was shown stays hidden until it is shown itself, as happens
  // when a style change replaces the button.
  button->show();
  connect(button, &QAbstractButton::clicked, this, &CheckableTabsWidget::topRightButtonClicked);
  m_topRightButton = button;
}

void CheckableTabsWidget::onStylistStyleChanged() {
  // A style change before addTopRightButton() does nothing; the button is later created for the
  // look of that moment.
  if (m_topRightButton != nullptr && m_cornerContainer != nullptr)
    createTopRightButton(m_cornerContainer);
}

void CheckableTabsWidget::setTopRightButtonEnabled(bool enabled) {
  if (m_topRightButton != nullptr)
    m_topRightButton->setEnabled(enabled);
}

void CheckableTabsWidget::updateDPI() {
  // The base goes first, so the corner is measured from the tab height that holds after its
  // update.
  DPICapable::updateDPI();
  sizeCorner();
}

// ---- LockableTabBar ----

LockableTabBar::LockableTabBar(QWidget *parent) : QTabBar(parent) {}

bool LockableTabBar::mouseSelectionLocked(QMouseEvent *event) {
  const int index = tabAt(event->localPos().toPoint());
  if (index < 0 || !isTabEnabled(index))
    return false;
  // The style decides whether a tab is selected on press or on release. Both handlers call this,
  // but just the event type that selects asks the receiver, so one click raises one question.
  if (style()->styleHint(QStyle::SH_TabBar_SelectMouseType, nullptr, this) != int(event->type()))
    return false;
  bool lock = false;
  // The answer comes back through the reference, so a receiver has to be connected directly and
  // set it before emit returns. With no receiver lock stays false and the switch goes ahead.
  emit currentChanging(index, lock);
  return lock;
}

void LockableTabBar::mousePressEvent(QMouseEvent *event) {
  if (mouseSelectionLocked(event)) {
    // Leaving out the base handler is what keeps the current tab.
    event->ignore();
    return;
  }
  QTabBar::mousePressEvent(event);
}

void LockableTabBar::mouseReleaseEvent(QMouseEvent *event) {
  if (mouseSelectionLocked(event)) {
    event->ignore();
    return;
  }
  QTabBar::mouseReleaseEvent(event);
}

void LockableTabBar::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
    // In a right-to-left layout the tabs run the other way, so Right moves to the lower index.
    int direction = event->key() == Qt::Key_Right ? 1 : -1;
    if (isRightToLeft())
      direction = -direction;
    int index = currentIndex() + direction;
    // Finds the tab the base class would move to, so that the question names the right one: with
    // tab 1 current and tab 2 disabled, Right asks about tab 3.
    while (index >= 0 && index < count() && !isTabEnabled(index))
      index += direction;
    // Past either end there is no tab to ask about, and the key goes straight to the base class.
    if (index >= 0 && index < count()) {
      bool lock = false;
      emit currentChanging(index, lock);
      if (lock) {
        event->ignore();
        return;
      }
    }
  }
  QTabBar::keyPressEvent(event);
}

// ---- LockableTabWidget ----

LockableTabWidget::LockableTabWidget(QWidget *parent) : QTabWidget(parent) {
  auto *bar = new LockableTabBar(this);
  // QTabWidget requires its bar to be set before the first tab is added, hence here in the
  // constructor.
  setTabBar(bar);
  // Signal to signal: the same bool reference travels on, so a lock set by the widget's receiver
  // reaches the bar's local variable.
  connect(bar, &LockableTabBar::currentChanging, this, &LockableTabWidget::currentChanging);
}
