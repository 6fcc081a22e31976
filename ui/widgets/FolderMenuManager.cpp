// Folder menus and the preset order.
#include "ui/widgets/FolderMenuManager.h"

#include "ui/widgets/ActionMenus.h"

#include <QAction>
#include <QDir>
#include <QStringList>
#include <QVector>

#include <algorithm>

namespace {

// Turns a folder into menu entries: sub-folders first, then the files that match the filter.
// buildMenu() fills the root menu through fillMenu(), which either hangs an empty submenu on a
// sub-folder that has entries or calls itself per sub-folder to add a titled section. Hovering an
// action with a submenu fills that submenu from the path in the action's data, so deeper levels
// are built on demand. Triggering a file action emits fileSelected with the path from its data.
// presetFolderEntryLessThan() is an order that callers can pass in for the sectioned form.
QFileInfoList listFolder(const QDir &folder, const QString &nameFilter, bool unordered) {
  // Sub-folders whatever their names, files by the filter: two listings, since one name filter applies to both.
  const QDir::SortFlags order =
      unordered ? QDir::SortFlags(QDir::Unsorted) : QDir::SortFlags(QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
  QFileInfoList entries = folder.entryInfoList(QStringList{nameFilter}, QDir::Files | QDir::NoDotAndDotDot, order);
  // Each part is ordered by name ignoring case when asked; the folders come first.
  return folder.entryInfoList(QDir::AllDirs | QDir::NoDotAndDotDot, order) + entries;
}

/// Entry texts show "&" literally instead of as a mnemonic.
QString menuText(const QString &name) {
  QString text = name;
  return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

FolderMenuManager::FolderMenuManager(const QString &nameFilter, const QString &rootFolder)
    : QObject(nullptr), m_nameFilter(nameFilter), m_rootFolder(rootFolder) {}

void FolderMenuManager::buildMenu(ActionsMenu *menu, bool subfoldersAsSections, FolderEntryLessThan lessThan,
                                  const QString &title) {
  fillMenu(m_rootFolder, menu, subfoldersAsSections, false, -1, lessThan, title);
}

// nested marks a call that adds to a menu already being filled, so it skips the set-up and the
// check for existing entries. titleIndex is the section its files go to, -1 when no title precedes
// them.
void FolderMenuManager::fillMenu(const QString &folder, ActionsMenu *menu, bool subfoldersAsSections, bool nested,
                                 int titleIndex, FolderEntryLessThan lessThan, const QString &title) {
  if (menu == nullptr)
    return;
  if (!nested) {
    if (!menu->actions().isEmpty())
      return;
    menu->clear();
    menu->addGroup(0, false);
    menu->addTitle(0, 0, QString());
    connect(menu, &QMenu::hovered, this, &FolderMenuManager::onFileActionHovered, Qt::UniqueConnection);
  }

  const QDir dir(folder);
  if (!dir.exists())
    return;
  // lessThan counts only in the sectioned form; otherwise the order from listFolder() stands.
  const bool sorted = lessThan != nullptr && subfoldersAsSections;
  QFileInfoList entries = listFolder(dir, m_nameFilter, sorted);
  if (sorted)
    std::sort(entries.begin(), entries.end(), lessThan);

  int section = titleIndex;
  // With a title, the folder's own files take section 1 and sub-folders 2, 3 and so on; without
  // one, files keep titleIndex and sub-folders start at 1.
  int nextSection = 1;
  if (!title.isEmpty() && !entries.isEmpty()) {
    menu->addTitle(0, 1, title);
    section = 1;
    nextSection = 2;
  }

  QFileInfoList remembered;
  for (const QFileInfo &entry : entries) {
    if (entry.isDir()) {
      if (subfoldersAsSections) {
        // Held back so that the folder's own files come before the sub-folder sections.
        remembered << entry;
        continue;
      }
      auto *action = new QAction(menuText(entry.fileName()), menu);
      action->setData(entry.absoluteFilePath());
      // A sub-folder with neither a matching file nor a sub-folder of its own gets no submenu, and
      // choosing it emits nothing.
      if (!listFolder(QDir(entry.absoluteFilePath()), m_nameFilter, false).isEmpty())
        action->setMenu(new ActionsMenu(menu));
      menu->insertExistingAction(nullptr, action, false, false, -1, section);
      continue;
    }
    auto *action = new QAction(menuText(entry.completeBaseName()), menu);
    action->setData(entry.absoluteFilePath());
    menu->insertExistingAction(nullptr, action, false, false, -1, section);
    connect(action, &QAction::triggered, this, &FolderMenuManager::onFileActionTriggered);
  }

  for (const QFileInfo &subfolder : remembered) {
    const int t = nextSection++;
    // Titles are labels, where "&" is no mnemonic.
    const QString name = subfolder.fileName();
    menu->addTitle(0, t, title.isEmpty() ? name : QStringLiteral("  ") + name);
    // Sections go one level deep: folders further down become submenus.
    fillMenu(subfolder.absoluteFilePath(), menu, false, true, t, nullptr, QString());
  }
}

void FolderMenuManager::onFileActionHovered(QAction *action) {
  if (action == nullptr || action->menu() == nullptr || !action->data().isValid())
    return;
  fillMenu(action->data().toString(), qobject_cast<ActionsMenu *>(action->menu()), false, false, -1, nullptr,
           QString());
}

void FolderMenuManager::onFileActionTriggered() {
  auto *action = qobject_cast<QAction *>(sender());
  if (action != nullptr && action->data().isValid())
    emit fileSelected(action->data().toString());
}

// Gives, for example, General, Advanced, basic, Zoom, then the files. The two fixed names match by
// exact case, so "general" sorts among the rest. Equal names give false both ways, as std::sort
// requires.
bool presetFolderEntryLessThan(const QFileInfo &a, const QFileInfo &b) {
  const bool aFolder = a.isDir();
  const bool bFolder = b.isDir();
  if (aFolder != bFolder)
    return aFolder;
  if (aFolder) {
    static const QStringList kFirstFolders{QStringLiteral("General"), QStringLiteral("Advanced")};
    const int ia = kFirstFolders.indexOf(a.fileName());
    const int ib = kFirstFolders.indexOf(b.fileName());
    if (ia >= 0 && ib < 0)
      return true;
    if (ib >= 0 && ia < 0)
      return false;
    if (ia >= 0 && ib >= 0)
      return ia < ib;
  }
  return a.fileName().toLower() < b.fileName().toLower();
}
