#pragma once

#include <QObject>

#include <atomic>

#include <functional>
#include <memory>

class NetworkManager;
class QThread;

namespace Modules::Patching {

// A thread with an event loop and a network manager of its own, on which a run fetches small new files ahead of
// their turn (LaneFetch): the transfer, writing the file, hashing it and syncing it then cost the main thread one
// event per file instead of a few dozen. The manager is a sibling of the one the lane is made from, light path on;
// the requests for credentials and the TLS errors of its transfers reach that manager's owner at once, as they
// would on the main thread, while the transfer waits for the answer.
//
// The rule that keeps this free of deadlocks: the main thread never waits for a lane. Cancelling a fetch only
// posts the cancellation, and a lane that is let go of ends by itself once the fetches on it have ended.
class FetchLane : public QObject
{
    Q_OBJECT
public:
    // The lane's manager is made like model's; model must live on the calling thread.
    explicit FetchLane(NetworkManager* model, QObject* parent = nullptr);
    // Returns at once: the lane's thread goes on until its last fetch has cleaned up after itself.
    ~FetchLane() override;

    // Lives on the lane.
    NetworkManager* manager() const;
    // The fetches under way on the lane.
    int load() const;

    // Whether runs fetch on lanes at all (yes unless switched off): the plain path gives the same results, which
    // the tests compare.
    static bool isUsable();
    static void setUsable(bool usable);

private:
    friend class LaneFetch;
    // What the lane and the fetches on it share: once let go of, the lane's thread ends when nothing is left on it.
    struct Shared
    {
        QThread* thread = nullptr;
        std::atomic_int fetches { 0 };
        std::atomic_bool retiring { false };

        // On the lane.
        void fetchEnded();
        void quitWhenIdle();
    };

    // On the calling thread: a fetch begins or has handed its result back.
    void fetchBegan();
    void fetchEnded();
    // Runs the work on the lane, in the order posted.
    void post(std::function<void()> work);
    std::shared_ptr<Shared> shared() const;

    QThread* m_thread = nullptr;
    NetworkManager* m_manager = nullptr;
    std::shared_ptr<Shared> m_shared;
    int m_load = 0;
};

}
