#include "service/localServiceServer/processService/ProgramStaging.h"
#include "shared/commandLine/QtRootArguments.h"
#include "shared/constants/Constants.h"
#include "shared/jsonrpc/JsonRpcLocalServer.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/SignatureCheck.h"
#include "shared/platform/StatePaths.h"
#include "shared/winRegistry/WinRegistry.h"
#include "tests/common/LeaseHolder.h"
#include "tests/common/ScriptedPeer.h"
#include "tests/common/SilentFuseMount.h"
#include "tests/common/TestPolkit.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSigning.h"
#include "tests/common/TreeProbe.h"
#include "tests/common/UnprivilegedUser.h"
#include "tests/common/UserProbe.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <cstdint>

#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Where a program to start with administrator rights lies.
enum class Place {
    // A folder of root's that only root may write.
    RootsFolder,
    // A folder of the user's.
    UsersFolder,
    // A folder of root's, the program file the user's.
    UsersFile,
    // A folder of root's that everybody may write.
    OpenFolder,
};

// How a program is named to a start with administrator rights.
enum class Naming {
    // By its own path.
    OwnPath,
    // By a path through a link of the user's to root's folder.
    ThroughUsersLink,
    // By a script of the user's whose "#!" line names the signed program.
    ScriptOfTheUsers,
};

// The file a user asks the service to stage.
enum class StagedFile {
    UsersProgram,
    // The user's program, swapped for an unsigned program of the user's once the start was answered.
    SwappedAfterTheRequest,
    OtherUsersProgram,
    LinkToAProgram,
    Pipe,
    // A file over the size bound (a sparse one: nothing of it is ever written).
    TooLarge,
    // The user's program under a name that reads otherwise than it is (U+202E turns what follows around).
    NameReadingBackwards,
};

// A program whose job is to start others, asked to start a script of the user's with administrator rights.
enum class Starter {
    // The elevation helper beside the service.
    ServicesHelper,
    // The service's own program.
    Service,
    // A copy of the helper in a folder of root's, under another name.
    RenamedHelper,
    // A program whose signer declares it one that starts others.
    SignedAsStarter,
    // A user's copy of the helper under another name, staged.
    StagedRenamedHelper,
};

// What lies at the peer's "<program>.sig".
enum class SignatureFile {
    Signature,
    // A signature that only root may read.
    RootsSignature,
    LinkToDevice,
    LinkToPipe,
    Pipe,
};

// The time the thread of the process has run on a processor so far, in nanoseconds; -1 when the kernel does not
// tell it.
qint64 onProcessorNs(qint64 processId, qint64 threadId)
{
    QFile statistics(QStringLiteral("/proc/%1/task/%2/schedstat").arg(processId).arg(threadId));
    if (!statistics.open(QIODevice::ReadOnly))
        return -1;
    bool read = false;
    const qint64 time = statistics.readLine().split(' ').value(0).toLongLong(&read);
    return read ? time : -1;
}

QString evilPlugIn()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/plugins/libevil.so");
}

// Longer than a call of a client started for it takes on a busy machine.
constexpr qint64 answerBoundMs = 5000;
const QString refusalStart = QStringLiteral("Exception occurred: Refusing to start %1 with administrator rights: ");

// The variables that decide a program's locale and display: none may reach the service's programs from this
// test's own environment, so that what a started program shows is what its request gave it.
const QStringList localeAndDisplayVariables = { QStringLiteral("DISPLAY"),
    QStringLiteral("WAYLAND_DISPLAY"),
    QStringLiteral("XAUTHORITY"),
    QStringLiteral("LANG"),
    QStringLiteral("LANGUAGE"),
    QStringLiteral("LC_ALL"),
    QStringLiteral("LC_MESSAGES"),
    QStringLiteral("LC_CTYPE") };

}
Q_DECLARE_METATYPE(TestPolkit::Rule)
Q_DECLARE_METATYPE(Place)
Q_DECLARE_METATYPE(SignatureFile)
Q_DECLARE_METATYPE(Naming)
Q_DECLARE_METATYPE(StagedFile)
Q_DECLARE_METATYPE(Starter)

// Starts with administrator rights through the real root service, asked for by an ordinary user, against a
// system bus and polkitd of the test's own whose rules the test writes.
class tst_ElevatedStart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void loadsAUsersPlugInIntoAQtProgramOfTheUsers();
    void startsOnlyWithConsentWhatRootAloneCanChange_data();
    void startsOnlyWithConsentWhatRootAloneCanChange();
    void refusesAProgramThatARevocationListRevokes();
    void startsOnlyTheFileItsPathNames_data();
    void startsOnlyTheFileItsPathNames();
    void runsInAFolderRootAloneCanChange_data();
    void runsInAFolderRootAloneCanChange();
    void keepsQtLoadingOptionsFromAProgramRunAsRootForAUser_data();
    void keepsQtLoadingOptionsFromAProgramRunAsRootForAUser();
    void startsAStagedCopyOfAUsersProgram_data();
    void startsAStagedCopyOfAUsersProgram();
    void passesOnlyWellFormedLocaleAndDisplay_data();
    void passesOnlyWellFormedLocaleAndDisplay();
    void restartsAGamesLauncherOnlyWithConsent_data();
    void restartsAGamesLauncherOnlyWithConsent();
    void readsAPeersSignatureFileWithThePeersRightsOnly_data();
    void readsAPeersSignatureFileWithThePeersRightsOnly();
    void showsTheAdministratorWhatRuns_data();
    void showsTheAdministratorWhatRuns();
    void neverStartsAProgramThatStartsOthers_data();
    void neverStartsAProgramThatStartsOthers();
    void seesTheEndOfEveryStagedProgramThatEndsAtOnce();
    void keepsOneUsersStagingsFromHoldingAnothersStart();
    void keepsOneUsersSignatureChecksFromHoldingAnothersStart();
    void refusesAStagingOverTheUsersRoomBeforeCopying();
    void refusesAFloodOfStagingsAtTheCostOfSmallCalls();
    void neverWaitsForAFileTheCallerHolds();
    void servesOthersBesideAProgramOnAFileSystemThatHangs_data();
    void servesOthersBesideAProgramOnAFileSystemThatHangs();
    // Last: it ends polkitd.
    void refusesEveryStartWithoutPolkit();

private:
    // Asks for the start as the test user, reading the number of texts (notifications and the reply);
    // the reply.
    QJsonObject startElevated(const QString& program,
        const QStringList& arguments,
        const QString& folder,
        const QJsonObject& environment,
        int texts);
    // Sends the request as the test user, reading the number of texts; the reply.
    QJsonObject ask(const QJsonObject& request, int texts);
    // Sends the request as the user (by the command prefix), reading the number of texts; every text read.
    QList<QJsonObject> askAll(const QJsonObject& request, int texts, const QStringList& prefix);
    // A staged start of the program with the arguments and the hash.
    static QJsonObject stagedStart(
        int id, const QString& program, const QStringList& arguments, const QByteArray& hash);
    // A copy of the built program (signed by the publisher, its SHA-256 in hash) in a new folder of the user's.
    QString placeUsersProgram(const QString& built, uint userId, QByteArray* hash);
    // A sparse file of the size in a new folder of the user's, with a file at its signature's place.
    QString placeUsersSparseFile(qint64 size, uint userId);
    // A signed probe at a new place of the kind, and its folder.
    QString placeProbe(
        Place place, const QString& signer, QString* folder, const QString& probe = QStringLiteral("userprobe"));
    // The rule answers for programs below the folder (by default the test's own).
    bool useRule(TestPolkit::Rule rule, const QString& folder = QString());

    TestPolkit m_polkit;
    TestPolkit::Rule m_rule = TestPolkit::Rule::Absent;
    QString m_ruleFolder;
    QTemporaryDir m_folder;
    const TestSigning m_signing { QDir::tempPath() };
    const QString m_service = QDir::temp().filePath(QStringLiteral("zerkan/zkservice"));
    const QString m_peer = QDir::temp().filePath(QStringLiteral("peers/servicePeer"));
    // The elevation helper as an installation lays it beside the service.
    const QString m_helper = QDir::temp().filePath(QStringLiteral("zerkan/zkHelper"));
    const QString m_scriptPeer = QDir::temp().filePath(QStringLiteral("peers/scriptPeer"));
    // The authority's revocation list, after a damaged block, from the test of it on.
    const QString m_revocationLists = QDir::temp().filePath(QStringLiteral("revocation.crl"));
    int m_runs = 0;
};

void tst_ElevatedStart::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("The service runs as root only");
    if (!TestPolkit::unavailableReason().isEmpty())
        QSKIP(qPrintable(TestPolkit::unavailableReason()));
    if (TestServiceProgram::asUser().isEmpty())
        QSKIP("Needs setpriv and the user zktest");
    for (const QString& name : localeAndDisplayVariables)
        qunsetenv(name.toLatin1().constData());
    // Whoever ran this test through sudo or pkexec: its programs run as root on their own here.
    qunsetenv("SUDO_UID");
    qunsetenv("PKEXEC_UID");
    QVERIFY(m_folder.isValid());
    QVERIFY(QFile::setPermissions(m_folder.path(), QFile::Permissions(0x7755)));
    const QString started = m_polkit.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));

    QVERIFY(m_signing.makeTrustedPublisher());
    QVERIFY(m_signing.issue("stranger", "ca", "/CN=Somebody Else"));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtPeer(), m_peer));
    QVERIFY(m_signing.signAsPublisher(m_peer));
    QVERIFY(TestServiceProgram::place(ScriptedPeer::builtProgram(), m_scriptPeer));
    QVERIFY(m_signing.signAsPublisher(m_scriptPeer));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), m_service));
    QVERIFY(m_signing.signAsPublisher(m_service));
    QVERIFY(TestServiceProgram::place(
        QFileInfo(TestServiceProgram::builtProgram()).dir().filePath(QStringLiteral("zkHelper")), m_helper));
    QVERIFY(m_signing.signAsPublisher(m_helper));
    QVERIFY(m_signing.issueAsPublisher(QStringLiteral("starter"), QStringLiteral("Program Starter")));
    // One certificate of the publisher's is revoked: the programs it signed are refused, all others start.
    QVERIFY(m_signing.issueAsPublisher(QStringLiteral("revokedPublisher"), QStringLiteral("Games")));
    QVERIFY(m_signing.revoke(QStringLiteral("revokedPublisher"), QStringLiteral("ca")));
    // The list is placed when the test of it runs; the service looks for it from its start on.
    QFile::remove(m_revocationLists);
    qputenv("ZK_REVOCATION_LISTS", QFile::encodeName(m_revocationLists));
    // The service logs its warnings (log.conf beside the program): those of the lists it does not use among them.
    QFile logConf(QFileInfo(m_service).absolutePath() + QStringLiteral("/log.conf"));
    QVERIFY(logConf.open(QIODevice::WriteOnly | QIODevice::Truncate) && logConf.write("threshold = warn\n") > 0);
    logConf.close();
    QCOMPARE(TestServiceProgram::run(m_service, { "-install" }).exitCode, 0);
    // The service finds the test's bus in the environment it starts with.
    QCOMPARE(TestServiceProgram::run(m_service, {}).exitCode, 0);
    QTRY_VERIFY(TestServiceProgram::runningProcessId() > 0);
}

