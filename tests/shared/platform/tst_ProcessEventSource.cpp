#include "shared/platform/ProcessEventSource.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/UserAccount.h"
#include "shared/platform/UserProcess.h"
#include "tests/common/TreeProbe.h"

#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

using Mode = ProcessEventSource::Mode;

// What a source reported, in order. An end counts only after a start of its id: the kernel hands ids out again,
// and the end of an earlier process of the same id may come right after the log began.
class EventLog : public QObject
{
public:
    struct Start
    {
        qint64 parent = 0;
        qint64 session = 0;
    };
    struct End
    {
        int exitCode = 0;
        bool known = false;
    };

    explicit EventLog(ProcessEventSource& source)
    {
        connect(&source, &ProcessEventSource::processStarted, this, [this](qint64 id, qint64 parent, qint64 session) {
            starts.insert(id, { parent, session });
            ends.remove(id);
            order.append(id);
        });
        connect(&source, &ProcessEventSource::processEnded, this, [this](qint64 id, int exitCode, bool known) {
            if (!starts.contains(id) || ends.contains(id))
                return;
            ends.insert(id, { exitCode, known });
            order.append(-id);
        });
    }

    QList<qint64> childrenOf(qint64 parent) const
    {
        QList<qint64> children;
        for (auto it = starts.cbegin(); it != starts.cend(); ++it) {
            if (it.value().parent == parent)
                children.append(it.key());
        }
        return children;
    }

    // The start was reported, and then the end.
    bool inOrder(qint64 id) const
    {
        const int start = order.lastIndexOf(id);
        return start >= 0 && order.lastIndexOf(-id) > start;
    }

    QHash<qint64, Start> starts;
    QHash<qint64, End> ends;
    // Ids of starts, negated ids of ends.
    QList<qint64> order;
};

}
Q_DECLARE_METATYPE(Mode)

// The starts and ends of processes, from the kernel's events and from the scan of /proc, with this process as
// the child subreaper that collects its children.
class tst_ProcessEventSource : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void reportsTheEndOfAChildWithItsStatus_data();
    void reportsTheEndOfAChildWithItsStatus();
    void reportsChildrenWithTheirParent_data();
    void reportsChildrenWithTheirParent();
    void followsAnOrphanToThisProcess_data();
    void followsAnOrphanToThisProcess();
    void seesAChildThatEndedBetweenScans();
    void tellsWhatHappenedDuringAHoldInOrder();
    void holdsBackOnlyTheTreesOfItsUnclaimedChildren();
    void reportsAWatchedProcessOnlyWhenItsLastThreadEnded_data();
    void reportsAWatchedProcessOnlyWhenItsLastThreadEnded();

private:
    void addModes();
    std::unique_ptr<ProcessEventSource> makeSource();
    // Starts the tree probe with the plan; the source collects it unless the start leaves it unclaimed.
    qint64 start(ProcessEventSource& source, const QString& plan, bool claimed = true);

    QTemporaryDir m_folder;
    std::unique_ptr<TreeProbe::Holds> m_holds;
};

void tst_ProcessEventSource::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_holds = std::make_unique<TreeProbe::Holds>(m_folder.filePath(QStringLiteral("holds")));
    QVERIFY(ProcessEventSource::becomeChildSubreaper());
    QVERIFY(ProcessEventSource::isChildSubreaper());
}

void tst_ProcessEventSource::addModes()
{
    QTest::addColumn<Mode>("mode");
}

std::unique_ptr<ProcessEventSource> tst_ProcessEventSource::makeSource()
{
    QFETCH(Mode, mode);
    auto source = std::make_unique<ProcessEventSource>(mode);
    // Asked for the scan, it never takes the kernel's events; asked for them, it takes them where it may.
    if (source->usesKernelEvents() != (mode == Mode::Automatic))
        return nullptr;
    return source;
}

qint64 tst_ProcessEventSource::start(ProcessEventSource& source, const QString& plan, bool claimed)
{
    UserProcess::StartInfo info;
    info.program = TreeProbe::programPath();
    info.arguments = TreeProbe::plan(plan);
    info.workingDirectory = m_holds->folder();
    const UserProcess::Result result = UserProcess::start(UserAccount::fromUserId(::geteuid()), ::geteuid(), info);
    if (claimed)
        source.collectChild(result.processId);
    return result.started() ? result.processId : 0;
}

void tst_ProcessEventSource::reportsTheEndOfAChildWithItsStatus_data()
{
    addModes();
    QTest::addColumn<QString>("plan");
    QTest::addColumn<int>("exitCode");
    const QList<QPair<const char*, Mode>> modes = { { "kernel", Mode::Automatic }, { "scan", Mode::Scan } };
    for (const auto& mode : modes) {
        QTest::addRow("%s: exit 0", mode.first) << mode.second << "exit 0" << 0;
        QTest::addRow("%s: exit 3", mode.first) << mode.second << "exit 3" << 3;
        QTest::addRow("%s: killed", mode.first) << mode.second << "signal 9" << -9;
        QTest::addRow("%s: held, then exit 5", mode.first) << mode.second << "hold end exit 5" << 5;
    }
}

