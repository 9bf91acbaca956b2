/*
 * Checks how a game's configuration is read from platform JSON, how it is written to the map for
 * the page, and which folder and program names it accepts. Most tests are tables: a row holds
 * JSON, fromJson() builds the object, and the result of toVariantMap() or isValid() is compared
 * with the row. The validity rows also fix the log line that goes with a refusal. The path tests
 * set up a StartOption by hand and resolve it against a temporary folder, one of them with real
 * links on disk. The rest covers the lookup of start options by type, the exception for a missing
 * one, and the passage through QVariant.
 */
#include "client/modules/games/gameConfiguration/GameConfiguration.h"

#include "client/modules/games/gameConfiguration/GameConfigurationException.h"
#include "shared/logging/Logging.h"
#include "tests/common/LogCapture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <log4cxx/logger.h>

#include <memory>

namespace {

// Stops the whole run on malformed text. Otherwise a typo in a table would give an empty object,
// which reads as defaults and could satisfy a row that expects defaults.
QJsonObject json(const char* text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad JSON in a test table: %s", text);
    return document.object();
}

// A configuration that passes every check, with the start options given.
QJsonObject withStartOptions(const QJsonArray& startOptions, const QString& installDir = QStringLiteral("Game"))
{
    // Both keys are needed: if either is absent, fromJson() drops the rest and gives the
    // default-made configuration.
    return QJsonObject { { "installDir", installDir }, { "startOptions", startOptions } };
}

// Uses the platform's key "exe"; the page's key "executable" would not be read. The keys left out
// take their defaults.
QJsonObject startOption(const QString& type, const QString& exe)
{
    return QJsonObject { { "type", type }, { "exe", exe } };
}

}

// A game's configuration as the platform delivers it and the page receives it, and its safety for installing
// and starting the game.
class tst_GameConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reading_data();
    void reading();
    void defaultMadeConfiguration();
    void startOptionKeys_data();
    void startOptionKeys();
    void startOptionLookup();
    void missingStartOptionException();
    void validity_data();
    void validity();
    void executableInsideInstallation_data();
    void executableInsideInstallation();
    void executableThroughLink();
    void travelsInVariants();
};

// Runs once, before the first test of the class.
void tst_GameConfiguration::initTestCase()
{
    Logging::ensureInitialized();
    // validity() expects lines at DEBUG as well as WARN, so no level may be filtered out.
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getAll());
}

