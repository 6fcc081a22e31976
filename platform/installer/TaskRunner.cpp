// QProcess behind runTask: separate pipes for input, output and error.
#include "platform/installer/TaskRunner.h"

#include <QProcess>

TaskResult runTask(const QString &program, const QStringList &arguments, const QByteArray &input) {
  TaskResult result;
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(program, arguments);
  if (!process.waitForStarted(-1)) {
    return result;
  }
  result.started = true;
  if (!input.isEmpty()) {
    process.write(input);
  }
  process.closeWriteChannel();
  // No time limit: an installation step ends when its script ends, as with the system's own tasks.
  process.waitForFinished(-1);
  result.output = process.readAllStandardOutput();
  result.errorOutput = process.readAllStandardError();
  result.exitedNormally = process.exitStatus() == QProcess::NormalExit;
  result.exitStatus = result.exitedNormally ? process.exitCode() : -1;
  return result;
}
