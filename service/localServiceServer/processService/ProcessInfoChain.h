#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

class ProcessEventSource;

namespace ZKService {

class ProcessChainRouter;

// One process tree that the launcher service follows: the root it started and every descendant that still
// runs, in the order they started. It reports each start and end of a member and, when the last member has
// ended, the end of the whole tree. A tree whose root ended while descendants run goes on; its exit code is the
// last non-zero exit code of its members (0 when all ended with 0).
//
// A process joins when its parent is a member: the very process that joined, by its id and start time. An id
// names no process for long: a member that ended unseen leaves its id to whichever process gets it next, and a
// child of that one (another user's, maybe) is none of this tree's. A process whose parent ended before the events told
// of it came to this process (the service is the child subreaper), and the scan of /proc then reports it with the
// service as its parent: it joins when its session is one of the tree's (a started program gets a session of its own,
// which its descendants keep unless they start a new one), and when it runs as the user of the member that
// brought that session to the tree: a session id names no process for long, so a process of another user that
// came to have one of the tree's session ids (by reusing the id of an ended session leader) never joins by it.
// Its lost parent is stood in for by the member that leads that session, or the tree's first member.
//
// The events come from the service's ProcessEventSource on this object's thread, straight or through the
// service's ProcessChainRouter (which hands a chain only the events that concern it); when they were lost, the
// chain looks at its members and their children itself.
class ProcessInfoChain : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit ProcessInfoChain(ProcessEventSource* events, QObject* parent = nullptr);
    ~ProcessInfoChain() override;

    // Makes the process the root and the only member. A root that has ended already (a tree taken up again
    // after its root ended) names the tree without being a member: the tree is what addProcess adds.
    void setRootProcessId(ulong processId, bool rootRunning = true);
    // The router that hands this chain its events from startTracking on, instead of the source itself; set before.
    void setRouter(ProcessChainRouter* router);
    void startTracking();
    void stopTracking();
    // Takes in what the tree did before its events reached this chain (a program started on another thread is
    // followed only once its start is done): the descendants that run or wait to be collected join, and members
    // that have ended are reported ended, with their status while they wait to be collected. Call it once the
    // reports are connected, after startTracking.
    void catchUp();
    // Adds a member unless it is one already; its parent is the member given, or the tree's first member.
    void addProcess(ulong processId, ulong parentProcessId = 0);

    // The user the tree's programs run as (root for a tree started with administrator rights), for the sessions
    // whose member's user could not be read: by default the real user of the root when it is set, or none (-1),
    // and then no orphan of such a session joins.
    void setUserId(qint64 userId) { m_userId = userId; }
    qint64 userId() const { return m_userId; }
    // The user whose tree this is: who started it, and who alone hears of it.
    void setOwnerId(uint ownerId) { m_ownerId = ownerId; }
    uint ownerId() const { return m_ownerId; }
    // How many processes of the tree run.
    int processCount() const { return m_order.size(); }
    // Asked before a new process joins: false keeps it, and so its descendants, out of the tree (its user follows
    // as many processes as one may). The tree then ends with its followed members.
    void setAdmission(std::function<bool()> admission) { m_admission = std::move(admission); }

    ulong rootProcessId() const { return m_root; }
    // The code as the kernel reports it: negative for a process ended by a signal, seen as unsigned 32 bits.
    ulong exitCode() const { return m_exitCode; }
    // The live members, the root first (while it runs), then in the order they started.
    QList<ulong> processIds() const;

signals:
    void processStarted(ulong processId, ulong parentProcessId, QString name);
    void processTerminated(ulong processId, ulong parentProcessId, ulong exitCode);
    void chainTerminated();

public slots:
    void onProcessStarted(qint64 processId, qint64 parentProcessId, qint64 sessionId);
    void onProcessTerminated(qint64 processId, int exitCode, bool exitCodeKnown);
    // Events were lost: looks at whether the members still run, at the service's children and at the members'
    // children.
    void lookForChanges();

private:
    struct Member
    {
        qint64 parent = 0;
        quint64 startTime = 0;
        QString name;
    };

    void join(qint64 processId, qint64 parentProcessId, qint64 sessionId);
    // The member that stands for the lost parent of a process of the session.
    qint64 standInParent(qint64 sessionId) const;
    void addSession(qint64 sessionId, qint64 userId);
    // Whether a process of that user may join by that session of the tree.
    bool isSessionUser(qint64 sessionId, qint64 userId) const;
    void lookForChangesAlone();
    // Ends a member that has been gone (or ended and not collected) at two looks in a row, whose end no event
    // brought.
    void endVanishedMembers();

    QPointer<ProcessEventSource> m_events;
    QPointer<ProcessChainRouter> m_router;
    ulong m_root = 0;
    qint64 m_userId = -1;
    uint m_ownerId = 0;
    ulong m_exitCode = 0;
    bool m_tracking = false;
    bool m_ended = false;
    QList<qint64> m_order;
    QHash<qint64, Member> m_members;
    // The members that have ended, with their start times.
    QHash<qint64, quint64> m_left;
    // The tree's sessions, each with the user of the member that brought it (-1: not known).
    QHash<qint64, qint64> m_sessions;
    std::function<bool()> m_admission;
    bool m_refusedAny = false;
    QTimer m_vanishedCheck;
    // The members found gone at the last look.
    QSet<qint64> m_vanished;
};

}
