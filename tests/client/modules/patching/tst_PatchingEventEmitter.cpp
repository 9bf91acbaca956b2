/*
 * Calls the operations of PatchingEventEmitter and compares the attributes of the events that
 * reach a test monitoring module. init() registers that module and the real file-system module and
 * prepares a game and a worker; the worker's state is what most of the events describe. The
 * emitter itself lives as long as the test object and is older than the modules, so it has to find
 * them when it sends. Key lists are compared in full, so an attribute too many fails a test just
 * as a missing one does.
 */
#include "client/modules/patching/PatchingEventEmitter.h"

#include "client/modules/foundation/fileSystem/FileSystemModule.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/online/monitoring/PathAnonymizer.h"
#include "client/modules/patching/workers/InstallationScriptExecutor.h"
#include "client/modules/patching/workers/PatchEntryExecutor.h"
#include "client/modules/patching/workers/Updater.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/client/modules/games/runningGame/TestMonitoringModule.h"
#include "tests/common/LogCapture.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using Modules::Patching::PatchEntryExecutor;
using Modules::Patching::PatchingEventEmitter;

namespace {

// A worker whose failure reason a test sets, as the workers set theirs before they report a failure.
class FailingExecutor : public PatchEntryExecutor
{
public:
    using PatchEntryExecutor::PatchEntryExecutor;
    using PatchEntryExecutor::setFailureReason;
};

using Send = std::function<void(PatchingEventEmitter&, const PatchEntryExecutor*)>;

// The key lists are the building blocks of the expected attributes: a row adds up the groups its
// event carries.
const QStringList executorKeys { "game_id", "game_locale", "build_id" };
const QStringList statisticsKeys { "average_speed", "time_required", "number_of_pause_clicked" };
const QStringList diskKeys { "free_disk_space_in_bytes" };

}

// Needed to use Send as a column of test data, which is stored by meta-type. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Send)

// The patching telemetry as the monitoring module receives it, with the real file-system module for the free
// space.
class tst_PatchingEventEmitter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void events_data();
    void events();
    void failureReasonOnlyWhenFailed_data();
    void failureReasonOnlyWhenFailed();
    void repairWithoutFailedFiles();
    void freeDiskSpace();
    void uninstallationFailedNamesTheFolderWithoutHome();
    void branchSwitched();
    void updateEvents_data();
    void updateEvents();
    void xdeltaFailed();
    void installationEvents_data();
    void installationEvents();
    void missingMonitoringIsLogged();

private:
    // Hands out an event's attributes provided that it was the sole event sent.
    QVariantMap onlyEvent(const QString& type) const;

    TestMonitoringModule* m_monitoring = nullptr;
    Modules::FileSystem::FileSystemModule* m_fileSystem = nullptr;
    std::unique_ptr<Game> m_game;
    std::unique_ptr<FailingExecutor> m_executor;
    PatchingEventEmitter m_emitter;
    // A real folder for the whole run, because the free space is looked up on the disk it lies on.
    QTemporaryDir m_folder;
};

void tst_PatchingEventEmitter::initTestCase()
{
    Logging::ensureInitialized();
    QVERIFY(m_folder.isValid());
}

// The worker gets the game, a build number and a folder, which the events read back; 130 is the
// number the tests expect as "build_id".
void tst_PatchingEventEmitter::init()
{
    QObject* registry = ModuleRegistry::instance().data();
    m_monitoring = new TestMonitoringModule(registry);
    m_fileSystem = new Modules::FileSystem::FileSystemModule(registry);
    m_game = std::make_unique<Game>();
    m_game->setPlatformGameId(QStringLiteral("0d8b5c3e-6f1a-4b7e-9c2d-3e4f5a6b7c8d"));
    m_game->setRegion(QStringLiteral("eu"));
    m_game->setInstallationDirectory(QDir(m_folder.path()));
    m_executor = std::make_unique<FailingExecutor>();
    m_executor->setGame(m_game.get());
    m_executor->setTargetBuildId(130);
    m_executor->setTargetDirectory(QDir(m_folder.path()));
}

// The worker goes before the game it refers to. Setting the module pointers to null matches the
// tests that delete a module early: deleting a null pointer does nothing, so no module is deleted
// twice.
void tst_PatchingEventEmitter::cleanup()
{
    m_executor.reset();
    m_game.reset();
    delete m_fileSystem;
    m_fileSystem = nullptr;
    delete m_monitoring;
    m_monitoring = nullptr;
}

