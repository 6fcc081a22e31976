// The filter settings page's test set-up: the test window with the real page in slot 2 and the main menu,
// options, folders and a settings store of the test's own, a noisy task with a profile the engine built,
// and a record of every result the page's preview delivers.
#pragma once

#include "engine/foundation/Image.h"
#include "engine/profiles/UserFilterParameters.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/ZoltImageOptions.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/support/ui/TaskFixtures.h"
#include "tests/support/ui/TestEditorWindow.h"

#include <QRect>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <cstring>
#include <deque>
#include <memory>

class MainMenu;
class PreviewPage;
class PreviewPageToolbar;
class PreviewPageView;
class ZITask;

namespace previewpagetests {

using uitestsupport::runPostedEvents;

/// The test window with a main menu and a `PreviewPage` in page slot 2; the page counts as current while
/// its tab is. Owns its page and menu through the toolkit.
class PreviewWindow : public TestEditorWindow {
public:
  PreviewWindow();
  bool isCurrentPage(CommonEditorPage *page) override;
  int currentSidePanelLeft() override;
  /// Shows tab `index` and tells the pages, as the window does on a tab switch.
  void showTab(int index);

  MainMenu *menu;
  PreviewPage *page;
  /// Replaces the side area's left edge when not negative.
  int sidePanelLeftOverride = -1;
};

/// Options, current folders and a settings store in a temporary folder for the scope's life; the previous
/// ones are put back.
struct EnvironmentScope {
  EnvironmentScope();
  ~EnvironmentScope();
  QString path(const QString &name) const { return folder.filePath(name); }

  QTemporaryDir folder;
  ZoltImageOptions options{nullptr};
  CurrentFolders folders;
  std::unique_ptr<QSettings> store;
  BaseOptions *previousOptions;
  CurrentFolders *previousFolders;
  QSettings *previousStore;
};

/// One result the page's preview delivered, copied before the page takes it.
struct DeliveredRun {
  bool success = false;
  uint32_t srcHash = 0;
  QRect resultRect;
  Image filtered;
};

/// The shown window with the page, a 256 x 256 noisy 8-bit colour task whose profile the engine built, and
/// the page on its tab with its first preview shown (unless told to stay on tab 0).
struct PreviewFixture {
  explicit PreviewFixture(bool showPreviewTab = true, int side = 256);
  ~PreviewFixture();

  PreviewPageView *view() const;
  PreviewPageToolbar &toolbar() const;
  /// Runs events until the page has no pending preview and no run; false after a generous time limit.
  bool waitForPreview();
  /// Sets the current variant's overall level without telling anyone and asks for a preview: the request
  /// starts a run at once, whose end is left to the event loop.
  void startRun(float overallLevel);
  /// Waits until the preview's thread has ended without delivering its end: the result stays queued.
  bool holdRun();
  /// Delivers the preview's posted events until it delivered more than `count` results in all.
  bool waitForDelivery(size_t count);
  /// How often the page reported a preview time to the window.
  int previewTimeReports() const;

  EnvironmentScope scope;
  ModalRecorder boxes;
  std::unique_ptr<ZITask> task;
  std::unique_ptr<PreviewWindow> window;
  PreviewPage *page;
  /// Grows at the back only; the records stay where they are.
  std::deque<DeliveredRun> runs;
};

/// All 2828 bytes are equal.
inline bool sameBytes(const UserFilterParameters &a, const UserFilterParameters &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

/// Writes `record` as a preset file; false when it cannot.
bool writePreset(const UserFilterParameters &record, const QString &path);

} // namespace previewpagetests
