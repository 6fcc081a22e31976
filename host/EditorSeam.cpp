// The editor window's stand-in until the editor exists.
#include "host/EditorSeam.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "task/ZITask.h"

namespace {

TaskEditorFactory &factoryOverride() {
  static TaskEditorFactory *factory = new TaskEditorFactory;
  return *factory;
}

class StandInEditorWindow final : public TaskEditorWindow {
public:
  explicit StandInEditorWindow(ZITask &task) : m_task(task) {}

  void runModal() override {
    // The profile page runs the automatic steps once the window is open; Apply needs a built profile.
    bool dataChanged = false;
    bool builtFromImage = false;
    const bool stepsOk = m_task.runPendingProfileSteps(dataChanged, builtFromImage);
    m_task.pendingAutoProfile = false;
    m_task.pendingAutoFineTune = false;
    m_task.pendingSmartProfile = false;
    m_task.applied = stepsOk && m_task.profile != nullptr && m_task.profile->built != 0;
  }

private:
  ZITask &m_task;
};

} // namespace

std::unique_ptr<TaskEditorWindow> createTaskEditorWindow(ZITask &task) {
  if (factoryOverride()) {
    return factoryOverride()(task);
  }
  return std::make_unique<StandInEditorWindow>(task);
}

void setTaskEditorFactoryForTesting(TaskEditorFactory factory) {
  factoryOverride() = std::move(factory);
}