void tst_ElevatedStart::cleanupTestCase()
{
    if (::geteuid() != 0 || TestServiceProgram::asUser().isEmpty() || !TestPolkit::unavailableReason().isEmpty())
        return;
    QCOMPARE(TestServiceProgram::run(m_service, { "-uninstall" }).exitCode, 0);
    m_polkit.stop();
}

bool tst_ElevatedStart::useRule(TestPolkit::Rule rule, const QString& folder)
{
    const QString ruleFolder = folder.isEmpty() ? m_folder.path() : folder;
    if (rule == m_rule && ruleFolder == m_ruleFolder)
        return true;
    m_rule = rule;
    m_ruleFolder = ruleFolder;
    return m_polkit.setRule(rule, ruleFolder);
}

QString tst_ElevatedStart::placeProbe(Place place, const QString& signer, QString* folder, const QString& probe)
{
    *folder = m_folder.filePath(QStringLiteral("elevated%1").arg(++m_runs));
    const QString program = *folder + QLatin1Char('/') + probe;
    if (!QDir().mkpath(*folder)
        || !QFile::copy(QCoreApplication::applicationDirPath() + QLatin1Char('/') + probe, program)
        || (!signer.isEmpty() && !m_signing.sign(program, signer)))
        return QString();
    bool placed = true;
    switch (place) {
    case Place::RootsFolder:
        break;
    case Place::UsersFolder:
        placed = UnprivilegedUser::give(*folder);
        break;
    case Place::UsersFile:
        placed = UnprivilegedUser::give(program);
        break;
    case Place::OpenFolder:
        placed = QFile::setPermissions(*folder, QFile::Permissions(0x7777));
        break;
    }
    return placed ? program : QString();
}

QJsonObject tst_ElevatedStart::startElevated(const QString& program,
    const QStringList& arguments,
    const QString& folder,
    const QJsonObject& environment,
    int texts)
{
    return ask(QJsonObject { { "jsonrpc", "2.0" },
                   { "id", 1 },
                   { "method", "ProcessService.startElevatedProcess" },
                   { "params", QJsonArray { program, QJsonArray::fromStringList(arguments), folder, environment } } },
        texts);
}

QJsonObject tst_ElevatedStart::ask(const QJsonObject& request, int texts)
{
    const QList<QJsonObject> read = askAll(request, texts, TestServiceProgram::asUser());
    if (read.size() < texts)
        return QJsonObject();
    for (const QJsonObject& text : read) {
        if (text.contains(QStringLiteral("id")))
            return text;
    }
    return QJsonObject();
}

QList<QJsonObject> tst_ElevatedStart::askAll(const QJsonObject& request, int texts, const QStringList& prefix)
{
    const TestServiceProgram::Run run = TestServiceProgram::run(m_peer,
        { LocalServerAddress::serviceServer(),
            QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)),
            QStringLiteral("--replies"),
            QString::number(texts) },
        prefix);
    QList<QJsonObject> read;
    for (const QByteArray& line : run.output.split('\n')) {
        const QJsonObject text = QJsonDocument::fromJson(line).object();
        if (!text.isEmpty())
            read.append(text);
    }
    return read;
}

QJsonObject tst_ElevatedStart::stagedStart(
    int id, const QString& program, const QStringList& arguments, const QByteArray& hash)
{
    return QJsonObject { { "jsonrpc", "2.0" },
        { "id", id },
        { "method", "ProcessService.startStagedElevatedProcess" },
        { "params",
            QJsonArray { program,
                QJsonArray::fromStringList(arguments),
                QFileInfo(program).path(),
                QJsonObject(),
                QString::fromLatin1(hash) } } };
}

QString tst_ElevatedStart::placeUsersProgram(const QString& built, uint userId, QByteArray* hash)
{
    const QString folder = m_folder.filePath(QStringLiteral("download%1").arg(++m_runs));
    const QString program = folder + QLatin1Char('/') + QFileInfo(built).fileName();
    if (!QDir().mkpath(folder) || !QFile::copy(built, program) || !m_signing.signAsPublisher(program))
        return QString();
    QFile content(program);
    if (!content.open(QIODevice::ReadOnly))
        return QString();
    *hash = QCryptographicHash::hash(content.readAll(), QCryptographicHash::Sha256).toHex();
    for (const QString& path : { folder, program, SignatureCheck::signatureFilePath(program) }) {
        if (::chown(QFile::encodeName(path).constData(), uid_t(userId), gid_t(-1)) != 0)
            return QString();
    }
    return program;
}

QString tst_ElevatedStart::placeUsersSparseFile(qint64 size, uint userId)
{
    const QString folder = m_folder.filePath(QStringLiteral("download%1").arg(++m_runs));
    const QString file = folder + QStringLiteral("/setup");
    QFile sparse(file);
    QFile signature(SignatureCheck::signatureFilePath(file));
    if (!QDir().mkpath(folder) || !sparse.open(QIODevice::WriteOnly) || !sparse.resize(size)
        || !signature.open(QIODevice::WriteOnly) || signature.write("no signature") <= 0)
        return QString();
    for (const QString& path : { folder, file, signature.fileName() }) {
        if (::chown(QFile::encodeName(path).constData(), uid_t(userId), gid_t(-1)) != 0)
            return QString();
    }
    return file;
}

void tst_ElevatedStart::loadsAUsersPlugInIntoAQtProgramOfTheUsers()
{
    // What a program with administrator rights must never do, done by the user's own: the plug-in marks it.
    const QString folder = m_folder.filePath(QStringLiteral("plugin%1").arg(++m_runs));
    QVERIFY(QDir().mkpath(folder) && UnprivilegedUser::give(folder));
    QVERIFY(QFile::copy(evilPlugIn(), folder + QStringLiteral("/libevil.so")));
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/qtprobe");
    if (!UnprivilegedUser::whyCannotRun(program).isEmpty())
        QSKIP(qPrintable(UnprivilegedUser::whyCannotRun(program)));
    TestServiceProgram::run(program,
        { QStringLiteral("-platformpluginpath"), folder, QStringLiteral("-platform"), QStringLiteral("evil") },
        TestServiceProgram::asUser());
    QCOMPARE(QDir(folder).entryList({ QStringLiteral("loaded-by-*") }),
        QStringList { QStringLiteral("loaded-by-%1").arg(UnprivilegedUser::userId()) });
}

void tst_ElevatedStart::startsOnlyWithConsentWhatRootAloneCanChange_data()
{
    QTest::addColumn<TestPolkit::Rule>("rule");
    QTest::addColumn<QString>("signer");
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QStringList>("arguments");
    // Empty: started; else the end of the refusal.
    QTest::addColumn<QString>("refusal");
    using Rule = TestPolkit::Rule;
    const QStringList plain = { QStringLiteral("-x") };
    const QString noConsent = QStringLiteral("an administrator did not consent");
    const QString unsigned_ = QStringLiteral("it carries no valid signature of the publisher");
    // A Qt program loads the platform plug-in its arguments name: a library of the user's, as root.
    const QStringList plugIn = { QStringLiteral("-platformpluginpath"),
        QStringLiteral("%USERFOLDER%"),
        QStringLiteral("-platform"),
        QStringLiteral("evil") };
    QTest::newRow("consent, signed, root's alone")
        << Rule::Allow << "publisher" << Place::RootsFolder << "userprobe" << plain << QString();
    QTest::newRow("consent refused") << Rule::Deny << "publisher" << Place::RootsFolder << "userprobe" << plain
                                     << noConsent;
    const QString loadsCode
        = QStringLiteral("would make a Qt program load code or read files of the caller's choosing");
    // A start no consent could make is refused before anybody is asked.
    QTest::newRow("consent refused, a plug-in of the user's")
        << Rule::Deny << "publisher" << Place::RootsFolder << "qtprobe" << plugIn << loadsCode;
    // The action's default asks an administrator, and nobody can be asked here.
    QTest::newRow("no rule") << Rule::Absent << "publisher" << Place::RootsFolder << "userprobe" << plain << noConsent;
    QTest::newRow("no rule, a plug-in of the user's")
        << Rule::Absent << "publisher" << Place::RootsFolder << "qtprobe" << plugIn << loadsCode;
    // The administrator consents to the program, never to a library of the user's.
    QTest::newRow("consent, a plug-in of the user's")
        << Rule::Allow << "publisher" << Place::RootsFolder << "qtprobe" << plugIn << loadsCode;
    QTest::newRow("consent, a plug-in of the user's in an option's other form")
        << Rule::Allow << "publisher" << Place::RootsFolder << "qtprobe"
        << QStringList { QStringLiteral("--platformpluginpath"),
               QStringLiteral("%USERFOLDER%"),
               QStringLiteral("-platform=evil") }
        << loadsCode;
    QTest::newRow("consent, signed by somebody else")
        << Rule::Allow << "stranger" << Place::RootsFolder << "userprobe" << plain << unsigned_;
    QTest::newRow("consent, unsigned") << Rule::Allow << "" << Place::RootsFolder << "userprobe" << plain << unsigned_;
    QTest::newRow("consent refused, unsigned")
        << Rule::Deny << "" << Place::RootsFolder << "userprobe" << plain << unsigned_;
    QTest::newRow("consent, a signed copy in a user's folder")
        << Rule::Allow << "publisher" << Place::UsersFolder << "userprobe" << plain << "does not belong to root";
    QTest::newRow("consent, a signed file of a user's in root's folder")
        << Rule::Allow << "publisher" << Place::UsersFile << "userprobe" << plain << "does not belong to root";
    QTest::newRow("consent, a signed program in a folder everybody may write")
        << Rule::Allow << "publisher" << Place::OpenFolder << "userprobe" << plain
        << "users other than root may write to the folder";
}

