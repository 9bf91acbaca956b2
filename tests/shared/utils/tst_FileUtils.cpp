/*
 * Exercises the FileUtils functions against a real POSIX file system: modes, symbolic links,
 * special files, volume boundaries, and writers that are killed or run out of room. The program
 * plays several parts: main first lets ChildProcess::dispatch look for a child role, and otherwise
 * runs tst_FileUtils in a fresh temporary folder per test. Checks that need another user, a volume
 * of their own or a process that may die run in a child started under such a role. The child gets
 * its folders through environment variables or arguments and answers through its output and the
 * way it ends. The helpers prepare and inspect files with Qt and system calls, independently of
 * the functions under test.
 */
#include "shared/utils/FileUtils.h"

#include "shared/utils/IOExceptions.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/UnprivilegedUser.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the checks that run in a child find their folders.
const char* workDirVariable = "ZK_FILEUTILS_WORKDIR";
// Names a folder in the test's temporary folder, which lies on another device than the volume
// mounted on the work folder. CrossVolumeChecks::init reads it.
const char* otherVolumeVariable = "ZK_FILEUTILS_OTHER_VOLUME";
// Set by modesAsUnprivilegedUser only when that runs as root. Unset, it reads as an empty string,
// which makes foreignFolder skip and symbolicLinksKeepTheirTargetsMode leave out its part about a
// foreign file.
const char* rootOwnedVariable = "ZK_FILEUTILS_ROOT_OWNED";

// A file that cannot be opened gives the same empty array as an empty file. Callers therefore
// compare with non-empty content; where an empty file is expected, writeCreatesFolders checks the
// size instead.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the file or truncates an existing one; the parent folder must exist. A failure ends the
// process through qFatal, because a QVERIFY in a helper would return from the helper only and the
// test would go on with bad data.
void writePlain(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot prepare %s", qPrintable(path));
}

// Uses lstat, so for a symbolic link the mode is the link's own and not its target's. The mask
// drops the file type and keeps the permission, set-id and sticky bits: a regular file's 0100644
// becomes 0644. A path that cannot be examined gives 0, the same as a file of mode 0.
mode_t modeOf(const QString& path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// chmod sets the mode exactly, without the umask that filters the modes of newly created files, so
// tests can rely on values such as 0777. It follows symbolic links.
void setMode(const QString& path, mode_t mode)
{
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
        qFatal("cannot chmod %s", qPrintable(path));
}

// For a child whose errors show in the test's output.
ChildProcess::Options showingErrors()
{
    ChildProcess::Options options;
    // Only the error channel is passed through. Standard output stays captured, because the
    // callers read the child's answers or progress lines from it.
    options.channels = QProcess::ForwardedErrorChannel;
    return options;
}

// Runs the check and returns the IO exception it threw, for its class, message and path.
template <typename ExpectedType>
bool throwsIo(const std::function<void()>& work, const QString& message, const QString& filePath, QString* problem)
{
    // The order of the handlers matters: the expected class comes first, and the general one turns
    // other Exceptions into a readable problem. On success problem is left untouched; on each path
    // to the final return it has been filled.
    try {
        work();
        *problem = QStringLiteral("nothing was thrown");
    } catch (const ExpectedType& error) {
        // The handler also accepts classes derived from ExpectedType: with File expected, a thrown
        // File::Write would land here too. Comparing the names demands the exact class.
        if (error.typeName() != QString::fromLatin1(ExpectedType::staticMetaObject.className()))
            *problem = QStringLiteral("thrown as %1").arg(error.typeName());
        else if (error.message() != message)
            *problem = QStringLiteral("message \"%1\"").arg(error.message());
        else if (error.filePath() != filePath)
            *problem = QStringLiteral("file \"%1\"").arg(error.filePath());
        else
            return true;
    } catch (const Exception& error) {
        *problem = QStringLiteral("thrown as %1: %2").arg(error.typeName(), error.message());
    }
    return false;
}

// A macro, because QVERIFY2 must return from the test function itself when the check fails. The
// do/while makes it a single statement that needs its semicolon. Braces do not shield commas from
// the preprocessor, so a comma inside the lambda passed as work has to stand within parentheses.
#define ZK_VERIFY_THROWS_IO(Type, work, message, path)                                                                 \
    do {                                                                                                               \
        QString problem;                                                                                               \
        QVERIFY2(throwsIo<Type>(work, message, path, &problem), qPrintable(problem));                                  \
    } while (false)

// Gives paths relative to root, sorted, so that they can be compared with a literal list whatever
// order the file system returns. A missing root gives the same empty list as an empty folder.
QStringList treeOf(const QString& root)
{
    QStringList entries;
    // Hidden and System make leftover dot files, dangling links and pipes show up, which the
    // default filters would pass over. Without FollowSymlinks, a link to a folder is listed as an
    // entry but not entered.
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(root).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

// Renames a file from the folder `here` onto a symbolic link in the folder `there` that leads to `there`'s
// "elsewhere.bin" (missing when the link dangles). Nothing may change: no file appears behind the link, the
// link and the file stay as they were.
void checkRenameOntoLink(const QString& here, const QString& there, bool dangling)
{
    // A failed check returns from this helper only, so callers make the call their last step.
    const QString source = here + QStringLiteral("/source.bin");
    const QString link = there + QStringLiteral("/taken.bin");
    const QString behind = there + QStringLiteral("/elsewhere.bin");
    writePlain(source, "source");
    if (!dangling)
        writePlain(behind, "precious");
    // QFile::link takes the target first and the link's name second, and does not need the target
    // to exist, which is how the dangling case is made.
    QVERIFY(QFile::link(behind, link));
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Write,
        [&] { FileUtils::rename(link, source); },
        QStringLiteral("Could not rename file: "),
        link);
    QCOMPARE(QFileInfo(link).symLinkTarget(), behind);
    // In the dangling case, a copy that opened the link's path for writing would create this file.
    // That is what must not happen.
    QCOMPARE(QFileInfo::exists(behind), !dangling);
    if (!dangling)
        QCOMPARE(readAll(behind), QByteArray("precious"));
    QCOMPARE(readAll(source), QByteArray("source"));
    // Nothing half-made is left beside the link either.
    QCOMPARE(treeOf(there).size(), dangling ? 1 : 2);
}

}

// Checks where file modes matter. Root ignores modes, so these run in a child process as an unprivileged user,
// in a work folder that user owns, next to a folder that root owns.
class UnprivilegedChecks : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this once before the other slots, and runs none of them if it fails.
    void initTestCase();
    void missingPath();
    void readOnlyFile();
    void hardLinkedFileKeepsItsOtherName();
    void readOnlyFolder();
    void treeWithReadOnlyEntries();
    void symbolicLinksKeepTheirTargetsMode();
    void unreadableFile();
    void foreignFolder();
    void fullDevice();

private:
    // One folder shared by the slots and not emptied between them, unlike the folder per test of
    // tst_FileUtils. The slots stay apart by using different file names, and a new slot has to do
    // the same.
    QString m_work;
    // Empty when the parent does not run as root and so cannot provide such a folder.
    QString m_rootOwned;
};

void UnprivilegedChecks::initTestCase()
{
    // An effective user id of 0 passes the permission checks regardless of modes, so the refusals
    // expected below would not occur.
    QVERIFY(::geteuid() != 0);
    m_work = qEnvironmentVariable(workDirVariable);
    m_rootOwned = qEnvironmentVariable(rootOwnedVariable);
    QVERIFY(QFileInfo(m_work).isDir());
}

// A missing path is answered in three ways. Questions and the flag setters say false; remove and
// removeDirectory say true, since the wanted state is already there; fileSize throws.
// removeRecursively differs from the other two removals and says false.
void UnprivilegedChecks::missingPath()
{
    const QString path = m_work + QStringLiteral("/missing");
    QVERIFY(!FileUtils::fileExists(path));
    QVERIFY(!FileUtils::isReadOnly(path));
    QVERIFY(!FileUtils::setReadOnlyFlag(path));
    QVERIFY(!FileUtils::removeReadOnlyFlag(path));
    QVERIFY(FileUtils::remove(path));
    QVERIFY(FileUtils::removeDirectory(path));
    QVERIFY(!FileUtils::removeRecursively(path));
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Missing,
        [&] { FileUtils::fileSize(path); },
        QStringLiteral("Cannot access file: "),
        path);
}

