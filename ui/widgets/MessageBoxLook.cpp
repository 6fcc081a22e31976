// The macOS look of the message box on other systems.
#include "ui/widgets/MessageBoxLook.h"

#include <QLabel>
#include <QMessageBox>

// Finds the toolkit's own text labels by object name, skips one the box does not have, and bolds
// only the main text, keeping its other font attributes.
void applyMessageBoxLook(QMessageBox &box) {
  for (const char *name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
    auto *label = box.findChild<QLabel *>(QLatin1String(name));
    if (label == nullptr)
      continue;
    label->setTextFormat(Qt::PlainText);
    if (QLatin1String(name) == QLatin1String("qt_msgbox_label")) {
      QFont font = label->font();
      font.setBold(true);
      label->setFont(font);
    }
  }
}
