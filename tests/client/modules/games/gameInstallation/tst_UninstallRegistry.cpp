/*
 * Checks which calls the uninstall entry functions send to the client service, in which order, and
 * what is then in the registry store. The service is started once for all tests; init() empties
 * both Uninstall lists and puts a recording module, which can also refuse a chosen call, in front
 * of it. The tests that change entries make a game, call an UninstallRegistry function, and
 * compare the recorded calls and the stored values. The program also acts as its own child: a copy
 * of it in an awkward folder prints the uninstall command it would register.
 */
#include "client/modules/games/gameInstallation/UninstallRegistry.h"

#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
#include "client/modules/games/gameManager/Game.h"
#include "shared/constants/Constants.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestClientServiceModule.h"
#include "tests/common/TestGameInstallationModule.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QTextStream>
#include <QUrlQuery>
#include <optional>

#include <log4cxx/logger.h>
#include <memory>

namespace {

const QString gameId = QStringLiteral("9b2e4f70-1c3d-4a5b-8e6f-7a8b9c0d1e2f");
// Both list paths end in a backslash so that an entry's name can be appended directly. The entry
// that is written belongs to this machine-wide list, the legacy ones to the user's list below.
const QString machineList
    = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
const QString userList = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
const QString iconFile = QStringLiteral("/games/Zerkan Test/zkicon.ico");
// Filled with an empty text it gives the fixed start by which failureLines() filters; filled with
// a reason it gives the whole expected message.
const QString failureLine = QStringLiteral("Could not create uninstall registry entry: %1");

// The order is part of the check: it is the order in which the values are written, so a refusal at
// position n must leave exactly the first n - 1 names.
const QStringList valueNames = { "DisplayName",
    "HelpLink",
    "NoModify",
    "NoRepair",
    "Publisher",
    "UninstallString",
    "URLInfoAbout",
    "InstallLocation",
    "DisplayIcon" };

// In a child started from a copy of the program: prints the uninstall command of a game in the region given.
int printCommand(int argc, char** argv)
{
    // The command contains applicationFilePath(), which needs an application object. Run from a
    // copy, it is the path of the copy.
    QCoreApplication application(argc, argv);
    Game game;
    game.setPlatformGameId(gameId);
    // Without an argument value(0) is an empty string, which makes a game without region.
    game.setRegion(ChildProcess::ownArguments().value(0));
    // The temporary stream flushes at the end of the statement. No line break is added, because
    // the parent compares the whole output.
    QTextStream(stdout) << UninstallRegistry::uninstallCommand(&game);
    return 0;
}

}

// The game's uninstall entry written, found and removed through the real launcher service in the test's system
// root, in the registry store's real files.
class tst_UninstallRegistry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void writesTheEntryInOrder_data();
    void writesTheEntryInOrder();
    void writingStopsAtTheFirstRefusal_data();
    void writingStopsAtTheFirstRefusal();
    void rewritesTheIconAlone();
    void commandKeepsItsShapeForAnyClientPath();
    void removesTheEntryAndTheFirstLegacyEntry_data();
    void removesTheEntryAndTheFirstLegacyEntry();

private:
    void makeGame(const QString& region, bool coupled);
    QStringList failureLines() const;

    LauncherServiceFixture m_service;
    // Passes calls on to the real service module and records each as text, such as
    // writeRegistryKey(key\name).
    QPointer<TestClientServiceModule> m_refusing;
    QPointer<TestGameInstallationModule> m_installation;
    // Owned by the test and deleted in cleanup(); it stays null in a test that makes no game.
    Game* m_game = nullptr;
    std::optional<LogCapture::Attachment> m_log;
};

void tst_UninstallRegistry::initTestCase()
{
    Logging::ensureInitialized();
    if (!m_service.startOrSkip())
        return;
}

void tst_UninstallRegistry::cleanupTestCase()
{
    m_service.stop();
}

void tst_UninstallRegistry::init()
{
    const RegistryStore store;
    // chopped(1) takes off the trailing backslash, so the whole list is deleted with all entries
    // earlier tests left in it.
    store.deleteKey(machineList.chopped(1));
    store.deleteKey(userList.chopped(1));
    m_refusing = new TestClientServiceModule(m_service.module(), ModuleRegistry::instance().data());
    m_installation = new TestGameInstallationModule(ModuleRegistry::instance().data());
    m_installation->icon = iconFile;
    m_log.emplace();
}

void tst_UninstallRegistry::cleanup()
{
    m_log.reset();
    delete m_game;
    // Needed because not every test calls makeGame(): the next cleanup() would otherwise delete
    // the same game twice.
    m_game = nullptr;
    delete m_installation;
    delete m_refusing;
}

