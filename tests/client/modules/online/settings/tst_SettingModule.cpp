/*
 * Drives the settings module through its getters, setters and properties and checks the results in
 * the module itself, in the registry store beneath it, in the log and in the autostart file. User
 * values are written directly, while machine values go through a launcher service that
 * initTestCase() starts only when run as root. init() empties the registry keys and builds a new
 * module for each row, and cleanup() undoes what fail() broke. Several tests seed or inspect the
 * store behind the module's back, to tell what is stored from what the module reports.
 */
#include "client/modules/online/settings/SettingModule.h"

#include "client/modules/ipc/clientService/ClientServiceModule.h"
#include "client/modules/online/settings/AutostartEntry.h"
#include "shared/constants/Constants.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/ServiceManager.h"
#include "shared/serviceControl/ServiceControl.h"
#include "shared/utils/IOExceptions.h"
#include "shared/utils/StringHelpers.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSigning.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <optional>

#include <functional>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <memory>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Root of the module's values for the user. Groups are sub-keys of it, such as "\MainApp" or
// "\FrontEndSettings".
const QString userKey = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Zerkanhq\\") + Constants::applicationName;
const QString machineKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\") + Constants::applicationName;
// Lies outside the module's own keys, so init() has to delete it separately. The installed client
// version is read from here.
const QString uninstallKey
    = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");

QString keyOf(QSettings::Scope scope)
{
    return scope == QSettings::SystemScope ? machineKey : userKey;
}

// Returns 263 bytes: the 256 values in order, then a NUL, the digits "12" and the four characters
// `\x41`. The length 7 is given because the constructor would otherwise stop at the leading NUL.
// The literal is split since the compiler would read "\x0012" as one escape.
QByteArray everyByte()
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    // A NUL before digits, which an escape could swallow.
    return bytes
        + QByteArray("\x00"
                     "12\\x41",
            7);
}

QByteArrayList linesStartingWith(const QByteArrayList& lines, const QByteArray& start)
{
    QByteArrayList found;
    for (const QByteArray& line : lines) {
        if (line.startsWith(start))
            found << line;
    }
    return found;
}

using Getter = std::function<QVariant(SettingModule&)>;
using Setter = std::function<void(SettingModule&)>;

// What fail() can break before a write. Which one matters depends on the scope: user values need
// the user's file, machine values need the service.
enum class Failure {
    None,
    // The user's registry file cannot be written.
    UserStore,
    // There is no launcher-service client to write the machine's keys.
    Service,
};

}
// Makes the column types known to QVariant. The macros have to stand outside the unnamed
// namespace, at global scope.
Q_DECLARE_METATYPE(Getter)
Q_DECLARE_METATYPE(Setter)
Q_DECLARE_METATYPE(QSettings::Scope)
Q_DECLARE_METATYPE(Failure)

// The module against the registry store's real files and, for the machine's keys, a real launcher service in the
// test's system root. The test program signs itself, so that the service serves it as it serves the client.
class tst_SettingModule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void defaultsOnAFreshMachine_data();
    void defaultsOnAFreshMachine();
    void roundTripPerScopeAndType_data();
    void roundTripPerScopeAndType();
    void readsAfterWritesAndRemovals_data();
    void readsAfterWritesAndRemovals();
    void removesOnlyEmptyGroups_data();
    void removesOnlyEmptyGroups();
    void gamesGroupFollowsTheEnvironment();
    void hardwareIdKeepsItsBytes_data();
    void hardwareIdKeepsItsBytes();
    void installationId_data();
    void installationId();
    void closeBehavior_data();
    void closeBehavior();
    void signalsOnlyAfterAWriteSucceeded_data();
    void signalsOnlyAfterAWriteSucceeded();
    void externalGamePaths();
    void readsAnyRegistryKey();
    void readsOneScopeWithoutFallback();
    void startsWithTheSystem();
    void autostartState_data();
    void autostartState();
    void autostartCommandLine_data();
    void autostartCommandLine();

private:
    // False when the service was not started, as in a run without root, because the pointer then
    // stays null.
    bool hasService() const { return m_clientService; }
    void requireService(QSettings::Scope scope = QSettings::SystemScope);
    void fail(Failure failure);
    QString program() const;

    LauncherServiceFixture m_launcherService;
    // Does not own the module. It is moved out of the registry and back by fail() and cleanup().
    QPointer<ClientServiceModule> m_clientService;
    // The registry is its parent, but cleanup() deletes it by hand, upon which the pointer becomes
    // null.
    QPointer<SettingModule> m_module;
    // Optional so that a new capture can be attached for each row and detached again, which keeps
    // the messages of different rows apart.
    std::optional<LogCapture::Attachment> m_log;
};

void tst_SettingModule::initTestCase()
{
    Logging::ensureInitialized();
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getInfo());
    // Without root no service is started and m_clientService stays null, while tests that touch
    // only the user's values can still run.
    if (::geteuid() != 0)
        return;
    // start() reports a failure as text, so an empty string means success.
    const QString failure = m_launcherService.start(ModuleRegistry::instance().data());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_clientService = m_launcherService.module();
}

void tst_SettingModule::cleanupTestCase()
{
    m_launcherService.stop();
}

