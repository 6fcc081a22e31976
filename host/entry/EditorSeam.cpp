// The editor window behind Start's seam.
#include "host/entry/EditorSeam.h"

#include "host/entry/EditorAutopilot.h"
#include "task/ZITask.h"
#include "ui/editor/FiltrationTaskEditorForm.h"

namespace {

// Holds the test factory, empty until a test sets one. The object is allocated on first use and
// never deleted, so it stays usable while other statics are destroyed at exit.
TaskEditorFactory &factoryOverride() {
  static TaskEditorFactory *factory = new TaskEditorFactory;
  return *factory;
}

/// The plug-in's editor window over the run's task; deletes the form with itself.
class FormEditorWindow final : public TaskEditorWindow {
public:
  explicit FormEditorWindow(ZITask &task) : m_task(task), m_form(new FiltrationTaskEditorForm(nullptr, &task, 0)) {}
  ~FormEditorWindow() override { delete m_form; }

  void runModal() override {
    m_form->setWindowModality(Qt::ApplicationModal);
    // Must come before the form runs: the driver starts from the form's show event, which it would
    // miss if attached later.
    attachEditorAutopilot(*m_form, m_task);
    m_form->runModal();
  }

  QWidget *widget() override { return m_form; }

private:
  ZITask &m_task;
  FiltrationTaskEditorForm *m_form;
};

} // namespace

std::unique_ptr<TaskEditorWindow> createTaskEditorWindow(ZITask &task) {
  // An empty `std::function` tests false, which selects the real form below.
  if (factoryOverride()) {
    return factoryOverride()(task);
  }
  return std::make_unique<FormEditorWindow>(task);
}

void setTaskEditorFactoryForTesting(TaskEditorFactory factory) {
  factoryOverride() = std::move(factory);
}