void UnprivilegedChecks::readOnlyFile()
{
    const QString path = m_work + QStringLiteral("/settings.dat");
    writePlain(path, "old");
    setMode(path, 0664);
    QVERIFY(!FileUtils::isReadOnly(path));
    QVERIFY(FileUtils::setReadOnlyFlag(path));
    // Only the owner's write bit 0200 goes: 0664 without 0200 is 0464. The group keeps its write
    // bit, and the file counts as read-only all the same.
    QCOMPARE(modeOf(path), mode_t(0464));
    QVERIFY(FileUtils::isReadOnly(path));
    QVERIFY(FileUtils::setReadOnlyFlag(path));

    // The folder is writable, so a new file could be renamed over this one; the refusal has to
    // come from the file's own flag. Write errors name the path in the message and leave filePath
    // empty, while copy and rename errors carry it in filePath.
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Write,
        [&] { FileUtils::writeContentToFile("new", path); },
        QStringLiteral("Cannot write to file %1").arg(path),
        QString());
    QCOMPARE(readAll(path), QByteArray("old"));

    const QString renamed = m_work + QStringLiteral("/renamed.dat");
    // The new name comes first, the existing file second. Renaming needs write permission on the
    // folder and not on the file, so the read-only flag must neither prevent it nor get lost.
    FileUtils::rename(renamed, path);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(FileUtils::isReadOnly(renamed));
    QCOMPARE(readAll(renamed), QByteArray("old"));

    QVERIFY(FileUtils::remove(renamed));
    QVERIFY(!QFileInfo::exists(renamed));
}

void UnprivilegedChecks::hardLinkedFileKeepsItsOtherName()
{
    // A game file may be a second name of a file kept elsewhere: removing the game's name leaves the other one,
    // its mode included, as it was.
    const QString outside = m_work + QStringLiteral("/outside.dat");
    const QString game = m_work + QStringLiteral("/game.dat");
    writePlain(outside, "shared");
    setMode(outside, 0444);
    QCOMPARE(::link(QFile::encodeName(outside).constData(), QFile::encodeName(game).constData()), 0);

    QVERIFY(FileUtils::remove(game));
    QVERIFY(!QFileInfo::exists(game));
    // Both names lead to one inode and so share one mode. If remove first made the game's name
    // writable and left it so, the outside name would show 0644 here instead of 0444.
    QCOMPARE(modeOf(outside), mode_t(0444));
    QCOMPARE(readAll(outside), QByteArray("shared"));
}

void UnprivilegedChecks::readOnlyFolder()
{
    const QString folder = m_work + QStringLiteral("/locked");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(FileUtils::isDirectoryWritable(folder));
    QVERIFY(FileUtils::setReadOnlyFlag(folder));
    QVERIFY(FileUtils::isReadOnly(folder));
    QVERIFY(!FileUtils::isDirectoryWritable(folder));
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Write,
        [&] { FileUtils::writeContentToFile("x", folder + QStringLiteral("/a.txt")); },
        QStringLiteral("Cannot write to file %1").arg(folder + QStringLiteral("/a.txt")),
        QString());
    QVERIFY(FileUtils::removeReadOnlyFlag(folder));
    QVERIFY(FileUtils::isDirectoryWritable(folder));
    // Neither the refused write nor the writability checks before and after it may leave an entry
    // behind.
    QCOMPARE(treeOf(folder), QStringList());
    // A read-only empty folder is removed too.
    QVERIFY(FileUtils::setReadOnlyFlag(folder));
    // Removing a folder takes write permission on its parent, here the work folder, and not on the
    // folder itself.
    QVERIFY(FileUtils::removeDirectory(folder));
    QVERIFY(!QFileInfo::exists(folder));
}

void UnprivilegedChecks::treeWithReadOnlyEntries()
{
    const QString root = m_work + QStringLiteral("/game");
    QVERIFY(QDir().mkpath(root + QStringLiteral("/data/locked/deeper")));
    writePlain(root + QStringLiteral("/data/locked/deeper/file.pak"), "pak");
    writePlain(root + QStringLiteral("/data/locked/readonly.bin"), "bin");
    setMode(root + QStringLiteral("/data/locked/readonly.bin"), 0444);
    // Deleting an entry takes write permission on the folder that holds it. file.pak lies in a
    // folder of mode 0555, readonly.bin and deeper in one of 0500, data in one of 0555. For a user
    // other than root the removal can only succeed if write permission is given back on the way
    // down. The 0444 of readonly.bin itself does not stand in the way.
    setMode(root + QStringLiteral("/data/locked/deeper"), 0555);
    setMode(root + QStringLiteral("/data/locked"), 0500);
    setMode(root, 0555);
    QVERIFY(FileUtils::removeRecursively(root));
    QVERIFY(!QFileInfo::exists(root));
}

void UnprivilegedChecks::symbolicLinksKeepTheirTargetsMode()
{
    const QString target = m_work + QStringLiteral("/target.txt");
    const QString link = m_work + QStringLiteral("/link.txt");
    writePlain(target, "t");
    setMode(target, 0644);
    QVERIFY(QFile::link(target, link));
    QVERIFY(!FileUtils::isReadOnly(link));
    // chmod follows links, so a setter that passed the path straight to it would turn the target's
    // 0644 into 0444. The call has to recognise the link and refuse.
    QVERIFY(!FileUtils::setReadOnlyFlag(link));
    QCOMPARE(modeOf(target), mode_t(0644));

    setMode(target, 0444);
    // Removing the flag from a link succeeds without doing anything, since a link never counts as
    // read-only; setting it fails. The target stays at 0444, which shows that the success did not
    // come from changing it.
    QVERIFY(FileUtils::removeReadOnlyFlag(link));
    QCOMPARE(modeOf(target), mode_t(0444));

    // A link into a folder that belongs to someone else changes nothing there either.
    if (!m_rootOwned.isEmpty()) {
        const QString foreign = m_rootOwned + QStringLiteral("/data");
        const mode_t before = modeOf(foreign);
        const QString foreignLink = m_work + QStringLiteral("/foreign-link");
        QVERIFY(QFile::link(foreign, foreignLink));
        QVERIFY(!FileUtils::setReadOnlyFlag(foreignLink));
        QCOMPARE(modeOf(foreign), before);
        // Deleting the link needs write permission only on the work folder that holds it, not on
        // the folder it leads into.
        QVERIFY(FileUtils::remove(foreignLink));
        QVERIFY(QFileInfo::exists(foreign));
    }
    QVERIFY(FileUtils::remove(link));
    QVERIFY(QFileInfo::exists(target));
}

void UnprivilegedChecks::unreadableFile()
{
    const QString path = m_work + QStringLiteral("/secret.bin");
    writePlain(path, "secret");
    // With mode 0 even the owner cannot open the file, yet it is seen to exist. This is what
    // separates the Read error from the Missing one.
    setMode(path, 0);
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Read,
        [&] { FileUtils::readFileContent(path); },
        QStringLiteral("Cannot read from file %1.").arg(path),
        QString());
    // Deleting needs no access to the file's content, so an unreadable file can still be removed.
    QVERIFY(FileUtils::remove(path));
}

void UnprivilegedChecks::foreignFolder()
{
    if (m_rootOwned.isEmpty())
        QSKIP("no folder of another user");
    // The parent made this folder with mode 0755: this user may list and enter it but not create,
    // rename or delete anything in it. The refusals below rest on that.
    QVERIFY(!FileUtils::isDirectoryWritable(m_rootOwned));
    const QString source = m_work + QStringLiteral("/source.txt");
    writePlain(source, "s");
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Write,
        [&] { FileUtils::copy(source, m_rootOwned + QStringLiteral("/copy.txt")); },
        QStringLiteral("Could not copy to file."),
        m_rootOwned + QStringLiteral("/copy.txt"));
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Write,
        [&] { FileUtils::rename(m_rootOwned + QStringLiteral("/moved.txt"), source); },
        QStringLiteral("Could not rename file: "),
        m_rootOwned + QStringLiteral("/moved.txt"));
    // filePath names the folder that could not be created, not the path that was passed in.
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Write,
        [&] { FileUtils::createParentDirectoryIfNecessary(m_rootOwned + QStringLiteral("/new/x")); },
        QStringLiteral("Cannot create directory."),
        m_rootOwned + QStringLiteral("/new"));
    QVERIFY(!FileUtils::remove(m_rootOwned + QStringLiteral("/data")));
    QVERIFY(QFileInfo::exists(m_rootOwned + QStringLiteral("/data")));
    // The refused rename must not have cost the source file.
    QVERIFY(QFileInfo::exists(source));
}

void UnprivilegedChecks::fullDevice()
{
    // On Linux this device can be opened for writing, but writes to it fail with "no space left".
    // Other systems may lack it. The same call is made in writeToFullDeviceThrows, there with
    // whatever rights the test itself has.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full");
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Write,
        [&] { FileUtils::writeContentToFile(QByteArray(100000, 'x'), QStringLiteral("/dev/full")); },
        QStringLiteral("Cannot write to file /dev/full"),
        QString());
}