// With no event, several events or one of another type, the result is a map with the single key
// "events" and the types received. A comparison of the attributes then fails and its message shows
// what was sent instead.
QVariantMap tst_PatchingEventEmitter::onlyEvent(const QString& type) const
{
    const QList<BaseEvent> events = m_monitoring->ofType(type);
    if (m_monitoring->events.size() != 1 || events.size() != 1)
        return QVariantMap { { "events", m_monitoring->types() } };
    return events.first().getAttributes();
}

void tst_PatchingEventEmitter::events_data()
{
    QTest::addColumn<Send>("send");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("keys");

    using E = PatchingEventEmitter;
    // Wraps a member function in a Send, so operations of the same signature fit into one data
    // column.
    const auto row = [](const char* name,
                         void (E::*operation)(const PatchEntryExecutor*),
                         const QString& type,
                         const QStringList& keys) {
        // The pointer is captured by value, because the test function calls the wrapper after this
        // data function has returned.
        QTest::newRow(name) << Send([operation](E& emitter, const PatchEntryExecutor* executor) {
            (emitter.*operation)(executor);
        }) << type << keys;
    };
    row("download started", &E::downloadStarted, "download_started", executorKeys + diskKeys);
    row("download completed", &E::downloadCompleted, "download_completed", executorKeys + statisticsKeys + diskKeys);
    row("download failed", &E::downloadFailed, "download_failed", executorKeys + statisticsKeys + diskKeys);
    row("download aborted", &E::downloadAborted, "download_aborted", executorKeys + statisticsKeys + diskKeys);
    row("repair started", &E::repairStarted, "repair_start", executorKeys + diskKeys);
    // A failed repair also counts the failed files; the other repair events do without that key.
    row("repair failed",
        &E::repairFailed,
        "repair_fail",
        executorKeys + statisticsKeys + diskKeys + QStringList { "num_files_failed" });
    row("repair aborted", &E::repairAborted, "repair_abort", executorKeys + statisticsKeys + diskKeys);
    row("repair completed", &E::repairCompleted, "repair_complete", executorKeys + statisticsKeys + diskKeys);
    // The uninstallation events leave out the free disk space, and the one for the start has no
    // statistics either.
    row("uninstallation started", &E::uninstallationStarted, "uninstallation_started", executorKeys);
    // The failure alone names the folder.
    row("uninstallation failed",
        &E::uninstallationFailed,
        "uninstallation_failed",
        executorKeys + statisticsKeys + QStringList { "game_path" });
    row("uninstallation completed",
        &E::uninstallationCompleted,
        "uninstallation_completed",
        executorKeys + statisticsKeys);
}

// The worker has no failure reason here, so a "reason" key would be one too many even for the
// failed events.
void tst_PatchingEventEmitter::events()
{
    QFETCH(Send, send);
    QFETCH(QString, type);
    QFETCH(QStringList, keys);

    send(m_emitter, m_executor.get());
    const QVariantMap attributes = onlyEvent(type);
    QStringList actual = attributes.keys();
    actual.sort();
    // The expected keys are joined from groups and have to be sorted before the lists can be
    // compared.
    keys.sort();
    QCOMPARE(actual, keys);
    QCOMPARE(attributes.value("game_id").toString(), m_game->platformGameId());
    QCOMPARE(attributes.value("game_locale").toString(), QStringLiteral("eu"));
    QCOMPARE(attributes.value("build_id").toInt(), 130);
    // A worker that was never paused still reports the count, as 0.
    if (attributes.contains("number_of_pause_clicked"))
        QCOMPARE(attributes.value("number_of_pause_clicked").toInt(), 0);
}

void tst_PatchingEventEmitter::failureReasonOnlyWhenFailed_data()
{
    QTest::addColumn<FailureReason::Reason>("reason");
    QTest::addColumn<QVariant>("expected");

    // A key that is absent from the map yields an invalid QVariant, which is what this row
    // expects: None is not sent as a text.
    QTest::newRow("none") << FailureReason::None << QVariant();
    QTest::newRow("patch entry failed") << FailureReason::PatchEntryFailed << QVariant("PatchEntryFailed");
    QTest::newRow("not enough space") << FailureReason::NotEnoughSpace << QVariant("NotEnoughSpace");
}