void tst_SettingModule::init()
{
    const RegistryStore store;
    // Goes through the store directly and ignores the results, since a key that does not exist is
    // nothing unusual here.
    for (const QString& key : { userKey, machineKey, uninstallKey })
        store.deleteKey(key);
    // The autostart entry is a file of its own, which deleting the registry keys does not touch.
    QFile::remove(AutostartEntry::filePath());
    // Created after the keys are gone, so that the module starts on an empty store.
    m_module = new SettingModule(ModuleRegistry::instance().data());
    // Attached last, so messages from the set-up above are not in the capture and do not disturb
    // the counts.
    m_log.emplace();
}

void tst_SettingModule::cleanup()
{
    // Without this the module would stay a child of the registry and the next init() would add a
    // second one.
    delete m_module;
    m_log.reset();
    // Reverts fail(Failure::Service). When the parent was not changed, this has no effect.
    if (m_clientService)
        m_clientService->setParent(ModuleRegistry::instance().data());
    const QString userFolder
        = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Zerkanhq");
    // Removes only the blocking file that fail(Failure::UserStore) leaves. A real folder stays,
    // since init() clears the keys in it.
    if (QFileInfo(userFolder).isFile())
        QFile::remove(userFolder);
    QFile::remove(program());
}

// User values need no service, so only the machine's scope can lead to the skip. The default
// argument serves tests that work on machine keys without having a scope column.
void tst_SettingModule::requireService(QSettings::Scope scope)
{
    if (scope == QSettings::SystemScope && !hasService())
        QSKIP("The machine's keys are written by the launcher service, which only root installs and controls");
}

// Breaks one of the two ways to write. It has to be called after the test has seeded its values
// and read its starting state, and cleanup() reverts it.
void tst_SettingModule::fail(Failure failure)
{
    if (failure == Failure::Service) {
        // Takes the client out of the registry, where the settings module would find it. Nothing
        // owns it until cleanup() gives it back, and m_clientService has to be set for this.
        m_clientService->setParent(nullptr);
    } else if (failure == Failure::UserStore) {
        // A file where the user's registry folder belongs: nothing can be written there, not even by root.
        const QString folder
            = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Zerkanhq");
        // The folder has to go first, because a file cannot be created at the path of an existing
        // folder. This also discards the user values stored so far.
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
}

// The path at which the settings module expects the client: in the folder of the running test
// program.
QString tst_SettingModule::program() const
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + Constants::clientExecutableFileName;
}

// A getter wraps its result in a QVariant, which lets settings of different types share one table.
// The enum is cast to int so that it compares as a plain number.
void tst_SettingModule::defaultsOnAFreshMachine_data()
{
    QTest::addColumn<Getter>("getter");
    QTest::addColumn<QVariant>("expected");
    const auto row = [](const char* name, const Getter& getter, const QVariant& expected) {
        QTest::newRow(name) << getter << expected;
    };
    row(
        "close behaviour", [](SettingModule& m) { return int(m.closeBehavior()); }, int(ISettingModule::Tray));
    row(
        "notifications", [](SettingModule& m) { return m.areNotificationsEnabled(); }, true);
    row(
        "window position", [](SettingModule& m) { return m.shouldRememberWindowPosition(); }, true);
    row(
        "sent to tray", [](SettingModule& m) { return m.wasSentToTrayNotificationShown(); }, false);
    row(
        "migration", [](SettingModule& m) { return m.migrationHasBeenCompletedAtLeastOnce(); }, false);
    row(
        "migration time", [](SettingModule& m) { return m.firstMigrationStartedTime(); }, QString());
    row(
        "favourites", [](SettingModule& m) { return m.favoriteGames(); }, QStringList());
    row(
        "speed limit", [](SettingModule& m) { return m.maximumDownloadSpeedInBytesPerSecond(); }, qint64(0));
    // Comes from the uninstall key, which init() has deleted, so the fallback version is expected.
    row(
        "client version", [](SettingModule& m) { return m.installedClientVersion(); }, QStringLiteral("0.0.0"));
    row(
        "frontend version", [](SettingModule& m) { return m.frontendVersion(); }, QString());
    row(
        "hardware id", [](SettingModule& m) { return m.hardwareId(); }, QByteArray());
    row(
        "externals", [](SettingModule& m) { return m.externalGamePaths(); }, QStringList());
    row(
        "autostart", [](SettingModule& m) { return m.isStartWithOSEnabled(); }, false);
    // The generic getter has no default of its own and returns the 4 that the caller passes.
    row(
        "generic", [](SettingModule& m) { return m.value(QSettings::UserScope, ISettingModule::Frontend, "x", 4); }, 4);
}

void tst_SettingModule::defaultsOnAFreshMachine()
{
    QFETCH(Getter, getter);
    QFETCH(QVariant, expected);
    QCOMPARE(getter(*m_module), expected);
}

void tst_SettingModule::roundTripPerScopeAndType_data()
{
    QTest::addColumn<QSettings::Scope>("scope");
    QTest::addColumn<QVariant>("written");
    // Values that a careless conversion would change: 9007199254740993 is 2^53 + 1 and would
    // become ...992 as a double, a list with one entry could come back as plain text, and the
    // bytes include NULs and backslashes.
    const QList<QPair<const char*, QVariant>> values = {
        { "text", QStringLiteral("Zerkan \u00fcber \u4e16\u754c") },
        { "empty text", QString() },
        { "true", true },
        { "false", false },
        { "int", -7 },
        { "64-bit integer", qint64(9007199254740993) },
        { "double", 0.1 },
        { "texts", QStringList { "a", "b c" } },
        { "one text", QStringList { "only" } },
        { "bytes", everyByte() },
    };
    // Ten values in two scopes give twenty rows, named like "user, one text".
    for (QSettings::Scope scope : { QSettings::UserScope, QSettings::SystemScope }) {
        for (const auto& value : values) {
            const QString name
                = (scope == QSettings::UserScope ? QStringLiteral("user, ") : QStringLiteral("machine, "))
                + value.first;
            QTest::newRow(qPrintable(name)) << scope << value.second;
        }
    }
}

