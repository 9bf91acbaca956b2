/*
 * Checks the file system module against real folders, links and volumes: which folders it forbids,
 * how it finds free space and folder sizes, and how it clears empty trees. initTestCase lays out a
 * home, links and games below the test root, and the later slots build their paths on these. The
 * forbidden lists are built once per process from the environment, so the desktop folder settings
 * must be written before the first question to the module. The program also serves as its own
 * child process: main hands the "space-checks" command to spaceChecks, which mounts small volumes
 * and runs SpaceChecks on them, while an ordinary start runs tst_FileSystemModule.
 */
#include "client/modules/foundation/fileSystem/FileSystemModule.h"

#include "shared/utils/IOExceptions.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/LogCapture.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <limits>

#include <log4cxx/logger.h>

#include <unistd.h>

using Modules::FileSystem::FileSystemModule;
using Modules::FileSystem::IFileSystemModule;

namespace {
// Typed qint64 so that products such as 600 * mebibyte, 629145600, have the type of the byte
// counts they are compared with; QCOMPARE needs both sides to be of one type.
constexpr qint64 mebibyte = 1024 * 1024;

// Creates missing parent folders and replaces a file that is already there. A failure ends the
// whole process, because a QVERIFY in a helper would merely return from the helper and let the
// calling test go on without its file.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure too, since directorySize depends on exact lengths.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

// valueToKey gives null for a number that is no enumerator, which turns into an empty name here
// rather than a crash.
QString stateName(int state)
{
    return QString::fromLatin1(QMetaEnum::fromType<IFileSystemModule::ForbiddenState>().valueToKey(state));
}
}

// Qt Test calls the slots in the order of their declaration, with initTestCase before the others,
// so moving a declaration changes what has already happened in the process.
class tst_FileSystemModule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Has to stay ahead of the other slots that question the module: whichever slot asks first
    // builds the lists, and after that no concurrent first use is left to test.
    void listsAreBuiltOnceUnderConcurrentFirstUse();
    void forbidden_data();
    void forbidden();
    void forbiddenDecisionsAreLogged();
    void listsKeepTheirFirstEnvironment();
    void existingDirectory();
    void availableSpaceOnTheTestVolume();
    void availableSpaceMargin();
    void directorySize();
    void isInsideDirectory_data();
    void isInsideDirectory();
    void removeEmptyDirectoryTree();
    void removeEmptyDirectoryTreeStopsAtFiles();
    void forwardedOperations();

private:
    // These three paths are canonical, with links resolved, and empty until initTestCase has run.
    QString m_root;
    QString m_home;
    QString m_programFolder;
    // Set by availableSpaceMargin alone. It keeps the mount points' parent folder until the test
    // object goes, when QTemporaryDir deletes it.
    QScopedPointer<QTemporaryDir> m_dir;
    // Shared by most slots. The lists behind it come from static functions, so separate module
    // objects in the same process see the same ones.
    FileSystemModule m_module;
};

