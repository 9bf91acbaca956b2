/*
 * Runs GameSettingModule against the registry store itself and checks where each per-game value
 * lands, what an unset value reads as, and whether a written value reads back. Most tests are
 * table-driven: a `_data` function supplies rows of setter and getter lambdas, and the test
 * function applies them to a game built by `makeGame`. The launcher service starts once for the
 * whole run, while `init` and `cleanup` rebuild the modules around each row. Because the store
 * outlives a row, `init` has to empty the keys first, or the exact comparisons made through
 * `gameEntries` would see leftovers. The later tests write keys directly with RegistryStore, with
 * chosen owners, to check which machine-wide records the module accepts.
 */
#include "client/modules/games/gameSetting/GameSettingModule.h"

#include "client/modules/foundation/encryption/EncryptionModule.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/ipc/clientService/ClientServiceModule.h"
#include "client/modules/online/settings/SettingModule.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/Parameter.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/ServiceManager.h"
#include "shared/platform/StatePaths.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/IOExceptions.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSigning.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Both the settings key and the names of the uninstall entries are built from this id, so one
// constant ties the two places together.
const QString gameId = QStringLiteral("7d3e1f2a-9b8c-4d5e-8f6a-1b2c3d4e5f60");
const QString machineKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\") + Constants::applicationName;
const QString userKey = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Zerkanhq\\") + Constants::applicationName;
// Parent of the per-game uninstall entries; a game's entry is a child key named after its id in
// braces.
const QString uninstallKey
    = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
// The settings group of games in the production environment, as the store's files hold it.
const QString gamesGroup = QStringLiteral("Metadata/Production/") + gameId;

using Setter = std::function<void(GameSettingModule&, const IGame*)>;
using Getter = std::function<QVariant(GameSettingModule&, const IGame*)>;

// The values below the game's key in one of the store's real files, as "sub-key/value name" -> stored text.
QMap<QString, QString> gameEntries(QSettings::Scope scope)
{
    // The two scopes are stored differently, so each has its own way of listing, but both return
    // the same "sub-key/value name" form and can be compared with the same expected map.
    if (scope == QSettings::SystemScope) {
        // The machine's keys are a database: its values, named as a QSettings of the user's file names them.
        const RegistryStore store;
        QMap<QString, QString> entries;
        // Held in a std::function because the lambda calls itself. The prefix grows with each
        // level: a value BuildId in the child key eu is inserted as "eu/BuildId", one directly in
        // the game's key as "BuildId".
        const std::function<void(const QString&, const QString&)> collect
            = [&](const QString& key, const QString& prefix) {
                  for (const QString& name : store.valueNames(key))
                      entries.insert(prefix + name, store.value(key, name).toString());
                  for (const QString& child : store.childKeys(key))
                      collect(key + QLatin1Char('\\') + child, prefix + child + QLatin1Char('/'));
              };
        // The group is copied before the replacement, since replace() edits its string in place
        // and the shared constant must keep its slashes for the user's file.
        collect(machineKey + QLatin1Char('\\') + QString(gamesGroup).replace(QLatin1Char('/'), QLatin1Char('\\')),
            QString());
        return entries;
    }
    QSettings file(
        RegistryStore().locate(scope == QSettings::SystemScope ? machineKey : userKey).fileName, QSettings::IniFormat);
    // Inside the group allKeys() returns names relative to the game, for example
    // "eu/LaunchOptions" without the leading Metadata path.
    file.beginGroup(gamesGroup);
    QMap<QString, QString> entries;
    for (const QString& key : file.allKeys()) {
        // The last path section is the value name. Entries the store keeps for itself are left
        // out, because the tests compare the whole map and would fail on them.
        if (!RegistryStore::isStoreEntry(key.section(QLatin1Char('/'), -1)))
            entries.insert(key, file.value(key).toString());
    }
    return entries;
}

}
// These declarations let the types be table columns fetched with QFETCH. They specialise a Qt
// template and so must stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Setter)
Q_DECLARE_METATYPE(Getter)
Q_DECLARE_METATYPE(QSettings::Scope)

