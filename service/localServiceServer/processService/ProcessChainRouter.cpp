/*
 * Keeps two tables, from process ids and from session ids to the trees registered under them, and
 * passes each event on only to the trees found there. A tree fills the tables while it takes in
 * processes, even before addChain lists it, but gets events only while listed. The tree pointers
 * are borrowed, so a tree has to call removeChain before it is destroyed.
 */
#include "service/localServiceServer/processService/ProcessChainRouter.h"

#include "service/localServiceServer/processService/ProcessInfoChain.h"
#include "shared/logging/Logging.h"
#include "shared/platform/ProcessEventSource.h"
#include "shared/platform/ProcessTable.h"

namespace ZKService {

namespace {

void removeValue(QMultiHash<qint64, ProcessInfoChain*>& hash, ProcessInfoChain* chain)
{
    // The tables are keyed by id, not by tree, so every entry is visited; erase returns the next
    // valid iterator.
    for (auto it = hash.begin(); it != hash.end();)
        it = it.value() == chain ? hash.erase(it) : std::next(it);
}

}

ProcessChainRouter::ProcessChainRouter(ProcessEventSource* events, QObject* parent)
    : QObject(parent)
    , m_events(events)
{
    if (!events)
        return;
    connect(events, &ProcessEventSource::processStarted, this, &ProcessChainRouter::onProcessStarted);
    connect(events, &ProcessEventSource::processEnded, this, &ProcessChainRouter::onProcessEnded);
    connect(events, &ProcessEventSource::eventsLost, this, &ProcessChainRouter::onEventsLost);
}

ProcessChainRouter::~ProcessChainRouter() = default;

void ProcessChainRouter::addChain(ProcessInfoChain* chain)
{
    if (!m_chains.contains(chain))
        m_chains.append(chain);
}

void ProcessChainRouter::removeChain(ProcessInfoChain* chain)
{
    m_chains.removeAll(chain);
    removeValue(m_members, chain);
    removeValue(m_sessions, chain);
}

void ProcessChainRouter::addMember(qint64 processId, ProcessInfoChain* chain)
{
    // A second equal entry would make values() name the tree twice and deliver one event to it
    // twice.
    if (!m_members.contains(processId, chain))
        m_members.insert(processId, chain);
}

void ProcessChainRouter::removeMember(qint64 processId, ProcessInfoChain* chain)
{
    m_members.remove(processId, chain);
}

void ProcessChainRouter::addSession(qint64 sessionId, ProcessInfoChain* chain)
{
    if (!m_sessions.contains(sessionId, chain))
        m_sessions.insert(sessionId, chain);
}

void ProcessChainRouter::onProcessStarted(qint64 processId, qint64 parentProcessId, qint64 sessionId)
{
    // Copies: a tree that takes the process in adds to the tables.
    QList<ProcessInfoChain*> concerned = m_members.values(parentProcessId);
    // With parent 500 a member, its trees are asked; once 500 is gone and this process is the
    // parent, session 400 finds them instead.
    if (parentProcessId == ProcessEventSource::currentProcessId() && sessionId > 0)
        concerned += m_sessions.values(sessionId);
    for (ProcessInfoChain* chain : qAsConst(concerned)) {
        // An earlier call in this loop may have removed the tree, so the pointer is looked up
        // before it is used.
        if (m_chains.contains(chain))
            chain->onProcessStarted(processId, parentProcessId, sessionId);
    }
}

void ProcessChainRouter::onProcessEnded(qint64 processId, int exitCode, bool exitCodeKnown)
{
    // Taken as a copy, since each tree removes its member entry during the call, and its last
    // member's end removes the whole tree.
    const QList<ProcessInfoChain*> concerned = m_members.values(processId);
    for (ProcessInfoChain* chain : concerned) {
        if (m_chains.contains(chain))
            chain->onProcessTerminated(processId, exitCode, exitCodeKnown);
    }
}

void ProcessChainRouter::onEventsLost()
{
    LOG_WARN("Process events were lost; looking at the %1 followed trees again", m_chains.size());
    // Looking again may end a tree, which takes it out of m_chains during the loop.
    const QList<ProcessInfoChain*> chains = m_chains;
    for (ProcessInfoChain* chain : chains) {
        if (m_chains.contains(chain))
            chain->lookForChanges();
    }
}

}

#include "moc_ProcessChainRouter.cpp"
