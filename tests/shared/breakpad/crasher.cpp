// Installs the crash-report controller, then either crashes in the way its arguments name or, as the next start
// of a crashed program, reports the dumps it finds to the receiver at the given address.
//
//     crasher <process type> segv | fpe | abort | stack-overflow | thread-stack-overflow | pool-stack-overflow
//     crasher <process type> report <release channel> <receiver address>

#include "shared/breakpad/Controller.h"
#include "shared/constants/Constants.h"
#include "shared/logging/Logging.h"
#include "shared/platform/CrashHandler.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <climits>
#include <cstdlib>
#include <sys/resource.h>

extern "C" {

__attribute__((noinline)) void crashBySegmentationFault()
{
    volatile int* volatile target = nullptr;
    *target = 1;
}

__attribute__((noinline)) int crashByDivisionByZero()
{
    volatile int one = 1;
    volatile int zero = 0;
    return one / zero;
}

__attribute__((noinline)) void crashByAbort()
{
    std::abort();
}

__attribute__((noinline)) int overflowStack(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    if (depth == INT_MAX)
        return 0;
    return overflowStack(depth + 1) + frame[0];
}
}

int main(int argc, char** argv)
{
    // The crashes are meant; a core file of each would only fill the disk.
    const rlimit noCoreFile {};
    setrlimit(RLIMIT_CORE, &noCoreFile);
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(Constants::organizationName);
    QCoreApplication::setApplicationName(Constants::applicationName);
    Logging::setupWithLogFile(QString());
    const QStringList arguments = application.arguments();
    if (arguments.size() < 3)
        return 2;
    Breakpad::Controller* controller = Breakpad::Controller::install(arguments.at(1), arguments);
    const QString action = arguments.at(2);
    if (action == QLatin1String("segv"))
        crashBySegmentationFault();
    else if (action == QLatin1String("fpe"))
        return crashByDivisionByZero();
    else if (action == QLatin1String("abort"))
        crashByAbort();
    else if (action == QLatin1String("stack-overflow"))
        return overflowStack(0);
    else if (action == QLatin1String("thread-stack-overflow") || action == QLatin1String("pool-stack-overflow")) {
        // On a thread that the program starts, as the program starts its own: a QThread given its stack by
        // protectThread, a pool's task that takes its stack first.
        if (action == QLatin1String("thread-stack-overflow")) {
            QThread* thread = QThread::create([] { overflowStack(0); });
            CrashHandler::protectThread(thread);
            thread->start();
        } else {
            QThreadPool::globalInstance()->start([] {
                CrashHandler::protectCurrentThread();
                overflowStack(0);
            });
        }
        return application.exec();
    }
    if (action != QLatin1String("report") || arguments.size() < 5)
        return 2;
    controller->setReleaseChannel(arguments.at(3), QUrl(arguments.at(4)));
    QObject::connect(controller, &Breakpad::Controller::pendingDumpsHandled, &application, &QCoreApplication::quit);
    return application.exec();
}