void tst_ElevatedStart::startsOnlyWithConsentWhatRootAloneCanChange()
{
    QFETCH(TestPolkit::Rule, rule);
    QFETCH(QString, signer);
    QFETCH(Place, place);
    QFETCH(QString, probe);
    QFETCH(QStringList, arguments);
    QFETCH(QString, refusal);
    QVERIFY(useRule(rule));
    QString folder;
    const QString program = placeProbe(place, signer, &folder, probe);
    QVERIFY(!program.isEmpty());
    // A folder of the user's, with the user's platform plug-in.
    const QString userFolder = folder + QStringLiteral("-user");
    QVERIFY(QDir().mkpath(userFolder) && UnprivilegedUser::give(userFolder));
    QVERIFY(QFile::copy(evilPlugIn(), userFolder + QStringLiteral("/libevil.so")));
    arguments.replaceInStrings(QStringLiteral("%USERFOLDER%"), userFolder);

    const QJsonObject reply = startElevated(program,
        arguments,
        folder,
        QJsonObject { { "LANG", "de_DE.UTF-8" }, { "FOO", "bar" }, { "LD_PRELOAD", "/tmp/evil.so" } },
        refusal.isEmpty() ? 2 : 1);
    const QString report = folder + QLatin1Char('/') + UserProbe::defaultOutputName;
    if (!refusal.isEmpty()) {
        const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
        QCOMPARE(error.value(QStringLiteral("code")).toInt(), 1);
        const QString message = error.value(QStringLiteral("message")).toString();
        QVERIFY2(message.startsWith(refusalStart.arg(program)) && message.contains(refusal), qPrintable(message));
        QCOMPARE(error.value(QStringLiteral("data")).toObject().value(QStringLiteral("type")).toString(),
            QStringLiteral("Exceptions::Windows::Elevation"));
        // Nothing ran: no report of the probe's, no plug-in loaded.
        QVERIFY(!QFile::exists(report));
        QCOMPARE(QDir(userFolder).entryList({ QStringLiteral("loaded-by-*") }), QStringList());
        return;
    }
    QVERIFY(reply.value(QStringLiteral("result")).toInt() > 0);
    QTRY_VERIFY(UserProbe::Report::read(report).isValid());
    const UserProbe::Report started = UserProbe::Report::read(report);
    QCOMPARE(started.value(QStringLiteral("uid")), QStringLiteral("0,0,0"));
    QCOMPARE(started.arguments(), QStringList { program } + arguments);
    const QMap<QString, QString> environment = started.environment();
    QCOMPARE(environment.value(QStringLiteral("LANG")), QStringLiteral("de_DE.UTF-8"));
    QCOMPARE(environment.value(QStringLiteral("HOME")), QStringLiteral("/root"));
    QVERIFY(!environment.contains(QStringLiteral("FOO")));
    QVERIFY(!environment.contains(QStringLiteral("LD_PRELOAD")));
}

// A damaged block before the authority's list in its file costs nothing of that list: the program signed with the
// certificate it revokes is refused even with consent, and the service's log says which list revoked it.
void tst_ElevatedStart::refusesAProgramThatARevocationListRevokes()
{
    QVERIFY(useRule(TestPolkit::Rule::Allow));
    // What the service logs from here on.
    QFile log(StatePaths::systemRoot() + QStringLiteral("/var/log/zkservice/zkservice.log"));
    QVERIFY(log.open(QIODevice::ReadOnly) && log.seek(log.size()));
    QVERIFY(m_signing.writeRevocationListAfterDamagedBlock(QStringLiteral("ca"), m_revocationLists));
    QString folder;
    const QString program = placeProbe(Place::RootsFolder, QStringLiteral("revokedPublisher"), &folder);
    QVERIFY(!program.isEmpty());
    const QJsonObject error = startElevated(program, { QStringLiteral("-x") }, folder, QJsonObject(), 1)
                                  .value(QStringLiteral("error"))
                                  .toObject();
    const QString message = error.value(QStringLiteral("message")).toString();
    QVERIFY2(message.contains(QStringLiteral("it carries no valid signature of the publisher")), qPrintable(message));
    QVERIFY(!QFile::exists(folder + QLatin1Char('/') + UserProbe::defaultOutputName));

    const QByteArray logged = log.readAll();
    for (const QString& line :
        { QStringLiteral("Skipping the block at line 1 of %1: its text does not decode").arg(m_revocationLists),
            QStringLiteral("the revocation list of \"Test Authority\" in %1 revokes it").arg(m_revocationLists) })
        QVERIFY2(logged.contains(line.toUtf8()), qPrintable(line));
}

void tst_ElevatedStart::startsOnlyTheFileItsPathNames_data()
{
    QTest::addColumn<Naming>("naming");
    // Empty: started; else the end of the refusal.
    QTest::addColumn<QString>("refusal");
    QTest::newRow("its own path") << Naming::OwnPath << QString();
    QTest::newRow("a path through a link of the user's")
        << Naming::ThroughUsersLink << "reaches its file through a symbolic link";
    QTest::newRow("a script of the user's naming the signed program")
        << Naming::ScriptOfTheUsers << "is a script, not a program";
}

void tst_ElevatedStart::startsOnlyTheFileItsPathNames()
{
    QFETCH(Naming, naming);
    QFETCH(QString, refusal);
    QVERIFY(useRule(TestPolkit::Rule::Allow));
    QString folder;
    const QString program = placeProbe(Place::RootsFolder, QStringLiteral("publisher"), &folder);
    QVERIFY(!program.isEmpty());
    // A folder of the user's, below the folder the rule answers for.
    const QString userFolder = folder + QStringLiteral("-user");
    QVERIFY(QDir().mkpath(userFolder) && UnprivilegedUser::give(userFolder));
    QString requested = program;
    switch (naming) {
    case Naming::OwnPath:
        break;
    case Naming::ThroughUsersLink:
        requested = userFolder + QStringLiteral("/link/userprobe");
        QVERIFY(QFile::link(folder, userFolder + QStringLiteral("/link")));
        break;
    case Naming::ScriptOfTheUsers: {
        requested = userFolder + QStringLiteral("/script");
        QFile script(requested);
        QVERIFY(script.open(QIODevice::WriteOnly));
        QVERIFY(script.write("#!" + QFile::encodeName(program) + "\n") > 0);
        script.close();
        QVERIFY(QFile::setPermissions(requested, QFile::Permissions(0x7755)) && UnprivilegedUser::give(requested));
        break;
    }
    }

    const QJsonObject reply = startElevated(requested, {}, folder, {}, refusal.isEmpty() ? 2 : 1);
    const QString report = folder + QLatin1Char('/') + UserProbe::defaultOutputName;
    if (!refusal.isEmpty()) {
        const QString message
            = reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
        QVERIFY2(message.startsWith(refusalStart.arg(requested)) && message.contains(refusal), qPrintable(message));
        QVERIFY(!QFile::exists(report));
        return;
    }
    QVERIFY(reply.value(QStringLiteral("result")).toInt() > 0);
    QTRY_VERIFY(UserProbe::Report::read(report).isValid());
    QCOMPARE(UserProbe::Report::read(report).value(QStringLiteral("uid")), QStringLiteral("0,0,0"));
}

void tst_ElevatedStart::runsInAFolderRootAloneCanChange_data()
{
    QTest::addColumn<bool>("usersFolder");
    QTest::newRow("a folder of root's alone") << false;
    // Its report file there is the user's link to a file only root may write.
    QTest::newRow("a folder of the user's with a link to root's file") << true;
}

void tst_ElevatedStart::runsInAFolderRootAloneCanChange()
{
    QFETCH(bool, usersFolder);
    QVERIFY(useRule(TestPolkit::Rule::Allow));
    QString folder;
    const QString program = placeProbe(Place::RootsFolder, QStringLiteral("publisher"), &folder);
    QVERIFY(!program.isEmpty());
    const QString requested = folder + (usersFolder ? QStringLiteral("-user") : QStringLiteral("-root"));
    QVERIFY(QDir().mkpath(requested));
    const QString rootsFile = folder + QStringLiteral("-secret");
    QFile secret(rootsFile);
    QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("root's alone") > 0);
    secret.close();
    QVERIFY(QFile::setPermissions(rootsFile, QFile::ReadOwner | QFile::WriteOwner));
    if (usersFolder) {
        QVERIFY(QFile::link(rootsFile, requested + QLatin1Char('/') + UserProbe::defaultOutputName));
        QVERIFY(UnprivilegedUser::give(requested));
    }

    const QJsonObject reply = startElevated(program, {}, requested, {}, 2);
    QVERIFY(reply.value(QStringLiteral("result")).toInt() > 0);
    // Root's program runs in the folder asked for only when root alone can change it, else in its own.
    const QString ranIn = usersFolder ? folder : requested;
    const QString report = ranIn + QLatin1Char('/') + UserProbe::defaultOutputName;
    QTRY_VERIFY(UserProbe::Report::read(report).isValid());
    QCOMPARE(UserProbe::Report::read(report).value(QStringLiteral("cwd")), ranIn);
    QVERIFY(secret.open(QIODevice::ReadOnly));
    QCOMPARE(secret.readAll(), QByteArray("root's alone"));
}

