/*
 * Uninstalls a game from a real folder on disk and compares what is left there, while the test
 * itself plays the platform. A test records the folder through the launcher service, writes files,
 * starts the worker and then resolves or rejects the manifest promise by hand, so it decides what
 * the worker learns and when. Outcomes that need no manifest are checked right after start(), the
 * others after waiting on the worker's signals. Before each test init() builds the modules, the
 * folder, the game and the worker, and cleanup() takes them down and deletes the machine's record.
 * Where the launcher service can't run, the tests are skipped.
 */
#include "client/modules/patching/workers/Uninstaller.h"

#include "client/modules/foundation/encryption/EncryptionModule.h"
#include "client/modules/foundation/fileSystem/FileSystemModule.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameSetting/GameSettingModule.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/online/platform/IPlatformModule.h"
#include "client/modules/online/platform/PlatformException.h"
#include "client/modules/online/settings/SettingModule.h"
#include "client/modules/patching/PatchingManifest.h"
#include "client/modules/patching/workers/InstalledFileList.h"
#include "client/modules/patching/workers/WorkerEnvironment.h"
#include "client/modules/shell/gui/IGuiModule.h"
#include "shared/constants/Constants.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/StatePaths.h"
#include "shared/promise/Deferred.h"
#include "shared/utils/FileUtils.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestPlatformModule.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using Modules::Patching::Uninstaller;

namespace {

const QString gameId = QStringLiteral("0c9d8e7f-6a5b-4c3d-9e2f-1a0b9c8d7e6f");

// The page's messages as the GUI module would pass them on.
class TestGuiModule : public IGuiModule
{
public:
    using IGuiModule::IGuiModule;

    void setGameContext(const GameContext&) override { }
    bool isFrontendAvailable() override { return true; }
    void showFrontend() override { }
    // Keeps the messages in order instead of showing them, so a test can check the count, the kind
    // and the values.
    void showFrontendMessage(
        Gui::Message::Api::MessageType type, Shared::Client::Message::Enum message, const QVariantMap& values) override
    {
        messages << Message { type, message, values };
    }
    void showErrorMessage(const QString&) override { }

    struct Message
    {
        Gui::Message::Api::MessageType type;
        Shared::Client::Message::Enum message;
        QVariantMap values;
    };
    QList<Message> messages;
};

// Builds an entry with the fields that matter here; the rest keep their defaults. The directory
// flag follows from the operation, so the two can't contradict each other.
PatchEntry entry(const QString& filename, PatchEntry::Operation operation = PatchEntry::CreateFile)
{
    PatchEntry result;
    result.filename = filename;
    result.operation = operation;
    result.isDirectory = operation == PatchEntry::CreateDirectory;
    return result;
}

}

// Uninstallations of a game whose folder the real launcher service recorded, with the game's manifest from a
// stand-in of the platform and the player's warnings taken by a stand-in of the GUI module.
class tst_Uninstaller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void removalEntriesAreTheManifestsFilesLastFirst();
    void removesWhatTheManifestListsAndKeepsPlayerFiles();
    void forbiddenFolderCompletesWithAWarning();
    void gameWithoutInstallationIsNotTouched_data();
    void gameWithoutInstallationIsNotTouched();
    void folderTheUserRemovedCompletesAtOnce();
    void manifestFailures_data();
    void manifestFailures();
    void keptFileListWhenThePlatformCannotGiveIt_data();
    void keptFileListWhenThePlatformCannotGiveIt();
    void forgottenBuildGoesByItsKeptList_data();
    void forgottenBuildGoesByItsKeptList();
    void folderMovedBehindALinkStays();
    void pauseBeforeTheManifestHoldsTheRemovals();