void tst_GameConfiguration::reading_data()
{
    QTest::addColumn<QByteArray>("platformJson");
    // Holds only the keys a row is about; reading() does not look at the others.
    QTest::addColumn<QVariantMap>("expected");

    // Both flags are true in the JSON and still expected as false, and the folder name is lost:
    // one missing required key discards everything else that was given.
    QTest::newRow("installDir without startOptions reads as the default-made configuration")
        << QByteArray(R"({"installDir": "Game", "enabled": true, "registrationEnabled": true})")
        << QVariantMap { { "enabled", false }, { "registrationEnabled", false }, { "installationDirectory", "" } };
    QTest::newRow("startOptions without installDir reads as the default-made configuration")
        << QByteArray(R"({"startOptions": [{"type": "default", "exe": "game"}]})")
        << QVariantMap { { "enabled", false }, { "registrationEnabled", false }, { "startOptions", QVariantList() } };
    // These defaults differ from those of a default-made object: enabled and registrationEnabled
    // are true here but false in defaultMadeConfiguration().
    QTest::newRow("both required keys: the reader's defaults")
        << QByteArray(R"({"installDir": "Game", "startOptions": []})")
        << QVariantMap { { "enabled", true },
               { "registrationEnabled", true },
               { "areConcurrentRunsAllowed", false },
               { "applicationPhase", "RUXLoginOnly" },
               { "migrationType", "Skippable" },
               { "gameClientAuthenticatesWith", "Platform" },
               { "externalInstallers", QStringList() },
               { "authenticodeIssuerName", "" } };
    // Strings are not converted to flags: "false" leaves enabled at true, and "true" leaves
    // usesEmailAsLogin at false.
    QTest::newRow("a flag given as a string keeps its default")
        << QByteArray(R"({"installDir": "Game", "startOptions": [], "enabled": "false", "usesEmailAsLogin": "true"})")
        << QVariantMap { { "enabled", true }, { "usesEmailAsLogin", false } };
    QTest::newRow("a text given as a number keeps its default")
        << QByteArray(R"({"installDir": 5, "startOptions": [], "authenticodeIssuerName": true})")
        << QVariantMap { { "installationDirectory", "" }, { "authenticodeIssuerName", "" } };
    // Some keys change their name on the way to the map: allowConcurrentRun becomes
    // areConcurrentRunsAllowed, doNotBlockPlayButtonOnRunningGameInstance becomes
    // allowStartingTheSameAccount, and installDir becomes installationDirectory. The values for
    // enabled, registrationEnabled and allowConcurrentRun are the opposite of their defaults, so a
    // key that went unread would fail the row.
    QTest::newRow("flags under the page's names")
        << QByteArray(R"({"installDir": "Game", "startOptions": [], "enabled": false, "allowConcurrentRun": true,
                          "doNotBlockPlayButtonOnRunningGameInstance": true, "coupledClientServerLocale": true,
                          "createGameAccountsEnabled": true, "migrateAdditionalAccountsEnabled": true,
                          "registrationEnabled": false, "hasUserSpecificPromos": true,
                          "updateOnDisplayLocaleChanged": true, "allowLogoutWhileGameRunning": true,
                          "authenticodeIssuerName": "Zerkanhq Ltd"})")
        << QVariantMap { { "enabled", false },
               { "areConcurrentRunsAllowed", true },
               { "allowStartingTheSameAccount", true },
               { "coupledClientServerLocale", true },
               { "createGameAccountsEnabled", true },
               { "migrateAdditionalAccountsEnabled", true },
               { "registrationEnabled", false },
               { "hasUserSpecificPromos", true },
               { "updateOnDisplayLocaleChanged", true },
               { "allowLogoutWhileGameRunning", true },
               { "authenticodeIssuerName", "Zerkanhq Ltd" },
               { "installationDirectory", "Game" } };
    // None of the three is the default (RUXLoginOnly, Skippable, Platform), so a name that was not
    // read would show.
    QTest::newRow("enumerator names") << QByteArray(
        R"({"installDir": "Game", "startOptions": [], "applicationPhase": "MigrationFocused",
                          "migrationType": "Forced", "gameClientAuthenticatesWith": "MAuth"})")
                                      << QVariantMap { { "applicationPhase", "MigrationFocused" },
                                             { "migrationType", "Forced" },
                                             { "gameClientAuthenticatesWith", "MAuth" } };
    // An unknown name does not fall back to RUXLoginOnly. Only a value of the wrong kind keeps the
    // default, as the number 2 does for migrationType in a later row.
    QTest::newRow("an unknown enumerator name is written as an empty text")
        << QByteArray(R"({"installDir": "Game", "startOptions": [], "applicationPhase": "Sideways"})")
        << QVariantMap { { "applicationPhase", "" } };
    QTest::newRow("enumerator names are exact: no other case, no class scope")
        << QByteArray(R"({"installDir": "Game", "startOptions": [], "migrationType": "forced",
                          "gameClientAuthenticatesWith": "GameConfigurationOption::MAuth"})")
        << QVariantMap { { "migrationType", "" }, { "gameClientAuthenticatesWith", "" } };
    QTest::newRow("an enumerator name that is no string keeps its default")
        << QByteArray(R"({"installDir": "Game", "startOptions": [], "migrationType": 2})")
        << QVariantMap { { "migrationType", "Skippable" } };
    // The number 7 keeps its place as an empty text instead of being skipped, so the list still
    // has three entries.
    QTest::newRow("redistributables from onInstall, a non-string element as an empty text")
        << QByteArray(R"({"installDir": "Game", "startOptions": [], "onInstall": {"redist": ["vc2015", 7, "dx9"]}})")
        << QVariantMap { { "externalInstallers", QStringList { "vc2015", "", "dx9" } } };
    QTest::newRow("onInstall that is no object gives no redistributables")
        << QByteArray(R"({"installDir": "Game", "startOptions": [], "onInstall": ["vc2015"]})")
        << QVariantMap { { "externalInstallers", QStringList() } };
    // The bare 3 becomes a second start option rather than being dropped. The first option sets
    // each of its three flags against the default, hideui to false and the other two to true, so
    // the pair shows both values of each flag.
    QTest::newRow("start options in JSON order; an element that is no object counts with every default")
        << QByteArray(R"({"installDir": "Game", "startOptions": [{"type": "default", "exe": "bin/game",
                          "args": "-x", "description": "Play", "hideui": false, "disabletracking": true,
                          "requiresAdminPrivileges": true}, 3]})")
        << QVariantMap { { "startOptions",
               QVariantList { QVariantMap { { "type", "default" },
                                  { "description", "Play" },
                                  { "executable", "bin/game" },
                                  { "arguments", "-x" },
                                  { "hideUiOnStart", false },
                                  { "disableTracking", true },
                                  { "requiresAdminPrivileges", true } },
                   QVariantMap { { "type", "" },
                       { "description", "" },
                       { "executable", "" },
                       { "arguments", "" },
                       { "hideUiOnStart", true },
                       { "disableTracking", false },
                       { "requiresAdminPrivileges", false } } } } };
    QTest::newRow("startOptions that is no array gives none")
        << QByteArray(R"({"installDir": "Game", "startOptions": {"type": "default"}})")
        << QVariantMap { { "startOptions", QVariantList() } };
}

