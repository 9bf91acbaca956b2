// The engine's sub-process program: the engine starts it (named by QTWEBENGINEPROCESS_PATH) for its zygote,
// renderer, GPU and utility processes and gives it their switches. It is never a browser process: started without
// a process type it ends at once.

#include "lumet/common/ProcessType.h"

#include <QCoreApplication>
#include <QStringList>

namespace QtWebEngineCore {
// The engine's own entry for its sub-processes, exported by QtWebEngineCore.
int processMain(int argc, const char** argv);
}

namespace {

constexpr int notASubprocess = -1;

}

int main(int argc, const char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (lumet::GetProcessType(arguments) == lumet::ProcessType::Browser)
        return notASubprocess;
    // Qt's parts of the engine locate their resources and translations through the application object.
    int applicationArgc = argc;
    QCoreApplication application(applicationArgc, const_cast<char**>(argv));
    return QtWebEngineCore::processMain(argc, argv);
}