void tst_UninstallRegistry::makeGame(const QString& region, bool coupled)
{
    // Call it at most once in a test, since a second call would overwrite the pointer without
    // deleting the first game.
    m_game = new Game;
    m_game->setPlatformGameId(gameId);
    m_game->setProductConfiguration({ { "coupled_client_server_locale", coupled },
        { "display_name", QVariantMap { { "default", "Zerkan Test" } } },
        { "product_website", "https://games.zerkan.example/test?from=client" } });
    m_game->setRegion(region);
    m_game->setInstallationDirectory(QDir(QStringLiteral("/games/Zerkan Test")));
}

QStringList tst_UninstallRegistry::failureLines() const
{
    // filter() keeps each line that contains the text, whatever its level or reason, so an empty
    // list means no write failed.
    return m_log->linesWithLevel().filter(failureLine.arg(QString()));
}

void tst_UninstallRegistry::writesTheEntryInOrder_data()
{
    // Key and display name take up the region only for a coupled game, while the query takes it up
    // whenever there is one. For eu without coupling the key stays {id}, but the query ends in
    // &region=eu.
    QTest::addColumn<QString>("region");
    QTest::addColumn<bool>("coupled");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("displayName");
    // The URI's query as the command carries it, and the region the command line reads back from it.
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("regionReadBack");

    QTest::newRow("without region") << QString() << false << "{" + gameId + "}"
                                    << "Zerkan Test"
                                    << "game=" + gameId << QString();
    QTest::newRow("coupled, region de") << "de" << true << "{" + gameId + ".de}"
                                        << "Zerkan Test de"
                                        << "game=" + gameId + "&region=de"
                                        << "de";
    QTest::newRow("region of a game that is not coupled") << "eu" << false << "{" + gameId + "}"
                                                          << "Zerkan Test"
                                                          << "game=" + gameId + "&region=eu"
                                                          << "eu";
    // Encoded, the region stays one item: & becomes %26, = becomes %3D, the blank %20 and the
    // quote %22. Left as it is, it would add a second game item and split the command at the
    // blank.
    QTest::newRow("a region that would add items and arguments") << "de&game=x \"y\"" << false << "{" + gameId + "}"
                                                                 << "Zerkan Test"
                                                                 << "game=" + gameId + "&region=de%26game%3Dx%20%22y%22"
                                                                 << "de&game=x \"y\"";
}

void tst_UninstallRegistry::writesTheEntryInOrder()
{
    QFETCH(QString, region);
    QFETCH(bool, coupled);
    QFETCH(QString, key);
    QFETCH(QString, displayName);
    QFETCH(QString, query);
    QFETCH(QString, regionReadBack);
    makeGame(region, coupled);
    QCOMPARE(m_game->uninstallRegistryKey(), machineList + key);

    UninstallRegistry::writeUninstallEntry(m_game);

    QStringList expectedCalls;
    for (const QString& name : valueNames)
        expectedCalls << "writeRegistryKey(" + machineList + key + "\\" + name + ")";
    // Comparing the full list also shows that nothing else was called, neither between the values
    // nor after them.
    QCOMPARE(m_refusing->calls, expectedCalls);
    QCOMPARE(failureLines(), QStringList());

    // Expects the program path in quotes, one blank, then the URI.
    const QString command = "\"" + QCoreApplication::applicationFilePath() + "\" zkclient://uninstall?" + query;
    const RegistryStore store;
    const QString entry = machineList + key;
    // The count catches values beyond the nine that are compared one by one.
    QCOMPARE(store.valueNames(entry).size(), valueNames.size());
    QCOMPARE(store.value(entry, "DisplayName"), QVariant(displayName));
    QCOMPARE(store.value(entry, "HelpLink"), QVariant(QStringLiteral("https://support.zerkan.example/")));
    QCOMPARE(store.value(entry, "NoModify"), QVariant(QStringLiteral("1")));
    QCOMPARE(store.value(entry, "NoRepair"), QVariant(QStringLiteral("1")));
    QCOMPARE(store.value(entry, "Publisher"), QVariant(QStringLiteral("Zerkan")));
    QCOMPARE(store.value(entry, "UninstallString"), QVariant(command));
    QCOMPARE(
        store.value(entry, "URLInfoAbout"), QVariant(QStringLiteral("https://games.zerkan.example/test?from=client")));
    QCOMPARE(store.value(entry, "InstallLocation"), QVariant(QStringLiteral("/games/Zerkan Test")));
    QCOMPARE(store.value(entry, "DisplayIcon"), QVariant(iconFile));

    // The command line reads the game and the region back as they were.
    const QUrl uri(command.section(QLatin1Char(' '), -1), QUrl::StrictMode);
    QVERIFY(uri.isValid());
    const QUrlQuery items(uri);
    // Asks for all items named game, not just the first, so an item smuggled in through the region
    // would show up as a second one.
    QCOMPARE(items.allQueryItemValues("game", QUrl::FullyDecoded), QStringList { gameId });
    // A missing item reads as an empty string, which equals the empty region of the first row.
    QCOMPARE(items.queryItemValue("region", QUrl::FullyDecoded), regionReadBack);
}