private:
    void record(const QString& folder);
    void writeFile(const QString& relativePath);
    QStringList remaining() const;
    PatchingManifest manifest(const QList<PatchEntry>& entries) const;

    // One service serves all tests of the class, since starting it is the part that may not be
    // possible. What it records therefore has to be undone after each test.
    LauncherServiceFixture m_launcherService;
    // Holds the modules in the order they were made; cleanup() destroys them from the back.
    QList<QObject*> m_owned;
    std::unique_ptr<QTemporaryDir> m_programData;
    std::unique_ptr<QTemporaryDir> m_games;
    QString m_folder;
    // Null outside a test. cleanup() looks at it before it asks for the game's id.
    Game* m_game = nullptr;
    GameSettingModule* m_gameSettings = nullptr;
    TestPlatformModule* m_platform = nullptr;
    TestGuiModule* m_gui = nullptr;
    Uninstaller* m_uninstaller = nullptr;
    std::optional<LogCapture::Attachment> m_log;
};

void tst_Uninstaller::initTestCase()
{
    // Manifests reach the worker inside a QVariant through the promise, so the type is registered
    // before the first test makes one.
    qRegisterMetaType<PatchingManifest>();
    Logging::ensureInitialized();
    m_launcherService.startOrSkip(ModuleRegistry::instance().data(),
        QStringLiteral("Installation folders are recorded by the launcher service, which only root installs"));
}

void tst_Uninstaller::cleanupTestCase()
{
    m_launcherService.stop();
}

void tst_Uninstaller::init()
{
    // Each test writes through this module, so none can run without it.
    if (!m_launcherService.module())
        QSKIP("The launcher service does not run here");
    QObject* registry = ModuleRegistry::instance().data();
    m_programData = std::make_unique<QTemporaryDir>();
    // Points the variable at a temporary folder before the first module is made. cleanup() unsets
    // it after the last one is destroyed, so no module sees it change during its life.
    qputenv("programdata", m_programData->path().toLocal8Bit());
    m_owned << new SettingModule(registry);
    auto* encryption = new EncryptionModule(registry);
    // A fixed id is given before initialize() runs, so the encryption does not depend on the
    // machine the test runs on.
    encryption->setInstallationIdSource([] { return QStringLiteral("5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d"); });
    encryption->initialize();
    m_owned << encryption;
    m_gameSettings = new GameSettingModule(registry);
    m_platform = new TestPlatformModule(registry);
    m_gui = new TestGuiModule(registry);
    m_owned << m_gameSettings << m_platform << m_gui << new Modules::FileSystem::FileSystemModule(registry);

    const QString gameFolder = FileUtils::resolvedPath(StatePaths::machineGameFolder());
    // QTemporaryDir replaces the X's with letters that make the name unique. The game gets a
    // subfolder of its own, so a test may delete that whole folder and the temporary one around it
    // can still be cleaned up.
    m_games = std::make_unique<QTemporaryDir>(gameFolder + QStringLiteral("/uninstall-XXXXXX"));
    QVERIFY(m_games->isValid());
    m_folder = m_games->filePath(QStringLiteral("Game"));
    QVERIFY(QDir().mkpath(m_folder));

    m_game = new Game;
    m_game->setPlatformGameId(gameId);
    // Written after the game settings module exists. Tests start from an installed game with no
    // build set; those that need something else change it themselves.
    GameStateSetting::write(m_game, GameStateSetting::Installed);
    m_uninstaller = new Uninstaller;
    m_uninstaller->setGame(m_game);
    // Captures from here on, so the log printed for a failed test begins with that test's own
    // start.
    m_log.emplace();
}

void tst_Uninstaller::cleanup()
{
    // The machine's records outlive a test.
    if (m_launcherService.module() && m_game) {
        // Some tests record no folder, so there may be nothing to delete. An exception is
        // swallowed, because the rest of the cleanup has to run in either case.
        try {
            m_launcherService.module()->deleteRegistryKey(
                Constants::uninstallRegistryPathLocalMachine + '{' + m_game->idString() + '}');
        } catch (const Exception&) {
        }
    }
    // The captured lines are printed for a failed test alone, and before the capture is dropped.
    if (m_log && QTest::currentTestFailed())
        qWarning().noquote() << m_log->linesWithLevel().join('\n');
    m_log.reset();
    // The worker goes first, because it was given the game and works with the modules. The modules
    // follow in reverse order of creation, then the game, and last the folders on disk.
    delete m_uninstaller;
    std::reverse(m_owned.begin(), m_owned.end());
    qDeleteAll(m_owned);
    m_owned.clear();
    delete m_game;
    m_game = nullptr;
    m_games.reset();
    qunsetenv("programdata");
    m_programData.reset();
}