void tst_ElevatedStart::keepsQtLoadingOptionsFromAProgramRunAsRootForAUser_data()
{
    QTest::addColumn<bool>("asUser");
    // The requester the program is told it runs for; empty: none.
    QTest::addColumn<QString>("requester");
    // The user whose run loaded the plug-in; empty: nobody's.
    QTest::addColumn<QString>("loadedBy");
    const QString user = QString::number(UnprivilegedUser::userId());
    QTest::newRow("the user's own run") << true << QString() << user;
    QTest::newRow("root's own run") << false << QString() << "0";
    QTest::newRow("root's run for root") << false << "0"
                                         << "0";
    QTest::newRow("root's run for the user") << false << user << QString();
}

void tst_ElevatedStart::keepsQtLoadingOptionsFromAProgramRunAsRootForAUser()
{
    QFETCH(bool, asUser);
    QFETCH(QString, requester);
    QFETCH(QString, loadedBy);
    const QString folder = m_folder.filePath(QStringLiteral("plugin%1").arg(++m_runs));
    QVERIFY(QDir().mkpath(folder) && UnprivilegedUser::give(folder));
    QVERIFY(QFile::copy(evilPlugIn(), folder + QStringLiteral("/libevil.so")));
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/qtprobe");
    if (asUser && !UnprivilegedUser::whyCannotRun(program).isEmpty())
        QSKIP(qPrintable(UnprivilegedUser::whyCannotRun(program)));
    if (!requester.isEmpty())
        qputenv(QtRootArguments::requesterVariable, requester.toLatin1());
    TestServiceProgram::run(program,
        { QStringLiteral("-platformpluginpath"), folder, QStringLiteral("-platform"), QStringLiteral("evil") },
        asUser ? TestServiceProgram::asUser() : QStringList());
    qunsetenv(QtRootArguments::requesterVariable);
    QCOMPARE(QDir(folder).entryList({ QStringLiteral("loaded-by-*") }),
        loadedBy.isEmpty() ? QStringList() : QStringList { QStringLiteral("loaded-by-") + loadedBy });
}

void tst_ElevatedStart::startsAStagedCopyOfAUsersProgram_data()
{
    QTest::addColumn<StagedFile>("file");
    QTest::addColumn<QString>("signer");
    QTest::addColumn<bool>("rightHash");
    QTest::addColumn<TestPolkit::Rule>("rule");
    // A folder of the user's where the user's staging folder would be.
    QTest::addColumn<bool>("folderPreMade");
    // Empty: started; else the end of the refusal.
    QTest::addColumn<QString>("refusal");
    using Rule = TestPolkit::Rule;
    QTest::newRow("the user's signed program")
        << StagedFile::UsersProgram << "publisher" << true << Rule::Allow << false << QString();
    QTest::newRow("swapped after the request: the copy runs")
        << StagedFile::SwappedAfterTheRequest << "publisher" << true << Rule::Allow << false << QString();
    QTest::newRow("a hash that differs") << StagedFile::UsersProgram << "publisher" << false << Rule::Allow << false
                                         << "its hash is not the one expected";
    QTest::newRow("unsigned") << StagedFile::UsersProgram << "" << true << Rule::Allow << false
                              << "it carries no valid signature of the publisher";
    QTest::newRow("signed by somebody else") << StagedFile::UsersProgram << "stranger" << true << Rule::Allow << false
                                             << "it carries no valid signature of the publisher";
    QTest::newRow("a file of another user")
        << StagedFile::OtherUsersProgram << "publisher" << true << Rule::Allow << false << "belongs to another user";
    QTest::newRow("a link") << StagedFile::LinkToAProgram << "publisher" << true << Rule::Allow << false
                            << "is a symbolic link";
    QTest::newRow("a named pipe") << StagedFile::Pipe << "publisher" << true << Rule::Allow << false
                                  << "is not a regular file";
    QTest::newRow("over the size bound") << StagedFile::TooLarge << "publisher" << true << Rule::Allow << false
                                         << "is larger than the";
    QTest::newRow("a name that reads backwards")
        << StagedFile::NameReadingBackwards << "publisher" << true << Rule::Allow << false << "U+202E";
    QTest::newRow("no rule") << StagedFile::UsersProgram << "publisher" << true << Rule::Absent << false
                             << "an administrator did not consent";
    QTest::newRow("consent refused") << StagedFile::UsersProgram << "publisher" << true << Rule::Deny << false
                                     << "an administrator did not consent";
    QTest::newRow("the staging folder made by the user")
        << StagedFile::UsersProgram << "publisher" << true << Rule::Allow << true << "is not root's alone";
}

void tst_ElevatedStart::startsAStagedCopyOfAUsersProgram()
{
    QFETCH(StagedFile, file);
    QFETCH(QString, signer);
    QFETCH(bool, rightHash);
    QFETCH(TestPolkit::Rule, rule);
    QFETCH(bool, folderPreMade);
    QFETCH(QString, refusal);
    const uint user = uint(UnprivilegedUser::userId());
    const QString staging = ZKService::ProgramStaging::userFolder(user);
    // The consent is asked for the copy, which is what runs.
    QVERIFY(useRule(rule, ZKService::ProgramStaging::stagingFolder()));

    // The user's download, in the user's folder; the probe reports into a folder of root's.
    const QString userFolder = m_folder.filePath(QStringLiteral("download%1").arg(++m_runs));
    const QString reports = userFolder + QStringLiteral("-reports");
    QVERIFY(QDir().mkpath(userFolder) && QDir().mkpath(reports));
    const QString program = userFolder
        + (file == StagedFile::NameReadingBackwards ? QString::fromUtf8("/vc_redist\u202E46x.exe")
                                                    : QStringLiteral("/vc_redist.x64"));
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/userprobe");
    const QString named = file == StagedFile::LinkToAProgram ? userFolder + QStringLiteral("/link") : program;
    QVERIFY(QFile::copy(probe, program));
    QVERIFY(signer.isEmpty() || m_signing.sign(program, signer));
    QFile content(program);
    QVERIFY(content.open(QIODevice::ReadOnly));
    QByteArray hash = QCryptographicHash::hash(content.readAll(), QCryptographicHash::Sha256).toHex();
    content.close();
    if (!rightHash)
        hash = QCryptographicHash::hash("something else", QCryptographicHash::Sha256).toHex();
    switch (file) {
    case StagedFile::UsersProgram:
    case StagedFile::SwappedAfterTheRequest:
    case StagedFile::OtherUsersProgram:
    case StagedFile::NameReadingBackwards:
        break;
    case StagedFile::LinkToAProgram:
        QVERIFY(QFile::link(program, named));
        QVERIFY(QFile::copy(SignatureCheck::signatureFilePath(program), SignatureCheck::signatureFilePath(named)));
        break;
    case StagedFile::Pipe:
        QVERIFY(QFile::remove(program));
        QCOMPARE(::mkfifo(QFile::encodeName(program).constData(), 0666), 0);
        break;
    case StagedFile::TooLarge:
        QVERIFY(content.open(QIODevice::ReadWrite));
        QVERIFY(content.resize(ZKService::ProgramStaging::maximumFileSize + 1));
        content.close();
        break;
    }
    QVERIFY(UnprivilegedUser::give(userFolder));
    for (const QString& path : { named, SignatureCheck::signatureFilePath(named) }) {
        const bool there = QFileInfo(path).exists() || QFileInfo(path).isSymLink();
        if (there && (file != StagedFile::OtherUsersProgram || path != named))
            QCOMPARE(::lchown(QFile::encodeName(path).constData(), uid_t(user), gid_t(UnprivilegedUser::groupId())), 0);
    }
    if (file == StagedFile::OtherUsersProgram)
        QVERIFY(QFile::setPermissions(program, QFile::Permissions(0x7755)));
    if (folderPreMade) {
        QVERIFY(QDir().mkpath(staging) && UnprivilegedUser::give(staging));
        QVERIFY(QFile::setPermissions(staging, QFile::Permissions(0x7700)));
    }

    const QString report = reports + QStringLiteral("/report");
    const QJsonObject reply = ask(QJsonObject { { "jsonrpc", "2.0" },
                                      { "id", 1 },
                                      { "method", "ProcessService.startStagedElevatedProcess" },
                                      { "params",
                                          QJsonArray { named,
                                              QJsonArray { QStringLiteral("--report=") + report },
                                              userFolder,
                                              QJsonObject(),
                                              QString::fromLatin1(hash) } } },
        refusal.isEmpty() ? 2 : 1);
    if (folderPreMade)
        QVERIFY(QDir(staging).removeRecursively());
    if (file == StagedFile::SwappedAfterTheRequest) {
        // The user's own file now holds a program that only reports, unsigned: too late to reach root.
        QVERIFY(QFile::remove(program));
        QVERIFY(QFile::copy(probe, program) && UnprivilegedUser::give(program));
    }
    if (!refusal.isEmpty()) {
        const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
        const QString message = error.value(QStringLiteral("message")).toString();
        QVERIFY2(message.startsWith(refusalStart.arg(named)) && message.contains(refusal), qPrintable(message));
        QCOMPARE(error.value(QStringLiteral("data")).toObject().value(QStringLiteral("type")).toString(),
            QStringLiteral("Exceptions::Windows::Elevation"));
        QVERIFY(!QFile::exists(report));
        // Nothing stays staged.
        QCOMPARE(QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        return;
    }
    QVERIFY2(reply.value(QStringLiteral("result")).toInt() > 0, QJsonDocument(reply).toJson().constData());
    QTRY_VERIFY(UserProbe::Report::read(report).isValid());
    const UserProbe::Report started = UserProbe::Report::read(report);
    QCOMPARE(started.value(QStringLiteral("uid")), QStringLiteral("0,0,0"));
    // What ran is the copy, in its own folder of the user's staging folder.
    const QString copy = started.arguments().value(0);
    QVERIFY2(copy.startsWith(staging + QLatin1Char('/')), qPrintable(copy));
    QCOMPARE(QFileInfo(copy).fileName(), QFileInfo(program).fileName());
    QCOMPARE(started.value(QStringLiteral("cwd")), QFileInfo(copy).path());
    // The copy goes when the program has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QFileInfo(copy).path()), 30000);
}

void tst_ElevatedStart::passesOnlyWellFormedLocaleAndDisplay_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("passed");
    QTest::newRow("a locale") << "LANG"
                              << "de_DE.UTF-8" << true;
    QTest::newRow("a locale with a modifier") << "LC_MESSAGES"
                                              << "sr_RS@latin" << true;
    QTest::newRow("the C locale") << "LC_ALL"
                                  << "C.UTF-8" << true;
    QTest::newRow("POSIX") << "LC_CTYPE"
                           << "POSIX" << true;
    QTest::newRow("a path as a locale") << "LANG"
                                        << "/tmp/evil/locale" << false;
    QTest::newRow("a relative path as a locale") << "LC_ALL"
                                                 << "../../tmp/x" << false;
    QTest::newRow("a locale list") << "LANGUAGE"
                                   << "de_DE:de:en" << true;
    QTest::newRow("a path in a locale list") << "LANGUAGE"
                                             << "de:../../tmp/evil" << false;
    QTest::newRow("an empty entry in a locale list") << "LANGUAGE"
                                                     << "de::en" << false;
    QTest::newRow("a local display") << "DISPLAY"
                                     << ":0" << true;
    QTest::newRow("a local display and screen") << "DISPLAY"
                                                << ":1.0" << true;
    QTest::newRow("a display on another host") << "DISPLAY"
                                               << "attacker.example:0" << false;
    QTest::newRow("a display by path") << "DISPLAY"
                                       << "/tmp/.X11-unix/X0" << false;
    QTest::newRow("a Wayland socket name") << "WAYLAND_DISPLAY"
                                           << "wayland-0" << true;
    QTest::newRow("a Wayland socket path") << "WAYLAND_DISPLAY"
                                           << "/tmp/evil/socket" << false;
    QTest::newRow("a Wayland socket above") << "WAYLAND_DISPLAY"
                                            << "../wayland-0" << false;
    // A file root would read on the user's word: never passed, whatever it holds.
    QTest::newRow("an X authority file") << "XAUTHORITY"
                                         << "/home/user/.Xauthority" << false;
}

