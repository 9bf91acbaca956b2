#pragma once

#include <QHash>
#include <QObject>
#include <QSet>

#include <vector>

class QSocketNotifier;
class QTimer;

// The starts and ends of the machine's processes, as they happen, in place of the process start and stop traces
// of the management instrumentation: for whoever follows process trees.
//
// Two ways to learn of them:
//   - the kernel's process events (the netlink process connector), which report every start with the real
//     parent and every end with its status, and miss nothing unless the receive buffer overflows (then
//     eventsLost() tells the listeners to look for themselves). Only a process with CAP_NET_ADMIN in the
//     machine's first namespaces (root, on a plain machine) may receive them;
//   - a scan of /proc, every scanInterval() milliseconds and whenever a child of this process ends. It reports
//     the processes that appeared since the last scan, parents first, and those that are gone. A process that
//     started and ended between two scans is not seen by it, unless it ended as a child of this process.
//
// The ended children of this process are collected here (see collectChild and becomeChildSubreaper), so the end
// of each of them is known with its real status in both ways. As a child subreaper this process also receives
// the descendants whose parents ended before them: their ends are then known too, and the scan reports them
// with this process as their parent (their own is gone) and their session, by which a listener can still tell
// which tree they belong to. One source per process collects children; a process that uses one must not wait
// for those children itself.
//
// Events are signalled from this object's thread, in the order in which the kernel reported them: a process's
// start before its children's starts and before its own end.
class ProcessEventSource : public QObject
{
    Q_OBJECT
public:
    enum class Mode {
        // The kernel's events where this process may receive them, else the scan; the scan too when the
        // environment variable forceScanVariable is "1", so that what must hold without the kernel's events (in
        // a network namespace other than the machine's first, which the kernel tells nothing) can be tried
        // anywhere.
        Automatic,
        // Always the scan.
        Scan,
    };

    static constexpr int defaultScanInterval = 100;
    static const char forceScanVariable[];

    explicit ProcessEventSource(Mode mode = Mode::Automatic, QObject* parent = nullptr);
    ~ProcessEventSource() override;

    bool usesKernelEvents() const { return m_netlink >= 0; }
    // Whether a source of the Automatic mode would use the kernel's events here.
    static bool kernelEventsAvailable();

    int scanInterval() const;
    void setScanInterval(int milliseconds);

    // A process whose end matters to a listener (a member of a followed tree), counted per call: the kernel
    // reports the end of a process's first thread, which may leave the other threads running or make way for one
    // that starts another program. A watched process's end is reported only once the process is gone as a whole;
    // other ends as the kernel reports them.
    void watch(qint64 processId);
    void forget(qint64 processId);

    // Reports at once what happened since the last report (the kernel's waiting events, or a scan), for a
    // listener that must know the processes as they are now.
    void catchUp();

    // Takes a child that this process has just started into the source's care: it collects the child when it
    // has ended (it would otherwise linger as a zombie). A child subreaper's children are all collected anyway.
    void collectChild(qint64 processId);

    // A start on another thread tells its child's id only once it is done, and the child may have ended by then:
    // collected unseen, its end and status would be lost, and its id free for another process. From a hold to
    // its release, the children not taken into care (collectChild) are therefore left as they are: one that
    // ended keeps its id and its status (the scan reports such an end with that status) until the release.
    // The kernel's events of this process's new children, and of what they start, are held as well: those of a
    // child are told, in their order, at the first look after collectChild claimed it, and the rest at the
    // release. By then the start's tree is followed, and hears of its processes as they came, not only of what
    // is left of them. The events of every other process are told as they come: a start that waits long holds up
    // nobody else's trees. Counted per call.
    void holdUnclaimedChildren();
    void releaseUnclaimedChildren();

    // Makes this process the child subreaper: orphaned descendants of its children become its children, and
    // every ended child of it is collected by the source. For a service whose only children are the programs it
    // starts and follows; false when the kernel refused.
    static bool becomeChildSubreaper();
    static bool isChildSubreaper();

    // The id of this process.
    static qint64 currentProcessId();

signals:
    // A process started. parentProcessId is its parent as the source learnt it; sessionId its session, or 0 when
    // not known.
    void processStarted(qint64 processId, qint64 parentProcessId, qint64 sessionId);
    // A process ended. exitCode is the code it passed to exit, or the negated number of the signal that ended
    // it; when its status could not be learnt, exitCodeKnown is false and exitCode 0.
    void processEnded(qint64 processId, int exitCode, bool exitCodeKnown);
    // Kernel events were lost: what listeners follow may have changed unseen.
    void eventsLost();

private:
    // A socket subscribed to the kernel's events; -1 when they cannot be had.
    static int openKernelEvents();
    static bool scanForced();
    void readKernelEvents();
    void handleKernelEvent(const void* event);
    // During a hold: whether the event belongs to a held tree (a new child of this process, or a process such a
    // child started), which it then records as held.
    bool holdsBack(const void* event);
    // The process a kernel event is about; 0 for events that tell of no start or end.
    static qint64 concernedProcess(const void* event);
    // Tells the held events of the trees claimed since the last look, and holds them back no more.
    void releaseClaimedTrees();
    void confirmEnds();
    void scan();
    // Scans when a child that this source collects has ended.
    void scanForEndedChildren();
    void collectChildren();
    // The children to collect that have ended; collect() then collects them.
    QList<qint64> endedChildren() const;
    void collect(const QList<qint64>& ended);
    QList<qint64> childrenToCollect() const;
    void reportEnd(qint64 processId, int exitCode, bool exitCodeKnown);
    // Scan: a known process is gone, unseen by the collection.
    void endUnseen(qint64 processId);

    int m_netlink = -1;
    QSocketNotifier* m_netlinkNotifier = nullptr;
    QTimer* m_scanTimer = nullptr;
    QTimer* m_confirmTimer = nullptr;
    QTimer* m_gatherTimer = nullptr;
    // Scan: every process seen in the last scan, by id, with its start time: an id that comes back with another
    // start time is another process.
    QHash<qint64, quint64> m_known;
    // Scan: processes seen as ended while they still waited to be collected, reported already.
    QSet<qint64> m_reportedEnded;
    // Kernel events: processes whose first thread ended, with the status it reported, until the process as a
    // whole is seen to be gone (its first thread's end comes before the process is gone, and also when it merely
    // leaves the others running or makes way for a thread that starts another program).
    QHash<qint64, int> m_ending;
    QHash<qint64, int> m_watched;
    QSet<qint64> m_collect;
    int m_unclaimedHolds = 0;
    // The kernel's events read during a hold, each a copy of the kernel's record; whether some were dropped.
    QList<QByteArray> m_heldEvents;
    bool m_heldEventsLost = false;
    // Kernel events, during a hold: each held process, with the new child of this process whose tree it is in;
    // the children claimed since the last look.
    QHash<qint64, qint64> m_heldProcesses;
    QSet<qint64> m_claimedHeld;
    std::vector<char> m_receiveBuffer;
};