void tst_ProcessEventSource::reportsTheEndOfAChildWithItsStatus()
{
    QFETCH(QString, plan);
    QFETCH(int, exitCode);
    const auto source = makeSource();
    if (!source)
        QSKIP("The kernel's process events need root");
    EventLog log(*source);
    QVERIFY(m_holds->make(QStringLiteral("end")));
    const qint64 child = start(*source, plan);
    QVERIFY(child > 0);
    if (plan.startsWith(QStringLiteral("hold"))) {
        QTRY_VERIFY(log.starts.contains(child) || source->usesKernelEvents());
        QVERIFY(m_holds->release(QStringLiteral("end")));
    }
    QTRY_VERIFY(log.ends.contains(child));
    QCOMPARE(log.ends.value(child).exitCode, exitCode);
    QVERIFY(log.ends.value(child).known);
    QVERIFY(log.inOrder(child));
    QCOMPARE(log.starts.value(child).parent, ProcessEventSource::currentProcessId());
    // Collected: nothing of it is left.
    QTRY_VERIFY(!ProcessTable::entry(child).isValid());
}

void tst_ProcessEventSource::reportsChildrenWithTheirParent_data()
{
    addModes();
    QTest::newRow("kernel") << Mode::Automatic;
    QTest::newRow("scan") << Mode::Scan;
}

void tst_ProcessEventSource::reportsChildrenWithTheirParent()
{
    const auto source = makeSource();
    if (!source)
        QSKIP("The kernel's process events need root");
    EventLog log(*source);
    QVERIFY(m_holds->make({ "c0", "c1", "root" }));
    const qint64 root = start(*source, QStringLiteral("spawn 2 [ hold c%i exit 1%i ] hold root"));
    QTRY_COMPARE(log.childrenOf(root).size(), 2);
    const QList<qint64> children = log.childrenOf(root);

    for (const char* hold : { "c0", "c1", "root" })
        QVERIFY(m_holds->release(hold));
    QTRY_VERIFY(log.ends.contains(root) && log.ends.contains(children.at(0)) && log.ends.contains(children.at(1)));
    QList<int> exitCodes;
    for (const qint64 child : children) {
        QVERIFY(log.inOrder(child));
        QVERIFY(log.ends.value(child).known);
        exitCodes.append(log.ends.value(child).exitCode);
    }
    std::sort(exitCodes.begin(), exitCodes.end());
    QCOMPARE(exitCodes, QList<int>({ 10, 11 }));
}

void tst_ProcessEventSource::followsAnOrphanToThisProcess_data()
{
    reportsChildrenWithTheirParent_data();
}

void tst_ProcessEventSource::followsAnOrphanToThisProcess()
{
    const auto source = makeSource();
    if (!source)
        QSKIP("The kernel's process events need root");
    EventLog log(*source);
    QVERIFY(m_holds->make(QStringLiteral("orphan")));
    const qint64 root = start(*source, QStringLiteral("spawn 1 [ hold orphan exit 6 ] exit 0"));
    QTRY_VERIFY(log.ends.contains(root));
    // Its parent as the source learnt it: the root when the source saw the start, else this process, which the
    // orphan was given to; then the session tells where it came from, the root's own (a started program gets one).
    const auto orphanOf = [&log, root] {
        QList<qint64> candidates = log.childrenOf(root) + log.childrenOf(ProcessEventSource::currentProcessId());
        candidates.removeAll(root);
        return candidates.value(0);
    };
    qint64 orphan = 0;
    QTRY_VERIFY((orphan = orphanOf()) > 0);
    if (log.starts.value(orphan).parent != root)
        QCOMPARE(log.starts.value(orphan).session, root);

    QVERIFY(m_holds->release(QStringLiteral("orphan")));
    QTRY_VERIFY(log.ends.contains(orphan));
    // This process collected it, so its status is known in both ways.
    QCOMPARE(log.ends.value(orphan).exitCode, 6);
    QVERIFY(log.ends.value(orphan).known);
}

