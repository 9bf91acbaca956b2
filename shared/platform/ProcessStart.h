#pragma once

#include <QString>
#include <QStringList>

// Starting programs and opening documents for the user, in place of the shell's "open" and "runas" verbs.
// Programs always get their arguments as a list: nothing is ever interpreted by a shell.
namespace ProcessStart {

// Starts the program detached from this process with the given arguments and working folder (empty: the
// current one). False when it could not be started (not found, not executable); the pid when asked for.
bool startDetached(const QString& program,
    const QStringList& arguments,
    const QString& workingDirectory = QString(),
    qint64* pid = nullptr);

// Opens a document or URL with the desktop's handler (xdg-open). False when no handler program exists or it
// could not be started.
bool openDocument(const QString& pathOrUrl);

// Starts the program with administrator (root) rights: directly when this process already runs as root, else
// through pkexec when it is installed. False when neither is possible or the start failed.
bool startElevated(const QString& program, const QStringList& arguments, const QString& workingDirectory = QString());

// Whether this process runs with root rights.
bool isElevated();

}
