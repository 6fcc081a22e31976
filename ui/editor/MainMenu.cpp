// The editor window's menu bar.
#include "ui/editor/MainMenu.h"

#include "ui/widgets/WindowUtilities.h"

#include <QAction>
#include <QMenu>

MainMenu::MainMenu(QWidget *parent) : QMenuBar(parent) {}

MainMenu::~MainMenu() = default;

void MainMenu::updateItemsState() {}

void MainMenu::tidyMenuSeparators() {
  for (QAction *action : actions()) {
    if (QMenu *menu = action->menu())
      hideRedundantSeparators(menu);
  }
}