void tst_UninstallRegistry::writingStopsAtTheFirstRefusal_data()
{
    QTest::addColumn<int>("refused");
    // Counts from 1, as the refusal does; each row is named after the value whose write is
    // refused.
    for (int refused = 1; refused <= valueNames.size(); ++refused)
        QTest::newRow(qPrintable(valueNames.at(refused - 1))) << refused;
}

void tst_UninstallRegistry::writingStopsAtTheFirstRefusal()
{
    QFETCH(int, refused);
    makeGame(QString(), false);
    m_refusing->refuse(QStringLiteral("writeRegistryKey"), refused);

    UninstallRegistry::writeUninstallEntry(m_game);

    // The refused call is recorded too, so the count equals its position when nothing is called
    // after it.
    QCOMPARE(m_refusing->calls.size(), refused);
    const RegistryStore store;
    // Both lists are sorted because only the set of names matters here. With refused = 3,
    // DisplayName and HelpLink are left: values already written are not taken back.
    QStringList written = store.valueNames(m_game->uninstallRegistryKey());
    written.sort();
    QStringList expected = valueNames.mid(0, refused - 1);
    expected.sort();
    QCOMPARE(written, expected);
    // Exactly one error line is expected, however many values were still to come.
    QCOMPARE(failureLines(),
        QStringList { "ERROR " + failureLine.arg("Error calling method via RPC: refused by the test (1)") });
}

void tst_UninstallRegistry::rewritesTheIconAlone()
{
    makeGame(QString(), false);
    // An empty icon path does not stop the entry from being written; DisplayIcon is then stored as
    // an empty text.
    m_installation->icon = QString();
    UninstallRegistry::writeUninstallEntry(m_game);
    const RegistryStore store;
    QCOMPARE(store.value(m_game->uninstallRegistryKey(), "DisplayIcon"), QVariant(QString()));

    // Drops the nine calls of the full write, so that the comparison sees only what
    // writeDisplayIcon() does.
    m_refusing->calls.clear();
    m_installation->icon = iconFile;
    UninstallRegistry::writeDisplayIcon(m_game);
    QCOMPARE(
        m_refusing->calls, QStringList { "writeRegistryKey(" + m_game->uninstallRegistryKey() + "\\DisplayIcon)" });
    QCOMPARE(store.value(m_game->uninstallRegistryKey(), "DisplayIcon"), QVariant(iconFile));
    // The count is unchanged, so the icon was replaced in place and the other values were kept.
    QCOMPARE(store.valueNames(m_game->uninstallRegistryKey()).size(), valueNames.size());
}

void tst_UninstallRegistry::commandKeepsItsShapeForAnyClientPath()
{
    // A client installed in a folder whose name a shell would take apart or expand.
    const QString folder = QDir::temp().filePath(QStringLiteral("Zerkan \"Client\" $HOME `id` \\ 100%"));
    // The file name has a blank as well, so the path needs quoting even apart from the folder.
    const QString program = folder + QStringLiteral("/zk client");
    QVERIFY(QDir().mkpath(folder));
    // QFile::copy() does not overwrite, so a copy left by an earlier run has to go first. The
    // result is ignored, as there may be none.
    QFile::remove(program);
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    // Makes sure the owner can start the copy, whatever permissions came with it.
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The name must match the one main() passes to dispatch(); de reaches printCommand() as its
    // first own argument.
    const ChildProcess::Result printed
        = ChildProcess::runProgram(program, ChildProcess::startArguments("print-command", { "de" }));
    QVERIFY2(printed.succeeded(), printed.report().constData());
    const QString command = QString::fromUtf8(printed.standardOutput);

    // The URI follows the quoted program after a blank, and holds no quote of its own.
    const QString uri = "zkclient://uninstall?game=" + gameId + "&region=de";
    QVERIFY2(command.endsWith("\" " + uri), qPrintable(command));
    // Takes off the URI and the blank before it, which leaves the program with its quotes and
    // escapes.
    const QString quotedProgram = command.chopped(uri.size() + 1);
    // A POSIX shell reads the quoted program back as one word, unchanged.
    const ChildProcess::Result split = ChildProcess::runProgram(
        QStringLiteral("/bin/sh"), { "-c", "eval \"set -- $1\"; printf '%s|%s' \"$#\" \"$1\"", "sh", quotedProgram });
    QVERIFY2(split.succeeded(), split.report().constData());
    // The shell prints the number of words and the first word, parted by a bar. The 1 shows that
    // the blanks did not split the path, and the equal text that $HOME and the backquoted id were
    // not expanded.
    QCOMPARE(QString::fromUtf8(split.standardOutput), "1|" + program);
}

