/*
 * Runs the migration of an earlier client's games and checks which games it asks the game manager
 * for, which it adopts and what it logs. A test writes registry records and folders, then run()
 * sets the environment and starts the migration. The game manager here notes each request and
 * delivers the game at once, later or not at all, and the real game object's signal tells when it
 * has been adopted. Registry keys, game folders and modules are renewed around each data row,
 * while the launcher service lasts for the whole run. Adopted games are marked in the registry,
 * and a second run checks that they are not requested again.
 */
#include "client/modules/update/legacyGameMigrator/LegacyGameMigrator.h"

#include "client/modules/foundation/fileSystem/FileSystemModule.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameManager/IGameManagerModule.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/gameSetting/GameSettingModule.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/online/settings/SettingModule.h"
#include "client/modules/update/legacyGameMigrator/TitleMigrator.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/InternalError.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "shared/promise/Deferred.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestClientServiceModule.h"
#include "tests/common/TestGameInstallationModule.h"
#include "tests/common/TestPlatformEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTest>

#include <functional>
#include <optional>

namespace {

// Holds one key per installed game, named by the game's id in braces, with the folder in
// InstallLocation.
const QString userList = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
// The listing form of the records: one key per game id, with a subkey per locale for titles that
// have locales.
const QString legacyUserGames = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Zerkanhq\\RUXClientQX2\\Games");
// Holds the optional BuildId and Branch values below a key per game id.
const QString legacyMachineGames = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\RUXClientQX2\\Games");
// The new client's own key. Its Metadata branch carries the marks of migrated games.
const QString machineKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\") + Constants::applicationName;

// An environment of the publisher's, by its server value.
class ServerEnvironment : public TestEnvironmentSwitchFile
{
public:
    // The URL is the same for every environment; only the server value tells them apart.
    explicit ServerEnvironment(Server server)
        : TestEnvironmentSwitchFile(QUrl(QStringLiteral("http://127.0.0.1:9")))
        , m_server(server)
    {
    }
    Server getServer() const override { return m_server; }

private:
    Server m_server;
};

// The game manager as the migration meets it: real game objects, delivered at once, later or never.
class GameManager : public IGameManagerModule
{
public:
    // AtOnce resolves the promise before it is returned, Later keeps the resolving step until the
    // test calls it, and Rejected creates no game at all.
    enum class Delivery {
        AtOnce,
        Later,
        Rejected,
    };

    using IGameManagerModule::IGameManagerModule;
    // The games have no parent, so they are deleted here. Their connections capture this manager
    // and end with them.
    ~GameManager() override { qDeleteAll(games); }

    QSharedPointer<QtPromise::Promise> getOrCreateGame(const QString& platformUuid, const QString& region) override
    {
        // Noted before the outcome is decided, so rejected requests count too. A game without a
        // region gives "id|", with the bar kept.
        requests << platformUuid + QLatin1Char('|') + region;
        const QtPromise::Deferred::Ptr deferred = QtPromise::Deferred::create();
        if (delivery == Delivery::Rejected) {
            deferred->reject(Exceptions::InternalError(QStringLiteral("No such game"), this, ZK_SITE));
            return deferred->promise();
        }
        Game* game = gameFor(platformUuid, region);
        // The stored step holds the shared deferred, which keeps the promise pending until the
        // test runs the step.
        if (delivery == Delivery::AtOnce)
            deferred->resolve(QVariant::fromValue<QObject*>(game));
        else
            later << [deferred, game] { deferred->resolve(QVariant::fromValue<QObject*>(game)); };
        return deferred->promise();
    }
    bool doesGameObjectExist(const QString&, const QString&) override { return false; }
    void playGame(const GameStartParameters&) override { }
    void prepareGameForLaunch(IGame*) override { }
    void setUpdatePolicy(const IGame*, GameUpdatePolicy) override { }

