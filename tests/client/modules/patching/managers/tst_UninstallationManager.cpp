/*
 * Drives UninstallationManager through whole uninstallations in a temporary folder, with an
 * uninstaller that ends at once as scripted, and checks what is left on disk and which records
 * went. init() builds the folder, registers the test modules and connects the manager's signals to
 * m_journal; the removal of the settings is noted there too, so one list shows the order of the
 * steps. Tests set the script before they call uninstall(), because an uninstaller receives its
 * script when it is created. cleanup() takes everything down again, so that the next test starts
 * with fresh modules.
 */
#include "client/modules/patching/managers/UninstallationManager.h"

#include "client/modules/foundation/fileSystem/FileSystemModule.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/patching/workers/Uninstaller.h"
#include "shared/exceptions/InternalError.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/StatePaths.h"
#include "shared/utils/FileUtils.h"
#include "tests/client/modules/games/runningGame/TestRunningGameModule.h"
#include "tests/common/TestClientServiceModule.h"
#include "tests/common/TestGameInstallationModule.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Modules::Patching::UninstallationManager;
using Modules::Patching::Uninstaller;

namespace {

// An Uninstaller whose removal of the build's files is over at once, as the test says: it names its folder and
// completes, or fails with a reason, or stays at work.
class ScriptedUninstaller : public Uninstaller
{
public:
    using Uninstaller::Uninstaller;

    // Removes nothing from the disk itself, so whatever is missing from the folder afterwards went
    // in the manager's clean-up.
    void start() override
    {
        ++starts;
        // The folder and the keep flag are set before a signal goes out, because a directly
        // connected slot runs inside the emit and would otherwise read the old values.
        setTargetDirectory(folder);
        setKeepsFiles(keepsFolder);
        // Neither signal is sent, which leaves the manager with an uninstallation in progress.
        if (!finishes)
            return;
        if (failure == FailureReason::None) {
            emit completed();
        } else {
            // Set before the signal, so that a listener asking the worker for its reason gets the
            // same one as the signal carries.
            setFailureReason(failure);
            emit failed(failure);
        }
    }
    // Counted without any progress, so the uninstallation stays open after a resume.
    void resume() override { ++resumes; }

    QDir folder;
    FailureReason::Reason failure = FailureReason::None;
    bool finishes = true;
    // The folder is forbidden: the uninstaller completes without touching it.
    bool keepsFolder = false;
    int starts = 0;
    int resumes = 0;
};

// The file system as an ordinary player meets it where the game's folder lies in a folder of root's (the machine's
// game folder): what is in the game's folder the player may remove, the folder itself not.
class PlayerFileSystem : public Modules::FileSystem::FileSystemModule
{
public:
    using FileSystemModule::FileSystemModule;

    // Plays the missing right for the direct children of rootsFolder and leaves other folders to
    // the real module. With rootsFolder "/r/Games", the folder "/r/Games/ZqGameLeft" loses its
    // empty subfolders but stays itself, and the answer is false.
    bool removeEmptyDirectoryTree(const QDir& directory) override
    {
        const QString folder = directory.absolutePath();
        // path() of the folder is its parent's path, so this compares the parent and not the
        // folder.
        if (QFileInfo(folder).path() != rootsFolder)
            return FileSystemModule::removeEmptyDirectoryTree(directory);
        // The subfolders are cleared one by one because a call for the whole folder would remove
        // it too. Links are left out, so nothing behind a link is touched.
        for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
            FileSystemModule::removeEmptyDirectoryTree(QDir(folder + QLatin1Char('/') + name));
        // False even when the folder is empty by now: it still exists, and the caller has to learn
        // that.
        return false;
    }

    // Compared as plain text with the parent's path, so it has to be set in the same absolute
    // form; empty until a test sets it.
    QString rootsFolder;
};

// Hands the manager scripted uninstallers in place of real ones and remembers them. The script
// fields are copied when an uninstaller is created, so a change made after uninstall() does not
// reach the one at work.
class ScriptedUninstallationManager : public UninstallationManager
{
public:
    using UninstallationManager::UninstallationManager;