void tst_SettingModule::roundTripPerScopeAndType()
{
    QFETCH(QSettings::Scope, scope);
    QFETCH(QVariant, written);
    requireService(scope);

    // Written with a backslash in the path and read below with a slash, as both have to lead to
    // the same value.
    m_module->setValue(scope, ISettingModule::Frontend, QStringLiteral("Deep\\Value"), written);
    QVERIFY2(
        m_log->messages().filter(QStringLiteral("Could not save")).isEmpty(), qPrintable(m_log->messages().join('\n')));
    // The default says which type the caller wants back.
    QVariant empty(written.userType(), nullptr);
    const QVariant read = m_module->value(scope, ISettingModule::Frontend, QStringLiteral("Deep/Value"), empty);
    // The type is compared on its own because QVariant's comparison may convert, for instance
    // between numbers of different types.
    QCOMPARE(read.userType(), written.userType());
    QCOMPARE(read, written);
    // Only the written scope holds it.
    const QSettings::Scope other = scope == QSettings::UserScope ? QSettings::SystemScope : QSettings::UserScope;
    // Asks the store and not the module, since a read in the user's scope would fall back to the
    // machine's value and hide the difference.
    QVERIFY(
        !RegistryStore().contains(keyOf(other) + QStringLiteral("\\FrontEndSettings\\Deep"), QStringLiteral("Value")));
}

void tst_SettingModule::readsAfterWritesAndRemovals_data()
{
    QTest::addColumn<QSettings::Scope>("scope");
    QTest::newRow("user") << QSettings::UserScope;
    QTest::newRow("machine") << QSettings::SystemScope;
}

void tst_SettingModule::readsAfterWritesAndRemovals()
{
    QFETCH(QSettings::Scope, scope);
    requireService(scope);
    const ISettingModule::Group games = ISettingModule::Games;

    // The second round overwrites the first value, so a read that still returned an earlier result
    // would fail.
    for (const QString& value : { QStringLiteral("first"), QStringLiteral("second") }) {
        m_module->setValue(scope, games, QStringLiteral("game\\eu\\Branch"), value);
        QCOMPARE(m_module->value(scope, games, QStringLiteral("game\\eu\\Branch")).toString(), value);
    }
    m_module->setValue(scope, games, QStringLiteral("game/eu/State"), 3);
    QVERIFY(m_module->contains(scope, games, QStringLiteral("game\\eu\\State")));
    // An empty path stands for the games group itself. Only the direct child "game" is listed, not
    // "eu" below it.
    QCOMPARE(m_module->childGroups(scope, games, QString()), QStringList { "game" });
    // Lists the values of one group by name, including the one written with slashes beside the one
    // written with backslashes.
    QCOMPARE(m_module->childKeys(scope, games, QStringLiteral("game/eu")), (QStringList { "Branch", "State" }));

    m_module->removeValue(scope, games, QStringLiteral("game\\eu\\Branch"));
    QVERIFY(!m_module->contains(scope, games, QStringLiteral("game/eu/Branch")));
    // Once the value is gone, the default of the caller has to come back and not the last value
    // read.
    QCOMPARE(m_module->value(scope, games, QStringLiteral("game/eu/Branch"), QStringLiteral("none")).toString(),
        QStringLiteral("none"));
    QCOMPARE(m_module->childKeys(scope, games, QStringLiteral("game\\eu")), QStringList { "State" });

    // A missing value is no failure.
    m_module->removeValue(scope, games, QStringLiteral("game\\eu\\Branch"));
    // Removes the group with all that lies below it: "State" sits one level deeper, in "game/eu".
    m_module->removeGroup(scope, games, QStringLiteral("game"));
    QVERIFY(!m_module->contains(scope, games, QStringLiteral("game/eu/State")));
    QCOMPARE(m_module->childGroups(scope, games, QString()), QStringList());
    // The group is already gone, and removing it again has to be just as quiet as for a value.
    m_module->removeGroup(scope, games, QStringLiteral("game"));
    // Covers the whole test, so no write or removal above may have logged a failure.
    QCOMPARE(m_log->messages().filter(QStringLiteral("Could not")), QStringList());
}

// The content is a path below the group. "Value" puts a value directly into it, "Sub\Value" only a
// sub-key, and an empty text leaves the group bare. Either kind of content has to keep the group.
void tst_SettingModule::removesOnlyEmptyGroups_data()
{
    QTest::addColumn<QSettings::Scope>("scope");
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("removed");
    for (QSettings::Scope scope : { QSettings::UserScope, QSettings::SystemScope }) {
        const QString prefix = scope == QSettings::UserScope ? QStringLiteral("user, ") : QStringLiteral("machine, ");
        QTest::newRow(qPrintable(prefix + "values only")) << scope << QStringLiteral("Value") << false;
        QTest::newRow(qPrintable(prefix + "sub-keys only")) << scope << QStringLiteral("Sub\\Value") << false;
        QTest::newRow(qPrintable(prefix + "nothing")) << scope << QString() << true;
    }
}

