/*
 * Settles which engine switches the process starts with. The short prepareProcess loads the
 * development settings and passes them to the long one, which registers the scheme, builds the
 * host's switches from the stored rendering fallback, and then either keeps the inherited flags in
 * front of them or strips foreign switches from argv. The result replaces the engine's flags
 * variable, to which BrowserManager::Initialize later appends, so this has to run before it.
 */
#include "lumet/browser/BrowserApplication.h"

#include "lumet/browser/DevelopmentSettings.h"
#include "lumet/common/LumetScheme.h"
#include "shared/commandLine/CommandLineParameter.h"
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

// Whether the argument is one of the client's own options ("--name", "-name", either with "=value"); the engine
// reads every other argument that starts with a dash as one of its switches.
bool isClientOption(const char* argument)
{
    // The caller guarantees a leading dash, so index 1 is at worst the terminating NUL. "--name=5"
    // and "-name" both yield "name"; a bare "-" or "--" yields an empty name and counts as no
    // option.
    const char* name = argument + (argument[1] == '-' ? 2 : 1);
    const char* end = std::strchr(name, '=');
    const QString optionName = QString::fromLocal8Bit(name, end ? int(end - name) : int(std::strlen(name)));
    return !optionName.isEmpty()
        && CommandLineParameter::fromString(optionName) != CommandLineParameter::UnknownParameter;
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
    // The variable is overwritten, so flags inherited from the environment survive just where they
    // were prepended above.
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
    // Kept arguments move down in place; the write index never passes the read index, so nothing
    // unread is lost. With a program, one foreign switch and a URI, kept ends at 2 and argv[2]
    // becomes null.
    int kept = argc > 0 ? 1 : 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-' || isClientOption(argv[i]))
            argv[kept++] = argv[i];
    }
    if (kept < argc)
        argv[kept] = nullptr;
    return kept;
}

}
