// The filter settings page's benchmarks' window: the test window with a main menu and the real page in
// slot 2.
#pragma once

#include "tests/support/ui/TestEditorWindow.h"
#include "ui/previewpage/PreviewPage.h"

#include <QTabWidget>

/// The page counts as current while its tab is. Owns the page and the menu through the toolkit.
class PreviewBenchWindow : public TestEditorWindow {
public:
  PreviewBenchWindow() {
    installMainMenu();
    page = new PreviewPage(tabs());
    replacePage(2, page, QStringLiteral("Noise Filter Settings"));
    page->initPage(this);
    resize(1000, 700);
  }
  bool isCurrentPage(CommonEditorPage *candidate) override { return candidate == tabs()->currentWidget(); }
  PreviewPage *page;
};
