/*
 * Exercises SystemMutex between objects, threads, processes and user accounts. Holder runs a
 * second program that opens a mutex in a given mode and answers requests with single lines such as
 * "waited 0 Timeout", so a test can compare what another process sees. Tests use either a key made
 * from their own name or one of the application's constants; the machine-wide ones share one
 * folder, which cleanup puts right after every test. Scopes and the order in which handles close
 * matter, because a mutex exists only while somebody holds it open.
 */
#include "shared/platform/SystemMutex.h"

#include "shared/constants/Constants.h"
#include "shared/platform/StatePaths.h"
#include "tests/common/MutexHolder.h"
#include "tests/common/UnprivilegedUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Turns the value into its enumerator name, so that a failed comparison prints names and not bare
// numbers.
const char* errorName(SystemMutex::SystemMutexError error)
{
    return QMetaEnum::fromType<SystemMutex::SystemMutexError>().valueToKey(error);
}

// Gives each test function and data row a mutex of its own, so a lock file left by one cannot
// influence the next. The row "killed while waiting" of ownerEndingGivesAbandoned gets
// "Global\Test_ownerEndingGivesAbandoned_killed_while_waiting". Outside a data row the tag is null
// and nothing is appended.
QString testKey()
{
    QString key = QStringLiteral("Global\\Test_") + QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        key += QLatin1Char('_')
            + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    return key;
}

// A failed lstat gives 0, which equals none of the modes that lockFolders expects, so a missing
// file fails the comparison there.
mode_t modeOf(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The program is looked for beside the test binary. applicationDirPath needs an application
// object, which QTEST_GUILESS_MAIN creates before the tests run.
QString holderProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/mutexholder");
}

// The other process: a mutexholder program, optionally run as the unprivileged user.
class Holder : public MutexHolder
{
public:
    Holder()
        : MutexHolder(holderProgram())
    {
    }
};

// Empty when a holder can run as the unprivileged user, or why it cannot.
QString whyNoUnprivilegedHolder()
{
    return UnprivilegedUser::whyCannotRun(holderProgram());
}

}

class tst_SystemMutex : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void errorValues();
    void existsWhileSomebodyHoldsIt();
    void childOwnerMakesItExist();
    void ownerEndingGivesAbandoned_data();
    void ownerEndingGivesAbandoned();
    void releasedOwnerGivesNoError();
    void twoObjectsOfOneProcessExclude();
    void staleLockFileIsNotFound();
    void emptyKey_data();
    void emptyKey();
    void emptyKeyKeepsEarlierHandle();
    void sameKeyAndModeChangesNothing();
    void symlinkIsRefused_data();
    void symlinkIsRefused();
    void lockFolders_data();
    void lockFolders();
    void fileNamesStayInTheirFolder();
    void untrustedServiceFolderIsRefused_data();
    void untrustedServiceFolderIsRefused();
    void readerCannotHangCreator();
    void unprivilegedUserWatchesServiceMutex();
    void usersCannotHoldOrFakeMachineWideMutexes_data();
    void usersCannotHoldOrFakeMachineWideMutexes();
    void usersSeeTheSetupOfRoot();
    void watcherLearnsOfAbandonment_data();
    void watcherLearnsOfAbandonment();
};

