// The host locator's pane.
#include "HostLocatorPane.h"

#include "Utilities.h"
#include "ui_HostLocatorPane.h"

#include "platform/installer/InstallerServices.h"

#include <QAbstractItemDelegate>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <functional>

namespace {

// Shows a list of folders that a script finds and the user edits; leaving with direction 0 stores
// them and writes the postflight script. The list model lives from didEnterPane to didExitPane, so
// the button actions return early while it is null. Actions that change the list call reloadTable
// for new row heights and end in syncControlsEnableness, which derives the controls from
// m_hostsListIsEditable, the row count and the selection. contentView must have run before
// anything reads m_ui. When the configuration hides the locator, the same widgets serve as a
// read-only summary.
const char kNoFoldersDefined[] = "No plug-in folders defined";
const char kNoFoldersFound[] = "No plug-in folders found";

/// Horizontal room between the cell's edge and its text, each side.
constexpr int kTextMargin = 4;
/// Paths seldom have blanks: they wrap at any character, not only between words.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWrapAnywhere;

/// Draws a folder path wrapped over as many lines as its row gives it.
class WrappingPathDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Lets the style draw the cell without its text, then draws the text itself. The margins and
  // flags must match those heightOfRow measures with; otherwise the lines drawn would not fit the
  // height given.
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QString text = cell.text;
    cell.text.clear();
    // The style fills the focused row like a selected one; unselected, it would look chosen for Remove.
    if (!(cell.state & QStyle::State_Selected)) {
      cell.state &= ~QStyle::State_HasFocus;
    }
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : nullptr;
    if (style) {
      style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    }
    painter->save();
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    painter->setPen(option.palette.color(option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled,
                                         selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(option.font);
    painter->drawText(option.rect.adjusted(kTextMargin, 0, -kTextMargin, 0), kTextFlags, text);
    painter->restore();
  }
};

/// Calls `resized` soon after each resize of the watched widget (the table's viewport): the stretching
/// column follows the viewport only once the header has laid itself out again.
class ResizeWatcher : public QObject {
public:
  // The zero timer fires once the current event has been handled. With this object as its context,
  // a pending call is dropped if the watcher goes first. The event itself is passed on, not
  // consumed.
  ResizeWatcher(QObject *parent, std::function<void()> resized) : QObject(parent), m_resized(std::move(resized)) {}
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Resize) {
      QTimer::singleShot(0, this, m_resized);
    }
    return QObject::eventFilter(watched, event);
  }

private:
  std::function<void()> m_resized;
};

// A missing or differently typed entry gives an empty map, so callers then see every key as
// absent.
QVariantMap configurationOf(const InstallerSection *section) {
  return section->sharedDictionary()->map().value(QStringLiteral("Configuration")).toMap();
}

/// The configuration hides the host locator: ShowHostLocatorPane present and false.
bool locatorHidden(const InstallerSection *section) {
  const QVariant shown = configurationOf(section).value(QStringLiteral("ShowHostLocatorPane"));
  // Only a real boolean false hides the pane: an absent key, the text "false" or the number 0
  // still shows it.
  return shown.type() == QVariant::Bool && !shown.toBool();
}

// When constData() is called on the returned temporary, its pointer lasts only to the end of that
// full expression. Keep the array in a variable if the pointer is needed longer.
QByteArray utf8(const QString &text) {
  return text.toUtf8();
}

} // namespace

HostLocatorPane::HostLocatorPane(InstallerSection *section) : InstallerPane(section) {}

// Members are destroyed in reverse order, the list before the view, and the table does not own its
// model. Detaching it here keeps the table from pointing at a deleted list.
HostLocatorPane::~HostLocatorPane() {
  if (m_ui) {
    m_ui->uiDetectedHostsView->setModel(nullptr);
  }
}

QString HostLocatorPane::title() const {
  return ProductIsPlugin(section()->sharedDictionary()) ? QStringLiteral("Locate Host Application(s)")
                                                        : QStringLiteral("Locate Command Line Tool Folder");
}

// Builds the widgets on the first call and returns the same view afterwards. The pane keeps
// ownership, and m_ui only points at children of m_view.
QWidget *HostLocatorPane::contentView() {
  if (m_view) {
    return m_view.get();
  }
  m_view = std::make_unique<QWidget>();
  m_ui = std::make_unique<Ui::HostLocatorPane>();
  m_ui->setupUi(m_view.get());
  QTableView *table = m_ui->uiDetectedHostsView;
  // The table does not take ownership of a delegate, so the parent is what deletes it.
  table->setItemDelegate(new WrappingPathDelegate(table));
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Row heights come from reloadTable alone; the user cannot drag them.
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // A narrower or wider list wraps the paths anew.
  table->viewport()->installEventFilter(new ResizeWatcher(table, [this] { reloadTable(); }));
  QObject::connect(m_ui->uiRescan, &QPushButton::clicked, m_view.get(), [this] { ReScanClick(); });
  QObject::connect(m_ui->uiAddFolder, &QPushButton::clicked, m_view.get(), [this] { AddHostClick(); });
  QObject::connect(m_ui->uiRemove, &QPushButton::clicked, m_view.get(), [this] { RemoveHostClick(); });
  QObject::connect(m_ui->uiRemoveAll, &QPushButton::clicked, m_view.get(), [this] { RemoveAllHostsClick(); });
  m_ui->uiProgressIndicator->hide();
  return m_view.get();
}