// Writes one value below the game's key, whose name is the id in braces. cleanup() deletes the key
// and the value with it, so a test that records a folder needs no undoing of its own.
void tst_Uninstaller::record(const QString& folder)
{
    // Where the installation records the game's folder: its uninstall entry.
    m_launcherService.module()->writeRegistryKey(
        Constants::uninstallRegistryPathLocalMachine + '{' + m_game->idString() + QStringLiteral("}\\InstallLocation"),
        folder);
}

// Creates the missing parent folders and writes the file's own relative path as its content. The
// file is closed when the function returns, so it is complete before the worker starts. A failed
// QVERIFY leaves just this helper, not the calling test, though the test then counts as failed.
void tst_Uninstaller::writeFile(const QString& relativePath)
{
    const QString path = QDir(m_folder).filePath(relativePath);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(relativePath.toUtf8());
}

QStringList tst_Uninstaller::remaining() const
{
    QStringList entries;
    // Hidden files count too, so nothing is left unnoticed. Links to folders are listed but not
    // entered, which the test with the moved folder relies on.
    QDirIterator it(m_folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(m_folder).relativeFilePath(it.next());
    // The iterator promises no order, so the list is sorted to be compared. A folder comes before
    // its contents.
    entries.sort();
    return entries;
}

PatchingManifest tst_Uninstaller::manifest(const QList<PatchEntry>& entries) const
{
    PatchingManifest result;
    // Every manifest made here is build 7 unless the test sets another number afterwards.
    result.buildId = 7;
    result.entries = entries;
    return result;
}

void tst_Uninstaller::removalEntriesAreTheManifestsFilesLastFirst()
{
    PatchEntry config = entry(QStringLiteral("config.ini"));
    config.isUserConfig = true;
    // Read from the back, the five entries give config.ini, Data/a.pak and Data. The Update of
    // Game.exe and the Remove of old.pak drop out: only entries that create a file or a folder
    // turn into removals.
    const QList<PatchEntry> removals = Uninstaller::toRemovalEntries({
        entry(QStringLiteral("Data"), PatchEntry::CreateDirectory),
        entry(QStringLiteral("Data/a.pak")),
        entry(QStringLiteral("old.pak"), PatchEntry::Remove),
        entry(QStringLiteral("Game.exe"), PatchEntry::Update),
        config,
    });
    QStringList names;
    for (const PatchEntry& removal : removals) {
        // The operation is replaced, but the mark for a user's config file is carried over, so the
        // removal can still tell such a file apart.
        QCOMPARE(removal.operation, PatchEntry::Remove);
        names << removal.filename;
    }
    QCOMPARE(names, QStringList({ "config.ini", "Data/a.pak", "Data" }));
    QVERIFY(removals.first().isUserConfig);
}

void tst_Uninstaller::removesWhatTheManifestListsAndKeepsPlayerFiles()
{
    record(m_folder);
    writeFile(QStringLiteral("Game.exe"));
    writeFile(QStringLiteral("Data/a.pak"));
    writeFile(QStringLiteral("Data/Sub/b.pak"));
    writeFile(QStringLiteral("Data/save.dat"));
    writeFile(QStringLiteral("Logs/today.log"));

    QSignalSpy completed(m_uninstaller, &ActionExecutor::completed);
    QSignalSpy failed(m_uninstaller, &ActionExecutor::failed);
    m_uninstaller->start();
    // The request is made during start(), before the event loop turns. No installed build was set
    // for the game, so it asks for build 0.
    QCOMPARE(m_platform->manifestRequests, QStringList { QStringLiteral("0/") });
    // Each folder is listed before its contents: only the last-first order empties it before its removal.
    m_platform->installationManifest->resolve(QVariant::fromValue(manifest({
        entry(QStringLiteral("Data"), PatchEntry::CreateDirectory),
        entry(QStringLiteral("Data/Sub"), PatchEntry::CreateDirectory),
        entry(QStringLiteral("Data/Sub/b.pak")),
        entry(QStringLiteral("Data/a.pak")),
        entry(QStringLiteral("Game.exe")),
        entry(QStringLiteral("Gone.dll")),
    })));
    // The two counts are added so that a failure ends the wait at once; the next line then tells
    // which of them it was.
    QTRY_COMPARE(completed.count() + failed.count(), 1);
    QCOMPARE(completed.count(), 1);
    // The target is the number in the manifest that came back, not the 0 that was asked for.
    QCOMPARE(m_uninstaller->targetBuildId(), 7);
    // From the back: Gone.dll is not on disk, which is no error, then Game.exe, Data/a.pak and
    // Data/Sub/b.pak go. Data/Sub is empty by then and is removed. Data still holds save.dat and
    // stays, and Logs was never listed.
    QCOMPARE(remaining(), QStringList({ "Data", "Data/save.dat", "Logs", "Logs/today.log" }));
    QVERIFY(m_gui->messages.isEmpty());
}

void tst_Uninstaller::forbiddenFolderCompletesWithAWarning()
{
    // The user's documents folder: a place of the player's own, never a game's to remove.
    const QString documents = QDir::home().filePath(QStringLiteral("Documents"));
    QVERIFY(QDir().mkpath(documents));
    // Named like a file a game would have, so that a removal by name would hit it.
    QFile letter(documents + QStringLiteral("/Game.exe"));
    QVERIFY(letter.open(QIODevice::WriteOnly));
    letter.close();
    record(documents);

    QSignalSpy completed(m_uninstaller, &ActionExecutor::completed);
    QSignalSpy failed(m_uninstaller, &ActionExecutor::failed);
    m_uninstaller->start();
    // The game leaves the launcher; the files stay, and the player learns where.
    QCOMPARE(completed.count(), 1);
    QCOMPARE(failed.count(), 0);
    QVERIFY(m_uninstaller->keepsFiles());
    QVERIFY(m_platform->manifestRequests.isEmpty());
    QVERIFY(letter.exists());
    QCOMPARE(m_gui->messages.size(), 1);
    QCOMPARE(m_gui->messages.first().type, Gui::Message::Api::Warning);
    QCOMPARE(m_gui->messages.first().message, Shared::Client::Message::CouldNotDeleteGameFiles);
    // The message carries the game's name and the full path, which is how the player learns where
    // the files are.
    QCOMPARE(m_gui->messages.first().values,
        QVariantMap({ { "game", m_game->displayName() }, { "directory", QDir(documents).absolutePath() } }));
}

void tst_Uninstaller::gameWithoutInstallationIsNotTouched_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("recorded");
    QTest::newRow("not installed") << false << true;
    // No folder recorded: nothing is taken relative to the client's own folder.
    QTest::newRow("no folder recorded") << true << false;
}