void tst_SystemMutex::cleanup()
{
    // Give the machine-wide folder back its own form after tests that spoil it.
    const QString folder = StatePaths::systemRuntimeDir();
    // The link has to go first: chown and chmod follow links and would otherwise change the folder
    // behind it. After the removal nothing is left at the path, and the block below is skipped.
    if (QFileInfo(folder).isSymLink())
        QFile::remove(folder);
    if (QFileInfo::exists(folder)) {
        QVERIFY(::chown(QFile::encodeName(folder).constData(), ::geteuid(), ::getegid()) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    }
}

// Pins the numbers behind the enumerators, not only their names. The position in the list is the
// expected value, so "Abandoned" must be 6 and "InitialState" 9. The count check also catches an
// enumerator that is added without being listed here.
void tst_SystemMutex::errorValues()
{
    const QMetaEnum errors = QMetaEnum::fromType<SystemMutex::SystemMutexError>();
    const QStringList names = { "NoError",
        "KeyError",
        "AlreadyExists",
        "NotFound",
        "OutOfResources",
        "PermissionDenied",
        "Abandoned",
        "Timeout",
        "UnknownError",
        "InitialState" };
    QCOMPARE(errors.keyCount(), names.size());
    for (int value = 0; value < names.size(); ++value)
        QCOMPARE(QString::fromLatin1(errors.valueToKey(value)), names.at(value));

    const QMetaEnum modes = QMetaEnum::fromType<SystemMutex::AccessMode>();
    QCOMPARE(modes.keyToValue("Open"), 0);
    QCOMPARE(modes.keyToValue("Create"), 1);
    QCOMPARE(modes.keyToValue("CreateAndOwn"), 2);

    // QMetaType::type gives 0 for an unknown name, so the enum has to be registered under its
    // full, qualified name.
    QCOMPARE(QMetaType::type("SystemMutex::SystemMutexError"), qMetaTypeId<SystemMutex::SystemMutexError>());
}

void tst_SystemMutex::existsWhileSomebodyHoldsIt()
{
    const QString key = testKey();
    {
        SystemMutex missing(key, SystemMutex::Open);
        QCOMPARE(missing.error(), SystemMutex::NotFound);
        QVERIFY(!missing.isOpen());
        // Without a handle a wait fails and leaves the error of opening.
        QVERIFY(!missing.wait(10));
        QCOMPARE(missing.error(), SystemMutex::NotFound);
    }
    {
        SystemMutex created(key, SystemMutex::Create);
        QCOMPARE(created.error(), SystemMutex::NoError);
        QVERIFY(created.isOpen());
        SystemMutex again(key, SystemMutex::Create);
        // AlreadyExists is not a failure: the object has a working handle, as isOpen confirms.
        // Callers have to look at both to tell it from a refusal.
        QCOMPARE(again.error(), SystemMutex::AlreadyExists);
        QVERIFY(again.isOpen());
        SystemMutex opened(key, SystemMutex::Open);
        QCOMPARE(opened.error(), SystemMutex::NoError);
        QVERIFY(opened.isOpen());

        Holder child;
        QVERIFY(child.start(key, QStringLiteral("open")));
        // The reply holds the error name and a final figure, 1 for an open mutex here and 0 for
        // the NotFound case further down.
        QCOMPARE(child.readLine(), QStringLiteral("opened NoError 1"));
        // The other process must let go before the scope ends, or its handle would keep the mutex
        // in existence for the NotFound checks that follow.
        child.quit();
    }
    // Every holder is gone; the file that remains does not count.
    QVERIFY(QFile::exists(SystemMutex::lockFilePath(key)));
    SystemMutex afterwards(key, SystemMutex::Open);
    QCOMPARE(afterwards.error(), SystemMutex::NotFound);
    Holder child;
    QVERIFY(child.start(key, QStringLiteral("open")));
    QCOMPARE(child.readLine(), QStringLiteral("opened NotFound 0"));
}

void tst_SystemMutex::childOwnerMakesItExist()
{
    const QString key = testKey();
    Holder owner;
    QVERIFY(owner.start(key, QStringLiteral("createandown")));
    QCOMPARE(owner.readLine(), QStringLiteral("opened NoError 1"));

    SystemMutex created(key, SystemMutex::Create);
    QCOMPARE(created.error(), SystemMutex::AlreadyExists);
    QVERIFY(created.isOpen());
    // Opening succeeds although the child owns the mutex; only the wait shows that it is taken.
    // The Timeout then replaces the AlreadyExists left by opening.
    QVERIFY(!created.wait(100));
    QCOMPARE(created.error(), SystemMutex::Timeout);

    SystemMutex opened(key, SystemMutex::Open);
    QCOMPARE(opened.error(), SystemMutex::NoError);
    // A timeout of zero gives the same result as a longer one that runs out: false, with Timeout
    // as the error.
    QVERIFY(!opened.wait(0));
    QCOMPARE(opened.error(), SystemMutex::Timeout);

    // Creating with ownership does not take a mutex that exists.
    SystemMutex owned(key, SystemMutex::CreateAndOwn);
    QCOMPARE(owned.error(), SystemMutex::AlreadyExists);
    QVERIFY(!owned.wait(0));
    QCOMPARE(owned.error(), SystemMutex::Timeout);
}

void tst_SystemMutex::ownerEndingGivesAbandoned_data()
{
    QTest::addColumn<bool>("waitFirst");
    QTest::newRow("killed before the wait") << false;
    QTest::newRow("killed while waiting") << true;
}

// Abandonment is reported through a successful wait: the waiter becomes the owner and learns from
// the error that the previous owner ended without releasing. Both rows must end alike, whether the
// owner dies before the wait or during it.
void tst_SystemMutex::ownerEndingGivesAbandoned()
{
    QFETCH(bool, waitFirst);
    const QString key = testKey();
    Holder owner;
    QVERIFY(owner.start(key, QStringLiteral("createandown")));
    QCOMPARE(owner.readLine(), QStringLiteral("opened NoError 1"));

    // This handle must be open before the owner is killed. Without it nobody would hold the mutex
    // afterwards, and it would count as not found, as in staleLockFileIsNotFound.
    SystemMutex waiter(key, SystemMutex::Open);
    QCOMPARE(waiter.error(), SystemMutex::NoError);
    bool acquired = false;
    if (waitFirst) {
        // The wait blocks, so it runs on its own thread while this one kills the owner. If the
        // kill happens to come before the wait begins, the expected result is the same. The
        // variable is read only after the join.
        std::thread waiting([&] { acquired = waiter.wait(20000); });
        owner.kill();
        waiting.join();
    } else {
        owner.kill();
        acquired = waiter.wait(20000);
    }
    QVERIFY(acquired);
    QCOMPARE(waiter.error(), SystemMutex::Abandoned);

    // Released properly, the next one gets it without the abandonment.
    waiter.release();
    SystemMutex next(key, SystemMutex::Open);
    QVERIFY(next.wait(5000));
    QCOMPARE(next.error(), SystemMutex::NoError);
}

void tst_SystemMutex::releasedOwnerGivesNoError()
{
    const QString key = testKey();
    Holder owner;
    QVERIFY(owner.start(key, QStringLiteral("createandown")));
    QCOMPARE(owner.readLine(), QStringLiteral("opened NoError 1"));
    QCOMPARE(owner.request("release"), QStringLiteral("released NoError"));

    SystemMutex mutex(key, SystemMutex::Create);
    // The child has given up ownership but still has its handle open, so the mutex exists and is
    // free at the same time.
    QCOMPARE(mutex.error(), SystemMutex::AlreadyExists);
    QVERIFY(mutex.wait(5000));
    QCOMPARE(mutex.error(), SystemMutex::NoError);

    // Now the roles are swapped: the child's handle still works after its release, and it has to
    // wait for this process.
    QCOMPARE(owner.request("wait 50"), QStringLiteral("waited 0 Timeout"));
    mutex.release();
    QCOMPARE(owner.request("wait 5000"), QStringLiteral("waited 1 NoError"));
}

// Ownership belongs to the object, not to the process. A lock that is counted per process would
// let the second object in, since both live in the same one.
void tst_SystemMutex::twoObjectsOfOneProcessExclude()
{
    const QString key = testKey();
    SystemMutex first(key, SystemMutex::CreateAndOwn);
    QCOMPARE(first.error(), SystemMutex::NoError);
    // The object already owns the mutex from its creation, so waiting again succeeds at once. The
    // single release below is still enough to let the second object in, so repeated waits need no
    // matching number of releases.
    QVERIFY(first.wait(0));
    SystemMutex second(key, SystemMutex::Create);
    QCOMPARE(second.error(), SystemMutex::AlreadyExists);
    QVERIFY(!second.wait(20));
    QCOMPARE(second.error(), SystemMutex::Timeout);
    first.release();
    QVERIFY(second.wait(1000));
    QCOMPARE(second.error(), SystemMutex::NoError);
}

void tst_SystemMutex::staleLockFileIsNotFound()
{
    const QString key = testKey();
    {
        Holder owner;
        QVERIFY(owner.start(key, QStringLiteral("createandown")));
        QCOMPARE(owner.readLine(), QStringLiteral("opened NoError 1"));
        // No other handle is open here, so the mutex ends together with the child and only its
        // file stays behind.
        owner.kill();
    }
    QVERIFY(QFile::exists(SystemMutex::lockFilePath(key)));
    SystemMutex opened(key, SystemMutex::Open);
    QCOMPARE(opened.error(), SystemMutex::NotFound);
    QVERIFY(!opened.isOpen());

    // Created afresh, the mutex has no past owner.
    SystemMutex created(key, SystemMutex::Create);
    QCOMPARE(created.error(), SystemMutex::NoError);
    QVERIFY(created.wait(1000));
    QCOMPARE(created.error(), SystemMutex::NoError);
}

void tst_SystemMutex::emptyKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("mode");
    QTest::newRow("empty, open") << QString() << int(SystemMutex::Open);
    QTest::newRow("empty, create") << QString() << int(SystemMutex::Create);
    QTest::newRow("empty, create and own") << QString() << int(SystemMutex::CreateAndOwn);
    // Once the namespace is taken off, nothing is left to name the mutex, so this counts as an
    // empty key.
    QTest::newRow("namespace only") << QStringLiteral("Global\\") << int(SystemMutex::Create);
}

