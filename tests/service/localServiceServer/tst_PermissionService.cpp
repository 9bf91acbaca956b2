/*
 * Drives the permission service with JSON-RPC requests and checks both the answer and what is then
 * on disk: owners, modes, links and access lists. initTestCase builds one folder tree below the
 * test root and signs the peer programs, init starts a new server for each case or data row, and
 * cleanup drops it. Most cases take a row from their _data function, send a request through call()
 * and compare code, message and file system. The tree is not rebuilt between cases, so later ones
 * see what earlier ones left, and a new row needs names that do not clash. The game folder case
 * calls the service's function directly, and the last one keeps one peer open for many requests.
 */
#include "service/localServiceServer/permissionService/PermissionService.h"

#include "service/localServiceServer/LocalServiceServer.h"
#include "shared/platform/UserAccount.h"
#include "tests/common/ScriptedPeer.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSigning.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString request(int id, const QString& method, const QJsonArray& params)
{
    // The compact form has no line breaks, so each request is a single line of text.
    return QString::fromUtf8(
        QJsonDocument(QJsonObject { { "jsonrpc", "2.0" }, { "id", id }, { "method", method }, { "params", params } })
            .toJson(QJsonDocument::Compact));
}

// The answer a peer got: code 0 for an ordinary reply.
struct Answer
{
    int exitCode = -1;
    // Stays apart from 0 and from the service's own codes, so a run without any reply cannot pass
    // for a success or for an expected refusal.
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
    void makesTheGameFolderRootsOwn_data();
    void makesTheGameFolderRootsOwn();
    void createsFoldersOnlyWhereAGameMayLive_data();
    void createsFoldersOnlyWhereAGameMayLive();
    void grantsOnlyWhatTheCallerOwns_data();
    void grantsOnlyWhatTheCallerOwns();
    void grantedFolderPassesAccessOn();
    void removesOnlyTheCallersEmptyFolders_data();
    void removesOnlyTheCallersEmptyFolders();
    void givesTheCallerOnlyTheFolderItMade();

private:
    Answer call(const QString& method, const QString& path, bool asTestUser);
    QString path(const QString& relative) const;
    // The entries of the object's access lists that name the test user, one per line.
    QStringList testUserEntries(const QString& object) const;
    bool testUserCanWrite(const QString& file) const;

    const TestSigning m_signing { QDir::tempPath() };
    const QString m_peer = QDir::temp().filePath(QStringLiteral("peer/servicePeer"));
    const QString m_scriptPeer = QDir::temp().filePath(QStringLiteral("peer/scriptPeer"));
    // Must be set in the environment: with an empty value path() would turn "system/opt" into
    // "/system/opt", a folder at the machine's real root.
    const QString m_root = qEnvironmentVariable("ZK_TEST_ROOT");
    std::unique_ptr<ZKService::LocalServiceServer> m_server;
    // The command that runs a program as the test user: the first entry is the program, the rest
    // are the arguments that go before the command to run. An empty list in its place means
    // running as this process, which is root.
    QStringList m_asTestUser;
    uint m_testUser = 0;
    QString m_testUserName;
};