// QtTest calls the private slots in the order of their declaration. A slot whose name ends in
// _data fills the table for the function named before that suffix, which then runs once per row,
// with init before each run.
class tst_FileUtils : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void exceptionForms_data();
    void exceptionForms();
    void questions();
    void isDirectoryEmptyCountsWhatTheFiltersList();
    void entryList();
    void copy();
    void copyFailures();
    void renameKeepsReadOnly();
    void renameFailures();
    void renameNeverWritesThroughLinks_data();
    void renameNeverWritesThroughLinks();
    void renameAcrossVolumes();
    void resolvedPath_data();
    void resolvedPath();
    void readFileContent();
    void writeCreatesFolders();
    void writeNeverWritesThroughALinkAtThePath_data();
    void writeNeverWritesThroughALinkAtThePath();
    void writeFollowsOnlyLinksOfTrustedFolders_data();
    void writeFollowsOnlyLinksOfTrustedFolders();
    void writeFailureRemovesCreatedFolder();
    void writeToFullDeviceThrows();
    void writeRefusesWhatIsNoRegularFile_data();
    void writeRefusesWhatIsNoRegularFile();
    void removeFilesAndFolders();
    void removeRecursivelyNeverFollowsLinks();
    void removeRecursivelyAtAnyDepth();
    void isDirectoryWritableLeavesNothing();
    void killedWriterLeavesCompleteContent();
    void writerKilledMidWriteLeavesOldContent();
    void fullVolumeIsAWriteFailure();
    void modesAsUnprivilegedUser();

private:
    // Only joins the names and creates nothing, so it also serves for paths that must stay
    // missing. Needs the folder that init makes.
    QString path(const QString& relative) const { return m_dir->filePath(relative); }
    // Runs a class of checks in a child, in a mount namespace of its own with a volume of 1 MiB as its work
    // folder; skips where that cannot be done.
    void runChecksOnOwnVolume(const QString& checks);

    QScopedPointer<QTemporaryDir> m_dir;
};

void tst_FileUtils::init()
{
    // reset deletes the previous folder with its content once the new one exists, so neither a
    // test nor a data row sees files of an earlier one.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void tst_FileUtils::exceptionForms_data()
{
    // The rows hold the variant form instead of the exception, so the test has to rebuild the
    // object from it.
    QTest::addColumn<QVariant>("error");
    QTest::addColumn<QString>("typeName");

    const QString file = QStringLiteral("/games/a.pak");
    QTest::newRow("File") << Exceptions::IO::File(QStringLiteral("m"), nullptr, ZK_SITE, file).toVariant()
                          << "Exceptions::IO::File";
    QTest::newRow("Missing") << Exceptions::IO::File::Missing(QStringLiteral("m"), nullptr, ZK_SITE, file).toVariant()
                             << "Exceptions::IO::File::Missing";
    QTest::newRow("Read") << Exceptions::IO::File::Read(QStringLiteral("m"), nullptr, ZK_SITE, file).toVariant()
                          << "Exceptions::IO::File::Read";
    QTest::newRow("Write") << Exceptions::IO::File::Write(QStringLiteral("m"), nullptr, ZK_SITE, file).toVariant()
                           << "Exceptions::IO::File::Write";
}

void tst_FileUtils::exceptionForms()
{
    QFETCH(QVariant, error);
    QFETCH(QString, typeName);
    // fromVariant hands over a new object, which the scoped pointer deletes at the end of the row.
    // The null check must come before the first use.
    QScopedPointer<Exception> back(Exception::fromVariant(error));
    QVERIFY(back);
    QCOMPARE(back->typeName(), typeName);
    QVERIFY(back->inherits(Exceptions::IO::staticMetaObject));
    QVERIFY(back->inherits(Exceptions::IO::File::staticMetaObject));
    // A cast on the C++ type: a rebuilt object that merely carried the right type name in a
    // general Exception would fail here.
    auto* file = dynamic_cast<Exceptions::IO::File*>(back.data());
    QVERIFY(file);
    QCOMPARE(file->filePath(), QStringLiteral("/games/a.pak"));
    QCOMPARE(back->toVariantMap().value(QStringLiteral("file")).toString(), QStringLiteral("/games/a.pak"));
    QCOMPARE(back->toVariantMap().value(QStringLiteral("type")).toString(), typeName);
    QVERIFY(back->details().startsWith(QStringLiteral("file: /games/a.pak\nin ")));
    QVERIFY(back->toString(false).startsWith(typeName + QStringLiteral(": m\nfile: /games/a.pak\n")));
    // Thrown again from the copy, it is still caught as its own class.
    try {
        back->raise();
    } catch (const Exceptions::IO::File& caught) {
        // The handler takes the base class by reference, so typeName answers for the object
        // actually thrown. An object sliced to its base on the way would say Exceptions::IO::File
        // in the Missing, Read and Write rows.
        QCOMPARE(caught.typeName(), typeName);
    }
}

void tst_FileUtils::questions()
{
    writePlain(path("file.txt"), "12345");
    QVERIFY(QDir().mkpath(path("folder")));

    // An empty path is no folder; it must not be read as the current one.
    QVERIFY(!FileUtils::directoryExists(QString()));
    QVERIFY(FileUtils::directoryExists(path("folder")));
    QVERIFY(!FileUtils::directoryExists(path("file.txt")));
    QVERIFY(!FileUtils::directoryExists(path("missing")));

    QVERIFY(FileUtils::fileExists(path("file.txt")));
    QVERIFY(!FileUtils::fileExists(path("folder")));
    QVERIFY(!FileUtils::fileExists(path("missing")));
    QVERIFY(!FileUtils::fileExists(QString()));

    QVERIFY(FileUtils::isDirectory(path("folder")));
    QVERIFY(!FileUtils::isDirectory(path("file.txt")));
    QVERIFY(!FileUtils::isDirectory(path("missing")));

    QCOMPARE(FileUtils::fileSize(path("file.txt")), qint64(5));
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Missing,
        [&] { FileUtils::fileSize(path("missing")); },
        QStringLiteral("Cannot access file: "),
        path("missing"));

    QVERIFY(FileUtils::createDirectory(path("a/b/c")));
    // An existing folder counts as success for createDirectory, so the call can be repeated.
    QVERIFY(FileUtils::createDirectory(path("a/b/c")));
    // Here the result tells whether something was created: true for the first call, false for the
    // second. Only x/y is made, while the last part, file, is taken as the name of a file and left
    // alone.
    QVERIFY(FileUtils::createParentDirectoryIfNecessary(path("x/y/file")));
    QVERIFY(QFileInfo(path("x/y")).isDir());
    QVERIFY(!FileUtils::createParentDirectoryIfNecessary(path("x/y/file")));
    // A regular file cannot hold a folder, so this fails for root as well, whom a folder's mode
    // would not stop.
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Write,
        [&] { FileUtils::createParentDirectoryIfNecessary(path("file.txt/sub/x")); },
        QStringLiteral("Cannot create directory."),
        path("file.txt/sub"));

    // The read-only flag is the owner's write bit.
    setMode(path("file.txt"), 0644);
    // The answer comes from the mode and not from what the caller may do. That keeps these checks
    // valid when the test runs as root, who can write to a file of any mode.
    QVERIFY(!FileUtils::isReadOnly(path("file.txt")));
    QVERIFY(FileUtils::setReadOnlyFlag(path("file.txt")));
    QCOMPARE(modeOf(path("file.txt")), mode_t(0444));
    QVERIFY(FileUtils::isReadOnly(path("file.txt")));
    QVERIFY(FileUtils::setReadOnlyFlag(path("file.txt")));
    QVERIFY(FileUtils::removeReadOnlyFlag(path("file.txt")));
    // Only the owner's bit returns: 0444 with 0200 is 0644. Group and others do not gain write
    // permission.
    QCOMPARE(modeOf(path("file.txt")), mode_t(0644));
    QVERIFY(FileUtils::removeReadOnlyFlag(path("file.txt")));
    QVERIFY(!FileUtils::setReadOnlyFlag(path("missing")));
    QVERIFY(!FileUtils::removeReadOnlyFlag(path("missing")));
    QVERIFY(!FileUtils::isReadOnly(path("missing")));

    // A link is never read-only itself, and its target's mode is never changed through it.
    QVERIFY(QFile::link(path("file.txt"), path("link")));
    QVERIFY(!FileUtils::setReadOnlyFlag(path("link")));
    QCOMPARE(modeOf(path("file.txt")), mode_t(0644));
    QVERIFY(!FileUtils::isReadOnly(path("link")));
}

