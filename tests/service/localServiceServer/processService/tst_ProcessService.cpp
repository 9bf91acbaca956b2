#include "client/modules/ipc/clientService/ProcessNotificationService.h"
#include "service/localServiceServer/processService/ProcessService.h"
#include "service/localServiceServer/processService/SavedProcessesHandler.h"
#include "shared/jsonrpc/JsonRpcLocalClient.h"
#include "shared/jsonrpc/JsonRpcLocalServer.h"
#include "shared/jsonrpc/JsonRpcServiceSocket.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/platform/ProcessEventSource.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/SharedMemoryChild.h"
#include "shared/platform/StatePaths.h"
#include "shared/winRegistry/WinRegistry.h"
#include "tests/common/LeaseHolder.h"
#include "tests/common/ScriptedPeer.h"
#include "tests/common/SilentFuseMount.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSigning.h"
#include "tests/common/TreeProbe.h"
#include "tests/common/UnprivilegedUser.h"
#include "tests/service/localServiceServer/processService/TreeCases.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <limits>
#include <vector>

#include <linux/fuse.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr int connectTimeoutMs = 5000;
constexpr int treeTimeoutMs = 30000;

// One notification of the service.
struct Notice
{
    enum Kind {
        Started,
        Terminated,
        ChainTerminated,
    };
    Kind kind;
    qint64 root;
    qint64 process;
    // The program's name of a start; the exit code of an end.
    QVariant detail;

    bool operator==(const Notice& other) const
    {
        return kind == other.kind && root == other.root && process == other.process && detail == other.detail;
    }
};

// A client of the running service as the client module is one: it calls the process service and receives the
// notifications through the client's own receiver of them.
class ServiceClient : public QObject
{
public:
    ServiceClient()
    {
        connect(&m_notifications,
            &ProcessNotificationService::processStarted,
            this,
            [this](qlonglong root, qlonglong id, const QString& name) {
                notices.append({ Notice::Started, root, id, name });
            });
        connect(&m_notifications,
            &ProcessNotificationService::processTerminated,
            this,
            [this](qlonglong root, qlonglong id, int code) {
                notices.append({ Notice::Terminated, root, id, code });
            });
        connect(&m_notifications,
            &ProcessNotificationService::processChainTerminated,
            this,
            [this](qlonglong root, int code) {
                notices.append({ Notice::ChainTerminated, root, root, code });
            });
    }

    bool connectToService()
    {
        if (!m_client.connectToServer(LocalServerAddress::serviceServer(), connectTimeoutMs))
            return false;
        m_client.rpcSocket()->addService(&m_notifications);
        return true;
    }

    JsonRpcMessage call(const QString& method, const QJsonArray& params = QJsonArray())
    {
        return m_client.rpcSocket()->invokeRemoteMethodBlocking(QStringLiteral("ProcessService.") + method, params);
    }

    // Starts the treeprobe (the one built, unless another path is given) with the plan; 0 when the service did
    // not answer with a process id.
    qint64 startTree(const QString& plan, const QString& folder, const QString& program = TreeProbe::programPath())
    {
        const JsonRpcMessage reply = call(QStringLiteral("startProcess"),
            { program, QJsonArray::fromStringList(TreeProbe::plan(plan)), folder, QJsonObject() });
        return reply.type() == JsonRpcMessage::Response ? reply.result().toVariant().toLongLong() : 0;
    }

    // The live processes of the tree as the service reports them; empty when it does not know the tree.
    QStringList chain(qint64 root)
    {
        const JsonRpcMessage reply = call(QStringLiteral("getCurrentProcessChain"), { root });
        return reply.result().toVariant().toStringList();
    }

    QList<Notice> of(qint64 root) const
    {
        QList<Notice> found;
        for (const Notice& notice : notices) {
            if (notice.root == root)
                found.append(notice);
        }
        return found;
    }

    int endsOf(qint64 root) const
    {
        int count = 0;
        for (const Notice& notice : notices)
            count += notice.kind == Notice::ChainTerminated && notice.root == root;
        return count;
    }

    QList<Notice> notices;

private:
    JsonRpcLocalClient m_client;
    ProcessNotificationService m_notifications;
};

void verifyError(const JsonRpcMessage& reply, int code, const QString& message)
{
    QCOMPARE(reply.type(), JsonRpcMessage::Error);
    QCOMPARE(reply.errorCode(), code);
    QCOMPARE(reply.errorMessage(), message);
}

// The roots of the trees that the service has recorded in its file (which holds the recorded trees first).
QList<qint64> recordedRoots()
{
    QFile file(ZKService::SavedProcessesHandler::filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QDataStream stream(&file);
    stream.setVersion(QDataStream::Qt_5_6);
    QMap<ZKService::SavedProcessesHandler::Key, QString> entries;
    stream >> entries;
    QList<qint64> roots;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it.key().first == 0)
            roots.append(it.key().second);
    }
    return roots;
}

bool isGone(qint64 processId)
{
    return !ProcessTable::entry(processId).isValid();
}

// What a user's start waits for, that the user holds.
enum class Hang {
    // The program file, on which the user holds a lease.
    LeasedProgram,
    // The working folder, on a file system that never answers.
    SilentMount,
};

// Longer than any round trip of a call to an idle service on a busy machine, and half the time the service gives a
// new process to come up: a call that waited for a start that hangs takes longer.
constexpr qint64 roundTripBoundMs = 2500;
// The victim's typical round trip while another user's starts hang against its typical one just before: a
// little more than the shared machine's own swings between two such stretches. A service whose serving thread
// pays for each of the attacker's starts goes far past it.
constexpr double roundTripRatioBound = 4;
// What the machine's swings add to a round trip of a few milliseconds, besides the ratio.
constexpr double roundTripSlackMs = 5;
// Calls whose typical round trip is compared.
constexpr int comparedRoundTrips = 15;

// How many of the texts a peer received so far are answers, but for the one to the excluded request.
int answersIn(ScriptedPeer& peer, int excludedId)
{
    int count = 0;
    for (const QJsonObject& text : peer.texts())
        count += text.contains(QStringLiteral("id")) && text.value(QStringLiteral("id")).toInt() != excludedId;
    return count;
}

// The service's children that run as the user and are not among the known ones.
QList<qint64> newChildrenOf(uid_t userId, const QList<qint64>& known)
{
    QList<qint64> found;
    for (const qint64 child : ProcessTable::childProcessIds(TestServiceProgram::runningProcessId())) {
        if (!known.contains(child) && ProcessTable::userId(child) == qint64(userId))
            found.append(child);
    }
    return found;
}

// The highest descriptor the process holds open; -1 when its table cannot be read.
int highestDescriptor(qint64 processId)
{
    int highest = -1;
    const QDir open(QStringLiteral("/proc/%1/fd").arg(processId));
    for (const QString& name : open.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        highest = std::max(highest, name.toInt());
    return highest;
}

// How many descriptors the process's table has room for, as the kernel made it; -1 when it does not tell.
int descriptorRoom(qint64 processId)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(processId));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray field = "FDSize:";
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().toInt();
    }
    return -1;
}

// The descriptors a process's table has room for as the kernel first makes it (a bit per descriptor in a word).
constexpr int smallestDescriptorRoom = 64;