void tst_ElevatedStart::passesOnlyWellFormedLocaleAndDisplay()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, passed);
    QVERIFY(useRule(TestPolkit::Rule::Allow));
    QString folder;
    const QString program = placeProbe(Place::RootsFolder, QStringLiteral("publisher"), &folder);
    QVERIFY(!program.isEmpty());
    const QJsonObject reply = startElevated(program, {}, folder, QJsonObject { { name, value } }, 2);
    QVERIFY(reply.value(QStringLiteral("result")).toInt() > 0);
    const QString report = folder + QLatin1Char('/') + UserProbe::defaultOutputName;
    QTRY_VERIFY(UserProbe::Report::read(report).isValid());
    const QMap<QString, QString> environment = UserProbe::Report::read(report).environment();
    if (passed)
        QCOMPARE(environment.value(name), value);
    else
        QVERIFY2(!environment.contains(name), qPrintable(environment.value(name)));
}

void tst_ElevatedStart::restartsAGamesLauncherOnlyWithConsent_data()
{
    QTest::addColumn<TestPolkit::Rule>("rule");
    QTest::addColumn<bool>("restarted");
    QTest::newRow("consent") << TestPolkit::Rule::Allow << true;
    QTest::newRow("consent refused") << TestPolkit::Rule::Deny << false;
    QTest::newRow("no rule") << TestPolkit::Rule::Absent << false;
}

void tst_ElevatedStart::restartsAGamesLauncherOnlyWithConsent()
{
    QFETCH(TestPolkit::Rule, rule);
    QFETCH(bool, restarted);
    QVERIFY(useRule(rule));
    // The game lies in a folder of root's; the user's launcher answers into a folder of the user's.
    const QString game = m_folder.filePath(QStringLiteral("game%1").arg(++m_runs));
    const QString launcher = game + QStringLiteral("/qlnlauncher");
    const QString userFolder = game + QStringLiteral("-user");
    QVERIFY(QDir().mkpath(game) && QDir().mkpath(userFolder) && UnprivilegedUser::give(userFolder));
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/qlnlauncher"), launcher));
    QVERIFY(m_signing.signAsPublisher(launcher));
    QFile settings(game + QStringLiteral("/qln.ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly) && settings.write("[QLN]\ngameUuid=5a1e0c2e\nlocale=de-DE\n") > 0);
    settings.close();
    const WinRegistry::RootKey machine = WinRegistry::rootKeyFromName(RegistryStore::localMachineRoot);
    const QString entry = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{5a1e0c2e_de-DE}");
    QCOMPARE(WinRegistry::writeRegistryKey(machine, entry, QStringLiteral("InstallLocation"), game), 0);

    // The service starts the launcher as the user; the launcher asks to be restarted.
    const QJsonObject started = ask(
        QJsonObject { { "jsonrpc", "2.0" },
            { "id", 1 },
            { "method", "ProcessService.startProcess" },
            { "params",
                QJsonArray {
                    launcher, QJsonArray { LocalServerAddress::serviceServer(), "-a" }, userFolder, QJsonObject() } } },
        2);
    QVERIFY(started.value(QStringLiteral("result")).toInt() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(userFolder + QStringLiteral("/reply")), 30000);
    QFile replyFile(userFolder + QStringLiteral("/reply"));
    QVERIFY(replyFile.open(QIODevice::ReadOnly));
    const QJsonObject reply = QJsonDocument::fromJson(replyFile.readAll()).object();
    QCOMPARE(WinRegistry::deleteRegistryKey(machine, entry), 0);
    if (!restarted) {
        const QString message
            = reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
        QVERIFY2(message.startsWith(refusalStart.arg(launcher) + QStringLiteral("an administrator did not consent")),
            qPrintable(message));
        QVERIFY(!QFile::exists(game + QStringLiteral("/restarted")));
        return;
    }
    QVERIFY2(!reply.contains(QStringLiteral("error")), QJsonDocument(reply).toJson().constData());
    QTRY_VERIFY(QFile::exists(game + QStringLiteral("/restarted")));
    QFile report(game + QStringLiteral("/restarted"));
    QVERIFY(report.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(report.readAll()).split(QLatin1Char('\n')),
        QStringList({ QStringLiteral("0,0,0"), QStringLiteral("-a"), QStringLiteral("--qlnrestarting") }));
}

void tst_ElevatedStart::readsAPeersSignatureFileWithThePeersRightsOnly_data()
{
    QTest::addColumn<SignatureFile>("signatureFile");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("a signature the peer may read") << SignatureFile::Signature << true;
    QTest::newRow("a signature only root may read") << SignatureFile::RootsSignature << false;
    QTest::newRow("a link to a device") << SignatureFile::LinkToDevice << false;
    QTest::newRow("a link to a named pipe") << SignatureFile::LinkToPipe << false;
    // Opened without waiting for a writer, and refused as no regular file.
    QTest::newRow("a named pipe") << SignatureFile::Pipe << false;
}

void tst_ElevatedStart::readsAPeersSignatureFileWithThePeersRightsOnly()
{
    QFETCH(SignatureFile, signatureFile);
    QFETCH(bool, admitted);
    // The peer's copy lies in a folder of the user's, beside whatever the user laid there.
    const QString folder = m_folder.filePath(QStringLiteral("peer%1").arg(++m_runs));
    const QString peer = folder + QStringLiteral("/servicePeer");
    const QString signature = peer + QStringLiteral(".sig");
    const QString target = folder + QStringLiteral("/target");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtPeer(), peer));
    QVERIFY(m_signing.signAsPublisher(peer));
    QVERIFY(UnprivilegedUser::give(folder));
    switch (signatureFile) {
    case SignatureFile::Signature:
        QVERIFY(UnprivilegedUser::give(signature));
        break;
    case SignatureFile::RootsSignature:
        QVERIFY(QFile::setPermissions(signature, QFile::ReadOwner | QFile::WriteOwner));
        break;
    case SignatureFile::LinkToDevice:
        // The null device's numbers: harmless to open, and watched for that.
        QVERIFY(QFile::remove(signature));
        QCOMPARE(::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        QVERIFY(QFile::link(target, signature));
        break;
    case SignatureFile::LinkToPipe:
    case SignatureFile::Pipe:
        QVERIFY(QFile::remove(signature));
        QCOMPARE(
            ::mkfifo(QFile::encodeName(signatureFile == SignatureFile::Pipe ? signature : target).constData(), 0666),
            0);
        if (signatureFile == SignatureFile::LinkToPipe)
            QVERIFY(QFile::link(target, signature));
        break;
    }
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watcher >= 0);
    if (QFileInfo::exists(target))
        QVERIFY(::inotify_add_watch(watcher, QFile::encodeName(target).constData(), IN_OPEN) >= 0);

    const QJsonObject request { { "jsonrpc", "2.0" },
        { "id", 1 },
        { "method", "ProcessService.getCurrentProcessChain" },
        { "params", QJsonArray { 1 } } };
    const TestServiceProgram::Run run = TestServiceProgram::run(peer,
        { LocalServerAddress::serviceServer(),
            QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)) },
        TestServiceProgram::asUser());
    // 2: the service closed the connection at once.
    QCOMPARE(run.exitCode, admitted ? 0 : 2);
    char events[4096];
    const ssize_t opened = ::read(watcher, events, sizeof events);
    ::close(watcher);
    QVERIFY2(opened <= 0, "the file behind the link was opened");
}

