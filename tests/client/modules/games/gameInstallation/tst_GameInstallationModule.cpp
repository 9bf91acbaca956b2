/*
 * Installs, adopts and uninstalls games through the installation module and checks what ends up in
 * the registry store, on disk and among the signals. The tests call the module and then play the
 * state machine's part themselves by emitting its reports, which the module answers by finishing
 * or undoing its records. A module in front of the service records calls and refuses chosen ones,
 * so writes can be counted and failures arranged. init clears the stored records and makes the
 * modules anew, and cleanup takes them down together with the games. For that reason makeGame may
 * be called only between the two.
 */
#include "client/modules/games/gameInstallation/GameInstallationModule.h"

#include "client/modules/foundation/fileSystem/FileSystemModule.h"
#include "client/modules/foundation/taskDialog/TaskDialogModule.h"
#include "client/modules/games/gameConfiguration/GameConfiguration.h"
#include "client/modules/games/gameInstallation/UninstallRegistry.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/gameSetting/GameSettingModule.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/online/settings/SettingModule.h"
#include "client/modules/shell/shortcut/ShortcutModule.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/Exception.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/UserAccount.h"
#include "shared/taskDialog/TaskDialogHelper.h"
#include "tests/client/modules/games/gameManager/TransitionRows.h"
#include "tests/client/modules/games/processing/TestProcessingModule.h"
#include "tests/client/modules/patching/TestPatchingModule.h"
#include "tests/common/DialogDriver.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestClientServiceModule.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTest>

#include <memory>
#include <optional>
#include <unistd.h>

using Modules::GameInstallation::GameInstallationModule;
using Modules::GameInstallation::IGameInstallationModule;
using M = IGameStateMachine;

namespace {

const QString gameIdA = QStringLiteral("5c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f");
const QString gameIdB = QStringLiteral("6d2e3f4a-5b6c-4d7e-9f80-a1b2c3d4e5f6");
const QString machineKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\") + Constants::applicationName;
// The settings of a game lie in a key below this one that is named after its platform id;
// hasSettings puts the two together.
const QString gamesKey = machineKey + QStringLiteral("\\Metadata\\Production\\");
const QString uninstallList
    = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
// The nine values of a complete uninstall entry, in the order in which the module writes them.
// Tests compare recorded writes with the list itself and the stored entry with its size, so a new
// value has to be added here at the right place.
const QStringList entryValues = { "DisplayName",
    "HelpLink",
    "NoModify",
    "NoRepair",
    "Publisher",
    "UninstallString",
    "URLInfoAbout",
    "InstallLocation",
    "DisplayIcon" };
// Stands for a machine that the test doesn't start. The tests look for it before they call
// startIn, so it is never used as a state.
constexpr int notStarted = -2;

// What the module and a game's machine announced, in order, as "signal(game, reason)".
struct Announcements : QObject
{
    // One list for the module and the machines, so the order between them shows as well. Tests
    // clear it to leave out what their preparation announced.
    QStringList seen;

    // Keeps the game and the reason only. The values that come along with installationFailed are
    // left out; failedInstallationIsTriedAgain makes a connection of its own to see them.
    void follow(IGameInstallationModule* module)
    {
        connect(module, &IGameInstallationModule::installationFailed, this, [this](const IGame* game, int reason) {
            seen << QStringLiteral("installationFailed(%1, %2)").arg(game->platformGameId()).arg(reason);
        });
        connect(module, &IGameInstallationModule::addGameFailed, this, [this](const IGame* game, int reason) {
            seen << QStringLiteral("addGameFailed(%1, %2)").arg(game->platformGameId()).arg(reason);
        });
    }

    // The id is copied into the handlers, so a line names the game whose machine sent the signal,
    // and no handler has to reach back to the game.
    void follow(IGame* game)
    {
        const QString id = game->platformGameId();
        IGameStateMachine* machine = game->gameStateMachine();
        connect(machine, &M::install, this, [this, id] { seen << "install(" + id + ")"; });
        connect(machine, &M::addGame, this, [this, id] { seen << "addGame(" + id + ")"; });
        connect(machine, &M::uninstallationStarted, this, [this, id] { seen << "uninstallationStarted(" + id + ")"; });
    }
};

}

// The installation module against the real launcher service in the test's system root: the records it writes
// into the registry store's real files (settings and uninstall entries), the folders it has checked and made,
// and how the reports of the games' state machines finish or undo those records.
class tst_GameInstallationModule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void installGame_data();
    void installGame();
    void installationEnds_data();
    void installationEnds();
    void failedInstallationIsTriedAgain();
    void anotherGamesReportsChangeNothing();
    void continueInstallation();
    void addInstalledGame_data();
    void addInstalledGame();
    void verificationEndsOncePerAdoptedGame();
    void uninstallAsksTheUser_data();
    void uninstallAsksTheUser();
    void failedUninstallation_data();
    void failedUninstallation();
    void unfinishedRepairStaysMarked_data();
    void unfinishedRepairStaysMarked();
    void startProgramAndIcon();

