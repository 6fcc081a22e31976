// The host locator's folder list.
#include "ListDataSource.h"

namespace {

// Holds the folder paths as table rows and wraps each change in the matching begin and end calls,
// which attached views need to stay in step. Scanned texts pass through addUniqueItem, which trims
// them and skips duplicates before calling addItem; addItem itself checks nothing.
bool isBlankOrTab(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

void ListDataSource::addItem(const QString &item) {
  // The new row's index equals the count before the append.
  beginInsertRows(QModelIndex(), count(), count());
  m_items.append(item);
  endInsertRows();
}

void ListDataSource::addUniqueItem(const QString &item) {
  int begin = 0;
  int end = static_cast<int>(item.size());
  while (begin < end && isBlankOrTab(item.at(begin))) {
    ++begin;
  }
  while (end > begin && isBlankOrTab(item.at(end - 1))) {
    --end;
  }
  // "\t /A " becomes "/A"; a text of blanks only leaves begin equal to end and is dropped.
  const QString trimmed = item.mid(begin, end - begin);
  if (!trimmed.isEmpty() && !itemAlreadyExists(trimmed)) {
    addItem(trimmed);
  }
}

void ListDataSource::addUniqueItems(const QStringList *items) {
  if (!items) {
    return;
  }
  for (const QString &item : *items) {
    addUniqueItem(item);
  }
}

void ListDataSource::removeItem(int index) {
  if (index < 0 || index >= count()) {
    return;
  }
  beginRemoveRows(QModelIndex(), index, index);
  m_items.removeAt(index);
  endRemoveRows();
}

void ListDataSource::clear() {
  beginResetModel();
  m_items.clear();
  endResetModel();
}

int ListDataSource::rowCount(const QModelIndex &parent) const {
  // Items of a flat list have no children.
  return parent.isValid() ? 0 : count();
}

QVariant ListDataSource::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) {
    return QVariant();
  }
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    return m_items.at(index.row());
  }
  return QVariant();
}
