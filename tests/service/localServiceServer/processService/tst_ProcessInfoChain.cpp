#include "service/localServiceServer/processService/ProcessInfoChain.h"

#include "shared/platform/ProcessEventSource.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/UserAccount.h"
#include "shared/platform/UserProcess.h"
#include "tests/common/ReusedProcessId.h"
#include "tests/common/TreeProbe.h"
#include "tests/common/UnprivilegedUser.h"
#include "tests/service/localServiceServer/processService/TreeCases.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Mode = ProcessEventSource::Mode;
using ZKService::ProcessInfoChain;

// What a chain reported, in order: starts as ids, ends as negated ids, the tree's end as 0.
class ChainLog : public QObject
{
public:
    explicit ChainLog(ProcessInfoChain& chain)
    {
        connect(&chain, &ProcessInfoChain::processStarted, this, [this](ulong id, ulong, const QString& name) {
            order.append(qint64(id));
            names.append(name);
        });
        connect(&chain, &ProcessInfoChain::processTerminated, this, [this](ulong id, ulong, ulong exitCode) {
            order.append(-qint64(id));
            exitCodes.append(qint32(quint32(exitCode)));
        });
        connect(&chain, &ProcessInfoChain::chainTerminated, this, [this] { order.append(0); });
    }

    bool ended() const { return order.contains(0); }

    QList<qint64> order;
    QStringList names;
    QList<int> exitCodes;
};

}
Q_DECLARE_METATYPE(Mode)

// One process tree followed by its chain, from the kernel's events and from the scan of /proc, with this
// process in the service's place: the programs' parent and their orphans' child subreaper.
class tst_ProcessInfoChain : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase_data();
    void initTestCase();
    void followsATree_data();
    void followsATree();
    void leavesOutProcessesOfOtherTrees();
    void aTreeTakenUpAgainGoesOnWithoutItsRoot();
    void takesInAnOrphanOnlyOfItsSessionsUser_data();
    void takesInAnOrphanOnlyOfItsSessionsUser();
    void reportsARootThatEndedBeforeItWasFollowed();
    void leavesOutTheChildOfAProcessThatGotAMembersId();

private:
    // The global data row's source; null (the row skipped) when its kind of events cannot be had here.
    std::unique_ptr<ProcessEventSource> makeSource();
    qint64 start(const QString& plan);

    QTemporaryDir m_folder;
    std::unique_ptr<TreeProbe::Holds> m_holds;
};

void tst_ProcessInfoChain::initTestCase_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::newRow("kernel") << Mode::Automatic;
    QTest::newRow("scan") << Mode::Scan;
}

void tst_ProcessInfoChain::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_holds = std::make_unique<TreeProbe::Holds>(m_folder.filePath(QStringLiteral("holds")));
    QVERIFY(ProcessEventSource::becomeChildSubreaper());
}

std::unique_ptr<ProcessEventSource> tst_ProcessInfoChain::makeSource()
{
    QFETCH_GLOBAL(Mode, mode);
    auto source = std::make_unique<ProcessEventSource>(mode);
    if (source->usesKernelEvents() != (mode == Mode::Automatic))
        return nullptr;
    return source;
}

qint64 tst_ProcessInfoChain::start(const QString& plan)
{
    UserProcess::StartInfo info;
    info.program = TreeProbe::programPath();
    info.arguments = TreeProbe::plan(plan);
    info.workingDirectory = m_holds->folder();
    const UserProcess::Result result = UserProcess::start(UserAccount::fromUserId(::geteuid()), ::geteuid(), info);
    return result.started() ? result.processId : 0;
}

void tst_ProcessInfoChain::followsATree_data()
{
    TreeCases::addColumns();
    TreeCases::addRows();
}