private:
    // "<me>" stands for the user's own folder's name in the machine's game folder: the user's name.
    QString path(const QString& relative) const
    {
        // Unlike its namesake in the test of the directory validator, this puts the root in front
        // of every name. "/opt" therefore becomes root//opt, a folder in the test's own tree;
        // addInstalledGame has to handle absolute folders itself.
        return m_root + QLatin1Char('/')
            + QString(relative).replace(QStringLiteral("<me>"), UserAccount::fromUserId(uint(::geteuid())).name());
    }
    Game* makeGame(const QString& id, const QString& region = QString());
    // installGame into system/opt/Zerkanhq/Games, then the machine's completion when asked for.
    void install(Game* game, bool complete);
    void makeFile(const QString& file);
    bool hasSettings(const IGame* game) const;
    QStringList entryValueNames(const IGame* game) const;
    QStringList entryWrites(const IGame* game) const;

    LauncherServiceFixture m_service;
    QPointer<TestClientServiceModule> m_refusing;
    // What init made, in that order, with the module under test at the end. A module that is gone
    // already reads as null here, and deleting null does nothing.
    QList<QPointer<QObject>> m_modules;
    QPointer<GameInstallationModule> m_module;
    // The games have no other owner: makeGame adds them, cleanup deletes them, and a test must not
    // delete one itself.
    QList<Game*> m_games;
    std::unique_ptr<Announcements> m_announced;
    std::optional<LogCapture::Attachment> m_log;
    const QString m_root = qEnvironmentVariable("ZK_TEST_ROOT");
};

void tst_GameInstallationModule::initTestCase()
{
    Logging::ensureInitialized();
    // If this skips, QTest runs none of the test functions, so they needn't ask whether the
    // service is up.
    m_service.startOrSkip();
}

void tst_GameInstallationModule::cleanupTestCase()
{
    m_service.stop();
}

void tst_GameInstallationModule::init()
{
    const RegistryStore store;
    // The store keeps its content in files from one row to the next, so old settings and uninstall
    // entries have to go. It is used directly and before m_refusing exists, so these deletions
    // aren't among the recorded calls.
    store.deleteKey(machineKey + QStringLiteral("\\Metadata"));
    store.deleteKey(uninstallList);
    QDir(path("system/opt/Zerkanhq/Games")).removeRecursively();
    QVERIFY(QDir().mkpath(path("system/opt/Zerkanhq/Games")));
    QVERIFY(QDir().mkpath(path("outside")));
    QObject* registry = ModuleRegistry::instance().data();
    m_refusing = new TestClientServiceModule(m_service.module(), registry);
    m_modules << m_refusing.data() << new Modules::FileSystem::FileSystemModule(registry) << new SettingModule(registry)
              << new GameSettingModule(registry) << new ShortcutModule(registry)
              << new TaskDialogModule(registry)
              // The machines' entry actions ask these; the real ones belong to the patching engine and the queue.
              << new TestPatchingModule(registry) << new TestProcessingModule(registry);
    // Made last, so that the modules it may ask for are in the registry before it.
    m_module = new GameInstallationModule(registry);
    m_modules << m_module.data();
    // Has to be there before the first makeGame, which connects every new game to it.
    m_announced = std::make_unique<Announcements>();
    m_announced->follow(m_module);
    // Attached at the end, so lines logged while the modules start aren't captured.
    m_log.emplace();
}

// The order is fixed: the log capture ends first and takes in nothing of the teardown, then the
// games go, then the listener, and the modules last.
void tst_GameInstallationModule::cleanup()
{
    m_log.reset();
    qDeleteAll(m_games);
    m_games.clear();
    m_announced.reset();
    for (const QPointer<QObject>& module : qAsConst(m_modules))
        delete module.data();
    m_modules.clear();
}

// Makes a game with one default start option, bin/game, and the folder name MyGame. A region
// couples the client's and the server's locale and adds a folder level such as MyGame/de; without
// one the folder ends at MyGame. The state machine isn't started; a test that needs a certain
// state calls startIn.
Game* tst_GameInstallationModule::makeGame(const QString& id, const QString& region)
{
    auto* game = new Game;
    m_games << game;
    game->setPlatformGameId(id);
    game->setProductConfiguration({ { "coupled_client_server_locale", !region.isEmpty() },
        { "display_name", QVariantMap { { "default", "Zerkan Test" } } } });
    if (!region.isEmpty())
        game->setRegion(region);
    game->setGameConfiguration(GameConfiguration::fromJson(QJsonObject {
        { "installDir", "MyGame" },
        { "startOptions", QJsonArray { QJsonObject { { "type", "default" }, { "exe", "bin/game" } } } },
    }));
    // Comes after the setters, so nothing they might announce gets into the list.
    m_announced->follow(game);
    return game;
}

// The platform id serves as the parent folder, which keeps two games apart although both are
// called MyGame. With complete set, the machine's report follows at once; its handlers run before
// emit returns, so a caller can compare the records right away.
void tst_GameInstallationModule::install(Game* game, bool complete)
{
    QVERIFY(m_module->installGame(game, path("system/opt/Zerkanhq/Games/" + game->platformGameId()), Locale(), true));
    if (complete)
        emit game->gameStateMachine()->installationCompleted(game);
}

void tst_GameInstallationModule::makeFile(const QString& file)
{
    // Makes the missing parents too, so a test can put bin/game into a folder that doesn't exist
    // yet.
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("game data");
}

// Asks the store directly and not through the setting modules, so the answer is what was really
// written.
bool tst_GameInstallationModule::hasSettings(const IGame* game) const
{
    return RegistryStore().keyExists(gamesKey + game->platformGameId());
}

// Sorted, so the result doesn't depend on the order in which the store lists its values.
QStringList tst_GameInstallationModule::entryValueNames(const IGame* game) const
{
    QStringList names = RegistryStore().valueNames(game->uninstallRegistryKey());
    names.sort();
    return names;
}