void tst_FileUtils::isDirectoryEmptyCountsWhatTheFiltersList()
{
    QVERIFY(QDir().mkpath(path("only-hidden")));
    writePlain(path("only-hidden/.hidden"), "h");
    QVERIFY(QDir().mkpath(path("with-folder/sub")));
    QVERIFY(QDir().mkpath(path("empty")));

    // A folder is empty here if the given filters list nothing, so one with only a dot file counts
    // as empty without QDir::Hidden. The entries "." and ".." must not count, although AllEntries
    // includes folders.
    QVERIFY(FileUtils::isDirectoryEmpty(QDir(path("only-hidden")), QDir::AllEntries));
    QVERIFY(!FileUtils::isDirectoryEmpty(QDir(path("only-hidden")), QDir::AllEntries | QDir::Hidden));
    QVERIFY(FileUtils::isDirectoryEmpty(QDir(path("with-folder")), QDir::Files));
    QVERIFY(!FileUtils::isDirectoryEmpty(QDir(path("with-folder")), QDir::AllEntries));
    QVERIFY(FileUtils::isDirectoryEmpty(QDir(path("empty")), QDir::AllEntries | QDir::Hidden | QDir::System));
    // A missing path lists nothing and is still not called empty, and neither is a plain file
    // below: a true answer implies an existing folder.
    QVERIFY(!FileUtils::isDirectoryEmpty(QDir(path("missing")), QDir::AllEntries));
    writePlain(path("plain"), "p");
    QVERIFY(!FileUtils::isDirectoryEmpty(QDir(path("plain")), QDir::AllEntries));
}

void tst_FileUtils::entryList()
{
    QVERIFY(QDir().mkpath(path("list/sub")));
    writePlain(path("list/b.pak"), "bb");
    writePlain(path("list/a.pak"), "a");
    writePlain(path("list/c.txt"), "ccc");
    QCOMPARE(FileUtils::entryList(path("list"), QStringLiteral("*.pak"), QDir::Name, QDir::Files),
        QStringList({ "a.pak", "b.pak" }));
    // A null name filter lets each name through. QDir::Size puts the largest first: c.txt has 3
    // bytes, b.pak 2 and a.pak 1.
    QCOMPARE(FileUtils::entryList(path("list"), QString(), QDir::Size, QDir::Files),
        QStringList({ "c.txt", "b.pak", "a.pak" }));
    QCOMPARE(FileUtils::entryList(path("list"), QString(), QDir::Name, QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList({ "sub" }));
}

void tst_FileUtils::copy()
{
    writePlain(path("source.bin"), "content");
    // The source comes first and the target second, the reverse of rename. Neither new nor
    // new/folder exists yet, so copy has to create both.
    FileUtils::copy(path("source.bin"), path("new/folder/copy.bin"));
    QCOMPARE(readAll(path("new/folder/copy.bin")), QByteArray("content"));
    QCOMPARE(readAll(path("source.bin")), QByteArray("content"));
}

void tst_FileUtils::copyFailures()
{
    writePlain(path("source.bin"), "content");
    writePlain(path("existing.bin"), "existing");
    QVERIFY(QDir().mkpath(path("folder")));
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Missing,
        [&] { FileUtils::copy(path("missing"), path("x")); },
        QStringLiteral("Cannot copy missing file."),
        path("missing"));
    // Only a file can be copied, so a folder is reported like a missing source, and filePath names
    // the source.
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Missing,
        [&] { FileUtils::copy(path("folder"), path("x")); },
        QStringLiteral("Cannot copy missing file."),
        path("folder"));
    // An existing target is never overwritten. The error now names the target, as the source is in
    // order.
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Write,
        [&] { FileUtils::copy(path("source.bin"), path("existing.bin")); },
        QStringLiteral("Could not copy to file."),
        path("existing.bin"));
    QCOMPARE(readAll(path("existing.bin")), QByteArray("existing"));
    // The target's parent is a regular file, so the failure comes from preparing the folder and
    // not from copying. Hence the other message, and a path that names the parent.
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Write,
        [&] { FileUtils::copy(path("source.bin"), path("existing.bin/below")); },
        QStringLiteral("Cannot create directory."),
        path("existing.bin"));
}

void tst_FileUtils::renameKeepsReadOnly()
{
    writePlain(path("old.bin"), "data");
    setMode(path("old.bin"), 0444);
    // A rename changes folder entries and leaves the inode alone, so the mode has to arrive
    // unchanged.
    FileUtils::rename(path("new.bin"), path("old.bin"));
    QVERIFY(!QFileInfo::exists(path("old.bin")));
    QCOMPARE(readAll(path("new.bin")), QByteArray("data"));
    QCOMPARE(modeOf(path("new.bin")), mode_t(0444));

    writePlain(path("plain.bin"), "plain");
    // A mode unlike the usual 0644 of a new file, so that a move by copying that forgot the mode
    // would be noticed.
    setMode(path("plain.bin"), 0640);
    FileUtils::rename(path("plain2.bin"), path("plain.bin"));
    QCOMPARE(modeOf(path("plain2.bin")), mode_t(0640));
}

void tst_FileUtils::renameFailures()
{
    writePlain(path("current.bin"), "current");
    writePlain(path("taken.bin"), "taken");
    setMode(path("current.bin"), 0444);
    // Both paths are unusable as a rename, but the missing source is what gets reported, with its
    // own path and not the new name.
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Missing,
        [&] { FileUtils::rename(path("x"), path("missing")); },
        QStringLiteral("Cannot access file: "),
        path("missing"));
    // The system's plain rename silently replaces an existing file. The refusal is therefore a
    // rule that FileUtils::rename has to add, and the error names the occupied target.
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Write,
        [&] { FileUtils::rename(path("taken.bin"), path("current.bin")); },
        QStringLiteral("Could not rename file: "),
        path("taken.bin"));
    // Nothing changed: both files as they were, the read-only one still read-only.
    QCOMPARE(readAll(path("taken.bin")), QByteArray("taken"));
    QCOMPARE(readAll(path("current.bin")), QByteArray("current"));
    QCOMPARE(modeOf(path("current.bin")), mode_t(0444));
}

void tst_FileUtils::renameNeverWritesThroughLinks_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::newRow("dangling link") << true;
    QTest::newRow("link to a file") << false;
}

void tst_FileUtils::renameNeverWritesThroughLinks()
{
    QFETCH(bool, dangling);
    // Both folders lie on one volume here. CrossVolumeChecks::neverOverAnything runs the same
    // helper where the file has to change volumes.
    QVERIFY(QDir().mkpath(path("here")));
    QVERIFY(QDir().mkpath(path("there")));
    checkRenameOntoLink(path("here"), path("there"), dangling);
}

void tst_FileUtils::renameAcrossVolumes()
{
    // The system's rename fails between two file systems, so a move there has to copy the content
    // and then remove the source. CrossVolumeChecks examines that way.
    runChecksOnOwnVolume(QStringLiteral("cross-volume-checks"));
}

void tst_FileUtils::resolvedPath_data()
{
    // Paths below the test's folder, which holds the folders a/b/c and the links to-c -> a/b/c,
    // abs-b -> <folder>/a/b, dangling -> /zk-not-there/d, loop -> loop. An expectation starting with "/" is
    // absolute, "." is the folder itself, a null one means that the path cannot be resolved.
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("relative");
    struct Case
    {
        const char* name;
        const char* given;
        const char* expected;
        bool relative;
    };
    // A link is followed before the ".." after it is applied. to-c/../x becomes a/b/c, then a/b,
    // then a/b/x; shortening the text alone would give x. to-c/./../../y goes from a/b/c up to a
    // and ends as a/y. Below a missing folder there is nothing to follow, so missing/../to-c/x
    // first returns to the start and then takes the link, giving a/b/c/x.
    const Case cases[] = {
        { "existing folder", "a/b/c", "a/b/c", false },
        { "trailing separator and dots", "a/./b//c/", "a/b/c", false },
        { ".. after a link", "to-c/../x", "a/b/x", false },
        { "several .. after a link", "to-c/./../../y", "a/y", false },
        { "absolute link, then a missing folder", "abs-b/c/new/../z", "a/b/c/z", false },
        { ".. after missing folders", "missing/deeper/../../a/b", "a/b", false },
        { "a link after .. of a missing folder", "missing/../to-c/x", "a/b/c/x", false },
        { "dangling link", "dangling/x", "/zk-not-there/d/x", false },
        { "back to the folder", "a/b/c/../../..", ".", false },
        { "links in a loop", "loop/x", nullptr, false },
        { "relative to the current folder", "to-c/../x", "a/b/x", true },
        { "root", "/", "/", false },
        { ".. of the root", "/../..", "/", false },
    };
    for (const Case& row : cases) {
        // A nullptr expectation has to be turned into a null string explicitly; it is what marks
        // the path in a loop as impossible to resolve.
        QTest::newRow(row.name) << QString::fromLatin1(row.given)
                                << (row.expected ? QString::fromLatin1(row.expected) : QString()) << row.relative;
    }
}

