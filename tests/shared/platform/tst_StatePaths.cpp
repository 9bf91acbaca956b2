/*
 * Checks which folders StatePaths returns as XDG_RUNTIME_DIR and ZK_SYSTEM_ROOT change. The values
 * the test program starts with are saved once and put back after every test and data row, so a
 * test may overwrite or unset them freely. The fallback test plants different things at a path in
 * the temporary folder and expects either that path or one under XDG_CACHE_HOME, in both cases as
 * a real folder with mode 0700.
 */
#include "shared/platform/StatePaths.h"

#include "tests/common/UnprivilegedUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat so that a symbolic link reports its own bits and not those of its target. The mask
// drops the file type, so a folder's 040700 becomes 0700; a failed call gives 0, which cannot pass
// for the expected 0700.
mode_t modeOf(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

}

class tst_StatePaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void runtimeDirFromEnvironment();
    void runtimeDirFallback_data();
    void runtimeDirFallback();
    void systemFolders_data();
    void systemFolders();

private:
    QByteArray m_runtimeDir;
    QByteArray m_systemRoot;
};

void tst_StatePaths::initTestCase()
{
    m_runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    m_systemRoot = qgetenv("ZK_SYSTEM_ROOT");
    // A failure here keeps the test functions from running, so cleanup never has to restore an
    // empty value over a real one.
    QVERIFY(!m_runtimeDir.isEmpty());
    QVERIFY(!m_systemRoot.isEmpty());
}

void tst_StatePaths::cleanup()
{
    qputenv("XDG_RUNTIME_DIR", m_runtimeDir);
    qputenv("ZK_SYSTEM_ROOT", m_systemRoot);
}

void tst_StatePaths::runtimeDirFromEnvironment()
{
    QCOMPARE(StatePaths::userRuntimeDir(), QString::fromLocal8Bit(m_runtimeDir));
    // The same folder spelled differently: the result must come back without the trailing "/./".
    qputenv("XDG_RUNTIME_DIR", m_runtimeDir + "/./");
    QCOMPARE(StatePaths::userRuntimeDir(), QString::fromLocal8Bit(m_runtimeDir));
}

void tst_StatePaths::runtimeDirFallback_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("inTemporaryFolder");

    QTest::newRow("nothing there") << "none" << true;
    QTest::newRow("own folder open to others") << "loose" << true;
    QTest::newRow("symbolic link") << "symlink" << false;
    QTest::newRow("folder of another user") << "foreign" << false;
}

void tst_StatePaths::runtimeDirFallback()
{
    QFETCH(QString, planted);
    QFETCH(bool, inTemporaryFolder);

    qunsetenv("XDG_RUNTIME_DIR");
    const QString shared = QDir::tempPath() + QStringLiteral("/zerkan-runtime-%1").arg(::geteuid());
    const QString own = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/zerkan-runtime");
    // The deletions below are reached only if the path starts with the value of ZK_TEST_ROOT.
    QVERIFY(shared.startsWith(qEnvironmentVariable("ZK_TEST_ROOT")));
    // Unlinks a symbolic link left by an earlier row; the recursive removal alone would work on
    // the folder behind the link.
    QFile::remove(shared);
    QDir(shared).removeRecursively();
    QDir(own).removeRecursively();

    const QString elsewhere = QDir::tempPath() + QStringLiteral("/elsewhere");
    if (planted == QLatin1String("loose")) {
        QVERIFY(QDir().mkpath(shared));
        // Set explicitly because the umask limits the mode that mkpath gives.
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0777) == 0);
    } else if (planted == QLatin1String("symlink")) {
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, shared));
    } else if (planted == QLatin1String("foreign")) {
        if (::geteuid() != 0 || UnprivilegedUser::userId() < 0)
            QSKIP("needs root and the unprivileged account to give a folder to another user");
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(UnprivilegedUser::give(shared));
    }

    const QString folder = StatePaths::userRuntimeDir();
    QCOMPARE(folder, inTemporaryFolder ? shared : own);
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(!QFileInfo(folder).isSymLink());
    // Holds for the "loose" row too, where the folder started at 0777 and must have been
    // tightened.
    QCOMPARE(int(modeOf(folder)), 0700);
    if (planted == QLatin1String("symlink"))
        QVERIFY(QFileInfo(shared).isSymLink());
}

void tst_StatePaths::systemFolders_data()
{
    QTest::addColumn<QByteArray>("root");
    QTest::addColumn<QString>("expectedRoot");

    QTest::newRow("unset") << QByteArray() << "/";
    QTest::newRow("redirected") << QByteArray("/srv/zk/root") << "/srv/zk/root";
    QTest::newRow("redirected with trailing slash") << QByteArray("/srv/zk/root/") << "/srv/zk/root";
}

void tst_StatePaths::systemFolders()
{
    QFETCH(QByteArray, root);
    QFETCH(QString, expectedRoot);

    if (root.isEmpty())
        qunsetenv("ZK_SYSTEM_ROOT");
    else
        qputenv("ZK_SYSTEM_ROOT", root);
    // Keeps the root "/" from producing "//run/zerkan"; a redirected root gives, for example,
    // "/srv/zk/root/run/zerkan".
    const QString base = expectedRoot == QLatin1String("/") ? QString() : expectedRoot;
    QCOMPARE(StatePaths::systemRoot(), expectedRoot);
    QCOMPARE(StatePaths::systemRuntimeDir(), base + QStringLiteral("/run/zerkan"));
    QCOMPARE(StatePaths::systemConfigDir(), base + QStringLiteral("/etc/xdg"));
    QCOMPARE(StatePaths::systemStateDir(), base + QStringLiteral("/var/lib/zerkan"));
}

QTEST_GUILESS_MAIN(tst_StatePaths)
#include "tst_StatePaths.moc"
