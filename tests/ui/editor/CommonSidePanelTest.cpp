// The common side panel: it follows every task switch of its page's window, hidden or not, and reads the
// task through the page on every call.
#include "ui/editor/CommonSidePanel.h"

#include "task/ZITask.h"
#include "tests/support/ui/TestEditorWindow.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringList>

#include <map>

namespace {

// The pages of this binary are bare addresses; each stands for a page whose initPage gave it this window.
std::map<const CommonEditorPage *, BaseFiltrationTaskEditorForm *> g_pageForms;
char g_pageTokens[2];

CommonEditorPage *pageToken(int index) {
  return reinterpret_cast<CommonEditorPage *>(&g_pageTokens[index]);
}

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

BaseFiltrationTaskEditorForm *editorFormOfPage(const CommonEditorPage *page) {
  auto found = g_pageForms.find(page);
  return found == g_pageForms.end() ? nullptr : found->second;
}

TEST(CommonSidePanel, FollowsEveryTaskSwitchAlsoWhileHidden) {
  ZITask first;
  ZITask second;
  TestEditorWindow window;
  g_pageForms[pageToken(0)] = &window;
  RecordingPanel panel(nullptr);
  panel.page = pageToken(0);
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
  g_pageForms.clear();
}

TEST(CommonSidePanel, ControlsStateFollowsTheWindow) {
  TestEditorWindow window;
  g_pageForms[pageToken(1)] = &window;
  RecordingPanel panel(nullptr);
  panel.page = pageToken(1);
  panel.connectToEditorForm();
  window.updateControlsState();
  window.updateControlsState();
  EXPECT_EQ(panel.calls, QStringList({"updateControlsState", "updateControlsState"}));
  g_pageForms.clear();
}

TEST(CommonSidePanel, WithoutAPageThereIsNoWindowOrTask) {
  CommonSidePanel panel(nullptr);
  EXPECT_EQ(panel.editorForm(), nullptr);
  EXPECT_EQ(panel.task(), nullptr);
}

TEST(CommonSidePanel, BaseSlotsDoNothingAndTheRequestSignalExists) {
  TestEditorWindow window;
  g_pageForms[pageToken(0)] = &window;
  CommonSidePanel panel(nullptr);
  panel.page = pageToken(0);
  panel.connectToEditorForm();
  ZITask task;
  window.setTask(&task);
  EXPECT_EQ(panel.task(), &task);
  EXPECT_GE(CommonSidePanel::staticMetaObject.indexOfSignal("switchToAdvancedModeRequested()"), 0);
  QSignalSpy spy(&panel, &CommonSidePanel::switchToAdvancedModeRequested);
  EXPECT_TRUE(spy.isValid());
  g_pageForms.clear();
}
