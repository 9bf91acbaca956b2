#pragma once

#include <QString>
#include <QStringList>

namespace lumet {

class DevelopmentSettings;

// The set-up of the client's process for the engine, done before the application object exists: the custom
// scheme, shared GL contexts, and the engine's switches. The engine takes switches from the program's arguments
// and from QTWEBENGINE_CHROMIUM_FLAGS; unless a development build allows command-line switches, the engine gets
// only the ones the host sets itself, and remote debugging is never opened by a release build.
class BrowserApplication
{
public:
    static void prepareProcess(int& argc, char** argv);
    static void prepareProcess(int& argc, char** argv, const DevelopmentSettings& development, bool developmentBuild);

    // The switches of the browser process: the software-rendering pair when the rendering fallback is "software"
    // (exactly), then the one that keeps extensions off.
    static QStringList engineSwitches(const QString& renderingFallback);
    // The client's rendering fallback value from the user's settings; empty when none is stored.
    static QString readRenderingFallback();
    // Removes every argument that the engine would take as a switch: whatever starts with a dash and is not one of
    // the client's own options. The program, the client's options, their values and a client URI stay. Returns the
    // new argument count; argv[argc] stays null.
    static int removeEngineSwitches(int argc, char** argv);

    // The key of the main application's own values, below the client's key under HKEY_CURRENT_USER.
    static QString mainAppKeyPath();

    static inline const QString chromiumFlagsVariable = QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS");
    static inline const QString remoteDebuggingVariable = QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING");
};

}