void tst_GameConfiguration::reading()
{
    QFETCH(QByteArray, platformJson);
    QFETCH(QVariantMap, expected);
    const QVariantMap map = GameConfiguration::fromJson(json(platformJson.constData())).toVariantMap();
    // Walks over the expected keys only, so further keys in the map go unnoticed here;
    // defaultMadeConfiguration() checks their number.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // Checked before the value so that a missing key is reported by its name.
        QVERIFY2(map.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(map.value(it.key()), it.value());
    }
}

// An object made without JSON has its flags off. fromJson() returns the same state when a required
// key is missing, so such a game ends up disabled.
void tst_GameConfiguration::defaultMadeConfiguration()
{
    const QVariantMap map = GameConfiguration().toVariantMap();
    for (const char* flag : { "enabled",
             "areConcurrentRunsAllowed",
             "coupledClientServerLocale",
             "usesEmailAsLogin",
             "createGameAccountsEnabled",
             "migrateAdditionalAccountsEnabled",
             "registrationEnabled",
             "hasUserSpecificPromos",
             "updateOnDisplayLocaleChanged",
             "allowLogoutWhileGameRunning",
             "allowStartingTheSameAccount" })
        QCOMPARE(map.value(QLatin1String(flag)), QVariant(false));
    // Every value of the page's map is defined, the enumerations included.
    for (const char* name : { "gameClientAuthenticatesWith", "migrationType", "applicationPhase" })
        QVERIFY(!map.value(QLatin1String(name)).toString().isEmpty());
    // Eleven flags, three enumerations, and installationDirectory, startOptions,
    // externalInstallers and authenticodeIssuerName make 18. A key added to or removed from the
    // map has to be counted here.
    QCOMPARE(map.size(), 18);
}

void tst_GameConfiguration::startOptionKeys_data()
{
    QTest::addColumn<QByteArray>("platformJson");
    // Unlike in reading_data(), this is the complete map of seven keys, because startOptionKeys()
    // compares the maps as a whole.
    QTest::addColumn<QVariantMap>("expected");

    // The number 0 is not taken as false, so the flag stays at its default of true.
    QTest::newRow("hideui as the number 0 keeps its default")
        << QByteArray(R"({"type": "default", "exe": "game", "hideui": 0})")
        << QVariantMap { { "type", "default" },
               { "description", "" },
               { "executable", "game" },
               { "arguments", "" },
               { "hideUiOnStart", true },
               { "disableTracking", false },
               { "requiresAdminPrivileges", false } };
    QTest::newRow("texts given as other kinds keep their defaults")
        << QByteArray(R"({"type": 1, "exe": ["game"], "args": {}, "description": null})")
        << QVariantMap { { "type", "" },
               { "description", "" },
               { "executable", "" },
               { "arguments", "" },
               { "hideUiOnStart", true },
               { "disableTracking", false },
               { "requiresAdminPrivileges", false } };
    // The map cannot be fed back into fromJson(), since four keys are spelled differently: exe and
    // executable, args and arguments, hideui and hideUiOnStart, disabletracking and
    // disableTracking. Only type, description and requiresAdminPrivileges are the same on both
    // sides.
    QTest::newRow("the page's keys read as platform JSON are lost")
        << QByteArray(R"({"type": "default", "executable": "game", "arguments": "-x", "hideUiOnStart": false,
                          "disableTracking": true})")
        << QVariantMap { { "type", "default" },
               { "description", "" },
               { "executable", "" },
               { "arguments", "" },
               { "hideUiOnStart", true },
               { "disableTracking", false },
               { "requiresAdminPrivileges", false } };
}