void tst_ProcessInfoChain::followsATree()
{
    QFETCH(QString, plan);
    QFETCH(QStringList, holds);
    QFETCH(int, liveWhenHeld);
    QFETCH(bool, rootLivesWhenHeld);
    QFETCH(int, processes);
    QFETCH(int, exitCode);
    QFETCH(bool, needsKernelEvents);
    const auto source = makeSource();
    if (!source || (needsKernelEvents && !source->usesKernelEvents()))
        QSKIP("Needs the kernel's process events");
    QVERIFY(m_holds->make(holds));

    const qint64 root = start(plan);
    QVERIFY(root > 0);
    source->collectChild(root);
    ProcessInfoChain chain(source.get());
    const ChainLog log(chain);
    chain.setRootProcessId(ulong(root));
    chain.startTracking();
    QCOMPARE(chain.rootProcessId(), ulong(root));
    QCOMPARE(chain.processIds(), QList<ulong> { ulong(root) });

    if (!holds.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(
            chain.processIds().size() == liveWhenHeld && chain.processIds().contains(ulong(root)) == rootLivesWhenHeld,
            20000);
        for (const QString& hold : holds)
            QVERIFY(m_holds->release(hold));
    }
    QTRY_VERIFY_WITH_TIMEOUT(log.ended(), 20000);
    QCOMPARE(qint32(quint32(chain.exitCode())), exitCode);
    QVERIFY(chain.processIds().isEmpty());

    // Each process of the tree started (the root with the chain) and ended once, in that order; the tree's end
    // came last.
    QList<qint64> started = { root };
    for (const qint64 entry : log.order) {
        if (entry > 0)
            started.append(entry);
    }
    QCOMPARE(started.size(), processes);
    QCOMPARE(log.exitCodes.size(), processes);
    for (const qint64 process : qAsConst(started)) {
        QCOMPARE(log.order.count(-process), 1);
        QVERIFY(log.order.indexOf(process) < log.order.indexOf(-process));
    }
    QCOMPARE(log.order.count(0), 1);
    QCOMPARE(log.order.last(), 0);
    // A process gone before its name was read has none.
    for (const QString& name : log.names)
        QVERIFY2(name.isEmpty() || name == QStringLiteral("treeprobe"), qPrintable(name));
}