void tst_Uninstaller::gameWithoutInstallationIsNotTouched()
{
    QFETCH(bool, installed);
    QFETCH(bool, recorded);
    // The folder stays recorded in this row, so it is the state alone that stops the worker.
    if (!installed)
        GameStateSetting::write(m_game, 0);
    if (recorded)
        record(m_folder);
    writeFile(QStringLiteral("Game.exe"));
    QSignalSpy failed(m_uninstaller, &ActionExecutor::failed);
    m_uninstaller->start();
    // Both cases fail during start(), with the same reason and without a request, so nothing has
    // to be waited for.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(m_uninstaller->failureReason(), FailureReason::GameNotFound);
    QVERIFY(m_platform->manifestRequests.isEmpty());
    QCOMPARE(remaining(), QStringList { "Game.exe" });
}

void tst_Uninstaller::folderTheUserRemovedCompletesAtOnce()
{
    record(m_folder);
    // The record still points to the folder, as it does when a player deletes the game by hand.
    // There is nothing left to remove, so this completes rather than fails, and no manifest is
    // needed.
    QVERIFY(QDir(m_folder).removeRecursively());
    QSignalSpy completed(m_uninstaller, &ActionExecutor::completed);
    m_uninstaller->start();
    QCOMPARE(completed.count(), 1);
    QVERIFY(m_platform->manifestRequests.isEmpty());
    QVERIFY(!QFileInfo::exists(m_folder));
}