// The per-game settings against the registry store's real files, the machine's written by a real launcher service
// in the test's system root, and the known branches in real encrypted files. The test program signs itself, so
// that the service serves it as it serves the client.
class tst_GameSettingModule : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase and cleanupTestCase once per run, but init and cleanup around
    // each data row, so nothing kept in the members carries over from one row to the next.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void keyLayout_data();
    void keyLayout();
    void defaults_data();
    void defaults();
    void readsWhatWasWritten_data();
    void readsWhatWasWritten();
    void launchOptionsAreTheUsersOwn();
    void anotherUsersRecordReadsAsAbsent_data();
    void anotherUsersRecordReadsAsAbsent();
    void installationLocationFromTheUninstallEntry_data();
    void installationLocationFromTheUninstallEntry();
    void refusesARelativeInstallationFolder();

private:
    // The returned game belongs to m_owned and lives until cleanup; callers must not delete it.
    Game* makeGame(bool coupled, const QString& region);

    LauncherServiceFixture m_launcherService;
    QPointer<ClientServiceModule> m_clientService;
    // Also listed in m_owned, which does the deleting; the QPointer turns null at that moment
    // instead of dangling.
    QPointer<GameSettingModule> m_module;
    // Modules and games created for the current row, deleted in the order in which they were
    // added.
    QList<QObject*> m_owned;
    std::unique_ptr<QTemporaryDir> m_programData;
    // Holds a value only between init and cleanup, so each row sees just its own log messages.
    std::optional<LogCapture::Attachment> m_log;
};

void tst_GameSettingModule::initTestCase()
{
    Logging::ensureInitialized();
    // Loggers that inherit the root's level drop anything below info, while warnings and errors
    // still reach the capture that keyLayout searches.
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getInfo());
    // A helper cannot return from its caller, so a false result has to be turned into a return
    // here, before the service's module is used.
    if (!m_launcherService.startOrSkip(ModuleRegistry::instance().data(),
            QStringLiteral(
                "The machine's keys are written by the launcher service, which only root installs and controls")))
        return;
    m_clientService = m_launcherService.module();
}

void tst_GameSettingModule::cleanupTestCase()
{
    // The service is stopped only after the last row; it is shared by all of them.
    m_launcherService.stop();
}

void tst_GameSettingModule::init()
{
    const RegistryStore store;
    // On the machine's side only the Metadata branch below the application's key is removed, while
    // the user's key and the uninstall key go entirely. A row that expects an empty map or a
    // missing entry depends on this.
    for (const QString& key : { machineKey + QStringLiteral("\\Metadata"), userKey, uninstallKey })
        store.deleteKey(key);
    m_programData = std::make_unique<QTemporaryDir>();
    // Set before the modules are constructed, so that a path they derive from this variable lies
    // in the row's own temporary directory.
    qputenv("programdata", m_programData->path().toLocal8Bit());
    // Created ahead of the game settings module, with the registry as parent;
    // anotherUsersRecordReadsAsAbsent fetches this same module from the registry by its interface.
    m_owned << new SettingModule(ModuleRegistry::instance().data());
    auto* encryption = new EncryptionModule(ModuleRegistry::instance().data());
    // A fixed installation id replaces the default source before initialize() runs, so the rows do
    // not depend on the id of the machine they run on.
    encryption->setInstallationIdSource([] { return QStringLiteral("5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d"); });
    encryption->initialize();
    m_owned << encryption;
    m_module = new GameSettingModule(ModuleRegistry::instance().data());
    m_owned << m_module;
    // Attached last, so messages logged while the modules are being set up are not held against
    // the row.
    m_log.emplace();
}

void tst_GameSettingModule::cleanup()
{
    // Teardown reverses the setup: the log is detached first, then the objects go, and the
    // variable and directory are dropped only when no module is left that could use them.
    m_log.reset();
    qDeleteAll(m_owned);
    // qDeleteAll leaves the pointers in the list; without clearing it the next cleanup would
    // delete them a second time.
    m_owned.clear();
    qunsetenv("programdata");
    m_programData.reset();
}

