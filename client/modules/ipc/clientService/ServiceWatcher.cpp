#include "client/modules/ipc/clientService/ServiceWatcher.h"

#include "shared/platform/CrashHandler.h"
#include "shared/platform/SystemMutex.h"

namespace ClientService {

ServiceWatcher::ServiceWatcher(const QString& mutexName, QObject* parent)
    : QThread(parent)
    , m_mutexName(mutexName)
{
    CrashHandler::protectThread(this);
}

void ServiceWatcher::requestStop()
{
    m_stopRequested.exchange(true);
}

void ServiceWatcher::run()
{
    // Named after the mutex results that lead to them: NotFound is stopped, Timeout (somebody else holds it)
    // is running.
    SystemMutex::SystemMutexError lastState = SystemMutex::InitialState;
    while (!m_stopRequested.load()) {
        SystemMutex mutex(m_mutexName, SystemMutex::Open);
        // A failed open leaves no handle: the wait returns at once and the open's error stays. The first pass
        // only looks, so that a service that runs already is known at once.
        mutex.wait(lastState == SystemMutex::InitialState ? 0 : passMilliseconds);
        switch (mutex.error()) {
        case SystemMutex::NoError:
        case SystemMutex::Abandoned:
            // The mutex exists but nobody held it: the service is between its start and taking it, or its
            // holder ended. Either way it is not stopped, and the next pass tells more.
            mutex.release();
            lastState = SystemMutex::Timeout;
            break;
        case SystemMutex::NotFound:
            if (lastState == SystemMutex::NotFound) {
                QThread::msleep(passMilliseconds);
                break;
            }
            if (lastState == SystemMutex::Timeout)
                LOG_INFO("Service stopped");
            lastState = SystemMutex::NotFound;
            emit serviceStopped();
            break;
        case SystemMutex::Timeout:
            if (lastState != SystemMutex::Timeout) {
                lastState = SystemMutex::Timeout;
                LOG_INFO("Service started");
                emit serviceStarted();
            }
            break;
        default:
            // The state cannot be told (no rights, no resources); rest as if stopped rather than spin.
            QThread::msleep(passMilliseconds);
            break;
        }
    }
}

}

#include "moc_ServiceWatcher.cpp"