void tst_SettingModule::removesOnlyEmptyGroups()
{
    QFETCH(QSettings::Scope, scope);
    QFETCH(QString, content);
    QFETCH(bool, removed);
    requireService(scope);

    const QString group = keyOf(scope) + QStringLiteral("\\MainApp\\Group");
    const RegistryStore store;
    // Created through the store, because writing a value through the module would leave the group
    // no longer empty.
    QCOMPARE(store.createKey(group), RegistryStore::Success);
    if (!content.isEmpty())
        m_module->setValue(scope, ISettingModule::MainApp, QStringLiteral("Group\\") + content, 1);
    m_module->removeGroupIfEmpty(scope, ISettingModule::MainApp, QStringLiteral("Group"));
    // Asks for the key itself, since a group without values could not be told from a missing one
    // by reading values.
    QCOMPARE(store.keyExists(group), !removed);
}

// Shows that the games group sits below a key named after the environment. Before a name is set,
// values go to "Production".
void tst_SettingModule::gamesGroupFollowsTheEnvironment()
{
    requireService();
    const QString key = QStringLiteral("game\\eu\\GameState");
    m_module->setValue(QSettings::SystemScope, ISettingModule::Games, key, 3);
    m_module->setEnvironmentName(QStringLiteral("Integration"));
    // The 3 stored a moment ago belongs to the other environment, so the default 0 is expected.
    QCOMPARE(m_module->value(QSettings::SystemScope, ISettingModule::Games, key, 0).toInt(), 0);
    m_module->setValue(QSettings::SystemScope, ISettingModule::Games, key, 5);
    QCOMPARE(m_module->value(QSettings::SystemScope, ISettingModule::Games, key, 0).toInt(), 5);

    const RegistryStore store;
    // Both values exist side by side, which shows that the switch neither moved nor overwrote the
    // first. The store returns numbers as text, "3" and "5", so the module has to convert them
    // back for its caller.
    QCOMPARE(store.value(machineKey + QStringLiteral("\\Metadata\\Production\\game\\eu"), QStringLiteral("GameState")),
        QVariant(QStringLiteral("3")));
    QCOMPARE(store.value(machineKey + QStringLiteral("\\Metadata\\Integration\\game\\eu"), QStringLiteral("GameState")),
        QVariant(QStringLiteral("5")));
}

void tst_SettingModule::hardwareIdKeepsItsBytes_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::newRow("hexadecimal digits") << QByteArrayLiteral("8d4bd08d");
    QTest::newRow("every byte") << everyByte();
}

void tst_SettingModule::hardwareIdKeepsItsBytes()
{
    QFETCH(QByteArray, id);
    requireService();
    m_module->setHardwareId(id);
    QCOMPARE(m_module->hardwareId(), id);
    // The user's own (it salts what this user's client stored); readers of the store's files that know nothing of
    // this module see a text id as its bytes too.
    const QSettings settings(
        QSettings::IniFormat, QSettings::UserScope, Constants::organizationName, Constants::applicationName);
    // Only the id that is plain text is compared here. For the id with every byte, the round trip
    // through the module is what counts.
    if (id == QByteArrayLiteral("8d4bd08d"))
        QCOMPARE(settings.value(QStringLiteral("MainApp/HardwareId")).toByteArray(), id);
}

// The rows give the ids stored beforehand and those expected afterwards, where an empty text means
// none. The order they describe: the machine's id wins; without one the service makes a new one,
// even if the user has an id; without a service the user's id is used, or a new one is stored for
// the user.
void tst_SettingModule::installationId_data()
{
    QTest::addColumn<QString>("machineId");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<Failure>("failure");
    // "new" for an id made on the way.
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("machineAfter");
    QTest::addColumn<QString>("userAfter");

    const QString machine = QStringLiteral("11111111-2222-3333-4444-555555555555");
    const QString user = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    const QString made = QStringLiteral("new");
    QTest::newRow("none stored") << QString() << QString() << Failure::None << made << made << QString();
    // The machine's id is the service's: made at the client's request, also when the user kept one meanwhile.
    QTest::newRow("the user's only") << QString() << user << Failure::None << made << made << user;
    QTest::newRow("the machine's only") << machine << QString() << Failure::None << machine << machine << QString();
    QTest::newRow("the machine's first") << machine << user << Failure::None << machine << machine << user;
    QTest::newRow("none stored, no service") << QString() << QString() << Failure::Service << made << QString() << made;
    // Nothing can be written for the machine, so the user's id is returned and both places stay as
    // they were.
    QTest::newRow("the user's, no service") << QString() << user << Failure::Service << user << QString() << user;
    QTest::newRow("the machine's, no service")
        << machine << QString() << Failure::Service << machine << machine << QString();
}

