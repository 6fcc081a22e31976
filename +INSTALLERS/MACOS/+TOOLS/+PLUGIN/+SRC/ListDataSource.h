// The host locator's folder list: the table's model over the folder paths.
#pragma once

#include <QAbstractListModel>
#include <QStringList>

/// The folders shown in the host locator's table, in display order: one column, the path as its text
/// and its tool tip. Owned by the pane while it is shown; main thread only.
class ListDataSource : public QAbstractListModel {
public:
  explicit ListDataSource(QObject *parent = nullptr) : QAbstractListModel(parent) {}

  /// Appends `item` as it is.
  void addItem(const QString &item);
  /// Appends `item` trimmed of blanks and tabs at both ends (line ends stay), unless that is empty or
  /// already listed.
  void addUniqueItem(const QString &item);
  /// addUniqueItem for each text in order; nothing for null.
  void addUniqueItems(const QStringList *items);
  /// Removes the item at `index`; an index outside the list changes nothing.
  void removeItem(int index);
  void clear();
  bool itemAlreadyExists(const QString &item) const { return m_items.contains(item); }
  int count() const { return static_cast<int>(m_items.size()); }
  /// A copy of the list.
  QStringList itemsArray() const { return m_items; }

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
  QStringList m_items;
};
