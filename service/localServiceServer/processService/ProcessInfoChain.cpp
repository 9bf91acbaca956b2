#include "service/localServiceServer/processService/ProcessInfoChain.h"

#include "service/localServiceServer/processService/ProcessChainRouter.h"
#include "shared/logging/Logging.h"
#include "shared/platform/ProcessEventSource.h"
#include "shared/platform/ProcessTable.h"

#include <QFileInfo>
#include <QSet>

namespace ZKService {

namespace {

// The session of this process: a process in it was not started for a tree (only the programs the service
// starts get sessions of their own), so it never joins one by its session.
qint64 ownSession()
{
    static const qint64 session = ProcessTable::entry(ProcessEventSource::currentProcessId()).sessionId;
    return session;
}

// How often a tree looks whether its members still run, whatever told it of their ends.
constexpr int vanishedCheckIntervalMs = 1000;

ulong asExitCode(int code)
{
    return ulong(quint32(code));
}

}

ProcessInfoChain::ProcessInfoChain(ProcessEventSource* events, QObject* parent)
    : QObject(parent)
    , m_events(events)
{
    m_vanishedCheck.setInterval(vanishedCheckIntervalMs);
    connect(&m_vanishedCheck, &QTimer::timeout, this, &ProcessInfoChain::endVanishedMembers);
    LOG_TRACE("Created new Process Chain tracker");
}

ProcessInfoChain::~ProcessInfoChain()
{
    stopTracking();
    if (m_router)
        m_router->removeChain(this);
    if (m_events) {
        for (const qint64 member : qAsConst(m_order))
            m_events->forget(member);
    }
    LOG_TRACE("Deleted Process Chain tracker object");
}

void ProcessInfoChain::setRootProcessId(ulong processId, bool rootRunning)
{
    m_root = processId;
    m_exitCode = 0;
    m_ended = false;
    if (m_events) {
        for (const qint64 member : qAsConst(m_order))
            m_events->forget(member);
    }
    m_order.clear();
    m_members.clear();
    m_left.clear();
    m_sessions.clear();
    if (m_router)
        m_router->removeChain(this);
    // The service starts every program in a session of its own.
    if (qint64(processId) != ownSession())
        addSession(qint64(processId), -1);
    if (rootRunning) {
        join(qint64(processId), 0, 0);
        m_userId = ProcessTable::userId(qint64(processId));
    }
}

void ProcessInfoChain::setRouter(ProcessChainRouter* router)
{
    m_router = router;
}

void ProcessInfoChain::startTracking()
{
    if (!m_events || m_tracking)
        return;
    if (m_router) {
        m_router->addChain(this);
    } else {
        connect(m_events, &ProcessEventSource::processStarted, this, &ProcessInfoChain::onProcessStarted);
        connect(m_events, &ProcessEventSource::processEnded, this, &ProcessInfoChain::onProcessTerminated);
        connect(m_events, &ProcessEventSource::eventsLost, this, &ProcessInfoChain::lookForChangesAlone);
    }
    m_tracking = true;
    // The scan learns of an end between two of its looks only from the process's parent, and the kernel's events
    // can be missed: an end that no notice told the tree of is still found here, so that no tree runs for ever.
    m_vanishedCheck.start();
    LOG_TRACE("Started tracking process chain: %1", quint64(m_root));
}

void ProcessInfoChain::stopTracking()
{
    if (!m_tracking)
        return;
    if (m_router)
        m_router->removeChain(this);
    else if (m_events)
        disconnect(m_events, nullptr, this, nullptr);
    m_tracking = false;
    m_vanishedCheck.stop();
    m_vanished.clear();
    LOG_TRACE("shut down process chain tracking: %1", quint64(m_root));
}

void ProcessInfoChain::addProcess(ulong processId, ulong parentProcessId)
{
    if (m_members.contains(qint64(processId)))
        return;
    const qint64 parent = parentProcessId ? qint64(parentProcessId) : m_order.value(0, qint64(m_root));
    join(qint64(processId), parent, 0);
}

QList<ulong> ProcessInfoChain::processIds() const
{
    QList<ulong> ids;
    for (const qint64 id : m_order)
        ids.append(ulong(id));
    return ids;
}

void ProcessInfoChain::join(qint64 processId, qint64 parentProcessId, qint64 sessionId)
{
    const ProcessTable::Entry process = ProcessTable::entry(processId);
    Member member;
    member.parent = parentProcessId;
    member.startTime = process.startTime;
    member.name = QFileInfo(ProcessTable::executablePath(processId)).fileName();
    const qint64 userId = ProcessTable::userId(processId);
    m_members.insert(processId, member);
    m_order.append(processId);
    if (m_router)
        m_router->addMember(processId, this);
    if (m_events)
        m_events->watch(processId);
    for (const qint64 session : { sessionId, process.sessionId }) {
        if (session > 0 && session != ownSession() && m_sessions.value(session, -1) < 0)
            addSession(session, userId);
    }
}

void ProcessInfoChain::addSession(qint64 sessionId, qint64 userId)
{
    m_sessions.insert(sessionId, userId);
    if (m_router)
        m_router->addSession(sessionId, this);
}

bool ProcessInfoChain::isSessionUser(qint64 sessionId, qint64 userId) const
{
    const qint64 sessionUser = m_sessions.value(sessionId, -1);
    const qint64 expected = sessionUser >= 0 ? sessionUser : m_userId;
    return userId >= 0 && userId == expected;
}

qint64 ProcessInfoChain::standInParent(qint64 sessionId) const
{
    return m_members.contains(sessionId) ? sessionId : m_order.value(0, 0);
}

void ProcessInfoChain::onProcessStarted(qint64 processId, qint64 parentProcessId, qint64 sessionId)
{
    if (m_ended || m_members.contains(processId))
        return;
    // A member's end may be known before a late report of its start (its end was learnt from the look at it
    // that brought it in): it never joins twice. By then it may be gone from the process table too; a process
    // that took its id since would be there, with a start time of its own.
    const auto left = m_left.constFind(processId);
    if (left != m_left.cend()) {
        const quint64 now = ProcessTable::startTime(processId);
        if (now == 0 || now == left.value())
            return;
    }
    qint64 parent = parentProcessId;
    if (m_members.contains(parent)) {
        const quint64 joined = m_members.value(parent).startTime;
        const quint64 parentNow = ProcessTable::startTime(parent);
        const quint64 started = ProcessTable::startTime(processId);
        // The member's id passed to another process, which is the parent (its end went unseen); a process
        // cannot have started before its parent.
        if ((parentNow != 0 && parentNow != joined) || (started != 0 && started < joined)) {
            LOG_WARN("Not following process %1: its parent %2 is no longer the member of the tree of root %3",
                processId,
                parent,
                quint64(m_root));
            if (parentNow != 0 && parentNow != joined)
                onProcessTerminated(parent, 0, false);
            return;
        }
    } else {
        const bool orphanOfThisTree = parent == ProcessEventSource::currentProcessId() && sessionId > 0
            && m_sessions.contains(sessionId) && isSessionUser(sessionId, ProcessTable::userId(processId));
        if (!orphanOfThisTree)
            return;
        parent = standInParent(sessionId);
        if (parent == 0)
            return;
    }
    if (m_admission && !m_admission()) {
        if (!m_refusedAny)
            LOG_WARN("Not following process %1 and further processes of the tree of root %2: its user follows as "
                     "many processes as one may",
                processId,
                quint64(m_root));
        m_refusedAny = true;
        return;
    }
    join(processId, parent, sessionId);
    const QString name = m_members.value(processId).name;
    emit processStarted(ulong(processId), ulong(parent), name);
    LOG_INFO("Tracking new process %1(pid: %2)", name, processId);
}

void ProcessInfoChain::onProcessTerminated(qint64 processId, int exitCode, bool exitCodeKnown)
{
    if (m_ended || !m_members.contains(processId))
        return;
    const Member member = m_members.take(processId);
    m_order.removeOne(processId);
    m_left.insert(processId, member.startTime);
    if (m_router)
        m_router->removeMember(processId, this);
    if (m_events)
        m_events->forget(processId);
    // A status nobody could learn (a process collected by its own parent while only the scan of /proc looked)
    // counts as no failure: its parent saw it and answers for it with its own end.
    const int code = exitCodeKnown ? exitCode : 0;
    if (!exitCodeKnown)
        LOG_DEBUG("The exit status of process %1 was not seen", processId);
    LOG_INFO("Process %1 terminated(pid: %2 exitCode: %3)", member.name, processId, code);
    if (code != 0)
        m_exitCode = asExitCode(code);
    if (!m_order.isEmpty()) {
        emit processTerminated(ulong(processId), ulong(member.parent), asExitCode(code));
        return;
    }
    m_ended = true;
    stopTracking();
    LOG_INFO("Process Chain terminated(root pid: %1)", quint64(m_root));
    emit processTerminated(ulong(processId), ulong(member.parent), asExitCode(code));
    emit chainTerminated();
}

void ProcessInfoChain::endVanishedMembers()
{
    QSet<qint64> vanished;
    for (const qint64 member : qAsConst(m_order)) {
        const ProcessTable::Entry process = ProcessTable::entry(member);
        if (!process.isValid() || process.startTime != m_members.value(member).startTime || process.hasEnded())
            vanished.insert(member);
    }
    // Gone at the last look too: its end had time to come as an event, and did not.
    QSet<qint64> confirmed = vanished;
    confirmed.intersect(m_vanished);
    m_vanished = vanished.subtract(confirmed);
    for (const qint64 member : qAsConst(confirmed)) {
        if (m_ended)
            return;
        LOG_WARN("No end was told of process %1 of the tree of root %2; it has ended", member, quint64(m_root));
        const ProcessTable::Entry process = ProcessTable::entry(member);
        if (process.isValid() && process.startTime == m_members.value(member).startTime)
            onProcessTerminated(member, ProcessTable::exitCodeOf(process.waitStatus), true);
        else
            onProcessTerminated(member, 0, false);
    }
}

void ProcessInfoChain::lookForChangesAlone()
{
    LOG_WARN("Process events were lost; looking at the tree of root %1 again", quint64(m_root));
    lookForChanges();
}

void ProcessInfoChain::catchUp()
{
    lookForChanges();
}

void ProcessInfoChain::lookForChanges()
{
    // The tree moves while it is looked at. A member that ends hands its children to this process (the child
    // subreaper) before it can be seen ended, so the ends are taken first and this process's children after:
    // a child of an ended member is then found either under the member or here. Nothing ends the tree before
    // that look, and looks go on while they find more.
    constexpr int maximumLooks = 16;
    QList<QPair<qint64, ProcessTable::Entry>> ended;
    QSet<qint64> seenEnded;
    for (int look = 0; look < maximumLooks && !m_ended; ++look) {
        bool found = false;
        for (const qint64 member : qAsConst(m_order)) {
            const ProcessTable::Entry process = ProcessTable::entry(member);
            const bool same = process.isValid() && process.startTime == m_members.value(member).startTime;
            if (same) {
                // A member that started a session of its own since it joined brings it to the tree.
                if (process.sessionId > 0 && process.sessionId != ownSession()
                    && !m_sessions.contains(process.sessionId))
                    addSession(process.sessionId, ProcessTable::userId(member));
                if (!process.hasEnded())
                    continue;
            }
            if (!seenEnded.contains(member)) {
                seenEnded.insert(member);
                ended.append({ member, same ? process : ProcessTable::Entry() });
                found = true;
            }
        }
        const qint64 self = ProcessEventSource::currentProcessId();
        const int members = m_members.size();
        for (const qint64 child : ProcessTable::childProcessIds(self))
            onProcessStarted(child, self, ProcessTable::entry(child).sessionId);
        // Whoever joins is looked at in turn.
        for (int index = 0; index < m_order.size(); ++index) {
            const qint64 member = m_order.at(index);
            for (const qint64 child : ProcessTable::childProcessIds(member))
                onProcessStarted(child, member, 0);
        }
        if (!found && m_members.size() == members)
            break;
    }
    for (const auto& [member, process] : qAsConst(ended)) {
        // One that waits to be collected still tells how it ended.
        if (process.isValid())
            onProcessTerminated(member, ProcessTable::exitCodeOf(process.waitStatus), true);
        else
            onProcessTerminated(member, 0, false);
    }
}

}

#include "moc_ProcessInfoChain.cpp"