void tst_SystemMutex::emptyKey()
{
    QFETCH(QString, key);
    QFETCH(int, mode);
    SystemMutex mutex(key, SystemMutex::AccessMode(mode));
    QCOMPARE(mutex.error(), SystemMutex::KeyError);
    QVERIFY(!mutex.isOpen());
    // A wait without a handle must not overwrite the KeyError with a Timeout.
    QVERIFY(!mutex.wait(0));
    QCOMPARE(mutex.error(), SystemMutex::KeyError);
}

// A rejected key changes only the error. The object keeps its former key and its handle, and the
// handle still counts for others, which is why a second object can open the mutex at the end.
void tst_SystemMutex::emptyKeyKeepsEarlierHandle()
{
    const QString key = testKey();
    SystemMutex mutex(key, SystemMutex::Create);
    QCOMPARE(mutex.error(), SystemMutex::NoError);
    mutex.setKey(QString(), SystemMutex::Create);
    QCOMPARE(mutex.error(), SystemMutex::KeyError);
    QVERIFY(mutex.isOpen());
    QCOMPARE(mutex.key(), key);
    SystemMutex opened(key, SystemMutex::Open);
    QCOMPARE(opened.error(), SystemMutex::NoError);
}

void tst_SystemMutex::sameKeyAndModeChangesNothing()
{
    const QString key = testKey();
    Holder owner;
    // The child keeps the mutex in existence throughout, so Create reports AlreadyExists here and
    // the later change to Open finds it and reports NoError.
    QVERIFY(owner.start(key, QStringLiteral("create")));
    QCOMPARE(owner.readLine(), QStringLiteral("opened NoError 1"));

    SystemMutex mutex(key, SystemMutex::Create);
    QCOMPARE(mutex.error(), SystemMutex::AlreadyExists);
    mutex.setKey(key, SystemMutex::Create);
    QCOMPARE(mutex.error(), SystemMutex::AlreadyExists);
    QVERIFY(mutex.isOpen());
    // Another mode opens it again.
    mutex.setKey(key, SystemMutex::Open);
    QCOMPARE(mutex.error(), SystemMutex::NoError);
    QCOMPARE(mutex.mode(), SystemMutex::Open);
}