// Finds in the recorded calls which values of the game's uninstall entry were written, in order
// and with repeats. In "writeRegistryKey(KEY\DisplayIcon)" the prefix up to the backslash is cut
// off and chopped(1) takes the closing bracket, which leaves DisplayIcon. The list reaches back to
// the last time a test cleared the calls.
QStringList tst_GameInstallationModule::entryWrites(const IGame* game) const
{
    QStringList names;
    const QString prefix = "writeRegistryKey(" + game->uninstallRegistryKey() + "\\";
    for (const QString& call : qAsConst(m_refusing->calls)) {
        if (call.startsWith(prefix))
            names << call.mid(prefix.size()).chopped(1);
    }
    return names;
}

void tst_GameInstallationModule::installGame_data()
{
    QTest::addColumn<int>("machineState");
    QTest::addColumn<int>("storedState");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("existingFile");
    QTest::addColumn<QString>("refusedMethod");
    // -1: the module declines silently; 0: the installation is handed on.
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("final");

    const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
    row("the machine cannot take an installation") << int(M::DISABLED) << 0 << "system/opt/Zerkanhq/Games" << QString()
                                                   << QString() << QString() << -1 << QString();
    // The flags are those that continueInstallation leaves behind. A second start is declined
    // without a signal, and the flags must still be there afterwards.
    row("an installation that was continued already")
        << notStarted << (GameStateSetting::InstallationPending | GameStateSetting::InstallationContinued)
        << "system/opt/Zerkanhq/Games" << QString() << QString() << QString() << -1 << QString();
    row("a folder in a forbidden tree") << notStarted << 0 << "outside" << QString() << QString() << QString()
                                        << int(FailureReason::FolderTreeIsForbidden) << QString();
    row("a game folder that is forbidden") << notStarted << 0 << "/opt" << QString() << QString() << QString()
                                           << int(FailureReason::FolderTreeIsForbidden) << QString();
    row("a game folder that holds files") << notStarted << 0 << "system/opt/Zerkanhq/Games" << QString()
                                          << "system/opt/Zerkanhq/Games/<me>/MyGame/save.dat" << QString()
                                          << int(FailureReason::FolderNotEmpty) << QString();
    // The reason tells which step failed: a refused creation ends as Unknown, a refused grant in
    // the next row as FolderIsProtected.
    row("the service cannot make the folder")
        << notStarted << 0 << "system/opt/Zerkanhq/Games" << QString() << QString() << "createDirectory"
        << int(FailureReason::Unknown) << QString();
    row("the service cannot open the folder up")
        << notStarted << 0 << "system/opt/Zerkanhq/Games" << QString() << QString() << "grantFullAccessPermissions"
        << int(FailureReason::FolderIsProtected) << QString();
    row("into the user's own folder in the machine's game folder")
        << notStarted << 0 << "system/opt/Zerkanhq/Games" << QString() << QString() << QString() << 0
        << "system/opt/Zerkanhq/Games/<me>/MyGame";
    // ENABLED is a started state that does accept an installation, as opposed to DISABLED in the
    // first row.
    row("a coupled game into its region's folder")
        << int(M::ENABLED) << 0 << "system/opt/Zerkanhq/Games/Games"
        << "de" << QString() << QString() << 0 << "system/opt/Zerkanhq/Games/<me>/Games/MyGame/de";
}

// Follows both outcomes of the call. A refusal may leave behind at most one signal and must not
// change the stored state; a success must have made the folder, the uninstall entry and the
// settings by the time the call returns.
void tst_GameInstallationModule::installGame()
{
    QFETCH(int, machineState);
    QFETCH(int, storedState);
    QFETCH(QString, chosen);
    QFETCH(QString, region);
    QFETCH(QString, existingFile);
    QFETCH(QString, refusedMethod);
    QFETCH(int, reason);
    QFETCH(QString, final);

    Game* game = makeGame(gameIdA, region);
    if (machineState != notStarted)
        QVERIFY(startIn(game->gameStateMachine(), machineState));
    if (storedState != 0)
        GameStateSetting::write(game, storedState);
    if (!existingFile.isEmpty())
        makeFile(path(existingFile));
    if (!refusedMethod.isEmpty())
        m_refusing->refuse(refusedMethod, 1);
    // Forgets the calls of the preparation, so entryWrites sees only what installGame itself
    // writes.
    m_refusing->calls.clear();

    const bool handedOn = m_module->installGame(game, path(chosen), Locale::parse("fr-FR", QString()), false);

    QCOMPARE(handedOn, reason == 0);
    if (reason != 0) {
        // A negative reason means that there must be no signal at all, a positive one exactly one
        // that carries it.
        QCOMPARE(m_announced->seen,
            reason < 0 ? QStringList()
                       : QStringList { QStringLiteral("installationFailed(%1, %2)").arg(gameIdA).arg(reason) });
        // Nothing written: no uninstall entry, no settings beyond what the test stored.
        QCOMPARE(entryWrites(game), QStringList());
        QVERIFY(!RegistryStore().keyExists(game->uninstallRegistryKey()));
        QCOMPARE(hasSettings(game), storedState != 0);
        QCOMPARE(GameStateSetting::read(game), storedState);
        return;
    }
    QCOMPARE(m_announced->seen, QStringList { "install(" + gameIdA + ")" });
    QCOMPARE(game->installationDirectory().path(), path(final));
    QVERIFY(QFileInfo(path(final)).isDir());
    // Compares names and order, so a value that was written twice would show up as well.
    QCOMPARE(entryWrites(game), entryValues);
    const RegistryStore store;
    QCOMPARE(store.value(game->uninstallRegistryKey(), "InstallLocation"), QVariant(path(final)));
    // Not installed yet: no icon and no program to show.
    QCOMPARE(store.value(game->uninstallRegistryKey(), "DisplayIcon"), QVariant(QString()));
    // The state is only pending here: no machine has reported the end yet, and installationEnds
    // covers what happens then.
    QCOMPARE(GameStateSetting::read(game), int(GameStateSetting::InstallationPending));
    // The default passed in is true, so false can only come from a stored setting: the last
    // argument of installGame was written down.
    QCOMPARE(ModuleRegistry::instance()
                 ->getModule<IGameSettingModule>()
                 ->loadGameSetting(game, ShortcutModule::shortcutWantedKey, true)
                 .toBool(),
        false);
    // Only a game without a region is checked for having kept the language that was passed to
    // installGame.
    if (region.isEmpty())
        QCOMPARE(game->displayLocale(), QStringLiteral("fr-FR"));
}