// The times the file of that name was put in place in the watched folder since the last look; -1 when the
// kernel lost count.
int replacementsOf(int watcher, const QString& fileName)
{
    int count = 0;
    alignas(inotify_event) char events[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(watcher, events, sizeof events);
        if (length <= 0)
            return count;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & IN_Q_OVERFLOW)
                return -1;
            if ((event->mask & IN_MOVED_TO) && event->len > 0 && QFile::decodeName(event->name) == fileName)
                ++count;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

}
Q_DECLARE_METATYPE(Notice::Kind)
Q_DECLARE_METATYPE(Hang)

// The process service of the running launcher service: the trees it starts and follows, what its clients
// hear of them, what it keeps over a restart, and the starts it refuses.
class tst_ProcessService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void followsATreeForEveryClient_data();
    void followsATreeForEveryClient();
    void holdsAnEndForAClientThatConnectsLater();
    void answersWithTheTreeAsItIsNow();
    void takesUpTreesAfterARestart_data();
    void takesUpTreesAfterARestart();
    void answersAFailedTrackingWithOneError();
    void writesTheRemovedFileAgainOnTheNextChange();
    void restartsAGamesLauncher_data();
    void restartsAGamesLauncher();
    void keepsEachUsersTreesToThatUser();
    void holdsAnEndForItsOwnerOnly();
    void boundsTheProcessesOneUserFollows();
    void keepsAUsersHangingStartsFromHoldingOthers_data();
    void keepsAUsersHangingStartsFromHoldingOthers();
    void writesTheTreesOfAForkingLoopNowAndThen();
    void takesUpATreeAnsweredJustBeforeTheServiceWasKilled();
    void servesAgainAtOnceWhenKilledBesideAHangingStart_data();
    void servesAgainAtOnceWhenKilledBesideAHangingStart();
    void refusesTheStartsOfAUserWhoseStartsHang();

private:
    // Starts a peer of the user (as the user's client talks to the service); false when it did not come up.
    bool startPeer(ScriptedPeer& peer, const char* user);
    // The user's peer starts the treeprobe copy that the users can run with the plan; its answer.
    QJsonObject startTreeAs(ScriptedPeer& peer, int id, const QString& plan);
    // The parameters of a start of that copy (or of the program given) with the plan in the working folder.
    QJsonArray startParameters(const QString& plan, const QString& folder, const QString& program = QString()) const;
    // Mounts a file system on a new folder of the test's for the test user, which answers the kernel's first request
    // only: a start in that folder hangs in the kernel for good, also when killed. Empty when mounted, else why not;
    // childrenBefore gets the service's children of that moment.
    QString mountHangingFolder(SilentFuseMount& mount, QList<qint64>* childrenBefore);

    void startService();
    void killService();
    // The victim's round trips over that many calls, one after the other on its connection, in milliseconds; none
    // when one went unanswered.
    static std::vector<double> roundTripsMs(ScriptedPeer& victim, int* id, int calls);
    // The longest of them, in whole milliseconds; the largest number when one went unanswered.
    static qint64 longestRoundTrip(ScriptedPeer& victim, int* id, int calls = 1);
    // Their median; -1 when one went unanswered.
    static double typicalRoundTripMs(ScriptedPeer& victim, int* id, int calls);

    QTemporaryDir m_folder;
    std::unique_ptr<TreeProbe::Holds> m_holds;
    const TestSigning m_signing { QDir::tempPath() };
    const QString m_service = QDir::temp().filePath(QStringLiteral("zerkan/zkservice"));
    const QString m_peer = QDir::temp().filePath(QStringLiteral("peers/servicePeer"));
    const QString m_scriptPeer = QDir::temp().filePath(QStringLiteral("peers/scriptPeer"));
    int m_runs = 0;
};

void tst_ProcessService::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("The service runs as root only");
    QVERIFY(m_folder.isValid());
    QVERIFY(QFile::setPermissions(m_folder.path(), QFile::Permissions(0x7755)));
    m_holds = std::make_unique<TreeProbe::Holds>(m_folder.filePath(QStringLiteral("holds")));
    QVERIFY(m_signing.makeTrustedPublisher());
    // The service serves only signed peers: this test is one, as the client is.
    QVERIFY(m_signing.signAsPublisher(QCoreApplication::applicationFilePath()));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtPeer(), m_peer));
    QVERIFY(m_signing.signAsPublisher(m_peer));
    QVERIFY(TestServiceProgram::place(ScriptedPeer::builtProgram(), m_scriptPeer));
    QVERIFY(m_signing.signAsPublisher(m_scriptPeer));
    // Where the test users can run it.
    QVERIFY(TestServiceProgram::place(TreeProbe::programPath(), m_folder.filePath(QStringLiteral("treeprobe"))));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), m_service));
    QVERIFY(m_signing.signAsPublisher(m_service));
    QCOMPARE(TestServiceProgram::run(m_service, { "-install" }).exitCode, 0);
    startService();
}

void tst_ProcessService::cleanupTestCase()
{
    if (::geteuid() != 0)
        return;
    QCOMPARE(TestServiceProgram::run(m_service, { "-uninstall" }).exitCode, 0);
}

void tst_ProcessService::init()
{
    if (TestServiceProgram::runningProcessId() == 0)
        startService();
}

void tst_ProcessService::startService()
{
    QCOMPARE(TestServiceProgram::run(m_service, {}).exitCode, 0);
    QTRY_VERIFY(TestServiceProgram::runningProcessId() > 0);
}

void tst_ProcessService::killService()
{
    TestServiceProgram::killRunning();
    QTRY_COMPARE(TestServiceProgram::runningProcessId(), 0);
}

void tst_ProcessService::followsATreeForEveryClient_data()
{
    TreeCases::addColumns();
    TreeCases::addRows();
}