void tst_FileSystemModule::initTestCase()
{
    // The test runner gives every variable a folder of its own (tools/testenv.sh).
    m_root = QFileInfo(qEnvironmentVariable("ZK_TEST_ROOT")).canonicalFilePath();
    // canonicalFilePath is empty for an unset variable or a missing folder. Without this stop the
    // paths below would start at the system's root, "/links" for instance; a failure here makes Qt
    // Test skip the remaining slots.
    QVERIFY2(!m_root.isEmpty(), "runs under tools/testenv.sh");
    m_home = QFileInfo(QDir::homePath()).canonicalFilePath();
    m_programFolder = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();

    // The user's desktop folders: music and documents exist, pictures not yet, videos set to the home folder
    // (the desktop's way of saying "none").
    QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Media/Music")));
    QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Documents")));
    // $HOME is written literally and expanded by whoever reads the file. Pics and Downloads are
    // named but deliberately not created, as two rows of forbidden_data need folders that are
    // configured yet absent.
    writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"),
        "XDG_MUSIC_DIR=\"$HOME/Media/Music\"\n"
        "XDG_PICTURES_DIR=\"$HOME/Pics\"\n"
        "XDG_VIDEOS_DIR=\"$HOME/\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    // These must exist before forbidden_data runs, because it takes their canonical paths, and
    // those are empty for missing folders.
    for (const char* folder : { "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR" })
        QVERIFY(QDir().mkpath(qEnvironmentVariable(folder)));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/links")));
    QVERIFY(QFile::link(QStringLiteral("/etc"), m_root + QStringLiteral("/links/etc")));
    QVERIFY(QFile::link(m_home + QStringLiteral("/Media/Music"), m_root + QStringLiteral("/links/music")));
    QVERIFY(QFile::link(m_home, m_root + QStringLiteral("/links/home")));
    // Links whose ".." leads elsewhere than the text says, one that leads nowhere yet, and two in a loop.
    QVERIFY(QFile::link(QStringLiteral("/usr/share"), m_root + QStringLiteral("/links/usr-share")));
    // The link points one level below music, so that ".." behind it arrives in music itself and
    // not in the links folder.
    QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Media/Music/Albums")));
    QVERIFY(QFile::link(m_home + QStringLiteral("/Media/Music/Albums"), m_root + QStringLiteral("/links/albums")));
    // Creating a symbolic link does not require its target, so this succeeds although the target
    // is missing.
    QVERIFY(QFile::link(QStringLiteral("/etc/zerkan-not-there"), m_root + QStringLiteral("/links/dangling")));
    // A relative target is looked up from the folder that holds the link, so loop-a leads to
    // loop-b and back without ever reaching a folder.
    QVERIFY(QFile::link(QStringLiteral("loop-b"), m_root + QStringLiteral("/links/loop-a")));
    QVERIFY(QFile::link(QStringLiteral("loop-a"), m_root + QStringLiteral("/links/loop-b")));
    // Creates games as well, the nearest existing folder that existingDirectory expects for paths
    // below it. "New" and "Not" are left out on purpose, for the rows about folders that do not
    // exist yet.
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/games/Installed")));
    // Relative paths start here.
    QVERIFY(QDir::setCurrent(m_root));
}