void tst_PermissionService::initTestCase()
{
    // A skip here skips all cases, so the cases can rely on being root: only root can give folders
    // to other users with chown.
    if (::geteuid() != 0)
        QSKIP("The service's server listens in root's folder");
    m_asTestUser = TestServiceProgram::asUser();
    if (m_asTestUser.isEmpty())
        QSKIP("Needs root, setpriv and the user zktest");
    m_testUser = uint(TestServiceProgram::testUserId());
    m_testUserName = UserAccount::fromUserId(m_testUser).name();
    QVERIFY(m_signing.makeTrustedPublisher());
    // Each peer is copied to its place first and signed there, after the publisher has been set
    // up. init starts the server only later, so the peers are complete before the first
    // connection.
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtPeer(), m_peer));
    QVERIFY(m_signing.signAsPublisher(m_peer));
    QVERIFY(TestServiceProgram::place(ScriptedPeer::builtProgram(), m_scriptPeer));
    QVERIFY(m_signing.signAsPublisher(m_scriptPeer));

    // The machine-wide game folder with what the cases find in it: a folder of root's, a folder and a file of
    // the test user's, a plain file, a link to a folder outside and one to the user's folder.
    QCOMPARE(QDir::cleanPath(ZKService::PermissionService::machineGameFolder()), path("system/opt/Zerkanhq/Games"));
    QVERIFY(QDir().mkpath(path("system/opt/Zerkanhq/Games/rootOwned")));
    QVERIFY(QDir().mkpath(path("system/opt/Zerkanhq/Games/userOwned")));
    QVERIFY(QDir().mkpath(path("outside/target")));
    QFile file(path("system/opt/Zerkanhq/Games/file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QFile userFile(path("system/opt/Zerkanhq/Games/userFile"));
    QVERIFY(userFile.open(QIODevice::WriteOnly));
    userFile.close();
    // A group of -1 leaves the group as it is, so only the owner changes. The same form is used
    // for every chown in these cases.
    QCOMPARE(
        ::chown(QFile::encodeName(path("system/opt/Zerkanhq/Games/userOwned")).constData(), m_testUser, gid_t(-1)), 0);
    QCOMPARE(
        ::chown(QFile::encodeName(path("system/opt/Zerkanhq/Games/userFile")).constData(), m_testUser, gid_t(-1)), 0);
    // Creating a link fails when the name is already taken, so the run needs a test root without
    // links left from an earlier one.
    QVERIFY(QFile::link(path("outside/target"), path("system/opt/Zerkanhq/Games/link")));
    QVERIFY(QFile::link(path("system/opt/Zerkanhq/Games/userOwned"), path("system/opt/Zerkanhq/Games/innerLink")));
    // Qt writes these permissions as hex digits for owner, user, group and others, so 0x7755 is
    // the usual mode 0755. It is set explicitly because mkpath is subject to the umask, and a
    // tighter mode on any level would stop the test user from reaching the folders below. Setting
    // permissions fails on a missing folder, so "tmp" must already be in the test root.
    for (const QString& folder : { m_root,
             path("system"),
             path("system/opt"),
             path("system/opt/Zerkanhq"),
             path("system/opt/Zerkanhq/Games"),
             path("outside"),
             path("tmp") })
        QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7755)));
}

void tst_PermissionService::init()
{
    // Qt Test runs this before each data row too, so no row depends on state that a server kept
    // from the row before.
    m_server = std::make_unique<ZKService::LocalServiceServer>();
    QVERIFY(m_server->start());
}

void tst_PermissionService::cleanup()
{
    m_server.reset();
}

QString tst_PermissionService::path(const QString& relative) const
{
    // Empty and absolute paths pass unchanged: the "empty path" row really sends an empty string,
    // and "/usr/zk-permission-test" is not moved below the test root. Anything else is put below
    // it, so "outside/x" becomes the root, a slash and "outside/x".
    return relative.isEmpty() || relative.startsWith(QLatin1Char('/')) ? relative
                                                                       : m_root + QLatin1Char('/') + relative;
}

Answer tst_PermissionService::call(const QString& method, const QString& objectPath, bool asTestUser)
{
    Answer answer;
    const TestServiceProgram::PeerRun run = TestServiceProgram::runPeer(m_peer,
        m_server->serverName(),
        request(1, method, { objectPath }),
        1,
        asTestUser ? m_asTestUser : QStringList());
    answer.exitCode = run.exitCode;
    // Without a reply this is an empty object. It has no "result", the lookup below finds no error
    // either, and the code ends up as -1 with an empty message.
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
    // With -n the entries carry user ids instead of names, which is what the prefix below is
    // matched against; -p keeps the leading slash of absolute paths.
    getfacl.start(QStringLiteral("getfacl"), { "-p", "-n", object });
    getfacl.waitForFinished();
    QStringList entries;
    // The closing colon makes the id match as a whole: for id 1001 the prefix "user:1001:" fits
    // neither id 10010 nor the owner's own entry, which reads "user::rwx".
    const QString user = QStringLiteral("user:%1:").arg(m_testUser);
    for (const QString& line : QString::fromLocal8Bit(getfacl.readAllStandardOutput()).split('\n')) {
        // getfacl may add the effective rights after a tab, as in "user:1001:r-x", a tab and
        // "#effective:r--". Cutting at the first tab keeps the granted rights alone, so the result
        // can be compared as plain text.
        if (line.startsWith(user) || line.startsWith(QStringLiteral("default:") + user))
            entries << line.section(QLatin1Char('\t'), 0, 0).trimmed();
    }
    return entries;
}

