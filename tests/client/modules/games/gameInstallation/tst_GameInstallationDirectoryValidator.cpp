/*
 * Prepares installation folders for a game on a real disk and compares the reason returned, the
 * folder settled on and what is left behind. Rows name their paths relative to the test's root,
 * and path() makes them absolute when they are used. init empties the trees the rows work in and
 * makes fresh modules; then a row's Setup is built on disk before the validator is called. The
 * second table has chosen service calls refused, to see what is taken back when the work stops
 * half way. The last test runs the steps one by one and follows the exception they throw.
 */
#include "client/modules/games/gameInstallation/GameInstallationDirectoryValidator.h"

#include "client/modules/foundation/fileSystem/FileSystemModule.h"
#include "client/modules/games/gameConfiguration/GameConfiguration.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/patching/PatchingException.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/StatePaths.h"
#include "shared/platform/UserAccount.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/TestClientServiceModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace Validator = Modules::GameInstallation::GameInstallationDirectoryValidator;

namespace {

const QString gameId = QStringLiteral("3f0c8b1e-5d2a-4c7b-9e61-0a4b8c2d6e13");
// Written into the files of a Setup and read back after the check, so a file that was emptied or
// replaced is noticed although it still exists.
const QString userContent = QStringLiteral("the user's own");
// Another user's id: the service gives nobody a folder of another user, whether an account has that id or not.
constexpr uid_t foreignUser = 4242;

// The state of the disk before a row runs. makeSetup works through the lists in the order they
// stand here, so the parent of a link must come from folders or files or be there already, and a
// folder is given away only after its content was written.
struct Setup
{
    // Folders to make, files to write (with userContent), links (path => target) and folders to give away.
    QStringList folders;
    // Missing parents are made along with a file, so they need no entry in folders.
    QStringList files;
    QList<QPair<QString, QString>> links;
    // Giving a folder to another user needs the right to change owners, so rows with this list
    // depend on the account the test runs as.
    QStringList foreign;
};

}

// Lets a Setup travel in a QVariant, as the columns of the data tables require. The macro has to
// stand outside of any namespace, hence its place here.
Q_DECLARE_METATYPE(Setup)

// The check of an installation folder against the real launcher service in the test's system root, on real folders
// below the test's root: what it refuses and why, the folder it settles on, what it creates and what it leaves.
class tst_GameInstallationDirectoryValidator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void preparesTheInstallationFolder_data();
    void preparesTheInstallationFolder();
    void failedCallsRemoveOnlyWhatTheCheckCreated_data();
    void failedCallsRemoveOnlyWhatTheCheckCreated();
    void refusalsTravelWithTheirReason();

private:
    QString path(const QString& relative) const;
    void makeSetup(const Setup& setup);
    void checkFolderOfTheCaller(const QString& folder);

    LauncherServiceFixture m_service;
    // A QPointer turns null when the module is deleted elsewhere, so the delete in cleanup does no
    // harm in that case. The same goes for the file system module.
    QPointer<TestClientServiceModule> m_refusing;
    QPointer<Modules::FileSystem::FileSystemModule> m_fileSystem;
    Game* m_game = nullptr;
    const QString m_root = qEnvironmentVariable("ZK_TEST_ROOT");
};

void tst_GameInstallationDirectoryValidator::initTestCase()
{
    Logging::ensureInitialized();
    // A skip inside the helper ends only the helper. The return keeps the checks below from
    // turning the skip into a failure.
    if (!m_service.startOrSkip())
        return;
    // With an empty root, "outside" would become /outside, and init removes that folder with all
    // its content. A failure here keeps QTest from running the test functions.
    QVERIFY(!m_root.isEmpty());
    // The rows and init spell the machine's game folder out. If the client looked for it
    // elsewhere, they would prepare and check the wrong tree.
    QCOMPARE(StatePaths::machineGameFolder(), path("system/opt/Zerkanhq/Games"));
}

void tst_GameInstallationDirectoryValidator::cleanupTestCase()
{
    m_service.stop();
}

