// The filter settings page's toolbar.
#include "ui/previewpage/PreviewPageToolbar.h"

#include "host/core/ZoltImageOptions.h"
#include "task/ZITask.h"
#include "ui/editor/AddPresetVariantMenu.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/previewpage/PreviewPage.h"
#include "ui/viewer/PreviewPageView.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/Buttons.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QShortcut>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>

namespace {

// The gap between two variant pairs and between the last pair and the add button.
constexpr int kPairGap = 8;
// The switch button's room beside its text, and the remove button's width; the remove button overlaps
// the switch button's right border by one pixel.
constexpr int kSwitchPadding = 16;
constexpr int kRemoveWidth = 16;
// The switch button spans columns 0 to w + 15 and the remove button starts at w + 15, so they
// share that one column. Changing this value or kSwitchPadding alone breaks the overlap.
constexpr int kRemoveLeft = 15;
// The add button's width once it carries the menu's arrow.
constexpr int kSnapshotButtonMenuWidth = 33;

// A function and not a constant, so the text is translated at each call, with the translator
// installed by then.
QString loadVariantToolTip() {
  return PreviewPageToolbar::tr("Click to load this variant into filter settings");
}

} // namespace

// setupUi comes first because it creates snapshotButton and the other form widgets used below.
// With DelayedPopup a short click still emits clicked, which adds a variant, and only press and
// hold opens the menu.
PreviewPageToolbar::PreviewPageToolbar(PreviewPage *parent) : CommonToolbar(parent), m_page(parent) {
  setupUi(this);
  m_addPresetVariantMenu = new AddPresetVariantMenu(true, this);
  snapshotButton->setMenu(m_addPresetVariantMenu);
  snapshotButton->setPopupMode(QToolButton::DelayedPopup);
  snapshotButton->setMinimumWidth(kSnapshotButtonMenuWidth);
  for (int k = 0; k < kShortcutCount; ++k) {
    // The digit key codes are consecutive, so k = 0 gives key 1 and k = 8 gives key 9. The
    // position in m_shortcuts is the only record of the digit: onPresetVariantShortcutActivated
    // computes it back as position + 1, so the order of this list matters.
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_1 + k), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &PreviewPageToolbar::onPresetVariantShortcutActivated);
    m_shortcuts.push_back(shortcut);
  }
}

// The records go first; their containers are children of the form and go with the widget.
PreviewPageToolbar::~PreviewPageToolbar() = default;

// Call it once per toolbar: the connections made here are not unique, so a second call would run
// each slot twice per signal. The two toggles of a held Original button would then cancel each
// other out.
void PreviewPageToolbar::connectToEditorForm() {
  CommonToolbar::connectToEditorForm();
  auto *form = qobject_cast<BaseFiltrationTaskEditorForm *>(editorForm());
  if (form == nullptr || m_page == nullptr)
    return;
  connect(form, &BaseFiltrationTaskEditorForm::taskChanged, this, &PreviewPageToolbar::onTaskChanged);
  connect(form, &BaseFiltrationTaskEditorForm::afterTaskChanged, this, &PreviewPageToolbar::onAfterTaskChanged);
  // toggled and not clicked, so the page also hears the toggles made in code while another mouse
  // button holds Original. onUseAltToggled blocks this signal when it only mirrors the page's
  // state.
  connect(originalButton, &QAbstractButton::toggled, m_page, &PreviewPage::setAutoPreviewDisabled);
  connect(originalButton, &SquareButton::mousePressed, this, &PreviewPageToolbar::onPresetVariantOriginalButtonPressed);
  connect(originalButton, &SquareButton::mouseReleased, this,
          &PreviewPageToolbar::onPresetVariantOriginalButtonReleased);
  connect(m_page, &PreviewPage::useAltToggled, this, &PreviewPageToolbar::onUseAltToggled);
  connect(snapshotButton, &QAbstractButton::clicked, this, &PreviewPageToolbar::onAddPresetVariantClicked);
  connect(putSelectionButton, &QAbstractButton::clicked, this, &PreviewPageToolbar::putSelectionRequested);
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &PreviewPageToolbar::onStylistStyleChanged);
  // Sets the icon for the present theme, since styleApplied reports only later changes.
  onStylistStyleChanged();
  // A window that already holds a task sends no switch for it.
  if (ZITask *current = task()) {
    // Same order as the form's two signals: first follow the task, then build its buttons. The
    // null old task is skipped by connectTask.
    onTaskChanged(nullptr, current);
    onAfterTaskChanged();
  }
}