// Eight threads, each with a module of its own, ask the same five questions. What they share is
// the lists, so a list seen half built shows up as a wrong answer in one of the threads.
void tst_FileSystemModule::listsAreBuiltOnceUnderConcurrentFirstUse()
{
    // The first questions of the process come from several threads at once.
    const QStringList paths = { QStringLiteral("/etc"),
        m_home,
        m_root + QStringLiteral("/games/New"),
        m_home + QStringLiteral("/Media/Music/x"),
        QStringLiteral("/") };
    // One entry per thread, created beforehand. Each thread appends to its own inner vector and
    // the outer one neither grows nor is copied while they run, so no lock is needed.
    QVector<QVector<int>> answers(8);
    QList<QThread*> threads;
    for (int i = 0; i < answers.size(); ++i) {
        // i is captured by value because the threads start after this loop has ended, when a
        // reference to it would no longer be valid.
        threads << QThread::create([&, i] {
            FileSystemModule module;
            for (const QString& path : paths)
                answers[i] << module.isDirectoryForbidden(QDir(path));
        });
    }
    // Starting in a second loop, once the threads have all been created, brings their first
    // questions close together.
    for (QThread* thread : threads)
        thread->start();
    // Waiting comes before reading answers, which makes the threads' writes visible here. The
    // limit of 30 seconds turns a deadlock while the lists are built into a failed test.
    for (QThread* thread : threads) {
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    // In the order of paths: /etc and the folder inside music fall under trees, the home folder
    // and "/" are forbidden in themselves, and the new game folder is allowed.
    const QVector<int> expected = { IFileSystemModule::ForbiddenDirectoryTree,
        IFileSystemModule::ForbiddenDirectory,
        IFileSystemModule::NotForbidden,
        IFileSystemModule::ForbiddenDirectoryTree,
        IFileSystemModule::ForbiddenDirectory };
    for (const auto& answer : answers)
        QCOMPARE(answer, expected);
}

// Three answers are told apart. A tree forbids a folder with whatever lies below it, an exact
// entry forbids the folder but leaves room for a game inside it, and the rest is allowed. Many
// rows therefore come in pairs, a forbidden folder and a path below or beside it.
void tst_FileSystemModule::forbidden_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("state");
    // The column is declared as int, and Qt Test insists that a value streamed into a row has the
    // column's type, so the enumerators are copied to int constants first.
    const int allowed = IFileSystemModule::NotForbidden;
    const int exact = IFileSystemModule::ForbiddenDirectory;
    const int tree = IFileSystemModule::ForbiddenDirectoryTree;
    const QString data = QFileInfo(qEnvironmentVariable("XDG_DATA_HOME")).canonicalFilePath();
    const QString cache = QFileInfo(qEnvironmentVariable("XDG_CACHE_HOME")).canonicalFilePath();
    const QString temp = QFileInfo(qEnvironmentVariable("TMPDIR")).canonicalFilePath();

    // The system tree, existing or not, and whatever the text after a tree's name.
    for (const char* system : { "/bin",
             "/boot",
             "/dev",
             "/etc",
             "/proc",
             "/root",
             "/run",
             "/sbin",
             "/sys",
             "/usr",
             "/var",
             "/lib",
             "/lib64",
             "/usr/lib",
             "/usr/local/games",
             "/var/tmp",
             "/dev/shm",
             "/etc/zerkan/new",
             "/proc/self",
             "/lib32/new" })
        QTest::addRow("system %s", system) << QString::fromLatin1(system) << tree;
    // Trees are matched by whole names.
    for (const char* beside : { "/etc.old", "/usrdata", "/etcetera" })
        QTest::addRow("beside the system, %s", beside) << QString::fromLatin1(beside) << allowed;
    // The root has to be an exact entry: as a tree it would forbid every absolute path, /srv/games
    // in the next row included.
    QTest::newRow("system root") << QStringLiteral("/") << exact;
    QTest::newRow("folder below the root") << QStringLiteral("/srv/games") << allowed;
    // Names are compared with their letter case, so /ETC is a folder other than /etc.
    QTest::newRow("other letter case") << QStringLiteral("/ETC") << allowed;
    QTest::newRow("programs folder") << QStringLiteral("/opt") << exact;
    QTest::newRow("new folder in programs folder") << QStringLiteral("/opt/Zerkan Game") << allowed;
    QTest::newRow("homes folder") << QStringLiteral("/home") << exact;
    QTest::newRow("home root") << m_root << exact;
    QTest::newRow("home") << m_home << exact;
    QTest::newRow("home with trailing separator") << m_home + QLatin1Char('/') << exact;
    QTest::newRow("folder in home") << m_home + QStringLiteral("/Games") << allowed;
    QTest::newRow("deep new folder in home") << m_home + QStringLiteral("/Games/New/Deeper") << allowed;
    QTest::newRow("music") << m_home + QStringLiteral("/Media/Music") << tree;
    QTest::newRow("inside music") << m_home + QStringLiteral("/Media/Music/Game") << tree;
    // Games does not exist, so there is no link to follow and ".." simply cancels it. What remains
    // is Media/Music/x, inside the music tree.
    QTest::newRow("into music by ..") << m_home + QStringLiteral("/Games/../Media/Music/x") << tree;
    QTest::newRow("above music") << m_home + QStringLiteral("/Media") << allowed;
    // The text starts like the music folder's path, but the last name differs as a whole.
    QTest::newRow("beside music") << m_home + QStringLiteral("/Media/MusicGames") << allowed;
    QTest::newRow("pictures not created yet") << m_home + QStringLiteral("/Pics/Game") << tree;
    // Taken at its word, the videos setting would make the home folder a tree and forbid the
    // "folder in home" row as well.
    QTest::newRow("videos set to home count as none") << m_home + QStringLiteral("/Videos") << allowed;
    // A tree inside a folder that is itself an exact entry: data/applications is closed with its
    // contents, while data/ZerkanClient below stays usable.
    QTest::newRow("application menu") << data + QStringLiteral("/applications/x") << tree;
    QTest::newRow("documents") << m_home + QStringLiteral("/Documents") << exact;
    QTest::newRow("game in documents") << m_home + QStringLiteral("/Documents/Game") << allowed;
    QTest::newRow("downloads not created yet") << m_home + QStringLiteral("/Downloads") << exact;
    QTest::newRow("data folder") << data << exact;
    QTest::newRow("inside data folder") << data + QStringLiteral("/ZerkanClient/Game") << allowed;
    QTest::newRow("cache folder") << cache << exact;
    QTest::newRow("inside cache folder") << cache + QStringLiteral("/x") << allowed;
    QTest::newRow("temporary folder") << temp << exact;
    QTest::newRow("inside temporary folder") << temp + QStringLiteral("/x") << allowed;
    QTest::newRow("program folder") << m_programFolder << exact;
    QTest::newRow("inside program folder") << m_programFolder + QStringLiteral("/games") << allowed;
    QTest::newRow("plain game folder") << m_root + QStringLiteral("/games/Installed") << allowed;
    QTest::newRow("new game folder") << m_root + QStringLiteral("/games/Not/Yet/There") << allowed;
    // From here on the text of most paths lies in the allowed test root, so a forbidden answer can
    // come only from following the links.
    QTest::newRow("link into /etc") << m_root + QStringLiteral("/links/etc") << tree;
    QTest::newRow("new folder behind link into /etc") << m_root + QStringLiteral("/links/etc/new") << tree;
    QTest::newRow("link to music") << m_root + QStringLiteral("/links/music/Game") << tree;
    QTest::newRow("link to home") << m_root + QStringLiteral("/links/home") << exact;
    QTest::newRow("links folder") << m_root + QStringLiteral("/links") << allowed;
    // Links are followed before ".." is applied: usr-share leads to /usr/share, its parent is
    // /usr, and the result is /usr/games. Shortening the text first would give links/games below
    // the test root, which is allowed.
    QTest::newRow("out of a link by ..") << m_root + QStringLiteral("/links/usr-share/../games") << tree;
    // albums leads to Media/Music/Albums, so ".." gives Media/Music and the path ends as
    // Media/Music/Game.
    QTest::newRow("out of a link into music by ..") << m_root + QStringLiteral("/links/albums/../Game") << tree;
    // Resolved from the current folder, which initTestCase set to the test root; the link then
    // turns it into /usr/x.
    QTest::newRow("relative, out of a link by ..") << QStringLiteral("links/usr-share/../x") << tree;
    // The parent is that of the home folder the link leads to, not that of the link.
    QTest::newRow(".. back into the folder") << m_root + QStringLiteral("/links/home/../games/x") << allowed;
    // The target does not exist, yet its path, /etc/zerkan-not-there/x, decides.
    QTest::newRow("through a dangling link") << m_root + QStringLiteral("/links/dangling/x") << tree;
    // The three ".." cancel the missing Deeper and New and then games. That leaves
    // links/usr-share/x, where the link still has to be followed, to /usr/share/x.
    QTest::newRow(".. after folders not there yet")
        << m_root + QStringLiteral("/games/New/Deeper/../../../links/usr-share/x") << tree;
    // A path that cannot be resolved gets the strictest answer.
    QTest::newRow("links in a loop") << m_root + QStringLiteral("/links/loop-a/x") << tree;
}

