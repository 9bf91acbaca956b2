#include "shared/platform/ProcessEventSource.h"

#include "shared/platform/ProcessTable.h"
#include "shared/platform/UserProcess.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Room for the events of a busy moment: every start and end of the machine passes through it.
constexpr int kernelReceiveBuffer = 8 * 1024 * 1024;
constexpr int subscribeTimeoutMs = 1000;
// How soon an end whose process still looked alive is looked at again: the kernel reports a first thread's end
// just before the process is gone.
constexpr int confirmIntervalMs = 5;
constexpr size_t receiveBufferSize = 64 * 1024;
constexpr int gatherIntervalMs = 20;
// Events held while starts are under way: a few seconds of a busy machine. Past it the followed trees are looked
// at again instead.
constexpr int maximumHeldEvents = 65536;

// SIGCHLD reaches the event loop through a pipe: a handler may make async-signal-safe calls only. One pipe and
// one handler serve the whole process; a handler that was installed before keeps being called.
int childPipe[2] = { -1, -1 };
struct sigaction previousChildAction = {};

void onChildSignal(int signalNumber, siginfo_t* info, void* context)
{
    const int saved = errno;
    const char byte = 1;
    (void)!::write(childPipe[1], &byte, 1);
    if (previousChildAction.sa_flags & SA_SIGINFO) {
        if (previousChildAction.sa_sigaction)
            previousChildAction.sa_sigaction(signalNumber, info, context);
    } else if (previousChildAction.sa_handler != SIG_DFL && previousChildAction.sa_handler != SIG_IGN) {
        previousChildAction.sa_handler(signalNumber);
    }
    errno = saved;
}

}

// Tells every source of the process that a child of it changed.
class ChildSignal : public QObject
{
    Q_OBJECT
public:
    static ChildSignal* instance()
    {
        static ChildSignal* signal = new ChildSignal;
        return signal;
    }

signals:
    void childChanged();

private:
    ChildSignal()
    {
        if (::pipe2(childPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        auto* notifier = new QSocketNotifier(childPipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            char buffer[64];
            while (::read(childPipe[0], buffer, sizeof buffer) > 0) { }
            emit childChanged();
        });
        struct sigaction action = {};
        action.sa_sigaction = &onChildSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
        ::sigaction(SIGCHLD, &action, &previousChildAction);
    }
};

namespace {

bool childSubreaper = false;

// The subscription message of the process connector: a netlink header, a connector header and the operation.
bool sendSubscription(int socket, proc_cn_mcast_op operation)
{
    alignas(nlmsghdr) char buffer[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(buffer);
    header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
    header->nlmsg_type = NLMSG_DONE;
    header->nlmsg_pid = 0;
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->len = sizeof(proc_cn_mcast_op);
    std::memcpy(message->data, &operation, sizeof operation);
    return ::send(socket, buffer, header->nlmsg_len, 0) == ssize_t(header->nlmsg_len);
}

// The process events in a datagram that the kernel sent; anything else is skipped.
template <typename Handler> void forEachEvent(const char* buffer, ssize_t length, bool* lost, const Handler& handle)
{
    int remaining = int(length);
    for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_type == NLMSG_OVERRUN)
            *lost = true;
        if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_NOOP
            || header->nlmsg_type == NLMSG_OVERRUN)
            continue;
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg) + offsetof(proc_event, event_data)))
            continue;
        const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(header));
        if (message->id.idx != CN_IDX_PROC || message->id.val != CN_VAL_PROC)
            continue;
        handle(reinterpret_cast<const proc_event*>(message->data));
    }
}

// Reads one datagram; only the kernel's count. -1 when nothing is there (or the read failed), with errno set.
ssize_t receiveFromKernel(int socket, char* buffer, size_t size)
{
    for (;;) {
        sockaddr_nl from = {};
        socklen_t fromLength = sizeof from;
        const ssize_t length = ::recvfrom(socket, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length < 0 && errno == EINTR)
            continue;
        // Another process may send to this socket too; only the kernel reports processes.
        if (length >= 0 && from.nl_pid != 0)
            continue;
        return length;
    }
}

}

const char ProcessEventSource::forceScanVariable[] = "ZK_PROCESS_SCAN";