void tst_ProcessService::followsATreeForEveryClient()
{
    QFETCH(QString, plan);
    QFETCH(QStringList, holds);
    QFETCH(int, liveWhenHeld);
    QFETCH(bool, rootLivesWhenHeld);
    QFETCH(int, processes);
    QFETCH(int, exitCode);
    QFETCH(bool, needsKernelEvents);
    // The service, root in this namespace with this environment, follows processes as this process would.
    if (needsKernelEvents && !ProcessEventSource::kernelEventsAvailable())
        QSKIP("The service follows processes by scanning /proc here, which cannot follow a double fork");
    ServiceClient starter;
    ServiceClient listener;
    QVERIFY(starter.connectToService());
    QVERIFY(listener.connectToService());
    QVERIFY(m_holds->make(holds));

    const qint64 root = starter.startTree(plan, m_holds->folder());
    QVERIFY(root > 0);
    if (!holds.isEmpty()) {
        // Held once every process of the tree has started and those that do not wait on a hold have ended: a
        // chain of launchers passes through moments with as many members, before the last one has started. One
        // answer is judged at a time, as the tree moves between two questions.
        QStringList chain;
        const auto held = [&] {
            chain = starter.chain(root);
            const auto starts = starter.of(root);
            const auto started = std::count_if(
                starts.cbegin(), starts.cend(), [](const Notice& notice) { return notice.kind == Notice::Started; });
            return started == processes && chain.size() == liveWhenHeld
                && chain.contains(QString::number(root)) == rootLivesWhenHeld;
        };
        bool wasHeld = false;
        QTRY_VERIFY2_WITH_TIMEOUT(wasHeld || (wasHeld = held()), qPrintable(chain.join(',')), treeTimeoutMs);
        for (const QString& hold : holds)
            QVERIFY(m_holds->release(hold));
    }
    QTRY_VERIFY_WITH_TIMEOUT(starter.endsOf(root) == 1 && listener.endsOf(root) == 1, treeTimeoutMs);

    // Both clients heard the same, in this order: the start of the root (named after its program), a start and an
    // end for every process of the tree, the end of the tree with its exit code last.
    const QList<Notice> notices = starter.of(root);
    QCOMPARE(listener.of(root), notices);
    QVERIFY(notices.first() == (Notice { Notice::Started, root, root, QStringLiteral("treeprobe") }));
    QVERIFY(notices.last() == (Notice { Notice::ChainTerminated, root, root, exitCode }));
    QList<qint64> started;
    for (const Notice& notice : notices) {
        if (notice.kind == Notice::Started)
            started.append(notice.process);
    }
    QCOMPARE(started.size(), processes);
    QCOMPARE(notices.size(), 2 * processes + 1);
    for (const qint64 process : qAsConst(started)) {
        const auto isEnd = [process](const Notice& notice) {
            return notice.kind == Notice::Terminated && notice.process == process;
        };
        const auto end = std::find_if(notices.cbegin(), notices.cend(), isEnd);
        QVERIFY(end != notices.cend());
        QVERIFY(std::count_if(notices.cbegin(), notices.cend(), isEnd) == 1);
        const auto start = std::find_if(notices.cbegin(), notices.cend(), [process](const Notice& notice) {
            return notice.kind == Notice::Started && notice.process == process;
        });
        QVERIFY(start < end);
    }
    // A tree that ended is no longer known.
    verifyError(starter.call(QStringLiteral("getCurrentProcessChain"), { root }),
        1,
        QStringLiteral("Exception occurred: No tracked process with root process ID %1").arg(root));
}

// A game's process asks its client right after it started, and the client asks the service whether the process
// belongs to the game: the answer holds the processes that run at that moment, whether or not their starts have
// reached the tracking yet.
void tst_ProcessService::answersWithTheTreeAsItIsNow()
{
    ServiceClient starter;
    QVERIFY(starter.connectToService());
    for (int round = 0; round < 5; ++round) {
        const QStringList holds { "now0", "now1", "now2", "nowroot" };
        QVERIFY(m_holds->make(holds));
        const qint64 root = starter.startTree(QStringLiteral("spawn 3 [ hold now%i ] hold nowroot"), m_holds->folder());
        QVERIFY(root > 0);
        QList<qint64> children;
        QVERIFY(QTest::qWaitFor(
            [&] {
                children = ProcessTable::childProcessIds(root);
                return children.size() == 3;
            },
            treeTimeoutMs));
        const QStringList chain = starter.chain(root);
        for (const qint64 child : qAsConst(children))
            QVERIFY2(chain.contains(QString::number(child)), qPrintable(chain.join(' ')));
        for (const QString& hold : holds)
            QVERIFY(m_holds->release(hold));
        QTRY_VERIFY_WITH_TIMEOUT(starter.endsOf(root) == 1, treeTimeoutMs);
    }
}

void tst_ProcessService::holdsAnEndForAClientThatConnectsLater()
{
    QVERIFY(m_holds->make(QStringLiteral("later")));
    auto starter = std::make_unique<ServiceClient>();
    QVERIFY(starter->connectToService());
    const qint64 root = starter->startTree(QStringLiteral("hold later exit 6"), m_holds->folder());
    QVERIFY(root > 0);
    QVERIFY(recordedRoots().contains(root));
    starter.reset();

    // The tree ends while no client is connected: the service forgets its record.
    QVERIFY(m_holds->release(QStringLiteral("later")));
    QTRY_VERIFY_WITH_TIMEOUT(!recordedRoots().contains(root), treeTimeoutMs);

    ServiceClient later;
    QVERIFY(later.connectToService());
    QCOMPARE(later.endsOf(root), 0);
    QCOMPARE(later.call(QStringLiteral("notifyClientAboutProcessChainTermination")).type(), JsonRpcMessage::Response);
    QTRY_COMPARE(later.endsOf(root), 1);
    QVERIFY(later.of(root).last() == (Notice { Notice::ChainTerminated, root, root, 6 }));
    // Delivered once.
    later.call(QStringLiteral("notifyClientAboutProcessChainTermination"));
    later.call(QStringLiteral("getCurrentProcessChain"), { root });
    QCOMPARE(later.endsOf(root), 1);
}

void tst_ProcessService::takesUpTreesAfterARestart_data()
{
    QTest::addColumn<QString>("plan");
    // The path the program is started by, in the test's folder: the program itself, or a path through a symbolic
    // link ("linked" leads to the folder, "game" to the program).
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("rootRunsAtRestart");
    QTest::addColumn<bool>("endsWhileAway");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("a tree that runs on") << "hold away exit 4"
                                         << "treeprobe" << true << false << 4;
    QTest::newRow("a tree whose root ended") << "spawn 1 [ hold away exit 5 ] exit 0"
                                             << "treeprobe" << false << false << 5;
    // Its end was not seen: it is reported as an end without failure.
    QTest::newRow("a tree that ended meanwhile") << "hold away exit 7"
                                                 << "treeprobe" << true << true << 0;
    QTest::newRow("started through a linked folder") << "hold away exit 4"
                                                     << "linked/treeprobe" << true << false << 4;
    QTest::newRow("started through a link to the program") << "hold away exit 4"
                                                           << "game" << true << false << 4;
}

void tst_ProcessService::takesUpTreesAfterARestart()
{
    QFETCH(QString, plan);
    QFETCH(QString, program);
    QFETCH(bool, rootRunsAtRestart);
    QFETCH(bool, endsWhileAway);
    QFETCH(int, exitCode);
    QVERIFY(m_holds->make(QStringLiteral("away")));
    const QString linkedFolder = m_folder.filePath(QStringLiteral("linked"));
    const QString linkedProgram = m_folder.filePath(QStringLiteral("game"));
    if (!QFileInfo(linkedFolder).isSymLink())
        QVERIFY(QFile::link(m_folder.path(), linkedFolder));
    if (!QFileInfo(linkedProgram).isSymLink())
        QVERIFY(QFile::link(m_folder.filePath(QStringLiteral("treeprobe")), linkedProgram));
    qint64 root = 0;
    {
        ServiceClient starter;
        QVERIFY(starter.connectToService());
        root = starter.startTree(plan, m_holds->folder(), m_folder.filePath(program));
        QVERIFY(root > 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            starter.chain(root).size() == 1 && starter.chain(root).contains(QString::number(root)) == rootRunsAtRestart,
            treeTimeoutMs);
    }
    killService();
    if (endsWhileAway) {
        QVERIFY(m_holds->release(QStringLiteral("away")));
        QTRY_VERIFY(isGone(root));
    }
    startService();

    ServiceClient client;
    QVERIFY(client.connectToService());
    if (endsWhileAway) {
        QVERIFY(client.chain(root).isEmpty());
        client.call(QStringLiteral("notifyClientAboutProcessChainTermination"));
        QTRY_COMPARE(client.endsOf(root), 1);
    } else {
        const QStringList chain = client.chain(root);
        QCOMPARE(chain.size(), 1);
        QCOMPARE(chain.contains(QString::number(root)), rootRunsAtRestart);
        // No end is held for a tree that runs.
        client.call(QStringLiteral("notifyClientAboutProcessChainTermination"));
        client.call(QStringLiteral("getCurrentProcessChain"), { root });
        QCOMPARE(client.endsOf(root), 0);
        QVERIFY(m_holds->release(QStringLiteral("away")));
        QTRY_COMPARE_WITH_TIMEOUT(client.endsOf(root), 1, treeTimeoutMs);
        // After a restart the tree's processes are no longer the service's children: only the kernel's events
        // tell how they ended, the scan of /proc sees them gone (an end without failure) unless it meets them
        // before their new parent collected them.
        if (!ProcessEventSource::kernelEventsAvailable()
            && client.of(root).last() == (Notice { Notice::ChainTerminated, root, root, 0 }))
            exitCode = 0;
    }
    QVERIFY(client.of(root).last() == (Notice { Notice::ChainTerminated, root, root, exitCode }));
    // Once only.
    client.call(QStringLiteral("notifyClientAboutProcessChainTermination"));
    client.call(QStringLiteral("getCurrentProcessChain"), { root });
    QCOMPARE(client.endsOf(root), 1);
}

