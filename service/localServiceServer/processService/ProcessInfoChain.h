#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class ProcessEventSource;

namespace ZKService {

// One process tree that the launcher service follows: the root it started and every descendant that still
// runs, in the order they started. It reports each start and end of a member and, when the last member has
// ended, the end of the whole tree. A tree whose root ended while descendants run goes on; its exit code is the
// last non-zero exit code of its members (0 when all ended with 0).
//
// A process joins when its parent is a member. A process whose parent ended before the events told of it came
// to this process (the service is the child subreaper), and the scan of /proc then reports it with the service
// as its parent: it joins when its session is one of the tree's (a started program gets a session of its own,
// which its descendants keep unless they start a new one). Its lost parent is stood in for by the member that
// leads that session, or the tree's first member.
//
// The events come from the service's ProcessEventSource on this object's thread; when they were lost, the chain
// looks at its members and their children itself.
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
    void startTracking();
    void stopTracking();
    // Adds a member unless it is one already; its parent is the member given, or the tree's first member.
    void addProcess(ulong processId, ulong parentProcessId = 0);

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
    void lookForChanges();

    QPointer<ProcessEventSource> m_events;
    ulong m_root = 0;
    ulong m_exitCode = 0;
    bool m_tracking = false;
    bool m_ended = false;
    QList<qint64> m_order;
    QHash<qint64, Member> m_members;
    QSet<qint64> m_sessions;
};

}