// ---- The variant buttons

void PreviewPageToolbar::addVariantButtons(int index) {
  ZITask *current = task();
  if (current == nullptr || index < 0 || index >= current->variantCount)
    return;
  const int height = comparisonButtons->height();
  auto record = std::make_unique<VariantButtons>();
  record->container = new QWidget(comparisonButtons);
  record->container->resize(record->container->width(), height);
  // A child added to a parent that is already visible stays hidden until it is shown explicitly.
  record->container->show();

  record->switchButton = new SquareButton(record->container);
  record->switchButton->setText(current->variants[index].variantName(0));
  record->switchButton->setFixedHeight(height);
  record->switchButton->setToolTip(loadVariantToolTip());
  record->switchButton->setCheckable(true);
  record->switchButton->show();
  // The slots are shared by all pairs and find theirs through indexOfSender. No index is stored in
  // the connection, so none goes stale when a removal shifts the later pairs.
  connect(record->switchButton, &SquareButton::mousePressed, this,
          &PreviewPageToolbar::onPresetVariantSwitchButtonPressed);
  connect(record->switchButton, &SquareButton::mouseReleased, this,
          &PreviewPageToolbar::onPresetVariantSwitchButtonReleased);

  record->removeButton = new QToolButton(record->container);
  record->removeButton->setIcon(loadIcon(QStringLiteral("SnapshotRemoveButton.png")));
  record->removeButton->setIconSize(QSize(7, 6));
  record->removeButton->setFixedHeight(height);
  record->removeButton->setToolTip(tr("Click to remove this variant from comparison"));
  record->removeButton->show();
  connect(record->removeButton, &QAbstractButton::clicked, this,
          &PreviewPageToolbar::onPresetVariantRemoveButtonClicked);
  // The record goes to the end whatever `index` is, so positions match variant indexes only if the
  // caller passes the present number of records. rebuildVariantButtons counts up from 0 and
  // onPresetVariantAdded checks for it.
  m_variantButtons.push_back(std::move(record));
}

// Touches at most two buttons and relies on the others being unchecked already. A prevIndex of -1
// means no previous variant, and an index out of range is skipped. With prevIndex 0 and index 2,
// button 0 gets its hint back and is unchecked, then button 2 loses its hint and is checked.
void PreviewPageToolbar::markCurrentVariantButton(int prevIndex, int index) {
  const int count = static_cast<int>(m_variantButtons.size());
  if (prevIndex != -1 && prevIndex != index && prevIndex >= 0 && prevIndex < count) {
    m_variantButtons[prevIndex]->switchButton->setToolTip(loadVariantToolTip());
    m_variantButtons[prevIndex]->switchButton->setChecked(false);
  }
  if (index >= 0 && index < count) {
    m_variantButtons[index]->switchButton->setToolTip(QString());
    m_variantButtons[index]->switchButton->setChecked(true);
  }
}

void PreviewPageToolbar::rebuildVariantButtons() {
  m_peekButton.clear();
  while (!m_variantButtons.empty()) {
    // The record holds plain pointers, so the container is deleted by hand; its two buttons go
    // with it as its children.
    delete m_variantButtons.back()->container;
    m_variantButtons.pop_back();
  }
  ZITask *current = task();
  if (current == nullptr)
    return;
  for (int k = 0; k < current->variantCount; ++k)
    addVariantButtons(k);
  markCurrentVariantButton(current->previousVariantIndex, current->currentVariantIndex);
}