    // Returns the same object for the same id and region, so a test can look at the very game the
    // migration changed. An unknown pair creates a new game, so the call alone does not prove that
    // a game was adopted.
    Game* gameFor(const QString& id, const QString& region)
    {
        const QString key = id + QLatin1Char('|') + region;
        for (Game* game : qAsConst(games)) {
            if (game->objectName() == key)
                return game;
        }
        auto* game = new Game;
        game->setObjectName(key);
        game->setPlatformGameId(id);
        if (!region.isEmpty())
            game->setRegion(region);
        // A region is given only for titles with locales, and the coupling flag follows from that.
        game->setProductConfiguration({ { "coupled_client_server_locale", !region.isEmpty() },
            { "display_name", QVariantMap { { "default", "Earlier Game" } } } });
        // The signal is the evidence of adoption: the key enters the list when the game's state
        // machine reports it, not when the game is requested or delivered.
        QObject::connect(
            game->gameStateMachine(), &IGameStateMachine::migratedFromLegacy, game, [this, key] { migrated << key; });
        games << game;
        return game;
    }

    Delivery delivery = Delivery::AtOnce;
    QStringList requests;
    QStringList migrated;
    // Steps that resolve the promises still pending, in the order of the requests.
    QList<std::function<void()>> later;
    QList<Game*> games;
};

// The title's game id in the environment, from the title table (a value of the deployment's configuration).
QString idOf(const char* loggerName, const QString& environment)
{
    // Gives an empty string both for an unknown title and for an environment in which the title
    // has no id.
    const LegacyGameTitle* title = TitleMigrator::title(QString::fromLatin1(loggerName));
    return title ? title->gameIds.value(environment) : QString();
}

}

// Test data columns store their values through Qt's meta-type system, so this enum has to be
// declared to it, as does Records below.
Q_DECLARE_METATYPE(GameManager::Delivery)

class tst_LegacyGameMigrator;
// Writes the earlier records of a row.
using Records = std::function<void(tst_LegacyGameMigrator*)>;
Q_DECLARE_METATYPE(Records)

// The migration of the earlier client's games against the real launcher service and the real settings in the
// test's system root; the earlier records are written per environment and title as the earlier client left them.
class tst_LegacyGameMigrator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void migrates_data();
    void migrates();
    void laterDeliveryMigratesThen();
    void takesBuildIdAndBranch();
    void serviceFailureIsContained();
    void failureWhileAdoptingIsContained();

private:
    QString folder(const QString& name) const;
    void uninstallEntry(const QString& name, const std::optional<QString>& location);
    void markMigrated(const QString& environment, const QString& id, const QString& region);
    void run(const QString& environment);

    LauncherServiceFixture m_service;
    // Sits in front of the real service's module, notes the calls and can be told to refuse one by
    // its method name.
    QPointer<TestClientServiceModule> m_refusing;
    QPointer<GameManager> m_games;
    QPointer<SettingModule> m_settings;
    QPointer<GameSettingModule> m_gameSettings;
    QPointer<TestSwitchFileModule> m_switchFile;
    // Every module made by init(), for deletion in cleanup(). Being QPointers, they turn null when
    // a test deletes a module itself, so nothing is deleted twice.
    QList<QPointer<QObject>> m_modules;
    std::optional<LogCapture::Attachment> m_log;
    // Used to make a folder that exists but lies outside the places for games.
    const QString m_root = qEnvironmentVariable("ZK_TEST_ROOT");
};

void tst_LegacyGameMigrator::initTestCase()
{
    Logging::ensureInitialized();
    // Started once; init() merely wraps its module anew for every row.
    m_service.startOrSkip();
}

void tst_LegacyGameMigrator::cleanupTestCase()
{
    m_service.stop();
}