// Every game gets the same id, so two games made here differ only in coupling and region. That
// lets a test check that the region alone keeps their settings apart.
Game* tst_GameSettingModule::makeGame(bool coupled, const QString& region)
{
    auto* game = new Game;
    game->setPlatformGameId(gameId);
    // This flag decides whether the region becomes part of the settings path: with region "eu",
    // BuildId is stored as "eu/BuildId" when coupled and as plain "BuildId" when not.
    game->setProductConfiguration({ { "coupled_client_server_locale", coupled } });
    game->setRegion(region);
    m_owned << game;
    return game;
}

// Each row performs one save and names the single entry it must leave behind, so a changed path,
// value name or text format shows up as a failed row. Settings already stored under the old layout
// would no longer be found after such a change.
void tst_GameSettingModule::keyLayout_data()
{
    QTest::addColumn<bool>("coupled");
    QTest::addColumn<QString>("region");
    QTest::addColumn<Setter>("setter");
    QTest::addColumn<QSettings::Scope>("scope");
    // Below the game's key: the sub-key path and the value name.
    QTest::addColumn<QString>("key");
    // The comparison is made on text, so numbers and booleans appear as strings: 42 as "42", false
    // as "false".
    QTest::addColumn<QString>("stored");
    const QSettings::Scope machine = QSettings::SystemScope;
    // The expected text is decoded as UTF-8 because the launch options row contains a non-ASCII
    // letter; names and key paths are plain ASCII, for which Latin-1 is enough.
    const auto row = [](const char* name,
                         bool coupled,
                         const char* region,
                         const Setter& setter,
                         QSettings::Scope scope,
                         const char* key,
                         const char* stored) {
        QTest::newRow(name) << coupled << QString::fromLatin1(region) << setter << scope << QString::fromLatin1(key)
                            << QString::fromUtf8(stored);
    };
    const Setter buildId = [](GameSettingModule& m, const IGame* g) { m.saveBuildId(g, 42); };
    // These three rows cover the path rule: the region is ignored without coupling, becomes a
    // sub-key with it, and adds no empty path level when a coupled game has no region.
    row("build id, not coupled", false, "eu", buildId, machine, "BuildId", "42");
    row("build id, coupled", true, "eu", buildId, machine, "eu/BuildId", "42");
    row("build id, coupled, no region", true, "", buildId, machine, "BuildId", "42");
    row(
        "preferred locale, coupled",
        true,
        "eu",
        [](GameSettingModule& m, const IGame* g) { m.setPreferredLocale(g, "de-DE"); },
        machine,
        "eu/PreferredLocale",
        "de-DE");
    row(
        "display locale",
        false,
        "eu",
        [](GameSettingModule& m, const IGame* g) { m.saveDisplayLocale(g, "en-GB"); },
        machine,
        "DisplayLocale",
        "en-GB");
    // The path is cleaned before it is stored: "/opt/games/x/../One" becomes "/opt/games/One", and
    // the folder x need not exist for that.
    row(
        "installation location",
        false,
        "eu",
        [](GameSettingModule& m, const IGame* g) { m.saveInstallationLocation(g, QDir("/opt/games/x/../One")); },
        machine,
        "InstallationLocation",
        "/opt/games/One");
    row(
        "branch",
        true,
        "eu",
        [](GameSettingModule& m, const IGame* g) { m.saveBranch(g, "beta"); },
        machine,
        "eu/Branch",
        "beta");
    // The UI language adds the region by itself, whatever the coupling. An uncoupled "de" game
    // therefore gives "de/UiLanguage", and a coupled "eu" game has the region twice, once from the
    // coupling and once from the language: "eu/eu/UiLanguage".
    const Setter uiLanguage = [](GameSettingModule& m, const IGame* g) { m.saveUiLanguage(g, "fr"); };
    row("ui language, not coupled", false, "de", uiLanguage, machine, "de/UiLanguage", "fr");
    row("ui language, coupled", true, "eu", uiLanguage, machine, "eu/eu/UiLanguage", "fr");
    row("ui language, no region", false, "", uiLanguage, machine, "UiLanguage", "fr");
    // The policy is stored as the number of its enumerator, so renumbering the enum would change
    // the meaning of stored settings.
    row(
        "update policy",
        false,
        "eu",
        [](GameSettingModule& m, const IGame* g) { m.saveUpdatePolicy(g, UpdateOnRequest); },
        machine,
        "UpdatePolicy",
        "1");
    row(
        "updating from build",
        true,
        "eu",
        [](GameSettingModule& m, const IGame* g) { m.saveUpdatingFromBuildId(g, 17); },
        machine,
        "eu/UpdatingFromBuildId",
        "17");
    // The whole map goes into one value as compact JSON, not into a sub-key per member.
    row(
        "persisted data",
        false,
        "eu",
        [](GameSettingModule& m, const IGame* g) {
            m.savePersistedData(g, { { "seen", true } });
        },
        machine,
        "PersistedData",
        "{\"seen\":true}");
    // The generic setter takes the value name from the caller but places it under the same region
    // path as the dedicated setters.
    row(
        "game state",
        true,
        "eu",
        [](GameSettingModule& m, const IGame* g) { m.saveGameSetting(g, "GameState", 5); },
        machine,
        "eu/GameState",
        "5");
    // False is written out as a value of its own; it is not treated as "unset", which matters for
    // a reader whose default is true.
    row(
        "shortcut wish",
        false,
        "eu",
        [](GameSettingModule& m, const IGame* g) { m.saveGameSetting(g, "EnableShortcut", false); },
        machine,
        "EnableShortcut",
        "false");
    // The one row in the user's scope. Coupling applies there too, giving "eu/LaunchOptions", and
    // the accented letter checks that the text survives the file's encoding.
    row(
        "launch options, the user's",
        true,
        "eu",
        [](GameSettingModule& m, const IGame* g) { m.saveLaunchOptions(g, "-window \u00e9"); },
        QSettings::UserScope,
        "eu/LaunchOptions",
        "-window \u00e9");
}