void tst_UninstallRegistry::removesTheEntryAndTheFirstLegacyEntry_data()
{
    // The second column is the number of existence checks up to the first hit, and the third the
    // legacy entry deleted, empty when there is none.
    QTest::addColumn<QStringList>("legacy");
    QTest::addColumn<int>("queries");
    QTest::addColumn<QString>("deleted");

    // The region de_DE is the ISO pair DEU_deu and the client locale de-DE.
    const QString pair = "{" + gameId + "_DEU_deu}";
    const QString client = "{" + gameId + "_de-DE}";
    const QString asIs = "{" + gameId + "_de_DE}";
    const QString bare = "{" + gameId + "}";

    // Without a hit all four candidates are checked. The row for the form without region needs
    // four as well, because that form comes last.
    QTest::newRow("none") << QStringList() << 4 << QString();
    QTest::newRow("the ISO pair form") << QStringList { pair } << 1 << pair;
    QTest::newRow("the client locale form") << QStringList { client } << 2 << client;
    QTest::newRow("the region as it is") << QStringList { asIs } << 3 << asIs;
    QTest::newRow("without region") << QStringList { bare } << 4 << bare;
    // The client locale form is the second candidate, so the search ends after two checks, and the
    // other two entries stay although they belong to the same game.
    QTest::newRow("the first of several") << QStringList { bare, client, asIs } << 2 << client;
}

void tst_UninstallRegistry::removesTheEntryAndTheFirstLegacyEntry()
{
    QFETCH(QStringList, legacy);
    QFETCH(int, queries);
    QFETCH(QString, deleted);
    // The game is not coupled, so its own key carries no region. It has the same name as the bare
    // legacy entry and differs only in the list it is in.
    makeGame(QStringLiteral("de_DE"), false);
    UninstallRegistry::writeUninstallEntry(m_game);
    const RegistryStore store;
    QVERIFY(store.keyExists(m_game->uninstallRegistryKey()));
    // Written straight to the store and not through the service, so these entries add no recorded
    // calls.
    for (const QString& name : legacy)
        QCOMPARE(store.setValue(userList + name, "DisplayName", "Zerkan Test"), RegistryStore::Success);
    m_refusing->calls.clear();

    UninstallRegistry::removeUninstallEntry(m_game);

    // The game's own entry is deleted first, without a check that it exists; the search for a
    // legacy entry follows.
    QStringList expected { "deleteRegistryKey(" + m_game->uninstallRegistryKey() + ")" };
    const QStringList candidates = UninstallRegistry::legacyUninstallKeyCandidates(m_game);
    // Also guards the loop below, where at(i) needs as many candidates as the largest number of
    // checks, four.
    QCOMPARE(candidates.size(), 4);
    for (int i = 0; i < queries; ++i)
        expected << "doesRegistryKeyExist(" + candidates.at(i) + ")";
    if (!deleted.isEmpty())
        expected << "deleteRegistryKey(" + userList + deleted + ")";
    QCOMPARE(m_refusing->calls, expected);

    QVERIFY(!store.keyExists(m_game->uninstallRegistryKey()));
    // Each legacy entry must still be there unless it is the one named as deleted, so removing too
    // many fails as well as removing none.
    for (const QString& name : legacy)
        QCOMPARE(store.keyExists(userList + name), name != deleted);
}

int main(int argc, char** argv)
{
    // Has to come before the application object below: in a child, printCommand() makes its own,
    // and the process ends here with its exit code instead of running the tests.
    if (const auto exitCode = ChildProcess::dispatch(argc, argv, { { "print-command", printCommand } }))
        return *exitCode;
    QCoreApplication application(argc, argv);
    tst_UninstallRegistry test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_UninstallRegistry.moc"