// Measures all texts, then places the pairs from left to right. With a text width of 30 and an
// icon width of 10, w is 40: the switch button is 56 wide, the remove button starts at 55 and the
// container is 71 wide. The next pair starts at 79, and two such pairs make the row 150 wide.
// Without records the row's width is 0.
void PreviewPageToolbar::layoutVariantButtons() {
  const QFontMetrics metrics = comparisonButtons->fontMetrics();
  for (const auto &record : m_variantButtons) {
    const QString text = record->switchButton->text();
    const QRect bounds = metrics.boundingRect(text);
    // QRect::right() is the last column inside the rectangle, hence the + 1: columns 0 to 29 are
    // 30 wide.
    record->textWidth = bounds.right() - bounds.left() + 1;
    record->textLength = text.length();
  }
  int x = 0;
  for (size_t k = 0; k < m_variantButtons.size(); ++k) {
    VariantButtons &record = *m_variantButtons[k];
    record.container->move(k == 0 ? x : x + kPairGap, 0);
    const int w = record.textWidth + record.switchButton->iconSize().width();
    record.switchButton->move(0, 0);
    record.switchButton->setFixedWidth(w + kSwitchPadding);
    record.removeButton->setFixedWidth(kRemoveWidth);
    record.removeButton->move(w + kRemoveLeft, 0);
    record.container->resize(w + kRemoveLeft + kRemoveWidth, comparisonButtons->height());
    // Enabled again on each pass, because the pair may have been the only one, and so disabled, in
    // the previous layout.
    record.removeButton->setEnabled(true);
    x = record.container->x() + record.container->width();
  }
  comparisonButtons->setFixedWidth(x);
  // The button is placed in the toolbar's coordinates while x counts from the row's left edge, so
  // the row's own position is added.
  snapshotButton->move(x + comparisonButtons->x() + kPairGap, snapshotButton->y());
  // The last remaining variant can't be removed from here.
  if (m_variantButtons.size() == 1)
    m_variantButtons.front()->removeButton->setEnabled(false);
}

// Sets every button from the task's current index, so it repairs any mix of checks a peek left.
// Without a task all end up unchecked.
void PreviewPageToolbar::restoreChecks() {
  m_peekButton.clear();
  ZITask *current = task();
  for (size_t k = 0; k < m_variantButtons.size(); ++k)
    m_variantButtons[k]->switchButton->setChecked(current != nullptr &&
                                                  static_cast<int>(k) == current->currentVariantIndex);
}

// Both buttons of a pair give the same index. A null `from` is what sender() returns when a slot
// is called directly and not through a signal; the callers take -1 as nothing to do.
int PreviewPageToolbar::indexOfSender(QObject *from) const {
  if (from == nullptr)
    return -1;
  for (size_t k = 0; k < m_variantButtons.size(); ++k) {
    if (m_variantButtons[k]->switchButton == from || m_variantButtons[k]->removeButton == from)
      return static_cast<int>(k);
  }
  return -1;
}

// ---- Following the task

void PreviewPageToolbar::connectTask(ZITask *which, bool doConnect) {
  if (which == nullptr)
    return;
  if (!doConnect) {
    disconnect(which, &ZITask::presetVariantActivated, this, &PreviewPageToolbar::onPresetVariantActivated);
    disconnect(which, &ZITask::presetVariantAdded, this, &PreviewPageToolbar::onPresetVariantAdded);
    disconnect(which, &ZITask::presetVariantRemoved, this, &PreviewPageToolbar::onPresetVariantRemoved);
    return;
  }
  // Unique, because the same task can arrive twice, from connectToEditorForm and from taskChanged.
  // With a doubled connection one removal would erase two pairs: removing index 0 would run the
  // erase at 0 twice.
  connect(which, &ZITask::presetVariantActivated, this, &PreviewPageToolbar::onPresetVariantActivated,
          Qt::UniqueConnection);
  connect(which, &ZITask::presetVariantAdded, this, &PreviewPageToolbar::onPresetVariantAdded, Qt::UniqueConnection);
  connect(which, &ZITask::presetVariantRemoved, this, &PreviewPageToolbar::onPresetVariantRemoved,
          Qt::UniqueConnection);
}

// Moves only the signal connections; the buttons still belong to the old task until
// onAfterTaskChanged rebuilds them. Either task may be null.
void PreviewPageToolbar::onTaskChanged(ZITask *oldTask, ZITask *newTask) {
  connectTask(oldTask, false);
  connectTask(newTask, true);
}

// The layout reads the records, so they must be rebuilt first.
void PreviewPageToolbar::onAfterTaskChanged() {
  rebuildVariantButtons();
  layoutVariantButtons();
  updateControlsState();
}