// The reason is set on the worker and not handed to the emitter, so the event has to read it from
// there.
void tst_PatchingEventEmitter::failureReasonOnlyWhenFailed()
{
    QFETCH(FailureReason::Reason, reason);
    QFETCH(QVariant, expected);

    m_executor->setFailureReason(reason);
    m_emitter.downloadFailed(m_executor.get());
    const QVariantMap attributes = onlyEvent("download_failed");
    QCOMPARE(attributes.value("reason"), expected);
    // No edge server was named: the cache headers are left out.
    QVERIFY(!attributes.contains("akamai-x-cache"));
    QVERIFY(!attributes.contains("akamai-x-cache-remote"));
}

// The count is present even at 0, whereas the key for the file that failed is left out when there
// is none.
void tst_PatchingEventEmitter::repairWithoutFailedFiles()
{
    m_emitter.repairFailed(m_executor.get());
    const QVariantMap attributes = onlyEvent("repair_fail");
    QCOMPARE(attributes.value("num_files_failed"), QVariant(0));
    QVERIFY(!attributes.contains("file_failed"));
}

// Telling the cases apart matters to whoever reads the numbers: without a game the result is
// NoGame, with a game but no file-system module it is LookupFailed, and otherwise the real space
// in bytes.
void tst_PatchingEventEmitter::freeDiskSpace()
{
    QCOMPARE(PatchingEventEmitter::freeDiskSpace(nullptr), qint64(PatchingEventEmitter::NoGame));
    const qint64 free = PatchingEventEmitter::freeDiskSpace(m_game.get());
    QVERIFY2(free > 0, qPrintable(QString::number(free)));

    // Without a file-system module the space cannot be looked up.
    delete m_fileSystem;
    // Cleared at once, since cleanup() deletes this pointer again.
    m_fileSystem = nullptr;
    QCOMPARE(PatchingEventEmitter::freeDiskSpace(m_game.get()), qint64(PatchingEventEmitter::LookupFailed));
    // The failed lookup does not hold back the event, which carries the error value in place of
    // the space.
    m_emitter.downloadStarted(m_executor.get());
    QCOMPARE(onlyEvent("download_started").value("free_disk_space_in_bytes"),
        QVariant(qint64(PatchingEventEmitter::LookupFailed)));
}

// The folder lies below the home directory and the event must not spell that part out: the path
// sent has to end in "HOME/Games/ZqGame". It doesn't have to exist, as just its name is used.
void tst_PatchingEventEmitter::uninstallationFailedNamesTheFolderWithoutHome()
{
    const QDir folder(QDir::homePath() + QStringLiteral("/Games/ZqGame"));
    m_executor->setTargetDirectory(folder);
    m_emitter.uninstallationFailed(m_executor.get());
    const QString path = onlyEvent("uninstallation_failed").value("game_path").toString();
    QCOMPARE(path, PathAnonymizer::anonymizePath(folder.absolutePath()));
    QVERIFY2(path.endsWith(QStringLiteral("HOME/Games/ZqGame")), qPrintable(path));
}

void tst_PatchingEventEmitter::branchSwitched()
{
    // The new branch is read from the game and the old one is passed in, so the game has to be
    // switched before the event is sent.
    m_game->setBranch(QStringLiteral("beta"));
    m_emitter.branchSwitched(m_game.get(), QStringLiteral("default"));
    const QVariantMap attributes = onlyEvent("branch_switched");
    // The whole map is compared: this event has no build number, statistics or disk space.
    QCOMPARE(attributes,
        (QVariantMap { { "game_id", m_game->platformGameId() },
            { "game_locale", "eu" },
            { "from", "default" },
            { "to", "beta" } }));
}

void tst_PatchingEventEmitter::missingMonitoringIsLogged()
{
    // Deleted before the capture begins, so that lines logged by the deletion are not among those
    // examined.
    delete m_monitoring;
    m_monitoring = nullptr;
    LogCapture::Attachment capture;
    m_emitter.branchSwitched(m_game.get(), QStringLiteral("default"));
    const QStringList lines = capture.linesWithLevel();
    // One matching line is enough, other lines may be logged as well. The match holds the event's
    // type, the start and end of its content and the cause, because the log is where a lost event
    // can still be read.
    QVERIFY2(std::any_of(lines.cbegin(),
                 lines.cend(),
                 [](const QString& line) {
                     return line.startsWith(
                                QStringLiteral("ERROR Could not send event branch_switched with content\n{"))
                         && line.contains(QStringLiteral("}\nError message: Could not find module of type"));
                 }),
        qPrintable(lines.join('\n')));
}