void tst_SystemMutex::symlinkIsRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("open") << int(SystemMutex::Open);
    QTest::newRow("create") << int(SystemMutex::Create);
    QTest::newRow("create and own") << int(SystemMutex::CreateAndOwn);
}

// Puts a link to a file with known contents where the lock file belongs. Each mode must refuse it
// with PermissionDenied, leave the link in place and leave the file behind it as it was, neither
// truncated nor written to.
void tst_SystemMutex::symlinkIsRefused()
{
    QFETCH(int, mode);
    const QString key = testKey();
    const QString path = SystemMutex::lockFilePath(key);
    // Another mutex makes the lock folder.
    const SystemMutex other(key + QStringLiteral("_other"), SystemMutex::Create);
    QCOMPARE(other.error(), SystemMutex::NoError);

    const QString target
        = QDir::tempPath() + QStringLiteral("/precious-") + QString::fromLatin1(QTest::currentDataTag());
    QFile precious(target);
    QVERIFY(precious.open(QIODevice::WriteOnly | QIODevice::Truncate));
    precious.write("precious contents\n");
    precious.close();
    // QFile::link does not replace an existing file, so a lock file from an earlier run would make
    // it fail.
    QFile::remove(path);
    QVERIFY(QFile::link(target, path));

    SystemMutex mutex(key, SystemMutex::AccessMode(mode));
    // Open must also say PermissionDenied and not NotFound: a link in the way is different from a
    // mutex that nobody holds.
    QCOMPARE(mutex.error(), SystemMutex::PermissionDenied);
    QVERIFY(!mutex.isOpen());
    QVERIFY(QFileInfo(path).isSymLink());
    QVERIFY(precious.open(QIODevice::ReadOnly));
    QCOMPARE(precious.readAll(), QByteArray("precious contents\n"));
}