void tst_GameInstallationModule::installationEnds_data()
{
    QTest::addColumn<QString>("end");
    // Refuse the deletion of everything below this key (settings: "games", the entry: "entry").
    QTest::addColumn<QString>("refused");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("settingsLeft");
    QTest::addColumn<bool>("entryLeft");
    QTest::addColumn<bool>("errorLogged");

    // The folder holds files of the game: after a failure or an abort it stays the game's, and nothing else.
    const int kept = GameStateSetting::FolderConfirmed;
    QTest::newRow("completed") << "installationCompleted" << QString() << 1 << true << true << false;
    QTest::newRow("failed") << "installationFailed" << QString() << kept << true << false << false;
    QTest::newRow("aborted") << "installationAborted" << QString() << kept << true << false << false;
    // The settings are cut down to FolderConfirmed although the entry can't be deleted: one step
    // failing doesn't hold up the other, and the log tells about it.
    QTest::newRow("failed, and the entry cannot be deleted") << "installationFailed"
                                                             << "entry" << kept << true << true << true;
}

void tst_GameInstallationModule::installationEnds()
{
    QFETCH(QString, end);
    QFETCH(QString, refused);
    QFETCH(int, state);
    QFETCH(bool, settingsLeft);
    QFETCH(bool, entryLeft);
    QFETCH(bool, errorLogged);

    Game* game = makeGame(gameIdA);
    // Twice: after a failure the handlers of the first attempt are still connected; they must not run twice.
    install(game, false);
    emit game->gameStateMachine()->installationFailed(game);
    // The folder holds no file yet, so the failure leaves no settings at all. With files in it,
    // FolderConfirmed would be kept, as the rows below the first one expect.
    QVERIFY(!hasSettings(game));
    install(game, false);
    // The icon is there before the machine reports, so on completion the entry has to name it and
    // not the program.
    makeFile(game->installationDirectory().filePath("zkicon.ico"));
    makeFile(game->installationDirectory().filePath("bin/game"));
    // The text is the beginning of a call without its closing bracket, so it fits the deletion of
    // the entry's key and of anything below it.
    if (refused == "entry")
        m_refusing->refuseBelow("deleteRegistryKey(" + game->uninstallRegistryKey());
    m_refusing->calls.clear();

    // The row gives the signal's name as text, so it is emitted by name. Qt::DirectConnection has
    // the handlers run before the call returns, and a name or an argument that doesn't fit gives
    // false and fails the row.
    QVERIFY(QMetaObject::invokeMethod(
        game->gameStateMachine(), qPrintable(end), Qt::DirectConnection, Q_ARG(const IGame*, game)));

    QCOMPARE(GameStateSetting::read(game), state);
    QCOMPARE(hasSettings(game), settingsLeft);
    QCOMPARE(RegistryStore().keyExists(game->uninstallRegistryKey()), entryLeft);
    if (end == "installationCompleted") {
        // Completion adds only the icon, since installGame wrote the rest before. If the handlers
        // of the first attempt ran too, DisplayIcon would be in this list twice.
        QCOMPARE(entryWrites(game), QStringList { "DisplayIcon" });
        QCOMPARE(RegistryStore().value(game->uninstallRegistryKey(), "DisplayIcon"),
            QVariant(game->installationDirectory().filePath("zkicon.ico")));
    }
    // Works in both directions: the error must be logged in the row with the refused deletion and
    // in no other row.
    QCOMPARE(!m_log->linesWithLevel().filter("cannot delete registry keys").isEmpty(), errorLogged);
}

