// The seam through which the action set-up dialog opens the Smart Profile options.
#pragma once

class QWidget;

/// Runs the Smart Profile options modally with `parent` and destroys them afterwards.
using SmartProfileOptionsLauncher = void (*)(QWidget *parent);

/// The plug-in entry installs the real dialog; null (the start) makes the launch do nothing.
void setSmartProfileOptionsLauncher(SmartProfileOptionsLauncher launcher);
SmartProfileOptionsLauncher smartProfileOptionsLauncher();
/// Calls the installed launcher, if any.
void launchSmartProfileOptions(QWidget *parent);