void tst_SettingModule::installationId()
{
    QFETCH(QString, machineId);
    QFETCH(QString, userId);
    QFETCH(Failure, failure);
    QFETCH(QString, expected);
    QFETCH(QString, machineAfter);
    QFETCH(QString, userAfter);
    requireService();

    // Seeds the ids directly, without the module or the service. This has to happen before fail()
    // and before the first call of installationId().
    const RegistryStore store;
    const QString name = QStringLiteral("InstallationId");
    if (!machineId.isEmpty())
        QCOMPARE(store.setValue(machineKey + QStringLiteral("\\MainApp"), name, machineId), RegistryStore::Success);
    if (!userId.isEmpty())
        QCOMPARE(store.setValue(userKey + QStringLiteral("\\MainApp"), name, userId), RegistryStore::Success);
    fail(failure);

    const QString id = m_module->installationId();
    if (expected == QStringLiteral("new")) {
        QVERIFY2(StringHelpers::isUuidString(id), qPrintable(id));
        // A new id has to differ from the stored ones. This matters in the row where the user
        // already has an id that the machine's new one must not copy.
        QVERIFY(id != machineId && id != userId);
    } else {
        QCOMPARE(id, expected);
    }
    // Stable, whatever could be stored.
    QCOMPARE(m_module->installationId(), id);
    // The property has to give the same id as the method, as a third read in a row.
    QCOMPARE(m_module->property("installationId").toString(), id);
    // Replaces "new" with the id that was really made and leaves other texts as they are. With
    // nothing stored, the machine's key has to hold that id and the user's key an empty text,
    // which is also what a missing value gives.
    const auto resolved = [&](const QString& after) { return after == QStringLiteral("new") ? id : after; };
    QCOMPARE(store.value(machineKey + QStringLiteral("\\MainApp"), name).toString(), resolved(machineAfter));
    QCOMPARE(store.value(userKey + QStringLiteral("\\MainApp"), name).toString(), resolved(userAfter));
    // A stored id is not written again.
    if (!machineId.isEmpty())
        QCOMPARE(m_log->messages().filter(QStringLiteral("Writing to registry")), QStringList());
    // The id salts stored data: no log line may show it.
    for (const QString& line : m_log->messages())
        QVERIFY2(!line.contains(id, Qt::CaseInsensitive), qPrintable(line));
}

void tst_SettingModule::closeBehavior_data()
{
    QTest::addColumn<int>("behavior");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("quit") << int(ISettingModule::Quit) << true;
    QTest::newRow("tray") << int(ISettingModule::Tray) << true;
    // The end marker of the enum is the first number that is no behaviour. Together with -1 it
    // covers both sides of the valid range.
    QTest::newRow("the count") << int(ISettingModule::MaxCloseBehavior) << false;
    QTest::newRow("negative") << -1 << false;
}

void tst_SettingModule::closeBehavior()
{
    QFETCH(int, behavior);
    QFETCH(bool, accepted);
    // Starts from Quit because a new module reports Tray, so the row "tray" is a real change. It
    // is set before the spy exists and is therefore not counted.
    m_module->setCloseBehavior(ISettingModule::Quit);
    QSignalSpy changed(m_module.data(), &ISettingModule::closeBehaviourChanged);
    m_module->setCloseBehavior(ISettingModule::CloseBehavior(behavior));
    // The row "quit" sets the value that is already there and still expects one signal: the signal
    // tells of a successful write, not of a difference.
    QCOMPARE(changed.count(), accepted ? 1 : 0);
    // A refused number leaves the earlier behaviour in place.
    QCOMPARE(int(m_module->closeBehavior()), accepted ? behavior : int(ISettingModule::Quit));
    QCOMPARE(
        m_log->linesWithLevel().filter(QStringLiteral("ERROR Unknown CloseBehavior value: %1").arg(behavior)).size(),
        accepted ? 0 : 1);
    // The page sets it as a property, by its number.
    QVERIFY(m_module->setProperty("closeBehavior", int(ISettingModule::Tray)));
    QCOMPARE(m_module->closeBehavior(), ISettingModule::Tray);
}