void tst_GameSettingModule::keyLayout()
{
    QFETCH(bool, coupled);
    QFETCH(QString, region);
    QFETCH(Setter, setter);
    QFETCH(QSettings::Scope, scope);
    QFETCH(QString, key);
    QFETCH(QString, stored);
    const Game* game = makeGame(coupled, region);

    setter(*m_module, game);

    // Checked before the stored entries, so that a write that failed with a logged message is
    // reported with the log text and not merely as a differing map.
    QVERIFY2(m_log->messages().filter("Could not").isEmpty(), qPrintable(m_log->messages().join('\n')));
    const QSettings::Scope other = scope == QSettings::SystemScope ? QSettings::UserScope : QSettings::SystemScope;
    // The whole map is compared, so an additional entry fails the row as well as a wrong one. The
    // parentheses keep the comma in the template arguments from splitting the macro's arguments.
    QCOMPARE(gameEntries(scope), (QMap<QString, QString> { { key, stored } }));
    // The other scope must stay empty, which catches a setting written to both places.
    QCOMPARE(gameEntries(other), (QMap<QString, QString>()));
}

// Rows read from the store that init has just emptied, so each expected value is what a game
// without any settings yields.
void tst_GameSettingModule::defaults_data()
{
    QTest::addColumn<Getter>("getter");
    QTest::addColumn<QVariant>("expected");
    const auto row = [](const char* name, const Getter& getter, const QVariant& expected) {
        QTest::newRow(name) << getter << expected;
    };
    row(
        "preferred locale", [](GameSettingModule& m, const IGame* g) { return m.getPreferredLocale(g); }, QString());
    row(
        "display locale", [](GameSettingModule& m, const IGame* g) { return m.loadDisplayLocale(g); }, QString());
    row(
        "build id", [](GameSettingModule& m, const IGame* g) { return m.loadBuildId(g); }, 0);
    row(
        "branch", [](GameSettingModule& m, const IGame* g) { return m.loadBranch(g); }, QStringLiteral("default"));
    row(
        "known branches", [](GameSettingModule& m, const IGame* g) { return m.loadKnownBranches(g); }, QVariantList());
    row(
        "ui language", [](GameSettingModule& m, const IGame* g) { return m.loadUiLanguage(g); }, QString());
    row(
        "launch options", [](GameSettingModule& m, const IGame* g) { return m.loadLaunchOptions(g); }, QString());
    // The enum is converted to int so that it fits the QVariant the getter returns and compares as
    // a plain number.
    row(
        "update policy",
        [](GameSettingModule& m, const IGame* g) { return int(m.loadUpdatePolicy(g)); },
        int(UpdateAutomatically));
    row(
        "persisted data", [](GameSettingModule& m, const IGame* g) { return m.loadPersistedData(g); }, QVariantMap());
    // Without a default the generic getter gives an invalid QVariant, which a caller can tell from
    // a stored zero or false; the next row shows a supplied default being handed back.
    row(
        "generic, without default",
        [](GameSettingModule& m, const IGame* g) { return m.loadGameSetting(g, "GameState"); },
        QVariant());
    row(
        "generic, with default",
        [](GameSettingModule& m, const IGame* g) { return m.loadGameSetting(g, "EnableShortcut", true); },
        true);
}