void tst_LegacyGameMigrator::init()
{
    const RegistryStore store;
    // init() runs before every data row, so records and marks of one row must not reach the next.
    for (const QString& key :
        { userList, legacyUserGames, legacyMachineGames, machineKey + QStringLiteral("\\Metadata") })
        store.deleteKey(key);
    // Folders go as well, since the migration checks whether an installation path exists.
    QDir(QDir::home().filePath(QStringLiteral("Games"))).removeRecursively();
    QObject* registry = ModuleRegistry::instance().data();
    m_refusing = new TestClientServiceModule(m_service.module(), registry);
    m_settings = new SettingModule(registry);
    m_gameSettings = new GameSettingModule(registry);
    m_games = new GameManager(registry);
    m_switchFile = new TestSwitchFileModule(registry);
    m_modules << m_refusing.data() << m_settings.data() << m_gameSettings.data() << m_games.data()
              << m_switchFile.data() << new Modules::FileSystem::FileSystemModule(registry)
              << new TestGameInstallationModule(registry);
    // Attached after the modules are made, so their construction does not appear among the checked
    // lines.
    m_log.emplace();
}

void tst_LegacyGameMigrator::cleanup()
{
    m_log.reset();
    // Deleted in the order of creation. A module that a test has already removed reads as null,
    // which delete ignores.
    for (const QPointer<QObject>& module : qAsConst(m_modules))
        delete module.data();
    m_modules.clear();
}

// Creates the folder below Games in the home directory and returns its path. The same name gives
// the same path again, so a test can also call it to get the expected value.
QString tst_LegacyGameMigrator::folder(const QString& name) const
{
    const QString path = QDir::home().filePath(QStringLiteral("Games/") + name);
    QDir().mkpath(path);
    return path;
}

// Without a location the key gets no InstallLocation at all, while an empty QString still writes
// the value, only empty.
void tst_LegacyGameMigrator::uninstallEntry(const QString& name, const std::optional<QString>& location)
{
    const RegistryStore store;
    const QString key = userList + QLatin1Char('\\') + name;
    QCOMPARE(store.createKey(key), RegistryStore::Success);
    if (location)
        QCOMPARE(store.setValue(key, QStringLiteral("InstallLocation"), *location), RegistryStore::Success);
}

// Writes the mark an earlier migration would have left: Metadata, environment and id, followed by
// the region only if there is one.
void tst_LegacyGameMigrator::markMigrated(const QString& environment, const QString& id, const QString& region)
{
    QString key = machineKey + QStringLiteral("\\Metadata\\") + environment + QLatin1Char('\\') + id;
    if (!region.isEmpty())
        key += QLatin1Char('\\') + region;
    QCOMPARE(RegistryStore().setValue(key, QStringLiteral("GameState"), 1), RegistryStore::Success);
}

void tst_LegacyGameMigrator::run(const QString& environment)
{
    // The name is looked up among the enum's keys, so a row has to spell its environment exactly
    // as the enum does.
    const auto server = EnvironmentSwitchFile::Server(
        QMetaEnum::fromType<EnvironmentSwitchFile::Server>().keyToValue(environment.toLatin1().constData()));
    // migrate() takes no arguments. The environment therefore has to be in place beforehand, in
    // the switch file and in the settings alike, or the two would disagree.
    m_switchFile->setEnvironment(EnvironmentSwitchFile::CPtr(new ServerEnvironment(server)));
    m_settings->setEnvironmentName(environment);
    LegacyGameMigrator::migrate();
}