void tst_Uninstaller::manifestFailures_data()
{
    QTest::addColumn<QVariant>("error");
    QTest::addColumn<int>("reason");
    // Turns an exception into the QVariant form in which a promise is rejected, whatever its type.
    const auto error = [](const auto& exception) { return exception.toVariant(); };
    // The errors fall into three groups: those about the build itself become InvalidBuildId, other
    // platform errors ManifestFetchingFailed, and a value that is no platform exception Unknown.
    // No file list is kept for the game here, so there is nothing to fall back on.
    QTest::newRow("missing info") << error(Exceptions::Platform::MissingInfo("no build", nullptr, ZK_SITE))
                                  << int(FailureReason::InvalidBuildId);
    QTest::newRow("invalid build id") << error(Exceptions::Platform::InvalidBuildId("build 0", nullptr, ZK_SITE))
                                      << int(FailureReason::InvalidBuildId);
    QTest::newRow("missing branch") << error(Exceptions::Platform::MissingBranch("no branch", nullptr, ZK_SITE))
                                    << int(FailureReason::ManifestFetchingFailed);
    QTest::newRow("unauthorized") << error(Exceptions::Platform::Unauthorized("log in", nullptr, ZK_SITE))
                                  << int(FailureReason::ManifestFetchingFailed);
    QTest::newRow("anything else") << QVariant(QStringLiteral("lost")) << int(FailureReason::Unknown);
}

void tst_Uninstaller::manifestFailures()
{
    QFETCH(QVariant, error);
    QFETCH(int, reason);
    record(m_folder);
    writeFile(QStringLiteral("Game.exe"));
    QSignalSpy failed(m_uninstaller, &ActionExecutor::failed);
    m_uninstaller->start();
    // The promise is settled after the start, so the failure comes through the event loop and has
    // to be waited for.
    m_platform->installationManifest->reject(error);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(int(m_uninstaller->failureReason()), reason);
    QCOMPARE(m_uninstaller->state(), ActionExecutor::Failed);
    // Without a list the worker can't tell which files are the game's, so it removes none.
    QCOMPARE(remaining(), QStringList { "Game.exe" });
}

void tst_Uninstaller::keptFileListWhenThePlatformCannotGiveIt_data()
{
    QTest::addColumn<int>("keptBuild");
    // The build of the list that a run (marked as not completed) kept before it touched a file; 0 for none.
    QTest::addColumn<int>("runBuild");
    QTest::addColumn<QStringList>("remaining");
    const QStringList everything { "Data", "Data/a.pak", "Data/save.dat", "Game.exe" };
    QTest::newRow("the installed build's list") << 7 << 0 << QStringList { "Data", "Data/save.dat" };
    // Another build's files are not this build's to remove.
    QTest::newRow("another build's list") << 6 << 0 << everything;
    // A client killed when a run that completed had recorded its build and not yet that build's list.
    QTest::newRow("the list of the run that brought the build") << 6 << 7 << QStringList { "Data", "Data/save.dat" };
    QTest::newRow("the list of a run that brought another build") << 6 << 8 << everything;
}

