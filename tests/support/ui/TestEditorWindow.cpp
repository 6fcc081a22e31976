// The concrete editor window of the editor tests.
#include "tests/support/ui/TestEditorWindow.h"

#include "task/ZITask.h"
#include "ui/editor/MainMenu.h"
#include "ui/viewer/ZoomView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>

namespace {
// A concrete editor window for tests: four tabs, each with a zoom view beside a fixed-width label,
// and a log of the calls made on it. The constructor fills the tabs and the view list in the same
// order, so a tab index also finds its view. Overridden operations append to public records that a
// test can compare, and some also act, such as selecting a tab or setting the title. Tests can add
// a real main menu or swap a plain page for another widget.
const char *const kPageTitles[TestEditorWindow::kPageCount] = {"Input", "Device Noise Profile", "Noise Filter Settings",
                                                               "Output"};
// The side panel's width on the real pages.
constexpr int kSidePanelWidth = 295;
} // namespace

TestEditorWindow::TestEditorWindow(ZITask *task, QWidget *parent)
    : BaseFiltrationTaskEditorForm(parent, task, 0), m_tabs(new QTabWidget(this)) {
  setObjectName(QStringLiteral("testEditorWindow"));
  for (int i = 0; i < kPageCount; ++i) {
    auto *page = new QWidget(m_tabs);
    auto *layout = new QHBoxLayout(page);
    layout->setContentsMargins(3, 3, 3, 3);
    auto *view = new ZoomView(page, true);
    layout->addWidget(view, 1);
    auto *side = new QLabel(QStringLiteral("Side panel of page %1").arg(i), page);
    // Every page uses this same name, so a lookup has to start from the page wanted and not from
    // the window.
    side->setObjectName(QStringLiteral("sidePanel"));
    side->setFixedWidth(kSidePanelWidth);
    side->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(side);
    m_tabs->addTab(page, QString::fromLatin1(kPageTitles[i]));
    m_views.append(view);
  }
  setCentralWidget(m_tabs);
  // This call is logged too, so a new window already holds one title update, with empty text and
  // -1.
  updateWindowTitle(QString(), -1);
}

TestEditorWindow::~TestEditorWindow() = default;

QString TestEditorWindow::windowTitleText() {
  QString text = QStringLiteral("Test Editor");
  if (task())
    text += QStringLiteral(" - ") + task()->sourceName(false);
  return text;
}

void TestEditorWindow::updateWindowTitle(const QString &extra, int value) {
  calls.append(QStringLiteral("updateWindowTitle(%1,%2)").arg(extra).arg(value));
  titleUpdates.append(qMakePair(extra, value));
  // With the text "Build" and value 40 the title ends in " [Build 40]"; with empty text the value
  // is recorded but not shown.
  QString text = windowTitleText();
  if (!extra.isEmpty())
    text += QStringLiteral(" [%1 %2]").arg(extra).arg(value);
  setWindowTitle(text);
}

int TestEditorWindow::currentPageIndex() {
  return m_tabs->currentIndex();
}

void TestEditorWindow::setCurrentPage(int page) {
  calls.append(QStringLiteral("setCurrentPage(%1)").arg(page));
  // Recorded before the range test, so a test also sees requests for pages that do not exist.
  pageRequests.append(page);
  // A slot the window lacks selects nothing.
  if (page >= 0 && page < m_tabs->count())
    m_tabs->setCurrentIndex(page);
}

// The plain pages are no editor pages, so no editor page is ever current.
bool TestEditorWindow::isCurrentPage(CommonEditorPage *) {
  return false;
}

ZoomView *TestEditorWindow::currentMainZoomView() {
  const int index = m_tabs->currentIndex();
  // The index is -1 when no tab is current, which gives null here.
  return index >= 0 && index < m_views.size() ? m_views[index] : nullptr;
}

int TestEditorWindow::currentSidePanelLeft() {
  QWidget *page = m_tabs->currentWidget();
  // The search covers the current page alone. A page without such a child gives the window's full
  // width, as if the panel began at the right edge.
  QWidget *side = page ? page->findChild<QWidget *>(QStringLiteral("sidePanel")) : nullptr;
  // mapTo turns the label's corner into window coordinates, so the margins and offsets of the tabs
  // in between are counted.
  return side ? side->mapTo(this, QPoint(0, 0)).x() : width();
}

void TestEditorWindow::setMainMenu(MainMenu *menu) {
  // QMainWindow takes ownership of the menu bar and deletes the one it had; m_mainMenu just keeps
  // the typed pointer.
  setMenuBar(menu);
  m_mainMenu = menu;
}

MainMenu *TestEditorWindow::installMainMenu() {
  auto *menu = new MainMenu(this);
  // The menus are created first, then the bar is assembled, and only the finished bar goes to the
  // window.
  menu->createMenus();
  menu->assembleMenuBar();
  setMainMenu(menu);
  return menu;
}

void TestEditorWindow::replacePage(int slot, QWidget *page, const QString &title) {
  QWidget *plain = m_tabs->widget(slot);
  // removeTab takes the page out without deleting it, hence the delete by hand. Inserting at the
  // same slot keeps the other pages' indexes as they were, and the tab widget then owns the new
  // page.
  m_tabs->removeTab(slot);
  delete plain;
  m_tabs->insertTab(slot, page, title);
}

void TestEditorWindow::toggleNavigator() {
  // Only logged and counted; no navigator is shown or hidden here.
  calls.append(QStringLiteral("toggleNavigator()"));
  ++navigatorToggles;
}

void TestEditorWindow::onNavigatorPositionChangedFromMenu() {
  calls.append(QStringLiteral("onNavigatorPositionChangedFromMenu()"));
}

void TestEditorWindow::onNavigatorPositionChangedFromNavigator() {
  calls.append(QStringLiteral("onNavigatorPositionChangedFromNavigator()"));
}