// Requested and migrated games are written as "id|region" and must match completely and in order.
// The lines are a selection that the log must contain, with their level in front.
void tst_LegacyGameMigrator::migrates_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<Records>("records");
    QTest::addColumn<GameManager::Delivery>("delivery");
    QTest::addColumn<QStringList>("requested");
    QTest::addColumn<QStringList>("migrated");
    QTest::addColumn<QStringList>("lines");

    using Self = tst_LegacyGameMigrator;
    // Each id is read for one environment, and the rows copy it into their functions, because
    // those run later in migrates(), when these variables are gone.
    const QString brasswake = idOf("BrasswakeMigrator", "Production");
    const QString ilvara = idOf("IlvaraMigrator", "Integration");
    const QString quill = idOf("QuillhavenMigrator", "Sandbox");
    const QString drovek = idOf("Drovek2Migrator", "Production");
    const QString calderis = idOf("Calderis2Migrator", "Production");
    const QString ferrowyn = idOf("FerrowynMigrator", "Production");
    const QString saltmarch = idOf("SaltmarchMigrator", "Sandbox");
    const auto at = GameManager::Delivery::AtOnce;

    QTest::newRow("nothing recorded") << "Production" << Records([](Self*) {}) << at << QStringList() << QStringList()
                                      << QStringList();
    // The record is a valid Production one with an existing folder, so only the environment keeps
    // the game from being selected.
    QTest::newRow("nothing in Dev") << "Dev" << Records([brasswake](Self* self) {
        self->uninstallEntry("{" + brasswake + "}", self->folder("brasswake"));
    }) << at << QStringList() << QStringList()
                                    << QStringList();
    // The plain case: the key is the id in braces and nothing else. Without a region the log keeps
    // the blank before the closing bracket, as in "(id )".
    QTest::newRow("exact name") << "Production" << Records([brasswake](Self* self) {
        self->uninstallEntry("{" + brasswake + "}", self->folder("brasswake"));
    }) << at << QStringList { brasswake + "|" }
                                << QStringList { brasswake + "|" }
                                << QStringList { "INFO Selecting Brasswake Game " + brasswake + " for migration",
                                       "INFO Migrating Game (" + brasswake + " )" };
    // The key name has to match exactly. Neither a suffix after the brace nor upper-case letters
    // are accepted, although both folders exist.
    QTest::newRow("suffixed or upper-case key") << "Production" << Records([brasswake](Self* self) {
        self->uninstallEntry("{" + brasswake + "}_is1", self->folder("brasswake"));
        self->uninstallEntry("{" + brasswake.toUpper() + "}", self->folder("brasswake"));
    }) << at << QStringList() << QStringList() << QStringList();
    // Both records are written, but the Brasswake one carries the Production id, so just Ilvara is
    // requested.
    QTest::newRow("Brasswake has no Integration id")
        << "Integration" << Records([brasswake, ilvara](Self* self) {
               self->uninstallEntry("{" + brasswake + "}", self->folder("brasswake"));
               self->uninstallEntry("{" + ilvara + "}", self->folder("ilvara"));
           })
        << at << QStringList { ilvara + "|" } << QStringList { ilvara + "|" }
        << QStringList { "INFO Selecting Ilvara Game " + ilvara + " for migration" };
    // For a title with locales the key is "{id_locale}": "{id_de-DE}" becomes the request
    // "id|de-DE". The bare "{id}" leaves an empty locale, which is dropped as invalid.
    QTest::newRow("valid and invalid locale")
        << "Production" << Records([calderis](Self* self) {
               self->uninstallEntry("{" + calderis + "_de-DE}", self->folder("calderis-de"));
               self->uninstallEntry("{" + calderis + "_fr-FR}", self->folder("calderis-fr"));
               self->uninstallEntry("{" + calderis + "}", self->folder("calderis"));
           })
        << at << QStringList { calderis + "|de-DE", calderis + "|fr-FR" }
        << QStringList { calderis + "|de-DE", calderis + "|fr-FR" }
        << QStringList { "INFO Selecting Calderis2 Game " + calderis + ".de-DE for migration",
               "INFO Dropping Calderis2 Game " + calderis + " with the invalid locale \"\"" };
    // The entry and its value exist, but the value is empty. The game is skipped before the game
    // manager is asked.
    QTest::newRow("empty path") << "Integration" << Records([ilvara](Self* self) {
        self->uninstallEntry("{" + ilvara + "}", QString());
    }) << at << QStringList() << QStringList()
                                << QStringList { "INFO Skipping migration of Game (" + ilvara
                                       + " ) as the installation path is empty or not existant" };
    // The path is never created, and it gives the same message as an empty one.
    QTest::newRow("folder gone") << "Sandbox" << Records([quill](Self* self) {
        self->uninstallEntry("{" + quill + "}", QDir::home().filePath("Games/removed"));
    }) << at << QStringList() << QStringList()
                                 << QStringList { "INFO Skipping migration of Game (" + quill
                                        + " ) as the installation path is empty or not existant" };
    // Entry and folder are both in order, so the mark is the only thing that stops the game.
    QTest::newRow("already migrated") << "Production" << Records([drovek](Self* self) {
        self->uninstallEntry("{" + drovek + "}", self->folder("drovek"));
        self->markMigrated("Production", drovek, QString());
    }) << at << QStringList() << QStringList()
                                      << QStringList { "INFO Skipping migration of Drovek Two Game " + drovek
                                             + " as it exists already" };
    // The folder exists, so it passes the check for missing paths and is turned down for what it
    // is, with a warning.
    QTest::newRow("forbidden folder skipped")
        << "Production"
        << Records([drovek](Self* self) { self->uninstallEntry("{" + drovek + "}", QStringLiteral("/etc")); }) << at
        << QStringList() << QStringList()
        << QStringList { "WARN Skipping migration of Game (" + drovek + " ): it is a forbidden folder" };
    // The home directory is refused as a whole, though folders below its Games directory are
    // accepted in other rows.
    QTest::newRow("home itself skipped") << "Production" << Records([drovek](Self* self) {
        self->uninstallEntry("{" + drovek + "}", QDir::homePath());
    }) << at << QStringList() << QStringList()
                                         << QStringList { "WARN Skipping migration of Game (" + drovek
                                                + " ): it is a forbidden folder" };
    QTest::newRow("folder outside the game places skipped")
        << "Production" << Records([drovek](Self* self) {
               // Created so that the refusal comes from where the folder lies and not from its
               // absence.
               const QString outside = self->m_root + QStringLiteral("/outside/drovek");
               QDir().mkpath(outside);
               self->uninstallEntry("{" + drovek + "}", outside);
           })
        << at << QStringList() << QStringList()
        << QStringList { "WARN Skipping migration of Game (" + drovek
               + " ): it lies outside the places games may be installed" };
    // The locales come from the subkeys of the listing, and each has an uninstall entry in the
    // same spelling. "DEU_deu" is requested as region "de-DE", while the log line keeps the name
    // as it was found.
    QTest::newRow("listing form, locales by either key name")
        << "Production" << Records([ferrowyn](Self* self) {
               const RegistryStore store;
               store.createKey(legacyUserGames + "\\" + ferrowyn + "\\DEU_deu");
               store.createKey(legacyUserGames + "\\" + ferrowyn + "\\fr-FR");
               self->uninstallEntry("{" + ferrowyn + "_DEU_deu}", self->folder("ferrowyn-de"));
               self->uninstallEntry("{" + ferrowyn + "_fr-FR}", self->folder("ferrowyn-fr"));
           })
        << at << QStringList { ferrowyn + "|de-DE", ferrowyn + "|fr-FR" }
        << QStringList { ferrowyn + "|de-DE", ferrowyn + "|fr-FR" }
        << QStringList { "INFO Selecting Ferrowyn Game " + ferrowyn + ".DEU_deu for migration" };
    // For a title with locales the game's key alone selects nothing, because every locale would
    // come from a subkey.
    QTest::newRow("listing form without locales")
        << "Production" << Records([ferrowyn](Self*) { RegistryStore().createKey(legacyUserGames + "\\" + ferrowyn); })
        << at << QStringList() << QStringList() << QStringList();
    // A title without locales is selected by its listing key alone. The folder would come from the
    // uninstall entry, so without one the game is skipped for want of a path.
    QTest::newRow("listing form without uninstall entry")
        << "Sandbox" << Records([saltmarch](Self*) { RegistryStore().createKey(legacyUserGames + "\\" + saltmarch); })
        << at << QStringList() << QStringList()
        << QStringList { "INFO Selecting Salt March Game " + saltmarch + " for migration",
               "INFO Skipping migration of Game (" + saltmarch
                   + " ) as the installation path is empty or not existant" };
    // The game is requested but never adopted, and the rejection must not leave an ERROR line,
    // which migrates() checks for every row.
    QTest::newRow("promise rejected") << "Production" << Records([brasswake](Self* self) {
        self->uninstallEntry("{" + brasswake + "}", self->folder("brasswake"));
    }) << GameManager::Delivery::Rejected
                                      << QStringList { brasswake + "|" } << QStringList() << QStringList();
}