void tst_ProcessService::answersAFailedTrackingWithOneError()
{
    if (UnprivilegedUser::userId() < 0)
        QSKIP("Needs the unprivileged test account");
    // A state folder that another user may change: the service writes nothing there.
    const QString folder = StatePaths::systemStateDir();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(UnprivilegedUser::give(folder));
    QVERIFY(m_holds->make(QStringLiteral("untracked")));
    ServiceClient client;
    QVERIFY(client.connectToService());
    const JsonRpcMessage reply = client.call(QStringLiteral("startProcess"),
        { TreeProbe::programPath(),
            QJsonArray::fromStringList(TreeProbe::plan(QStringLiteral("hold untracked exit 0"))),
            m_holds->folder(),
            QJsonObject() });
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), 0, 0), 0);
    const QString path = ZKService::SavedProcessesHandler::filePath();
    verifyError(reply, 1, QStringLiteral("Exception occurred: Cannot access file ") + path);
    QCOMPARE(reply.errorData().toObject().value(QStringLiteral("type")).toString(),
        QStringLiteral("Exceptions::IO::File::Missing"));
    QCOMPARE(reply.errorData().toObject().value(QStringLiteral("file")).toString(), path);
    // Where the service threw is no business of the client: the file above is the one the error is about.
    for (const QString& key : { QStringLiteral("function"), QStringLiteral("line"), QStringLiteral("stacktrace") })
        QVERIFY2(!reply.errorData().toObject().contains(key), qPrintable(key));
    QVERIFY(m_holds->release(QStringLiteral("untracked")));

    // Nothing of it was kept or told, and the service goes on.
    const qint64 root = client.startTree(QStringLiteral("exit 0"), m_holds->folder());
    QVERIFY(root > 0);
    QTRY_COMPARE(client.endsOf(root), 1);
    QCOMPARE(client.notices.size(), 3);
    QVERIFY(client.notices.first() == (Notice { Notice::Started, root, root, QStringLiteral("treeprobe") }));
}

void tst_ProcessService::writesTheRemovedFileAgainOnTheNextChange()
{
    QVERIFY(m_holds->make({ "kept", "ending" }));
    ServiceClient client;
    QVERIFY(client.connectToService());
    const qint64 kept = client.startTree(QStringLiteral("hold kept exit 0"), m_holds->folder());
    const qint64 ending = client.startTree(QStringLiteral("hold ending exit 0"), m_holds->folder());
    QVERIFY(kept > 0 && ending > 0);
    QCOMPARE(recordedRoots(), QList<qint64>({ std::min(kept, ending), std::max(kept, ending) }));

    for (int round = 0; round < 2; ++round) {
        const JsonRpcMessage reply = client.call(QStringLiteral("removeTrackedProcessesFile"));
        QCOMPARE(reply.type(), JsonRpcMessage::Response);
        QVERIFY(reply.result().isNull());
        QVERIFY(!QFileInfo::exists(ZKService::SavedProcessesHandler::filePath()));
    }
    // The end of one tree writes the file again, with the tree that is still followed.
    QVERIFY(m_holds->release(QStringLiteral("ending")));
    QTRY_COMPARE_WITH_TIMEOUT(client.endsOf(ending), 1, treeTimeoutMs);
    QTRY_COMPARE(recordedRoots(), QList<qint64> { kept });
    QVERIFY(m_holds->release(QStringLiteral("kept")));
    QTRY_COMPARE_WITH_TIMEOUT(client.endsOf(kept), 1, treeTimeoutMs);
}

void tst_ProcessService::restartsAGamesLauncher_data()
{
    // Where the launcher lies below the game folder, what "qln.ini" holds, the uninstall entry of the game,
    // whether the service started the launcher, the params it sends; the answer.
    QTest::addColumn<QString>("below");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("startedByTheService");
    QTest::addColumn<QString>("params");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QString settings = QStringLiteral("[QLN]\ngameUuid=5a1e0c2e\nlocale=de-DE\n");
    const QString notFound = QStringLiteral("File or game not found");
    const QString invalid = QStringLiteral("Invalid game id was supplied");
    QTest::newRow("restarted from its game folder")
        << "" << settings << "{5a1e0c2e_de-DE}" << true << "-a -b" << 0 << QString();
    QTest::newRow("found by the game's id alone") << "" << settings << "{5a1e0c2e}" << true << "-a" << 0 << QString();
    QTest::newRow("asking again after its restart")
        << "" << settings << "{5a1e0c2e_de-DE}" << true << "-x --qlnrestarting" << 4 << invalid;
    QTest::newRow("without its settings") << ""
                                          << ""
                                          << "{5a1e0c2e_de-DE}" << true << "-a" << 4 << invalid;
    QTest::newRow("a game that is not installed") << "" << settings << "{0ther}" << true << "-a" << 2 << notFound;
    QTest::newRow("in a folder below the game's")
        << "bin" << settings << "{5a1e0c2e_de-DE}" << true << "-a" << 1
        << "Exception occurred: Preventing start of qln executable as its not in the folder the game is installed.";
    QTest::newRow("not started by the service")
        << "" << settings << "{5a1e0c2e_de-DE}" << false << "-a" << 1
        << "Exception occurred: Preventing restart of a program the service did not start.";
}

