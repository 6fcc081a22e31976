// A concrete editor window for the editor tests: four plain page slots in tabs, a recorded title and a log
// of the virtual calls, with room for a main menu and real pages.
#pragma once

#include "ui/editor/BaseFiltrationTaskEditorForm.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

class QTabWidget;

/// Owns its page widgets and one zoom view per page through the toolkit's parents. Toolkit thread only.
class TestEditorWindow : public BaseFiltrationTaskEditorForm {
  Q_OBJECT
public:
  static constexpr int kPageCount = 4;

  explicit TestEditorWindow(ZITask *task = nullptr, QWidget *parent = nullptr);
  ~TestEditorWindow() override;

  QString windowTitleText() override;
  void updateWindowTitle(const QString &extra, int value) override;
  int currentPageIndex() override;
  void setCurrentPage(int page) override;
  bool isCurrentPage(CommonEditorPage *page) override;
  ZoomView *currentMainZoomView() override;
  int currentSidePanelLeft() override;

  /// Installs `menu` as the window's menu bar and main menu (the window owns it).
  void setMainMenu(MainMenu *menu);
  /// Creates the real main menu with all its entries and installs it.
  MainMenu *installMainMenu();
  /// Puts `page` (a child of `tabs()`) in place of the plain page of `slot`, which is deleted.
  void replacePage(int slot, QWidget *page, const QString &title);
  bool viewIndexPending() const { return m_viewIndexPending; }
  QTabWidget *tabs() const { return m_tabs; }

  /// Every call of the virtual operations, as "name(arguments)", in order; tests append their receivers'
  /// records here too, so one list shows the whole order.
  QStringList calls;
  /// The arguments of every `updateWindowTitle` call.
  QVector<QPair<QString, int>> titleUpdates;
  /// Every page asked for by `setCurrentPage`.
  QVector<int> pageRequests;
  int navigatorToggles = 0;

public slots:
  void toggleNavigator() override;
  void onNavigatorPositionChangedFromMenu() override;
  void onNavigatorPositionChangedFromNavigator() override;

private:
  QTabWidget *m_tabs;
  QVector<ZoomView *> m_views;
};
