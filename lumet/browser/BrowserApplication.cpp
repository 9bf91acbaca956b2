#include "lumet/browser/BrowserApplication.h"

#include "lumet/browser/DevelopmentSettings.h"
#include "lumet/common/LumetScheme.h"
#include "shared/constants/Constants.h"
#include "shared/platform/RegistryStore.h"

#include <QCoreApplication>

#include <cstring>

namespace lumet {

namespace {

const QString mainAppKey = QStringLiteral("MainApp");
const QString renderingFallbackValueName = QStringLiteral("RenderingFallback");
const QString softwareRendering = QStringLiteral("software");
const QStringList softwareRenderingSwitches
    = { QStringLiteral("--disable-gpu"), QStringLiteral("--disable-gpu-compositing") };
const QString noExtensionsSwitch = QStringLiteral("--disable-extensions");

// Switches that open the engine to other programs, weaken its isolation or make it start other programs.
const char* const guardedSwitches[] = { "remote-debugging-port",
    "remote-debugging-pipe",
    "remote-debugging-address",
    "remote-debugging-socket-name",
    "remote-allow-origins",
    "no-sandbox",
    "disable-seccomp-filter-sandbox",
    "disable-setuid-sandbox",
    "disable-namespace-sandbox",
    "disable-web-security",
    "single-process",
    "no-zygote",
    "in-process-gpu",
    "renderer-cmd-prefix",
    "utility-cmd-prefix",
    "gpu-launcher",
    "zygote-cmd-prefix",
    "browser-subprocess-path",
    "user-data-dir",
    "js-flags",
    "disable-site-isolation-trials",
    "allow-file-access-from-files",
    "load-extension",
    "ppapi-plugin-launcher" };

bool isGuardedSwitch(const char* argument)
{
    // The engine takes "--name" and "-name", each optionally followed by "=value".
    const char* name = argument;
    if (*name != '-')
        return false;
    name += name[1] == '-' ? 2 : 1;
    for (const char* guarded : guardedSwitches) {
        const std::size_t length = std::strlen(guarded);
        if (std::strncmp(name, guarded, length) == 0 && (name[length] == '\0' || name[length] == '='))
            return true;
    }
    return false;
}

}

void BrowserApplication::prepareProcess(int& argc, char** argv)
{
    prepareProcess(argc, argv, DevelopmentSettings::load(), DevelopmentSettings::developmentBuild());
}

void BrowserApplication::prepareProcess(
    int& argc, char** argv, const DevelopmentSettings& development, bool developmentBuild)
{
    LumetScheme::registerScheme();
    // The engine renders into GL contexts that it shares with the application's windows.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    const bool commandLineAllowed = developmentBuild && development.enableCommandlineArgs;
    QStringList switches = engineSwitches(readRenderingFallback());
    if (commandLineAllowed) {
        switches.prepend(qEnvironmentVariable(qPrintable(chromiumFlagsVariable)));
    } else {
        argc = removeEngineSwitches(argc, argv);
    }
    qputenv(qPrintable(chromiumFlagsVariable), switches.join(QLatin1Char(' ')).trimmed().toLocal8Bit());
    if (!developmentBuild)
        qunsetenv(qPrintable(remoteDebuggingVariable));
}

QStringList BrowserApplication::engineSwitches(const QString& renderingFallback)
{
    QStringList switches;
    if (renderingFallback == softwareRendering)
        switches << softwareRenderingSwitches;
    switches << noExtensionsSwitch;
    return switches;
}

QString BrowserApplication::readRenderingFallback()
{
    return RegistryStore().value(mainAppKeyPath(), renderingFallbackValueName).toString();
}

QString BrowserApplication::mainAppKeyPath()
{
    return Constants::companyRegistryPathCurrentUser + Constants::applicationName + QLatin1Char('\\') + mainAppKey;
}

int BrowserApplication::removeEngineSwitches(int argc, char** argv)
{
    int kept = argc > 0 ? 1 : 0;
    for (int i = 1; i < argc; ++i) {
        if (!isGuardedSwitch(argv[i]))
            argv[kept++] = argv[i];
    }
    if (kept < argc)
        argv[kept] = nullptr;
    return kept;
}

}
