// The engine's sub-process program: the engine starts it (named by QTWEBENGINEPROCESS_PATH) for its zygote,
// renderer, GPU and utility processes and gives it their switches. It is never a browser process: started without
// a process type it ends at once.

#include "lumet/common/ProcessType.h"

#include <QCoreApplication>
#include <QStringList>

#include <ctime>
#include <string>
#include <vector>

namespace QtWebEngineCore {
// The engine's own entry for its sub-processes, exported by QtWebEngineCore.
int processMain(int argc, const char** argv);
}

// A sandboxed renderer may not open files, and the C library reads the local time zone from one: its local-time
// functions would answer in UTC. The engine brings replacements that ask the browser process instead, exported by
// QtWebEngineCore; but only the program itself comes before the C library when a symbol is looked up, so the
// local-time functions of this program hand over to them.
namespace sandbox {
std::tm* localtime_override(const std::time_t* time);
std::tm* localtime64_override(const std::time_t* time);
std::tm* localtime_r_override(const std::time_t* time, std::tm* result);
std::tm* localtime64_r_override(const std::time_t* time, std::tm* result);
}

extern "C" {

__attribute__((visibility("default"))) std::tm* localtime(const std::time_t* time)
{
    return sandbox::localtime_override(time);
}

__attribute__((visibility("default"))) std::tm* localtime64(const std::time_t* time)
{
    return sandbox::localtime64_override(time);
}

__attribute__((visibility("default"))) std::tm* localtime_r(const std::time_t* time, std::tm* result)
{
    return sandbox::localtime_r_override(time, result);
}

__attribute__((visibility("default"))) std::tm* localtime64_r(const std::time_t* time, std::tm* result)
{
    return sandbox::localtime64_r_override(time, result);
}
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
    // Qt's parts of the engine locate their resources and translations through the application object. The engine
    // writes the process's title over the memory of the arguments, which the application object reads later: it
    // gets a copy of its own.
    std::vector<std::string> copies(argv, argv + argc);
    std::vector<char*> copiedArguments;
    for (std::string& copy : copies)
        copiedArguments.push_back(copy.data());
    copiedArguments.push_back(nullptr);
    int applicationArgc = argc;
    QCoreApplication application(applicationArgc, copiedArguments.data());
    return QtWebEngineCore::processMain(argc, argv);
}
