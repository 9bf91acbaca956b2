#include "service/localServiceServer/permissionService/PermissionService.h"

#include "service/localServiceServer/LocalServiceServer.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSigning.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString request(int id, const QString& method, const QJsonArray& params)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject { { "jsonrpc", "2.0" }, { "id", id }, { "method", method }, { "params", params } })
            .toJson(QJsonDocument::Compact));
}

// The answer a peer got: code 0 for an ordinary reply.
struct Answer
{
    int exitCode = -1;
    int code = -1;
    QString message;
};

}

// The permission service in the service's own server in this process, called by real peers as root and as
// another user, on real folders below the test's machine root.
class tst_PermissionService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void createsFoldersOnlyWhereAGameMayLive_data();
    void createsFoldersOnlyWhereAGameMayLive();
    void grantsOnlyWhatTheCallerOwns_data();
    void grantsOnlyWhatTheCallerOwns();
    void grantedFolderPassesAccessOn();

private:
    Answer call(const QString& method, const QString& path, bool asTestUser);
    QString path(const QString& relative) const;
    // The entries of the object's access lists that name the test user, one per line.
    QStringList testUserEntries(const QString& object) const;
    bool testUserCanWrite(const QString& file) const;

    const TestSigning m_signing { QDir::tempPath() };
    const QString m_peer = QDir::temp().filePath(QStringLiteral("peer/servicePeer"));
    const QString m_root = qEnvironmentVariable("ZK_TEST_ROOT");
    std::unique_ptr<ZKService::LocalServiceServer> m_server;
    QStringList m_asTestUser;
    uint m_testUser = 0;
};

void tst_PermissionService::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("The service's server listens in root's folder");
    m_asTestUser = TestServiceProgram::asUser();
    if (m_asTestUser.isEmpty())
        QSKIP("Needs root, setpriv and the user zktest");
    m_testUser = uint(TestServiceProgram::testUserId());
    QVERIFY(m_signing.makeAuthority("ca", "/CN=Test Authority"));
    QVERIFY(m_signing.issue("publisher", "ca", "/CN=Zerkanhq Ltd"));
    qputenv("ZK_TRUSTED_CA_FILE", m_signing.certificatePath("ca").toLocal8Bit());
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtPeer(), m_peer));
    QVERIFY(m_signing.sign(m_peer, "publisher"));

    // The machine-wide game folder with what the cases find in it: a folder of root's, a folder and a file of
    // the test user's, a plain file, a link to a folder outside and one to the user's folder.
    QCOMPARE(QDir::cleanPath(ZKService::PermissionService::machineGameFolder()), path("system/opt"));
    QVERIFY(QDir().mkpath(path("system/opt/rootOwned")));
    QVERIFY(QDir().mkpath(path("system/opt/userOwned")));
    QVERIFY(QDir().mkpath(path("outside/target")));
    QFile file(path("system/opt/file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QFile userFile(path("system/opt/userFile"));
    QVERIFY(userFile.open(QIODevice::WriteOnly));
    userFile.close();
    QCOMPARE(::chown(QFile::encodeName(path("system/opt/userOwned")).constData(), m_testUser, gid_t(-1)), 0);
    QCOMPARE(::chown(QFile::encodeName(path("system/opt/userFile")).constData(), m_testUser, gid_t(-1)), 0);
    QVERIFY(QFile::link(path("outside/target"), path("system/opt/link")));
    QVERIFY(QFile::link(path("system/opt/userOwned"), path("system/opt/innerLink")));
    for (const QString& folder : { m_root, path("system"), path("system/opt"), path("outside"), path("tmp") })
        QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7755)));
}

void tst_PermissionService::init()
{
    m_server = std::make_unique<ZKService::LocalServiceServer>();
    QVERIFY(m_server->start());
}

void tst_PermissionService::cleanup()
{
    m_server.reset();
}

QString tst_PermissionService::path(const QString& relative) const
{
    return relative.isEmpty() || relative.startsWith(QLatin1Char('/')) ? relative
                                                                       : m_root + QLatin1Char('/') + relative;
}

