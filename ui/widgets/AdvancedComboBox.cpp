// A combo box whose index signal also carries the previous index.
#include "ui/widgets/AdvancedComboBox.h"

#include <QAbstractItemView>
#include <QStyledItemDelegate>

AdvancedComboBox::AdvancedComboBox(QWidget *parent) : QComboBox(parent) {
  connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &AdvancedComboBox::onCurrentIndexChanged);
  view()->setItemDelegate(new QStyledItemDelegate(this));
}

void AdvancedComboBox::onCurrentIndexChanged(int index) {
  const int old = m_previousIndex;
  m_previousIndex = index;
  emit currentIndexChanged(index, old);
}