// Shows what FolderConfirmed is for: a game whose own try left files behind may be installed over
// them, while a folder with files of unknown origin is refused. The first game takes the one way,
// the second game the other.
void tst_GameInstallationModule::failedInstallationIsTriedAgain()
{
    Game* game = makeGame(gameIdA);
    install(game, false);
    const QString folder = game->installationDirectory().absolutePath();
    // This file is what makes the failure keep FolderConfirmed. The other game below fails with an
    // empty folder, and its state goes back to 0.
    makeFile(game->installationDirectory().filePath("bin/game"));
    emit game->gameStateMachine()->installationFailed(game);
    QCOMPARE(GameStateSetting::read(game), int(GameStateSetting::FolderConfirmed));
    QVERIFY(!RegistryStore().keyExists(game->uninstallRegistryKey()));
    // Not installed: nothing lists it as such.
    QVERIFY(!GameStateSetting::hasFlag(game, GameStateSetting::InstalledMask));

    // Install again, into the same folder: the installation goes on there, over what the first try wrote.
    QList<QPair<FailureReason::Reason, QVariantMap>> refused;
    // Made in addition to the common listener, because the values that come with the reason are
    // needed at the end of this test.
    connect(m_module.data(),
        &IGameInstallationModule::installationFailed,
        this,
        [&refused](const IGame*, FailureReason::Reason reason, const QVariantMap& values) {
            refused.append({ reason, values });
        });
    install(game, false);
    QCOMPARE(refused.count(), 0);
    QCOMPARE(game->installationDirectory().absolutePath(), folder);
    // The second try adds InstallationPending and keeps FolderConfirmed. Completion then replaces
    // both by Installed alone.
    QCOMPARE(GameStateSetting::read(game), GameStateSetting::InstallationPending | GameStateSetting::FolderConfirmed);
    QVERIFY(QFileInfo::exists(folder + "/bin/game"));
    emit game->gameStateMachine()->installationCompleted(game);
    QCOMPARE(GameStateSetting::read(game), int(GameStateSetting::Installed));

    // Files that are no earlier try's (what the player kept after an uninstallation) still keep an installation
    // out, and the refusal names the folder.
    Game* other = makeGame(gameIdB);
    const QString otherFolder = path("system/opt/Zerkanhq/Games/" + gameIdB);
    QVERIFY(m_module->installGame(other, otherFolder, Locale(), true));
    const QString otherFinal = other->installationDirectory().absolutePath();
    emit other->gameStateMachine()->installationFailed(other);
    QCOMPARE(GameStateSetting::read(other), 0);
    // Made only after the failure, when the state is 0 already, so nothing marks the file as
    // coming from this game's own try.
    makeFile(otherFinal + "/save.dat");
    QVERIFY(!m_module->installGame(other, otherFolder, Locale(), true));
    QCOMPARE(refused.count(), 1);
    QCOMPARE(refused.first().first, FailureReason::FolderNotEmpty);
    // Names the folder with MyGame at its end, not the parent that was passed to installGame.
    QCOMPARE(refused.first().second, (QVariantMap { { "directory", otherFinal } }));
}

// The module listens to the machines of both games at the same time, so a handler has to compare
// the game in a report with the one it was connected for.
void tst_GameInstallationModule::anotherGamesReportsChangeNothing()
{
    Game* a = makeGame(gameIdA);
    Game* b = makeGame(gameIdB);
    install(a, false);
    install(b, false);

    // A report about B on A's machine, and one about A on B's: neither machine speaks for the other game.
    emit a->gameStateMachine()->installationFailed(b);
    emit b->gameStateMachine()->installationAborted(a);
    emit b->gameStateMachine()->installationCompleted(a);
    for (Game* game : { a, b }) {
        // The reports about A sent by B include a completion as well, so this state shows that
        // neither success nor failure was taken over from the wrong machine.
        QCOMPARE(GameStateSetting::read(game), int(GameStateSetting::InstallationPending));
        QCOMPARE(entryValueNames(game).size(), entryValues.size());
    }

    // B's own failure removes B's records only.
    emit b->gameStateMachine()->installationFailed(b);
    QVERIFY(!hasSettings(b));
    QVERIFY(!RegistryStore().keyExists(b->uninstallRegistryKey()));
    QCOMPARE(GameStateSetting::read(a), int(GameStateSetting::InstallationPending));
    QCOMPARE(entryValueNames(a).size(), entryValues.size());
}

void tst_GameInstallationModule::continueInstallation()
{
    Game* game = makeGame(gameIdA);
    // There is no pending installation yet, so there is nothing to go on with: the answer is
    // false, and no signal follows.
    QVERIFY(!m_module->continueInstallation(game));
    QCOMPARE(m_announced->seen, QStringList());

    install(game, false);
    // Drops the signal from install, which has the same text as the one expected from
    // continueInstallation.
    m_announced->seen.clear();
    QVERIFY(m_module->continueInstallation(game));
    // The second flag is added to the first and doesn't replace it. Both have to be there for the
    // call below to be declined, and completion clears them together.
    QCOMPARE(
        GameStateSetting::read(game), GameStateSetting::InstallationPending | GameStateSetting::InstallationContinued);
    QCOMPARE(m_announced->seen, QStringList { "install(" + gameIdA + ")" });
    // While continued, a new installation of the game is declined.
    QVERIFY(!m_module->installGame(game, path("system/opt/Zerkanhq/Games/other"), Locale(), true));

    emit game->gameStateMachine()->installationCompleted(game);
    QCOMPARE(GameStateSetting::read(game), int(GameStateSetting::Installed));
}

// In this table -1 again means that no signal comes, 0 that the game was adopted, and anything
// else is the reason in addGameFailed.
void tst_GameInstallationModule::addInstalledGame_data()
{
    QTest::addColumn<int>("machineState");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("startOptionType");
    QTest::addColumn<int>("reason");

    QTest::newRow("the machine cannot take it") << int(M::DISABLED) << "system/opt/Zerkanhq/Games/Adopted"
                                                << "bin/game"
                                                << "default" << -1;
    // The program is left empty so that the test writes no file into the real /usr/share.
    QTest::newRow("a forbidden folder") << notStarted << "/usr/share" << QString() << "default"
                                        << int(FailureReason::FolderTreeIsForbidden);
    QTest::newRow("a folder outside the allowed places") << notStarted << "outside/Adopted"
                                                         << "bin/game"
                                                         << "default" << int(FailureReason::FolderTreeIsForbidden);
    // The program is in place, so only the missing default start option can be the cause of the
    // refusal.
    QTest::newRow("no default start option") << notStarted << "system/opt/Zerkanhq/Games/Adopted"
                                             << "bin/game"
                                             << "other" << int(FailureReason::InvalidGameConfiguration);
    // The file made is bin/other while the configuration asks for bin/game, so the folder is there
    // and just the program is missing.
    QTest::newRow("the program is missing") << notStarted << "system/opt/Zerkanhq/Games/Adopted"
                                            << "bin/other"
                                            << "default" << int(FailureReason::GameNotFound);
    QTest::newRow("adopted") << notStarted << "system/opt/Zerkanhq/Games/Adopted"
                             << "bin/game"
                             << "default" << 0;
}

