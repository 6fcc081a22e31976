// The direct and pkexec script runners.
#include "platform/installer/PrivilegedScriptRunner.h"

#include "platform/installer/TaskRunner.h"

#include <unistd.h>

namespace {

// pkexec's status when the authentication dialog was dismissed or failed.
constexpr int kPkexecNotAuthorized = 126;
// The answer the system gives for a cancelled administrator request.
constexpr int kUserCancelled = -128;

ScriptRunResult resultOf(const TaskResult &task, const QString &program) {
  ScriptRunResult result;
  result.output = QString::fromUtf8(task.output);
  if (!task.started) {
    result.errorNumber = -1;
    result.errorMessage = QStringLiteral("cannot start ") + program;
    return result;
  }
  if (task.exitedNormally && task.exitStatus == 0) {
    result.ok = true;
    return result;
  }
  result.errorNumber = task.exitedNormally ? task.exitStatus : -1;
  result.errorMessage = QString::fromUtf8(task.errorOutput).trimmed();
  return result;
}

} // namespace

ScriptRunResult DirectScriptRunner::run(const QString &script, const QStringList &arguments) {
  const QString bash = QStringLiteral("/bin/bash");
  return resultOf(runTask(bash, QStringList{script} + arguments), bash);
}

ScriptRunResult PkexecScriptRunner::run(const QString &script, const QStringList &arguments) {
  // Found on PATH like the system's own tools; tests put a fake first.
  const QString pkexec = QStringLiteral("pkexec");
  const TaskResult task = runTask(pkexec, QStringList{QStringLiteral("/bin/bash"), script} + arguments);
  ScriptRunResult result = resultOf(task, pkexec);
  if (task.started && task.exitedNormally && task.exitStatus == kPkexecNotAuthorized) {
    result.errorNumber = kUserCancelled;
  }
  return result;
}

std::unique_ptr<PrivilegedScriptRunner> PrivilegedScriptRunner::createDefault() {
  if (geteuid() == 0) {
    return std::make_unique<DirectScriptRunner>();
  }
  return std::make_unique<PkexecScriptRunner>();
}