bool tst_PermissionService::testUserCanWrite(const QString& file) const
{
    // The file is passed as an argument of the shell and not pasted into the command, so spaces or
    // quotes in the path do no harm; the "sh" before it only fills $0. Appending creates a missing
    // file, so for a new name this asks whether the user may create it, and a success always
    // changes the file.
    const TestServiceProgram::Run run
        = TestServiceProgram::run(QStringLiteral("/bin/sh"), { "-c", "echo more >> \"$1\"", "sh", file }, m_asTestUser);
    return run.exitCode == 0;
}

void tst_PermissionService::makesTheGameFolderRootsOwn_data()
{
    // What is in a fresh system root before the service starts: folders below "opt" with their owners ("user"
    // for the test user) or "link" for a link to a folder outside.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<bool>("used");
    QTest::newRow("nothing yet") << QStringList() << true;
    QTest::newRow("opt is there") << QStringList { "opt:root" } << true;
    // From here on a level exists that is not a real folder of root's. The call must then report
    // failure and not take the level over, since its owner could still swap what lies below.
    QTest::newRow("a user's publisher folder") << QStringList { "opt:root", "opt/Zerkanhq:user" } << false;
    QTest::newRow("a user's game folder")
        << QStringList { "opt:root", "opt/Zerkanhq:root", "opt/Zerkanhq/Games:user" } << false;
    QTest::newRow("a link as the publisher folder") << QStringList { "opt:root", "opt/Zerkanhq:link" } << false;
}

void tst_PermissionService::makesTheGameFolderRootsOwn()
{
    QFETCH(QStringList, before);
    QFETCH(bool, used);
    const QString root = path("fresh");
    // All rows use the same folder, so what the previous row built there has to go first.
    QDir(root).removeRecursively();
    QVERIFY(QDir().mkpath(root + "/outside"));
    for (const QString& entry : before) {
        // An entry such as "opt/Zerkanhq:user" splits at the colon into the folder "opt/Zerkanhq"
        // and the owner "user". Parents are listed before their children, because a link needs its
        // parent folder to exist and mkpath would make a missing parent as root's without a word.
        const QString folder = root + '/' + entry.section(':', 0, 0);
        const QString owner = entry.section(':', 1);
        if (owner == "link") {
            QVERIFY(QFile::link(root + "/outside", folder));
            continue;
        }
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7755)));
        if (owner == "user")
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), m_testUser, gid_t(-1)), 0);
    }
    // The environment and the umask belong to the whole process. Both are put back before the
    // first check below, because a failed check returns from the function at once and would leave
    // the later cases with the wrong root.
    const QByteArray systemRoot = qgetenv("ZK_SYSTEM_ROOT");
    qputenv("ZK_SYSTEM_ROOT", QFile::encodeName(root));
    // A strict umask must not keep the folder from other users.
    const mode_t mask = ::umask(077);
    const bool made = ZKService::PermissionService::makeMachineGameFolder();
    ::umask(mask);
    qputenv("ZK_SYSTEM_ROOT", systemRoot);

    QCOMPARE(made, used);
    // Holds for every row, and matters for the link row: the service must not follow the link and
    // make "Games" in its target.
    QVERIFY(QDir(root + "/outside").isEmpty());
    if (!used)
        return;
    for (const char* folder : { "opt", "opt/Zerkanhq", "opt/Zerkanhq/Games" }) {
        // lstat looks at the entry itself, so a link to a proper folder would not count as one.
        // The mode is compared with all its special bits, so a set-id or sticky bit fails the
        // check as well.
        struct stat info = {};
        QCOMPARE(::lstat(QFile::encodeName(root + '/' + QLatin1String(folder)).constData(), &info), 0);
        QVERIFY2(S_ISDIR(info.st_mode) && info.st_uid == 0 && (info.st_mode & 07777) == 0755, folder);
    }
}