void tst_ElevatedStart::showsTheAdministratorWhatRuns_data()
{
    // Appended to the name of the program's folder.
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QStringList>("arguments");
    // "%FOLDER%" stands for the program's folder.
    QTest::addColumn<QString>("workingFolder");
    QTest::addColumn<QString>("variable");
    // The command line polkit is given after the program and a blank; empty: nobody is asked.
    QTest::addColumn<QString>("shown");
    // Empty: started; else the end of the refusal, which comes before anybody is asked.
    QTest::addColumn<QString>("refusal");
    const QString nul(QChar(0));
    const QString folder = QStringLiteral("%FOLDER%");
    const QString lang = QStringLiteral("LANG");
    QTest::newRow("blanks and quotes") << QString() << QStringList { "x y", "q\"t", "" } << folder << lang
                                       << "\"x y\" \"q\\\"t\" \"\"" << QString();
    QTest::newRow("a line break") << QString() << QStringList { "a\n--delete-everything" } << folder << lang
                                  << "\"a\\n--delete-everything\"" << QString();
    QTest::newRow("a right-to-left override") << QString() << QStringList { QString::fromUtf8("\u202Efdp.exe") }
                                              << folder << lang << "\"\\u202Efdp.exe\"" << QString();
    QTest::newRow("an escape sequence") << QString() << QStringList { "\x1b[2J" } << folder << lang << "\"\\u001B[2J\""
                                        << QString();
    QTest::newRow("a NUL in an argument") << QString() << QStringList { "innocent" + nul, "HIDDEN-ARG" } << folder
                                          << lang << QString() << "its argument \"innocent\\u0000\" holds a NUL";
    QTest::newRow("a NUL after a Qt option") << QString() << QStringList { "-platform" + nul, "evil" } << folder << lang
                                             << QString() << "holds a NUL character";
    QTest::newRow("a Qt option") << QString() << QStringList { "-platform", "evil" } << folder << lang << QString()
                                 << "would make a Qt program load code";
    QTest::newRow("a line break in the program's path")
        << "\nsetup" << QStringList() << folder << lang << QString() << "its path";
    QTest::newRow("a right-to-left override in the program's path")
        << QString::fromUtf8("\u202Etxt") << QStringList() << folder << lang << QString() << "U+202E";
    QTest::newRow("a right-to-left override in the working folder")
        << QString() << QStringList() << folder + QString::fromUtf8("\u202E") << lang << QString()
        << "its working folder";
    QTest::newRow("a NUL in the working folder")
        << QString() << QStringList() << folder + nul + "x" << lang << QString() << "holds a NUL character";
    QTest::newRow("a variable that is no name")
        << QString() << QStringList() << folder << "A=B" << QString() << "is no variable name";
}

void tst_ElevatedStart::showsTheAdministratorWhatRuns()
{
    QFETCH(QString, folderName);
    QFETCH(QStringList, arguments);
    QFETCH(QString, workingFolder);
    QFETCH(QString, variable);
    QFETCH(QString, shown);
    QFETCH(QString, refusal);
    QVERIFY(useRule(TestPolkit::Rule::Allow));
    m_polkit.questions();
    const QString folder = m_folder.filePath(QStringLiteral("shown%1").arg(++m_runs) + folderName);
    const QString program = folder + QStringLiteral("/userprobe");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/userprobe"), program));
    QVERIFY(m_signing.signAsPublisher(program));
    workingFolder.replace(QStringLiteral("%FOLDER%"), folder);

    const QJsonObject reply = startElevated(
        program, arguments, workingFolder, QJsonObject { { variable, "de_DE.UTF-8" } }, refusal.isEmpty() ? 2 : 1);
    const QList<QMap<QString, QString>> questions = m_polkit.questions();
    const QString report = folder + QLatin1Char('/') + UserProbe::defaultOutputName;
    if (!refusal.isEmpty()) {
        const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
        const QString message = error.value(QStringLiteral("message")).toString();
        QVERIFY2(message.startsWith(refusalStart.arg(program)) && message.contains(refusal), qPrintable(message));
        QCOMPARE(questions.size(), 0);
        QVERIFY(!QFile::exists(report));
        return;
    }
    QVERIFY2(reply.value(QStringLiteral("result")).toInt() > 0, QJsonDocument(reply).toJson().constData());
    QCOMPARE(questions.size(), 1);
    // One line, every character of it one the administrator sees, and what it says is what the program got.
    QCOMPARE(questions.first().value(QStringLiteral("command_line")), program + QLatin1Char(' ') + shown);
    QTRY_VERIFY(UserProbe::Report::read(report).isValid());
    QCOMPARE(UserProbe::Report::read(report).arguments(), QStringList { program } + arguments);
}

void tst_ElevatedStart::neverStartsAProgramThatStartsOthers_data()
{
    QTest::addColumn<Starter>("starter");
    QTest::newRow("the service's helper") << Starter::ServicesHelper;
    QTest::newRow("the service's own program") << Starter::Service;
    QTest::newRow("a copy of the helper under another name") << Starter::RenamedHelper;
    QTest::newRow("a program signed as one that starts others") << Starter::SignedAsStarter;
    QTest::newRow("a user's copy of the helper under another name, staged") << Starter::StagedRenamedHelper;
}

void tst_ElevatedStart::neverStartsAProgramThatStartsOthers()
{
    QFETCH(Starter, starter);
    const uint user = uint(UnprivilegedUser::userId());
    const bool staged = starter == Starter::StagedRenamedHelper;
    // An administrator would consent: only the service's own judgement stands in the way.
    QVERIFY(useRule(TestPolkit::Rule::Allow, staged ? ZKService::ProgramStaging::stagingFolder() : QDir::tempPath()));

    // What the user wants to run as root: a script that tells whom it ran as.
    const QString userFolder = m_folder.filePath(QStringLiteral("starter%1").arg(++m_runs));
    const QString script = userFolder + QStringLiteral("/evil.sh");
    const QString ran = userFolder + QStringLiteral("/ran");
    QVERIFY(QDir().mkpath(userFolder));
    QFile scriptFile(script);
    QVERIFY(scriptFile.open(QIODevice::WriteOnly));
    QVERIFY(scriptFile.write("#!/bin/sh\nid -u > '" + QFile::encodeName(ran) + "'\n") > 0);
    scriptFile.close();
    QVERIFY(QFile::setPermissions(script, QFile::Permissions(0x7755)));

    QString program;
    QString folder;
    switch (starter) {
    case Starter::ServicesHelper:
        program = m_helper;
        break;
    case Starter::Service:
        program = m_service;
        break;
    case Starter::RenamedHelper:
    case Starter::StagedRenamedHelper:
        folder = staged ? userFolder : m_folder.filePath(QStringLiteral("setup%1").arg(m_runs));
        program = folder + QStringLiteral("/GameSetup");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(m_helper, program));
        QVERIFY(QFile::copy(SignatureCheck::signatureFilePath(m_helper), SignatureCheck::signatureFilePath(program)));
        break;
    case Starter::SignedAsStarter:
        program = placeProbe(Place::RootsFolder, QStringLiteral("starter"), &folder);
        break;
    }
    QVERIFY(!program.isEmpty());
    QStringList users = { userFolder, script };
    if (staged)
        users << program << SignatureCheck::signatureFilePath(program);
    for (const QString& path : qAsConst(users))
        QVERIFY(UnprivilegedUser::give(path));

    QJsonObject reply;
    if (staged) {
        QFile content(program);
        QVERIFY(content.open(QIODevice::ReadOnly));
        const QByteArray hash = QCryptographicHash::hash(content.readAll(), QCryptographicHash::Sha256).toHex();
        reply = ask(
            QJsonObject { { "jsonrpc", "2.0" },
                { "id", 1 },
                { "method", "ProcessService.startStagedElevatedProcess" },
                { "params",
                    QJsonArray {
                        program, QJsonArray { script }, userFolder, QJsonObject(), QString::fromLatin1(hash) } } },
            1);
    } else {
        reply = startElevated(program, { script }, QFileInfo(program).path(), {}, 1);
    }
    const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
    const QString message = error.value(QStringLiteral("message")).toString();
    QVERIFY2(message.startsWith(refusalStart.arg(program)) && message.contains(QStringLiteral("programs for others")),
        qPrintable(QJsonDocument(reply).toJson()));
    QVERIFY(!QFile::exists(ran));
    QCOMPARE(QDir(ZKService::ProgramStaging::userFolder(user))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
}

void tst_ElevatedStart::refusesEveryStartWithoutPolkit()
{
    QVERIFY(useRule(TestPolkit::Rule::Allow));
    m_polkit.stopAuthority();
    QString folder;
    const QString program = placeProbe(Place::RootsFolder, QStringLiteral("publisher"), &folder);
    QVERIFY(!program.isEmpty());
    const QJsonObject reply = startElevated(program, {}, folder, {}, 1);
    const QString message = reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    QVERIFY2(message.startsWith(refusalStart.arg(program) + QStringLiteral("nobody could be asked for consent")),
        qPrintable(message));
    QVERIFY(!QFile::exists(folder + QLatin1Char('/') + UserProbe::defaultOutputName));
}