void tst_LegacyGameMigrator::migrates()
{
    QFETCH(QString, environment);
    QFETCH(Records, records);
    QFETCH(GameManager::Delivery, delivery);
    QFETCH(QStringList, requested);
    QFETCH(QStringList, migrated);
    QFETCH(QStringList, lines);

    // The records and the way of delivery have to be set before run(), which starts the migration
    // immediately.
    records(this);
    m_games->delivery = delivery;
    run(environment);

    QCOMPARE(m_games->requests, requested);
    QCOMPARE(m_games->migrated, migrated);
    const QStringList logged = m_log->linesWithLevel();
    // Each of the seven titles announces its import in every environment, even where it finds
    // nothing.
    QCOMPARE(logged.filter(QStringLiteral("INFO Starting Game import for ")).size(), 7);
    // On a failure the message shows the missing line followed by the whole log.
    for (const QString& line : lines)
        QVERIFY2(logged.contains(line), qPrintable(line + QStringLiteral("\n\n") + logged.join('\n')));
    // Skipped, dropped and rejected games are ordinary outcomes and must not be logged as errors.
    QVERIFY2(logged.filter(QStringLiteral("ERROR")).isEmpty(), qPrintable(logged.join('\n')));
    // Every adopted game is marked, and no other.
    for (const QString& game : migrated) {
        // Splits the key at the bar: "id|de-DE" gives the region "de-DE", and "id|" gives an empty
        // one.
        const QString id = game.section('|', 0, 0);
        const QString region = game.section('|', 1);
        QVERIFY(!GameMigrator::isNotMigrated(id, region));
        // gameFor() finds the object the migration was handed, so this reads the state stored for
        // that same game.
        QCOMPARE(GameStateSetting::read(m_games->gameFor(id, region)), int(GameStateSetting::Installed));
    }
    // A second start selects none of them again.
    m_games->requests.clear();
    // A rejected game is never marked, so a second start is tried only for rows whose games were
    // delivered.
    if (delivery == GameManager::Delivery::AtOnce) {
        run(environment);
        for (const QString& game : migrated)
            QVERIFY(!m_games->requests.contains(game));
    }
}

