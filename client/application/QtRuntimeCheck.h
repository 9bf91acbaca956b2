#pragma once

#include <QString>

// The check of the Qt run time that the program is started with, before anything else of the program runs.
namespace QtRuntimeCheck {

// A "major.minor.patch" text as one comparable number: major * 65536 + minor * 256 + patch.
int versionValue(const QString& version);

// Whether the run-time version is at least the required one.
bool isSatisfied(const QString& runtimeVersion, const QString& requiredVersion);

// Ends the process when the Qt run time is older than the required version: a critical message box (the widget
// application is created for it when none exists yet) and then a fatal message with the same text.
void require(int& argc, char** argv, const QString& requiredVersion);

}