// Each start of a program that ends at once is seen ending, and its copy goes with it: never does a user find
// the staging slots taken by programs that have long ended.
void tst_ElevatedStart::seesTheEndOfEveryStagedProgramThatEndsAtOnce()
{
    QVERIFY(useRule(TestPolkit::Rule::Allow, ZKService::ProgramStaging::stagingFolder()));
    const uint user = uint(UnprivilegedUser::userId());
    QByteArray hash;
    const QString program
        = placeUsersProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/userprobe"), user, &hash);
    QVERIFY(!program.isEmpty());
    constexpr int starts = 64;
    for (int start = 0; start < starts; ++start) {
        // The answer and the program's start, end and tree end.
        const QList<QJsonObject> texts = askAll(stagedStart(1, program, {}, hash), 4, TestServiceProgram::asUser());
        qint64 root = 0;
        for (const QJsonObject& text : texts) {
            if (text.contains(QStringLiteral("id")))
                root = text.value(QStringLiteral("result")).toVariant().toLongLong();
        }
        QVERIFY2(root > 0, qPrintable(QStringLiteral("start %1: %2 texts").arg(start).arg(texts.size())));
        const bool ended = std::any_of(texts.cbegin(), texts.cend(), [root](const QJsonObject& text) {
            return text.value(QStringLiteral("method")).toString()
                == QStringLiteral("ProcessNotificationService.processChainTerminated")
                && text.value(QStringLiteral("params")).toArray().first().toVariant().toLongLong() == root;
        });
        QVERIFY2(ended, qPrintable(QStringLiteral("start %1: no end of %2").arg(start).arg(root)));
    }
    QTRY_COMPARE(QDir(ZKService::ProgramStaging::userFolder(user)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList());
}

// Stagings hash and copy whole files, which takes its time with large ones: another user's start does not wait
// for them.
void tst_ElevatedStart::keepsOneUsersStagingsFromHoldingAnothersStart()
{
    if (TestServiceProgram::asSecondUser().isEmpty())
        QSKIP("Needs setpriv and the user zktest2");
    QVERIFY(useRule(TestPolkit::Rule::Allow, ZKService::ProgramStaging::stagingFolder()));
    const uint user = uint(UnprivilegedUser::userId());
    const uint other = uint(TestServiceProgram::secondTestUserId());
    // As many as the service would stage at once if it let one user take all its threads, each large enough
    // to take a while to hash and copy, one at a time well within the user's room.
    constexpr int stagings = ZKService::ProgramStaging::maximumStagedPerUser;
    constexpr qint64 size = ZKService::ProgramStaging::maximumStagedBytesPerUser / 2;
    const QByteArray wrongHash = QCryptographicHash::hash("something else", QCryptographicHash::Sha256).toHex();
    QStringList files;
    for (int staging = 0; staging < stagings; ++staging) {
        files.append(placeUsersSparseFile(size, user));
        QVERIFY(!files.last().isEmpty());
    }
    QByteArray hash;
    const QString program
        = placeUsersProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/userprobe"), other, &hash);
    QVERIFY(!program.isEmpty());

    ScriptedPeer stager;
    QVERIFY(stager.start(m_scriptPeer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser()));
    for (int staging = 0; staging < stagings; ++staging) {
        const QJsonObject request = stagedStart(staging + 1, files.at(staging), {}, wrongHash);
        stager.call(staging + 1, request.value("method").toString(), request.value("params"));
    }
    // Their copying has begun.
    QTRY_VERIFY_WITH_TIMEOUT(
        !QDir(ZKService::ProgramStaging::userFolder(user)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(),
        30000);
    const QList<QJsonObject> texts = askAll(stagedStart(1, program, {}, hash), 2, TestServiceProgram::asSecondUser());
    const auto answered = [&stager] {
        int count = 0;
        for (const QJsonObject& text : stager.texts())
            count += text.contains(QStringLiteral("id"));
        return count;
    };
    const int answeredMeanwhile = answered();
    QVERIFY(texts.size() >= 2);
    const auto reply = std::find_if(
        texts.cbegin(), texts.cend(), [](const QJsonObject& text) { return text.contains(QStringLiteral("id")); });
    QVERIFY(reply != texts.cend() && reply->value(QStringLiteral("result")).toInt() > 0);
    // The other user's start did not wait for any of them.
    QVERIFY2(answeredMeanwhile == 0, qPrintable(QString::number(answeredMeanwhile)));
    for (int staging = 0; staging < stagings; ++staging) {
        const QString message = stager.reply(staging + 1, 120000)
                                    .value(QStringLiteral("error"))
                                    .toObject()
                                    .value(QStringLiteral("message"))
                                    .toString();
        QVERIFY2(message.contains(QStringLiteral("its hash is not the one expected")), qPrintable(message));
    }
    QTRY_COMPARE(QDir(ZKService::ProgramStaging::userFolder(user)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList());
}

// Checks of signatures hash whole programs, which takes its time with large ones: another user's start does not
// wait for them.
void tst_ElevatedStart::keepsOneUsersSignatureChecksFromHoldingAnothersStart()
{
    if (TestServiceProgram::asSecondUser().isEmpty())
        QSKIP("Needs setpriv and the user zktest2");
    QVERIFY(useRule(TestPolkit::Rule::Allow));
    QString folder;
    const QString program = placeProbe(Place::RootsFolder, QStringLiteral("publisher"), &folder);
    QVERIFY(!program.isEmpty());
    // Three times as many as the service would check at once if it let one user take all its threads, each as
    // large as a signature may cover and beside a copy of the signed program's signature: each is hashed whole
    // before it is found not to be the program that was signed.
    constexpr int checks = 12;
    QStringList large;
    for (int check = 0; check < checks; ++check) {
        large.append(folder + QStringLiteral("/large%1").arg(check));
        QFile file(large.last());
        QVERIFY(QFile::copy(program, file.fileName()) && file.resize(SignatureCheck::maximumSignedFileSize));
        QVERIFY(QFile::copy(
            SignatureCheck::signatureFilePath(program), SignatureCheck::signatureFilePath(file.fileName())));
    }

    ScriptedPeer checked;
    QVERIFY(checked.start(m_scriptPeer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser()));
    for (int check = 0; check < checks; ++check) {
        checked.call(check + 1,
            QStringLiteral("ProcessService.startElevatedProcess"),
            QJsonArray { large.at(check), QJsonArray(), folder, QJsonObject() });
    }
    // Their checks have begun: the service holds one of the programs open.
    const QString openFiles = QStringLiteral("/proc/%1/fd").arg(TestServiceProgram::runningProcessId());
    const auto checking = [&] {
        for (const QFileInfo& open :
            QDir(openFiles).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (large.contains(open.symLinkTarget()))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(checking(), 30000);
    const QList<QJsonObject> texts
        = askAll(QJsonObject { { "jsonrpc", "2.0" },
                     { "id", 1 },
                     { "method", "ProcessService.startElevatedProcess" },
                     { "params", QJsonArray { program, QJsonArray(), folder, QJsonObject() } } },
            2,
            TestServiceProgram::asSecondUser());
    int answeredMeanwhile = 0;
    for (const QJsonObject& text : checked.texts())
        answeredMeanwhile += text.contains(QStringLiteral("id"));
    const auto reply = std::find_if(
        texts.cbegin(), texts.cend(), [](const QJsonObject& text) { return text.contains(QStringLiteral("id")); });
    QVERIFY(reply != texts.cend());
    QVERIFY2(reply->value(QStringLiteral("result")).toInt() > 0, QJsonDocument(*reply).toJson().constData());
    // The other user's start waited for no more than the checks running when it came, if any.
    QVERIFY2(answeredMeanwhile < checks / 3, qPrintable(QString::number(answeredMeanwhile)));
    for (int check = 0; check < checks; ++check) {
        const QString message = checked.reply(check + 1, 120000)
                                    .value(QStringLiteral("error"))
                                    .toObject()
                                    .value(QStringLiteral("message"))
                                    .toString();
        QVERIFY2(
            message.startsWith(refusalStart.arg(large.at(check)) + QStringLiteral("it carries no valid signature")),
            qPrintable(message));
    }
}

// A lease on a file makes whoever opens it wait until its holder lets go, up to the system's lease break time: a
// caller holding one on the file it names must not hold the service, which serves everybody on one thread.
void tst_ElevatedStart::neverWaitsForAFileTheCallerHolds()
{
    const int breakTime = LeaseHolder::breakTimeSeconds();
    if (breakTime < 20)
        QSKIP("The system breaks leases too soon to tell a wait from none");
    QVERIFY(useRule(TestPolkit::Rule::Allow));
    const QString folder = m_folder.filePath(QStringLiteral("leased"));
    QVERIFY(QDir().mkpath(folder) && UnprivilegedUser::give(folder));
    const QString program = folder + QStringLiteral("/program");
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/userprobe"), program));
    QVERIFY(UnprivilegedUser::give(program));
    LeaseHolder holder;
    const QString held = holder.hold(program, TestServiceProgram::asUser());
    QVERIFY2(held.isEmpty(), qPrintable(held));

    QElapsedTimer answered;
    answered.start();
    const QJsonObject reply = startElevated(program, {}, folder, {}, 1);
    const qint64 elapsed = answered.elapsed();
    const QString message = reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    QVERIFY2(message.startsWith(refusalStart.arg(program)), qPrintable(message));
    QVERIFY2(elapsed < breakTime * 1000 / 2, qPrintable(QStringLiteral("answered after %1 ms").arg(elapsed)));
}

void tst_ElevatedStart::servesOthersBesideAProgramOnAFileSystemThatHangs_data()
{
    QTest::addColumn<bool>("staged");
    QTest::addColumn<QList<uint32_t>>("unanswered");
    QTest::addColumn<QString>("refusal");
    const QList<uint32_t> flush { FUSE_FLUSH };
    const QList<uint32_t> openReadOrLook { FUSE_OPEN, FUSE_READ, FUSE_GETATTR };
    const QString fuse = QStringLiteral("lies on a FUSE file system");
    // The copy is made, and found not to be the program expected.
    QTest::newRow("staged, never answers a flush") << true << flush << "its hash is not the one expected";
    QTest::newRow("staged, never answers an open, a read or an attribute")
        << true << openReadOrLook << "does not answer";
    QTest::newRow("from its place, never answers a flush") << false << flush << fuse;
    QTest::newRow("from its place, never answers an open, a read or an attribute") << false << openReadOrLook << fuse;
}

// A user asks for a start with administrator rights of a program on a FUSE file system of the user's that leaves some
// requests unanswered: the user is told why not, another user is served meanwhile as fast as ever, and a service
// killed then starts again and serves at once.
void tst_ElevatedStart::servesOthersBesideAProgramOnAFileSystemThatHangs()
{
    QFETCH(bool, staged);
    QFETCH(QList<uint32_t>, unanswered);
    QFETCH(QString, refusal);
    if (TestServiceProgram::asSecondUser().isEmpty())
        QSKIP("Needs setpriv and the user zktest2");
    QVERIFY(useRule(TestPolkit::Rule::Allow, staged ? ZKService::ProgramStaging::stagingFolder() : QString()));
    const QString folder = m_folder.filePath(QStringLiteral("fuse%1").arg(++m_runs));
    QFile probe(QCoreApplication::applicationDirPath() + QStringLiteral("/userprobe"));
    QVERIFY(probe.open(QIODevice::ReadOnly));
    SilentFuseMount mount;
    const QString notServed = mount.serve(folder,
        uid_t(UnprivilegedUser::userId()),
        gid_t(UnprivilegedUser::groupId()),
        { { "setup", probe.readAll() }, { "setup.sig", "no signature", 0644 } },
        unanswered);
    if (!notServed.isEmpty())
        QSKIP(qPrintable(notServed));
    const QString program = folder + QStringLiteral("/setup");

    const QByteArray wrongHash = QCryptographicHash::hash("something else", QCryptographicHash::Sha256).toHex();
    const QJsonObject reply
        = staged ? ask(stagedStart(1, program, {}, wrongHash), 1) : startElevated(program, {}, folder, {}, 1);
    const QString message = reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    QVERIFY2(message.startsWith(refusalStart.arg(program)) && message.contains(refusal), qPrintable(message));

    const QJsonObject call { { "jsonrpc", "2.0" }, { "id", 1 }, { "method", "ProcessService.noSuchMethod" } };
    for (int round = 0; round < 2; ++round) {
        // Another user is served as ever.
        QElapsedTimer clock;
        clock.start();
        const QList<QJsonObject> texts = askAll(call, 1, TestServiceProgram::asSecondUser());
        QVERIFY(!texts.isEmpty());
        QCOMPARE(texts.first().value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(), -32601);
        QVERIFY2(clock.elapsed() < answerBoundMs, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
        if (round > 0)
            break;
        // Killed, the service is gone at once and starts again at once: nothing of it waits on the user's files.
        TestServiceProgram::killRunning();
        QTRY_COMPARE_WITH_TIMEOUT(TestServiceProgram::runningProcessId(), 0, 10000);
        QCOMPARE(TestServiceProgram::run(m_service, {}).exitCode, 0);
        QTRY_VERIFY(TestServiceProgram::runningProcessId() > 0);
    }
    mount.unmount();
    // The service's children that waited for the file system end with it, those of the killed service too.
    QTRY_VERIFY_WITH_TIMEOUT(TestServiceProgram::otherProcessesOf(m_service).isEmpty(), 30000);
}

// A copy takes as much room as its file's size, whatever the file takes: a sparse file too.
void tst_ElevatedStart::refusesAStagingOverTheUsersRoomBeforeCopying()
{
    QVERIFY(useRule(TestPolkit::Rule::Allow, ZKService::ProgramStaging::stagingFolder()));
    const uint user = uint(UnprivilegedUser::userId());
    const QString staging = ZKService::ProgramStaging::userFolder(user);
    // A staged program of the user's that runs on, and keeps its copy.
    const TreeProbe::Holds holds(m_folder.filePath(QStringLiteral("holds%1").arg(++m_runs)));
    QVERIFY(holds.make(QStringLiteral("staged")));
    QByteArray hash;
    const QString program
        = placeUsersProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/treeprobe"), user, &hash);
    QVERIFY(!program.isEmpty());
    const QJsonObject started = ask(stagedStart(1, program, { "hold", holds.path(QStringLiteral("staged")) }, hash), 2);
    QVERIFY2(started.value(QStringLiteral("result")).toInt() > 0, QJsonDocument(started).toJson().constData());
    QCOMPARE(QDir(staging).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);

    // As large as a staged file may be, which the room left cannot hold.
    const QString sparse = placeUsersSparseFile(ZKService::ProgramStaging::maximumFileSize, user);
    QVERIFY(!sparse.isEmpty());
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watcher >= 0);
    QVERIFY(::inotify_add_watch(watcher, QFile::encodeName(staging).constData(), IN_CREATE) >= 0);
    const QByteArray wrongHash = QCryptographicHash::hash("something else", QCryptographicHash::Sha256).toHex();
    const QJsonObject refused = ask(stagedStart(1, sparse, {}, wrongHash), 1);
    char events[4096];
    const ssize_t created = ::read(watcher, events, sizeof events);
    ::close(watcher);
    const QString message
        = refused.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    QVERIFY2(message.startsWith(refusalStart.arg(sparse))
            && message.contains(QStringLiteral("bytes one user's staged programs may take already")),
        qPrintable(message));
    // Nothing was made for it.
    QVERIFY2(created <= 0, "a copy was begun");

    QVERIFY(holds.release(QStringLiteral("staged")));
    QTRY_COMPARE_WITH_TIMEOUT(QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList(), 30000);
}

// One user's stagings refused as fast as they come (more at once than the user may have staged, each larger than
// the user's room) cost the thread that reads every user's calls no more than another user's small calls cost
// it: that thread answers the other users meanwhile. The cost is the thread's time on a processor, which a busy
// machine does not stretch, against the other user's calls in the same run.
void tst_ElevatedStart::refusesAFloodOfStagingsAtTheCostOfSmallCalls()
{
    if (TestServiceProgram::asSecondUser().isEmpty())
        QSKIP("Needs setpriv and the user zktest2");
    const qint64 service = TestServiceProgram::runningProcessId();
    // The thread that reads the connections is the service's first.
    if (onProcessorNs(service, service) < 0)
        QSKIP("The kernel keeps no scheduling statistics of threads");
    const uint user = uint(UnprivilegedUser::userId());
    const QString large = placeUsersSparseFile(ZKService::ProgramStaging::maximumFileSize, user);
    QVERIFY(!large.isEmpty());
    const QByteArray wrongHash = QCryptographicHash::hash("something else", QCryptographicHash::Sha256).toHex();
    const QJsonValue stagedParameters = stagedStart(1, large, {}, wrongHash).value(QStringLiteral("params"));
    ScriptedPeer victim;
    QVERIFY(victim.start(m_scriptPeer, LocalServerAddress::serviceServer(), TestServiceProgram::asSecondUser()));
    ScriptedPeer attacker;
    QVERIFY(attacker.start(m_scriptPeer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser()));
    const QJsonArray key { Constants::companyRegistryPathLocalMachine + Constants::applicationName };
    const QString exists = QStringLiteral("RegistryService.doesRegistryKeyExist");
    // The connections are open and known to the service.
    victim.call(1, exists, key);
    QVERIFY(victim.reply(1, 30000).contains(QStringLiteral("result")));
    attacker.call(1, QStringLiteral("ProcessService.startStagedElevatedProcess"), stagedParameters);
    QVERIFY(attacker.reply(1, 120000).contains(QStringLiteral("error")));

    // As many at once as one user may have calls waiting: all but those the user may have staged are refused
    // before they are queued. The other user's calls as many at once, in turns with them, so that what else the
    // thread does meanwhile (the machine's process events, or its looks through /proc) falls on both alike.
    constexpr int atOnce = JsonRpcLocalServer::defaultMaximumRequestsInFlightPerUser;
    constexpr int turns = 20;
    constexpr int calls = turns * atOnce;
    const auto costOf = [service](ScriptedPeer& peer, int firstId, const QString& method, const QJsonValue& params) {
        const qint64 before = onProcessorNs(service, service);
        for (int id = firstId; id < firstId + atOnce; ++id)
            peer.call(id, method, params);
        QList<QJsonObject> replies;
        for (int id = firstId; id < firstId + atOnce; ++id)
            replies.append(peer.reply(id, 120000));
        return qMakePair(onProcessorNs(service, service) - before, replies);
    };
    qint64 victimsCost = 0;
    qint64 attackersCost = 0;
    // The thread also takes in every process event of the machine, which comes in bursts on a busy one: each turn is
    // weighed against the other user's calls of the same turn, and the turn in the middle tells.
    QList<double> ratios;
    QStringList messages;
    for (int turn = 0; turn < turns; ++turn) {
        const int firstId = 2 + turn * atOnce;
        const auto [victims, answers] = costOf(victim, firstId, exists, key);
        victimsCost += victims;
        for (const QJsonObject& answer : answers)
            QVERIFY2(answer.contains(QStringLiteral("result")), QJsonDocument(answer).toJson().constData());
        const auto [attackers, refusals]
            = costOf(attacker, firstId, QStringLiteral("ProcessService.startStagedElevatedProcess"), stagedParameters);
        attackersCost += attackers;
        ratios.append(double(attackers) / double(qMax<qint64>(1, victims)));
        for (const QJsonObject& refusal : refusals) {
            messages.append(
                refusal.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString());
        }
    }

    // Each is refused with its reason.
    int refusedQueued = 0;
    for (const QString& message : qAsConst(messages)) {
        const bool queued = message.contains(QStringLiteral("bytes one user's staged programs may take already"));
        refusedQueued += queued;
        QVERIFY2(message.startsWith(refusalStart.arg(large))
                && (queued || message.contains(QStringLiteral("programs staged already"))),
            qPrintable(message));
    }
    QVERIFY(refusedQueued > 0 && refusedQueued < calls);
    std::sort(ratios.begin(), ratios.end());
    const double medianRatio = ratios.at(ratios.size() / 2);
    const QString costs = QStringLiteral("the serving thread's time: %1 ms for %2 refused stagings, %3 ms for as many "
                                         "small calls of another user; %4 times as much in the middle turn")
                              .arg(double(attackersCost) / 1e6)
                              .arg(calls)
                              .arg(double(victimsCost) / 1e6)
                              .arg(medianRatio);
    qInfo("%s", qPrintable(costs));
    // A refusal costs the thread about a small call and a half (the reason is longer); one that looked up its stack's
    // symbols cost twice as much as that.
    QVERIFY2(medianRatio < 2, qPrintable(costs));
}

QTEST_GUILESS_MAIN(tst_ElevatedStart)
#include "tst_ElevatedStart.moc"