void tst_GameInstallationModule::addInstalledGame()
{
    QFETCH(int, machineState);
    QFETCH(QString, folder);
    QFETCH(QString, program);
    QFETCH(QString, startOptionType);
    QFETCH(int, reason);

    // path() would put the root in front of /usr/share too, so a folder that is absolute already
    // is taken as it is.
    const QString absolute = folder.startsWith('/') ? folder : path(folder);
    if (!program.isEmpty())
        makeFile(absolute + "/" + program);
    Game* game = makeGame(gameIdA);
    // Replaces the configuration from makeGame, so that the row decides on the type of the only
    // start option.
    game->setGameConfiguration(GameConfiguration::fromJson(QJsonObject {
        { "installDir", "MyGame" },
        { "startOptions", QJsonArray { QJsonObject { { "type", startOptionType }, { "exe", "bin/game" } } } },
    }));
    if (machineState != notStarted)
        QVERIFY(startIn(game->gameStateMachine(), machineState));
    m_refusing->calls.clear();

    const bool adopted = m_module->addInstalledGame(game, absolute, Locale(), false);

    QCOMPARE(adopted, reason == 0);
    if (reason != 0) {
        QCOMPARE(m_announced->seen,
            reason < 0 ? QStringList()
                       : QStringList { QStringLiteral("addGameFailed(%1, %2)").arg(gameIdA).arg(reason) });
        // A refused adoption leaves no records: no value of the entry was written, and the state
        // is still 0.
        QCOMPARE(entryWrites(game), QStringList());
        QCOMPARE(GameStateSetting::read(game), 0);
        return;
    }
    QCOMPARE(m_announced->seen, QStringList { "addGame(" + gameIdA + ")" });
    QCOMPARE(entryWrites(game), entryValues);
    // The folder is entered as it was passed: unlike an installation, an adoption adds neither the
    // user's folder nor MyGame.
    QCOMPARE(RegistryStore().value(game->uninstallRegistryKey(), "InstallLocation"), QVariant(absolute));
    // The files are there already, so the game is recorded as installed at once, without the
    // pending state of an installation.
    QCOMPARE(GameStateSetting::read(game), int(GameStateSetting::Installed));
    QCOMPARE(ModuleRegistry::instance()
                 ->getModule<IGameSettingModule>()
                 ->loadGameSetting(game, ShortcutModule::shortcutWantedKey, true)
                 .toBool(),
        false);
}

// The entry is written on adoption, and its icon once more when the repair that checks the files
// ends, whatever its outcome. The test uses a failed and an aborted repair for that and counts the
// writes, so a handler that runs twice or for the wrong game is noticed.
void tst_GameInstallationModule::verificationEndsOncePerAdoptedGame()
{
    Game* a = makeGame(gameIdA);
    Game* b = makeGame(gameIdB);
    for (Game* game : { a, b })
        makeFile(path("system/opt/Zerkanhq/Games/" + game->platformGameId() + "/bin/game"));
    QVERIFY(m_module->addInstalledGame(a, path("system/opt/Zerkanhq/Games/" + gameIdA), Locale(), true));
    // Adopting the same game again must not connect a second set of handlers, or the failed repair
    // below would write DisplayIcon twice.
    QVERIFY(m_module->addInstalledGame(a, path("system/opt/Zerkanhq/Games/" + gameIdA), Locale(), true));
    QVERIFY(m_module->addInstalledGame(b, path("system/opt/Zerkanhq/Games/" + gameIdB), Locale(), true));
    // Made after the adoption, so only the write at the end of the verification can bring this
    // icon into the entry.
    makeFile(path("system/opt/Zerkanhq/Games/" + gameIdA + "/zkicon.ico"));
    m_refusing->calls.clear();

    // B's machine reporting about A ends nobody's verification.
    emit b->gameStateMachine()->repairCompleted(a);
    QCOMPARE(entryWrites(a), QStringList());
    QCOMPARE(entryWrites(b), QStringList());

    emit a->gameStateMachine()->repairFailed(a);
    QCOMPARE(entryWrites(a), QStringList { "DisplayIcon" });
    QCOMPARE(RegistryStore().value(a->uninstallRegistryKey(), "DisplayIcon"),
        QVariant(path("system/opt/Zerkanhq/Games/" + gameIdA + "/zkicon.ico")));
    // A's connections are gone; B's stay until B's own verification ends.
    emit a->gameStateMachine()->repairCompleted(a);
    QCOMPARE(entryWrites(a), QStringList { "DisplayIcon" });
    emit b->gameStateMachine()->repairAborted(b);
    // This game's handlers had to outlive the end of A's verification; the write shows that they
    // did.
    QCOMPARE(entryWrites(b), QStringList { "DisplayIcon" });
    // This folder has no zkicon.ico, so the entry falls back to the program.
    QCOMPARE(RegistryStore().value(b->uninstallRegistryKey(), "DisplayIcon"),
        QVariant(path("system/opt/Zerkanhq/Games/" + gameIdB + "/bin/game")));
}