void tst_LegacyGameMigrator::laterDeliveryMigratesThen()
{
    const QString brasswake = idOf("BrasswakeMigrator", "Production");
    uninstallEntry("{" + brasswake + "}", folder("brasswake"));
    m_games->delivery = GameManager::Delivery::Later;
    run(QStringLiteral("Production"));
    // The request has gone out, but until the game arrives it must be neither reported as migrated
    // nor marked.
    QCOMPARE(m_games->requests, QStringList { brasswake + "|" });
    QVERIFY(m_games->migrated.isEmpty());
    QVERIFY(GameMigrator::isNotMigrated(brasswake, QString()));

    // Resolves the pending promises. What follows may run from the event loop, so the next check
    // waits.
    for (const auto& deliver : qAsConst(m_games->later))
        deliver();
    QTRY_COMPARE(m_games->migrated, QStringList { brasswake + "|" });
    QVERIFY(!GameMigrator::isNotMigrated(brasswake, QString()));
}

void tst_LegacyGameMigrator::takesBuildIdAndBranch()
{
    const QString brasswake = idOf("BrasswakeMigrator", "Production");
    const QString drovek = idOf("Drovek2Migrator", "Production");
    uninstallEntry("{" + brasswake + "}", folder("brasswake"));
    uninstallEntry("{" + drovek + "}", folder("drovek"));
    const RegistryStore store;
    // Only Brasswake gets a full set of values. Drovek has a build id that is not a number and no
    // branch.
    store.setValue(legacyMachineGames + "\\" + brasswake, QStringLiteral("BuildId"), QStringLiteral("4711"));
    store.setValue(legacyMachineGames + "\\" + brasswake, QStringLiteral("Branch"), QStringLiteral("beta"));
    store.setValue(legacyMachineGames + "\\" + drovek, QStringLiteral("BuildId"), QStringLiteral("not a number"));
    run(QStringLiteral("Production"));

    Game* first = m_games->gameFor(brasswake, QString());
    QCOMPARE(first->buildId(), 4711);
    QCOMPARE(first->branch(), QStringLiteral("beta"));
    // The folder comes from the uninstall entry's InstallLocation, not from the machine-wide key.
    QCOMPARE(first->installationDirectory().absolutePath(), folder("brasswake"));
    Game* second = m_games->gameFor(drovek, QString());
    // "not a number" ends up as build 0, and the game is adopted all the same.
    QCOMPARE(second->buildId(), 0);
    QVERIFY(m_log->linesWithLevel().contains("INFO Set branch for Game (" + brasswake + " ) to: beta"));
    // A missing branch is passed over without a log line.
    QVERIFY(m_log->linesWithLevel().filter("Set branch for Game (" + drovek).isEmpty());
    // The uninstall entry in the new client's form went through the service.
    QVERIFY(!m_refusing->calls.filter("writeRegistryKey(").filter("InstallLocation").isEmpty());
}

