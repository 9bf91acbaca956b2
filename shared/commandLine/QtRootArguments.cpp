#include "shared/commandLine/QtRootArguments.h"

#include <QByteArray>
#include <QStringList>

#include <unistd.h>

namespace QtRootArguments {

const char requesterVariable[] = "ZK_ELEVATED_FOR_UID";

namespace {

// Options that name a plug-in, a library, a folder to load from, a file to read or a display to connect to, and
// take a value.
const QStringList valueOptions = { QStringLiteral("platform"),
    QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),
    QStringLiteral("style"),
    QStringLiteral("stylesheet"),
    QStringLiteral("session"),
    QStringLiteral("qwindowicon"),
    QStringLiteral("icon"),
    QStringLiteral("display") };
// Options that load code without a value of their own ("-testability" loads Qt's testing library), or only in
// their "=" form.
const QStringList flagOptions = { QStringLiteral("testability"), QStringLiteral("qmljsdebugger") };

// The variables by which pkexec and sudo name whom they run a program for.
const char* const elevatorVariables[] = { requesterVariable, "PKEXEC_UID", "SUDO_UID" };

// The option's name without its dashes and value; empty when the argument is no option.
QString optionName(const QString& argument)
{
    if (!argument.startsWith(QLatin1Char('-')))
        return QString();
    QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
    const int equals = name.indexOf(QLatin1Char('='));
    return equals < 0 ? name : name.left(equals);
}

}

bool isLoadingOption(const QString& argument)
{
    const QString name = optionName(argument);
    return !name.isEmpty() && (valueOptions.contains(name) || flagOptions.contains(name));
}

bool takesValue(const QString& argument)
{
    return valueOptions.contains(optionName(argument)) && !argument.contains(QLatin1Char('='));
}

bool runsForAnotherUser()
{
    if (::geteuid() != 0)
        return false;
    if (::getuid() != 0)
        return true;
    for (const char* variable : elevatorVariables) {
        const QByteArray value = qgetenv(variable);
        if (!value.isEmpty() && value != "0")
            return true;
    }
    return false;
}

int dropForAnotherUser(int& argc, char** argv)
{
    if (argc <= 1 || !runsForAnotherUser())
        return 0;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (isLoadingOption(argument)) {
            if (takesValue(argument))
                ++i;
            continue;
        }
        argv[kept++] = argv[i];
    }
    const int removed = argc - kept;
    argc = kept;
    argv[argc] = nullptr;
    return removed;
}

}