void tst_Uninstaller::keptFileListWhenThePlatformCannotGiveIt()
{
    QFETCH(int, keptBuild);
    QFETCH(int, runBuild);
    QFETCH(QStringList, remaining);
    record(m_folder);
    writeFile(QStringLiteral("Game.exe"));
    writeFile(QStringLiteral("Data/a.pak"));
    writeFile(QStringLiteral("Data/save.dat"));
    // The kept lists are measured against this number: a list counts when it belongs to build 7.
    m_game->setInstalledBuildId(7);
    PatchingManifest kept = manifest({ entry(QStringLiteral("Data"), PatchEntry::CreateDirectory),
        entry(QStringLiteral("Data/a.pak")),
        entry(QStringLiteral("Game.exe")) });
    kept.buildId = keptBuild;
    // In these rows the run's list names all of the game's files, and the installed list is then
    // cut down to Game.exe. With kept build 6 and run build 7, Data/a.pak can go only if the run's
    // list was the one used. The copy is taken before the entries are cut.
    if (runBuild != 0) {
        PatchingManifest brought = kept;
        brought.buildId = runBuild;
        Modules::Patching::InstalledFileList::recordRepairTarget(m_game, brought);
        GameStateSetting::write(m_game, GameStateSetting::Installed | GameStateSetting::RepairPending);
        // The list of the build before it.
        kept.entries = { entry(QStringLiteral("Game.exe")) };
    }
    Modules::Patching::InstalledFileList::record(m_game, kept);

    QSignalSpy completed(m_uninstaller, &ActionExecutor::completed);
    QSignalSpy failed(m_uninstaller, &ActionExecutor::failed);
    m_uninstaller->start();
    QCOMPARE(m_platform->manifestRequests, QStringList { QStringLiteral("7/") });
    m_platform->installationManifest->reject(
        Exceptions::Platform::MissingInfo("no such build", nullptr, ZK_SITE).toVariant());
    QTRY_COMPARE(completed.count() + failed.count(), 1);
    // One list for build 7 is enough to complete, whichever of the two it is. With 6 and 8 neither
    // fits, and the uninstallation fails with every file still there.
    QCOMPARE(completed.count(), keptBuild == 7 || runBuild == 7 ? 1 : 0);
    // The fetched column hides the method of the same name, hence this->.
    QCOMPARE(this->remaining(), remaining);
}

void tst_Uninstaller::forgottenBuildGoesByItsKeptList_data()
{
    QTest::addColumn<bool>("served");
    QTest::newRow("the platform withdrew the build") << false;
    QTest::newRow("the platform still serves it") << true;
}

// Build 2 was installed with its list kept; the platform then knew no update or manifest from it and the client
// recorded the game without a build (0). The uninstallation removes build 2's files, not those of the live build 1.
void tst_Uninstaller::forgottenBuildGoesByItsKeptList()
{
    QFETCH(bool, served);
    record(m_folder);
    writeFile(QStringLiteral("Game.exe"));
    writeFile(QStringLiteral("levels/level2.dat"));
    writeFile(QStringLiteral("saves/slot1.sav"));
    // Names Game.exe alone. If the worker were given this list, the levels folder would be left
    // behind and the check at the end would fail.
    const PatchingManifest live = manifest({ entry(QStringLiteral("Game.exe")) });
    PatchingManifest build2 = manifest({ entry(QStringLiteral("Game.exe")),
        entry(QStringLiteral("levels"), PatchEntry::CreateDirectory),
        entry(QStringLiteral("levels/level2.dat")) });
    build2.buildId = 2;
    m_game->setInstalledBuildId(2);
    // Recorded while the game still has build 2. Forgetting comes after it, so the list is the
    // place where that number can still be found.
    Modules::Patching::InstalledFileList::record(m_game, build2);
    Modules::Patching::WorkerEnvironment::forgetInstalledBuild(m_game);
    QCOMPARE(m_game->buildId(), 0);

    QSignalSpy completed(m_uninstaller, &ActionExecutor::completed);
    QSignalSpy failed(m_uninstaller, &ActionExecutor::failed);
    m_uninstaller->start();
    // The answer depends on the request, as it would on the platform: 0 gets the live list, 2 gets
    // build 2's list or a rejection. A worker that asked for the wrong build would go on and leave
    // the wrong files, instead of hanging.
    QCOMPARE(m_platform->manifestRequests.size(), 1);
    // Build 0 is the live build on the platform.
    if (m_platform->manifestRequests.constFirst() == QLatin1String("0/"))
        m_platform->installationManifest->resolve(QVariant::fromValue(live));
    else if (served)
        m_platform->installationManifest->resolve(QVariant::fromValue(build2));
    else
        m_platform->installationManifest->reject(
            Exceptions::Platform::MissingInfo("no such build", nullptr, ZK_SITE).toVariant());
    QTRY_COMPARE(completed.count() + failed.count(), 1);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(remaining(), QStringList({ "saves", "saves/slot1.sav" }));
    // The game says build 0, but the request is for 2. The kept list gives the build to ask for as
    // well as the files to fall back on, so both rows end alike.
    QCOMPARE(m_platform->manifestRequests, QStringList { QStringLiteral("2/") });
}

