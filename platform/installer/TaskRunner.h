// Running a program with an argument list and pipes: the installer's tasks, never a shell line.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

/// What one run of a program gave.
struct TaskResult {
  bool started = false; ///< false: the program could not be started (missing, not executable)
  bool exitedNormally = false;
  int exitStatus = -1;    ///< the exit status when it exited normally
  QByteArray output;      ///< everything written to standard output
  QByteArray errorOutput; ///< everything written to standard error
};

/// Starts `program` with `arguments` as separate argv entries, feeds `input` to a fresh standard input,
/// collects both outputs and waits for its end. Blocking; thread-safe (each call owns its process).
TaskResult runTask(const QString &program, const QStringList &arguments, const QByteArray &input = QByteArray());