ProcessEventSource::ProcessEventSource(Mode mode, QObject* parent)
    : QObject(parent)
{
    if (scanForced())
        mode = Mode::Scan;
    connect(ChildSignal::instance(), &ChildSignal::childChanged, this, [this] {
        if (usesKernelEvents())
            collectChildren();
        else
            scanForEndedChildren();
    });
    if (mode == Mode::Automatic)
        m_netlink = openKernelEvents();
    if (m_netlink >= 0) {
        m_netlinkNotifier = new QSocketNotifier(m_netlink, QSocketNotifier::Read, this);
        connect(m_netlinkNotifier, &QSocketNotifier::activated, this, [this] {
            readKernelEvents();
            // Every start and end of the machine wakes this process: a short pause lets them gather in the
            // socket, so a busy machine costs a few wake-ups a second instead of one per event.
            m_netlinkNotifier->setEnabled(false);
            m_gatherTimer->start();
        });
        m_gatherTimer = new QTimer(this);
        m_gatherTimer->setSingleShot(true);
        m_gatherTimer->setInterval(gatherIntervalMs);
        connect(m_gatherTimer, &QTimer::timeout, m_netlinkNotifier, [this] { m_netlinkNotifier->setEnabled(true); });
        // An end is confirmed only after what the kernel told since has been read: the end of a process's last
        // thread may wait in the socket, with the status that counts.
        m_confirmTimer = new QTimer(this);
        m_confirmTimer->setInterval(confirmIntervalMs);
        connect(m_confirmTimer, &QTimer::timeout, this, &ProcessEventSource::readKernelEvents);
        return;
    }
    // What runs already is no news.
    for (const qint64 id : ProcessTable::processIds())
        m_known.insert(id, ProcessTable::startTime(id));
    m_scanTimer = new QTimer(this);
    m_scanTimer->setInterval(defaultScanInterval);
    connect(m_scanTimer, &QTimer::timeout, this, &ProcessEventSource::scan);
    m_scanTimer->start();
}

ProcessEventSource::~ProcessEventSource()
{
    if (m_netlink >= 0) {
        // The kernel counts its listeners and keeps producing events while it believes there is one.
        sendSubscription(m_netlink, PROC_CN_MCAST_IGNORE);
        ::close(m_netlink);
    }
}

int ProcessEventSource::scanInterval() const
{
    return m_scanTimer ? m_scanTimer->interval() : defaultScanInterval;
}

void ProcessEventSource::setScanInterval(int milliseconds)
{
    if (m_scanTimer)
        m_scanTimer->setInterval(milliseconds);
}

void ProcessEventSource::watch(qint64 processId)
{
    if (processId > 0)
        ++m_watched[processId];
}

void ProcessEventSource::forget(qint64 processId)
{
    const auto watched = m_watched.find(processId);
    if (watched != m_watched.end() && --watched.value() <= 0)
        m_watched.erase(watched);
}

void ProcessEventSource::collectChild(qint64 processId)
{
    if (processId <= 0)
        return;
    m_collect.insert(processId);
    // What its tree did while held is told at the next look, once whoever claimed it follows it.
    if (m_heldProcesses.value(processId) == processId)
        m_claimedHeld.insert(processId);
}

void ProcessEventSource::holdUnclaimedChildren()
{
    ++m_unclaimedHolds;
}

void ProcessEventSource::releaseUnclaimedChildren()
{
    if (m_unclaimedHolds <= 0 || --m_unclaimedHolds > 0)
        return;
    if (!usesKernelEvents()) {
        // What ended meanwhile signalled when it could not be collected.
        scanForEndedChildren();
        return;
    }
    const QList<QByteArray> held = std::exchange(m_heldEvents, {});
    const bool lost = std::exchange(m_heldEventsLost, false);
    m_heldProcesses.clear();
    m_claimedHeld.clear();
    for (const QByteArray& event : held)
        handleKernelEvent(event.constData());
    readKernelEvents();
    if (lost)
        emit eventsLost();
    collectChildren();
}

bool ProcessEventSource::becomeChildSubreaper()
{
    childSubreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
    return childSubreaper;
}