// The player moved a folder of the game to another disk and left a link in its place: nothing is removed through
// the link, the link stays, and the rest of the game goes.
void tst_Uninstaller::folderMovedBehindALinkStays()
{
    record(m_folder);
    writeFile(QStringLiteral("Game.exe"));
    // A folder outside the game's own stands for the other disk.
    QTemporaryDir otherDisk;
    QVERIFY(otherDisk.isValid());
    const QString moved = otherDisk.filePath(QStringLiteral("levels"));
    QVERIFY(QDir().mkpath(moved + QStringLiteral("/deep")));
    FileUtils::writeContentToFile("level 1", moved + QStringLiteral("/level1.dat"));
    FileUtils::writeContentToFile("level 2", moved + QStringLiteral("/deep/level2.dat"));
    // The second argument is the link's path, the first is what it points to.
    QVERIFY(QFile::link(moved, QDir(m_folder).filePath(QStringLiteral("levels"))));

    QSignalSpy completed(m_uninstaller, &ActionExecutor::completed);
    QSignalSpy failed(m_uninstaller, &ActionExecutor::failed);
    m_uninstaller->start();
    // The manifest still lists levels and its contents as if they lay in the game's folder. The
    // paths would reach the real files through the link, both directly below it and one folder
    // deeper.
    m_platform->installationManifest->resolve(QVariant::fromValue(manifest({ entry(QStringLiteral("Game.exe")),
        entry(QStringLiteral("levels"), PatchEntry::CreateDirectory),
        entry(QStringLiteral("levels/level1.dat")),
        entry(QStringLiteral("levels/deep"), PatchEntry::CreateDirectory),
        entry(QStringLiteral("levels/deep/level2.dat")) })));
    QTRY_COMPARE(completed.count() + failed.count(), 1);
    QCOMPARE(completed.count(), 1);
    // Only the link is left. It appears without contents because remaining() does not go through
    // links.
    QCOMPARE(remaining(), QStringList { "levels" });
    QVERIFY(QFileInfo(QDir(m_folder).filePath(QStringLiteral("levels"))).isSymLink());
    QCOMPARE(FileUtils::readFileContent(moved + QStringLiteral("/level1.dat")), QByteArray("level 1"));
    QCOMPARE(FileUtils::readFileContent(moved + QStringLiteral("/deep/level2.dat")), QByteArray("level 2"));
}

void tst_Uninstaller::pauseBeforeTheManifestHoldsTheRemovals()
{
    record(m_folder);
    writeFile(QStringLiteral("Game.exe"));
    QSignalSpy completed(m_uninstaller, &ActionExecutor::completed);
    QSignalSpy resumed(m_uninstaller, &ActionExecutor::resumed);
    m_uninstaller->start();
    m_uninstaller->pause();
    QCOMPARE(m_uninstaller->state(), ActionExecutor::Paused);
    // Pausing and resuming with the manifest still on its way goes back to Idle and announces the
    // resume once. The second pause below is the one that the manifest meets.
    m_uninstaller->resume();
    QCOMPARE(resumed.count(), 1);
    QCOMPARE(m_uninstaller->state(), ActionExecutor::Idle);
    m_uninstaller->pause();
    m_platform->installationManifest->resolve(QVariant::fromValue(manifest({ entry(QStringLiteral("Game.exe")) })));
    // The target turning 7 shows that the manifest has been taken in while the worker is paused.
    // Without this wait the checks below could pass merely because it had not arrived.
    QTRY_COMPARE(m_uninstaller->targetBuildId(), 7);
    // One more round of events gives a removal that had been started in spite of the pause the
    // chance to show.
    QCoreApplication::processEvents();
    QCOMPARE(m_uninstaller->state(), ActionExecutor::Paused);
    QCOMPARE(remaining(), QStringList { "Game.exe" });
    // The entries held back are now removed, without a second manifest from the test.
    m_uninstaller->resume();
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(remaining(), QStringList());
}

// Creates the application object whose event loop delivers the promises and signals that the tests
// wait for.
QTEST_MAIN(tst_Uninstaller)
#include "tst_Uninstaller.moc"