void tst_FileSystemModule::forbidden()
{
    QFETCH(QString, path);
    QFETCH(int, state);
    const int actual = m_module.isDirectoryForbidden(QDir(path));
    // On failure the message names both states and shows the three lists the answer was drawn
    // from. The six values go into a single arg call, so a percent sign within a path is not
    // mistaken for a place marker.
    QVERIFY2(actual == state,
        qPrintable(QStringLiteral("%1: %2, expected %3\ntrees: %4\ndirectories: %5\nexempt: %6")
                       .arg(path,
                           stateName(actual),
                           stateName(state),
                           FileSystemModule::forbiddenDirectoryTrees().join(QLatin1Char(' ')),
                           FileSystemModule::forbiddenDirectories().join(QLatin1Char(' ')),
                           FileSystemModule::exemptDirectories().join(QLatin1Char(' ')))));
}

void tst_FileSystemModule::forbiddenDecisionsAreLogged()
{
    LogCapture::Attachment log;
    m_module.isDirectoryForbidden(QDir(QStringLiteral("/etc/zerkan")));
    m_module.isDirectoryForbidden(QDir(m_home));
    m_module.isDirectoryForbidden(QDir(m_home + QStringLiteral("/Games")));
    log.detach();
    // Three questions leave two messages: the allowed folder is not logged, and tree and exact
    // matches are worded differently. As the complete list is compared, an extra message or
    // another order fails as well.
    QCOMPARE(log.messages(),
        QStringList({ QStringLiteral("Forbidding directory in forbidden directory tree: /etc/zerkan"),
            QStringLiteral("Forbidding directory: ") + m_home }));
}