void tst_FileUtils::resolvedPath()
{
    QFETCH(QString, given);
    QFETCH(QString, expected);
    QFETCH(bool, relative);
    // The temporary folder may itself be reached through a link. Its canonical form is needed,
    // because resolvedPath would resolve that link too and the expected text would no longer
    // match.
    const QString base = QFileInfo(m_dir->path()).canonicalFilePath();
    QVERIFY(QDir().mkpath(base + QStringLiteral("/a/b/c")));
    // A relative link target counts from the folder that holds the link, not from the current
    // folder of the process.
    QVERIFY(QFile::link(QStringLiteral("a/b/c"), base + QStringLiteral("/to-c")));
    QVERIFY(QFile::link(base + QStringLiteral("/a/b"), base + QStringLiteral("/abs-b")));
    QVERIFY(QFile::link(QStringLiteral("/zk-not-there/d"), base + QStringLiteral("/dangling")));
    QVERIFY(QFile::link(QStringLiteral("loop"), base + QStringLiteral("/loop")));

    QString input = given;
    // The current folder belongs to the whole process. The other rows do not depend on it, since
    // their input is made absolute with base or already starts with a slash.
    if (relative)
        QVERIFY(QDir::setCurrent(base));
    else if (!given.startsWith(QLatin1Char('/')))
        input = base + QLatin1Char('/') + given;
    // Turns the table's short form into a full path: "." becomes base and a/y becomes base/a/y,
    // while /zk-not-there/d/x and a null expectation stay as they are.
    QString wanted = expected;
    if (expected == QLatin1String("."))
        wanted = base;
    else if (!expected.isNull() && !expected.startsWith(QLatin1Char('/')))
        wanted = base + QLatin1Char('/') + expected;
    QCOMPARE(FileUtils::resolvedPath(input), wanted);
}

void tst_FileUtils::readFileContent()
{
    // The length is given because the content starts with a zero byte, at which a plain C string
    // would end. It counts that byte, the byte 0x01 and the six letters: 1 + 1 + 6 = 8.
    writePlain(path("data.bin"), QByteArray("\0\x01zerkan", 8));
    QCOMPARE(FileUtils::readFileContent(path("data.bin")), QByteArray("\0\x01zerkan", 8));
    writePlain(path("empty.bin"), QByteArray());
    // An empty file is a valid result and throws nothing, so callers can tell it from a missing
    // one.
    QCOMPARE(FileUtils::readFileContent(path("empty.bin")), QByteArray());
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Missing,
        [&] { FileUtils::readFileContent(path("missing")); },
        QStringLiteral("Cannot read data from nonexisting file %1.").arg(path("missing")),
        QString());
    QVERIFY(QDir().mkpath(path("folder")));
    // A folder exists but is no file to read from, so it is reported as Missing and not as a Read
    // error.
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Missing,
        [&] { FileUtils::readFileContent(path("folder")); },
        QStringLiteral("Cannot read data from nonexisting file %1.").arg(path("folder")),
        QString());
}

void tst_FileUtils::writeCreatesFolders()
{
    FileUtils::writeContentToFile("first", path("new/folder/file.txt"));
    QCOMPARE(readAll(path("new/folder/file.txt")), QByteArray("first"));
    setMode(path("new/folder/file.txt"), 0640);
    FileUtils::writeContentToFile("second, longer", path("new/folder/file.txt"));
    QCOMPARE(readAll(path("new/folder/file.txt")), QByteArray("second, longer"));
    // The content is replaced through a temporary file that is renamed over the target, so the old
    // mode has to be carried over to the new file. Otherwise the 0640 set above would be lost.
    QCOMPARE(modeOf(path("new/folder/file.txt")), mode_t(0640));
    FileUtils::writeContentToFile(QByteArray(), path("new/folder/file.txt"));
    // Checks the size, because readAll would return an empty array for a vanished file too.
    QCOMPARE(QFileInfo(path("new/folder/file.txt")).size(), qint64(0));
    // Three writes went through this folder, and no temporary file may remain from them.
    QCOMPARE(treeOf(path("new")), QStringList({ "folder", "folder/file.txt" }));
}

void tst_FileUtils::writeNeverWritesThroughALinkAtThePath_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::newRow("link to a file") << false;
    QTest::newRow("dangling link") << true;
}

void tst_FileUtils::writeNeverWritesThroughALinkAtThePath()
{
    QFETCH(bool, dangling);
    // The file a link in the folder leads to may lie anywhere: a folder's content must stay in the folder.
    QVERIFY(QDir().mkpath(path("elsewhere")));
    const QString behind = path("elsewhere/target.txt");
    if (!dangling)
        writePlain(behind, "target");
    QVERIFY(QDir().mkpath(path("storage")));
    const QString link = path("storage/link.txt");
    QVERIFY(QFile::link(behind, link));
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Write,
        [&] { FileUtils::writeContentToFile("through link", link); },
        QStringLiteral("Cannot write to file %1").arg(link),
        QString());
    // Renaming a finished temporary file over the path would not touch the file behind the link
    // but would replace the link itself with a regular file. The write must be refused instead.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo::exists(behind), !dangling);
    if (!dangling)
        QCOMPARE(readAll(behind), QByteArray("target"));
    QCOMPARE(treeOf(path("storage")), QStringList({ "link.txt" }));
}

void tst_FileUtils::writeFollowsOnlyLinksOfTrustedFolders_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<bool>("followed");

    // What decides is who could have put the link there. In a folder of mode 0777 that is anyone.
    // The sticky bit lets only the owner of an entry, the owner of the folder or root rename or
    // delete it, so there the owner of the link tells who laid it.
    QTest::newRow("own folder") << "own" << true;
    QTest::newRow("folder anyone may write") << "open" << false;
    QTest::newRow("sticky folder anyone may write") << "sticky" << true;
    QTest::newRow("folder of another user") << "user" << false;
    QTest::newRow("link of another user in a sticky folder") << "sticky-user" << false;
}

void tst_FileUtils::writeFollowsOnlyLinksOfTrustedFolders()
{
    QFETCH(QString, holder);
    QFETCH(bool, followed);
    // The holder is matched by its parts. "sticky-user" starts with "sticky" and ends with "user":
    // the caller's folder gets mode 01777 and only the link goes to the other user. Plain "user"
    // gives away both the folder and the link.
    const bool otherUser = holder.endsWith(QLatin1String("user"));
    if (otherUser && (::geteuid() != 0 || UnprivilegedUser::userId() < 0))
        QSKIP("only root can make a folder or link of another user");

    // The link "games" in the folder leads to another folder; the file goes through it only when nobody but the
    // caller (or root) can have laid the link.
    QVERIFY(QDir().mkpath(path("real")));
    const QString folder = path("holder");
    QVERIFY(QDir().mkpath(folder));
    const QString link = folder + QStringLiteral("/games");
    QVERIFY(QFile::link(path("real"), link));
    if (holder == QLatin1String("open"))
        setMode(folder, 0777);
    if (holder.startsWith(QLatin1String("sticky")))
        setMode(folder, 01777);
    if (holder == QLatin1String("user"))
        QVERIFY(UnprivilegedUser::give(folder));
    if (otherUser) {
        // lchown changes the owner of the link itself. chown would follow it and give away the
        // folder it leads to, and the row would then test something else.
        QCOMPARE(::lchown(QFile::encodeName(link).constData(),
                     uid_t(UnprivilegedUser::userId()),
                     gid_t(UnprivilegedUser::groupId())),
            0);
    }

    const QString target = link + QStringLiteral("/data/settings.ini");
    if (followed) {
        FileUtils::writeContentToFile("written", target);
        // The missing data folder is created behind the link as well, so following it covers
        // folders and file alike.
        QCOMPARE(readAll(path("real/data/settings.ini")), QByteArray("written"));
        return;
    }
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Write,
        [&] { FileUtils::writeContentToFile("written", target); },
        QStringLiteral("Cannot write to file %1").arg(target),
        QString());
    // Not even the data folder may be left behind the link after a refusal.
    QCOMPARE(treeOf(path("real")), QStringList());
}