void tst_GameInstallationModule::uninstallAsksTheUser_data()
{
    QTest::addColumn<int>("machineState");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("handedOn");

    // The answer plays no part here: in this state the call is declined before a dialog opens.
    QTest::newRow("the machine cannot take it") << int(M::ENABLED) << int(TaskDialogHelper::Yes) << false << false;
    QTest::newRow("the user says yes") << int(M::UP_TO_DATE) << int(TaskDialogHelper::Yes) << true << true;
    QTest::newRow("the user says no") << int(M::UP_TO_DATE) << int(TaskDialogHelper::No) << true << false;
    // PressEscape has the driver close the dialog without an answer, and the result must be the
    // same as for No.
    QTest::newRow("the user closes the dialog")
        << int(M::UP_TO_DATE) << int(DialogDriver::PressEscape) << true << false;
}

void tst_GameInstallationModule::uninstallAsksTheUser()
{
    QFETCH(int, machineState);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, handedOn);

    Game* game = makeGame(gameIdA);
    install(game, true);
    m_announced->seen.clear();
    // The machine is started only now, after the installation was completed, because the state it
    // starts in decides whether uninstallGame asks at all.
    QVERIFY(startIn(game->gameStateMachine(), machineState));
    m_refusing->calls.clear();

    // Has to exist before the call: uninstallGame returns only after the dialog was answered, and
    // the driver does that.
    DialogDriver driver({ answer });
    QCOMPARE(m_module->uninstallGame(game), handedOn);

    QCOMPARE(driver.seen.size(), asked ? 1 : 0);
    // Without a dialog the list is empty, and first() must not be called on it.
    if (asked)
        QCOMPARE(driver.seen.first().mainInstruction, game->displayName());
    QCOMPARE(m_announced->seen, handedOn ? QStringList { "uninstallationStarted(" + gameIdA + ")" } : QStringList());
    // Asking removes nothing.
    QCOMPARE(GameStateSetting::read(game), int(GameStateSetting::Installed));
    QCOMPARE(entryValueNames(game).size(), entryValues.size());
    // The calls were cleared after the preparation, so any deletion found here would come from
    // uninstallGame itself.
    QVERIFY(m_refusing->calls.filter("delete").isEmpty());
}

// The first flags describe how far the uninstallation got, the last two what must be recorded
// after the machine's report. Whether the game counts as installed follows from the files alone:
// recordedInstalled is the opposite of filesRemoved in all rows.
void tst_GameInstallationModule::failedUninstallation_data()
{
    QTest::addColumn<QString>("end");
    // What the uninstallation had done before it failed.
    QTest::addColumn<bool>("filesRemoved");
    QTest::addColumn<bool>("settingsRemoved");
    QTest::addColumn<bool>("entryRemoved");
    // The service refuses to delete the entry from then on.
    QTest::addColumn<bool>("entryDeletionRefused");
    QTest::addColumn<bool>("recordedInstalled");
    QTest::addColumn<bool>("entryLeft");

    QTest::newRow("failed before anything was removed")
        << "uninstallationFailed" << false << false << false << false << true << true;
    QTest::newRow("aborted") << "uninstallationAborted" << false << false << false << false << true << true;
    // The settings are gone while the files and the entry remain, so the game has to be recorded
    // as installed again.
    QTest::newRow("the entry could not be deleted, files there")
        << "uninstallationFailed" << false << true << false << true << true << true;
    // Both records are gone but the files aren't, so the settings and the whole entry have to be
    // written anew.
    QTest::newRow("the entry was deleted, files there")
        << "uninstallationFailed" << false << true << true << false << true << true;
    // The refusal is still in force when the machine reports, so the entry stays although the game
    // no longer counts as installed.
    QTest::newRow("the entry could not be deleted, files gone")
        << "uninstallationFailed" << true << true << false << true << false << true;
    // Nobody had touched the records before the failure. With the files gone, the handling of the
    // failure has to remove them itself.
    QTest::newRow("failed after the files went")
        << "uninstallationFailed" << true << false << false << false << false << false;
}