void tst_ProcessInfoChain::leavesOutProcessesOfOtherTrees()
{
    const auto source = makeSource();
    if (!source)
        QSKIP("The kernel's process events need root");
    QVERIFY(m_holds->make({ "root", "stranger", "other" }));
    // The chains decide on each start as the source reports it.
    QSet<qint64> reported;
    connect(source.get(), &ProcessEventSource::processStarted, this, [&reported](qint64 id) { reported.insert(id); });
    const qint64 root = start(QStringLiteral("hold root exit 0"));
    source->collectChild(root);
    ProcessInfoChain chain(source.get());
    chain.setRootProcessId(ulong(root));
    chain.startTracking();

    // A child of this process in this process's own session, as nothing the service starts is.
    const pid_t stranger = ::fork();
    if (stranger == 0) {
        const QByteArray program = QFile::encodeName(TreeProbe::programPath());
        const QByteArray folder = QFile::encodeName(m_holds->folder());
        if (::chdir(folder.constData()) == 0)
            ::execl(program.constData(), "treeprobe", "hold", "stranger", "exit", "0", nullptr);
        ::_exit(90);
    }
    source->collectChild(stranger);
    // Another tree, whose root leaves an orphan to this process.
    const qint64 otherRoot = start(QStringLiteral("spawn 1 [ hold other exit 0 ] exit 0"));
    source->collectChild(otherRoot);
    ProcessInfoChain other(source.get());
    other.setRootProcessId(ulong(otherRoot));
    other.startTracking();
    QTRY_VERIFY_WITH_TIMEOUT(other.processIds().size() == 1 && !other.processIds().contains(ulong(otherRoot)), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(reported.contains(stranger), 20000);

    QCOMPARE(chain.processIds(), QList<ulong> { ulong(root) });
    QVERIFY(!other.processIds().contains(ulong(stranger)));
    for (const char* hold : { "root", "stranger", "other" })
        QVERIFY(m_holds->release(QString::fromLatin1(hold)));
    QTRY_VERIFY(chain.processIds().isEmpty() && other.processIds().isEmpty());
}

void tst_ProcessInfoChain::aTreeTakenUpAgainGoesOnWithoutItsRoot()
{
    const auto source = makeSource();
    if (!source)
        QSKIP("The kernel's process events need root");
    QVERIFY(m_holds->make(QStringLiteral("member")));
    const qint64 member = start(QStringLiteral("hold member exit 7"));
    source->collectChild(member);
    // The root ended while the service was away; its id names the tree.
    const ulong endedRoot = ulong(::getpid());
    ProcessInfoChain chain(source.get());
    const ChainLog log(chain);
    chain.setRootProcessId(endedRoot, false);
    chain.addProcess(ulong(member), endedRoot);
    chain.addProcess(ulong(member), endedRoot);
    chain.startTracking();
    QCOMPARE(chain.processIds(), QList<ulong> { ulong(member) });

    QVERIFY(m_holds->release(QStringLiteral("member")));
    QTRY_VERIFY_WITH_TIMEOUT(log.ended(), 20000);
    QCOMPARE(log.order, QList<qint64>({ -member, 0 }));
    QCOMPARE(chain.rootProcessId(), endedRoot);
    QCOMPARE(chain.exitCode(), ulong(7));
}

void tst_ProcessInfoChain::takesInAnOrphanOnlyOfItsSessionsUser_data()
{
    QTest::addColumn<bool>("ofAnotherUser");
    QTest::newRow("of the tree's user") << false;
    QTest::newRow("of another user") << true;
}

void tst_ProcessInfoChain::takesInAnOrphanOnlyOfItsSessionsUser()
{
    QFETCH_GLOBAL(Mode, mode);
    QFETCH(bool, ofAnotherUser);
    // Only the scan meets a process whose parent it never saw: the kernel names every parent.
    if (mode != Mode::Scan)
        QSKIP("The kernel's events know every process's parent");
    const QString whyNot = UnprivilegedUser::whyCannotRun(TreeProbe::programPath());
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));
    const auto source = makeSource();
    QVERIFY(source);
    // The orphan's user must reach the FIFOs.
    QVERIFY(QFile::setPermissions(m_folder.path(), QFile::Permissions(0x7755)));
    QVERIFY(m_holds->make({ "root", "orphan" }));
    QSet<qint64> reported;
    connect(source.get(), &ProcessEventSource::processStarted, this, [&reported](qint64 id) { reported.insert(id); });

    // The root's child takes the user on and leaves an orphan in the root's session: the scan finds it with this
    // process, the child subreaper, as its parent.
    const long user = ofAnotherUser ? UnprivilegedUser::userId() : long(::geteuid());
    const qint64 root = start(QStringLiteral("orphan %1 [ hold orphan exit 0 ] hold root exit 0").arg(user));
    QVERIFY(root > 0);
    source->collectChild(root);
    ProcessInfoChain chain(source.get());
    chain.setRootProcessId(ulong(root));
    chain.startTracking();

    qint64 orphan = 0;
    const auto findOrphan = [&] {
        for (const qint64 child : ProcessTable::childProcessIds(ProcessEventSource::currentProcessId())) {
            if (child != root && ProcessTable::entry(child).sessionId == root && reported.contains(child))
                orphan = child;
        }
        return orphan > 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(findOrphan(), 20000);
    QCOMPARE(ProcessTable::userId(orphan), qint64(user));
    QCOMPARE(chain.processIds().contains(ulong(orphan)), !ofAnotherUser);
    for (const char* hold : { "orphan", "root" })
        QVERIFY(m_holds->release(QString::fromLatin1(hold)));
    QTRY_VERIFY(chain.processIds().isEmpty());
}