void tst_PermissionService::createsFoldersOnlyWhereAGameMayLive_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<bool>("asTestUser");
    // Empty when the service must refuse: then nothing may be made where the path would lead.
    QTest::addColumn<QString>("made");
    QTest::addColumn<QString>("mustNotExist");

    // "<user>": the caller's login name. Directly in the game folder each user gets the own folder alone.
    QTest::newRow("deep, as root") << "system/opt/Zerkanhq/Games/root/a/b/c" << false
                                   << "system/opt/Zerkanhq/Games/root" << QString();
    QTest::newRow("deep, as a user") << "system/opt/Zerkanhq/Games/<user>/a/b" << true
                                     << "system/opt/Zerkanhq/Games/<user>" << QString();
    QTest::newRow("another name in the game folder, as a user")
        << "system/opt/Zerkanhq/Games/Game" << true << QString() << "system/opt/Zerkanhq/Games/Game";
    QTest::newRow("another user's name in the game folder")
        << "system/opt/Zerkanhq/Games/root/Game" << true << QString() << "system/opt/Zerkanhq/Games/root/Game";
    QTest::newRow("another name in the game folder, as root")
        << "system/opt/Zerkanhq/Games/Game" << false << QString() << "system/opt/Zerkanhq/Games/Game";
    // Asking for a folder that is already there and is the caller's counts as success.
    QTest::newRow("existing folder of the user")
        << "system/opt/Zerkanhq/Games/userOwned" << true << "system/opt/Zerkanhq/Games/userOwned" << QString();
    // A game folder the user had in the game folder before the users had their own stays the user's.
    QTest::newRow("in an existing folder of the user")
        << "system/opt/Zerkanhq/Games/userOwned/Game" << true << "system/opt/Zerkanhq/Games/userOwned" << QString();
    QTest::newRow("a file in the way") << "system/opt/Zerkanhq/Games/file/x" << false << QString() << QString();
    QTest::newRow("a file of that name") << "system/opt/Zerkanhq/Games/file" << false << QString() << QString();
    QTest::newRow("the game folder itself") << "system/opt/Zerkanhq/Games" << false << QString() << QString();
    QTest::newRow("outside the allowed roots") << "outside/x" << false << QString() << "outside/x";
    QTest::newRow("a forbidden folder") << "/usr/zk-permission-test" << false << QString() << "/usr/zk-permission-test";
    QTest::newRow("through a symbolic link")
        << "system/opt/Zerkanhq/Games/link/x" << false << QString() << "outside/target/x";
    // The link leads to a folder the caller owns, yet the request must fail: a link on the way is
    // refused wherever it points.
    QTest::newRow("through a link to the user's folder") << "system/opt/Zerkanhq/Games/innerLink/viaLink" << true
                                                         << QString() << "system/opt/Zerkanhq/Games/userOwned/viaLink";
    QTest::newRow("a symbolic link itself") << "system/opt/Zerkanhq/Games/link" << false << QString() << QString();
    QTest::newRow("stepping out with ..")
        << "system/opt/Zerkanhq/Games/up/../../../outside/y" << false << QString() << "outside/y";
    QTest::newRow("inside another user's folder")
        << "system/opt/Zerkanhq/Games/rootOwned/x" << true << QString() << "system/opt/Zerkanhq/Games/rootOwned/x";
    QTest::newRow("relative") << "relative/x" << false << QString() << "relative";
    // The game folder is the service's only place in the machine's "opt": nothing beside it, as root neither.
    QTest::newRow("squatting in opt") << "system/opt/cni" << true << QString() << "system/opt/cni";
    QTest::newRow("squatting in opt, as root") << "system/opt/cni" << false << QString() << "system/opt/cni";
    QTest::newRow("beside the game folder")
        << "system/opt/Zerkanhq/Other" << true << QString() << "system/opt/Zerkanhq/Other";
}