void PreviewPageToolbar::onPresetVariantAdded(ZITask *, int presetVariantIdx) {
  // The pairs follow the variant order: a pair out of step means the list is rebuilt whole.
  if (presetVariantIdx == static_cast<int>(m_variantButtons.size()))
    addVariantButtons(presetVariantIdx);
  else
    rebuildVariantButtons();
  // Needed on both paths, as new buttons are created without a position or width. An appended
  // button also starts unchecked; onPresetVariantActivated checks it if its variant becomes
  // current.
  layoutVariantButtons();
  updateControlsState();
}

void PreviewPageToolbar::restoreChecksAfterPeek() {
  // The page ended a peek before this change: the pairs show the current variant again.
  if (m_peekButton != nullptr)
    restoreChecks();
}

void PreviewPageToolbar::onPresetVariantRemoved(ZITask *, int presetVariantIdx) {
  if (presetVariantIdx < 0 || presetVariantIdx >= static_cast<int>(m_variantButtons.size()))
    return;
  // The removal may come from this pair's own remove button, still inside its click.
  QWidget *container = m_variantButtons[presetVariantIdx]->container;
  // Hidden at once, since deleteLater destroys the container only when control is back in the
  // event loop.
  container->hide();
  container->deleteLater();
  // Later records move down by one, as the variants do: after removing 1 of 0, 1, 2, the old
  // record 2 answers for variant 1.
  m_variantButtons.erase(m_variantButtons.begin() + presetVariantIdx);
  // Must follow the erase, because restoreChecks compares record positions with the task's current
  // index.
  restoreChecksAfterPeek();
  layoutVariantButtons();
  updateControlsState();
}

// The marking handles only the previous and the current button; a peek may have checked a third.
// If 0 is current, 2 is peeked and 1 is activated, the marking unchecks 0 and checks 1, and the
// restore then unchecks 2.
void PreviewPageToolbar::onPresetVariantActivated(ZITask *, int prevPresetVariantIdx, int presetVariantIdx) {
  markCurrentVariantButton(prevPresetVariantIdx, presetVariantIdx);
  restoreChecksAfterPeek();
}

// ---- Input

void PreviewPageToolbar::onPresetVariantSwitchButtonPressed(QMouseEvent *e) {
  const int index = indexOfSender(sender());
  ZITask *current = task();
  // The left button acts on release, so only the others start a peek, and only on a variant that
  // is not current.
  if (index < 0 || current == nullptr || e == nullptr || e->button() == Qt::LeftButton ||
      index == current->currentVariantIndex || index >= current->variantCount)
    return;
  m_page->peekPresetVariant(index);
  // If the page started no peek, the checks stay as they are.
  if (!m_page->isPeekRunning())
    return;
  // The checks now follow what is on view, while the task's current index stays unchanged;
  // restoreChecks relies on that index to undo this.
  const int currentIndex = current->currentVariantIndex;
  if (currentIndex >= 0 && currentIndex < static_cast<int>(m_variantButtons.size()))
    m_variantButtons[currentIndex]->switchButton->setChecked(false);
  m_peekButton = m_variantButtons[index]->switchButton;
  m_peekButton->setChecked(true);
}

void PreviewPageToolbar::onPresetVariantSwitchButtonReleased(QMouseEvent *e) {
  const int index = indexOfSender(sender());
  ZITask *current = task();
  if (index < 0 || current == nullptr || e == nullptr)
    return;
  if (e->button() != Qt::LeftButton) {
    // The peek may have ended already (a switch, an addition, a preset command meanwhile).
    if (m_page->isPeekRunning())
      m_page->endPresetVariantPeek();
    restoreChecksAfterPeek();
    return;
  }
  // A release dragged off the button is no click.
  if (!m_variantButtons[index]->switchButton->rect().contains(e->pos()))
    return;
  // Clicking the current variant while the filtered preview is shown goes back to the previous
  // one: with current 2 and previous 0, a click on 2 activates 0. If the filtered preview is not
  // shown, or the previous index is out of range, the clicked variant itself is requested.
  int target = index;
  const int previous = current->previousVariantIndex;
  if (index == current->currentVariantIndex && m_page->previewView != nullptr &&
      m_page->previewView->isFilteredPreviewShown() && previous >= 0 && previous < current->variantCount)
    target = previous;
  m_page->activatePresetVariant(target);
}