    QDir folder;
    FailureReason::Reason failure = FailureReason::None;
    bool finishes = true;
    bool keepsFolder = false;
    // Not owned here: the uninstallers are children of the manager. Look into an entry just while
    // its uninstallation is in progress; for a finished one the tests use the number of entries
    // alone.
    QList<ScriptedUninstaller*> created;

protected:
    Uninstaller* createUninstaller() override
    {
        // The manager as parent deletes an uninstaller that never finished, as the one in
        // secondRequestResumes().
        auto* uninstaller = new ScriptedUninstaller(this);
        uninstaller->folder = folder;
        uninstaller->failure = failure;
        uninstaller->finishes = finishes;
        uninstaller->keepsFolder = keepsFolder;
        created << uninstaller;
        return uninstaller;
    }
};

}

// What an uninstallation removes after the game's files went, and in which order: the machine's record of the
// game (its uninstall entry) goes before the game's settings, so that a clean-up that stops half-way leaves the
// game recorded as installed and a later uninstallation can finish it.
class tst_UninstallationManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanUp_data();
    void cleanUp();
    void filesLeftBehindKeepTheirFolders();
    void clientsOwnFilesGoWithTheGame_data();
    void clientsOwnFilesGoWithTheGame();
    void forbiddenFolderKeepsEverything();
    void sharedParentOfRegionFolders_data();
    void sharedParentOfRegionFolders();
    void secondRequestResumes();
    void asksTheServiceToRemoveTheEmptyFolderItMade_data();
    void asksTheServiceToRemoveTheEmptyFolderItMade();

private:
    QString entryDeletion() const;

    std::unique_ptr<QTemporaryDir> m_root;
    QDir m_folder;
    TestClientServiceModule* m_service = nullptr;
    // Its removingSettings callback stands in for the removal of the game's settings, and its
    // iconFile names the icon inside the game's folder.
    TestGameInstallationModule* m_installation = nullptr;
    TestRunningGameModule* m_runningGames = nullptr;
    // Held by its interface, because one test puts a PlayerFileSystem in the place of the ordinary
    // module.
    Modules::FileSystem::IFileSystemModule* m_fileSystem = nullptr;
    std::unique_ptr<Game> m_game;
    std::unique_ptr<ScriptedUninstallationManager> m_manager;
    // The manager's signals and the removal of the settings in the order in which they happened,
    // one entry each.
    QStringList m_journal;
};

void tst_UninstallationManager::initTestCase()
{
    Logging::ensureInitialized();
}

// Leaves a game folder with nothing but the icon and the empty folders data/empty, which a
// complete clean-up can remove entirely. The modules are made before the manager, so they are
// registered by the time it works.
void tst_UninstallationManager::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_folder = QDir(m_root->filePath(QStringLiteral("Games/ZqGame")));
    QVERIFY(m_folder.mkpath(QStringLiteral("data/empty")));
    QObject* registry = ModuleRegistry::instance().data();
    m_service = new TestClientServiceModule(registry);
    m_installation = new TestGameInstallationModule(registry);
    m_installation->iconFile = m_folder.filePath(QStringLiteral("zkicon.ico"));
    QFile icon(m_installation->iconFile);
    QVERIFY(icon.open(QIODevice::WriteOnly));
    icon.close();
    // A test sets its running flag to have the game count as running.
    m_runningGames = new TestRunningGameModule(registry);
    m_fileSystem = new Modules::FileSystem::FileSystemModule(registry);
    m_game = std::make_unique<Game>();
    m_game->setPlatformGameId(QStringLiteral("0d8b5c3e-6f1a-4b7e-9c2d-3e4f5a6b7c8d"));
    m_game->setRegion(QStringLiteral("eu"));
    m_manager = std::make_unique<ScriptedUninstallationManager>();
    m_manager->folder = m_folder;
    m_journal.clear();
    connect(m_manager.get(), &UninstallationManager::uninstallationStarted, this, [this] { m_journal << "started"; });
    connect(
        m_manager.get(), &UninstallationManager::uninstallationCompleted, this, [this] { m_journal << "completed"; });
    // The failure's reason goes into the journal as its text, for example "failed(GameIsRunning)".
    // No failure provoked in these tests brings message values.
    connect(m_manager.get(),
        &UninstallationManager::uninstallationFailed,
        this,
        [this](const IGame*, FailureReason::Reason reason, const QVariantMap& messageValues) {
            m_journal << QStringLiteral("failed(%1)").arg(FailureReason::toString(reason));
            QVERIFY(messageValues.isEmpty());
        });
    // Looks at the service's calls at the moment the settings go, not at the end of the test, so a
    // wrong order shows as "no" in the journal.
    m_installation->removingSettings = [this](const IGame*) {
        m_journal << QStringLiteral("settings removed, entry deleted before: %1")
                         .arg(m_service->calls.contains(entryDeletion()) ? "yes" : "no");
    };
}

