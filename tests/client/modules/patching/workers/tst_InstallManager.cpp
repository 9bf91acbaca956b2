#include "client/modules/patching/workers/InstallManager.h"

#include "client/modules/games/gameManager/Game.h"
#include "client/modules/online/platform/IPlatformModule.h"
#include "client/modules/online/settings/SettingModule.h"
#include "client/modules/patching/workers/InstallationScriptExecutor.h"
#include "shared/exceptions/InternalError.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/Deferred.h"
#include "shared/utils/HashGenerator.h"
#include "tests/client/modules/patching/FetchPaths.h"
#include "tests/common/TestClientServiceModule.h"
#include "tests/common/TestHttpServer.h"
#include "tests/common/TestPlatformModule.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Modules::Patching::InstallationScriptExecutor;
using Modules::Patching::InstallManager;
using Platform::InstallerData;

// Records what the patching telemetry is told, by the names of its slots.
class RecordingEmitter : public QObject
{
    Q_OBJECT
public slots:
    // The executor passed in is ignored, since the tests compare only the order and number of the
    // events.
    void installationStarted(const Modules::Patching::InstallationScriptExecutor*) { events << "started"; }
    void installationCompleted(const Modules::Patching::InstallationScriptExecutor*) { events << "completed"; }
    void installationFailed(const Modules::Patching::InstallationScriptExecutor*) { events << "failed"; }

public:
    QStringList events;
};

// The choice of a game's installers from the platform's list and the outcomes of their installation. The
// installers here never start (their downloads are wrong): their runs through the service are the executor's test.
class tst_InstallManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();
    void gameWithoutKnownInstallersCompletesAtOnce_data();
    void gameWithoutKnownInstallersCompletesAtOnce();
    void installsTheNamedInstallersInTheListsOrderOnce();
    void secondRequestForTheSameGameStartsNothing();
    void failedListFetchFailsTheInstallation();
    void installerWithoutUrlFailsTheInstallation();

private:
    InstallerData installer(const QString& name) const;
    QVariant list(const QList<InstallerData>& installers) const;

    TestHttpServer m_server;
    std::unique_ptr<QTemporaryDir> m_programData;
    // The modules of the current test in the order they were made; cleanup deletes them from the
    // last to the first.
    QList<QObject*> m_owned;
    TestPlatformModule* m_platform = nullptr;
    RecordingEmitter* m_emitter = nullptr;
    InstallManager* m_manager = nullptr;
    Game* m_game = nullptr;
};

void tst_InstallManager::initTestCase_data()
{
    // Rows added in initTestCase_data are global in Qt Test: every test function runs once for
    // each of them, and a function with rows of its own runs for each combination.
    FetchPaths::addRows();
}

void tst_InstallManager::initTestCase()
{
    // QSignalSpy keeps signal arguments as QVariants, so their types have to be registered before
    // a spy meets them. The failure reason is read back from such a variant further down.
    qRegisterMetaType<const IGame*>("const IGame*");
    qRegisterMetaType<FailureReason::Reason>();
    Logging::ensureInitialized();
    QVERIFY(m_server.listen());
}

void tst_InstallManager::init()
{
    FetchPaths::apply();
    QObject* registry = ModuleRegistry::instance().data();
    m_programData = std::make_unique<QTemporaryDir>();
    // Set before the modules are built, so that code reading the variable in their constructors
    // already finds this test's empty folder.
    qputenv("programdata", m_programData->path().toLocal8Bit());
    m_owned << new TestClientServiceModule(registry) << new SettingModule(registry);
    m_platform = new TestPlatformModule(registry);
    m_owned << m_platform;
    m_emitter = new RecordingEmitter;
    m_manager = new InstallManager(m_emitter);
    m_game = new Game;
    m_game->setPlatformGameId(QStringLiteral("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"));
    // The server is shared by the tests, so requests left from an earlier one would spoil the
    // counts and path lists.
    m_server.clearRequests();
}

void tst_InstallManager::cleanup()
{
    // The manager goes before the emitter it was given and before the game and modules it worked
    // with, so nothing it uses disappears while it still exists.
    delete m_manager;
    delete m_emitter;
    delete m_game;
    std::reverse(m_owned.begin(), m_owned.end());
    qDeleteAll(m_owned);
    // The list is a member and init appends to it: pointers left here would be deleted a second
    // time after the next test.
    m_owned.clear();
    qunsetenv("programdata");
    // The folder is removed last, when the modules that may have files in it are gone.
    m_programData.reset();
}

// Gives both architectures the same URL and hash, so the outcome does not depend on the processor.
// For "First" the URL ends in "/First.sh" and the hash is the SHA-1 of "First expected".
InstallerData tst_InstallManager::installer(const QString& name) const
{
    InstallerData data;
    data.name = name;
    data.x86DownloadUrl = m_server.url(QStringLiteral("/%1.sh").arg(name));
    data.x64DownloadUrl = data.x86DownloadUrl;
    // Never what the server sends: the download fails its check.
    data.x86DownloadHash = QString::fromLatin1(HashGenerator::getSha1(name.toUtf8() + " expected"));
    data.x64DownloadHash = data.x86DownloadHash;
    return data;
}