void tst_SystemMutex::lockFolders_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");

    const QString user = StatePaths::userRuntimeDir() + QStringLiteral("/zerkan-locks");
    // Only the owner of the lock folder may lock its files; everybody may read the machine-wide status files.
    QTest::newRow("service") << Constants::clientServiceMutexName << StatePaths::systemRuntimeDir() << 0755 << 0600;
    QTest::newRow("setup") << Constants::setupMutexNamePattern << StatePaths::systemRuntimeDir() << 0755 << 0600;
    QTest::newRow("application") << Constants::appMutexNamePattern << user << 0700 << 0600;
    QTest::newRow("helper message") << Constants::helperMessageMutexName << user << 0700 << 0600;
}

void tst_SystemMutex::lockFolders()
{
    QFETCH(QString, key);
    QFETCH(QString, folder);
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);

    // Keeps the test from creating files when the folders are not below the value of ZK_TEST_ROOT.
    QVERIFY(folder.startsWith(qEnvironmentVariable("ZK_TEST_ROOT")));
    const QString path = SystemMutex::lockFilePath(key);
    // The expected name is the part of the key after the backslash plus ".lock". For a key without
    // a backslash indexOf gives -1, so mid starts at 0 and keeps the whole key.
    QCOMPARE(QFileInfo(path).absolutePath(), folder);
    // The names of the system's mutexes read as they are, without their namespace.
    QCOMPARE(QFileInfo(path).fileName(), key.mid(key.indexOf(QLatin1Char('\\')) + 1) + QStringLiteral(".lock"));

    SystemMutex mutex(key, SystemMutex::CreateAndOwn);
    QCOMPARE(mutex.error(), SystemMutex::NoError);
    QVERIFY(QFile::exists(path));
    QCOMPARE(int(modeOf(folder)), folderMode);
    QCOMPARE(int(modeOf(path)), fileMode);
    const QString status = SystemMutex::statusFilePath(key);
    // Only mutexes in the system folder have a status file; for the others the path is empty.
    QCOMPARE(status.isEmpty(), folder != StatePaths::systemRuntimeDir());
    if (!status.isEmpty()) {
        QCOMPARE(QFileInfo(status).absolutePath(), folder);
        // Other users can read this file, while the lock file beside it has mode 0600 and shuts
        // them out. That is how they can watch a machine-wide mutex without being able to lock it.
        QCOMPARE(int(modeOf(status)), 0644);
    }
}

void tst_SystemMutex::fileNamesStayInTheirFolder()
{
    const QString folder = StatePaths::userRuntimeDir() + QStringLiteral("/zerkan-locks");
    // Keys with separators or parent references must not lead out of the lock folder, whichever
    // namespace they carry.
    for (const QString& key : { QStringLiteral("Global\\../../x"), QStringLiteral("a/b"), QStringLiteral("..") }) {
        const QString path = SystemMutex::lockFilePath(key);
        QCOMPARE(QFileInfo(path).absolutePath(), folder);
        QVERIFY2(!QFileInfo(path).fileName().contains(QLatin1Char('/')), qPrintable(path));
    }
    // Distinct names, distinct mutexes.
    QVERIFY(SystemMutex::lockFilePath(QStringLiteral("a b")) != SystemMutex::lockFilePath(QStringLiteral("a_b")));
    // A space becomes %20, a slash %2F and the percent sign itself %25. Encoding the percent sign
    // keeps a key that contains the literal text "%20" apart from one that contains a space.
    QCOMPARE(QFileInfo(SystemMutex::lockFilePath(QStringLiteral("Global\\a b/%"))).fileName(),
        QStringLiteral("a%20b%2F%25.lock"));
    // Both are held at once: if they shared a lock file, the second would report AlreadyExists.
    const SystemMutex spaced(QStringLiteral("Test a b"), SystemMutex::Create);
    const SystemMutex underscored(QStringLiteral("Test_a_b"), SystemMutex::Create);
    QCOMPARE(spaced.error(), SystemMutex::NoError);
    QCOMPARE(underscored.error(), SystemMutex::NoError);
}