// A start on another thread holds the events until its tree is followed: what the tree did meanwhile is told at
// the first look after the start claimed it, as it happened, not lost to a follower that did not know the tree yet.
void tst_ProcessEventSource::tellsWhatHappenedDuringAHoldInOrder()
{
    ProcessEventSource source(Mode::Automatic);
    if (!source.usesKernelEvents())
        QSKIP("The kernel's process events need root");
    EventLog log(source);
    source.holdUnclaimedChildren();
    const qint64 root = start(source, QStringLiteral("spawn 1 [ exit 4 ] waitall exit 0"), false);
    QVERIFY(root > 0);
    QTRY_VERIFY(!ProcessTable::entry(root).isValid() || ProcessTable::entry(root).hasEnded());
    source.catchUp();
    QVERIFY(!log.starts.contains(root));

    source.collectChild(root);
    source.catchUp();
    QVERIFY(log.inOrder(root));
    const QList<qint64> children = log.childrenOf(root);
    QCOMPARE(children.size(), 1);
    QVERIFY(log.inOrder(children.first()));
    QVERIFY(log.order.indexOf(children.first()) > log.order.indexOf(root));
    QCOMPARE(log.ends.value(children.first()).exitCode, 4);
    QCOMPARE(log.ends.value(root).exitCode, 0);
    source.releaseUnclaimedChildren();
    QTRY_VERIFY(!ProcessTable::entry(root).isValid());
}

// A start that waits long (for a folder that never answers) holds back the events of its own new process only:
// the trees that others follow are told of as they change, whoever's start is under way.
void tst_ProcessEventSource::holdsBackOnlyTheTreesOfItsUnclaimedChildren()
{
    ProcessEventSource source(Mode::Automatic);
    if (!source.usesKernelEvents())
        QSKIP("The kernel's process events need root");
    EventLog log(source);
    QVERIFY(m_holds->make({ "grow", "waiting" }));
    const qint64 followed = start(source, QStringLiteral("hold grow spawn 1 [ exit 3 ] waitall exit 0"));
    QVERIFY(followed > 0);
    QTRY_VERIFY(log.starts.contains(followed));

    source.holdUnclaimedChildren();
    const qint64 waiting = start(source, QStringLiteral("spawn 1 [ exit 5 ] waitall hold waiting exit 0"), false);
    QVERIFY(waiting > 0);
    QVERIFY(m_holds->release(QStringLiteral("grow")));
    // The followed tree's new process, its end and the tree's end, while the start is still under way.
    QTRY_VERIFY_WITH_TIMEOUT(log.inOrder(followed) && log.childrenOf(followed).size() == 1, 20000);
    QVERIFY(log.inOrder(log.childrenOf(followed).first()));
    QCOMPARE(log.ends.value(log.childrenOf(followed).first()).exitCode, 3);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessTable::childProcessIds(waiting).isEmpty(), 20000);
    source.catchUp();
    QVERIFY(!log.starts.contains(waiting));

    source.releaseUnclaimedChildren();
    QVERIFY(log.starts.contains(waiting));
    QCOMPARE(log.childrenOf(waiting).size(), 1);
    QVERIFY(m_holds->release(QStringLiteral("waiting")));
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessTable::entry(waiting).isValid(), 20000);
}

void tst_ProcessEventSource::seesAChildThatEndedBetweenScans()
{
    ProcessEventSource source(Mode::Scan);
    // No scan of its own comes in time: only the end of the root makes it look.
    source.setScanInterval(3600 * 1000);
    EventLog log(source);
    QVERIFY(m_holds->make(QStringLiteral("root")));
    const qint64 root = start(source, QStringLiteral("spawn 1 [ exit 4 ] hold root exit 2"));
    QVERIFY(m_holds->release(QStringLiteral("root")));
    QTRY_VERIFY(log.ends.contains(root));
    QList<qint64> children = log.childrenOf(root) + log.childrenOf(ProcessEventSource::currentProcessId());
    children.removeAll(root);
    QCOMPARE(children.size(), 1);
    const qint64 child = children.first();
    QTRY_VERIFY(log.ends.contains(child));
    QVERIFY(log.inOrder(child));
    QCOMPARE(log.ends.value(child).exitCode, 4);
    QVERIFY(log.ends.value(child).known);
    QCOMPARE(log.ends.value(root).exitCode, 2);
}

void tst_ProcessEventSource::reportsAWatchedProcessOnlyWhenItsLastThreadEnded_data()
{
    reportsChildrenWithTheirParent_data();
}

void tst_ProcessEventSource::reportsAWatchedProcessOnlyWhenItsLastThreadEnded()
{
    const auto source = makeSource();
    if (!source)
        QSKIP("The kernel's process events need root");
    EventLog log(*source);
    QVERIFY(m_holds->make(QStringLiteral("thread")));
    const qint64 child = start(*source, QStringLiteral("lonethread thread 5"));
    source->watch(child);
    // Its first thread ends at once; the process goes on with the other.
    QTRY_COMPARE(ProcessTable::entry(child).state, 'Z');
    QVERIFY(ProcessTable::entry(child).isValid() && !ProcessTable::entry(child).hasEnded());
    QVERIFY(m_holds->release(QStringLiteral("thread")));
    QTRY_VERIFY(log.ends.contains(child));
    // Reported once, with the status of its last thread.
    QCOMPARE(log.ends.value(child).exitCode, 5);
    QCOMPARE(log.order.count(-child), 1);
    source->forget(child);
}

QTEST_GUILESS_MAIN(tst_ProcessEventSource)
#include "tst_ProcessEventSource.moc"