// Pairs a setter with its signal and its getter, so that one test can check all of them with a
// working and with a failing store.
void tst_SettingModule::signalsOnlyAfterAWriteSucceeded_data()
{
    QTest::addColumn<Setter>("setter");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<Getter>("getter");
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QSettings::Scope>("scope");
    QTest::addColumn<Failure>("failure");

    struct Row
    {
        const char* name;
        QSettings::Scope scope;
        Setter setter;
        // The text that SIGNAL() makes, as QSignalSpy takes it, or empty for a setter without a
        // signal to check.
        QByteArray signal;
        Getter getter;
        QVariant written;
    };
    // Except for the empty favourites, the written values differ from the defaults, so reading one
    // back shows that it was stored. The speed limit 5000000000 does not fit into 32 bits; cut to
    // them it would come back as 705032704.
    const QList<Row> rows = {
        { "migration",
            QSettings::UserScope,
            [](SettingModule& m) { m.setMigrationHasBeenCompletedAtLeastOnce(true); },
            SIGNAL(migrationHasBeenCompletedAtLeastOnceChanged()),
            [](SettingModule& m) { return m.migrationHasBeenCompletedAtLeastOnce(); },
            true },
        { "close behaviour",
            QSettings::UserScope,
            [](SettingModule& m) { m.setCloseBehavior(ISettingModule::Quit); },
            SIGNAL(closeBehaviourChanged()),
            [](SettingModule& m) { return int(m.closeBehavior()); },
            int(ISettingModule::Quit) },
        { "migration time",
            QSettings::UserScope,
            [](SettingModule& m) { m.setFirstMigrationStartedTime(QStringLiteral("2024-05-01")); },
            SIGNAL(firstMigrationStartedTimeChanged()),
            [](SettingModule& m) { return m.firstMigrationStartedTime(); },
            QStringLiteral("2024-05-01") },
        { "favourites",
            QSettings::UserScope,
            [](SettingModule& m) {
                // Not in alphabetical order, so a setter or getter that sorted the games would
                // fail the row.
                m.setFavoriteGames({ "b-game", "a-game" });
            },
            SIGNAL(favoriteGamesChanged()),
            [](SettingModule& m) { return m.favoriteGames(); },
            QStringList { "b-game", "a-game" } },
        { "no favourites",
            QSettings::UserScope,
            [](SettingModule& m) { m.setFavoriteGames({}); },
            SIGNAL(favoriteGamesChanged()),
            [](SettingModule& m) { return m.favoriteGames(); },
            QStringList() },
        { "speed limit",
            QSettings::UserScope,
            [](SettingModule& m) { m.setMaximumDownloadSpeedInBytesPerSecond(5000000000); },
            SIGNAL(maximumDownloadSpeedInBytesPerSecondChanged()),
            [](SettingModule& m) { return m.maximumDownloadSpeedInBytesPerSecond(); },
            qint64(5000000000) },
        { "notifications",
            QSettings::UserScope,
            [](SettingModule& m) { m.setNotificationsEnabled(false); },
            QByteArray(),
            [](SettingModule& m) { return m.areNotificationsEnabled(); },
            false },
        { "window position",
            QSettings::UserScope,
            [](SettingModule& m) { m.setRememberWindowPosition(false); },
            QByteArray(),
            [](SettingModule& m) { return m.shouldRememberWindowPosition(); },
            false },
        { "sent to tray",
            QSettings::UserScope,
            [](SettingModule& m) { m.setSentToTrayNotificationShown(); },
            QByteArray(),
            [](SettingModule& m) { return m.wasSentToTrayNotificationShown(); },
            true },
        { "frontend version",
            QSettings::SystemScope,
            [](SettingModule& m) { m.setFrontendVersion(QStringLiteral("1.2.3")); },
            QByteArray(),
            [](SettingModule& m) { return m.frontendVersion(); },
            QStringLiteral("1.2.3") },
    };
    for (const Row& row : rows) {
        // Chooses the fault that hits this row's scope: the service for "frontend version", the
        // user's file for the other nine. Breaking the other one would not stop the write.
        const Failure failure = row.scope == QSettings::SystemScope ? Failure::Service : Failure::UserStore;
        QTest::newRow(row.name) << row.setter << row.signal << row.getter << row.written << row.scope << Failure::None;
        QTest::newRow(qPrintable(QStringLiteral("%1, not written").arg(row.name)))
            << row.setter << row.signal << row.getter << row.written << row.scope << failure;
    }
}

void tst_SettingModule::signalsOnlyAfterAWriteSucceeded()
{
    QFETCH(Setter, setter);
    QFETCH(QByteArray, signal);
    QFETCH(Getter, getter);
    QFETCH(QVariant, written);
    QFETCH(QSettings::Scope, scope);
    QFETCH(Failure, failure);
    requireService(scope);

    // Read before fail(), as the value the getter has to keep reporting when the write does not
    // succeed.
    const QVariant before = getter(*m_module);
    fail(failure);
    // A spy on an empty signal would be invalid, so it is created only for rows that name one.
    std::unique_ptr<QSignalSpy> changed;
    if (!signal.isEmpty())
        changed = std::make_unique<QSignalSpy>(m_module.data(), signal.constData());
    setter(*m_module);
    const bool stored = failure == Failure::None;
    if (changed)
        QCOMPARE(changed->count(), stored ? 1 : 0);
    // After a failed write the old value is expected, so the module may not keep a new value that
    // was not stored.
    QCOMPARE(getter(*m_module), stored ? written : before);
    // A failure has to be logged exactly once, which also covers the setters that have no signal.
    QCOMPARE(m_log->linesWithLevel().filter(QStringLiteral("ERROR Could not save setting: ")).size(), stored ? 0 : 1);
}

// An external is stored as a key of its own below "Metadata\Externals", with no environment in
// between. Adding "directx" twice therefore gives one entry, and the list comes back sorted
// instead of in the order of the calls.
void tst_SettingModule::externalGamePaths()
{
    requireService();
    m_module->addExternalGamePath(QStringLiteral("vcredist_2015"));
    m_module->addExternalGamePath(QStringLiteral("directx"));
    m_module->addExternalGamePath(QStringLiteral("directx"));
    QCOMPARE(m_module->externalGamePaths(), (QStringList { "directx", "vcredist_2015" }));
    QVERIFY(RegistryStore().keyExists(machineKey + QStringLiteral("\\Metadata\\Externals\\directx")));
}