void tst_SystemMutex::untrustedServiceFolderIsRefused_data()
{
    QTest::addColumn<QString>("spoil");
    QTest::newRow("writable by everybody") << "chmod";
    QTest::newRow("symbolic link") << "symlink";
    QTest::newRow("owned by another user") << "chown";
}

// Changes the service folder in one of three ways and expects every access mode to refuse it, even
// Open, which would create nothing. cleanup then restores the folder for the tests that follow.
void tst_SystemMutex::untrustedServiceFolderIsRefused()
{
    QFETCH(QString, spoil);
    const QString key = Constants::clientServiceMutexName;
    const QString folder = StatePaths::systemRuntimeDir();
    {
        // Makes the folder and proves that it works before it is changed, so the refusals below
        // come from the change alone.
        const SystemMutex first(key, SystemMutex::Create);
        QCOMPARE(first.error(), SystemMutex::NoError);
    }
    const QByteArray encoded = QFile::encodeName(folder);
    if (spoil == QLatin1String("chmod")) {
        QVERIFY(::chmod(encoded.constData(), 0777) == 0);
    } else if (spoil == QLatin1String("symlink")) {
        const QString elsewhere = folder + QStringLiteral(".real");
        // cleanup removes the link but not this folder, so one from an earlier run may still be
        // here and would stop the rename.
        QDir(elsewhere).removeRecursively();
        QVERIFY(QDir().rename(folder, elsewhere));
        QVERIFY(QFile::link(elsewhere, folder));
    } else {
        if (::geteuid() != 0 || UnprivilegedUser::userId() < 0)
            QSKIP("needs root and the unprivileged account to give a folder to another user");
        QVERIFY(UnprivilegedUser::give(folder));
    }

    for (const SystemMutex::AccessMode mode : { SystemMutex::Open, SystemMutex::Create, SystemMutex::CreateAndOwn }) {
        SystemMutex mutex(key, mode);
        QCOMPARE(errorName(mutex.error()), errorName(SystemMutex::PermissionDenied));
        QVERIFY(!mutex.isOpen());
    }
    // No owner is reported from a refused folder either; 0 stands for none.
    QCOMPARE(SystemMutex::ownerProcessId(key), qint64(0));
}