// A change of the environment after the first use must not alter the answers within the same
// process.
void tst_FileSystemModule::listsKeepTheirFirstEnvironment()
{
    const QStringList exempt = FileSystemModule::exemptDirectories();
    const QByteArray before = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", "/elsewhere/cache");
    QCOMPARE(FileSystemModule::exemptDirectories(), exempt);
    // Lists built anew would hold this folder as the cache folder and forbid it, as the "cache
    // folder" row shows for the real one.
    QCOMPARE(m_module.isDirectoryForbidden(QDir(QStringLiteral("/elsewhere/cache"))), IFileSystemModule::NotForbidden);
    // Puts the runner's folder back for later slots and for child processes, which inherit the
    // environment.
    qputenv("XDG_CACHE_HOME", before);
}

// The search climbs to the nearest folder that exists. An existing folder is its own answer,
// games/a/b/c climbs three levels to games, and a path without any existing part ends at "/".
void tst_FileSystemModule::existingDirectory()
{
    const QString games = m_root + QStringLiteral("/games");
    QCOMPARE(FileSystemModule::getExistingDirectory(QDir(games)).absolutePath(), games);
    QCOMPARE(FileSystemModule::getExistingDirectory(QDir(games + QStringLiteral("/a/b/c"))).absolutePath(), games);
    QCOMPARE(FileSystemModule::getExistingDirectory(QDir(QStringLiteral("/no/such/folder"))).absolutePath(),
        QStringLiteral("/"));
}

void tst_FileSystemModule::availableSpaceOnTheTestVolume()
{
    // Other tests write to this volume at the same time, so stay well away from the exact limit here; the exact
    // limit is checked on a volume of the test's own (availableSpaceMargin).
    const QString folder = m_root + QStringLiteral("/games/New/Game");
    const QStorageInfo volume(m_root);
    QVERIFY(volume.isValid());
    // The folder does not exist yet, so the volume has to be found through an existing folder
    // above it.
    QCOMPARE(m_module.getStorageRootPath(QDir(folder)), volume.rootPath());
    QCOMPARE(m_module.getStorageInfo(QDir(folder)).rootPath(), volume.rootPath());
    const qint64 available = volume.bytesAvailable();
    // The condition keeps the requested size above 256 MiB. On a fuller volume the subtraction
    // could go below zero, so the positive check is left out there.
    if (available > FileSystemModule::requiredSpaceMargin + 512 * mebibyte)
        QVERIFY(m_module.getAvailableSpace(
            QDir(folder), available - FileSystemModule::requiredSpaceMargin - 256 * mebibyte));
    // Size plus margin is 256 MiB more than was available a moment ago, so the answer stays "no"
    // unless others free that much in the meantime.
    QVERIFY(
        !m_module.getAvailableSpace(QDir(folder), available - FileSystemModule::requiredSpaceMargin + 256 * mebibyte));
    QVERIFY(!m_module.getAvailableSpace(QDir(folder), available));
    // A size from outside (a game's announced size) may be absurd; it never wraps around into "enough".
    QVERIFY(!m_module.getAvailableSpace(QDir(folder), std::numeric_limits<qint64>::max()));
    // Below the qint64 limit by itself, but adding a margin of more than 1 MiB would pass the
    // limit and turn the sum negative.
    QVERIFY(!m_module.getAvailableSpace(QDir(folder), std::numeric_limits<qint64>::max() - mebibyte));
}