void tst_SettingModule::readsAnyRegistryKey()
{
    const RegistryStore store;
    // The key name of the client's own uninstall entry: the product GUID in braces with the suffix
    // "_is1".
    const QString entry = QStringLiteral("{") + Constants::productGuid + QStringLiteral("}_is1");
    QCOMPARE(store.setValue(
                 uninstallKey + QLatin1Char('\\') + entry, QStringLiteral("DisplayVersion"), QStringLiteral("2.0.40")),
        RegistryStore::Success);
    // Places the value one key deeper than the entry, which the path in the third argument of
    // valueAt() has to reach.
    QCOMPARE(store.setValue(uninstallKey + QStringLiteral("\\Game_is1\\Paths"),
                 QStringLiteral("InstallLocation"),
                 QStringLiteral("/opt/games/one")),
        RegistryStore::Success);
    QCOMPARE(m_module->installedClientVersion(), QStringLiteral("2.0.40"));

    const QString root = uninstallKey + QLatin1Char('\\');
    // The root is passed with its trailing backslash. "Game_is1" comes first because "G" sorts
    // before "{".
    QCOMPARE(m_module->childGroupsAt(root), (QStringList { "Game_is1", entry }));
    QCOMPARE(m_module->childGroupsAt(root + QStringLiteral("Missing")), QStringList());
    // The last part of the path is the value's name and what precedes it is a sub-key. The next
    // check expects the same with a slash.
    QCOMPARE(m_module->valueAt(root, QStringLiteral("Game_is1"), QStringLiteral("Paths\\InstallLocation")),
        QVariant(QStringLiteral("/opt/games/one")));
    QCOMPARE(m_module->valueAt(root, QStringLiteral("Game_is1"), QStringLiteral("Paths/InstallLocation")),
        QVariant(QStringLiteral("/opt/games/one")));
    // Key names are case-sensitive here, unlike in the Windows registry, so this finds nothing and
    // yields an invalid QVariant.
    QCOMPARE(m_module->valueAt(root, QStringLiteral("game_is1"), QStringLiteral("Paths\\InstallLocation")), QVariant());
    QCOMPARE(m_module->valueAt(root, QStringLiteral("Game_is1"), QStringLiteral("Missing")), QVariant());
}

void tst_SettingModule::readsOneScopeWithoutFallback()
{
    const RegistryStore store;
    // Written only for the machine and directly through the store, so the user's scope is empty
    // when the reads below begin.
    QCOMPARE(store.setValue(machineKey + QStringLiteral("\\FrontEndSettings\\Deep"), "Value", "machine's"),
        RegistryStore::Success);

    // A module's own QSettings lets the machine's value stand in for the user's; the scope alone does not.
    QCOMPARE(m_module->value(QSettings::UserScope, ISettingModule::Frontend, "Deep/Value"), QVariant("machine's"));
    // The machine's value exists, yet the default has to come back, since the scope asked for does
    // not hold one.
    QCOMPARE(m_module->valueWithoutFallback(QSettings::UserScope, ISettingModule::Frontend, "Deep/Value", "none"),
        QVariant("none"));
    QCOMPARE(m_module->valueWithoutFallback(QSettings::SystemScope, ISettingModule::Frontend, "Deep\\Value"),
        QVariant("machine's"));
    // With a value of the user's own in place, the same call returns it. The default 0 makes the
    // stored 7 come back as a number.
    QCOMPARE(store.setValue(userKey + QStringLiteral("\\FrontEndSettings\\Deep"), "Value", 7), RegistryStore::Success);
    QCOMPARE(
        m_module->valueWithoutFallback(QSettings::UserScope, ISettingModule::Frontend, "Deep/Value", 0), QVariant(7));
}

void tst_SettingModule::startsWithTheSystem()
{
    // The spy lives through the whole test, so the counts below add up: 0, 1, 2, 3 and still 3 at
    // the end.
    QSignalSpy changed(m_module.data(), &ISettingModule::startWithOSEnabledChanged);
    // Without the client program beside this one there is nothing to start.
    try {
        m_module->setStartWithOSEnabled(true);
        QFAIL("enabled without a program");
    } catch (const Exceptions::IO::File::Missing& error) {
        // The exception has to name the missing client, not the autostart entry that could not be
        // made.
        QCOMPARE(error.filePath(), program());
    }
    QCOMPARE(changed.count(), 0);
    // The program is looked for before anything is written, so the refused call leaves no entry
    // behind.
    QVERIFY(!QFile::exists(AutostartEntry::filePath()));

    QFile client(program());
    QVERIFY(client.open(QIODevice::WriteOnly));
    client.write("#!/bin/sh\n");
    // Closed so that the content is on disk before the file is made executable and the module
    // looks for it.
    client.close();
    QVERIFY(client.setPermissions(client.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser));
    // Set as a property, which has to do the same as the setter called directly.
    QVERIFY(m_module->setProperty("startWithOSEnabled", true));
    QCOMPARE(changed.count(), 1);
    QVERIFY(m_module->isStartWithOSEnabled());
    QFile entry(AutostartEntry::filePath());
    QCOMPARE(QFileInfo(entry).path(),
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArrayList lines = entry.readAll().split('\n');
    QVERIFY(lines.contains("[Desktop Entry]"));
    QVERIFY(lines.contains("Type=Application"));
    // The path is quoted as a whole, and the argument follows outside the quotes.
    QVERIFY(lines.contains("Exec=\"" + program().toUtf8() + "\" --hidden-start"));

    m_module->setStartWithOSEnabled(false);
    QCOMPARE(changed.count(), 2);
    QVERIFY(!m_module->isStartWithOSEnabled());
    QVERIFY(!QFile::exists(AutostartEntry::filePath()));
    // There is no entry left to remove. That counts as success, and the signal comes although the
    // state is the same.
    m_module->setStartWithOSEnabled(false);
    QCOMPARE(changed.count(), 3);

    // An entry that cannot be written is reported, and nothing changed.
    QVERIFY(QDir().mkpath(AutostartEntry::filePath() + QStringLiteral("/in-the-way")));
    // A folder with something in it stands at the entry's path. It can neither be opened as a file
    // nor removed like one, so switching on and switching off both have to throw.
    QVERIFY_EXCEPTION_THROWN(m_module->setStartWithOSEnabled(true), Exceptions::IO::File::Write);
    QVERIFY_EXCEPTION_THROWN(m_module->setStartWithOSEnabled(false), Exceptions::IO::File::Write);
    QCOMPARE(changed.count(), 3);
    // Has to be cleared here, because init() removes the entry as a file and would leave a folder
    // in place for the tests that follow.
    QVERIFY(QDir(AutostartEntry::filePath()).removeRecursively());
}

// Autostart counts as on when the "[Desktop Entry]" group has a command that is not empty and
// neither "Hidden=true" nor "X-GNOME-Autostart-enabled=false" switches it off.
void tst_SettingModule::autostartState_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("enabled");
    // The command does not have to be the client's: the module asks whether the entry is active,
    // not what it starts.
    QTest::newRow("another program") << QByteArray("[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n") << true;
    // A comment before the group and blanks around the key and the value must not keep the command
    // from being found.
    QTest::newRow("blanks around") << QByteArray("# made by hand\n[Desktop Entry]\n  Exec = x  \n") << true;
    QTest::newRow("no command") << QByteArray("[Desktop Entry]\nType=Application\nExec=\n") << false;
    QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=/usr/bin/other\nHidden=true\n") << false;
    QTest::newRow("switched off") << QByteArray(
        "[Desktop Entry]\nExec=/usr/bin/other\nX-GNOME-Autostart-enabled=false\n")
                                  << false;
    QTest::newRow("switched on") << QByteArray("[Desktop Entry]\nExec=/usr/bin/other\nX-GNOME-Autostart-enabled=true\n")
                                 << true;
    // The only command belongs to another group, so a reader that ignored group headers would
    // wrongly report autostart as on.
    QTest::newRow("command of an action") << QByteArray("[Desktop Entry]\nType=Application\n"
                                                        "[Desktop Action Hide]\nExec=/usr/bin/other\n")
                                          << false;
    QTest::newRow("empty file") << QByteArray() << false;
}