// Somebody who can merely read the lock file could hold a shared lock on it without end. Creating
// must then give up with an error and not block, and must work again once that lock is gone.
void tst_SystemMutex::readerCannotHangCreator()
{
    const QString key = testKey();
    {
        const SystemMutex first(key, SystemMutex::Create);
        QCOMPARE(first.error(), SystemMutex::NoError);
    }
    // A reader of the lock file that keeps the creation guard (its third byte) locked for ever.
    const int reader = ::open(QFile::encodeName(SystemMutex::lockFilePath(key)).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(reader >= 0);
    // Zeroing the structure matters, since F_OFD_SETLK demands that l_pid be 0.
    struct flock range = {};
    // A shared lock can be taken through a read-only descriptor, yet it keeps out an exclusive
    // one.
    range.l_type = F_RDLCK;
    range.l_whence = SEEK_SET;
    // Offsets count from 0, so 2 is the third byte.
    range.l_start = 2;
    range.l_len = 1;
    // The lock belongs to this open file description, so it conflicts with locks taken through
    // another one even inside the same process. An ordinary fcntl lock would not get in the way of
    // its own process.
    QVERIFY(::fcntl(reader, F_OFD_SETLK, &range) == 0);

    SystemMutex mutex(key, SystemMutex::CreateAndOwn);
    QCOMPARE(mutex.error(), SystemMutex::UnknownError);
    QVERIFY(!mutex.isOpen());

    ::close(reader);
    // Same key and same mode, yet this is a new attempt, because the earlier one left no handle.
    // With an open handle the call would change nothing, as sameKeyAndModeChangesNothing shows.
    mutex.setKey(key, SystemMutex::CreateAndOwn);
    QCOMPARE(mutex.error(), SystemMutex::NoError);
}

void tst_SystemMutex::unprivilegedUserWatchesServiceMutex()
{
    if (!whyNoUnprivilegedHolder().isEmpty())
        QSKIP(qPrintable(whyNoUnprivilegedHolder()));
    const QString key = Constants::clientServiceMutexName;
    SystemMutex service(key, SystemMutex::CreateAndOwn);
    QCOMPARE(service.error(), SystemMutex::NoError);
    QCOMPARE(SystemMutex::ownerProcessId(key), qint64(::getpid()));

    // Another user cannot create the service's mutex, but can see it and wait for it.
    Holder creator;
    // The last argument runs the holder as the unprivileged user.
    QVERIFY(creator.start(key, QStringLiteral("createandown"), true));
    QCOMPARE(creator.readLine(), QStringLiteral("opened PermissionDenied 0"));

    Holder watcher;
    QVERIFY(watcher.start(key, QStringLiteral("open"), true));
    QCOMPARE(watcher.readLine(), QStringLiteral("opened NoError 1"));
    QCOMPARE(watcher.request("wait 50"), QStringLiteral("waited 0 Timeout"));

    service.release();
    // For a watcher a successful wait means only that the mutex is free; it does not make the
    // watcher the owner. That is why the service can take it back at once below, and why the
    // watcher's next wait times out.
    QCOMPARE(watcher.request("wait 5000"), QStringLiteral("waited 1 NoError"));
    // The watcher only reads; it does not count as the service's owner, nor keeps the service from owning it.
    QCOMPARE(SystemMutex::ownerProcessId(key), qint64(0));
    QVERIFY(service.wait(0));
    QCOMPARE(service.error(), SystemMutex::NoError);
    QCOMPARE(watcher.request("wait 50"), QStringLiteral("waited 0 Timeout"));
}

void tst_SystemMutex::usersCannotHoldOrFakeMachineWideMutexes_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("service") << Constants::clientServiceMutexName;
    QTest::newRow("setup") << Constants::setupMutexNamePattern;
}

// Lets the unprivileged user hold on to whatever it can in the system folder, then checks both
// directions: the mutex must not seem to exist because of that, and root must still be able to
// create, own, release and take it again.
void tst_SystemMutex::usersCannotHoldOrFakeMachineWideMutexes()
{
    QFETCH(QString, key);
    if (!whyNoUnprivilegedHolder().isEmpty())
        QSKIP(qPrintable(whyNoUnprivilegedHolder()));
    {
        // The lock file and the status file exist, as after an earlier run.
        SystemMutex earlier(key, SystemMutex::CreateAndOwn);
        QCOMPARE(earlier.error(), SystemMutex::NoError);
    }
    Holder squatter;
    QVERIFY(squatter.startWith({ QStringLiteral("--squat"), StatePaths::systemRuntimeDir() }, true));
    // Reading this line makes the test wait until the other process has reported, so the checks
    // below do not run ahead of it.
    QVERIFY(squatter.readLine().startsWith(QStringLiteral("squatting ")));

    // Nothing the user holds makes the mutex look as if it existed or had an owner...
    SystemMutex opened(key, SystemMutex::Open);
    QCOMPARE(errorName(opened.error()), errorName(SystemMutex::NotFound));
    QCOMPARE(SystemMutex::ownerProcessId(key), qint64(0));
    Holder lookout;
    QVERIFY(lookout.start(key, QStringLiteral("open"), true));
    QCOMPARE(lookout.readLine(), QStringLiteral("opened NotFound 0"));

    // ...nor keeps root from creating and owning it.
    SystemMutex owner(key, SystemMutex::CreateAndOwn);
    QCOMPARE(errorName(owner.error()), errorName(SystemMutex::NoError));
    QCOMPARE(SystemMutex::ownerProcessId(key), qint64(::getpid()));
    Holder watcher;
    QVERIFY(watcher.start(key, QStringLiteral("open"), true));
    QCOMPARE(watcher.readLine(), QStringLiteral("opened NoError 1"));
    // The timeout shows the user that root owns the mutex, not merely that it exists.
    QCOMPARE(watcher.request("wait 0"), QStringLiteral("waited 0 Timeout"));
    owner.release();
    QCOMPARE(watcher.request("wait 5000"), QStringLiteral("waited 1 NoError"));
    QVERIFY(owner.wait(0));
}