bool ProcessEventSource::isChildSubreaper()
{
    return childSubreaper;
}

qint64 ProcessEventSource::currentProcessId()
{
    return ::getpid();
}

bool ProcessEventSource::kernelEventsAvailable()
{
    if (scanForced())
        return false;
    const int socket = openKernelEvents();
    if (socket < 0)
        return false;
    sendSubscription(socket, PROC_CN_MCAST_IGNORE);
    ::close(socket);
    return true;
}

bool ProcessEventSource::scanForced()
{
    return qEnvironmentVariable(forceScanVariable) == QLatin1String("1");
}

int ProcessEventSource::openKernelEvents()
{
    const int socket = ::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
    if (socket < 0)
        return -1;
    const int size = kernelReceiveBuffer;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_nl address = {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || !sendSubscription(socket, PROC_CN_MCAST_LISTEN)) {
        ::close(socket);
        return -1;
    }

    // The kernel answers the subscription with an acknowledgement that carries its verdict; events of other
    // processes may come first, and concern nobody yet.
    bool acknowledged = false;
    bool refused = false;
    std::vector<char> buffer(receiveBufferSize);
    pollfd readable = { socket, POLLIN, 0 };
    while (!acknowledged && !refused && ::poll(&readable, 1, subscribeTimeoutMs) > 0) {
        const ssize_t length = receiveFromKernel(socket, buffer.data(), buffer.size());
        if (length < 0 && errno != EAGAIN && errno != ENOBUFS)
            break;
        bool lost = false;
        forEachEvent(buffer.data(), length, &lost, [&](const proc_event* event) {
            if (event->what != proc_event::PROC_EVENT_NONE)
                return;
            acknowledged = event->event_data.ack.err == 0;
            refused = !acknowledged;
        });
    }
    if (!acknowledged) {
        ::close(socket);
        return -1;
    }
    return socket;
}

void ProcessEventSource::catchUp()
{
    if (m_netlink >= 0)
        readKernelEvents();
    else
        scan();
}