void tst_GameSettingModule::defaults()
{
    QFETCH(Getter, getter);
    QFETCH(QVariant, expected);
    QCOMPARE(getter(*m_module, makeGame(true, "eu")), expected);
}

void tst_GameSettingModule::readsWhatWasWritten_data()
{
    QTest::addColumn<Setter>("setter");
    QTest::addColumn<Getter>("getter");
    QTest::addColumn<QVariant>("expected");
    const auto row = [](const char* name, const Setter& setter, const Getter& getter, const QVariant& expected) {
        QTest::newRow(name) << setter << getter << expected;
    };
    const Getter preferred = [](GameSettingModule& m, const IGame* g) { return m.getPreferredLocale(g); };
    row(
        "preferred locale",
        [](GameSettingModule& m, const IGame* g) { m.setPreferredLocale(g, "pl-PL"); },
        preferred,
        QStringLiteral("pl-PL"));
    // The value is written first, so the empty result proves that the reset removed it.
    row(
        "preferred locale, reset",
        [](GameSettingModule& m, const IGame* g) {
            m.setPreferredLocale(g, "pl-PL");
            m.resetPreferredLocale(g);
        },
        preferred,
        QString());
    row(
        "display locale",
        [](GameSettingModule& m, const IGame* g) { m.saveDisplayLocale(g, "en-GB"); },
        [](GameSettingModule& m, const IGame* g) { return m.loadDisplayLocale(g); },
        QStringLiteral("en-GB"));
    // The largest signed 32-bit value, to show that no digits are lost between number and stored
    // text.
    row(
        "build id",
        [](GameSettingModule& m, const IGame* g) { m.saveBuildId(g, 2147483647); },
        [](GameSettingModule& m, const IGame* g) { return m.loadBuildId(g); },
        2147483647);
    row(
        "branch",
        [](GameSettingModule& m, const IGame* g) { m.saveBranch(g, "beta"); },
        [](GameSettingModule& m, const IGame* g) { return m.loadBranch(g); },
        QStringLiteral("beta"));
    const QVariantList branches = { QVariantMap { { "name", "default" }, { "token", "t-1" } },
        QVariantMap { { "name", "beta" }, { "token", "t-2" } } };
    // The setter captures the list by value, because the row runs after this data function has
    // returned and its locals are gone.
    row(
        "known branches",
        [branches](GameSettingModule& m, const IGame* g) { m.saveKnownBranches(g, branches); },
        [](GameSettingModule& m, const IGame* g) { return m.loadKnownBranches(g); },
        branches);
    row(
        "ui language",
        [](GameSettingModule& m, const IGame* g) { m.saveUiLanguage(g, "ko"); },
        [](GameSettingModule& m, const IGame* g) { return m.loadUiLanguage(g); },
        QStringLiteral("ko"));
    row(
        "launch options",
        [](GameSettingModule& m, const IGame* g) { m.saveLaunchOptions(g, "-a \"b c\""); },
        [](GameSettingModule& m, const IGame* g) { return m.loadLaunchOptions(g); },
        QStringLiteral("-a \"b c\""));
    row(
        "update policy",
        [](GameSettingModule& m, const IGame* g) { m.saveUpdatePolicy(g, UpdateOnRequest); },
        [](GameSettingModule& m, const IGame* g) { return int(m.loadUpdatePolicy(g)); },
        int(UpdateOnRequest));
    // Mixes a list, a number and a nested map to cover the conversion to JSON and back. The 3 may
    // return as another numeric type than int, which QVariant's comparison accepts.
    const QVariantMap data
        = { { "news", QVariantList { "a", "b" } }, { "count", 3 }, { "nested", QVariantMap { { "x", "y" } } } };
    row(
        "persisted data",
        [data](GameSettingModule& m, const IGame* g) { m.savePersistedData(g, data); },
        [](GameSettingModule& m, const IGame* g) { return m.loadPersistedData(g); },
        data);
    // The getter's default is the opposite of the stored value, so a lost write would read as true
    // and fail.
    row(
        "shortcut wish",
        [](GameSettingModule& m, const IGame* g) { m.saveGameSetting(g, "EnableShortcut", false); },
        [](GameSettingModule& m, const IGame* g) { return m.loadGameSetting(g, "EnableShortcut", true); },
        false);
    // After the removal the default takes over again: false was stored, yet true is read.
    row(
        "shortcut wish, reset",
        [](GameSettingModule& m, const IGame* g) {
            m.saveGameSetting(g, "EnableShortcut", false);
            m.removeGameSetting(g, "EnableShortcut");
        },
        [](GameSettingModule& m, const IGame* g) { return m.loadGameSetting(g, "EnableShortcut", true); },
        true);
    row(
        "game state",
        [](GameSettingModule& m, const IGame* g) { m.saveGameSetting(g, "GameState", 0x15); },
        [](GameSettingModule& m, const IGame* g) { return m.loadGameSetting(g, "GameState", 0); },
        0x15);
}

