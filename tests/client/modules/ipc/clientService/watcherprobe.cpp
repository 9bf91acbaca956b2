// Follows the launcher service as the client does, in a process of its own (run as another user than the
// service's), and prints "started" or "stopped" on each change it reports. Ends when its input closes.

#include "client/modules/ipc/clientService/ServiceWatcher.h"

#include "shared/constants/Constants.h"
#include "shared/logging/Logging.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Logging::ensureInitialized();
    ClientService::ServiceWatcher watcher(Constants::clientServiceMutexName);
    const auto print = [](const char* line) {
        std::printf("%s\n", line);
        std::fflush(stdout);
    };
    QObject::connect(&watcher, &ClientService::ServiceWatcher::serviceStarted, [&] { print("started"); });
    QObject::connect(&watcher, &ClientService::ServiceWatcher::serviceStopped, [&] { print("stopped"); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            application.quit();
    });
    watcher.start();
    const int result = application.exec();
    watcher.requestStop();
    watcher.wait();
    return result;
}