void tst_SettingModule::autostartState()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, enabled);
    // The autostart folder may not exist yet, and opening the file would then fail.
    QVERIFY(QDir().mkpath(QFileInfo(AutostartEntry::filePath()).path()));
    QFile file(AutostartEntry::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(entry);
    // Closing writes the buffered bytes out before the module reads the file.
    file.close();
    QCOMPARE(m_module->isStartWithOSEnabled(), enabled);
    QCOMPARE(m_module->property("startWithOSEnabled").toBool(), enabled);
}

void tst_SettingModule::autostartCommandLine_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("exec");
    // As the desktop entry rules want it: "\"", "`", "$" and "\" escaped inside the quotes, "%" doubled, and the
    // backslashes then doubled again as the file's own escape.
    QTest::newRow("plain") << QStringLiteral("/opt/zk/zkclient")
                           << QByteArray("Exec=\"/opt/zk/zkclient\" --hidden-start");
    QTest::newRow("blanks") << QStringLiteral("/opt/Zerkan Games/zkclient")
                            << QByteArray("Exec=\"/opt/Zerkan Games/zkclient\" --hidden-start");
    // Traced for the quote: `"` becomes `\"` inside the quotes, then `\\"` in the file. The
    // backslash becomes `\\` and then four in the file. The literal here doubles each backslash
    // once more, so those four are written as eight.
    QTest::newRow("shell characters") << QStringLiteral("/opt/a\"b$c`d\\e/zkclient")
                                      << QByteArray(
                                             "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/zkclient\" --hidden-start");
    // A single "%u" would be read as a placeholder for a URL, while "%%" stands for one percent
    // sign.
    QTest::newRow("field code") << QStringLiteral("/opt/100%u/zkclient")
                                << QByteArray("Exec=\"/opt/100%%u/zkclient\" --hidden-start");
    // Written out raw, the break would end the Exec line and turn the rest into a "Name=" line of
    // its own.
    QTest::newRow("line break") << QStringLiteral("/opt/a\nName=b/zkclient")
                                << QByteArray("Exec=\"/opt/a\\nName=b/zkclient\" --hidden-start");
    // Desktop entries are UTF-8, so the three characters are expected as nine bytes.
    QTest::newRow("not Latin-1") << QStringLiteral("/opt/\u30b2\u30fc\u30e0/zkclient")
                                 << QByteArray(
                                        "Exec=\"/opt/\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0/zkclient\" --hidden-start");
}

void tst_SettingModule::autostartCommandLine()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, exec);
    // Works on the returned text alone, without a file or the module, so paths that do not exist
    // on the machine can be tried. The local name `program` hides the member function here.
    const QByteArrayList lines = AutostartEntry::content(program, { QStringLiteral("--hidden-start") }).split('\n');
    QCOMPARE(lines.first(), QByteArray("[Desktop Entry]"));
    // Comparing the whole list also shows that there is exactly one command line.
    QCOMPARE(linesStartingWith(lines, "Exec="), QByteArrayList { exec });
    // For the path with the line break, a second match would mean that part of the path had become
    // a key.
    QCOMPARE(linesStartingWith(lines, "Name=").size(), 1);
}

// The test needs no display, only the event loop and the application folder that QCoreApplication
// provides.
QTEST_GUILESS_MAIN(tst_SettingModule)
#include "tst_SettingModule.moc"