// Starts this program again as a child with the "space-checks" command; the folder for the mount
// points travels as its argument. Where a mount namespace is not to be had, the test is skipped,
// not failed.
void tst_FileSystemModule::availableSpaceMargin()
{
    // Volumes of a known size are mounted in a mount namespace of the test's own.
    const QString missing = ChildProcess::whyNoMountNamespace();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    m_dir.reset(new QTemporaryDir);
    ChildProcess::Options options;
    options.wrapper = ChildProcess::inOwnMountNamespace();
    options.channels = QProcess::MergedChannels;
    const ChildProcess::Result child = ChildProcess::run(QStringLiteral("space-checks"), { m_dir->path() }, options);
    // This exit code says that the volumes could not be mounted, which is no verdict on the
    // module. The exit code has a meaning only once the child has finished, hence the first
    // condition.
    if (child.finished && child.exitCode == ChildProcess::cannotSetUp)
        QSKIP("tmpfs cannot be mounted here");
    QVERIFY2(child.succeeded(), child.report().constData());
}

// Runs in a mount namespace of its own, on volumes of 600 MiB and 500 MiB.
class SpaceChecks : public QObject
{
    Q_OBJECT
public:
    explicit SpaceChecks(const QString& folder)
        : m_folder(folder)
    {
    }

private slots:
    void margin()
    {
        FileSystemModule module;
        const QString volume = m_folder + QStringLiteral("/600");
        const QDir target(volume + QStringLiteral("/Games/New"));
        // The largest size that still leaves the margin on the empty volume. If the margin is 500
        // MiB, the size of the second volume, room is 100 MiB.
        const qint64 room = 600 * mebibyte - FileSystemModule::requiredSpaceMargin;
        QCOMPARE(module.getStorageRootPath(target), volume);
        QCOMPARE(module.getStorageInfo(target).bytesTotal(), 600 * mebibyte);
        QVERIFY(module.getAvailableSpace(target, 0));
        // The free space must exceed size plus margin. room - 1 leaves one byte over and passes,
        // while room uses up the 600 MiB exactly and is refused. Such precision works because
        // nothing else writes to this volume.
        QVERIFY(module.getAvailableSpace(target, room - 1));
        QVERIFY(!module.getAvailableSpace(target, room));
        QVERIFY(!module.getAvailableSpace(target, room + 1));
        // Exactly the margin free is not enough.
        QVERIFY(!module.getAvailableSpace(QDir(m_folder + QStringLiteral("/500")), 0));
    }

private:
    QString m_folder;
};