void tst_GameConfiguration::startOptionKeys()
{
    QFETCH(QByteArray, platformJson);
    QFETCH(QVariantMap, expected);
    QCOMPARE(StartOption::fromJson(json(platformJson.constData())).toVariantMap(), expected);
}

void tst_GameConfiguration::startOptionLookup()
{
    // The launcher stands first so that the default option has to be found by its type and not by
    // its position. Of the two options of type "default", the earlier one wins.
    const GameConfiguration configuration = GameConfiguration::fromJson(withStartOptions(QJsonArray {
        startOption("launcher", "launcher"),
        startOption("default", "first"),
        startOption("default", "second"),
    }));
    QCOMPARE(configuration.getDefaultStartOption().executable, QStringLiteral("first"));
    QCOMPARE(configuration.getStartOption("launcher").executable, QStringLiteral("launcher"));
    // The type is compared with its case, so "Default" does not find "default", and the lookup
    // throws instead of returning an empty option.
    QVERIFY_EXCEPTION_THROWN(
        configuration.getStartOption("Default"), Exceptions::GameConfiguration::StartOptionDoesNotExist);

    // A description alone does not count as content; once the executable is set, the option is no
    // longer empty.
    StartOption empty;
    QVERIFY(empty.isEmpty());
    empty.description = QStringLiteral("only a description");
    QVERIFY(empty.isEmpty());
    empty.executable = QStringLiteral("game");
    QVERIFY(!empty.isEmpty());
}

void tst_GameConfiguration::missingStartOptionException()
{
    GameConfiguration configuration = GameConfiguration::fromJson(withStartOptions(QJsonArray {
        startOption("default", "game"),
        startOption("editor", "editor"),
    }));
    // Changed after reading, away from the reader's default of false, so the details checked below
    // must come from this very object.
    configuration.allowConcurrentRun = true;
    try {
        configuration.getStartOption(QStringLiteral("server"));
        // Reached only if the lookup returns; without it the test would pass with nothing checked.
        QFAIL("no exception");
    } catch (const Exceptions::GameConfiguration& error) {
        QCOMPARE(error.message(), QStringLiteral("Could not find start option of type 'server'."));
        QCOMPARE(error.typeName(), QStringLiteral("Exceptions::GameConfiguration::StartOptionDoesNotExist"));
        // The details list the configuration in this fixed order, with the start options reduced
        // to their types. They need not end here, as only the beginning is compared.
        QVERIFY(error.details().startsWith(QStringLiteral("enabled: true\n"
                                                          "areConcurrentRunsAllowed: true\n"
                                                          "installationDirectory: Game\n"
                                                          "startOptions: default, editor\n")));
        // The qualified call skips the override and gives the base class's text, which has to
        // follow the configuration's lines.
        QVERIFY(error.details().endsWith(error.Exception::details()));
        // The configuration is left out of the map, while toVariant() does carry it, as the copy
        // with its two start options shows.
        QVERIFY(!error.toVariantMap().contains(QStringLiteral("configuration")));

        // It travels as its own type and comes back with its configuration.
        const std::unique_ptr<Exception> copy(Exception::fromVariant(error.toVariant()));
        // fromVariant() hands back a raw pointer, which the unique_ptr takes over and frees.
        QVERIFY(copy);
        // Must come before the static_cast, which checks nothing itself; on failure QVERIFY leaves
        // the test here.
        QVERIFY(copy->inherits(Exceptions::GameConfiguration::staticMetaObject));
        QCOMPARE(static_cast<Exceptions::GameConfiguration*>(copy.get())->configuration().startOptions.size(), 2);
    }
}

