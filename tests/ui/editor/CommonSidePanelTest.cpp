// The common side panel: it follows every task switch of its page's window, hidden or not, and reads the
// task through the page on every call.
#include "ui/editor/CommonSidePanel.h"

#include "ui/editor/CommonEditorPage.h"

#include "task/ZITask.h"
#include "tests/support/ui/TestEditorWindow.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringList>


namespace {

// A page that knows its window as initPage would have given it, without building its viewer.
struct PageOf {
  explicit PageOf(BaseFiltrationTaskEditorForm *window) : page(nullptr) { page.editorForm = window; }
  ~PageOf() { page.editorForm = nullptr; }
  CommonEditorPage page;
};

/// Records its three slots, with the task it reads at each.
class RecordingPanel : public CommonSidePanel {
public:
  using CommonSidePanel::CommonSidePanel;
  QStringList calls;
  ZITask *taskAtAfter = nullptr;

protected:
  void onTaskChanged(ZITask *oldTask, ZITask *newTask) override {
    calls.append(QStringLiteral("onTaskChanged"));
    EXPECT_EQ(task(), newTask);
    lastOld = oldTask;
  }
  void onAfterTaskChanged() override {
    calls.append(QStringLiteral("onAfterTaskChanged"));
    taskAtAfter = task();
  }
  void updateControlsState() override { calls.append(QStringLiteral("updateControlsState")); }

public:
  ZITask *lastOld = nullptr;
};

} // namespace

TEST(CommonSidePanel, FollowsEveryTaskSwitchAlsoWhileHidden) {
  ZITask first;
  ZITask second;
  TestEditorWindow window;
  PageOf owner(&window);
  RecordingPanel panel(nullptr);
  panel.page = &owner.page;
  panel.connectToEditorForm();
  panel.hide();
  EXPECT_EQ(panel.editorForm(), &window);

  window.setTask(&first);
  EXPECT_EQ(panel.task(), &first);
  EXPECT_EQ(panel.taskAtAfter, &first);
  EXPECT_EQ(panel.lastOld, nullptr);
  window.setTask(&second);
  EXPECT_EQ(panel.task(), &second);
  EXPECT_EQ(panel.lastOld, &first);
  window.setTask(nullptr);
  EXPECT_EQ(panel.task(), nullptr);
  EXPECT_EQ(panel.lastOld, &second);
  // Each switch: the task change, the control-state pass inside it, the end of the switch.
  const QStringList once = {"onTaskChanged", "updateControlsState", "onAfterTaskChanged"};
  EXPECT_EQ(panel.calls, once + once + once);
}

TEST(CommonSidePanel, ControlsStateFollowsTheWindow) {
  TestEditorWindow window;
  PageOf owner(&window);
  RecordingPanel panel(nullptr);
  panel.page = &owner.page;
  panel.connectToEditorForm();
  window.updateControlsState();
  window.updateControlsState();
  EXPECT_EQ(panel.calls, QStringList({"updateControlsState", "updateControlsState"}));
}

TEST(CommonSidePanel, WithoutAPageThereIsNoWindowOrTask) {
  CommonSidePanel panel(nullptr);
  EXPECT_EQ(panel.editorForm(), nullptr);
  EXPECT_EQ(panel.task(), nullptr);
}

TEST(CommonSidePanel, BaseSlotsDoNothingAndTheRequestSignalExists) {
  TestEditorWindow window;
  PageOf owner(&window);
  CommonSidePanel panel(nullptr);
  panel.page = &owner.page;
  panel.connectToEditorForm();
  ZITask task;
  window.setTask(&task);
  EXPECT_EQ(panel.task(), &task);
  EXPECT_GE(CommonSidePanel::staticMetaObject.indexOfSignal("switchToAdvancedModeRequested()"), 0);
  QSignalSpy spy(&panel, &CommonSidePanel::switchToAdvancedModeRequested);
  EXPECT_TRUE(spy.isValid());
}
