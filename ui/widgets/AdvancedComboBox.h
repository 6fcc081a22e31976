// A combo box whose index signal also carries the previous index.
#pragma once

#include <QComboBox>

/// Reports every index change with the previous index (-1 before the first); its popup items are drawn by
/// a styled item delegate, so the application sheet reaches them. Owned by its parent; toolkit thread only.
class AdvancedComboBox : public QComboBox {
  Q_OBJECT
public:
  explicit AdvancedComboBox(QWidget *parent = nullptr);

signals:
  void currentIndexChanged(int newIdx, int oldIdx);

public slots:
  void onCurrentIndexChanged(int index);

private:
  int m_previousIndex = -1;
};