void tst_FileSystemModule::directorySize()
{
    const QString root = m_root + QStringLiteral("/sized");
    writeFile(root + QStringLiteral("/a.bin"), QByteArray(1000, 'a'));
    writeFile(root + QStringLiteral("/sub/b.bin"), QByteArray(234, 'b'));
    writeFile(root + QStringLiteral("/sub/deeper/c.bin"), QByteArray(5, 'c'));
    writeFile(root + QStringLiteral("/sub/.hidden.bin"), QByteArray(7000, 'h'));
    writeFile(root + QStringLiteral("/.cache/d.bin"), QByteArray(8000, 'd'));
    writeFile(m_root + QStringLiteral("/elsewhere/e.bin"), QByteArray(9000, 'e'));
    QVERIFY(QFile::link(m_root + QStringLiteral("/elsewhere"), root + QStringLiteral("/linked-folder")));
    // 1000 + 234 + 5 = 1239: the hidden file, the hidden folder's contents and the linked folder
    // are left out. Their sizes differ, so a wrong total tells which was counted; 8239, for
    // example, would mean the hidden file.
    QCOMPARE(m_module.getDirectorySize(QDir(root)), qint64(1239));
    // A missing folder has size zero and is not an error.
    QCOMPARE(m_module.getDirectorySize(QDir(root + QStringLiteral("/missing"))), qint64(0));
}

// The paths need not exist, since the answer depends on their text. Qt Test converts the string
// literals to QString, as the columns require.
void tst_FileSystemModule::isInsideDirectory_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<bool>("inside");
    QTest::newRow("file inside") << "/games/Game/bin/game"
                                 << "/games/Game" << true;
    QTest::newRow("folder itself") << "/games/Game"
                                   << "/games/Game" << true;
    QTest::newRow("sibling") << "/games/Other/x"
                             << "/games/Game" << false;
    QTest::newRow("text prefix only") << "/games/GameTwo/x"
                                      << "/games/Game" << false;
    QTest::newRow("parent") << "/games"
                            << "/games/Game" << false;
    // After ".." is applied the path is /games/Other, although its text begins with the folder's
    // path.
    QTest::newRow("escape by ..") << "/games/Game/../Other"
                                  << "/games/Game" << false;
    QTest::newRow("name beginning with ..") << "/games/Game/..data"
                                            << "/games/Game" << false;
    // A relative path is taken from the given directory, not from the current folder, so this one
    // means /games/Game/bin/game.
    QTest::newRow("relative inside") << "bin/game"
                                     << "/games/Game" << true;
}

void tst_FileSystemModule::isInsideDirectory()
{
    QFETCH(QString, path);
    QFETCH(QString, directory);
    QFETCH(bool, inside);
    QCOMPARE(m_module.isInsideDirectory(path, QDir(directory)), inside);
}

// A folder can be deleted only when nothing is left in it, so the innermost ones have to go first.
// The branches differ in depth, and the starting folder goes as well.
void tst_FileSystemModule::removeEmptyDirectoryTree()
{
    const QString root = m_root + QStringLiteral("/empty-tree");
    for (const char* folder : { "/a/b/c", "/a/d", "/e" })
        QVERIFY(QDir().mkpath(root + QString::fromLatin1(folder)));
    QVERIFY(m_module.removeEmptyDirectoryTree(QDir(root)));
    QVERIFY(!QFileInfo::exists(root));
}

void tst_FileSystemModule::removeEmptyDirectoryTreeStopsAtFiles()
{
    // The names set the order: a comes before the folder with the file and c after it, which shows
    // both what is removed before the obstacle and that the removal stops there.
    const QString root = m_root + QStringLiteral("/partly-empty");
    QVERIFY(QDir().mkpath(root + QStringLiteral("/a/empty")));
    writeFile(root + QStringLiteral("/b/file.bin"), "f");
    QVERIFY(QDir().mkpath(root + QStringLiteral("/c/empty")));
    QVERIFY(!m_module.removeEmptyDirectoryTree(QDir(root)));
    // The empty subtree before the file is gone, the rest stays.
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/a")));
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/b/file.bin")));
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/c/empty")));

    // A folder with only a hidden file looks empty, but cannot be removed.
    const QString hidden = m_root + QStringLiteral("/hidden-only");
    writeFile(hidden + QStringLiteral("/.keep"), "k");
    QVERIFY(!m_module.removeEmptyDirectoryTree(QDir(hidden)));
    QVERIFY(QFileInfo::exists(hidden + QStringLiteral("/.keep")));

    // A linked folder is not entered: its empty folders stay, and so does the link.
    const QString linked = m_root + QStringLiteral("/with-link");
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/link-target/empty")));
    QVERIFY(QDir().mkpath(linked));
    QVERIFY(QFile::link(m_root + QStringLiteral("/link-target"), linked + QStringLiteral("/link")));
    // The link itself keeps the folder from being empty, so the removal reports failure.
    QVERIFY(!m_module.removeEmptyDirectoryTree(QDir(linked)));
    QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/link-target/empty")));
}