void tst_GameSettingModule::readsWhatWasWritten()
{
    QFETCH(Setter, setter);
    QFETCH(Getter, getter);
    QFETCH(QVariant, expected);
    // Both games are coupled and share one id, so their settings are separated only by the "eu"
    // and "na" sub-keys.
    const Game* europe = makeGame(true, "eu");
    const Game* america = makeGame(true, "na");

    setter(*m_module, europe);

    QCOMPARE(getter(*m_module, europe), expected);
    // A new module (the next run of the client) reads the same, and the game of another region keeps its own.
    GameSettingModule next;
    QCOMPARE(getter(next, europe), expected);
    // Nothing is ever written for "kr", so its reading shows what "unset" means for this row's
    // getter, be it an empty string, 0 or a supplied default. The "na" game must read the same,
    // which saves a separate column for it.
    QVariant emptyDefault = getter(*m_module, makeGame(true, "kr"));
    QCOMPARE(getter(*m_module, america), emptyDefault);
}

void tst_GameSettingModule::launchOptionsAreTheUsersOwn()
{
    const Game* game = makeGame(false, "eu");
    // Options that somebody put into the machine-wide settings, where every user's client would find them.
    const RegistryStore store;
    // The game is not coupled, so its values lie directly in this key with no region below it.
    const QString machineGameKey = machineKey + QStringLiteral("\\Metadata\\Production\\") + gameId;
    QCOMPARE(store.setValue(machineGameKey, "LaunchOptions", "--evil"), RegistryStore::Success);

    QCOMPARE(m_module->loadLaunchOptions(game), QString());

    m_module->saveLaunchOptions(game, "-window");
    QCOMPARE(m_module->loadLaunchOptions(game), QStringLiteral("-window"));
    // Saving the user's options leaves the machine's entry as it was; the two are kept side by
    // side and only the user's is read.
    QCOMPARE(store.value(machineGameKey, "LaunchOptions"), QVariant("--evil"));
    QCOMPARE(gameEntries(QSettings::UserScope), (QMap<QString, QString> { { "LaunchOptions", "-window" } }));
}