void tst_FileUtils::writeFailureRemovesCreatedFolder()
{
    // The folder can be created, the file in it cannot (its name is longer than any file system allows).
    const QString target = path("created/") + QString(300, QLatin1Char('n'));
    // The name has 300 characters where common file systems allow 255 bytes, so the write fails
    // only once its folder is there. The call must then take back the folder it made.
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Write,
        [&] { FileUtils::writeContentToFile("x", target); },
        QStringLiteral("Cannot write to file %1").arg(target),
        QString());
    QVERIFY(!QFileInfo::exists(path("created")));

    // A folder that existed before stays.
    QVERIFY(QDir().mkpath(path("existing")));
    const QString other = path("existing/") + QString(300, QLatin1Char('n'));
    // This macro looks only at the class and accepts derived ones too; message and path were
    // checked above.
    QVERIFY_EXCEPTION_THROWN(FileUtils::writeContentToFile("x", other), Exceptions::IO::File::Write);
    QVERIFY(QFileInfo(path("existing")).isDir());

    // A folder in the way of the file.
    QVERIFY(QDir().mkpath(path("is-a-folder")));
    QVERIFY_EXCEPTION_THROWN(FileUtils::writeContentToFile("x", path("is-a-folder")), Exceptions::IO::File::Write);
    QVERIFY(QFileInfo(path("is-a-folder")).isDir());
}

void tst_FileUtils::writeToFullDeviceThrows()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full");
    const QFileInfo before(QStringLiteral("/dev/full"));
    ZK_VERIFY_THROWS_IO(
        Exceptions::IO::File::Write,
        [&] { FileUtils::writeContentToFile(QByteArray(100000, 'x'), QStringLiteral("/dev/full")); },
        QStringLiteral("Cannot write to file /dev/full"),
        QString());
    // The device is refused, never replaced.
    struct stat status = {};
    // A write that renames a temporary file over its target could, when run as root, turn the
    // device node into a regular file. S_ISCHR shows that it is still a character device.
    QCOMPARE(::stat("/dev/full", &status), 0);
    QVERIFY(S_ISCHR(status.st_mode));
}

void tst_FileUtils::writeRefusesWhatIsNoRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("pipe without a reader") << "pipe";
    QTest::newRow("link to a pipe") << "link";
    QTest::newRow("device") << "device";
}

void tst_FileUtils::writeRefusesWhatIsNoRegularFile()
{
    QFETCH(QString, kind);
    const QString pipe = path("pipe");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    QString target = pipe;
    // The pipe is made in each row, but the write aims at it directly, at a link to it, or at
    // /dev/null.
    if (kind == QLatin1String("link")) {
        target = path("link");
        QVERIFY(QFile::link(pipe, target));
    } else if (kind == QLatin1String("device")) {
        target = QStringLiteral("/dev/null");
    }
    // The write runs in a child: a writer that opens the pipe waits for a reader for ever, and the test ends it.
    ChildProcess::Options options = showingErrors();
    options.timeoutMs = 30000;
    const ChildProcess::Result child = ChildProcess::run(QStringLiteral("write-once"), { target }, options);
    // Without a reader, opening a pipe for writing blocks. A child that does so exceeds its 30
    // seconds, and finished is then false.
    QVERIFY2(child.finished, "the write blocked");
    // writeOnce prints the class and the message of the exception, or "written" if the write went
    // through. Since it returns 0 either way, the text is what decides.
    QCOMPARE(QString::fromUtf8(child.standardOutput).trimmed(),
        QStringLiteral("Exceptions::IO::File::Write: Cannot write to file %1").arg(target));
    struct stat status = {};
    // lstat looks at the name itself: it must still be a pipe, not a regular file put in its
    // place.
    QCOMPARE(::lstat(QFile::encodeName(pipe).constData(), &status), 0);
    QVERIFY(S_ISFIFO(status.st_mode));
    QCOMPARE(::lstat("/dev/null", &status), 0);
    QVERIFY(S_ISCHR(status.st_mode));
}

void tst_FileUtils::removeFilesAndFolders()
{
    writePlain(path("file.bin"), "f");
    setMode(path("file.bin"), 0444);
    QVERIFY(FileUtils::remove(path("file.bin")));
    QVERIFY(!QFileInfo::exists(path("file.bin")));
    QVERIFY(FileUtils::remove(path("missing")));

    QVERIFY(QDir().mkpath(path("empty")));
    setMode(path("empty"), 0555);
    QVERIFY(FileUtils::removeDirectory(path("empty")));
    QVERIFY(!QFileInfo::exists(path("empty")));
    QVERIFY(FileUtils::removeDirectory(path("missing")));
    QVERIFY(QDir().mkpath(path("full/sub")));
    // removeDirectory takes empty folders only. A refusal has to leave the content alone, which
    // the next check shows.
    QVERIFY(!FileUtils::removeDirectory(path("full")));
    QVERIFY(QFileInfo(path("full/sub")).isDir());

    QVERIFY(!FileUtils::removeRecursively(path("missing")));
    writePlain(path("plain"), "p");
    // A plain file is not removed by removeRecursively, in contrast to a link at the path, which
    // is.
    QVERIFY(!FileUtils::removeRecursively(path("plain")));
    QVERIFY(QFileInfo::exists(path("plain")));

    QVERIFY(QDir().mkpath(path("tree/a/b/c")));
    writePlain(path("tree/a/b/c/deep.bin"), "d");
    // A dot file that the removal overlooked would keep its folder from becoming empty, and the
    // whole call would fail.
    writePlain(path("tree/a/.hidden"), "h");
    writePlain(path("tree/readonly.bin"), "r");
    setMode(path("tree/readonly.bin"), 0444);
    setMode(path("tree/a/b"), 0555);
    setMode(path("tree"), 0555);
    QVERIFY(FileUtils::removeRecursively(path("tree")));
    QVERIFY(!QFileInfo::exists(path("tree")));
}

void tst_FileUtils::removeRecursivelyNeverFollowsLinks()
{
    QVERIFY(QDir().mkpath(path("outside/keep")));
    writePlain(path("outside/keep/precious.txt"), "precious");
    writePlain(path("outside/file.txt"), "file");
    QVERIFY(QDir().mkpath(path("game/data")));
    // Three kinds of link lie in the tree: to a folder, to a file and to nothing. Each has to be
    // deleted as an entry. Descending into folder-link would empty the outside folder.
    QVERIFY(QFile::link(path("outside"), path("game/data/folder-link")));
    QVERIFY(QFile::link(path("outside/file.txt"), path("game/file-link")));
    QVERIFY(QFile::link(path("nowhere"), path("game/dangling")));

    QVERIFY(FileUtils::removeRecursively(path("game")));
    QVERIFY(!QFileInfo::exists(path("game")));
    QCOMPARE(treeOf(path("outside")), QStringList({ "file.txt", "keep", "keep/precious.txt" }));

    // A link at the path itself goes as a link.
    QVERIFY(QFile::link(path("outside"), path("top-link")));
    QVERIFY(FileUtils::removeRecursively(path("top-link")));
    // exists follows links and would say nothing of use about a link whose target is still there,
    // so the link itself is asked for.
    QVERIFY(!QFileInfo(path("top-link")).isSymLink());
    QCOMPARE(treeOf(path("outside")), QStringList({ "file.txt", "keep", "keep/precious.txt" }));
    QVERIFY(QFile::link(path("outside"), path("top-link")));
    // With a trailing slash the system takes the path as the folder behind the link.
    // removeDirectory has to drop the link all the same and leave that folder with its content.
    QVERIFY(FileUtils::removeDirectory(path("top-link/")));
    QCOMPARE(treeOf(path("outside")), QStringList({ "file.txt", "keep", "keep/precious.txt" }));
    QVERIFY(QFile::link(path("outside/file.txt"), path("file-link")));
    QVERIFY(FileUtils::remove(path("file-link")));
    QCOMPARE(readAll(path("outside/file.txt")), QByteArray("file"));
}