void tst_GameInstallationDirectoryValidator::init()
{
    // Rows share names such as MyGame and Games/Games, so leftovers have to go first: a single old
    // file would change a later result to FolderNotEmpty.
    QDir(path("system/opt/Zerkanhq/Games")).removeRecursively();
    QDir(path("outside")).removeRecursively();
    QVERIFY(QDir().mkpath(path("system/opt/Zerkanhq/Games")));
    // The links of the rows point here, and preparesTheInstallationFolder checks at its end that
    // the folder is still empty.
    QVERIFY(QDir().mkpath(path("outside/target")));
    m_fileSystem = new Modules::FileSystem::FileSystemModule(ModuleRegistry::instance().data());
    m_refusing = new TestClientServiceModule(m_service.module(), ModuleRegistry::instance().data());
    m_game = new Game;
    m_game->setPlatformGameId(gameId);
}

void tst_GameInstallationDirectoryValidator::cleanup()
{
    // The game goes before the modules, the reverse of the order in init, so no game is left when
    // they are deleted.
    delete m_game;
    delete m_refusing;
    delete m_fileSystem;
}

// Puts the name of the account the test runs as in place of <me>, then the root in front of
// relative names only. For an account called tester, "Games/<me>/x" becomes root/Games/tester/x,
// while "/opt" comes back as it is, so rows can name real system folders. The path isn't cleaned
// here: a ".." reaches the validator as the row wrote it.
QString tst_GameInstallationDirectoryValidator::path(const QString& relative) const
{
    QString named = relative;
    named.replace(QStringLiteral("<me>"), UserAccount::fromUserId(uint(::geteuid())).name());
    return named.startsWith(QLatin1Char('/')) ? named : m_root + QLatin1Char('/') + named;
}

// A failed check in this helper is recorded against the row, but it ends only the helper and not
// the test that called it.
void tst_GameInstallationDirectoryValidator::makeSetup(const Setup& setup)
{
    for (const QString& folder : setup.folders)
        QVERIFY(QDir().mkpath(path(folder)));
    for (const QString& name : setup.files) {
        QVERIFY(QDir().mkpath(QFileInfo(path(name)).path()));
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(userContent.toUtf8());
    }
    // QFile::link takes the link's name as its argument and the target as the file, so the pair is
    // passed in reverse order.
    for (const auto& link : setup.links)
        QVERIFY(QFile::link(path(link.second), path(link.first)));
    // A group of -1 leaves the group unchanged. This step comes last, because the test may lose
    // the right to write into a folder it gave away.
    for (const QString& folder : setup.foreign)
        QCOMPARE(::chown(QFile::encodeName(path(folder)).constData(), foreignUser, gid_t(-1)), 0);
}

void tst_GameInstallationDirectoryValidator::checkFolderOfTheCaller(const QString& folder)
{
    struct stat info = {};
    // lstat doesn't follow links, so a symbolic link in the folder's place fails the next check
    // instead of passing for its target.
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    QVERIFY2(S_ISDIR(info.st_mode), qPrintable(folder));
    QCOMPARE(info.st_uid, ::geteuid());
    // Looks only at the write bit for others: a folder with mode 0755 passes, one with 0777 fails.
    QVERIFY2(!(info.st_mode & S_IWOTH), qPrintable(folder + " is writable by everybody"));
}

