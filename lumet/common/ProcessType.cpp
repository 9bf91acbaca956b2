/*
 * Tells from the command line which kind of process this is: the first type switch before a bare
 * "--" decides, and without one it is the browser process.
 */
#include "lumet/common/ProcessType.h"

namespace lumet {

namespace {

const QString typeSwitch = QStringLiteral("--type");
const QString rendererType = QStringLiteral("renderer");
const QString endOfSwitches = QStringLiteral("--");

}

ProcessType GetProcessType(const QStringList& arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == endOfSwitches)
            break;
        if (argument == typeSwitch)
            return ProcessType::Other;
        // Skips the switch and its equals sign, seven characters, so "--type=renderer" leaves
        // "renderer".
        if (argument.startsWith(typeSwitch + QLatin1Char('=')))
            return argument.mid(typeSwitch.size() + 1) == rendererType ? ProcessType::Renderer : ProcessType::Other;
    }
    return ProcessType::Browser;
}

}