// Only asks the page; the pair itself goes when the task's signal reaches onPresetVariantRemoved.
void PreviewPageToolbar::onPresetVariantRemoveButtonClicked() {
  const int index = indexOfSender(sender());
  if (index >= 0)
    m_page->removePresetVariant(index);
}

void PreviewPageToolbar::onPresetVariantShortcutActivated() {
  const auto found = std::find(m_shortcuts.begin(), m_shortcuts.end(), sender());
  ZITask *current = task();
  if (found == m_shortcuts.end() || current == nullptr)
    return;
  const int number = static_cast<int>(found - m_shortcuts.begin()) + 1;
  for (int k = 0; k < current->variantCount; ++k) {
    // The digit is matched with the variant's own number, not its position: if the variants are
    // numbered 1 and 3, key 3 picks index 1 and key 2 does nothing.
    if (current->variants[k].number() != number)
      continue;
    // The current variant's key asks for the previous variant, much as a click on its button does.
    m_page->activatePresetVariant(k == current->currentVariantIndex ? current->previousVariantIndex : k);
    return;
  }
}

void PreviewPageToolbar::onAddPresetVariantClicked() {
  m_page->addPresetVariant();
}

void PreviewPageToolbar::onPresetVariantOriginalButtonPressed(QMouseEvent *e) {
  // The left button toggles it as a click; any other shows the original while it is held.
  if (e != nullptr && e->button() != Qt::LeftButton)
    originalButton->toggle();
}

// The second toggle undoes the one from the press, so the button returns to the state it had
// before the hold.
void PreviewPageToolbar::onPresetVariantOriginalButtonReleased(QMouseEvent *e) {
  if (e != nullptr && e->button() != Qt::LeftButton)
    originalButton->toggle();
}

void PreviewPageToolbar::onUseAltToggled(bool isEnabled) {
  {
    // Without the blocker setChecked would emit toggled and call the page's setAutoPreviewDisabled
    // in answer to the page's own signal.
    const QSignalBlocker blocker(originalButton);
    originalButton->setChecked(!isEnabled);
  }
  // The current variant's button takes the opposite state of Original, so just one of the two
  // looks pressed.
  ZITask *current = task();
  if (current != nullptr && current->currentVariantIndex >= 0 &&
      current->currentVariantIndex < static_cast<int>(m_variantButtons.size()))
    m_variantButtons[current->currentVariantIndex]->switchButton->setChecked(isEnabled);
}

// ---- State, look, density

void PreviewPageToolbar::updateControlsState() {
  ZITask *current = task();
  // With 3 variants there is room for one more, with 4 there is none. Without a task the button is
  // disabled too, but keeps the ordinary hint, as the limit is not the reason.
  const bool room = current != nullptr && current->variantCount < kMaxVariants;
  snapshotButton->setEnabled(room);
  snapshotButton->setToolTip(
      current == nullptr || room
          ? tr("Make a new variant of filtration (press and hold for options)")
          : tr("Maximum number of variants exceeded - remove one or more to make a new variant"));
}

void PreviewPageToolbar::onStylistStyleChanged() {
  // Without global options the light icon is used.
  const bool dark = globalOptions != nullptr && globalOptions->m_colorTheme == 1;
  putSelectionButton->setIcon(
      loadIcon(dark ? QStringLiteral("PutSelectionDark.png") : QStringLiteral("PutSelection.png")));
}

void PreviewPageToolbar::updateDPI() {
  DPICapable::updateDPI();
  if (!isHighDensityScreen())
    return;
  snapshotButton->setIconSize(QSize(12, 12));
  // Fixes the width at its present value, so the new icon size can't change it.
  snapshotButton->setFixedWidth(snapshotButton->width());
  putSelectionButton->setIconSize(QSize(17, 15));
}

bool PreviewPageToolbar::event(QEvent *e) {
  // A hold whose release goes elsewhere: the page ends its peek, the pairs show the current variant.
  if (e->type() == QEvent::WindowDeactivate)
    restoreChecksAfterPeek();
  // The event is only observed here, so it goes on to the base whatever its type.
  return CommonToolbar::event(e);
}

void PreviewPageToolbar::resizeEvent(QResizeEvent *event) {
  // The base goes first, so the layout then reads the row's height and position after the base has
  // handled the new size.
  CommonToolbar::resizeEvent(event);
  layoutVariantButtons();
}