// The manager goes first: an uninstaller still at work belongs to it and refers to the game. The
// modules have to go as well, since init() registers new ones for the next test.
void tst_UninstallationManager::cleanup()
{
    m_manager.reset();
    m_game.reset();
    delete m_fileSystem;
    delete m_runningGames;
    delete m_installation;
    delete m_service;
    m_root.reset();
}

// The call as the test service records it, built from the game's own registry key, so tests can
// look it up in the list of calls.
QString tst_UninstallationManager::entryDeletion() const
{
    return QStringLiteral("deleteRegistryKey(%1)").arg(m_game->uninstallRegistryKey());
}

// Each row gives what is refused or fails, the journal expected and whether the folder is gone.
// The folder goes before the records do, so it is gone even in the rows where a record cannot be
// removed.
void tst_UninstallationManager::cleanUp_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<FailureReason::Reason>("uninstallerFailure");
    QTest::addColumn<bool>("entryRefused");
    QTest::addColumn<bool>("settingsRefused");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("folderGone");

    const QString settingsAfterEntry = QStringLiteral("settings removed, entry deleted before: yes");
    QTest::newRow("completes") << false << FailureReason::None << false << false
                               << QStringList { "started", settingsAfterEntry, "completed" } << true;
    // The settings still record the game as installed: another uninstallation can finish the job.
    QTest::newRow("uninstall entry cannot be deleted")
        << false << FailureReason::None << true << false << QStringList { "started", "failed(Unknown)" } << true;
    // The entry is deleted by now and the journal shows the attempt on the settings, but
    // "completed" is not reported.
    QTest::newRow("settings cannot be removed")
        << false << FailureReason::None << false << true
        << QStringList { "started", settingsAfterEntry, "failed(Unknown)" } << true;
    // Nothing of the game's records goes when its files did not.
    QTest::newRow("uninstaller fails") << false << FailureReason::FolderIsForbidden << false << false
                                       << QStringList { "started", "failed(FolderIsForbidden)" } << false;
    // The start is reported before the running game stops the work, so listeners get a pair of
    // signals here as well.
    QTest::newRow("game runs") << true << FailureReason::None << false << false
                               << QStringList { "started", "failed(GameIsRunning)" } << false;
}

void tst_UninstallationManager::cleanUp()
{
    QFETCH(bool, running);
    QFETCH(FailureReason::Reason, uninstallerFailure);
    QFETCH(bool, entryRefused);
    QFETCH(bool, settingsRefused);
    QFETCH(QStringList, expected);
    QFETCH(bool, folderGone);

    m_runningGames->running = running;
    m_manager->failure = uninstallerFailure;
    if (entryRefused)
        m_service->refuse(QStringLiteral("deleteRegistryKey"), 1);
    if (settingsRefused) {
        // Copied before the member is replaced: the new callback first calls the old one, which
        // writes the journal entry, and then throws. Without the copy the attempt would leave no
        // trace in the journal.
        const auto removing = m_installation->removingSettings;
        m_installation->removingSettings = [removing](const IGame* game) {
            removing(game);
            throw Exceptions::InternalError(QStringLiteral("refused"), nullptr, ZK_SITE);
        };
    }

    m_manager->uninstall(m_game.get());
    QCOMPARE(m_journal, expected);
    QCOMPARE(!m_folder.exists(), folderGone);
    // A running game is noticed before any uninstaller is made.
    QCOMPARE(m_manager->created.size(), running ? 0 : 1);
    // The manager has to be free again after each outcome, failures included; otherwise a later
    // request would count as a resume.
    QVERIFY(!m_manager->isUninstalling());
    // When the files stayed, the uninstall entry must stay too, or the game could no longer be
    // found for another attempt.
    if (uninstallerFailure != FailureReason::None || running)
        QVERIFY(!m_service->calls.contains(entryDeletion()));
}

