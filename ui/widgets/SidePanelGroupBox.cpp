/*
 * Lays out panel groups whose header can carry a switch and a collapse link, and records why their
 * child widgets are disabled. The reasons sit in one multimap from widget to key: the first key
 * disables a widget, and removing the last one enables it again. The group itself has entries
 * there too, which tell whether its contents as a whole are held. A parent group holds a nested
 * one under the parent's own address, so causes pass down the tree without mixing. The switch
 * slots use the group's own address as their key. Collapsing swaps the fixed height between two
 * stored values and reports both in a signal.
 */
#include "ui/widgets/SidePanelGroupBox.h"

#include "host/core/ZoltImageOptions.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/Labels.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFont>
#include <QResizeEvent>

#include <algorithm>

namespace {

// Falls back to theme 0 while there are no global options.
int colorTheme() { return globalOptions != nullptr ? globalOptions->m_colorTheme : 0; }

QString rgbText(const QColor &colour) {
  return QString("rgb(%1,%2,%3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

} // namespace

SidePanelGroupBox::SidePanelGroupBox(QWidget *parent, bool checkable, bool withTuningToggle)
    : QWidget(parent), DPIReady(this) {
  if (withTuningToggle) {
    m_toggleButton = new ToggleButton(this,
                                      {QCoreApplication::translate("SidePanelGroupBox", "Begin"),
                                       QCoreApplication::translate("SidePanelGroupBox", "Finish")},
                                      {"StartTuning.png", "FinishTuning.png"},
                                      {"StartTuningDark.png", "FinishTuning.png"});
    m_toggleButton->setFixedSize(58, 18);
    connect(m_toggleButton, &ToggleButton::toggled, this, &SidePanelGroupBox::onToggleBtnToggled);
  } else if (checkable) {
    m_checkBox = new QCheckBox(this);
    m_checkBox->setAttribute(Qt::WA_MacSmallSize);
    m_checkBox->setText(" ");
    // Checked before the signal is connected, so construction neither touches the contents nor
    // emits toggled().
    m_checkBox->setChecked(true);
    m_checkBox->setFixedWidth(16);
    m_checkBox->setObjectName("groupBoxCheckBox");
    m_enableLabel = new LinkLabel(this);
    m_enableLabel->setCursor(Qt::ArrowCursor);
    m_enableLabel->setFixedWidth(50);
    m_enableLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_enableLabel->setContentsMargins(0, 0, 4, 0);
    m_enableLabel->setText("Enable");
    m_enableLabel->setObjectName("groupBoxEnableLabel");
    connect(m_checkBox, &QCheckBox::toggled, this, &SidePanelGroupBox::onCheckBoxToggled);
    connect(m_enableLabel, &QLabel::linkActivated, m_checkBox, [this] { m_checkBox->toggle(); });
  }
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &SidePanelGroupBox::onStylistStyleChanged);
}

void SidePanelGroupBox::setTitle(const QString &title) {
  m_title = title;
  if (m_titleLabel != nullptr)
    m_titleLabel->setText(title);
}

int SidePanelGroupBox::titleTop() const { return hasSwitch() ? 2 : 3; }

// Centres the switch on the title line. With a title 16 high and a button of 18 this is 2 + (16 -
// 18) / 2 = 1. Needs the title label, which the base constructor does not create; until then it
// answers 0.
int SidePanelGroupBox::switchTop() const {
  if (m_titleLabel == nullptr || !hasSwitch())
    return 0;
  const int switchHeight = m_toggleButton != nullptr ? m_toggleButton->height() : m_checkBox->height();
  return titleTop() + (m_titleLabel->sizeHint().height() - switchHeight) / 2;
}

int SidePanelGroupBox::headerWidgetTop(int height) const {
  if (m_titleLabel == nullptr)
    return 0;
  // Two pixels above the exact centre: for a title 16 high without a switch, a widget of 12 gets 3
  // + 2 - 2 = 3.
  return titleTop() + (m_titleLabel->sizeHint().height() - height) / 2 - 2;
}

void SidePanelGroupBox::setTitleToolTip(const QString &toolTip) {
  if (m_titleLabel == nullptr)
    return;
  m_titleLabel->setToolTip(toolTip);
  if (m_checkBox != nullptr)
    m_checkBox->setToolTip(toolTip);
  else if (m_toggleButton != nullptr)
    m_toggleButton->setToolTip(toolTip);
}

void SidePanelGroupBox::setSwitchRightMargin(int margin) {
  m_switchRightMargin = margin;
  layoutHeader(width());
}

void SidePanelGroupBox::layoutHeader(int width) {
  if (!hasSwitch())
    return;
  if (m_toggleButton != nullptr) {
    // Its right edge stays where the reset button's column begins; it grows to the left for longer texts.
    const int buttonWidth = std::max(58, m_toggleButton->widestTextWidth());
    m_toggleButton->setFixedSize(buttonWidth, 18);
    // At width 300 a button of 58 starts at 221 and one of 70 at 209; both end at 279.
    m_toggleButton->move(width - 21 - buttonWidth, 1);
    return;
  }
  m_checkBox->move(width - m_switchRightMargin - 16, colorTheme() == 0 ? switchTop() + 1 : switchTop());
  const int labelTop = m_titleLabel != nullptr ? titleTop() + m_titleLabel->contentsMargins().top() : 0;
  // 66 is the box's 16 plus the label's 50, so the label ends where the box begins. At width 300
  // with a margin of 20 the box is at 264 and the label spans 214 to 264.
  m_enableLabel->move(width - m_switchRightMargin - 66, labelTop);
}

bool SidePanelGroupBox::isChecked() const {
  if (m_checkBox != nullptr)
    return m_checkBox->isChecked();
  if (m_toggleButton != nullptr)
    return m_toggleButton->state() == 1;
  return true;
}

// Emits toggled() even when the state does not change: the contents are then brought into line
// here directly, as the switch sends no signal of its own. Without a switch the call has no
// effect.
void SidePanelGroupBox::setChecked(bool checked) {
  if (!hasSwitch())
    return;
  if (isChecked() != checked) {
    // The switch's own signal brings the contents into line.
    if (m_checkBox != nullptr)
      m_checkBox->setChecked(checked);
    else
      m_toggleButton->setState(checked ? 1 : 0);
    return;
  }
  if (checked)
    enableContents(this);
  else
    disableContents(this, false);
  emit toggled(checked);
}

bool SidePanelGroupBox::isSwitchEnabled() const {
  // The group's own reasons only, not a disabled window or page around it.
  if (m_checkBox != nullptr)
    return m_checkBox->isEnabledTo(this);
  if (m_toggleButton != nullptr)
    return m_toggleButton->isEnabledTo(this);
  return false;
}

// Only stores the flag and announces it; the switch widget itself is not touched here.
void SidePanelGroupBox::setSwitchAllowed(bool allowed) {
  if (m_switchAllowed == allowed)
    return;
  m_switchAllowed = allowed;
  emit controlEnableStateChanged(this);
}

// The group's own address stands for "switched off" among the reasons. The switch is left out of
// the disabling, so it can still be used to turn the group on again.
void SidePanelGroupBox::onCheckBoxToggled(bool checked) {
  if (checked)
    enableContents(this);
  else
    disableContents(this, false);
  emit toggled(checked);
}

void SidePanelGroupBox::onToggleBtnToggled(int newState) {
  // State 1 is on; any other state counts as off.
  if (newState == 1)
    enableContents(this);
  else
    disableContents(this, false);
  emit toggled(newState == 1);
}

bool SidePanelGroupBox::isHeldBy(const QWidget *control, const void *key) const {
  return m_reasons.contains(control, key);
}

int SidePanelGroupBox::keyCount(const QWidget *control) const { return m_reasons.count(control); }

// Takes direct children of this group only. The first key changes the widget and emits the signal,
// later keys are just recorded. With keys A and B on a control, removing A leaves it disabled and
// removing B frees it.
void SidePanelGroupBox::disableControl(QWidget *control, const void *key) {
  if (control == nullptr || control->parentWidget() != this)
    return;
  // Read before the key is inserted; afterwards the control would always count as held.
  const bool wasFree = !m_reasons.contains(control);
  if (wasFree) {
    if (control == m_titleLabel) {
      // The title stays readable: a link is greyed, never disabled.
      if (auto *link = qobject_cast<LinkLabel *>(control)) {
        link->setGreyed(true);
        if (isTitleLinkHighlighted())
          link->setHoverHighlight(false);
      } else {
        control->setEnabled(false);
      }
    } else if (control == m_iconLabel) {
      // keeps its look
    } else if (auto *group = qobject_cast<SidePanelGroupBox *>(control)) {
      // Whatever key came in, the nested group gets this group's address, once for all keys held
      // here. Its own switches are disabled with it.
      group->disableContents(this, true);
    } else if (auto *label = qobject_cast<DoubleClickableLabel *>(control)) {
      label->setEnabled(false);
    } else {
      control->setEnabled(false);
    }
  }
  // Keys are not counted: the same key set twice is stored once, so a single enableControl() call
  // lifts it.
  if (!m_reasons.contains(control, key))
    m_reasons.insert(control, key);
  if (wasFree)
    emit controlEnableStateChanged(control);
}

void SidePanelGroupBox::enableControl(QWidget *control, const void *key) {
  // A control without any key is left alone, so one disabled by other means is not enabled here.
  if (control == nullptr || control->parentWidget() != this || !m_reasons.contains(control))
    return;
  m_reasons.remove(control, key);
  // Another key still holds the control, or the given key was never among its reasons: it stays
  // disabled and no signal is sent.
  if (m_reasons.contains(control))
    return;
  if (auto *group = qobject_cast<SidePanelGroupBox *>(control)) {
    // Matches the key that disableControl() handed to the nested group; reasons that group has of
    // its own stay in force.
    group->enableContents(this);
  } else if (control == m_titleLabel) {
    if (auto *link = qobject_cast<LinkLabel *>(control)) {
      link->setGreyed(false);
      if (isTitleLinkHighlighted())
        link->setHoverHighlight(true);
    } else {
      control->setEnabled(true);
    }
  } else if (control == m_iconLabel) {
    // keeps its look
  } else if (auto *label = qobject_cast<DoubleClickableLabel *>(control)) {
    label->setEnabled(true);
  } else {
    control->setEnabled(true);
  }
  emit controlEnableStateChanged(control);
}

// Puts the key on the group itself and on each direct child widget. The group's entry is what
// areContentsEnabled() reads, and enableContents() does nothing without one.
void SidePanelGroupBox::disableContents(const void *key, bool alsoSwitches) {
  const bool wasFree = !m_reasons.contains(this);
  if (!m_reasons.contains(this, key))
    m_reasons.insert(this, key);
  for (QObject *child : children()) {
    auto *widget = qobject_cast<QWidget *>(child);
    // The "Enable" link gets no key here; its look follows the check box below.
    if (widget == nullptr || widget == m_enableLabel)
      continue;
    // A switch disabled by its own "off" state could not be turned on again by the user.
    if (!alsoSwitches && (widget == m_checkBox || widget == m_toggleButton))
      continue;
    disableControl(widget, key);
  }
  // The link exists whenever the check box does, as the constructor creates them together.
  if (m_checkBox != nullptr && alsoSwitches) {
    m_enableLabel->setGreyed(true);
    m_enableLabel->setHoverHighlight(false);
    m_enableLabel->setEnabled(false);
  }
  if (wasFree)
    emit controlEnableStateChanged(this);
}

// Lifts one key from the group and its direct children. The children are visited even if the group
// still has other keys, because each child has its own reasons: with A and B on all of them,
// lifting A leaves B in force everywhere.
void SidePanelGroupBox::enableContents(const void *key) {
  if (!m_reasons.contains(this))
    return;
  m_reasons.remove(this, key);
  for (QObject *child : children())
    if (auto *widget = qobject_cast<QWidget *>(child))
      enableControl(widget, key);
  // The link comes back only once no reason of this group holds the check box; a disabled window
  // around the group does not count.
  if (m_checkBox != nullptr && m_checkBox->isEnabledTo(this)) {
    m_enableLabel->setEnabled(true);
    m_enableLabel->setGreyed(false);
    m_enableLabel->setHoverHighlight(true);
  }
  // Sent even if other keys remain, so a receiver has to ask areContentsEnabled() for the actual
  // state.
  emit controlEnableStateChanged(this);
}

void SidePanelGroupBox::setContentsEnabled(const void *key, bool enabled, bool alsoSwitches) {
  if (enabled)
    enableContents(key);
  else
    disableContents(key, alsoSwitches);
}

void SidePanelGroupBox::setControlEnabled(QWidget *control, const void *key, bool enabled) {
  if (enabled)
    enableControl(control, key);
  else
    disableControl(control, key);
}

void SidePanelGroupBox::setControlsEnabled(const QList<QWidget *> &controls, const void *key, bool enabled) {
  for (QWidget *control : controls)
    setControlEnabled(control, key, enabled);
}

// Holds or frees the switch widgets alone. The group gets no key of its own, so
// areContentsEnabled() does not change.
void SidePanelGroupBox::setSwitchesEnabled(const void *key, bool enabled) {
  if (m_checkBox != nullptr)
    setControlEnabled(m_checkBox, key, enabled);
  if (m_enableLabel != nullptr)
    setControlEnabled(m_enableLabel, key, enabled);
  if (m_toggleButton != nullptr)
    setControlEnabled(m_toggleButton, key, enabled);
}

bool SidePanelGroupBox::areContentsEnabled() const { return !m_reasons.contains(this); }

// Passes the colours down through nested groups, each with its own flag. A different palette takes
// effect only after resetTextColors(), since a second call returns at once.
void SidePanelGroupBox::applyTextColors(const QPalette &palette) {
  if (m_textColorsApplied)
    return;
  const QString active = rgbText(palette.color(QPalette::Active, QPalette::WindowText));
  const QString inactive = rgbText(palette.color(QPalette::Inactive, QPalette::WindowText));
  const QString disabled = rgbText(palette.color(QPalette::Disabled, QPalette::WindowText));
  // One colon: a pseudo-state. Two would name a sub-control and the rules would never match.
  const QString sheet = "%1:active   {color: " + active + ";}%2:!active  {color: " + inactive +
                        ";}%3:disabled {color: " + disabled + ";}";
  for (QObject *child : children()) {
    // Must be tested before QLabel: a LinkLabel is a QLabel too and would otherwise get the style
    // sheet instead of the palette.
    if (auto *link = qobject_cast<LinkLabel *>(child))
      link->setCustomPalette(palette);
    else if (auto *group = qobject_cast<SidePanelGroupBox *>(child))
      group->applyTextColors(palette);
    else if (auto *label = qobject_cast<QLabel *>(child))
      label->setStyleSheet(sheet.arg("QLabel", "QLabel", "QLabel"));
    else if (auto *button = qobject_cast<QAbstractButton *>(child))
      button->setStyleSheet(sheet.arg("QAbstractButton", "QAbstractButton", "QAbstractButton"));
  }
  m_textColorsApplied = true;
}

// Undoes applyTextColors() by the same walk. Labels and buttons get an empty style sheet, so a
// sheet set on them from elsewhere goes as well.
void SidePanelGroupBox::resetTextColors() {
  if (!m_textColorsApplied)
    return;
  for (QObject *child : children()) {
    if (auto *link = qobject_cast<LinkLabel *>(child))
      link->resetPalette();
    else if (auto *group = qobject_cast<SidePanelGroupBox *>(child))
      group->resetTextColors();
    else if (auto *label = qobject_cast<QLabel *>(child))
      label->setStyleSheet(QString());
    else if (auto *button = qobject_cast<QAbstractButton *>(child))
      button->setStyleSheet(QString());
  }
  m_textColorsApplied = false;
}

void SidePanelGroupBox::setContentHeight(int h) {
  if (h == height())
    return;
  // Read before setFixedHeight(), which changes height(); the signal needs the old value.
  const int old = height();
  m_contentHeight = h;
  setFixedHeight(h);
  emit heightChanged(old, h);
}

// A plain group has no collapsed state of its own and only passes the call to its nested groups.
void SidePanelGroupBox::setCollapsedWithChildren(bool collapse) {
  for (QObject *child : children())
    if (auto *group = qobject_cast<SidePanelGroupBox *>(child))
      group->setCollapsedWithChildren(collapse);
}

void SidePanelGroupBox::resizeEvent(QResizeEvent *event) {
  layoutHeader(event->size().width());
  QWidget::resizeEvent(event);
}

void SidePanelGroupBox::showEvent(QShowEvent *event) {
  layoutHeader(width());
  QWidget::showEvent(event);
}

// The base handler, which would ignore the event and let it go on to the parent, is not called.
// The event lives only during the emission, so receivers must be connected directly.
void SidePanelGroupBox::contextMenuEvent(QContextMenuEvent *event) { emit contextMenuRequested(event); }

void SidePanelGroupBox::onStylistStyleChanged() {
  layoutHeader(width());
  // Virtual: a collapsible group also reloads its header icon here, which picks up a changed
  // theme.
  setTitle(m_title);
}

// The title label comes first, as the switch position, the collapsed height and the icon position
// are all derived from its size hint. Virtual calls in here reach this class's versions at most,
// not those of a further subclass.
CollapsibleGroupBox::CollapsibleGroupBox(QWidget *parent, bool boldTitle, bool collapsible, bool checkable,
                                         bool withTuningToggle, bool showIcon)
    : SidePanelGroupBox(parent, checkable, withTuningToggle), m_collapsible(collapsible), m_showIcon(showIcon) {
  if (collapsible) {
    auto *link = new LinkLabel(this);
    connect(link, &QLabel::linkActivated, this, &CollapsibleGroupBox::onLinkActivated);
    link->setHoverHighlight(true);
    m_titleLabel = link;
  } else {
    m_titleLabel = new QLabel(this);
  }
  if (boldTitle) {
    QFont font = m_titleLabel->font();
    font.setWeight(75);
    m_titleLabel->setFont(font);
  }
  m_titleLabel->setText("WLlh"); // a full line height until the first title
  m_titleLabel->setContentsMargins(3, 0, 0, 0);
  m_titleLabel->move(9, titleTop());
  m_titleLabel->setObjectName("groupBoxTitle");
  const int titleHeight = m_titleLabel->sizeHint().height();
  // At least 17 pixels below the title's top: a title 14 high without a switch gives max(17, 20) =
  // 20, one 20 high gives 23.
  m_collapsedHeight = std::max(titleTop() + titleHeight, titleTop() + 17);
  if (hasSwitch()) {
    // Only now can the switch be aligned, because switchTop() answers 0 without a title label.
    layoutHeader(width());
    if (m_checkBox != nullptr)
      m_collapsedHeight = std::max(m_collapsedHeight, switchTop() + m_checkBox->sizeHint().height());
  }
  if (collapsible) {
    auto *link = new LinkLabel(this);
    connect(link, &QLabel::linkActivated, this, &CollapsibleGroupBox::onLinkActivated);
    link->setHoverHighlight(false);
    m_iconLabel = link;
  } else {
    m_iconLabel = new QLabel(this);
  }
  m_iconLabel->setPixmap(headerIcon());
  m_iconLabel->adjustSize();
  // Centred on the title and raised by one pixel: a title 16 high at top 3 puts an icon of 12 at 3
  // - 1 + 2 = 4.
  m_iconLabel->move(0, titleTop() - 1 + (titleHeight - m_iconLabel->sizeHint().height()) / 2);
}

// The icon shows what a click would do: a collapsed group under theme 1 gives
// "GroupExpandDark.png", an open one under theme 0 "GroupCollapse.png".
QString CollapsibleGroupBox::headerIconName() const {
  if (!m_showIcon)
    return QString();
  QString name = !m_collapsible ? "GroupNotCollapsible" : m_collapsed ? "GroupExpand" : "GroupCollapse";
  if (colorTheme() == 1)
    name += "Dark";
  return name + ".png";
}

QPixmap CollapsibleGroupBox::headerIcon() const {
  const QString name = headerIconName();
  return name.isEmpty() ? QPixmap() : DPICapable::loadPixmap(name);
}

void CollapsibleGroupBox::setTitle(const QString &title) {
  SidePanelGroupBox::setTitle(title);
  if (m_titleLabel != nullptr)
    m_titleLabel->adjustSize();
  // The icon depends on the collapsed state and the theme, so both changes are shown by setting
  // the same title again.
  if (m_iconLabel != nullptr)
    m_iconLabel->setPixmap(headerIcon());
}

// Flips the state and swaps the heights. With a collapsed height of 20, a group 180 high reports
// (true, 180, 20) and remembers 180. If its content height is set to 220 meanwhile, expanding
// reports (false, 20, 220). heightChanged() is not emitted for either step.
void CollapsibleGroupBox::onLinkActivated() {
  if (!m_collapsible)
    return;
  m_collapsed = !m_collapsed;
  // Must follow the flip of m_collapsed, from which the new icon is chosen.
  setTitle(m_title);
  int oldHeight;
  int newHeight;
  if (m_collapsed) {
    oldHeight = height();
    m_expandedHeight = oldHeight;
    newHeight = m_collapsedHeight;
  } else {
    oldHeight = m_collapsedHeight;
    newHeight = m_expandedHeight;
  }
  setFixedHeight(newHeight);
  emit collapsedStateChanged(m_collapsed, oldHeight, newHeight);
}

// Goes through the click handler, so it has no effect on a group that is not collapsible.
void CollapsibleGroupBox::setCollapsed(bool collapse) {
  if (collapse != m_collapsed)
    onLinkActivated();
}

// In both directions the nested groups of a collapsible group change while it is collapsed. Height
// differences they cause can thus still go into the stored height through adjustExpandedHeight()
// before it is restored.
void CollapsibleGroupBox::setCollapsedWithChildren(bool collapse) {
  if (collapse) {
    setCollapsed(true);
    SidePanelGroupBox::setCollapsedWithChildren(true);
  } else {
    SidePanelGroupBox::setCollapsedWithChildren(false);
    setCollapsed(false);
  }
}

void CollapsibleGroupBox::setContentHeight(int h) {
  if (m_collapsed) {
    // The new height only waits for the next expansion; the visible height stays and
    // heightChanged() is not emitted.
    m_expandedHeight = h;
    return;
  }
  SidePanelGroupBox::setContentHeight(h);
}

// A stored 180 with a difference of -30 expands to 150. While expanded the call does nothing, as
// the next collapse stores the actual height anyway.
void CollapsibleGroupBox::adjustExpandedHeight(int difference) {
  if (m_collapsed)
    m_expandedHeight += difference;
}