void ProcessEventSource::releaseClaimedTrees()
{
    if (m_claimedHeld.isEmpty())
        return;
    QList<QByteArray> released;
    for (auto it = m_heldEvents.begin(); it != m_heldEvents.end();) {
        if (m_claimedHeld.contains(m_heldProcesses.value(concernedProcess(it->constData())))) {
            released.append(*it);
            it = m_heldEvents.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_heldProcesses.begin(); it != m_heldProcesses.end();) {
        if (m_claimedHeld.contains(it.value()))
            it = m_heldProcesses.erase(it);
        else
            ++it;
    }
    m_claimedHeld.clear();
    for (const QByteArray& event : qAsConst(released))
        handleKernelEvent(event.constData());
}

qint64 ProcessEventSource::concernedProcess(const void* data)
{
    const auto* event = static_cast<const proc_event*>(data);
    switch (event->what) {
    case proc_event::PROC_EVENT_FORK:
        return event->event_data.fork.child_tgid;
    case proc_event::PROC_EVENT_EXEC:
        return event->event_data.exec.process_tgid;
    case proc_event::PROC_EVENT_EXIT:
        return event->event_data.exit.process_tgid;
    default:
        return 0;
    }
}

bool ProcessEventSource::holdsBack(const void* data)
{
    const auto* event = static_cast<const proc_event*>(data);
    const qint64 processId = concernedProcess(data);
    if (event->what == proc_event::PROC_EVENT_FORK) {
        const auto& fork = event->event_data.fork;
        const qint64 parent = fork.parent_tgid;
        // A new process of this process's own, which some start may be about to claim (unless it did already), or
        // one that such a process started: its tree is held.
        const bool ownUnclaimed = parent == currentProcessId() && !m_collect.contains(processId);
        if (fork.child_pid == fork.child_tgid && (ownUnclaimed || m_heldProcesses.contains(parent))) {
            m_heldProcesses.insert(processId, parent == currentProcessId() ? processId : m_heldProcesses.value(parent));
            return true;
        }
    }
    return processId > 0 && m_heldProcesses.contains(processId);
}

void ProcessEventSource::readKernelEvents()
{
    releaseClaimedTrees();
    m_receiveBuffer.resize(receiveBufferSize);
    bool lost = false;
    for (;;) {
        const ssize_t length = receiveFromKernel(m_netlink, m_receiveBuffer.data(), m_receiveBuffer.size());
        if (length < 0) {
            // The kernel dropped events it had no room for; the socket goes on with the next ones.
            if (errno == ENOBUFS) {
                lost = true;
                continue;
            }
            break;
        }
        if (length == 0)
            break;
        forEachEvent(m_receiveBuffer.data(), length, &lost, [this](const proc_event* event) {
            if (m_unclaimedHolds == 0 || !holdsBack(event)) {
                handleKernelEvent(event);
            } else if (m_heldEvents.size() < maximumHeldEvents) {
                m_heldEvents.append(QByteArray(reinterpret_cast<const char*>(event), sizeof(proc_event)));
            } else {
                m_heldEventsLost = true;
            }
        });
    }
    confirmEnds();
    // The trees told of as they change look for themselves now; the held ones once they are told.
    if (lost && m_unclaimedHolds > 0)
        m_heldEventsLost = true;
    if (lost)
        emit eventsLost();
}

void ProcessEventSource::handleKernelEvent(const void* data)
{
    const auto* event = static_cast<const proc_event*>(data);
    switch (event->what) {
    case proc_event::PROC_EVENT_FORK: {
        const auto& fork = event->event_data.fork;
        // A new thread of a process is no new process.
        if (fork.child_pid == fork.child_tgid)
            emit processStarted(fork.child_tgid, fork.parent_tgid, 0);
        break;
    }
    case proc_event::PROC_EVENT_EXEC:
        // A thread that started another program has taken over the process: it goes on.
        m_ending.remove(event->event_data.exec.process_tgid);
        break;
    case proc_event::PROC_EVENT_EXIT: {
        const auto& exit = event->event_data.exit;
        // Every end of the machine comes here: only those of watched processes are worth a look at /proc.
        if (exit.process_pid == exit.process_tgid && !m_watched.contains(exit.process_tgid)) {
            reportEnd(exit.process_tgid, ProcessTable::exitCodeOf(int(exit.exit_code)), true);
            break;
        }
        // The process's status is the one its last thread reported.
        if (exit.process_pid == exit.process_tgid || m_ending.contains(exit.process_tgid))
            m_ending.insert(exit.process_tgid, int(exit.exit_code));
        break;
    }
    default:
        break;
    }
}

void ProcessEventSource::confirmEnds()
{
    for (auto it = m_ending.begin(); it != m_ending.end();) {
        const ProcessTable::Entry process = ProcessTable::entry(it.key());
        if (process.isValid() && !process.hasEnded()) {
            ++it;
            continue;
        }
        const qint64 processId = it.key();
        const int status = it.value();
        it = m_ending.erase(it);
        reportEnd(processId, ProcessTable::exitCodeOf(status), true);
    }
    if (m_ending.isEmpty())
        m_confirmTimer->stop();
    else if (!m_confirmTimer->isActive())
        m_confirmTimer->start();
}

void ProcessEventSource::scan()
{
    // The children that have ended are taken before the look at /proc: whatever they started before they ended
    // is there to be seen, so that a tree never ends with a process nobody saw yet.
    const QList<qint64> ended = endedChildren();
    QList<ProcessTable::Entry> present;
    for (const qint64 id : ProcessTable::processIds()) {
        const ProcessTable::Entry process = ProcessTable::entry(id);
        if (process.isValid())
            present.append(process);
    }
    QList<ProcessTable::Entry> appeared;
    QSet<qint64> seen;
    for (const ProcessTable::Entry& process : qAsConst(present)) {
        seen.insert(process.processId);
        const auto known = m_known.constFind(process.processId);
        if (known != m_known.cend() && known.value() == process.startTime)
            continue;
        // Its id had been another process's, which has ended since.
        if (known != m_known.cend())
            endUnseen(process.processId);
        appeared.append(process);
    }
    // Parents started before their children: reported first, so that a listener knows a parent before its child.
    std::sort(appeared.begin(), appeared.end(), [](const ProcessTable::Entry& a, const ProcessTable::Entry& b) {
        return a.startTime != b.startTime ? a.startTime < b.startTime : a.processId < b.processId;
    });
    const qint64 self = currentProcessId();
    for (const ProcessTable::Entry& process : qAsConst(appeared)) {
        // An ended child of this process that nobody has claimed during a hold may be a held start's own, whose tree
        // does not follow it yet: it is told of once claimed, its end with the status its collection gives.
        if (process.hasEnded() && process.parentProcessId == self && m_unclaimedHolds > 0
            && !m_collect.contains(process.processId))
            continue;
        m_known.insert(process.processId, process.startTime);
        emit processStarted(process.processId, process.parentProcessId, process.sessionId);
        // An ended process that this process will collect is reported with the status that the collection gives.
        const bool collectedHere = m_collect.contains(process.processId)
            || (childSubreaper && process.parentProcessId == self && m_unclaimedHolds == 0);
        if (process.hasEnded() && !collectedHere) {
            m_reportedEnded.insert(process.processId);
            reportEnd(process.processId, ProcessTable::exitCodeOf(process.waitStatus), true);
        }
    }
    // Ends after starts: a process that ended right after starting a child must not take its tree with it
    // before the child is known.
    collect(ended);
    const QList<qint64> known = m_known.keys();
    for (const qint64 processId : known) {
        if (!seen.contains(processId))
            endUnseen(processId);
    }
}

void ProcessEventSource::scanForEndedChildren()
{
    // A child that its starter collected itself (one whose program never ran, or one that a run waited for) signals
    // its end too: a look at every process is worth it only for an end that is this source's to collect. Whatever
    // else changed meanwhile, the next scan tells.
    if (!endedChildren().isEmpty())
        scan();
}

void ProcessEventSource::endUnseen(qint64 processId)
{
    m_known.remove(processId);
    // Reported when it was seen ended, with its status.
    if (!m_reportedEnded.remove(processId))
        reportEnd(processId, 0, false);
}

QList<qint64> ProcessEventSource::childrenToCollect() const
{
    QList<qint64> children;
    if (childSubreaper && m_unclaimedHolds == 0) {
        for (const qint64 processId : ProcessTable::childProcessIds(currentProcessId())) {
            if (!UserProcess::isAwaitedByItsStarter(processId))
                children.append(processId);
        }
    }
    for (const qint64 processId : m_collect) {
        if (!children.contains(processId))
            children.append(processId);
    }
    return children;
}

QList<qint64> ProcessEventSource::endedChildren() const
{
    QList<qint64> ended;
    for (const qint64 processId : childrenToCollect()) {
        siginfo_t info = {};
        if (::waitid(P_PID, id_t(processId), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == processId)
            ended.append(processId);
    }
    return ended;
}

void ProcessEventSource::collectChildren()
{
    collect(endedChildren());
}

void ProcessEventSource::collect(const QList<qint64>& ended)
{
    for (const qint64 processId : ended) {
        if (UserProcess::isAwaitedByItsStarter(processId))
            continue;
        // A child that started and ended between two scans: what it was is readable until it is collected.
        if (!usesKernelEvents()) {
            const ProcessTable::Entry process = ProcessTable::entry(processId);
            if (m_known.value(processId, 0) != process.startTime) {
                if (m_known.contains(processId))
                    endUnseen(processId);
                m_known.insert(processId, process.startTime);
                emit processStarted(processId, process.parentProcessId, process.sessionId);
            }
        }
        int status = 0;
        pid_t collected;
        do {
            collected = ::waitpid(pid_t(processId), &status, WNOHANG);
        } while (collected < 0 && errno == EINTR);
        if (collected != processId)
            continue;
        m_collect.remove(processId);
        // The kernel's events report the end themselves.
        if (usesKernelEvents())
            continue;
        m_known.remove(processId);
        // Seen ended while it was held, and reported then.
        if (!m_reportedEnded.remove(processId))
            reportEnd(processId, ProcessTable::exitCodeOf(status), true);
    }
}

void ProcessEventSource::reportEnd(qint64 processId, int exitCode, bool exitCodeKnown)
{
    emit processEnded(processId, exitCode, exitCodeKnown);
}

#include "ProcessEventSource.moc"
