/*
 * Checks that UserFileAccess::run does file work with another user's rights while the calling
 * process stays root. The whole test is skipped unless root and the test account are available;
 * init then gives each test and row a fresh folder holding one subfolder of the user's and one of
 * root's. The work is passed as a lambda that notes its outcome in captured local variables, which
 * are read after run returns.
 */
#include "shared/platform/UserFileAccess.h"

#include "tests/common/TestServiceProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <stdexcept>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// False when opening is refused or fewer bytes are accepted than given; the tests read a refusal
// from this result.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

}

// File work of a root process with another user's rights.
class tst_UserFileAccess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void createsTheUsersFiles();
    void goesNowhereTheUserMayNot_data();
    void goesNowhereTheUserMayNot();
    void leavesTheProcessItsOwnRights();
    void passesTheWorksExceptionOn();
    void runsTheOwnUsersWorkInPlace();
    void refusesAnInvalidAccount();

private:
    UserAccount m_user;
    std::unique_ptr<QTemporaryDir> m_folder;
    // A folder of the user's, and one of root's that everybody may read.
    QString m_usersFolder;
    QString m_rootsFolder;
};

void tst_UserFileAccess::initTestCase()
{
    if (TestServiceProgram::asUser().isEmpty())
        QSKIP("Needs root and the user zktest");
    m_user = UserAccount::fromUserId(uint(TestServiceProgram::testUserId()));
    QVERIFY(m_user.isValid());
}

void tst_UserFileAccess::init()
{
    // Replacing the pointer deletes the previous test's folder with its contents, so no file
    // carries over.
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    // QTemporaryDir makes its folder accessible to its owner only. Without this the user could not
    // even reach the subfolder that belongs to it.
    QVERIFY(setMode(m_folder->path(), 0755));
    m_usersFolder = m_folder->filePath(QStringLiteral("users"));
    m_rootsFolder = m_folder->filePath(QStringLiteral("roots"));
    QVERIFY(QDir().mkpath(m_usersFolder));
    QVERIFY(QDir().mkpath(m_rootsFolder));
    QVERIFY(setMode(m_rootsFolder, 0755));
    QVERIFY(::chown(QFile::encodeName(m_usersFolder).constData(), m_user.userId(), m_user.groupId()) == 0);
    QVERIFY(setMode(m_usersFolder, 0700));
}

void tst_UserFileAccess::createsTheUsersFiles()
{
    const QString path = QDir(m_usersFolder).filePath(QStringLiteral("settings.ini"));
    bool written = false;
    // Two results are kept apart: run tells whether the work was carried out, the variable whether
    // the file work itself succeeded.
    QVERIFY(UserFileAccess::run(m_user, [&] { written = writeFile(path, "[General]\n"); }));
    QVERIFY(written);
    QCOMPARE(QFileInfo(path).ownerId(), m_user.userId());
    QCOMPARE(QFileInfo(path).groupId(), m_user.groupId());
}

void tst_UserFileAccess::goesNowhereTheUserMayNot_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("a file in root's folder") << "create";
    QTest::newRow("root's file that others may read") << "write";
    QTest::newRow("root's private file") << "read";
    // Root's own groups stay with root.
    QTest::newRow("a file of root's group") << "read group";
    QTest::newRow("root's file through the user's link") << "link";
}

void tst_UserFileAccess::goesNowhereTheUserMayNot()
{
    QFETCH(QString, what);
    const QByteArray original = "root's\n";
    const QString rootsFile = QDir(m_rootsFolder).filePath(QStringLiteral("file"));
    QVERIFY(writeFile(rootsFile, original));
    // The mode decides what the row tests: 0600 shuts everybody else out, 0640 lets in only
    // members of the file's group, and 0644 lets others read but not write.
    QVERIFY(setMode(rootsFile,
        what == QLatin1String("read")             ? 0600
            : what == QLatin1String("read group") ? 0640
                                                  : 0644));
    const QString link = QDir(m_usersFolder).filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(rootsFile, link));

    // As a root service that belongs to root's group.
    const gid_t rootGroup = 0;
    const bool inRootsGroup = what == QLatin1String("read group");
    // Puts group 0 on this process's supplementary list. If that list were carried over into the
    // user's work, the 0640 file would open.
    QVERIFY(!inRootsGroup || ::setgroups(1, &rootGroup) == 0);
    // Runs however the function ends, also when a QVERIFY returns early, so the group does not
    // leak into later tests.
    const auto leaveGroup = qScopeGuard([inRootsGroup] {
        if (inRootsGroup)
            ::setgroups(0, nullptr);
    });

    // Starts as true so that work that never ran would fail the check below and not look like a
    // refusal.
    bool done = true;
    QVERIFY(UserFileAccess::run(m_user, [&] {
        if (what == QLatin1String("create")) {
            done = writeFile(QDir(m_rootsFolder).filePath(QStringLiteral("new")), "x");
        } else if (what == QLatin1String("write")) {
            done = writeFile(rootsFile, "x");
        } else if (what.startsWith(QLatin1String("read"))) {
            // The rows "read" and "read group" both come here and differ only in the file's mode
            // and the process's groups.
            QFile file(rootsFile);
            done = file.open(QIODevice::ReadOnly);
        } else {
            done = writeFile(link, "x");
        }
    }));
    QVERIFY(!done);
    QVERIFY(!QFileInfo::exists(QDir(m_rootsFolder).filePath(QStringLiteral("new"))));
    QFile file(rootsFile);
    // Root can read the file whatever its mode, so the contents are compared in every row,
    // including those that only tried to read.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), original);
}

void tst_UserFileAccess::leavesTheProcessItsOwnRights()
{
    QVERIFY(UserFileAccess::run(m_user, [] {}));
    // This thread and the process keep root's ids.
    const QString path = QDir(m_rootsFolder).filePath(QStringLiteral("after"));
    QVERIFY(writeFile(path, "x"));
    // The owner of a new file shows the identity the system really uses for file access on this
    // thread, which geteuid alone would not prove.
    QCOMPARE(QFileInfo(path).ownerId(), 0u);
    QCOMPARE(::geteuid(), 0u);
}

void tst_UserFileAccess::passesTheWorksExceptionOn()
{
    // The exception must arrive in the caller with its type intact; any other type, or none, fails
    // the check.
    QVERIFY_EXCEPTION_THROWN(
        UserFileAccess::run(m_user, [] { throw std::runtime_error("work failed"); }), std::runtime_error);
}

void tst_UserFileAccess::runsTheOwnUsersWorkInPlace()
{
    QThread* ranOn = nullptr;
    QVERIFY(UserFileAccess::run(UserAccount::fromUserId(::geteuid()), [&] { ranOn = QThread::currentThread(); }));
    // For the account the process already runs as, the work stays on the calling thread. The null
    // start value makes work that never ran fail here.
    QCOMPARE(ranOn, QThread::currentThread());
}

void tst_UserFileAccess::refusesAnInvalidAccount()
{
    bool ran = false;
    // A default account is refused before the work starts, so nothing runs with root's rights by
    // mistake.
    QVERIFY(!UserFileAccess::run(UserAccount(), [&] { ran = true; }));
    QVERIFY(!ran);
}

QTEST_GUILESS_MAIN(tst_UserFileAccess)
#include "tst_UserFileAccess.moc"