void HostLocatorPane::willEnterPane(int direction) {
  if (direction != 0) {
    return;
  }
  contentView();
  // Reset on each entry with direction 0, since an earlier one may have left the pane read-only.
  m_hostsListIsEditable = true;
  InitZoltLogUsingSharedDictionary(section()->sharedDictionary());
  if (locatorHidden(section())) {
    const InstallerState *state = section()->installerState();
    UnattendedHostLocatorStep(section()->sharedDictionary(), section()->bundle(),
                              utf8(state->targetVolumePath).constData(), utf8(state->targetPath).constData());
    m_hostsListIsEditable = false;
  }
  syncControlsEnableness();
}

void HostLocatorPane::didEnterPane(int direction) {
  (void)direction;
  contentView();
  // The spinner hides itself when stopped: setSpinning shows it only while a scan runs.
  QTableView *table = m_ui->uiDetectedHostsView;
  // Assigning a new list deletes any old one, so the table lets go of it first.
  table->setModel(nullptr);
  m_detectedHosts = std::make_unique<ListDataSource>();
  table->setModel(m_detectedHosts.get());
  // Must follow setModel: the header has no section 0 until a model with a column is set.
  table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  // Each setModel call gives the table a new selection model, so the connection is made again on
  // every entry.
  QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, m_view.get(),
                   [this] { HostsViewSelectionChanged(); });
  m_ui->uiScanStatusLabel->setText(QString::fromLatin1(kNoFoldersDefined));
  // The scan ends in syncControlsEnableness, which in read-only mode replaces the status text with
  // the summary.
  ReScanClick();
}

// Starts from an empty list, so folders added by hand are lost unless the script finds them too.
void HostLocatorPane::ReScanClick() {
  if (!m_detectedHosts) {
    return;
  }
  m_ui->uiScanStatusLabel->setText(QStringLiteral("Detecting host applications..."));
  setSpinning(true);
  m_detectedHosts->clear();
  const QByteArray volume = utf8(section()->installerState()->targetVolumePath);
  const QStringList *found = loadPathsFromScript(section()->bundle(), volume.constData());
  if (found && !found->isEmpty()) {
    m_detectedHosts->addUniqueItems(found);
    // A non-empty result can still add nothing: a single entry of blanks is skipped by
    // addUniqueItems, the count stays 0 and the label says that none were found.
    m_ui->uiScanStatusLabel->setText(m_detectedHosts->count() > 0 ? QString() : QString::fromLatin1(kNoFoldersFound));
  } else {
    m_ui->uiScanStatusLabel->setText(QString::fromLatin1(kNoFoldersFound));
  }
  reloadTable();
  setSpinning(false);
  syncControlsEnableness();
}

void HostLocatorPane::AddHostClick() {
  if (!m_detectedHosts) {
    return;
  }
  const QString chosen = currentPrompter().chooseFolder(title(), QDir::homePath(), QStringLiteral("Select"));
  // An empty answer changes nothing. Duplicates are found by exact text, so "/A" and "/A/" count
  // as two folders.
  if (!chosen.isEmpty() && !m_detectedHosts->itemAlreadyExists(chosen)) {
    m_detectedHosts->addItem(chosen);
    reloadTable();
  }
  setStatusByCount();
  syncControlsEnableness();
}

void HostLocatorPane::RemoveHostClick() {
  if (!m_detectedHosts) {
    return;
  }
  const QModelIndex current = m_ui->uiDetectedHostsView->selectionModel()->currentIndex();
  // The current row can have the focus without being selected, so both are required before
  // anything is removed.
  const bool selected = current.isValid() && m_ui->uiDetectedHostsView->selectionModel()->isSelected(current);
  if (m_detectedHosts->count() > 0 && selected && current.row() < m_detectedHosts->count()) {
    m_detectedHosts->removeItem(current.row());
    reloadTable();
  }
  setStatusByCount();
  syncControlsEnableness();
}

void HostLocatorPane::RemoveAllHostsClick() {
  if (!m_detectedHosts) {
    return;
  }
  m_detectedHosts->clear();
  reloadTable();
  m_ui->uiScanStatusLabel->setText(QString::fromLatin1(kNoFoldersDefined));
  syncControlsEnableness();
}

void HostLocatorPane::HostsViewSelectionChanged() {
  syncControlsEnableness();
}