// A program started on another thread is known to the chain only once its start is done: it may have ended, and
// started children, by then.
void tst_ProcessInfoChain::reportsARootThatEndedBeforeItWasFollowed()
{
    const auto source = makeSource();
    if (!source)
        QSKIP("The kernel's process events need root");
    QVERIFY(m_holds->make(QStringLiteral("left")));
    source->holdUnclaimedChildren();
    const qint64 root = start(QStringLiteral("spawn 1 [ hold left exit 0 ] exit 6"));
    QVERIFY(root > 0);
    // Meanwhile the events come and go, unheard by any chain; the child is left to this process.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessTable::entry(root).hasEnded(), 20000);
    qint64 child = 0;
    const auto findChild = [&] {
        for (const qint64 candidate : ProcessTable::childProcessIds(ProcessEventSource::currentProcessId())) {
            if (candidate != root && ProcessTable::entry(candidate).sessionId == root)
                child = candidate;
        }
        return child > 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(findChild(), 20000);
    source->catchUp();

    source->collectChild(root);
    ProcessInfoChain chain(source.get());
    const ChainLog log(chain);
    chain.setRootProcessId(ulong(root));
    chain.startTracking();
    chain.catchUp();
    source->releaseUnclaimedChildren();
    // The root's end with its status, the child that runs on, and then its end.
    QCOMPARE(log.order, QList<qint64>({ child, -root }));
    QCOMPARE(log.exitCodes, QList<int> { 6 });
    QCOMPARE(chain.processIds(), QList<ulong> { ulong(child) });
    QVERIFY(m_holds->release(QStringLiteral("left")));
    QTRY_VERIFY_WITH_TIMEOUT(log.ended(), 20000);
    QCOMPARE(log.order, QList<qint64>({ child, -root, -child, 0 }));
    QCOMPARE(chain.exitCode(), ulong(6));
}

void tst_ProcessInfoChain::leavesOutTheChildOfAProcessThatGotAMembersId()
{
    const QString whyNot = UnprivilegedUser::whyCannotRun(TreeProbe::programPath());
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));
    const auto source = makeSource();
    if (!source)
        QSKIP("The kernel's process events need root");
    QVERIFY(QFile::setPermissions(m_folder.path(), QFile::Permissions(0x7755)));
    QVERIFY(m_holds->make({ "member", "reused", "reusedchild" }));
    const qint64 member = start(QStringLiteral("hold member exit 0"));
    QVERIFY(member > 0);
    const quint64 memberStart = ProcessTable::startTime(member);
    source->collectChild(member);
    ProcessInfoChain chain(source.get());
    const ChainLog log(chain);
    chain.setRootProcessId(ulong(member));
    // The member ends unseen by the chain, and its id passes to another user's process, which starts a child.
    QVERIFY(m_holds->release(QStringLiteral("member")));
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessTable::entry(member).isValid(), 20000);
    source->catchUp();
    chain.startTracking();
    UserProcess::StartInfo info;
    info.program = TreeProbe::programPath();
    info.arguments = TreeProbe::plan(QStringLiteral("spawn 1 [ hold reusedchild ] hold reused"));
    info.workingDirectory = m_holds->folder();
    const UserAccount other = UserAccount::fromUserId(uint(UnprivilegedUser::userId()));
    const auto startOthers = [&] {
        const UserProcess::Result result = UserProcess::start(other, 0, info);
        if (result.started())
            source->collectChild(result.processId);
        return result.started() ? result.processId : qint64(0);
    };
    const auto endOthers = [](qint64 processId) { ::kill(pid_t(-processId), SIGKILL); };
    const qint64 reused = ReusedProcessId::startWithProcessId(member, memberStart, startOthers, endOthers);
    if (reused == 0)
        QSKIP("The member's id went to another process of this machine");
    const auto endReused = qScopeGuard([reused] { ::kill(pid_t(-reused), SIGKILL); });
    qint64 reusedChild = 0;
    QTRY_VERIFY_WITH_TIMEOUT((reusedChild = ProcessTable::childProcessIds(reused).value(0)) > 0, 20000);
    // The chain heard of the child: the member whose id its parent has is gone, and the tree with it.
    QTRY_VERIFY_WITH_TIMEOUT(log.ended(), 20000);
    QVERIFY(!log.order.contains(reusedChild));
    QVERIFY(chain.processIds().isEmpty());
    for (const char* hold : { "reusedchild", "reused" })
        QVERIFY(m_holds->release(QString::fromLatin1(hold)));
}

QTEST_GUILESS_MAIN(tst_ProcessInfoChain)
#include "tst_ProcessInfoChain.moc"
