// Running a package script with administrator rights: as root directly, else through pkexec.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

/// The answer of one script run.
struct ScriptRunResult {
  bool ok = false;
  QString output;       ///< the script's standard output (UTF-8)
  int errorNumber = 0;  ///< 0 when ok; -128 when the user dismissed the authentication; else the status
  QString errorMessage; ///< the standard error text of a failed run
};

/// Runs `/bin/bash script arguments...` with administrator rights. The script path and every argument
/// are separate argv entries: nothing is parsed by a shell on the way.
class PrivilegedScriptRunner {
public:
  virtual ~PrivilegedScriptRunner() = default;
  virtual ScriptRunResult run(const QString &script, const QStringList &arguments) = 0;
  /// Direct when the process already runs as root, else pkexec.
  static std::unique_ptr<PrivilegedScriptRunner> createDefault();
};

/// Runs the script in this process's own rights (as root, or in tests).
class DirectScriptRunner : public PrivilegedScriptRunner {
public:
  ScriptRunResult run(const QString &script, const QStringList &arguments) override;
};

/// Runs `pkexec /bin/bash script arguments...`; pkexec's status 126 (authentication dismissed) gives -128.
class PkexecScriptRunner : public PrivilegedScriptRunner {
public:
  ScriptRunResult run(const QString &script, const QStringList &arguments) override;
};