// Builds by hand the state in which an uninstallation stopped, then emits the report of its end
// and compares the records with the files. A second installed game goes through the same start and
// must keep its records all the way.
void tst_GameInstallationModule::failedUninstallation()
{
    QFETCH(QString, end);
    QFETCH(bool, filesRemoved);
    QFETCH(bool, settingsRemoved);
    QFETCH(bool, entryRemoved);
    QFETCH(bool, entryDeletionRefused);
    QFETCH(bool, recordedInstalled);
    QFETCH(bool, entryLeft);

    Game* game = makeGame(gameIdA);
    Game* other = makeGame(gameIdB);
    for (Game* installed : { game, other }) {
        install(installed, false);
        makeFile(installed->installationDirectory().filePath("bin/game"));
        emit installed->gameStateMachine()->installationCompleted(installed);
    }
    // Answers in place of the dialog, so this test needs no DialogDriver.
    m_module->setUninstallConfirmation([](const IGame*) { return true; });
    QVERIFY(m_module->uninstallGame(game));
    // The other game is being uninstalled as well, so a report from its machine reaches a module
    // that is waiting for one.
    QVERIFY(m_module->uninstallGame(other));

    if (filesRemoved)
        QVERIFY(game->installationDirectory().removeRecursively());
    if (settingsRemoved)
        m_module->removeGameSettings(game);
    // Set before the attempt below and never lifted, so it also holds for what the module tries
    // after the report.
    if (entryDeletionRefused)
        m_refusing->refuseBelow("deleteRegistryKey(" + game->uninstallRegistryKey());
    if (entryRemoved)
        UninstallRegistry::removeUninstallEntry(game);
    // Stands for the attempt that failed during the uninstallation, and makes sure that the
    // refusal really works for this key.
    if (entryDeletionRefused)
        QVERIFY_EXCEPTION_THROWN(UninstallRegistry::removeUninstallEntry(game), Exception);

    // The other game's machine reporting about this game changes nothing.
    QVERIFY(QMetaObject::invokeMethod(
        other->gameStateMachine(), qPrintable(end), Qt::DirectConnection, Q_ARG(const IGame*, game)));
    QCOMPARE(GameStateSetting::read(other), int(GameStateSetting::Installed));
    QVERIFY(QMetaObject::invokeMethod(
        game->gameStateMachine(), qPrintable(end), Qt::DirectConnection, Q_ARG(const IGame*, game)));

    const bool installed = GameStateSetting::hasFlag(game, GameStateSetting::InstalledMask);
    QCOMPARE(installed, recordedInstalled);
    // Never installed without files, never uninstalled with them.
    QCOMPARE(installed, QFileInfo::exists(game->installationDirectory().filePath("bin/game")));
    // An entry without an installed game is right in just one row, the one where the files are
    // gone and the deletion is refused.
    QCOMPARE(RegistryStore().keyExists(game->uninstallRegistryKey()), entryLeft);
    // All nine values have to be there, so an entry that was only partly restored doesn't pass.
    if (installed)
        QCOMPARE(entryValueNames(game).size(), entryValues.size());
    QCOMPARE(GameStateSetting::read(other), int(GameStateSetting::Installed));
    QCOMPARE(entryValueNames(other).size(), entryValues.size());
}

void tst_GameInstallationModule::unfinishedRepairStaysMarked_data()
{
    // Decides how the game gets onto the disk and with that which reports the module waits for:
    // those of a repair after an adoption, or those of an uninstallation that the test starts.
    QTest::addColumn<bool>("adopted");
    QTest::addColumn<QString>("end");

    QTest::newRow("the adopted game's repair failed") << true << "repairFailed";
    QTest::newRow("the adopted game's repair was cancelled") << true << "repairAborted";
    QTest::newRow("the uninstallation failed") << false << "uninstallationFailed";
    QTest::newRow("the uninstallation was cancelled") << false << "uninstallationAborted";
}

// The files of a repair that did not complete may be half mended: only a completed repair takes the mark back,
// whatever else ends on the way.
void tst_GameInstallationModule::unfinishedRepairStaysMarked()
{
    QFETCH(bool, adopted);
    QFETCH(QString, end);

    Game* game = makeGame(gameIdA);
    if (adopted) {
        const QString folder = path("system/opt/Zerkanhq/Games/Adopted");
        makeFile(folder + "/bin/game");
        QVERIFY(m_module->addInstalledGame(game, folder, Locale(), false));
    } else {
        install(game, false);
        makeFile(game->installationDirectory().filePath("bin/game"));
        emit game->gameStateMachine()->installationCompleted(game);
    }
    // As the repair manager marks the game when its repair starts.
    const int marked = GameStateSetting::Installed | GameStateSetting::RepairPending;
    // Has to come after the adoption or the completion, because both store plain Installed and
    // would wipe out the mark.
    GameStateSetting::write(game, marked);
    // The uninstallation begins with the mark already stored, as it would for a game whose repair
    // had stopped earlier.
    if (!adopted) {
        m_module->setUninstallConfirmation([](const IGame*) { return true; });
        QVERIFY(m_module->uninstallGame(game));
    }

    QVERIFY(QMetaObject::invokeMethod(
        game->gameStateMachine(), qPrintable(end), Qt::DirectConnection, Q_ARG(const IGame*, game)));

    // Both flags are compared at once: losing RepairPending would be as wrong as losing Installed.
    QCOMPARE(GameStateSetting::read(game), marked);
    QCOMPARE(entryValueNames(game).size(), entryValues.size());
}

void tst_GameInstallationModule::startProgramAndIcon()
{
    Game* game = makeGame(gameIdA);
    // Without an installation there is no folder to build a path on, and both calls answer with an
    // empty string.
    QCOMPARE(m_module->startExePath(game, StartOption()), QString());
    QCOMPARE(m_module->iconPath(game, true), QString());

    install(game, true);
    const QDir folder = game->installationDirectory();
    // A StartOption without values stands for the default one of the configuration. The file
    // bin/game was never made here, so the path is returned without a look at the disk.
    QCOMPARE(m_module->startExePath(game, StartOption()), folder.filePath("bin/game"));
    StartOption other;
    other.type = "tools";
    other.executable = "tools/editor";
    // An option with a program of its own is resolved against the same folder, although the
    // configuration doesn't know it.
    QCOMPARE(m_module->startExePath(game, other), folder.filePath("tools/editor"));
    // With false the icon's path comes back whether the file exists or not. With true a missing
    // icon is replaced by the program, until zkicon.ico is made below.
    QCOMPARE(m_module->iconPath(game, false), folder.filePath("zkicon.ico"));
    QCOMPARE(m_module->iconPath(game, true), folder.filePath("bin/game"));
    makeFile(folder.filePath("zkicon.ico"));
    QCOMPARE(m_module->iconPath(game, true), folder.filePath("zkicon.ico"));
}

// Written out with a QApplication, where the other tests use QTEST_GUILESS_MAIN, because
// uninstallAsksTheUser opens a real dialog.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    tst_GameInstallationModule test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_GameInstallationModule.moc"