// Only direction 0 is checked and stored; any other direction leaves at once and the edits are not
// kept.
bool HostLocatorPane::shouldExitPane(int direction) {
  if (direction != 0) {
    return true;
  }
  if (!m_detectedHosts || m_detectedHosts->count() == 0) {
    showModalMessage(kNoFoldersDefined, "Please manually add at least one plug-in folder or press Re-Scan button");
    return false;
  }
  const QStringList folders = m_detectedHosts->itemsArray();
  // Storing comes first: the script generator is given only the dictionary and the bundle, not the
  // list.
  storeEditedPathsFromArray(&folders, section()->sharedDictionary(),
                            utf8(section()->installerState()->targetPath).constData());
  if (!generateSpecialPostflightScript(section()->sharedDictionary(), section()->bundle())) {
    // Without the script nothing would be linked into these folders: the user stays to see why.
    installer_utilities::showUnwrittenPostflightScript(configurationOf(section()));
    return false;
  }
  return true;
}

// The table is detached before its list is deleted. The next entry builds a new list by scanning
// again.
void HostLocatorPane::didExitPane(int direction) {
  (void)direction;
  if (m_ui) {
    m_ui->uiDetectedHostsView->setModel(nullptr);
  }
  m_detectedHosts.reset();
}

int HostLocatorPane::heightOfRow(int row) const {
  const QTableView *table = m_ui->uiDetectedHostsView;
  const int rowHeight = table->verticalHeader()->defaultSectionSize();
  const QString text = table->model() ? table->model()->index(row, 0).data().toString() : QString();
  // Under 9 pixels of column the difference would be zero or negative, hence the floor of 1.
  const int width = std::max(1, table->columnWidth(0) - 2 * kTextMargin);
  // The rectangle is practically unlimited in height, so only the width shapes the text; half of
  // INT_MAX leaves room for Qt's own additions to the coordinates.
  const int textHeight = table->fontMetrics().boundingRect(QRect(0, 0, width, INT_MAX / 2), kTextFlags, text).height();
  return std::max(textHeight, rowHeight) + rowHeight / 2;
}

// Safe to call at any time: without a view it does nothing, and without a model it sees no rows
// and no selection.
void HostLocatorPane::syncControlsEnableness() {
  if (!m_ui) {
    return;
  }
  QTableView *table = m_ui->uiDetectedHostsView;
  const QList<QPushButton *> buttons = {m_ui->uiRemoveAll, m_ui->uiRemove, m_ui->uiAddFolder, m_ui->uiRescan};
  if (m_hostsListIsEditable) {
    const int rows = table->model() ? table->model()->rowCount() : 0;
    const QItemSelectionModel *selection = table->selectionModel();
    m_ui->uiRemoveAll->setEnabled(rows > 0);
    m_ui->uiRemove->setEnabled(selection && selection->hasSelection());
    m_ui->uiAddFolder->setEnabled(true);
    m_ui->uiRescan->setEnabled(true);
    // A spacing of -1 returns to the style's default, undoing the 0 set for the summary.
    m_ui->statusRow->setSpacing(-1);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    for (QPushButton *button : buttons) {
      button->setVisible(true);
    }
    return;
  }
  m_ui->uiScanStatusLabel->setText(ProductIsPlugin(section()->sharedDictionary())
                                       ? QStringLiteral("Plug-in will be added to the following location(s):")
                                       : QStringLiteral("ZoltImage8CL will be linked to the following location:"));
  // The summary spans the list's whole width: the spinner beside it stays out of the row.
  m_ui->uiProgressIndicator->hide();
  m_ui->statusRow->setSpacing(0);
  // If a row was selected, this signals selectionChanged and so enters this method again; by then
  // nothing is selected, so it nests only once.
  table->clearSelection();
  table->setSelectionMode(QAbstractItemView::NoSelection);
  for (QPushButton *button : buttons) {
    button->setEnabled(false);
    button->setVisible(false);
  }
}

void HostLocatorPane::setStatusByCount() {
  m_ui->uiScanStatusLabel->setText(
      m_detectedHosts && m_detectedHosts->count() > 0 ? QString() : QString::fromLatin1(kNoFoldersDefined));
}

// The model's own signals refresh the texts; only the heights need setting here. A delayed resize
// call can arrive when no model is set, hence the check.
void HostLocatorPane::reloadTable() {
  QTableView *table = m_ui->uiDetectedHostsView;
  if (!table->model()) {
    return;
  }
  for (int row = 0; row < table->model()->rowCount(); ++row) {
    table->setRowHeight(row, heightOfRow(row));
  }
}

void HostLocatorPane::setSpinning(bool spinning) {
  // In read-only mode the spinner stays hidden even during a scan.
  m_ui->uiProgressIndicator->setVisible(spinning && m_hostsListIsEditable);
}