// A file the uninstaller left, here a save, does not count as a failure: the save stays, the
// client's icon goes, and both records are removed.
void tst_UninstallationManager::filesLeftBehindKeepTheirFolders()
{
    QFile save(m_folder.filePath(QStringLiteral("data/save.dat")));
    QVERIFY(save.open(QIODevice::WriteOnly));
    save.close();
    m_manager->uninstall(m_game.get());
    QCOMPARE(m_journal, (QStringList { "started", "settings removed, entry deleted before: yes", "completed" }));
    QVERIFY(save.exists());
    QVERIFY(!QFile::exists(m_installation->iconFile));
}

// The first row leaves the folder empty once the client's files are gone, so the folder goes as
// well; in the second the player's files keep it.
void tst_UninstallationManager::clientsOwnFilesGoWithTheGame_data()
{
    QTest::addColumn<QStringList>("playersFiles");

    QTest::newRow("nothing of the player's") << QStringList();
    // Named like the client's partial downloads, but of no file of the game's: the Uninstaller removes those of
    // the build's files, the clean-up nothing of the kind.
    QTest::newRow("the player's files") << QStringList { "data/save.dat",
        "notes.zkpartial.txt",
        "bin/my.zkpatch",
        "notes.zkpartial",
        "saves/slot1.zkpartial",
        "Other Game/data.pak.zkpartial" };
}

void tst_UninstallationManager::clientsOwnFilesGoWithTheGame()
{
    QFETCH(QStringList, playersFiles);
    // What an icon fetched from its URL and an update cut short leave.
    const QStringList clientsFiles { "zkicon.ico.source", "DCB829B853EA18E5771308AC1C7DB709/a1b2c3.zkpatch" };
    for (const QString& name : clientsFiles + playersFiles)
        FileUtils::writeContentToFile("bytes", m_folder.filePath(name));
    // A build number other than 0 is needed here, or the check for 0 at the end would prove
    // nothing.
    m_game->setInstalledBuildId(7);

    m_manager->uninstall(m_game.get());
    QCOMPARE(m_journal.last(), QStringLiteral("completed"));
    for (const QString& name : clientsFiles)
        QVERIFY2(!QFileInfo::exists(m_folder.filePath(name)), qPrintable(name));
    for (const QString& name : playersFiles)
        QVERIFY2(QFileInfo::exists(m_folder.filePath(name)), qPrintable(name));
    // The folder's fate depends on the player's files alone, so none of the client's files may be
    // left to keep it.
    QCOMPARE(m_folder.exists(), !playersFiles.isEmpty());
    // The game records no installed build any more, in memory as in its settings.
    QCOMPARE(m_game->buildId(), 0);
}

// With the keep flag set, the clean-up skips the disk entirely, even the icon, the partial
// download and the empty subfolders that it would otherwise take, while the records go as usual.
void tst_UninstallationManager::forbiddenFolderKeepsEverything()
{
    m_manager->keepsFolder = true;
    FileUtils::writeContentToFile("bytes", m_folder.filePath("zq.exe.zkpartial"));
    m_manager->uninstall(m_game.get());
    // The game leaves the launcher; its files stay where they are.
    QCOMPARE(m_journal, (QStringList { "started", "settings removed, entry deleted before: yes", "completed" }));
    QVERIFY(QFile::exists(m_installation->iconFile));
    QVERIFY(QFile::exists(m_folder.filePath("zq.exe.zkpartial")));
    QVERIFY(m_folder.exists(QStringLiteral("data/empty")));
}

// The region's own folder goes in both rows; the folder above it goes just when no other region is
// left in it.
void tst_UninstallationManager::sharedParentOfRegionFolders_data()
{
    QTest::addColumn<bool>("otherRegionInstalled");

    QTest::newRow("last region") << false;
    QTest::newRow("another region stays") << true;
}