void tst_LegacyGameMigrator::serviceFailureIsContained()
{
    const QString ferrowyn = idOf("FerrowynMigrator", "Production");
    const QString brasswake = idOf("BrasswakeMigrator", "Production");
    // The locale subkey gets Ferrowyn as far as looking for an uninstall entry, which is the call
    // that is refused.
    RegistryStore().createKey(legacyUserGames + "\\" + ferrowyn + "\\fr-FR");
    uninstallEntry("{" + brasswake + "}", folder("brasswake"));
    // The first title asks the service whether its uninstall entries exist, and the service fails.
    m_refusing->refuse(QStringLiteral("doesRegistryKeyExist"), 1);
    run(QStringLiteral("Production"));

    // The line names the title and carries the service's own error text, so the cause can be read
    // from the log.
    QVERIFY2(m_log->linesWithLevel().contains(
                 "ERROR Game import for Ferrowyn failed: Error calling method via RPC: refused by the test (1)"),
        qPrintable(m_log->linesWithLevel().join('\n')));
    // The titles after it go on.
    QCOMPARE(m_games->migrated, QStringList { brasswake + "|" });
}

void tst_LegacyGameMigrator::failureWhileAdoptingIsContained()
{
    const QString brasswake = idOf("BrasswakeMigrator", "Production");
    uninstallEntry("{" + brasswake + "}", folder("brasswake"));
    // Later delivery leaves a gap between request and arrival, in which the test can take a module
    // away.
    m_games->delivery = GameManager::Delivery::Later;
    run(QStringLiteral("Production"));
    // By the time the game arrives the per-game settings are gone: marking it throws.
    delete m_gameSettings.data();
    for (const auto& deliver : qAsConst(m_games->later))
        deliver();

    // The failure is logged for the single game and does not escape from the delivery step.
    QTRY_VERIFY(!m_log->linesWithLevel().filter("ERROR Could not migrate Game (" + brasswake + " )").isEmpty());
    QVERIFY(m_games->migrated.isEmpty());
    // Still unmarked, so a later start can select the game again.
    QVERIFY(GameMigrator::isNotMigrated(brasswake, QString()));
}

// Written out because a core application is enough here: the test opens no window. The application
// is created before the test object and outlives it.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    tst_LegacyGameMigrator test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_LegacyGameMigrator.moc"