void tst_GameConfiguration::validity_data()
{
    QTest::addColumn<QJsonObject>("platformJson");
    QTest::addColumn<bool>("valid");
    // The single line isValid() has to write, level first; an empty text means that it must write
    // none.
    QTest::addColumn<QString>("logLine");

    const QJsonArray playable { startOption("default", "bin/game") };
    QTest::newRow("valid") << withStartOptions(playable) << true << QString();
    // The folder name is given, yet the log complains about it: startOptions is missing, so the
    // reader returned the default-made configuration, whose folder is empty.
    QTest::newRow("missing required key")
        << QJsonObject { { "installDir", "Game" } } << false << "DEBUG Installation directory is empty";
    QTest::newRow("no start options") << withStartOptions(QJsonArray()) << false << "DEBUG Start options are missing";
    // "Default" is not the type "default", so this counts the same as having no start options.
    QTest::newRow("no start option of type default")
        << withStartOptions({ startOption("Default", "bin/game") }) << false << "DEBUG Start options are missing";
    QTest::newRow("default start option without a program")
        << withStartOptions({ startOption("default", "") }) << false << "DEBUG Executable in start options is missing";
    // Only the option of type "default" must name a program.
    QTest::newRow("another start option may lack its program")
        << withStartOptions({ startOption("default", "game"), startOption("editor", "") }) << true << QString();

    const char* const hostileFolders[][2] = {
        { "parent folder", ".." },
        { "current folder", "." },
        { "two components", "Games/Game" },
        { "Windows separator", "Games\\Game" },
        { "absolute", "/opt/Game" },
        { "climbing out", "../Game" },
        { "blank", "   " },
        { "parent folder padded", " .. " },
    };
    // The log line is expected to repeat the name as it was given, blanks included. Three blanks
    // are therefore reported as not being a single folder name, not as an empty directory.
    for (const auto& row : hostileFolders)
        QTest::newRow(qPrintable(QStringLiteral("installDir: ") + QLatin1String(row[0])))
            << withStartOptions(playable, QString::fromUtf8(row[1])) << false
            << QStringLiteral("WARN Installation directory is not a single folder name: ") + QString::fromUtf8(row[1]);
    // A path passed on as a C string ends at the NUL, so this name would turn into "..", the
    // parent folder. The log line is expected to show the character as the visible text \x00.
    QTest::newRow("installDir: a NUL ends the path early")
        << withStartOptions(playable, QStringLiteral("..") + QChar(0) + QStringLiteral("x")) << false
        << QStringLiteral("WARN Installation directory is not a single folder name: ..\\x00x");
    // Dots and blanks are refused only when they make up the whole name, as in the rows above.
    QTest::newRow("installDir: a name with blanks and dots inside")
        << withStartOptions(playable, QStringLiteral("My Game v1.2")) << true << QString();

    const char* const hostilePrograms[][2] = {
        { "absolute", "/bin/sh" },
        { "climbing out", "../../bin/sh" },
        { "climbing out after a folder", "bin/../../sh" },
        { "climbing out with Windows separators", "..\\..\\bin\\sh" },
        { "the parent folder itself", ".." },
    };
    // The folder name is the valid "Game", so the check of the program is what fails. In
    // "bin/../../sh" the first ".." only undoes "bin" and the second leaves the folder, so looking
    // at the start of the path would not be enough.
    for (const auto& row : hostilePrograms)
        QTest::newRow(qPrintable(QStringLiteral("exe: ") + QLatin1String(row[0])))
            << withStartOptions({ startOption("default", QString::fromUtf8(row[1])) }) << false
            << QStringLiteral("WARN Executable of start option default lies outside the installation directory: ")
                + QString::fromUtf8(row[1]);
    // The location is checked for options of other types too, although those may leave the program
    // empty.
    QTest::newRow("exe: another start option climbing out")
        << withStartOptions({ startOption("default", "game"), startOption("tool", "../tool") }) << false
        << "WARN Executable of start option tool lies outside the installation directory: ../tool";
    QTest::newRow("exe: a detour that stays inside")
        << withStartOptions({ startOption("default", "bin/../game") }) << true << QString();
}