// The rows start with folders that are accepted, go on to forbidden ones and to folders with files
// in them, and end with those that only the service turns down. The final column is read on
// success only, mustExist and mustNotExist in every row.
void tst_GameInstallationDirectoryValidator::preparesTheInstallationFolder_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("installDir");
    // Empty: the game's client and server locale are not coupled.
    QTest::addColumn<QString>("region");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("reason");
    // On success: the final folder, which the check created.
    QTest::addColumn<QString>("final");
    QTest::addColumn<QStringList>("mustExist");
    QTest::addColumn<QStringList>("mustNotExist");

    const QString game = QStringLiteral("MyGame");
    // The return type is spelled out because a deduced one would drop the reference, and a
    // QTestData can't be copied.
    const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };

    // "<me>": the user's own folder in the machine's game folder, named after the user.
    row("the game's folder goes into the user's own folder in the machine's game folder")
        << "system/opt/Zerkanhq/Games" << game << QString() << Setup() << int(FailureReason::None)
        << "system/opt/Zerkanhq/Games/<me>/MyGame" << QStringList()
        << QStringList { "system/opt/Zerkanhq/Games/MyGame" };
    // The user's folder goes in directly below the machine's game folder, not in front of the last
    // part: Games/Zerkan becomes <me>/Games/Zerkan, and MyGame follows.
    row("the game's folder goes into a new parent several levels deep")
        << "system/opt/Zerkanhq/Games/Games/Zerkan" << game << QString() << Setup() << int(FailureReason::None)
        << "system/opt/Zerkanhq/Games/<me>/Games/Zerkan/MyGame" << QStringList()
        << QStringList { "system/opt/Zerkanhq/Games/Games" };
    // mygame counts as the game's own folder, so no second MyGame is put below it. The path names
    // <me> already, and it isn't inserted twice.
    row("a folder named like the game in another letter case is used as it is")
        << "system/opt/Zerkanhq/Games/<me>/mygame" << game << QString() << Setup() << int(FailureReason::None)
        << "system/opt/Zerkanhq/Games/<me>/mygame" << QStringList()
        << QStringList { "system/opt/Zerkanhq/Games/<me>/mygame/MyGame" };
    // With a region the final folder lies one level deeper, in MyGame/de, and that is the one
    // handed back.
    row("a coupled game gets its region's folder")
        << "system/opt/Zerkanhq/Games/Games" << game << "de" << Setup() << int(FailureReason::None)
        << "system/opt/Zerkanhq/Games/<me>/Games/MyGame/de" << QStringList() << QStringList();
    // What a user made directly in the game folder before the users had their own folders stays the user's.
    row("an empty game folder that is there already is taken")
        << "system/opt/Zerkanhq/Games/Mine" << game << QString()
        << Setup { { "system/opt/Zerkanhq/Games/Mine/MyGame" }, {}, {}, {} } << int(FailureReason::None)
        << "system/opt/Zerkanhq/Games/Mine/MyGame" << QStringList() << QStringList();
    // x/../Dotted ends up as Dotted. The folder x must not appear on the way, neither beside the
    // user's folder nor in it.
    row("a '..' that stays inside is taken as written")
        << "system/opt/Zerkanhq/Games/x/../Dotted" << game << QString() << Setup() << int(FailureReason::None)
        << "system/opt/Zerkanhq/Games/<me>/Dotted/MyGame" << QStringList()
        << QStringList { "system/opt/Zerkanhq/Games/x", "system/opt/Zerkanhq/Games/<me>/x" };
    // The name another user has taken in the game folder is no obstacle: the game goes to the user's own folder.
    row("another user's folder") << "system/opt/Zerkanhq/Games/Foreign" << game << QString()
                                 << Setup { { "system/opt/Zerkanhq/Games/Foreign" },
                                        { "system/opt/Zerkanhq/Games/Foreign/theirs.txt" },
                                        {},
                                        { "system/opt/Zerkanhq/Games/Foreign" } }
                                 << int(FailureReason::None) << "system/opt/Zerkanhq/Games/<me>/Foreign/MyGame"
                                 << QStringList { "system/opt/Zerkanhq/Games/Foreign/theirs.txt" }
                                 << QStringList { "system/opt/Zerkanhq/Games/Foreign/MyGame" };

    // path() leaves absolute names alone, so this row looks at the real /usr/share of the machine.
    row("inside a forbidden tree") << "/usr/share/zk-games" << game << QString() << Setup()
                                   << int(FailureReason::FolderTreeIsForbidden) << QString() << QStringList()
                                   << QStringList { "/usr/share/zk-games" };
    row("the root folder, above every allowed place")
        << "/" << game << QString() << Setup() << int(FailureReason::FolderTreeIsForbidden) << QString()
        << QStringList() << QStringList { "/MyGame" };
    row("the game folder of a forbidden folder, outside every allowed place")
        << "/opt" << game << QString() << Setup() << int(FailureReason::FolderTreeIsForbidden) << QString()
        << QStringList() << QStringList { "/opt/MyGame" };
    row("outside the home and the machine's game folder")
        << "outside" << game << QString() << Setup() << int(FailureReason::FolderTreeIsForbidden) << QString()
        << QStringList() << QStringList { "outside/MyGame" };
    // The link's own path lies in an allowed place and only its target doesn't. Judged by its text
    // alone it would pass, and MyGame would be made in outside/target.
    row("a chosen folder that is a symbolic link")
        << "system/opt/Zerkanhq/Games/link" << game << QString()
        << Setup { {}, {}, { { "system/opt/Zerkanhq/Games/link", "outside/target" } }, {} }
        << int(FailureReason::FolderTreeIsForbidden) << QString() << QStringList()
        << QStringList { "outside/target/MyGame" };
    // Here the link is the parent of a chosen folder that doesn't exist yet, so a look at the
    // chosen folder alone wouldn't find it.
    row("a chosen folder below a symbolic link")
        << "system/opt/Zerkanhq/Games/link/Games" << game << QString()
        << Setup { {}, {}, { { "system/opt/Zerkanhq/Games/link", "outside/target" } }, {} }
        << int(FailureReason::FolderTreeIsForbidden) << QString() << QStringList()
        << QStringList { "outside/target/Games" };
    // The chosen folder itself is fine and the link is met only at MyGame below it. That is why
    // the reason speaks of the folder and not of the tree.
    row("a game folder that is a symbolic link")
        << "system/opt/Zerkanhq/Games/Games" << game << QString()
        << Setup { { "system/opt/Zerkanhq/Games/Games" },
               {},
               { { "system/opt/Zerkanhq/Games/Games/MyGame", "outside/target" } },
               {} }
        << int(FailureReason::FolderIsForbidden) << QString() << QStringList() << QStringList { "outside/target/de" };
    row("a region folder that is a symbolic link")
        << "system/opt/Zerkanhq/Games/Games" << game << "de"
        << Setup { { "system/opt/Zerkanhq/Games/Games/MyGame" },
               {},
               { { "system/opt/Zerkanhq/Games/Games/MyGame/de", "outside/target" } },
               {} }
        << int(FailureReason::FolderIsForbidden) << QString() << QStringList() << QStringList();
    // The five ".." take back Games, Games, Zerkanhq, opt and system, which leads to outside in
    // the test's root. The inner Games must not be made on the way either.
    row("a '..' that steps out of the allowed places")
        << "system/opt/Zerkanhq/Games/Games/../../../../../outside" << game << QString() << Setup()
        << int(FailureReason::FolderTreeIsForbidden) << QString() << QStringList()
        << QStringList { "outside/MyGame", "system/opt/Zerkanhq/Games/Games" };
    row("a folder in opt beside the game folder")
        << "system/opt/cni" << game << QString() << Setup() << int(FailureReason::FolderTreeIsForbidden) << QString()
        << QStringList() << QStringList { "system/opt/cni" };
    // As text, link/../Escaped means Escaped in the game folder. On disk, link leads to
    // outside/target, whose parent is outside, so the same path means outside/Escaped. Neither of
    // the two may be made.
    row("a '..' after a symbolic link, which text and disk read differently")
        << "system/opt/Zerkanhq/Games/link/../Escaped" << game << QString()
        << Setup { {}, {}, { { "system/opt/Zerkanhq/Games/link", "outside/target" } }, {} }
        << int(FailureReason::FolderTreeIsForbidden) << QString() << QStringList()
        << QStringList { "outside/Escaped", "system/opt/Zerkanhq/Games/Escaped" };
    // This time the ".." come from the configuration: five steps up from Games/Games is the test's
    // root, so the game would land in outside/Evil.
    row("a configured folder name that leaves the chosen folder")
        << "system/opt/Zerkanhq/Games/Games"
        << "../../../../../outside/Evil" << QString() << Setup() << int(FailureReason::FolderIsForbidden) << QString()
        << QStringList() << QStringList { "outside/Evil", "system/opt/Zerkanhq/Games/Games" };
    // mustExist shows the order of the work: the game folder is made first and the region is
    // judged after that, so MyGame is there although the call is refused.
    row("a region that leaves the game folder")
        << "system/opt/Zerkanhq/Games/Games" << game << "../../Evil" << Setup() << int(FailureReason::FolderIsForbidden)
        << QString() << QStringList { "system/opt/Zerkanhq/Games/<me>/Games/MyGame" }
        << QStringList { "system/opt/Zerkanhq/Games/Evil" };

    // The machine's folder was chosen, but the file lies below <me>: whether a folder is empty is
    // judged at the final place and not at the chosen one.
    row("a game folder that holds files")
        << "system/opt/Zerkanhq/Games" << game << QString()
        << Setup { {}, { "system/opt/Zerkanhq/Games/<me>/MyGame/save.dat" }, {}, {} }
        << int(FailureReason::FolderNotEmpty) << QString()
        << QStringList { "system/opt/Zerkanhq/Games/<me>/MyGame/save.dat" } << QStringList();
    // The file lies directly in the machine's folder, not below <me>. It is found only because a
    // folder the user already has there is used where it is.
    row("a coupled game's region folder that holds files, below a new game folder")
        << "system/opt/Zerkanhq/Games/Full" << game << "de"
        << Setup { {}, { "system/opt/Zerkanhq/Games/Full/MyGame/de/save.dat" }, {}, {} }
        << int(FailureReason::FolderNotEmpty) << QString()
        << QStringList { "system/opt/Zerkanhq/Games/Full/MyGame/de/save.dat" } << QStringList();

    // The client's check passes these; the service refuses them.
    row("a file where the game folder's parent belongs")
        << "system/opt/Zerkanhq/Games/file" << game << QString()
        << Setup { {}, { "system/opt/Zerkanhq/Games/file" }, {}, {} } << int(FailureReason::Unknown) << QString()
        << QStringList { "system/opt/Zerkanhq/Games/file" } << QStringList();
    // Foreign lies in the user's own folder, so the game isn't moved elsewhere as in the row
    // "another user's folder". The path stays, and the refusal comes when MyGame is to be made in
    // it.
    row("inside another user's folder") << "system/opt/Zerkanhq/Games/<me>/Foreign" << game << QString()
                                        << Setup { { "system/opt/Zerkanhq/Games/<me>/Foreign" },
                                               { "system/opt/Zerkanhq/Games/<me>/Foreign/theirs.txt" },
                                               {},
                                               { "system/opt/Zerkanhq/Games/<me>/Foreign" } }
                                        << int(FailureReason::Unknown) << QString()
                                        << QStringList { "system/opt/Zerkanhq/Games/<me>/Foreign/theirs.txt" }
                                        << QStringList { "system/opt/Zerkanhq/Games/<me>/Foreign/MyGame" };
}