QVariant tst_InstallManager::list(const QList<InstallerData>& installers) const
{
    QJsonObject object;
    for (const InstallerData& data : installers) {
        // The name is the key, so two installers of one name would collapse into one entry.
        // QJsonObject also sorts its keys: the list's order is alphabetical, whatever order the
        // caller gave.
        object.insert(data.name,
            QJsonObject {
                { "x86_download_url", data.x86DownloadUrl.toString() },
                { "x86_download_hash", data.x86DownloadHash },
                { "x64_download_url", data.x64DownloadUrl.toString() },
                { "x64_download_hash", data.x64DownloadHash },
            });
    }
    // The size comparison below sits in a lambda because QCOMPARE leaves by a plain return, which
    // a function returning a QVariant cannot contain. A mismatch marks the test as failed, but
    // this function still returns its value.
    Platform::InstallersData parsed(object);
    // Built from the members as the platform sends them: the test checks its own key names here.
    [&] { QCOMPARE(parsed.installers().size(), installers.size()); }();
    return QVariant::fromValue(parsed);
}

void tst_InstallManager::gameWithoutKnownInstallersCompletesAtOnce_data()
{
    QTest::addColumn<QStringList>("named");
    QTest::newRow("none named") << QStringList();
    // The platform offers only "Runtime", so this name matches nothing and must end like an empty
    // list.
    QTest::newRow("only unknown names") << QStringList { "Unknown" };
}

void tst_InstallManager::gameWithoutKnownInstallersCompletesAtOnce()
{
    QFETCH(QStringList, named);
    GameConfiguration configuration;
    configuration.externalInstallers = named;
    m_game->setGameConfiguration(configuration);
    QSignalSpy completed(m_manager, &InstallManager::installationCompleted);
    m_manager->install(m_game, false);
    // The manager counts as installing from the call on, while the platform's list is still
    // pending.
    QVERIFY(m_manager->isInstalling());
    m_platform->redistributablesList->resolve(list({ installer("Runtime") }));
    QTRY_COMPARE(completed.count(), 1);
    QVERIFY(!m_manager->isInstalling());
    // An executor runs even with nothing to install, so telemetry sees a start and a completion.
    QCOMPARE(m_emitter->events, QStringList({ "started", "completed" }));
    // Not even a size request may go out for "Runtime", which the game does not name.
    QCOMPARE(m_server.requests().size(), 0);
}

void tst_InstallManager::installsTheNamedInstallersInTheListsOrderOnce()
{
    for (const char* name : { "First", "Second", "Third" })
        m_server.setResponse(QByteArray("/") + name + ".sh", TestHttpServer::Response::file("program"));
    GameConfiguration configuration;
    // "Third" comes twice and before "First", and "first" differs only in case. The expected
    // fetches are one of "/First.sh" and one of "/Third.sh", in the platform's order; "Second" is
    // not named and must not be fetched.
    configuration.externalInstallers = QStringList { "Third", "First", "Third", "first" };
    m_game->setGameConfiguration(configuration);
    QSignalSpy failed(m_manager, &InstallManager::installationFailed);
    m_manager->install(m_game, false);
    m_platform->redistributablesList->resolve(list({ installer("First"), installer("Second"), installer("Third") }));
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(1).value<FailureReason::Reason>(), FailureReason::Unknown);
    QCOMPARE(m_emitter->events, QStringList({ "started", "failed" }));
    QStringList fetched;
    for (const TestHttpServer::Request& request : m_server.requests()) {
        // Requests with other methods, such as the HEAD that asks for a size, are left out, so
        // each path counts as one download.
        if (request.method == "GET")
            fetched << QString::fromLatin1(request.path());
    }
    // Both downloads are made although each fails its hash check: the first bad installer does not
    // keep the second from being fetched.
    QCOMPARE(fetched, QStringList({ "/First.sh", "/Third.sh" }));
}

void tst_InstallManager::secondRequestForTheSameGameStartsNothing()
{
    GameConfiguration configuration;
    m_game->setGameConfiguration(configuration);
    QSignalSpy completed(m_manager, &InstallManager::installationCompleted);
    m_manager->install(m_game, false);
    // The first request still waits for the list here. The differing flag must not make the second
    // one count as a new installation.
    m_manager->install(m_game, true);
    m_platform->redistributablesList->resolve(list({}));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(m_manager->findChildren<InstallationScriptExecutor*>().size(), 1);
    // Gives a second completion that is still queued the chance to arrive before the count is
    // checked again.
    QCoreApplication::processEvents();
    QCOMPARE(completed.count(), 1);
    QCOMPARE(m_emitter->events, QStringList({ "started", "completed" }));
}

void tst_InstallManager::failedListFetchFailsTheInstallation()
{
    QSignalSpy failed(m_manager, &InstallManager::installationFailed);
    m_manager->install(m_game, false);
    m_platform->redistributablesList->reject(Exceptions::InternalError(QStringLiteral("no list"), nullptr, ZK_SITE));
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(!m_manager->isInstalling());
    // Only an executor that ran is telemetry's business.
    QCOMPARE(m_emitter->events, QStringList());
}

void tst_InstallManager::installerWithoutUrlFailsTheInstallation()
{
    // The installer is both named and listed, so it is chosen; only its empty URLs, sent as empty
    // strings, can stop it.
    GameConfiguration configuration;
    configuration.externalInstallers = QStringList { "Broken" };
    m_game->setGameConfiguration(configuration);
    InstallerData broken = installer("Broken");
    broken.x86DownloadUrl = QUrl();
    broken.x64DownloadUrl = QUrl();
    QSignalSpy failed(m_manager, &InstallManager::installationFailed);
    m_manager->install(m_game, false);
    m_platform->redistributablesList->resolve(list({ broken }));
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(!m_manager->isInstalling());
    // The refusal comes before any executor starts, so telemetry hears neither a start nor a
    // failure.
    QCOMPARE(m_emitter->events, QStringList());
}

QTEST_MAIN(tst_InstallManager)
#include "tst_InstallManager.moc"
