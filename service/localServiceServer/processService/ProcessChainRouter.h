#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QPair>
#include <QPointer>

class ProcessEventSource;

namespace ZKService {

class ProcessInfoChain;

// Hands each process event to the trees it concerns, instead of to every tree: every start and end on the machine
// reaches the service, and with each tree looking at each of them the cost of an event grew with the number of
// trees followed (a thousand trees made each start on the machine a thousand calls). A start goes to the tree of
// its parent, or (an orphan) to the trees that have its session; an end to the tree it is a member of. When the
// source lost events, the service's own children are read once for all trees.
//
// The trees keep the router up to date with their members and sessions (ProcessInfoChain::setRouter).
class ProcessChainRouter : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit ProcessChainRouter(ProcessEventSource* events, QObject* parent = nullptr);
    ~ProcessChainRouter() override;

    void addChain(ProcessInfoChain* chain);
    // Forgets the tree with its members and sessions.
    void removeChain(ProcessInfoChain* chain);
    void addMember(qint64 processId, ProcessInfoChain* chain);
    void removeMember(qint64 processId, ProcessInfoChain* chain);
    void addSession(qint64 sessionId, ProcessInfoChain* chain);

private:
    void onProcessStarted(qint64 processId, qint64 parentProcessId, qint64 sessionId);
    void onProcessEnded(qint64 processId, int exitCode, bool exitCodeKnown);
    void onEventsLost();

    QPointer<ProcessEventSource> m_events;
    QList<ProcessInfoChain*> m_chains;
    QMultiHash<qint64, ProcessInfoChain*> m_members;
    QMultiHash<qint64, ProcessInfoChain*> m_sessions;
};

}
