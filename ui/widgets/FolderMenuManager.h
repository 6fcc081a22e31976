// Menus of the files of a folder: files by a name filter, sub-folders as lazily filled submenus or as
// titled sections; and the preset order.
#pragma once

#include <QFileInfo>
#include <QObject>
#include <QString>

class ActionsMenu;
class QAction;

/// The order of a less-than function over folder entries.
using FolderEntryLessThan = bool (*)(const QFileInfo &, const QFileInfo &);

/// Fills an `ActionsMenu` from a root folder and reports the chosen file. No parent: it lives as long as its
/// owner keeps it, and its menus must not outlive it. Toolkit thread only.
class FolderMenuManager : public QObject {
  Q_OBJECT
public:
  FolderMenuManager(const QString &nameFilter, const QString &rootFolder);

  /// Fills the menu from the root folder; a menu that has entries already is left as it is.
  void buildMenu(ActionsMenu *menu, bool subfoldersAsSections, FolderEntryLessThan lessThan, const QString &title);
  void fillMenu(const QString &folder, ActionsMenu *menu, bool subfoldersAsSections, bool nested, int titleIndex,
                FolderEntryLessThan lessThan, const QString &title);

signals:
  /// The chosen file's absolute path.
  void fileSelected(const QString &fileName);

private slots:
  void onFileActionTriggered();
  void onFileActionHovered(QAction *action);

private:
  QString m_nameFilter;
  QString m_rootFolder;
};

/// The preset order: folders before files, then "General" and "Advanced" first, then names in lower case by
/// code unit.
bool presetFolderEntryLessThan(const QFileInfo &a, const QFileInfo &b);