void tst_PermissionService::createsFoldersOnlyWhereAGameMayLive()
{
    QFETCH(QString, directory);
    QFETCH(bool, asTestUser);
    QFETCH(QString, made);
    QFETCH(QString, mustNotExist);
    directory.replace(QStringLiteral("<user>"), m_testUserName);
    made.replace(QStringLiteral("<user>"), m_testUserName);
    // A relative path is sent as it is, because path() would make it absolute and the row would no
    // longer test anything.
    const QString given = directory.startsWith(QLatin1String("relative")) ? directory : path(directory);

    const Answer answer = call("PermissionService.createDirectory", given, asTestUser);
    QCOMPARE(answer.exitCode, 0);
    if (made.isEmpty()) {
        QCOMPARE(answer.code, 1);
        // The message repeats the path just as the caller sent it, neither cleaned nor resolved.
        QCOMPARE(answer.message, QStringLiteral("Could not create directory %1").arg(given));
        if (!mustNotExist.isEmpty())
            QVERIFY(!QFileInfo::exists(path(mustNotExist)));
        return;
    }
    QCOMPARE(answer.code, 0);
    QVERIFY(QFileInfo(given).isDir());
    // Every level the service made, and the one that was there, is the caller's.
    const uint owner = asTestUser ? m_testUser : 0u;
    // Goes up one level at a time until the path is shorter than "made". For "userOwned/Game" it
    // checks Game and then userOwned, and stops before the game folder, which is root's.
    for (QString level = given; level.size() >= path(made).size(); level = QFileInfo(level).absolutePath()) {
        QVERIFY2(!QFileInfo(level).isSymLink() && QFileInfo(level).ownerId() == owner, qPrintable(level));
    }
    // Handing the new levels to the caller must stop below the game folder, whoever asked.
    QCOMPARE(QFileInfo(path("system/opt/Zerkanhq/Games")).ownerId(), 0u);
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
    // A folder gets two entries: the plain one covers the folder itself, the default one is
    // inherited by what is made in it later. A file cannot carry default entries, so the next row
    // expects one.
    QTest::newRow("folder of the user") << "system/opt/Zerkanhq/Games/userOwned" << true << 0 << QString()
                                        << QStringList { user, "default:" + user };
    QTest::newRow("file of the user") << "system/opt/Zerkanhq/Games/userFile" << true << 0 << QString()
                                      << QStringList { user };
    QTest::newRow("folder of root") << "system/opt/Zerkanhq/Games/rootOwned" << true << 5 << refused << QStringList();
    QTest::newRow("missing") << "system/opt/Zerkanhq/Games/none" << true << 5 << missing << QStringList();
    QTest::newRow("empty path") << QString() << true << 5 << missing << QStringList();
    // Asked as root, so the refusal comes from the link itself and not from the rights of the
    // caller.
    QTest::newRow("symbolic link") << "system/opt/Zerkanhq/Games/link" << false << 5 << refused << QStringList();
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
    // Only the refusal text has a place for the path; calling arg() on the other texts would make
    // Qt print a warning.
    QCOMPARE(answer.message, message.contains("%1") ? message.arg(path(object)) : message);
    // Refused objects are checked too: their expected list is empty, so a grant made before the
    // refusal would show up.
    if (!object.isEmpty() && QFileInfo::exists(path(object)))
        QCOMPARE(testUserEntries(path(object)), entries);
    // Checked after every row, since a grant that followed the link would end up on this folder.
    QVERIFY(testUserEntries(path("outside/target")).isEmpty());
}

