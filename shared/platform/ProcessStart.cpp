#include "shared/platform/ProcessStart.h"

#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace ProcessStart {

namespace {
const QString documentOpener = QStringLiteral("xdg-open");
const QString elevationProgram = QStringLiteral("pkexec");
}

bool startDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory, qint64* pid)
{
    if (program.isEmpty())
        return false;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    // QProcess reports a failed exec of the detached child back through a pipe, so false really means that
    // nothing was started.
    return process.startDetached(pid);
}

bool openDocument(const QString& pathOrUrl)
{
    const QString opener = QStandardPaths::findExecutable(documentOpener);
    if (opener.isEmpty() || pathOrUrl.isEmpty())
        return false;
    return startDetached(opener, { pathOrUrl });
}

bool isElevated()
{
    return ::geteuid() == 0;
}

bool startElevated(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    if (isElevated())
        return startDetached(program, arguments, workingDirectory);
    const QString elevator = QStandardPaths::findExecutable(elevationProgram);
    if (elevator.isEmpty() || program.isEmpty())
        return false;
    // pkexec asks the user for consent and gives the program a minimal, clean environment.
    return startDetached(elevator, QStringList { program } + arguments, workingDirectory);
}

}
