#include "client/modules/patching/actions/FetchLane.h"

#include "shared/network/NetworkManager.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QSet>
#include <QThread>

#include <mutex>

namespace Modules::Patching {

namespace {

std::atomic_bool& usable()
{
    static std::atomic_bool lanes { true };
    return lanes;
}

// The lanes' threads that have not ended yet.
struct RunningLanes
{
    std::mutex mutex;
    QSet<QThread*> threads;
};

RunningLanes& runningLanes()
{
    static RunningLanes lanes;
    return lanes;
}

// The longest the application's end waits for a lane: one that waits for an answer from the main thread gets none
// any more.
constexpr unsigned long lastWaitMs = 5000;

// The application is going: what still runs on a lane has been cancelled, and the process must not end under it.
void waitForLanes()
{
    QList<QThread*> threads;
    {
        std::lock_guard<std::mutex> lock(runningLanes().mutex);
        threads = runningLanes().threads.values();
    }
    // None of them is deleted meanwhile: that happens in the main thread's event loop, which has ended.
    for (QThread* thread : qAsConst(threads))
        thread->wait(lastWaitMs);
}

}

void FetchLane::Shared::fetchEnded()
{
    --fetches;
    quitWhenIdle();
}

void FetchLane::Shared::quitWhenIdle()
{
    if (retiring && fetches == 0)
        thread->quit();
}

FetchLane::FetchLane(NetworkManager* model, QObject* parent)
    : QObject(parent)
    , m_thread(new QThread)
    , m_shared(std::make_shared<Shared>())
{
    m_thread->setObjectName(QStringLiteral("FetchLane"));
    m_shared->thread = m_thread;
    m_manager = model->createSibling(nullptr);
    m_manager->setLightPathEnabled(true);
    // A sibling's questions reach model's owner signal to signal; from the lane that takes a connection that waits
    // for the answer, since the answer is given by filling in what the signal carries.
    disconnect(m_manager, &QNetworkAccessManager::sslErrors, model, &QNetworkAccessManager::sslErrors);
    disconnect(m_manager,
        &QNetworkAccessManager::authenticationRequired,
        model,
        &QNetworkAccessManager::authenticationRequired);
    disconnect(m_manager,
        &QNetworkAccessManager::proxyAuthenticationRequired,
        model,
        &QNetworkAccessManager::proxyAuthenticationRequired);
    connect(m_manager,
        &QNetworkAccessManager::sslErrors,
        model,
        &QNetworkAccessManager::sslErrors,
        Qt::BlockingQueuedConnection);
    connect(m_manager,
        &QNetworkAccessManager::authenticationRequired,
        model,
        &QNetworkAccessManager::authenticationRequired,
        Qt::BlockingQueuedConnection);
    connect(m_manager,
        &QNetworkAccessManager::proxyAuthenticationRequired,
        model,
        &QNetworkAccessManager::proxyAuthenticationRequired,
        Qt::BlockingQueuedConnection);
    m_manager->moveToThread(m_thread);
    // The manager and its connections go on the lane, with the lane's last events; the thread object on the
    // thread it was made on, once the lane has ended.
    connect(m_thread, &QThread::finished, m_manager, &QObject::deleteLater, Qt::DirectConnection);
    QThread* thread = m_thread;
    connect(
        m_thread,
        &QThread::finished,
        thread,
        [thread] {
            std::lock_guard<std::mutex> lock(runningLanes().mutex);
            runningLanes().threads.remove(thread);
        },
        Qt::DirectConnection);
    connect(m_thread, &QThread::finished, thread, &QObject::deleteLater);
    static std::once_flag waitAtTheEnd;
    std::call_once(waitAtTheEnd, [] { qAddPostRoutine(waitForLanes); });
    {
        std::lock_guard<std::mutex> lock(runningLanes().mutex);
        runningLanes().threads.insert(m_thread);
    }
    m_thread->start();
}

FetchLane::~FetchLane()
{
    m_shared->retiring = true;
    std::shared_ptr<Shared> shared = m_shared;
    // After every cancellation posted before: those fetches end first.
    post([shared] { shared->quitWhenIdle(); });
}

NetworkManager* FetchLane::manager() const
{
    return m_manager;
}

int FetchLane::load() const
{
    return m_load;
}

bool FetchLane::isUsable()
{
    return usable();
}

void FetchLane::setUsable(bool lanes)
{
    usable() = lanes;
}

void FetchLane::fetchBegan()
{
    ++m_load;
    ++m_shared->fetches;
}

void FetchLane::fetchEnded()
{
    --m_load;
}

void FetchLane::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_manager, std::move(work), Qt::QueuedConnection);
}

std::shared_ptr<FetchLane::Shared> FetchLane::shared() const
{
    return m_shared;
}

}

#include "moc_FetchLane.cpp"