void tst_GameConfiguration::validity()
{
    QFETCH(QJsonObject, platformJson);
    QFETCH(bool, valid);
    QFETCH(QString, logLine);
    const GameConfiguration configuration = GameConfiguration::fromJson(platformJson);
    // Attached after fromJson(), so that only the lines written by isValid() are compared.
    const LogCapture::Attachment log;
    QCOMPARE(configuration.isValid(), valid);
    // Compares the whole list, so an additional line fails the row just as a missing one does.
    QCOMPARE(log.linesWithLevel(), logLine.isEmpty() ? QStringList() : QStringList { logLine });
}

void tst_GameConfiguration::executableInsideInstallation_data()
{
    QTest::addColumn<QString>("executable");
    // A null text means that the program is refused and the returned path is empty.
    QTest::addColumn<QString>("expected");

    QTest::newRow("program in the folder") << "game"
                                           << "game";
    QTest::newRow("program in a sub-folder") << "bin/game"
                                             << "bin/game";
    // Backslashes are turned into slashes before the path is put together.
    QTest::newRow("Windows separators") << "bin\\game"
                                        << "bin/game";
    // The path comes back shortened: "bin/.." cancels out and leaves "game".
    QTest::newRow("detour that stays inside") << "bin/../game"
                                              << "game";
    QTest::newRow("climbing out") << "../game" << QString();
    QTest::newRow("absolute") << "/bin/sh" << QString();
    QTest::newRow("no program") << "" << QString();
}

void tst_GameConfiguration::executableInsideInstallation()
{
    QFETCH(QString, executable);
    QFETCH(QString, expected);
    QTemporaryDir root;
    StartOption option;
    option.executable = executable;
    // This folder is never created, so the rows are decided by the path text without a program on
    // disk.
    const QString folder = root.path() + QStringLiteral("/Game");
    // A null expectation must not be joined to the folder, or a refusal would be compared with the
    // folder's own path.
    QCOMPARE(
        option.executablePathIn(QDir(folder)), expected.isNull() ? QString() : folder + QLatin1Char('/') + expected);
}

void tst_GameConfiguration::executableThroughLink()
{
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/Game");
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/bin")));
    QFile outside(root.path() + QStringLiteral("/outside"));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.close();
    // Written as "bin/game" the program lies in the folder, but the link leads to a file next to
    // the folder.
    QVERIFY(QFile::link(outside.fileName(), folder + QStringLiteral("/bin/game")));
    // This link stays inside: "tools/editor" leads to "bin/editor", which shows that links as such
    // are not refused.
    QVERIFY(QFile::link(folder + QStringLiteral("/bin"), folder + QStringLiteral("/tools")));
    QFile inside(folder + QStringLiteral("/bin/editor"));
    QVERIFY(inside.open(QIODevice::WriteOnly));
    inside.close();

    StartOption option;
    option.executable = QStringLiteral("bin/game");
    // This check gets no folder and judges the written path alone, so it accepts the program;
    // executablePathIn() follows the link and returns an empty path.
    QVERIFY(option.isExecutableInsideInstallation());
    QCOMPARE(option.executablePathIn(QDir(folder)), QString());
    option.executable = QStringLiteral("tools/editor");
    // The path keeps the name of the link; it is not replaced by "bin/editor", the file it leads
    // to.
    QCOMPARE(option.executablePathIn(QDir(folder)), folder + QStringLiteral("/tools/editor"));
}

void tst_GameConfiguration::travelsInVariants()
{
    const GameConfiguration configuration
        = GameConfiguration::fromJson(withStartOptions({ startOption("default", "game") }));
    const QVariant value = QVariant::fromValue(configuration);
    QCOMPARE(QString::fromLatin1(value.typeName()), QStringLiteral("GameConfiguration"));
    QCOMPARE(value.value<GameConfiguration>().getDefaultStartOption(), configuration.getDefaultStartOption());
    // The enumeration must be registered under its full scoped name so that it can be found by
    // text.
    QVERIFY(QMetaType::type("GameConfigurationOption::MigrationType") != QMetaType::UnknownType);
    // The variant converts to the enumerator's name and not to its number.
    QCOMPARE(QVariant::fromValue(GameConfigurationOption::Forced).toString(), QStringLiteral("Forced"));
}

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(tst_GameConfiguration)
#include "tst_GameConfiguration.moc"