void tst_PatchingEventEmitter::updateEvents_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("statistics");

    // No update event carries the free space.
    QTest::newRow("start") << "update_start" << false;
    QTest::newRow("resume") << "update_resume" << false;
    QTest::newRow("fail") << "update_fail" << true;
    QTest::newRow("abort") << "update_abort" << true;
    QTest::newRow("complete") << "update_complete" << true;
}

void tst_PatchingEventEmitter::updateEvents()
{
    QFETCH(QString, type);
    QFETCH(bool, statistics);

    // A fresh updater is used in place of the shared worker, with target build 131 instead of 130,
    // so a number taken from the wrong one would show.
    Modules::Patching::Updater updater;
    updater.setGame(m_game.get());
    updater.setTargetBuildId(131);
    // Maps the event's type to the operation that sends it. A type without an entry would give a
    // null member pointer, which must not be called, so a new data row needs its entry here.
    const QHash<QString, void (PatchingEventEmitter::*)(const Modules::Patching::Updater*)> operations {
        { "update_start", &PatchingEventEmitter::updateStarted },
        { "update_resume", &PatchingEventEmitter::updateResumed },
        { "update_fail", &PatchingEventEmitter::updateFailed },
        { "update_abort", &PatchingEventEmitter::updateAborted },
        { "update_complete", &PatchingEventEmitter::updateCompleted },
    };
    (m_emitter.*operations.value(type))(&updater);
    const QVariantMap attributes = onlyEvent(type);
    // All update events add the build they start from to the common keys; the start and resume
    // events stop there.
    QStringList expected = executorKeys + QStringList { "updating_from" };
    if (statistics)
        expected += statisticsKeys;
    expected.sort();
    QStringList actual = attributes.keys();
    actual.sort();
    QCOMPARE(actual, expected);
    QCOMPARE(attributes.value("build_id").toInt(), 131);
    // The updater was given no starting build, so the event is compared with what the updater
    // itself reports.
    QCOMPARE(attributes.value("updating_from").toInt(), updater.fromBuildId());
}

// The exit code and the text of the patch entry have to arrive unchanged, quotes included, next to
// the attributes of the game and the update.
void tst_PatchingEventEmitter::xdeltaFailed()
{
    Modules::Patching::Updater updater;
    updater.setGame(m_game.get());
    m_emitter.xdeltaFailed(m_game.get(), &updater, 2, QStringLiteral("{\"file\":\"zq.exe\"}"));
    const QVariantMap attributes = onlyEvent("xdelta_failed");
    QCOMPARE(attributes.value("exit_code"), QVariant(2));
    QCOMPARE(attributes.value("patch_entry").toString(), QStringLiteral("{\"file\":\"zq.exe\"}"));
    QCOMPARE(attributes.value("game_id").toString(), m_game->platformGameId());
    QVERIFY(attributes.contains("updating_from"));
}

// Events of the installation scripts carry no build number and no statistics, but the hashes and
// the free disk space. The failure adds the folder.
void tst_PatchingEventEmitter::installationEvents_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("keys");

    const QStringList installation { "game_id", "game_locale", "hashes", "free_disk_space_in_bytes" };
    QTest::newRow("started") << "installation_started" << installation;
    QTest::newRow("completed") << "installation_completed" << installation;
    QTest::newRow("failed") << "installation_failed" << installation + QStringList { "game_path" };
}

void tst_PatchingEventEmitter::installationEvents()
{
    QFETCH(QString, type);
    QFETCH(QStringList, keys);

    Modules::Patching::InstallationScriptExecutor executor;
    executor.setGame(m_game.get());
    // As with the update events, each type in the data needs its entry here, or the call below
    // would go through a null pointer.
    const QHash<QString, void (PatchingEventEmitter::*)(const Modules::Patching::InstallationScriptExecutor*)>
        operations {
            { "installation_started", &PatchingEventEmitter::installationStarted },
            { "installation_completed", &PatchingEventEmitter::installationCompleted },
            { "installation_failed", &PatchingEventEmitter::installationFailed },
        };
    (m_emitter.*operations.value(type))(&executor);
    const QVariantMap attributes = onlyEvent(type);
    QStringList actual = attributes.keys();
    actual.sort();
    keys.sort();
    QCOMPARE(actual, keys);
    // An executor without scripts sends an empty list. A missing key would convert to an empty
    // list too, so it is the comparison of the keys above that proves it was sent.
    QCOMPARE(attributes.value("hashes").toStringList(), QStringList());
}

QTEST_GUILESS_MAIN(tst_PatchingEventEmitter)
#include "tst_PatchingEventEmitter.moc"