// Builds the row's disk, runs the whole check and then looks at the reason, the folder handed
// back, the owner and mode of each level from the final folder up to the machine's folder, and the
// paths that must or must not be there.
void tst_GameInstallationDirectoryValidator::preparesTheInstallationFolder()
{
    QFETCH(QString, chosen);
    QFETCH(QString, installDir);
    QFETCH(QString, region);
    QFETCH(Setup, setup);
    QFETCH(int, reason);
    QFETCH(QString, final);
    QFETCH(QStringList, mustExist);
    QFETCH(QStringList, mustNotExist);

    makeSetup(setup);
    m_game->setGameConfiguration(GameConfiguration::fromJson(QJsonObject {
        { "installDir", installDir },
        { "startOptions", QJsonArray { QJsonObject { { "type", "default" }, { "exe", "bin/game" } } } },
    }));
    // The region column does two things: it switches the coupling on and names the folder. An
    // empty one leaves a game without that extra level.
    if (!region.isEmpty()) {
        m_game->setProductConfiguration({ { "coupled_client_server_locale", true } });
        m_game->setRegion(region);
    }
    // Read after makeSetup, so the row's own folders are in the list and only what the check adds
    // can make a difference.
    const QStringList before
        = QDir(path("system/opt/Zerkanhq/Games")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    QDir folder(path(chosen));
    // The folder is both input and output: on success it holds the final folder, which is compared
    // below.
    QCOMPARE(Validator::prepareInstallationDirectory(folder, m_game), reason);

    if (reason == FailureReason::None) {
        QCOMPARE(folder.path(), path(final));
        // Hidden and system entries are asked for by name, because the default filter of isEmpty
        // would overlook a dot file.
        QVERIFY(QDir(path(final)).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
        // Every folder the check made belongs to the user and is not open to everybody.
        for (QString made = path(final); made != path("system/opt/Zerkanhq/Games"); made = QFileInfo(made).path())
            checkFolderOfTheCaller(made);
    } else if (reason == FailureReason::FolderTreeIsForbidden) {
        // Refused before anything was created.
        QCOMPARE(QDir(path("system/opt/Zerkanhq/Games")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }
    for (const QString& name : mustExist)
        QVERIFY2(QFileInfo::exists(path(name)), qPrintable(name));
    for (const QString& name : setup.files) {
        QFile file(path(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        QCOMPARE(QString::fromUtf8(file.readAll()), userContent);
    }
    // exists() follows a link and is false for a dangling one. Without isSymLink, such a link left
    // behind would pass for nothing.
    for (const QString& name : mustNotExist)
        QVERIFY2(!QFileInfo(path(name)).exists() && !QFileInfo(path(name)).isSymLink(), qPrintable(name));
    // Holds for every row, whether it has a link or not: nothing may have been written through to
    // the target.
    QVERIFY(QDir(path("outside/target")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// The columns method and call pick the service request that is refused, counted from 1 for each
// method.
void tst_GameInstallationDirectoryValidator::failedCallsRemoveOnlyWhatTheCheckCreated_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("call");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("region");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QStringList>("mustExist");
    QTest::addColumn<QStringList>("mustNotExist");

    const QString grant = QStringLiteral("grantFullAccessPermissions");
    const QString create = QStringLiteral("createDirectory");

    QTest::newRow("grant refused: the new folders go again")
        << grant << 1 << "system/opt/Zerkanhq/Games/New/Deep" << QString() << Setup()
        << int(FailureReason::FolderIsProtected) << QStringList { "system/opt/Zerkanhq/Games" }
        << QStringList { "system/opt/Zerkanhq/Games/New" };
    // Old was there and New wasn't, so taking back has to stop below Old, with its folder Empty
    // untouched.
    QTest::newRow("grant refused: the folders that were there stay")
        << grant << 1 << "system/opt/Zerkanhq/Games/Old/New" << QString()
        << Setup { { "system/opt/Zerkanhq/Games/Old/Empty" }, {}, {}, {} } << int(FailureReason::FolderIsProtected)
        << QStringList { "system/opt/Zerkanhq/Games/Old/Empty" } << QStringList { "system/opt/Zerkanhq/Games/Old/New" };
    // MyGame is empty but older than the check. Being empty is therefore no reason to remove a
    // folder; only having been made by this check is.
    QTest::newRow("grant refused on an empty game folder that was there")
        << grant << 1 << "system/opt/Zerkanhq/Games" << QString()
        << Setup { { "system/opt/Zerkanhq/Games/MyGame" }, {}, {}, {} } << int(FailureReason::FolderIsProtected)
        << QStringList { "system/opt/Zerkanhq/Games/MyGame" } << QStringList();
    // The reason is FolderIsProtected and not FolderNotEmpty, so access is asked for before
    // anybody looks at the content. The dot file shows that hidden files survive as well.
    QTest::newRow("grant refused on a game folder with the user's files")
        << grant << 1 << "system/opt/Zerkanhq/Games/Kept" << QString()
        << Setup { {},
               { "system/opt/Zerkanhq/Games/Kept/MyGame/keep.txt", "system/opt/Zerkanhq/Games/Kept/MyGame/.hidden" },
               {},
               {} }
        << int(FailureReason::FolderIsProtected)
        << QStringList { "system/opt/Zerkanhq/Games/Kept/MyGame/keep.txt",
               "system/opt/Zerkanhq/Games/Kept/MyGame/.hidden" }
        << QStringList();
    // Parent exists, so the first request to create a folder is the one for MyGame itself.
    QTest::newRow("creation refused: nothing was made, nothing goes")
        << create << 1 << "system/opt/Zerkanhq/Games/Parent" << QString()
        << Setup { { "system/opt/Zerkanhq/Games/Parent" }, {}, {}, {} } << int(FailureReason::Unknown)
        << QStringList { "system/opt/Zerkanhq/Games/Parent" }
        << QStringList { "system/opt/Zerkanhq/Games/Parent/MyGame" };
    // A coupled game needs two requests: the first makes Coupled/MyGame and goes through, the
    // second is for de and is refused. The step that was finished isn't taken back.
    QTest::newRow("region folder refused: the granted game folder stays")
        << create << 2 << "system/opt/Zerkanhq/Games/<me>/Coupled"
        << "de" << Setup() << int(FailureReason::Unknown)
        << QStringList { "system/opt/Zerkanhq/Games/<me>/Coupled/MyGame" }
        << QStringList { "system/opt/Zerkanhq/Games/<me>/Coupled/MyGame/de" };
}

// Lets exactly one request of the row's method fail and checks that the folders and files from
// before the call survive with their content, while the paths named in mustNotExist are absent.
void tst_GameInstallationDirectoryValidator::failedCallsRemoveOnlyWhatTheCheckCreated()
{
    QFETCH(QString, method);
    QFETCH(int, call);
    QFETCH(QString, chosen);
    QFETCH(QString, region);
    QFETCH(Setup, setup);
    QFETCH(int, reason);
    QFETCH(QStringList, mustExist);
    QFETCH(QStringList, mustNotExist);

    makeSetup(setup);
    m_game->setGameConfiguration(GameConfiguration::fromJson(QJsonObject {
        { "installDir", "MyGame" },
        { "startOptions", QJsonArray { QJsonObject { { "type", "default" }, { "exe", "bin/game" } } } },
    }));
    if (!region.isEmpty()) {
        m_game->setProductConfiguration({ { "coupled_client_server_locale", true } });
        m_game->setRegion(region);
    }
    // makeSetup works on the disk directly and sends the service nothing, so its folders don't use
    // up the count.
    m_refusing->refuse(method, call);

    QDir folder(path(chosen));
    QCOMPARE(Validator::prepareInstallationDirectory(folder, m_game), reason);
    for (const QString& name : mustExist)
        QVERIFY2(QFileInfo(path(name)).isDir() || QFileInfo(path(name)).isFile(), qPrintable(name));
    for (const QString& name : setup.files) {
        QFile file(path(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        QCOMPARE(QString::fromUtf8(file.readAll()), userContent);
    }
    for (const QString& name : mustNotExist)
        QVERIFY2(!QFileInfo::exists(path(name)), qPrintable(name));
}

// Calls the steps of the check one by one, because prepareInstallationDirectory returns a reason
// and here the exception itself is wanted. It is packed into a QVariant and taken out twice, as
// its own type and through the base class, and must carry its reason both times.
void tst_GameInstallationDirectoryValidator::refusalsTravelWithTheirReason()
{
    m_game->setGameConfiguration(GameConfiguration::fromJson(QJsonObject {
        { "installDir", "MyGame" },
        { "startOptions", QJsonArray { QJsonObject { { "type", "default" }, { "exe", "bin/game" } } } },
    }));
    QFile file(path("system/opt/Zerkanhq/Games/<me>/MyGame/save.dat"));
    QVERIFY(QDir().mkpath(path("system/opt/Zerkanhq/Games/<me>/MyGame")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Nothing is written: a file of zero bytes is enough to make the folder count as not empty.
    file.close();

    QDir folder(path("system/opt/Zerkanhq/Games"));
    try {
        Validator::validateInstallationDirectory(folder, m_game);
        // Validation moves the folder to its final place and doesn't object to the file in it.
        // That is left to the next step, so the order of the two calls matters.
        QCOMPARE(folder.path(), path("system/opt/Zerkanhq/Games/<me>/MyGame"));
        Validator::ensureInstallationDirectoryIsEmpty(folder);
        // Without this line a missing exception would go unnoticed: the try block would simply
        // end, and the checks in the catch block would never run.
        QFAIL("A folder with a file counts as empty");
    } catch (const Exceptions::Patching& error) {
        // The message names the final folder, not the machine's folder that was passed in at
        // first.
        QCOMPARE(error.message(),
            QStringLiteral("Folder %1 is not empty.").arg(path("system/opt/Zerkanhq/Games/<me>/MyGame")));
        const QVariant travelled = error.toVariant();
        QCOMPARE(QString::fromLatin1(travelled.typeName()), QStringLiteral("Exceptions::Patching"));
        QVERIFY(travelled.canConvert<Exceptions::Patching>());
        QCOMPARE(travelled.value<Exceptions::Patching>().reason(), FailureReason::FolderNotEmpty);
        // The test takes over the object that fromVariant returns, and the unique_ptr deletes it
        // even when a check below leaves the function early.
        const std::unique_ptr<Exception> back(Exception::fromVariant(travelled));
        QVERIFY(back);
        // Compared before the static_cast in the next line, which is valid only if the object
        // really has this type.
        QCOMPARE(back->typeName(), QStringLiteral("Exceptions::Patching"));
        QCOMPARE(static_cast<Exceptions::Patching*>(back.get())->reason(), FailureReason::FolderNotEmpty);
    }
    // An exception made without a reason reports Unknown and not None, so it can't be mistaken for
    // success.
    QCOMPARE(Exceptions::Patching().reason(), FailureReason::Unknown);
}

QTEST_GUILESS_MAIN(tst_GameInstallationDirectoryValidator)
#include "tst_GameInstallationDirectoryValidator.moc"