void tst_GameSettingModule::anotherUsersRecordReadsAsAbsent_data()
{
    // Who the machine's record of the game's settings belongs to.
    QTest::addColumn<QString>("owner");
    QTest::addColumn<bool>("read");
    // A key without a recorded owner counts as root's, so it is read just like one recorded for
    // uid 0.
    QTest::newRow("nobody recorded (root's)") << "" << true;
    QTest::newRow("root") << "root" << true;
    QTest::newRow("another user") << "other" << false;
}

void tst_GameSettingModule::anotherUsersRecordReadsAsAbsent()
{
    QFETCH(QString, owner);
    QFETCH(bool, read);
    const Game* game = makeGame(false, "eu");
    const RegistryStore store;
    const QString machineGameKey = machineKey + QStringLiteral("\\Metadata\\Production\\") + gameId;
    // The owner is recorded when the key is created, so this comes before the values are set.
    // Without an owner the first setValue creates the key. The "other" user is the test's own
    // effective uid plus one, and so differs from the user running the test.
    if (!owner.isEmpty())
        QCOMPARE(store.createOwnedKey(machineGameKey, owner == "root" ? 0u : ::geteuid() + 1), RegistryStore::Success);
    QCOMPARE(store.setValue(machineGameKey, "BuildId", "7"), RegistryStore::Success);
    QCOMPARE(store.setValue(machineGameKey, "Branch", "theirs"), RegistryStore::Success);

    // A rejected record gives the same results as an empty store, 0 and "default", not an error.
    QCOMPARE(m_module->loadBuildId(game), read ? 7 : 0);
    QCOMPARE(m_module->loadBranch(game), read ? QStringLiteral("theirs") : QStringLiteral("default"));
    // The setting module is asked directly as well: a rejected record must be missing from the
    // list of games and show no value names, so code that enumerates games does not meet it
    // either.
    auto* settings = ModuleRegistry::instance()->getModule<ISettingModule>();
    QCOMPARE(settings->childGroups(QSettings::SystemScope, ISettingModule::Games, QString()).contains(gameId), read);
    QCOMPARE(settings->childKeys(QSettings::SystemScope, ISettingModule::Games, gameId).isEmpty(), !read);
}

void tst_GameSettingModule::installationLocationFromTheUninstallEntry_data()
{
    QTest::addColumn<bool>("coupled");
    // The entry's name, the stored "InstallLocation" (none when null); no entry when the name is empty. "%games"
    // stands for the machine's game folder, "%opt" for the machine's "opt".
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("stored");
    // Who the entry records as its owner: "" nobody (root's), "root", "other" another user.
    QTest::addColumn<QString>("owner");
    // Empty when the load fails.
    QTest::addColumn<QString>("expected");
    // An uninstall entry is named by the id in braces, and for a coupled game the region follows
    // the id after a dot, inside the braces.
    const QString coupledEntry = QStringLiteral("{%1.eu}").arg(gameId);
    const QString entry = QStringLiteral("{%1}").arg(gameId);
    QTest::newRow("in the game folder") << false << entry << "%games/One"
                                        << ""
                                        << "%games/One";
    QTest::newRow("coupled game's entry") << true << coupledEntry << "%games/Two"
                                          << ""
                                          << "%games/Two";
    QTest::newRow("an entry recorded as root's") << false << entry << "%games/One"
                                                 << "root"
                                                 << "%games/One";
    // The game under test has the region "eu", so an entry for "na" is not accepted in its place
    // even though the id matches.
    QTest::newRow("another region's entry") << true << QStringLiteral("{%1.na}").arg(gameId) << "%games/Two"
                                            << "" << QString();
    QTest::newRow("no entry") << false << QString() << QString() << "" << QString();
    // A null text means the value is not written at all, whereas the next row stores an empty
    // string; both have to fail the load.
    QTest::newRow("no location") << false << entry << QString() << "" << QString();
    QTest::newRow("empty location") << false << entry << ""
                                    << "" << QString();
    QTest::newRow("relative location") << false << entry << "Games"
                                       << "" << QString();
    // What another user (or anybody before the service recorded owners) may have put there.
    QTest::newRow("an entry of another user") << false << entry << "%games/One"
                                              << "other" << QString();
    QTest::newRow("outside the places of games") << false << entry << "/usr/lib/evil"
                                                 << "" << QString();
    // Being under the machine's "opt" is not enough; the location has to lie inside the game
    // folder.
    QTest::newRow("beside the game folder") << false << entry << "%opt/cni"
                                            << "" << QString();
    // The location must be below the game folder: the folder itself holds all games and cannot be
    // the location of one.
    QTest::newRow("the game folder itself") << false << entry << "%games"
                                            << "" << QString();
    // This would resolve to the accepted "%games/One", but a stored location is refused unless it
    // is already in clean form. Saving differs: there the path is cleaned.
    QTest::newRow("not clean") << false << entry << "%games/x/../One"
                               << "" << QString();
    QTest::newRow("a trailing separator") << false << entry << "%games/One/"
                                          << "" << QString();
    // As text the path lies inside the game folder, but "link" leads to the temporary directory,
    // so the location has to be judged by where it really ends up.
    QTest::newRow("through a symbolic link") << false << entry << "%games/link/One"
                                             << "" << QString();
}