void tst_PermissionService::grantedFolderPassesAccessOn()
{
    if (QStandardPaths::findExecutable("getfacl").isEmpty())
        QSKIP("Needs getfacl (Debian package acl)");
    const QString folder = path("system/opt/Zerkanhq/Games/" + m_testUserName + "/shared/game");
    QCOMPARE(call("PermissionService.createDirectory", folder, true).code, 0);

    // Files root writes there (as an installer running as root would) are root's alone before the grant...
    QFile before(folder + "/before.txt");
    QVERIFY(before.open(QIODevice::WriteOnly));
    before.close();
    // Owning the folder does not let the user write to root's file in it; this shows that the
    // later success comes from the grant.
    QVERIFY(!testUserCanWrite(before.fileName()));

    // ...and the user's to change after it, in subfolders too. Granting again changes nothing.
    QCOMPARE(call("PermissionService.grantFullAccessPermissions", folder, true).code, 0);
    QCOMPARE(call("PermissionService.grantFullAccessPermissions", folder, true).code, 0);
    const QString user = QStringLiteral("user:%1:rwx").arg(m_testUser);
    // An exact comparison: the second grant must replace the entries and not add another pair.
    QCOMPARE(testUserEntries(folder), (QStringList { user, "default:" + user }));

    // Made by root after the grant. A new subfolder takes over the default entry both for itself
    // and as its own default, which is how "data/inner.txt" gets the user's entry one level
    // further down.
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

void tst_PermissionService::removesOnlyTheCallersEmptyFolders_data()
{
    // What the case finds below the game folder: "path:owner" ("user", "root", "file" for a file of the user's
    // in the folder before it, "link" for a link to a folder of the user's outside).
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<bool>("removed");

    // Being empty and the caller's is enough directly in the game folder, although that folder is
    // root's. The "rootParent/mine" row shows the limit: below any other folder of root's the same
    // kind of folder stays.
    QTest::newRow("an empty game folder of the user's in root's folder")
        << QStringList { "gone1:user" } << "gone1" << true;
    QTest::newRow("an empty game folder in the user's own folder")
        << QStringList { "<user>:user", "<user>/gone2:user" } << "<user>/gone2" << true;
    QTest::newRow("a folder that holds a file") << QStringList { "full:user", "full/save.dat:file" } << "full" << false;
    QTest::newRow("an empty folder of root's") << QStringList { "rootEmpty:root" } << "rootEmpty" << false;
    QTest::newRow("a link to an empty folder of the user's") << QStringList { "toEmpty:link" } << "toEmpty" << false;
    QTest::newRow("in a folder of root's")
        << QStringList { "rootParent:root", "rootParent/mine:user" } << "rootParent/mine" << false;
    QTest::newRow("the game folder itself") << QStringList() << QString() << false;
}

void tst_PermissionService::removesOnlyTheCallersEmptyFolders()
{
    QFETCH(QStringList, before);
    QFETCH(QString, directory);
    QFETCH(bool, removed);
    const QString games = path("system/opt/Zerkanhq/Games");
    const QString outside = path("outside/emptyOfUser");
    QVERIFY(QDir().mkpath(outside));
    QCOMPARE(::chown(QFile::encodeName(outside).constData(), m_testUser, gid_t(-1)), 0);
    // Each entry is a copy, because the placeholder is replaced in it. The order counts: "full"
    // has to exist before "full/save.dat" can be opened in it.
    for (QString entry : before) {
        entry.replace(QStringLiteral("<user>"), m_testUserName);
        const QString object = games + '/' + entry.section(':', 0, 0);
        const QString kind = entry.section(':', 1);
        if (kind == "link") {
            QVERIFY(QFile::link(outside, object));
            // The link is skipped by the chown below, which would follow it and change the target
            // instead.
            continue;
        }
        if (kind == "file") {
            QFile file(object);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
        } else {
            QVERIFY(QDir().mkpath(object));
        }
        QCOMPARE(::chown(QFile::encodeName(object).constData(), kind == "root" ? 0 : m_testUser, gid_t(-1)), 0);
    }
    directory.replace(QStringLiteral("<user>"), m_testUserName);
    const QString given = directory.isEmpty() ? games : games + '/' + directory;

    const Answer answer = call("PermissionService.removeEmptyDirectory", given, true);
    QCOMPARE(answer.exitCode, 0);
    QCOMPARE(answer.code, removed ? 0 : 1);
    // exists() follows links and reports false for one whose target is gone, so the link is asked
    // for separately. If the service removed the target through the link, this line would still
    // pass and the next one would fail.
    QCOMPARE(QFileInfo::exists(given) || QFileInfo(given).isSymLink(), !removed);
    QVERIFY(QFileInfo(outside).isDir());
    QVERIFY(QFileInfo(games).isDir());
}

QTEST_GUILESS_MAIN(tst_PermissionService)
// A folder the service makes for the caller becomes the caller's: only that folder, whatever the caller puts at
// its name while it is being made. The caller renames another user's folder over the new, empty one and back, as
// fast as it can, while asking for the folder again and again.
void tst_PermissionService::givesTheCallerOnlyTheFolderItMade()
{
    const qint64 other = TestServiceProgram::secondTestUserId();
    if (other < 0)
        QSKIP("Needs the user zktest2");
    const QString own = path("system/opt/Zerkanhq/Games/swapper");
    const QString othersFolder = own + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(othersFolder));
    // rename can replace only an empty folder, so with this file inside the other user's folder
    // can take the place of a new one but can never be replaced itself.
    QFile secret(othersFolder + QStringLiteral("/secret"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.close();
    // Renaming needs write access to the parent folder only, so owning "swapper" is enough for the
    // test user to move a folder that belongs to somebody else.
    QCOMPARE(::chown(QFile::encodeName(own).constData(), m_testUser, gid_t(-1)), 0);
    QCOMPARE(::chown(QFile::encodeName(othersFolder).constData(), uid_t(other), gid_t(-1)), 0);
    QCOMPARE(::chmod(QFile::encodeName(othersFolder).constData(), 0700), 0);
    // Remembers the inode, the one thing that still identifies the folder while its name keeps
    // changing.
    struct stat before = {};
    QCOMPARE(::stat(QFile::encodeName(othersFolder).constData(), &before), 0);

    QProcess swapper;
    swapper.setProgram(m_asTestUser.first());
    swapper.setArguments(m_asTestUser.mid(1)
        + QStringList { QStringLiteral("/usr/bin/perl"),
            QStringLiteral("-e"),
            QStringLiteral("chdir $ARGV[0] or die; while (1) { rename('other', 'new'); rename('new', 'other'); }"),
            own });
    swapper.start();
    QVERIFY(swapper.waitForStarted());
    // A failed check returns from the function early, and the perl loop never ends by itself. The
    // guard is declared after the process, so it runs before the process object is destroyed.
    const auto stopSwapper = qScopeGuard([&swapper] {
        swapper.kill();
        swapper.waitForFinished();
    });

    ScriptedPeer caller;
    QVERIFY(caller.start(m_scriptPeer, m_server->serverName(), m_asTestUser));
    // In rounds below the limit of requests in flight; the swaps replace each folder made with the other one.
    constexpr int rounds = 250;
    constexpr int perRound = 8;
    int id = 0;
    for (int round = 0; round < rounds; ++round) {
        // Ids go on across rounds: the first round sends 1 to 8, the second 9 to 16, up to 2000 in
        // all. Waiting for every id of a round keeps no more than eight requests open.
        const int first = id + 1;
        for (int request = 0; request < perRound; ++request)
            caller.call(++id, QStringLiteral("PermissionService.createDirectory"), QJsonArray { own + "/new" });
        // Any answer will do, since a request may rightly fail when the swap gets in its way. Only
        // the owner checked below decides the case.
        for (int answered = first; answered <= id; ++answered)
            QVERIFY2(!caller.reply(answered).isEmpty(), qPrintable(QString::number(answered)));
        // Wherever the other user's folder is now, it is still the other user's.
        for (const QString& name : { QStringLiteral("other"), QStringLiteral("new") }) {
            struct stat found = {};
            // Either name may be missing at this moment or may be the service's new folder, which
            // is rightly the caller's. So a failed lstat is passed over, and the inode picks out
            // the other user's folder. It can slip from one name to the other between the two
            // looks; the many rounds make up for that.
            if (::lstat(QFile::encodeName(own + QLatin1Char('/') + name).constData(), &found) == 0
                && found.st_ino == before.st_ino)
                QVERIFY2(found.st_uid == uid_t(other), qPrintable(QStringLiteral("given away in round %1").arg(round)));
        }
    }
}

#include "tst_PermissionService.moc"