// Goes through the interface and treats the steps as one story: each works on what the previous
// one left behind, so they cannot be reordered.
void tst_FileSystemModule::forwardedOperations()
{
    const QString folder = m_root + QStringLiteral("/forwarded");
    IFileSystemModule& module = m_module;
    // Nothing has created the folder before, so writing has to create it along with the file.
    module.writeContentToFile(folder + QStringLiteral("/a.txt"), "content");
    QCOMPARE(module.readFileContent(folder + QStringLiteral("/a.txt")), QByteArray("content"));
    // The new name comes first and the old one second, as the two checks after it confirm.
    module.rename(folder + QStringLiteral("/b.txt"), folder + QStringLiteral("/a.txt"));
    QVERIFY(!module.fileExists(folder + QStringLiteral("/a.txt")));
    QVERIFY(module.fileExists(folder + QStringLiteral("/b.txt")));
    QCOMPARE(module.fileSize(folder + QStringLiteral("/b.txt")), qint64(7));
    QVERIFY(!module.isDirectoryEmpty(folder));
    QVERIFY(module.setReadOnlyFlag(folder + QStringLiteral("/b.txt")));
    QVERIFY(module.isReadOnly(folder + QStringLiteral("/b.txt")));
    try {
        module.copy(folder + QStringLiteral("/missing.txt"), folder + QStringLiteral("/c.txt"));
        // Reached only if copy did not throw. QFAIL records the failure and returns from the slot;
        // it throws nothing the handler below could catch.
        QFAIL("no exception");
    } catch (const Exceptions::IO::File::Missing& error) {
        QCOMPARE(error.message(), QStringLiteral("Cannot copy missing file."));
    }
    QObject owner;
    // The file object belongs to owner, which deletes it at the end of the slot, so it must not be
    // deleted here.
    QFile* file = module.createFile(folder + QStringLiteral("/b.txt"), &owner);
    QCOMPARE(file->parent(), &owner);
    QCOMPARE(file->fileName(), folder + QStringLiteral("/b.txt"));
    // The file is still read-only at this point, and removing it must succeed all the same.
    QVERIFY(module.remove(folder + QStringLiteral("/b.txt")));
    QVERIFY(module.isDirectoryEmpty(folder));
    QVERIFY(module.removeRecursively(folder));
    QVERIFY(!module.directoryExists(folder));
}

namespace {

// A child in a mount namespace of its own.
int spaceChecks(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = ChildProcess::ownArguments().value(0);
    // The folder names made from these sizes are the "/600" and "/500" that SpaceChecks::margin
    // opens, so both places have to change together.
    for (const int size : { 600, 500 }) {
        if (!ChildProcess::mountVolume(folder + QLatin1Char('/') + QString::number(size), size))
            return ChildProcess::cannotSetUp;
    }
    SpaceChecks checks(folder);
    // Only the program's path is passed on; Qt Test would read the child's own arguments as names
    // of test functions. The result is the number of failures, so zero means success.
    return QTest::qExec(&checks, QStringList { QCoreApplication::applicationFilePath() });
}

}

int main(int argc, char** argv)
{
    // Comes before the application object, because spaceChecks creates one of its own and a
    // process may hold only one. The result is empty when this is an ordinary start.
    if (const auto exitCode = ChildProcess::dispatch(argc, argv, { { "space-checks", spaceChecks } }))
        return *exitCode;
    QCoreApplication app(argc, argv);
    tst_FileSystemModule test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_FileSystemModule.moc"