void tst_SystemMutex::usersSeeTheSetupOfRoot()
{
    if (!whyNoUnprivilegedHolder().isEmpty())
        QSKIP(qPrintable(whyNoUnprivilegedHolder()));
    const QString key = Constants::setupMutexNamePattern;
    Holder setup;
    QVERIFY(setup.start(key, QStringLiteral("create")));
    // The mutex is only created, not owned. Its existence alone tells other users that a setup is
    // running.
    QCOMPARE(setup.readLine(), QStringLiteral("opened NoError 1"));

    Holder client;
    QVERIFY(client.start(key, QStringLiteral("open"), true));
    QCOMPARE(client.readLine(), QStringLiteral("opened NoError 1"));
    // Both processes are gone before the last check, so no handle remains that could explain a
    // mutex being found.
    client.quit();

    setup.quit();
    Holder later;
    QVERIFY(later.start(key, QStringLiteral("open"), true));
    QCOMPARE(later.readLine(), QStringLiteral("opened NotFound 0"));
}

void tst_SystemMutex::watcherLearnsOfAbandonment_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("owner killed") << true;
    QTest::newRow("owner closed without releasing") << false;
}

// An owner can vanish by being killed or by closing its handle without a release. A watcher with
// read access must hear of both as Abandoned, and must go on hearing of it until a later owner has
// taken the mutex and released it.
void tst_SystemMutex::watcherLearnsOfAbandonment()
{
    QFETCH(bool, killed);
    if (!whyNoUnprivilegedHolder().isEmpty())
        QSKIP(qPrintable(whyNoUnprivilegedHolder()));
    const QString key = Constants::clientServiceMutexName;
    Holder child;
    // A pointer lets the test destroy the owner at a chosen moment, without calling release first.
    std::unique_ptr<SystemMutex> owner;
    if (killed) {
        QVERIFY(child.start(key, QStringLiteral("createandown")));
        QCOMPARE(child.readLine(), QStringLiteral("opened NoError 1"));
    } else {
        owner = std::make_unique<SystemMutex>(key, SystemMutex::CreateAndOwn);
        QCOMPARE(owner->error(), SystemMutex::NoError);
    }
    // Another holder of root's keeps the mutex in existence once the owner is gone.
    SystemMutex keeper(key, SystemMutex::Create);
    QCOMPARE(keeper.error(), SystemMutex::AlreadyExists);

    Holder watcher;
    QVERIFY(watcher.start(key, QStringLiteral("open"), true));
    QCOMPARE(watcher.readLine(), QStringLiteral("opened NoError 1"));
    QCOMPARE(watcher.request("wait 0"), QStringLiteral("waited 0 Timeout"));
    if (killed)
        child.kill();
    else
        owner.reset();
    // The watcher's wait succeeds but does not use up the abandonment: the keeper still gets
    // Abandoned from its own wait below.
    QCOMPARE(watcher.request("wait 5000"), QStringLiteral("waited 1 Abandoned"));
    QCOMPARE(SystemMutex::ownerProcessId(key), qint64(0));

    // The next owner takes it over; once released properly the abandonment is forgotten.
    QVERIFY(keeper.wait(5000));
    QCOMPARE(keeper.error(), SystemMutex::Abandoned);
    // The keeper owns the mutex now, so the watcher sees Timeout and no longer the abandonment.
    QCOMPARE(watcher.request("wait 0"), QStringLiteral("waited 0 Timeout"));
    keeper.release();
    QCOMPARE(watcher.request("wait 0"), QStringLiteral("waited 1 NoError"));
    Holder lookout;
    QVERIFY(lookout.start(key, QStringLiteral("open"), true));
    QCOMPARE(lookout.readLine(), QStringLiteral("opened NoError 1"));
}

QTEST_GUILESS_MAIN(tst_SystemMutex)
#include "tst_SystemMutex.moc"
