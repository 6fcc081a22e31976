// The unattended driver of the editor window in test runs: a small script of steps, or the default rule
// that applies when it can and cancels otherwise. Compiled to do nothing without the test hooks.
#pragma once

#include <QString>
#include <QStringList>

class FiltrationTaskEditorForm;
class ZITask;

/// True when the environment hands the window a script (ZI_EDITOR_SCRIPT set); always false without the
/// test hooks.
bool editorScriptRequested();

/// Starts the driver for `form` over `task` when a script is set, or when the automatic answers of
/// unattended runs are on; otherwise does nothing and the window waits for a person. The driver belongs
/// to the form and starts once the form is shown. Toolkit thread only.
void attachEditorAutopilot(FiltrationTaskEditorForm &form, ZITask &task);

/// The steps of a script text; false with `error` naming the first step it does not know.
bool parseEditorScript(const QString &text, QStringList &steps, QString &error);