void tst_FileUtils::removeRecursivelyAtAnyDepth()
{
    // Deeper than this process may open files: made one folder at a time below the last, since its path is
    // longer than the kernel takes in one piece.
    constexpr int depth = 600;
    struct rlimit limit = {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const struct rlimit before = limit;
    QVERIFY(QDir().mkpath(path("deep")));
    int fd = ::open(QFile::encodeName(path("deep")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // Holds only the folder of the current level open: the next one is opened before the last is
    // closed. Each of the 600 levels gets a folder d and a read-only file f.
    for (int level = 0; level < depth && fd >= 0; ++level) {
        QCOMPARE(::mkdirat(fd, "d", 0755), 0);
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
        QVERIFY(file >= 0);
        ::close(file);
        // Adds a link to the root folder at the levels 0, 7, 14 and so on up to 595, 86 in all. A
        // removal that followed one would leave the tree.
        if (level % 7 == 0)
            QCOMPARE(::symlinkat("/", fd, "to-root"), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    QVERIFY(fd >= 0);
    ::close(fd);

    // With 200 descriptors, a removal that keeps one folder open per level runs out long before
    // level 600. Only the soft limit is lowered, so the process may raise it again.
    limit.rlim_cur = 200;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // The result is kept and checked only after the limit has been restored. A failing QVERIFY
    // returns at once, and the remaining tests would then run with 200 descriptors.
    const bool removed = FileUtils::removeRecursively(path("deep"));
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &before), 0);
    QVERIFY(removed);
    QVERIFY(!QFileInfo::exists(path("deep")));
}

void tst_FileUtils::isDirectoryWritableLeavesNothing()
{
    QVERIFY(QDir().mkpath(path("folder")));
    QVERIFY(FileUtils::isDirectoryWritable(path("folder")));
    // However the function finds out whether it can write, no probe file may remain in the folder.
    QCOMPARE(treeOf(path("folder")), QStringList());
    // A missing folder is not writable, and asking must not create it.
    QVERIFY(!FileUtils::isDirectoryWritable(path("missing")));
    QVERIFY(!QFileInfo::exists(path("missing")));
}

void tst_FileUtils::killedWriterLeavesCompleteContent()
{
    // A child replaces the file's content over and over, alternating two contents of 8 MiB; it is killed at
    // different moments, most of which fall into a write. The file must always hold one whole content.
    constexpr int size = 8 * 1024 * 1024;
    const QString target = path("settings.bin");
    for (const int delay : { 50, 130, 270 }) {
        const auto child
            = ChildProcess::start(QStringLiteral("write-loop"), { target, QString::number(size) }, showingErrors());
        QByteArray written;
        // Collects the output while the waits below run the event loop. The child writes one line
        // per finished round, so the number of line breaks tells how many contents were completed.
        QObject::connect(
            child.get(), &QProcess::readyReadStandardOutput, [&] { written += child->readAllStandardOutput(); });
        // Two contents are complete before the kill, however slowly a loaded machine lets the child write.
        QTRY_VERIFY_WITH_TIMEOUT(written.count('\n') >= 2 || child->state() == QProcess::NotRunning, 30000);
        QTest::qWait(delay);
        // A process id of 0 would send the signal to the whole process group, the test's too.
        QVERIFY2(child->state() == QProcess::Running, "the writer ended by itself");
        ::kill(pid_t(child->processId()), SIGKILL);
        // The file may be examined only after the child has ended, as a running one could still
        // replace it. Output left in the pipe is read afterwards too.
        QVERIFY(ChildProcess::waitForEnd(*child, 30000));
        written += child->readAllStandardOutput();
        QVERIFY2(written.count('\n') >= 2, "the child wrote while the test waited");

        const QByteArray content = readAll(target);
        QCOMPARE(content.size(), size);
        const char first = content.at(0);
        QVERIFY(first == 'a' || first == 'b');
        // The two contents consist of a single letter each. If the first byte's letter does not
        // occur 8388608 times, the file mixes both contents.
        QVERIFY2(content.count(first) == size, "the file holds parts of two contents");
        // An unfinished content is never given a name in the folder. Qt names the finished temporary file just
        // before renaming it over the target, so a kill between the two leaves one whole copy beside it.
        const QStringList files = treeOf(m_dir->path());
        QVERIFY2(files.contains("settings.bin") && files.size() <= 2, qPrintable(files.join(' ')));
        // A leftover copy must be whole as well. It is then deleted so that the next delay starts
        // with settings.bin alone; otherwise leftovers would add up and break the limit of two
        // files.
        for (const QString& name : files) {
            const QByteArray left = readAll(path(name));
            QCOMPARE(left.size(), size);
            QVERIFY2(left.count(left.at(0)) == size, qPrintable(name + " holds parts of two contents"));
            if (name != "settings.bin")
                QFile::remove(path(name));
        }
    }
}

void tst_FileUtils::writerKilledMidWriteLeavesOldContent()
{
    // The child may write files up to 1 MiB only; the kernel kills it (SIGXFSZ) in the middle of writing
    // 4 MiB. The file keeps its old content.
    const QString target = path("state.bin");
    writePlain(target, "old content");
    const ChildProcess::Result child = ChildProcess::run(
        QStringLiteral("write-limited"), { target, QString::number(4 * 1024 * 1024) }, showingErrors());
    QVERIFY2(child.finished, child.report().constData());
    // Shows that a signal ended the child. A normal exit would mean that the limit did not take
    // effect and the old content below proved nothing. The signal leaves the child no chance to
    // clean up, so the content cannot owe its survival to that.
    QCOMPARE(child.exitStatus, QProcess::CrashExit);
    QCOMPARE(readAll(target), QByteArray("old content"));
}

void tst_FileUtils::runChecksOnOwnVolume(const QString& checks)
{
    const QString missing = ChildProcess::whyNoMountNamespace();
    // QSKIP and the checks below return from this helper only, so the tests that call it do
    // nothing afterwards.
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    // The volume is mounted on this folder inside the child's namespace only. For the test itself
    // it stays an ordinary folder, while the folder "here" lies on the test's volume for both.
    const QString mountPoint = path("volume");
    const QString otherVolume = path("here");
    QVERIFY(QDir().mkpath(mountPoint));
    QVERIFY(QDir().mkpath(otherVolume));
    ChildProcess::Options options;
    options.wrapper = ChildProcess::inOwnMountNamespace();
    options.channels = QProcess::MergedChannels;
    options.environment.insert(QString::fromLatin1(workDirVariable), mountPoint);
    options.environment.insert(QString::fromLatin1(otherVolumeVariable), otherVolume);
    const ChildProcess::Result child = ChildProcess::run(checks, {}, options);
    // The child ends with this code when it cannot mount its volume. That is a limit of the
    // machine and leads to a skip, while other failures of the child fail the test.
    if (child.finished && child.exitCode == ChildProcess::cannotSetUp)
        QSKIP("tmpfs cannot be mounted here");
    QVERIFY2(child.succeeded(), child.report().constData());
}

void tst_FileUtils::fullVolumeIsAWriteFailure()
{
    runChecksOnOwnVolume(QStringLiteral("full-volume-checks"));
}

void tst_FileUtils::modesAsUnprivilegedUser()
{
    // ZK_TEST_ROOT can place the work folder elsewhere; without it the folder lies in the test's
    // own temporary folder.
    const QString workDir = QStringLiteral("%1/unprivileged").arg(qEnvironmentVariable("ZK_TEST_ROOT", m_dir->path()));
    const QString rootOwned = path("root-owned");
    QVERIFY(QDir().mkpath(workDir));
    ChildProcess::Options options;
    options.channels = QProcess::MergedChannels;
    // Any user but root can run the checks as they are, though without a folder of another user.
    // Root has to hand the work folder over and start the child through a wrapper.
    if (::geteuid() == 0) {
        const QString missing = UnprivilegedUser::whyCannotRun(QCoreApplication::applicationFilePath());
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY(UnprivilegedUser::give(workDir));
        // The child must reach the work folder and the folder of root's.
        for (QString folder = workDir; folder != QStringLiteral("/"); folder = QFileInfo(folder).path()) {
            // Adds read and search permission for others: a temporary folder of mode 0700 becomes
            // 0705. Folders of other owners on the way up are left as they are.
            if (QFileInfo(folder).ownerId() == 0)
                ::chmod(QFile::encodeName(folder).constData(), modeOf(folder) | 0005);
        }
        QVERIFY(QDir().mkpath(rootOwned));
        // Set explicitly because the umask shapes the mode of a new folder. The child must be able
        // to look into it but not to write, which is what foreignFolder relies on.
        setMode(rootOwned, 0755);
        writePlain(rootOwned + QStringLiteral("/data"), "root's");
        setMode(rootOwned + QStringLiteral("/data"), 0644);
        for (QString folder = rootOwned; folder != QStringLiteral("/"); folder = QFileInfo(folder).path())
            ::chmod(QFile::encodeName(folder).constData(), modeOf(folder) | 0005);
        options.wrapper = UnprivilegedUser::wrapper();
        options.environment.insert(QString::fromLatin1(rootOwnedVariable), rootOwned);
    }
    options.environment.insert(QString::fromLatin1(workDirVariable), workDir);
    // Temporary files and anything kept in the home folder have to go where the child's user may
    // write.
    options.environment.insert(QStringLiteral("TMPDIR"), workDir);
    options.environment.insert(QStringLiteral("HOME"), workDir);
    const ChildProcess::Result child = ChildProcess::run(QStringLiteral("unprivileged-checks"), {}, options);
    QVERIFY2(child.succeeded(), child.report().constData());
    // Only root can give the child a folder of another user; then every check runs.
    if (::geteuid() == 0)
        QVERIFY2(!child.standardOutput.contains("SKIP"), child.standardOutput.constData());
}

// Runs inside a mount namespace on a volume of 1 MiB.
class FullVolumeChecks : public QObject
{
    Q_OBJECT
private slots:
    void writeThatDoesNotFitFails()
    {
        const QString target = qEnvironmentVariable(workDirVariable) + QStringLiteral("/state.bin");
        writePlain(target, "old content");
        // 4 MiB cannot fit on the volume of 1 MiB, so the write fails partway. The old content
        // must not have been touched by then.
        ZK_VERIFY_THROWS_IO(
            Exceptions::IO::File::Write,
            [&] { FileUtils::writeContentToFile(QByteArray(4 * 1024 * 1024, 'n'), target); },
            QStringLiteral("Cannot write to file %1").arg(target),
            QString());
        QCOMPARE(readAll(target), QByteArray("old content"));
        // What did not fit is gone again: the volume has room for a content that fits.
        QCOMPARE(treeOf(qEnvironmentVariable(workDirVariable)), QStringList({ "state.bin" }));
        // Old and new content exist side by side while the file is replaced: 11 bytes and 512 KiB
        // fit into 1 MiB. Remains of the failed write would have kept that room occupied.
        FileUtils::writeContentToFile(QByteArray(512 * 1024, 'f'), target);
        QCOMPARE(readAll(target), QByteArray(512 * 1024, 'f'));
    }
};

// Runs inside a mount namespace: the work folder is a volume of its own, the other folder lies on the test's.
class CrossVolumeChecks : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // A pair of fresh folders per case.
        QString name = QString::fromLatin1(QTest::currentTestFunction());
        // Functions without a table have no data tag. With one, the row "link to a file" of
        // neverOverAnything gives the folder name neverOverAnything-link-to-a-file.
        if (QTest::currentDataTag())
            name += QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag());
        name.replace(QLatin1Char(' '), QLatin1Char('-'));
        m_there = qEnvironmentVariable(workDirVariable) + QLatin1Char('/') + name;
        m_here = qEnvironmentVariable(otherVolumeVariable) + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(m_there));
        QVERIFY(QDir().mkpath(m_here));
        struct stat here = {};
        struct stat there = {};
        QCOMPARE(::stat(QFile::encodeName(m_here).constData(), &here), 0);
        QCOMPARE(::stat(QFile::encodeName(m_there).constData(), &there), 0);
        // Different device numbers prove that the move crosses volumes. On a single one the
        // system's rename would do the work, and the copying would go unchecked.
        QVERIFY(here.st_dev != there.st_dev);
    }

    void fileMovesWhole()
    {
        const QString source = m_here + QStringLiteral("/state.bin");
        const QString target = m_there + QStringLiteral("/state.bin");
        writePlain(source, "content");
        setMode(source, 0444);
        // A fixed time far in the past, in seconds since the epoch, for both access and
        // modification. A copy that did not carry the time over would show the present one.
        const struct timespec past[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
        // Comes after the content is written, since writing would set the modification time anew.
        // The owner may set explicit times even on a file of mode 0444.
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), past, AT_SYMLINK_NOFOLLOW), 0);

        FileUtils::rename(target, source);
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(readAll(target), QByteArray("content"));
        QCOMPARE(modeOf(target), mode_t(0444));
        QCOMPARE(QFileInfo(target).lastModified().toSecsSinceEpoch(), qint64(1000000000));
        QCOMPARE(treeOf(m_there), QStringList({ "state.bin" }));
        // A move must delete the read-only source as well and leave no temporary file on either
        // side.
        QCOMPARE(treeOf(m_here), QStringList());
    }

    void neverOverAnything_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("link to a file") << "link";
        QTest::newRow("file") << "file";
    }

    void neverOverAnything()
    {
        QFETCH(QString, kind);
        // The two link rows share their checks with the test on a single volume; only the plain
        // file is handled here.
        if (kind != QLatin1String("file")) {
            checkRenameOntoLink(m_here, m_there, kind == QLatin1String("dangling"));
            return;
        }
        const QString source = m_here + QStringLiteral("/source.bin");
        const QString taken = m_there + QStringLiteral("/taken.bin");
        writePlain(source, "source");
        writePlain(taken, "taken");
        QVERIFY_EXCEPTION_THROWN(FileUtils::rename(taken, source), Exceptions::IO::File::Write);
        QCOMPARE(readAll(source), QByteArray("source"));
        QCOMPARE(readAll(taken), QByteArray("taken"));
        // The refused move must not leave a partial copy beside the occupied name.
        QCOMPARE(treeOf(m_there), QStringList({ "taken.bin" }));
    }

    void onlyFilesMove()
    {
        const QString link = m_here + QStringLiteral("/link.bin");
        writePlain(m_here + QStringLiteral("/file.bin"), "file");
        QVERIFY(QFile::link(m_here + QStringLiteral("/file.bin"), link));
        // Across volumes only regular files are moved. A link as the source is refused: it is
        // neither recreated on the other side nor replaced by a copy of the file it leads to.
        QVERIFY_EXCEPTION_THROWN(
            FileUtils::rename(m_there + QStringLiteral("/link.bin"), link), Exceptions::IO::File::Write);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(treeOf(m_there), QStringList());
    }