void tst_UninstallationManager::sharedParentOfRegionFolders()
{
    QFETCH(bool, otherRegionInstalled);

    m_game->setProductConfiguration({ { QStringLiteral("coupled_client_server_locale"), true } });
    QVERIFY(m_game->isClientServerLocaleCoupled());
    QDir parent(m_root->filePath(QStringLiteral("Games/ZqGame")));
    // The folder from init() holds an icon and data/empty directly in the parent; left there, they
    // would blur which content keeps the parent alive.
    QVERIFY(parent.removeRecursively());
    m_folder = QDir(parent.filePath(QStringLiteral("en-GB")));
    QVERIFY(m_folder.mkpath(QStringLiteral(".")));
    m_manager->folder = m_folder;
    m_installation->iconFile = m_folder.filePath(QStringLiteral("zkicon.ico"));
    // The other region gets a file, because a bare folder would be empty and might be cleared away
    // with the rest.
    if (otherRegionInstalled) {
        QVERIFY(parent.mkpath(QStringLiteral("de-DE")));
        QFile file(parent.filePath(QStringLiteral("de-DE/game.exe")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    m_manager->uninstall(m_game.get());
    QCOMPARE(m_journal.last(), QStringLiteral("completed"));
    QVERIFY(!m_folder.exists());
    QCOMPARE(parent.exists(), otherRegionInstalled);
}

// The service is asked when two conditions meet: the folder is empty and it lies in the machine's
// game folder. The second and third rows each break one of them.
void tst_UninstallationManager::asksTheServiceToRemoveTheEmptyFolderItMade_data()
{
    QTest::addColumn<bool>("inMachineGameFolder");
    QTest::addColumn<bool>("playersFileLeft");
    QTest::addColumn<bool>("asked");
    QTest::newRow("empty, in the machine's game folder") << true << false << true;
    QTest::newRow("the player's file stays, in the machine's game folder") << true << true << false;
    QTest::newRow("empty, elsewhere") << false << false << false;
}

void tst_UninstallationManager::asksTheServiceToRemoveTheEmptyFolderItMade()
{
    QFETCH(bool, inMachineGameFolder);
    QFETCH(bool, playersFileLeft);
    QFETCH(bool, asked);

    const QString parent = inMachineGameFolder ? QDir::cleanPath(StatePaths::machineGameFolder())
                                               : m_root->filePath(QStringLiteral("Games"));
    m_folder = QDir(parent + QStringLiteral("/ZqGameLeft"));
    QVERIFY(m_folder.mkpath(QStringLiteral("data/empty")));
    // This folder can lie outside the temporary directory, whose removal would then not cover it.
    // The guard also runs when a check below fails and returns early.
    const auto removeFolder = qScopeGuard([this] { m_folder.removeRecursively(); });
    m_manager->folder = m_folder;
    if (playersFileLeft) {
        QFile save(m_folder.filePath(QStringLiteral("data/save.dat")));
        QVERIFY(save.open(QIODevice::WriteOnly));
    }
    // The ordinary module leaves the registry before its replacement enters, so the manager finds
    // the PlayerFileSystem.
    delete m_fileSystem;
    auto* player = new PlayerFileSystem(ModuleRegistry::instance().data());
    // Set to the folder's parent in all rows, so the client's own removal fails elsewhere too;
    // what differs there is just the location.
    player->rootsFolder = QFileInfo(m_folder.absolutePath()).path();
    // Keeps the replacement where cleanup() deletes it.
    m_fileSystem = player;

    m_manager->uninstall(m_game.get());
    QCOMPARE(m_journal.last(), QStringLiteral("completed"));
    // The request carries the path as FileUtils::resolvedPath gives it, which may differ from the
    // path the test put together.
    const QString request
        = QStringLiteral("removeEmptyDirectory(%1)").arg(FileUtils::resolvedPath(m_folder.absolutePath()));
    QCOMPARE(m_service->calls.contains(request), asked);
}

// A second request during an uninstallation goes to the worker already there: one uninstaller, one
// start, one resume and no second "started".
void tst_UninstallationManager::secondRequestResumes()
{
    m_manager->finishes = false;
    m_manager->uninstall(m_game.get());
    QVERIFY(m_manager->isUninstalling());
    m_manager->uninstall(m_game.get());
    QCOMPARE(m_journal, QStringList { "started" });
    QCOMPARE(m_manager->created.size(), 1);
    QCOMPARE(m_manager->created.first()->starts, 1);
    QCOMPARE(m_manager->created.first()->resumes, 1);
}

QTEST_GUILESS_MAIN(tst_UninstallationManager)
#include "tst_UninstallationManager.moc"
