#pragma once

#include <QString>
#include <QStringList>

// The program's own location and starting programs or documents the way the desktop shell does. The name
// stays from the programs' Windows origin; on Linux the work is done by the platform layers ExecutablePath and
// ProcessStart.
namespace WinApiUtils {

// Full path of the running executable (no length limit).
QString getModulePath();

// The executable's folder: its path up to, not including, the last separator; the whole path when it has none.
QString getModuleDirectory();

// Verbs of shellExecute.
extern const QString openVerb;
extern const QString runAsVerb;

// Starts or opens a file the way the shell would:
//   - verb "runas": starts the program with administrator rights (ProcessStart::startElevated);
//   - any other verb ("open" or empty): an executable file is started with the arguments; anything else
//     (a document, a folder, a URL) is opened with the desktop's handler, and then the arguments must be empty.
// Arguments always travel as a list, never through a shell. True when the program was started.
bool shellExecute(const QString& file,
    const QStringList& parameters = QStringList(),
    const QString& directory = QString(),
    const QString& verb = QString());

}