private:
    // The side of the sources, on the test's volume.
    QString m_here;
    // The side of the targets, on the small volume mounted for the child.
    QString m_there;
};

namespace {

// Children: writers to be killed or to block, and the classes of checks above.
int writeOnce(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        FileUtils::writeContentToFile("content", ChildProcess::ownArguments().value(0));
        std::puts("written");
    } catch (const Exception& error) {
        std::printf("%s: %s\n", qPrintable(error.typeName()), qPrintable(error.message()));
    }
    // A refused write is an answer here and no failure of the child, so the exit code is 0 in both
    // cases.
    return 0;
}

int writeLoop(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString target = ChildProcess::ownArguments().value(0);
    const int size = ChildProcess::ownArguments().value(1).toInt();
    // Even rounds write the first content and odd rounds the second, so two neighbouring rounds
    // always differ.
    const QByteArray contents[2] = { QByteArray(size, 'a'), QByteArray(size, 'b') };
    for (quint64 round = 0;; ++round) {
        FileUtils::writeContentToFile(contents[round % 2], target);
        const QByteArray line = QByteArray::number(round) + '\n';
        // Written straight to the descriptor, because buffered output would be lost when the
        // parent kills the process. The line goes out only after the round's content is complete.
        // A failed or short write ends the loop.
        if (::write(STDOUT_FILENO, line.constData(), size_t(line.size())) != line.size())
            return 1;
    }
}

int writeLimited(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The default action of SIGXFSZ also dumps core; a limit of 0 keeps the expected crash from
    // leaving a core file.
    const struct rlimit noCore = { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Has to be in force before the write starts. The hard limit is lowered along with the soft
    // one, so an ordinary process cannot raise it again.
    const struct rlimit fileSize = { 1024 * 1024, 1024 * 1024 };
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
    FileUtils::writeContentToFile(
        QByteArray(ChildProcess::ownArguments().value(1).toInt(), 'n'), ChildProcess::ownArguments().value(0));
    return 0; // not reached: the kernel ends the process in the write
}

template <typename Checks> int runChecks()
{
    Checks checks;
    // qExec takes the first argument for the program's name and skips it, so the path is put in
    // front. The arguments handed to the child then reach QtTest complete.
    return QTest::qExec(
        &checks, QStringList { QCoreApplication::applicationFilePath() } + ChildProcess::ownArguments());
}

int unprivilegedChecks(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return runChecks<UnprivilegedChecks>();
}

// The work folder becomes a volume of 1 MiB, seen only inside the child's mount namespace.
template <typename Checks> int runChecksOnOwnVolume(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The mount has to come before the checks, which create their files in the work folder. This
    // is the child's side of tst_FileUtils::runChecksOnOwnVolume, which turns cannotSetUp into a
    // skip.
    if (!ChildProcess::mountVolume(qEnvironmentVariable(workDirVariable), 1))
        return ChildProcess::cannotSetUp;
    return runChecks<Checks>();
}

}

int main(int argc, char** argv)
{
    // Without a child role there is no value and the normal test run follows. The names must match
    // those that the tests pass to ChildProcess::run and ChildProcess::start.
    if (const auto exitCode = ChildProcess::dispatch(argc,
            argv,
            { { "write-once", writeOnce },
                { "write-loop", writeLoop },
                { "write-limited", writeLimited },
                { "unprivileged-checks", unprivilegedChecks },
                { "cross-volume-checks", runChecksOnOwnVolume<CrossVolumeChecks> },
                { "full-volume-checks", runChecksOnOwnVolume<FullVolumeChecks> } }))
        return *exitCode;
    // Created only after the dispatch: the child functions make an application object of their
    // own, and a process may have just one.
    QCoreApplication app(argc, argv);
    tst_FileUtils test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_FileUtils.moc"