Answer tst_PermissionService::call(const QString& method, const QString& objectPath, bool asTestUser)
{
    Answer answer;
    const TestServiceProgram::PeerRun run = TestServiceProgram::runPeer(m_peer, m_server->serverName(),
        request(1, method, { objectPath }), 1, asTestUser ? m_asTestUser : QStringList());
    answer.exitCode = run.exitCode;
    const QJsonObject reply = run.replies.value(0);
    if (reply.contains("result")) {
        answer.code = 0;
    } else {
        answer.code = reply.value("error").toObject().value("code").toInt(-1);
        answer.message = reply.value("error").toObject().value("message").toString();
    }
    return answer;
}

QStringList tst_PermissionService::testUserEntries(const QString& object) const
{
    QProcess getfacl;
    getfacl.start(QStringLiteral("getfacl"), { "-p", "-n", object });
    getfacl.waitForFinished();
    QStringList entries;
    const QString user = QStringLiteral("user:%1:").arg(m_testUser);
    for (const QString& line : QString::fromLocal8Bit(getfacl.readAllStandardOutput()).split('\n')) {
        if (line.startsWith(user) || line.startsWith(QStringLiteral("default:") + user))
            entries << line.section(QLatin1Char('\t'), 0, 0).trimmed();
    }
    return entries;
}

bool tst_PermissionService::testUserCanWrite(const QString& file) const
{
    const TestServiceProgram::Run run
        = TestServiceProgram::run(QStringLiteral("/bin/sh"), { "-c", "echo more >> \"$1\"", "sh", file }, m_asTestUser);
    return run.exitCode == 0;
}

void tst_PermissionService::createsFoldersOnlyWhereAGameMayLive_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<bool>("asTestUser");
    // Empty when the service must refuse: then nothing may be made where the path would lead.
    QTest::addColumn<QString>("made");
    QTest::addColumn<QString>("mustNotExist");

    QTest::newRow("deep, as root") << "system/opt/deep/a/b/c" << false << "system/opt/deep" << QString();
    QTest::newRow("deep, as a user") << "system/opt/users/a/b" << true << "system/opt/users" << QString();
    QTest::newRow("existing folder of the user")
        << "system/opt/userOwned" << true << "system/opt/userOwned" << QString();
    QTest::newRow("a file in the way") << "system/opt/file/x" << false << QString() << QString();
    QTest::newRow("a file of that name") << "system/opt/file" << false << QString() << QString();
    QTest::newRow("the game folder itself") << "system/opt" << false << QString() << QString();
    QTest::newRow("outside the allowed roots") << "outside/x" << false << QString() << "outside/x";
    QTest::newRow("a forbidden folder") << "/usr/zk-permission-test" << false << QString() << "/usr/zk-permission-test";
    QTest::newRow("through a symbolic link") << "system/opt/link/x" << false << QString() << "outside/target/x";
    QTest::newRow("through a link to the user's folder")
        << "system/opt/innerLink/viaLink" << true << QString() << "system/opt/userOwned/viaLink";
    QTest::newRow("a symbolic link itself") << "system/opt/link" << false << QString() << QString();
    QTest::newRow("stepping out with ..") << "system/opt/up/../../../outside/y" << false << QString() << "outside/y";
    QTest::newRow("inside another user's folder")
        << "system/opt/rootOwned/x" << true << QString() << "system/opt/rootOwned/x";
    QTest::newRow("relative") << "relative/x" << false << QString() << "relative";
}

void tst_PermissionService::createsFoldersOnlyWhereAGameMayLive()
{
    QFETCH(QString, directory);
    QFETCH(bool, asTestUser);
    QFETCH(QString, made);
    QFETCH(QString, mustNotExist);
    const QString given = directory.startsWith(QLatin1String("relative")) ? directory : path(directory);

    const Answer answer = call("PermissionService.createDirectory", given, asTestUser);
    QCOMPARE(answer.exitCode, 0);
    if (made.isEmpty()) {
        QCOMPARE(answer.code, 1);
        QCOMPARE(answer.message, QStringLiteral("Could not create directory %1").arg(given));
        if (!mustNotExist.isEmpty())
            QVERIFY(!QFileInfo::exists(path(mustNotExist)));
        return;
    }
    QCOMPARE(answer.code, 0);
    QVERIFY(QFileInfo(given).isDir());
    // Every level the service made, and the one that was there, is the caller's.
    const uint owner = asTestUser ? m_testUser : 0u;
    for (QString level = given; level.size() >= path(made).size(); level = QFileInfo(level).absolutePath()) {
        QVERIFY2(!QFileInfo(level).isSymLink() && QFileInfo(level).ownerId() == owner, qPrintable(level));
    }
    QCOMPARE(QFileInfo(path("system/opt")).ownerId(), 0u);
}

