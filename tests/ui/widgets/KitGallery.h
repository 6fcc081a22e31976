// The test gallery: one window holding one of every toolkit class that the dark sheet styles.
#pragma once

#include <QDialog>

/// A dialog of sample widgets in both states (enabled, disabled; checked, unchecked) for screenshots and the
/// look tests. Later widget-kit classes are added here too.
class KitGallery : public QDialog {
public:
  explicit KitGallery(QWidget *parent = nullptr);
};