void tst_ProcessService::restartsAGamesLauncher()
{
    QFETCH(QString, below);
    QFETCH(QString, settings);
    QFETCH(QString, entry);
    QFETCH(bool, startedByTheService);
    QFETCH(QString, params);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QString game = m_folder.filePath(QStringLiteral("game%1").arg(++m_runs));
    const QString folder = below.isEmpty() ? game : game + QLatin1Char('/') + below;
    const QString launcher = folder + QStringLiteral("/qlnlauncher");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/qlnlauncher"), launcher));
    QVERIFY(m_signing.signAsPublisher(launcher));
    if (!settings.isEmpty()) {
        QFile file(folder + QStringLiteral("/qln.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(settings.toUtf8()) > 0);
    }
    const WinRegistry::RootKey machine = WinRegistry::rootKeyFromName(RegistryStore::localMachineRoot);
    const QString uninstall = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
    QCOMPARE(WinRegistry::writeRegistryKey(machine, uninstall + entry, QStringLiteral("InstallLocation"), game), 0);

    const QStringList arguments = { LocalServerAddress::serviceServer(), params };
    ServiceClient client;
    QVERIFY(client.connectToService());
    qint64 root = 0;
    if (startedByTheService) {
        const JsonRpcMessage reply = client.call(
            QStringLiteral("startProcess"), { launcher, QJsonArray::fromStringList(arguments), folder, QJsonObject() });
        root = reply.result().toVariant().toLongLong();
        QVERIFY(root > 0);
    } else {
        QProcess::startDetached(launcher, arguments, folder);
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + QStringLiteral("/reply")), treeTimeoutMs);
    QFile replyFile(folder + QStringLiteral("/reply"));
    QVERIFY(replyFile.open(QIODevice::ReadOnly));
    const JsonRpcMessage reply = JsonRpcMessage::fromObject(QJsonDocument::fromJson(replyFile.readAll()).object());
    QCOMPARE(WinRegistry::deleteRegistryKey(machine, uninstall + entry), 0);
    if (code != 0) {
        verifyError(reply, code, message);
        QVERIFY(!QFile::exists(folder + QStringLiteral("/restarted")));
        return;
    }
    QCOMPARE(reply.type(), JsonRpcMessage::Response);
    // It carries on the launcher's tree: the tree ends with it.
    QTRY_COMPARE_WITH_TIMEOUT(client.endsOf(root), 1, treeTimeoutMs);
    QFile restarted(folder + QStringLiteral("/restarted"));
    QVERIFY(restarted.open(QIODevice::ReadOnly));
    // As root, with the params split into arguments and the marker last.
    const QStringList report = QString::fromUtf8(restarted.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(report,
        QStringList({ QStringLiteral("0,0,0") }) + params.split(QLatin1Char(' ')) + QStringList { "--qlnrestarting" });
    int started = 0;
    for (const Notice& notice : client.of(root))
        started += notice.kind == Notice::Started;
    QCOMPARE(started, 2);
}

bool tst_ProcessService::startPeer(ScriptedPeer& peer, const char* user)
{
    const QStringList prefix = TestServiceProgram::asUser(user);
    return !prefix.isEmpty() && peer.start(m_scriptPeer, LocalServerAddress::serviceServer(), prefix);
}

QJsonObject tst_ProcessService::startTreeAs(ScriptedPeer& peer, int id, const QString& plan)
{
    peer.call(id, QStringLiteral("ProcessService.startProcess"), startParameters(plan, m_holds->folder()));
    return peer.reply(id);
}

QJsonArray tst_ProcessService::startParameters(const QString& plan, const QString& folder, const QString& program) const
{
    return { program.isEmpty() ? m_folder.filePath(QStringLiteral("treeprobe")) : program,
        QJsonArray::fromStringList(TreeProbe::plan(plan)),
        folder,
        QJsonObject() };
}

QString tst_ProcessService::mountHangingFolder(SilentFuseMount& mount, QList<qint64>* childrenBefore)
{
    *childrenBefore = ProcessTable::childProcessIds(TestServiceProgram::runningProcessId());
    return mount.mount(m_folder.filePath(QStringLiteral("hanging%1").arg(++m_runs)),
        uid_t(TestServiceProgram::testUserId()),
        gid_t(UnprivilegedUser::groupId()),
        SilentFuseMount::Answers::FirstOnly);
}

void tst_ProcessService::keepsEachUsersTreesToThatUser()
{
    ScriptedPeer owner;
    ScriptedPeer other;
    if (!startPeer(owner, TestServiceProgram::testUser) || !startPeer(other, TestServiceProgram::secondTestUser))
        QSKIP("Needs setpriv and the users zktest and zktest2");
    ServiceClient root;
    QVERIFY(root.connectToService());
    // Connected before the tree starts, so that it would hear of it if anybody else did.
    other.call(1, QStringLiteral("ProcessService.notifyClientAboutProcessChainTermination"), QJsonArray());
    QVERIFY(!other.reply(1).isEmpty());
    QVERIFY(m_holds->make(QStringLiteral("owned")));
    const qint64 tree
        = startTreeAs(owner, 1, QStringLiteral("hold owned exit 3")).value("result").toVariant().toLongLong();
    QVERIFY(tree > 0);

    // Only its owner can see it; to anybody else it is no tree at all.
    owner.call(2, QStringLiteral("ProcessService.getCurrentProcessChain"), QJsonArray { tree });
    QCOMPARE(owner.reply(2).value("result").toArray(), QJsonArray { QString::number(tree) });
    other.call(2, QStringLiteral("ProcessService.getCurrentProcessChain"), QJsonArray { tree });
    QCOMPARE(other.reply(2).value("error").toObject().value("message").toString(),
        QStringLiteral("Exception occurred: No tracked process with root process ID %1").arg(tree));
    QVERIFY(root.chain(tree).isEmpty());

    // Removing the shared file removes the caller's own trees from it.
    other.call(3, QStringLiteral("ProcessService.removeTrackedProcessesFile"), QJsonArray());
    QVERIFY(other.reply(3).contains("result"));
    QCOMPARE(root.call(QStringLiteral("removeTrackedProcessesFile")).type(), JsonRpcMessage::Response);
    QVERIFY(recordedRoots().contains(tree));
    owner.call(3, QStringLiteral("ProcessService.removeTrackedProcessesFile"), QJsonArray());
    QVERIFY(owner.reply(3).contains("result"));
    QVERIFY(!recordedRoots().contains(tree));

    QVERIFY(m_holds->release(QStringLiteral("owned")));
    QTRY_COMPARE_WITH_TIMEOUT(owner.notificationsAbout(tree).size(), 3, treeTimeoutMs);
    QCOMPARE(owner.notificationsAbout(tree).last().value("method").toString(),
        QStringLiteral("ProcessNotificationService.processChainTerminated"));
    // Whatever the others were told came before their answers.
    other.call(4, QStringLiteral("ProcessService.getCurrentProcessChain"), QJsonArray { tree });
    QVERIFY(!other.reply(4).isEmpty());
    root.chain(tree);
    QVERIFY(other.notificationsAbout(tree).isEmpty());
    QVERIFY(root.of(tree).isEmpty());
}

void tst_ProcessService::holdsAnEndForItsOwnerOnly()
{
    qint64 tree = 0;
    QVERIFY(m_holds->make(QStringLiteral("unheard")));
    {
        ScriptedPeer owner;
        if (!startPeer(owner, TestServiceProgram::testUser))
            QSKIP("Needs setpriv and the users zktest and zktest2");
        tree = startTreeAs(owner, 1, QStringLiteral("hold unheard exit 4")).value("result").toVariant().toLongLong();
        QVERIFY(tree > 0);
    }
    // The tree ends while its owner has no client: its end waits for the owner's next.
    QVERIFY(m_holds->release(QStringLiteral("unheard")));
    QTRY_VERIFY_WITH_TIMEOUT(!recordedRoots().contains(tree), treeTimeoutMs);

    ScriptedPeer other;
    if (!startPeer(other, TestServiceProgram::secondTestUser))
        QSKIP("Needs setpriv and the users zktest and zktest2");
    other.call(1, QStringLiteral("ProcessService.notifyClientAboutProcessChainTermination"), QJsonArray());
    QVERIFY(!other.reply(1).isEmpty());
    ServiceClient root;
    QVERIFY(root.connectToService());
    QCOMPARE(root.call(QStringLiteral("notifyClientAboutProcessChainTermination")).type(), JsonRpcMessage::Response);
    root.chain(tree);
    QVERIFY(other.notificationsAbout(tree).isEmpty());
    QVERIFY(root.of(tree).isEmpty());

    ScriptedPeer owner;
    QVERIFY(startPeer(owner, TestServiceProgram::testUser));
    owner.call(1, QStringLiteral("ProcessService.notifyClientAboutProcessChainTermination"), QJsonArray());
    QTRY_COMPARE(owner.notificationsAbout(tree).size(), 1);
    QCOMPARE(owner.notificationsAbout(tree).first().value("params").toArray(), (QJsonArray { tree, 4 }));
}

void tst_ProcessService::boundsTheProcessesOneUserFollows()
{
    ScriptedPeer owner;
    ScriptedPeer other;
    if (!startPeer(owner, TestServiceProgram::testUser) || !startPeer(other, TestServiceProgram::secondTestUser))
        QSKIP("Needs setpriv and the users zktest and zktest2");
    constexpr int bound = ZKService::ProcessService::maximumTrackedProcessesPerUser;
    QVERIFY(m_holds->make(QStringLiteral("many")));
    const qint64 tree = startTreeAs(owner, 1, QStringLiteral("spawn %1 [ hold many ] hold many").arg(bound + 50))
                            .value("result")
                            .toVariant()
                            .toLongLong();
    QVERIFY(tree > 0);
    const auto endTree = qScopeGuard([tree] { ::kill(pid_t(-tree), SIGKILL); });
    const auto sessionSize = [tree] {
        int count = 0;
        for (const qint64 process : ProcessTable::processIds())
            count += ProcessTable::entry(process).sessionId == tree;
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(sessionSize(), bound + 51, treeTimeoutMs);
    int id = 1;
    const auto followed = [&owner, &id, tree] {
        owner.call(++id, QStringLiteral("ProcessService.getCurrentProcessChain"), QJsonArray { tree });
        return owner.reply(id).value("result").toArray().size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(followed(), bound, treeTimeoutMs);

    // The user starts nothing more; another user does.
    const QJsonObject refused = startTreeAs(owner, ++id, QStringLiteral("exit 0"));
    QCOMPARE(refused.value("error").toObject().value("message").toString(),
        QStringLiteral("Exception occurred: User %1 runs %2 followed processes already")
            .arg(TestServiceProgram::testUserId())
            .arg(bound));
    QVERIFY(startTreeAs(other, 1, QStringLiteral("exit 0")).value("result").toInt() > 0);
    QCOMPARE(followed(), bound);

    ::kill(pid_t(-tree), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(!owner.notificationsAbout(tree).isEmpty()
            && owner.notificationsAbout(tree).last().value("method").toString()
                == QStringLiteral("ProcessNotificationService.processChainTerminated"),
        treeTimeoutMs);
}

std::vector<double> tst_ProcessService::roundTripsMs(ScriptedPeer& victim, int* id, int calls)
{
    std::vector<double> times;
    for (int call = 0; call < calls; ++call) {
        QElapsedTimer roundTrip;
        roundTrip.start();
        // A question about a tree that is nobody's: the service answers it at once, from what it knows.
        victim.call(++*id, QStringLiteral("ProcessService.getCurrentProcessChain"), QJsonArray { 1 });
        if (victim.reply(*id, 120000).isEmpty())
            return {};
        times.push_back(double(roundTrip.nsecsElapsed()) / 1e6);
    }
    return times;
}

qint64 tst_ProcessService::longestRoundTrip(ScriptedPeer& victim, int* id, int calls)
{
    const std::vector<double> times = roundTripsMs(victim, id, calls);
    if (times.empty())
        return std::numeric_limits<qint64>::max();
    return qint64(std::ceil(*std::max_element(times.begin(), times.end())));
}

double tst_ProcessService::typicalRoundTripMs(ScriptedPeer& victim, int* id, int calls)
{
    std::vector<double> times = roundTripsMs(victim, id, calls);
    if (times.empty())
        return -1;
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

void tst_ProcessService::keepsAUsersHangingStartsFromHoldingOthers_data()
{
    QTest::addColumn<Hang>("hang");
    QTest::newRow("a program the user holds a lease on") << Hang::LeasedProgram;
    QTest::newRow("a working folder on a mount that never answers") << Hang::SilentMount;
}

// A start waits for its new process to come up, and the user who asks for it can make that take long: the
// service answers everybody else meanwhile, and the user's own starts wait their turn, up to a bound.
void tst_ProcessService::keepsAUsersHangingStartsFromHoldingOthers()
{
    QFETCH(Hang, hang);
    ScriptedPeer attacker;
    ScriptedPeer victim;
    if (!startPeer(attacker, TestServiceProgram::testUser) || !startPeer(victim, TestServiceProgram::secondTestUser))
        QSKIP("Needs setpriv and the users zktest and zktest2");
    const uid_t user = uid_t(TestServiceProgram::testUserId());
    int victimsId = 0;
    QVERIFY(longestRoundTrip(victim, &victimsId) < roundTripBoundMs);
    const double idle = typicalRoundTripMs(victim, &victimsId, comparedRoundTrips);
    QVERIFY(idle > 0);
    // A tree of the victim's that starts a process while the attacker's starts hang.
    const QString grow = QStringLiteral("grow%1").arg(m_runs + 1);
    const QString end = QStringLiteral("end%1").arg(m_runs + 1);
    QVERIFY(m_holds->make({ grow, end }));
    const qint64 victimsTree = startTreeAs(
        victim, ++victimsId, QStringLiteral("hold %1 spawn 1 [ hold %2 exit 0 ] waitall exit 0").arg(grow, end))
                                   .value("result")
                                   .toVariant()
                                   .toLongLong();
    QVERIFY(victimsTree > 0);
    // Whatever the test meets, the tree does not outlive it.
    const auto endVictimsTree = qScopeGuard([victimsTree] { ::kill(pid_t(-victimsTree), SIGKILL); });
    const auto victimsNewProcess = [&victim, victimsTree] {
        for (const QJsonObject& notice : victim.notificationsAbout(victimsTree)) {
            const QJsonArray parameters = notice.value("params").toArray();
            if (notice.value("method").toString() == QStringLiteral("ProcessNotificationService.processStarted")
                && parameters.at(1).toVariant().toLongLong() != victimsTree)
                return true;
        }
        return false;
    };

    QString program = m_folder.filePath(QStringLiteral("treeprobe"));
    QString folder = m_holds->folder();
    LeaseHolder lease;
    SilentFuseMount mount;
    if (hang == Hang::LeasedProgram) {
        if (LeaseHolder::breakTimeSeconds() < 20)
            QSKIP("The system breaks leases too soon to tell a wait from none");
        const QString leased = m_folder.filePath(QStringLiteral("leased%1").arg(++m_runs));
        program = leased + QStringLiteral("/treeprobe");
        QVERIFY(QDir().mkpath(leased) && UnprivilegedUser::give(leased));
        QVERIFY(QFile::copy(TreeProbe::programPath(), program) && UnprivilegedUser::give(program));
        const QString held = lease.hold(program, TestServiceProgram::asUser());
        QVERIFY2(held.isEmpty(), qPrintable(held));
    } else {
        folder = m_folder.filePath(QStringLiteral("silent%1").arg(++m_runs));
        const QString mounted = mount.mount(folder, user, gid_t(UnprivilegedUser::groupId()));
        if (!mounted.isEmpty())
            QSKIP(qPrintable(mounted));
    }

    // As many starts as one user may have waiting for their answers, and one more, as a client in a loop would
    // send them.
    const QList<qint64> children = ProcessTable::childProcessIds(TestServiceProgram::runningProcessId());
    constexpr int starts = JsonRpcLocalServer::defaultMaximumRequestsInFlightPerUser + 1;
    for (int start = 1; start <= starts; ++start) {
        attacker.call(start,
            QStringLiteral("ProcessService.startProcess"),
            QJsonArray { program,
                QJsonArray::fromStringList(TreeProbe::plan(QStringLiteral("exit 0"))),
                folder,
                QJsonObject() });
    }
    // The first one's process waits for what the user holds.
    QTRY_VERIFY_WITH_TIMEOUT(!newChildrenOf(user, children).isEmpty(), 30000);

    const qint64 longest = longestRoundTrip(victim, &victimsId, 5);
    const double typical = typicalRoundTripMs(victim, &victimsId, comparedRoundTrips);
    // Still waiting for what the user holds, every one of them: the victim's calls were made during the attack.
    const int answeredMeanwhile = answersIn(attacker, starts);
    QVERIFY2(answeredMeanwhile == 0, qPrintable(QString::number(answeredMeanwhile)));
    QVERIFY2(longest < roundTripBoundMs, qPrintable(QStringLiteral("%1 ms").arg(longest)));
    QVERIFY2(typical > 0 && typical <= idle * roundTripRatioBound + roundTripSlackMs,
        qPrintable(QStringLiteral("%1 ms during the attack, %2 ms before").arg(typical).arg(idle)));
    // The victim hears of its tree as it changes, not once the attacker's starts gave up.
    QVERIFY(m_holds->release(grow));
    QTRY_VERIFY_WITH_TIMEOUT(victimsNewProcess(), treeTimeoutMs);
    QCOMPARE(answersIn(attacker, starts), 0);
    QVERIFY(m_holds->release(end));
    // The one more was refused at once, clearly.
    const QJsonObject refusal = attacker.reply(starts).value("error").toObject();
    QCOMPARE(refusal.value("code").toInt(), int(JsonRpcMessage::BusyError));
    QCOMPARE(refusal.value("message").toString(), JsonRpcMessage::standardErrorMessage(JsonRpcMessage::BusyError));

    // Once the user lets go, every start is answered.
    lease.release();
    mount.unmount();
    for (int start = 1; start < starts; ++start)
        QVERIFY2(!attacker.reply(start, 120000).isEmpty(), qPrintable(QString::number(start)));
    QTRY_VERIFY_WITH_TIMEOUT(newChildrenOf(user, children).isEmpty(), treeTimeoutMs);
}

// A tree that starts and ends processes in a flood changes the tracked-process file as often: the service writes
// it now and then, off the thread that answers everybody.
void tst_ProcessService::writesTheTreesOfAForkingLoopNowAndThen()
{
    ScriptedPeer attacker;
    ScriptedPeer victim;
    if (!startPeer(attacker, TestServiceProgram::testUser) || !startPeer(victim, TestServiceProgram::secondTestUser))
        QSKIP("Needs setpriv and the users zktest and zktest2");
    int victimsId = 0;
    QVERIFY(longestRoundTrip(victim, &victimsId) < roundTripBoundMs);
    const QString fileName = QFileInfo(ZKService::SavedProcessesHandler::filePath()).fileName();
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watcher >= 0);
    const auto closeWatcher = qScopeGuard([watcher] { ::close(watcher); });
    QVERIFY(::inotify_add_watch(watcher,
                QFile::encodeName(QFileInfo(ZKService::SavedProcessesHandler::filePath()).absolutePath()).constData(),
                IN_MOVED_TO)
        >= 0);

    // Short processes, a hundred at a time, then the root waits.
    constexpr int rounds = 10;
    QString plan;
    for (int round = 0; round < rounds; ++round)
        plan += QStringLiteral("spawn 100 [ exit 0 ] waitall ");
    QVERIFY(m_holds->make(QStringLiteral("looped")));
    QElapsedTimer attack;
    attack.start();
    const qint64 tree = startTreeAs(attacker, 1, plan + QStringLiteral("hold looped exit 0"))
                            .value("result")
                            .toVariant()
                            .toLongLong();
    QVERIFY(tree > 0);
    int replacements = 0;
    qint64 longest = 0;
    while (!m_holds->tryRelease(QStringLiteral("looped"))) {
        QVERIFY2(attack.elapsed() < 120000, "the loop did not end");
        longest = std::max(longest, longestRoundTrip(victim, &victimsId));
        const int replaced = replacementsOf(watcher, fileName);
        QVERIFY(replaced >= 0);
        replacements += replaced;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!attacker.notificationsAbout(tree).isEmpty()
            && attacker.notificationsAbout(tree).last().value("method").toString()
                == QStringLiteral("ProcessNotificationService.processChainTerminated"),
        treeTimeoutMs);
    // Thousands of starts and ends; a few writes: one per interval, and one each for the start and the end.
    const int replaced = replacementsOf(watcher, fileName);
    QVERIFY(replaced >= 0);
    replacements += replaced;
    const qint64 elapsed = attack.elapsed();
    const qint64 allowed = elapsed / ZKService::ProcessService::trackedProcessesWriteIntervalMs + 4;
    QVERIFY2(replacements <= allowed, qPrintable(QStringLiteral("%1 writes in %2 ms").arg(replacements).arg(elapsed)));
    QVERIFY2(longest < roundTripBoundMs, qPrintable(QStringLiteral("%1 ms").arg(longest)));
}

// The service writes its file now and then, but a start is answered only once its tree is in it: killed right
// after, the service takes the tree up when it starts again.
void tst_ProcessService::takesUpATreeAnsweredJustBeforeTheServiceWasKilled()
{
    QVERIFY(m_holds->make(QStringLiteral("survives")));
    qint64 root = 0;
    {
        ServiceClient starter;
        QVERIFY(starter.connectToService());
        root = starter.startTree(QStringLiteral("spawn 50 [ exit 0 ] waitall hold survives exit 6"), m_holds->folder());
        QVERIFY(root > 0);
        killService();
    }
    startService();
    ServiceClient client;
    QVERIFY(client.connectToService());
    QVERIFY(client.chain(root).contains(QString::number(root)));
    QVERIFY(m_holds->release(QStringLiteral("survives")));
    QTRY_COMPARE_WITH_TIMEOUT(client.endsOf(root), 1, treeTimeoutMs);
}

void tst_ProcessService::servesAgainAtOnceWhenKilledBesideAHangingStart_data()
{
    // The requests the file system leaves unanswered, which serves the program; none: it answers nothing but the
    // kernel's first, and is the working folder.
    QTest::addColumn<QList<uint32_t>>("unanswered");
    QTest::addColumn<bool>("hangs");
    QTest::newRow("a working folder that never answers") << QList<uint32_t>() << true;
    // An execution closes nothing there: the program runs.
    QTest::newRow("a program that never answers a flush") << QList<uint32_t> { FUSE_FLUSH } << false;
    QTest::newRow("a program that never answers an open, a read or an attribute")
        << QList<uint32_t> { FUSE_OPEN, FUSE_READ, FUSE_GETATTR } << true;
}

// A start whose program or working folder lies on a file system of the user's that leaves requests unanswered may
// leave a process in the kernel that no signal ends, as long as the user's file system hangs. Another user is served
// meanwhile as ever. It holds nothing of the service's, and never held a copy of it: a service killed meanwhile
// starts again and serves at once, its lock and its socket its own.
void tst_ProcessService::servesAgainAtOnceWhenKilledBesideAHangingStart()
{
    QFETCH(QList<uint32_t>, unanswered);
    QFETCH(bool, hangs);
    ScriptedPeer attacker;
    ScriptedPeer victim;
    if (!startPeer(attacker, TestServiceProgram::testUser) || !startPeer(victim, TestServiceProgram::secondTestUser))
        QSKIP("Needs setpriv and the users zktest and zktest2");
    const uid_t user = uid_t(TestServiceProgram::testUserId());
    SilentFuseMount mount;
    QList<qint64> children;
    QString program;
    QString folder = m_holds->folder();
    QString mounted;
    if (unanswered.isEmpty()) {
        mounted = mountHangingFolder(mount, &children);
        folder = mount.folder();
    } else {
        QFile probe(TreeProbe::programPath());
        QVERIFY(probe.open(QIODevice::ReadOnly));
        children = ProcessTable::childProcessIds(TestServiceProgram::runningProcessId());
        mounted = mount.serve(m_folder.filePath(QStringLiteral("served%1").arg(++m_runs)),
            user,
            gid_t(UnprivilegedUser::groupId()),
            { { QStringLiteral("treeprobe"), probe.readAll() } },
            unanswered);
        program = mount.folder() + QStringLiteral("/treeprobe");
    }
    if (!mounted.isEmpty())
        QSKIP(qPrintable(mounted));

    // The service holds more descriptors than a process's table first has room for (if need be, connections of
    // both users: a service that has just started holds few, and one user may hold only so many).
    const qint64 service = TestServiceProgram::runningProcessId();
    ScriptedPeer* const holders[] = { &victim, &attacker };
    for (int round = 0; round < 6 && highestDescriptor(service) < smallestDescriptorRoom; ++round)
        QCOMPARE(holders[round % 2]->hold(8).second, 0);
    const int servicesHighest = highestDescriptor(service);
    QVERIFY2(servicesHighest >= smallestDescriptorRoom, qPrintable(QString::number(servicesHighest)));
    attacker.call(
        1, QStringLiteral("ProcessService.startProcess"), startParameters(QStringLiteral("exit 0"), folder, program));
    qint64 hanging = 0;
    if (hangs) {
        // The start's process, as the user, waits for the file system (the service's readers of the user's files
        // end).
        const auto waiting = [&] {
            for (const qint64 child : newChildrenOf(user, children)) {
                if (SilentFuseMount::waitsForAnAnswer(QString::number(child)))
                    hanging = child;
            }
            return hanging > 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(waiting(), treeTimeoutMs);
        // Its table has no room for the service's descriptors: the kernel never copied them into it.
        const int room = descriptorRoom(hanging);
        QVERIFY2(room > 0 && room <= servicesHighest,
            qPrintable(QStringLiteral("room for %1, the service's highest %2").arg(room).arg(servicesHighest)));
    } else {
        const QJsonObject reply = attacker.reply(1, treeTimeoutMs);
        QVERIFY2(reply.value("result").toInt() > 0, QJsonDocument(reply).toJson().constData());
    }
    int victimsId = 0;
    QVERIFY(longestRoundTrip(victim, &victimsId) < roundTripBoundMs);

    killService();
    QVERIFY(!hangs || !isGone(hanging));
    startService();
    QElapsedTimer serving;
    serving.start();
    ServiceClient client;
    QVERIFY(client.connectToService());
    QCOMPARE(client.call(QStringLiteral("notifyClientAboutProcessChainTermination")).type(), JsonRpcMessage::Response);
    QVERIFY2(serving.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms").arg(serving.elapsed())));
    QVERIFY(!hangs || !isGone(hanging));
}

// Each start of a user's that hangs in the kernel costs the service a process and a descriptor until the user's
// file system lets go: past a bound the user's starts are refused at once, with the reason, and everybody else's go
// on.
void tst_ProcessService::refusesTheStartsOfAUserWhoseStartsHang()
{
    ScriptedPeer attacker;
    ScriptedPeer other;
    if (!startPeer(attacker, TestServiceProgram::testUser) || !startPeer(other, TestServiceProgram::secondTestUser))
        QSKIP("Needs setpriv and the users zktest and zktest2");
    SilentFuseMount mount;
    QList<qint64> children;
    const QString mounted = mountHangingFolder(mount, &children);
    if (!mounted.isEmpty())
        QSKIP(qPrintable(mounted));
    const uid_t user = uid_t(TestServiceProgram::testUserId());
    const QString program = m_folder.filePath(QStringLiteral("treeprobe"));
    const QJsonArray start = startParameters(QStringLiteral("exit 0"), mount.folder());
    int id = 0;
    for (int hanging = 1; hanging <= SharedMemoryChild::maximumStuckPerUser; ++hanging) {
        attacker.call(++id, QStringLiteral("ProcessService.startProcess"), start);
        QCOMPARE(attacker.reply(id, 120000).value("error").toObject().value("message").toString(),
            QStringLiteral("Exception occurred: Could not start %1 as user: it did not come up in time, its file or "
                           "its working folder does not answer")
                .arg(program));
        QCOMPARE(newChildrenOf(user, children).size(), hanging);
    }

    attacker.call(++id, QStringLiteral("ProcessService.startProcess"), start);
    QCOMPARE(attacker.reply(id).value("error").toObject().value("message").toString(),
        QStringLiteral("Exception occurred: Refusing to start %1 for user %2: %3 of the user's earlier starts hang "
                       "where their files or working folders do not answer")
            .arg(program)
            .arg(user)
            .arg(SharedMemoryChild::maximumStuckPerUser));
    QCOMPARE(newChildrenOf(user, children).size(), SharedMemoryChild::maximumStuckPerUser);
    QVERIFY(startTreeAs(other, 1, QStringLiteral("exit 0")).value("result").toInt() > 0);

    // The user's file system lets go: so do the processes, and the user starts again.
    mount.unmount();
    QTRY_VERIFY_WITH_TIMEOUT(newChildrenOf(user, children).isEmpty(), treeTimeoutMs);
    QVERIFY(startTreeAs(attacker, ++id, QStringLiteral("exit 0")).value("result").toInt() > 0);
}

QTEST_GUILESS_MAIN(tst_ProcessService)
#include "tst_ProcessService.moc"