void tst_PermissionService::grantsOnlyWhatTheCallerOwns_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<bool>("asTestUser");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // What the test user's entries must be afterwards.
    QTest::addColumn<QStringList>("entries");

    const QString user = QStringLiteral("user:%1:rwx").arg(TestServiceProgram::testUserId());
    const QString refused = QStringLiteral("Access to %1 may not be granted to the caller");
    const QString missing = QStringLiteral("Could not find object to set permissions to");
    QTest::newRow("folder of the user") << "system/opt/userOwned" << true << 0 << QString()
                                        << QStringList { user, "default:" + user };
    QTest::newRow("file of the user") << "system/opt/userFile" << true << 0 << QString() << QStringList { user };
    QTest::newRow("folder of root") << "system/opt/rootOwned" << true << 5 << refused << QStringList();
    QTest::newRow("missing") << "system/opt/none" << true << 5 << missing << QStringList();
    QTest::newRow("empty path") << QString() << true << 5 << missing << QStringList();
    QTest::newRow("symbolic link") << "system/opt/link" << false << 5 << refused << QStringList();
    QTest::newRow("outside the allowed roots") << "outside/target" << false << 5 << refused << QStringList();
}

void tst_PermissionService::grantsOnlyWhatTheCallerOwns()
{
    QFETCH(QString, object);
    QFETCH(bool, asTestUser);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QStringList, entries);

    const Answer answer = call("PermissionService.grantFullAccessPermissions", path(object), asTestUser);
    QCOMPARE(answer.exitCode, 0);
    QCOMPARE(answer.code, code);
    QCOMPARE(answer.message, message.contains("%1") ? message.arg(path(object)) : message);
    if (!object.isEmpty() && QFileInfo::exists(path(object)))
        QCOMPARE(testUserEntries(path(object)), entries);
    QVERIFY(testUserEntries(path("outside/target")).isEmpty());
}

void tst_PermissionService::grantedFolderPassesAccessOn()
{
    if (QStandardPaths::findExecutable("getfacl").isEmpty())
        QSKIP("Needs getfacl (Debian package acl)");
    const QString folder = path("system/opt/shared/game");
    QCOMPARE(call("PermissionService.createDirectory", folder, true).code, 0);

    // Files root writes there (as an installer running as root would) are root's alone before the grant...
    QFile before(folder + "/before.txt");
    QVERIFY(before.open(QIODevice::WriteOnly));
    before.close();
    QVERIFY(!testUserCanWrite(before.fileName()));

    // ...and the user's to change after it, in subfolders too. Granting again changes nothing.
    QCOMPARE(call("PermissionService.grantFullAccessPermissions", folder, true).code, 0);
    QCOMPARE(call("PermissionService.grantFullAccessPermissions", folder, true).code, 0);
    const QString user = QStringLiteral("user:%1:rwx").arg(m_testUser);
    QCOMPARE(testUserEntries(folder), (QStringList { user, "default:" + user }));

    QVERIFY(QDir().mkpath(folder + "/data"));
    for (const QString& name : { QStringLiteral("after.txt"), QStringLiteral("data/inner.txt") }) {
        QFile after(folder + '/' + name);
        QVERIFY(after.open(QIODevice::WriteOnly));
        after.close();
        QVERIFY2(testUserCanWrite(after.fileName()), qPrintable(name));
    }
    // What the user makes there itself is reachable the same way by the user's other processes.
    QVERIFY(testUserCanWrite(folder + "/data/mine.txt"));
    QVERIFY(testUserCanWrite(folder + "/data/mine.txt"));
}

QTEST_GUILESS_MAIN(tst_PermissionService)
#include "tst_PermissionService.moc"