void tst_GameSettingModule::installationLocationFromTheUninstallEntry()
{
    QFETCH(bool, coupled);
    QFETCH(QString, entry);
    QFETCH(QString, stored);
    QFETCH(QString, owner);
    QFETCH(QString, expected);
    // Resolved first, so that a symbolic link in the path of the system root itself does not make
    // the accepted rows fail.
    const QString games = FileUtils::resolvedPath(StatePaths::machineGameFolder());
    QVERIFY(QFileInfo(games).isDir());
    const QString link = games + QStringLiteral("/link");
    // The link from an earlier row may still be there, and QFile::link does not replace an
    // existing file.
    QFile::remove(link);
    QVERIFY(QFile::link(QDir::tempPath(), link));
    // Takes its text by value because replace() edits in place; the fetched column stays
    // unchanged.
    const auto placed = [&](QString text) {
        return text.replace(QStringLiteral("%games"), games)
            .replace(
                QStringLiteral("%opt"), FileUtils::resolvedPath(StatePaths::systemRoot()) + QStringLiteral("/opt"));
    };
    const Game* game = makeGame(coupled, "eu");
    // What the module records itself is never read back as the location.
    m_module->saveInstallationLocation(game, QDir(games + "/Recorded"));
    const RegistryStore store;
    if (!entry.isEmpty()) {
        const QString key = uninstallKey + '\\' + entry;
        // As with the settings record, ownership is given at creation, before any value is written
        // to the entry.
        if (owner == "root")
            QCOMPARE(store.createOwnedKey(key, 0), RegistryStore::Success);
        if (owner == "other")
            QCOMPARE(store.createOwnedKey(key, ::geteuid() + 1), RegistryStore::Success);
        // Written for each entry, so that the "no location" row has an existing key that lacks
        // just the location.
        QCOMPARE(store.setValue(key, "DisplayName", "Game"), RegistryStore::Success);
        // Tests for null and not for empty, so that the "empty location" row really stores an
        // empty value.
        if (!stored.isNull())
            QCOMPARE(store.setValue(key, "InstallLocation", placed(stored)), RegistryStore::Success);
    }

    if (!expected.isEmpty()) {
        QCOMPARE(m_module->loadInstallationLocation(game), placed(expected));
        return;
    }
    // A location under the game folder was recorded above for every row, so falling back on it
    // would return a path here instead of throwing.
    QVERIFY_EXCEPTION_THROWN(m_module->loadInstallationLocation(game), Exceptions::IO::File::Missing);
}

void tst_GameSettingModule::refusesARelativeInstallationFolder()
{
    const Game* game = makeGame(false, "eu");
    QDir relative("Games");

    QVERIFY_EXCEPTION_THROWN(m_module->saveInstallationLocation(game, relative), Exceptions::Parameter::Invalid);

    // The refusal has to come before the first write: no entry may remain for the game after the
    // exception.
    QCOMPARE(gameEntries(QSettings::SystemScope), (QMap<QString, QString>()));
}

// Provides a main() with a QCoreApplication, so the test needs no display. The moc output is
// included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_GameSettingModule)
#include "tst_GameSettingModule.moc"
