// The test gallery: one window holding one of every toolkit class that the dark sheet styles.
#pragma once

#include <QDialog>

class MenuButton;

/// A dialog of sample widgets in both states (enabled, disabled; checked, unchecked) for screenshots and the
/// look tests. Later widget-kit classes are added here too.
class KitGallery : public QDialog {
public:
  explicit KitGallery(QWidget *parent = nullptr);
};

/// A menu button over a menu of three titled sections (zoom levels, views, a plain command), current
/// entry set.
MenuButton *makeGalleryMenuButton(QWidget *parent);
/// Both tab widgets: the side panel's with its corner button and the editor's lockable one.
QWidget *makeGalleryTabs(QWidget *parent);
