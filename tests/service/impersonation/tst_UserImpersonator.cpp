/*
 * Runs real programs through UserImpersonator and checks under which user, with which arguments,
 * environment and working folder they start, and which error comes out when they cannot. Most
 * tests start a small probe program that writes what it sees into a report file; the test reaps
 * the process and then reads that report. The setup needs root and an unprivileged account, and
 * leaves behind a long-running process of that account whose environment stands for a desktop
 * session. The elevation tests go two ways: root starts signed programs directly, while a child
 * run as the account goes through a helper program. The main function therefore serves both as the
 * test run and as that child.
 */
#include "service/impersonation/UserImpersonator.h"

#include "service/impersonation/WindowsExceptions.h"
#include "shared/commandLine/QtRootArguments.h"
#include "shared/platform/UserAccount.h"
#include "shared/platform/UserProcess.h"
#include "shared/utils/IOExceptions.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestSigning.h"
#include "tests/common/UnprivilegedUser.h"
#include "tests/common/UserProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>

#include <pwd.h>
#include <unistd.h>

namespace {

// This is rwxr-xr-x: the account can enter and read the folder, but only its owner, root, can
// write there. QTemporaryDir creates its folder for the owner alone, so without this the account
// could not reach the copies in it.
constexpr QFile::Permissions openFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
// This is rwx for the owner alone. Root creates the folder, so the unprivileged account gets
// EACCES when it tries to enter.
constexpr QFile::Permissions ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

const QString startFailed = QStringLiteral("Could not start process as user due to an unexpected error");

// Finds an id without an account by counting up from 61000 until getpwuid knows no entry. If 61000
// and 61001 were taken, the result would be 61002.
uint unusedUserId()
{
    uint candidate = 61000;
    while (::getpwuid(uid_t(candidate)))
        ++candidate;
    return candidate;
}

}

// QTest calls initTestCase first and cleanupTestCase last, and runs a test once for each row of
// the _data slot of the same name. The members are filled once by initTestCase and shared by the
// tests, so a test that changes files under m_root must leave them usable for the next row.
class tst_UserImpersonator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void startsAsTheSessionsUser_data();
    void startsAsTheSessionsUser();
    void environment_data();
    void environment();
    void sessionVariables_data();
    void sessionVariables();
    void argumentWithBlankStaysOne();
    void workingDirectory_data();
    void workingDirectory();
    void startFailures_data();
    void startFailures();
    void sessionWithoutUser();
    void profile_data();
    void profile();
    void elevation_data();
    void elevation();
    void elevatedStartForAnotherUser_data();
    void elevatedStartForAnotherUser();
    void elevationHelper_data();
    void elevationHelper();

public:
    // As a child run by the unprivileged user: elevates and starts the program with the arguments through the
    // helper, its report going to the file named first.
    static int startThroughHelper(int argc, char** argv);
    // Exit codes by which startThroughHelper tells its parent where it stopped: 70, 71 and 72 in
    // this order. When the start succeeds, the started program's own exit code is passed on
    // instead, so these values must stay apart from the codes the probe ends with.
    enum HelperExit {
        helperNotUsed = 70,
        helperNotEnded,
        helperMissing,
    };

private:
    // Starts a program with a fresh report file named in its environment. The variables are taken
    // by value, so adding that entry leaves the caller's map as it was.
    int startProbe(const UserImpersonator& impersonator,
        const QString& program,
        const QStringList& arguments,
        const QString& workingDirectory,
        QVariantMap variables,
        quint64 parentProcessId = 0);
    // Waits for a process started by startProbe and reads the report file named last. Call it
    // before the next startProbe, which moves on to another file.
    UserProbe::Report finishProbe(int processId);
    QString helperPath() const;

    // Holds the files the tests make, apart from those below the current folder. Being declared
    // first, it is destroyed after the members that work in its subfolders.
    QTemporaryDir m_root;
    // The copy of this program that the account runs.
    QString m_program;
    UserProbe::ReportFolder m_reports;
    // Negative while no unprivileged account is known, which is why the type is signed and each
    // use as an id casts it.
    long m_userId = -1;
    UserAccount m_account;
    // A process of the unprivileged user that stands for a caller in the user's desktop session.
    qint64 m_caller = 0;
    // The id of a process that has ended and been reaped, for the case of a caller that is already
    // gone.
    qint64 m_endedProcess = 0;
    // Created by initTestCase once its folder exists; stays null when the setup returns early.
    std::unique_ptr<TestSigning> m_signing;
    // Counts the rows of elevatedStartForAnotherUser, so that each one gets a folder of its own.
    int m_elevatedStarts = 0;
};

// Prepares the copies, the account, the certificates and the two processes the tests refer to. The
// order matters: the root folder must be open before programs are placed in it for the account,
// and the account must be known before processes are started as it.
void tst_UserImpersonator::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(QFile::setPermissions(m_root.path(), openFolder));
    // The checkout may lie where the account cannot enter: the probe, and this program that the account runs as
    // a child beside the elevation helper, are run from copies.
    QVERIFY(UserProbe::place(m_root.filePath(QStringLiteral("programs"))));
    // This copy lies in the same folder as the probe. The elevation helper is later put beside it,
    // because it is looked for next to the running program.
    m_program = UnprivilegedUser::placeForOthers(
        QCoreApplication::applicationFilePath(), m_root.filePath(QStringLiteral("programs")));
    QVERIFY(!m_program.isEmpty());
    m_userId = UnprivilegedUser::userId();
    // Without the account, or without root's right to start processes as another user, the rest
    // cannot be set up. Returning here is no failure: sessionWithoutUser and the own-user row of
    // profile still run, and the other tests pass the skip macro first.
    if (m_userId < 0 || ::geteuid() != 0)
        return;
    m_account = UserAccount::fromUserId(uint(m_userId));
    QVERIFY(m_reports.create(m_root.filePath(QStringLiteral("output"))));
    // The publisher's signing certificate and another signer's, from an authority the service trusts.
    const QString signing = m_root.filePath(QStringLiteral("signing"));
    QVERIFY(QDir().mkpath(signing));
    m_signing = std::make_unique<TestSigning>(signing);
    QVERIFY(m_signing->makeTrustedPublisher());
    // A certificate from the same authority but with another subject, so the signing test can tell
    // a valid chain from the right publisher.
    QVERIFY(m_signing->issue("stranger", "ca", "/CN=Somebody Else"));
    // A display of this (root's) process, which no start for another user may take over.
    qputenv("DISPLAY", ":99");

    // Stands for a program in the user's session. It carries five session variables and one that
    // is not, so sessionVariables can check that just the session's are taken over. It sleeps for
    // 120 seconds, and cleanupTestCase normally ends it earlier.
    UserProcess::StartInfo caller;
    caller.program = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    caller.arguments = QStringList { QStringLiteral("120") };
    caller.environment = QStringList { QStringLiteral("DISPLAY=:42"),
        QStringLiteral("WAYLAND_DISPLAY=wayland-3"),
        QStringLiteral("XAUTHORITY=/tmp/xauth-zk"),
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/4242/bus"),
        QStringLiteral("XDG_RUNTIME_DIR=/run/user/4242"),
        QStringLiteral("NOT_A_SESSION_VARIABLE=1") };
    const UserProcess::Result started = UserProcess::start(m_account, uint(m_userId), caller);
    QVERIFY(started.started());
    m_caller = started.processId;

    // Only the arguments change: this process has the same environment but ends at once.
    caller.arguments = QStringList { QStringLiteral("0") };
    const UserProcess::Result ended = UserProcess::start(m_account, uint(m_userId), caller);
    QVERIFY(ended.started());
    // An ended child keeps its process id until its parent reaps it. Only after that does the id
    // stand for a process that is gone.
    QVERIFY(QTest::qWaitFor([&] { return UserProcess::reap(ended.processId); }, 20000));
    m_endedProcess = ended.processId;
}

// Ends the sleeping caller and reaps it, so that no child is left over. With no caller started,
// m_caller is 0; the check matters because kill with 0 would signal the test's own process group.
void tst_UserImpersonator::cleanupTestCase()
{
    if (m_caller > 0) {
        ::kill(pid_t(m_caller), SIGTERM);
        QVERIFY(QTest::qWaitFor([&] { return UserProcess::reap(m_caller); }, 20000));
    }
    QFile::remove(helperPath());
}

// Depends on m_program, so it gives a useful path only after initTestCase has placed the copy.
QString tst_UserImpersonator::helperPath() const
{
    // Beside the program that looks for it: the copy the account runs.
    return QFileInfo(m_program).path() + QLatin1Char('/') + UserImpersonator::elevationHelperFileName;
}

int tst_UserImpersonator::startProbe(const UserImpersonator& impersonator,
    const QString& program,
    const QStringList& arguments,
    const QString& workingDirectory,
    QVariantMap variables,
    quint64 parentProcessId)
{
    // The insert replaces an entry of the same name. Calling next() also decides what last()
    // returns afterwards, which startFailures uses to look for a report that must not exist.
    variables.insert(UserProbe::outputVariable, m_reports.next());
    return impersonator.startProcessAsUser(program, arguments, workingDirectory, variables, parentProcessId);
}

UserProbe::Report tst_UserImpersonator::finishProbe(int processId)
{
    // The report folder does the waiting and gets the reaping as a callback, because the process
    // is a child of this program and has to be collected through UserProcess.
    return m_reports.finish([processId](int* exitCode) { return UserProcess::reap(processId, exitCode); });
}

void tst_UserImpersonator::startsAsTheSessionsUser_data()
{
    QTest::addColumn<bool>("root");
    QTest::newRow("unprivileged user") << false;
    QTest::newRow("root") << true;
}

void tst_UserImpersonator::startsAsTheSessionsUser()
{
    QFETCH(bool, root);
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    // Both rows take the session id to be the user id, with 0 for root.
    const uint userId = root ? 0 : uint(m_userId);
    const UserAccount account = UserAccount::fromUserId(userId);
    const UserImpersonator impersonator(userId);
    QCOMPARE(impersonator.sessionId(), quint64(userId));

    // Attached before the start so that the lines written during it are caught.
    const LogCapture::Attachment log;
    const int processId = startProbe(impersonator, UserProbe::programPath(), { "-x", "y" }, QString(), {});
    QVERIFY(processId > 0);
    const UserProbe::Report report = finishProbe(processId);
    QVERIFY(report.isValid());

    const QString user = QString::number(userId);
    const QString group = QString::number(account.groupId());
    // The probe reports three ids for the user and three for the group. All must be the account's:
    // for user 1001 the text is 1001,1001,1001, and a single 0 left from root would fail the
    // comparison.
    QCOMPARE(report.value(QStringLiteral("uid")), QStringList({ user, user, user }).join(QLatin1Char(',')));
    QCOMPARE(report.value(QStringLiteral("gid")), QStringList({ group, group, group }).join(QLatin1Char(',')));
    // The whole list is compared, so a further log line fails the test as well.
    QCOMPARE(log.linesWithLevel(),
        QStringList({ QStringLiteral("INFO Starting executable %1 with parameters: -x y").arg(UserProbe::programPath()),
            QStringLiteral("INFO Started process with PID %1").arg(processId) }));
}

// Each row names entries that must be present in full, as NAME=value, and names that must not
// occur at all. The rows are built from m_account, which initTestCase has filled by then.
void tst_UserImpersonator::environment_data()
{
    QTest::addColumn<QVariantMap>("variables");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");

    const QString home = QStringLiteral("HOME=") + m_account.homeDirectory();
    const QString user = QStringLiteral("USER=") + m_account.name();
    const QString logName = QStringLiteral("LOGNAME=") + m_account.name();
    const QString shell = QStringLiteral("SHELL=") + m_account.shell();
    const QString path = QStringLiteral("PATH=") + m_account.searchPath();
    // Only what this (the service's) process has: none of it may reach the user's program.
    const QStringList servicesOwn = { "ZK_TEST_ROOT", "XDG_CONFIG_HOME", "TMPDIR", "DISPLAY" };

    // With nothing requested, the environment is the account's own login environment, and this
    // process's variables stay out of it.
    QTest::newRow("the user's own") << QVariantMap() << QStringList { home, user, logName, shell, path } << servicesOwn;
    QTest::newRow("replaces a variable of the same name")
        << QVariantMap { { "HOME", "/elsewhere" } } << QStringList { "HOME=/elsewhere", user, path } << servicesOwn;
    QTest::newRow("adds a new one") << QVariantMap { { "_RUX_SESSION_ID", "f00d" } }
                                    << QStringList { "_RUX_SESSION_ID=f00d", home, path } << servicesOwn;
    QTest::newRow("replaces PATH") << QVariantMap { { "PATH", "/opt/game/bin" } }
                                   << QStringList { "PATH=/opt/game/bin", home } << servicesOwn;
    // Names are compared with their letter case: Path is added and the account's PATH stays beside
    // it.
    QTest::newRow("another letter case is another variable")
        << QVariantMap { { "Path", "/x" } } << QStringList { "Path=/x", path } << servicesOwn;
    // Only the first = separates name from value, so the entry reads OPTIONS=a=b=c.
    QTest::newRow("value holding =") << QVariantMap { { "OPTIONS", "a=b=c" } } << QStringList { "OPTIONS=a=b=c" }
                                     << servicesOwn;
    QTest::newRow("number as decimal text")
        << QVariantMap { { "COUNT", 42 } } << QStringList { "COUNT=42" } << servicesOwn;
    // The value has 5003 characters. The closing word shows that the tail arrived too, not just a
    // first part of 4095.
    const QString longValue = QString(5000, QLatin1Char('v')) + QStringLiteral("end");
    QTest::newRow("value longer than 4095 kept whole")
        << QVariantMap { { "LONG", longValue } } << QStringList { "LONG=" + longValue } << servicesOwn;
    // Variables that steer the loading of libraries are left out even when requested, while KEEP
    // from the same request arrives. The three names are therefore added to the absent ones.
    QTest::newRow("loader variables dropped") << QVariantMap {
        { "LD_PRELOAD", "/tmp/evil.so" }, { "LD_LIBRARY_PATH", "/tmp" }, { "GCONV_PATH", "/tmp" }, { "KEEP", "1" }
    } << QStringList { "KEEP=1", home } << servicesOwn + QStringList { "LD_PRELOAD", "LD_LIBRARY_PATH", "GCONV_PATH" };
}

void tst_UserImpersonator::environment()
{
    QFETCH(QVariantMap, variables);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());

    const UserImpersonator impersonator { quint64(m_userId) };
    const int processId = startProbe(impersonator, UserProbe::programPath(), {}, QString(), variables);
    const UserProbe::Report report = finishProbe(processId);
    QVERIFY(report.isValid());

    const QStringList entries = report.environmentEntries();
    // The message is cut to 80 characters because the entry of the long row alone has 5008.
    for (const QString& entry : expected)
        QVERIFY2(entries.contains(entry), qPrintable(entry.left(80)));
    const QStringList names = report.environmentNames();
    for (const QString& name : absent)
        QVERIFY2(!names.contains(name), qPrintable(name));
    // The block lists its variables in the order of their names.
    QStringList sorted = names;
    // QString sorts by character code, so capitals come before the underscore and small letters:
    // PATH, then Path, and USER before _RUX_SESSION_ID.
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(names, sorted);
}

// Covers where the display and bus variables come from: a parent process of the same user, or the
// request, which wins where both name one. A parent that belongs to another user or has ended
// contributes nothing, and the start still succeeds.
void tst_UserImpersonator::sessionVariables_data()
{
    QTest::addColumn<int>("parent");
    QTest::addColumn<QVariantMap>("variables");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");

    const QStringList callersSession = { "DISPLAY=:42",
        "WAYLAND_DISPLAY=wayland-3",
        "XAUTHORITY=/tmp/xauth-zk",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/4242/bus",
        "XDG_RUNTIME_DIR=/run/user/4242" };
    // These values are indexes into the parents array in sessionVariables, so both must keep the
    // same order.
    enum Parent { Caller, None, ServiceOwn, Ended };
    QTest::newRow("from the caller's process")
        << int(Caller) << QVariantMap() << callersSession << QStringList { "NOT_A_SESSION_VARIABLE" };
    // Only DISPLAY is replaced, :1 instead of :42; the caller's other session variables still come
    // through.
    QTest::newRow("requested ones replace the caller's")
        << int(Caller) << QVariantMap { { "DISPLAY", ":1" } }
        << QStringList { "DISPLAY=:1", "WAYLAND_DISPLAY=wayland-3", "XDG_RUNTIME_DIR=/run/user/4242" } << QStringList();
    QTest::newRow("from the requested variables alone")
        << int(None) << QVariantMap { { "DISPLAY", ":5" }, { "XDG_RUNTIME_DIR", "/run/user/5" } }
        << QStringList { "DISPLAY=:5", "XDG_RUNTIME_DIR=/run/user/5" } << QStringList { "WAYLAND_DISPLAY" };
    // This test process itself is the parent here. It runs as root and has DISPLAY set to :99 by
    // initTestCase, so the check for a missing DISPLAY has something to find if the owner were
    // ignored.
    QTest::newRow("a process of another user gives nothing")
        << int(ServiceOwn) << QVariantMap() << QStringList() << QStringList { "DISPLAY", "XDG_RUNTIME_DIR" };
    QTest::newRow("a process that is gone gives nothing")
        << int(Ended) << QVariantMap() << QStringList() << QStringList { "DISPLAY", "XDG_RUNTIME_DIR" };
}

void tst_UserImpersonator::sessionVariables()
{
    QFETCH(int, parent);
    QFETCH(QVariantMap, variables);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());

    // In the order of the Parent enum: Caller is m_caller, None is 0, ServiceOwn is this process
    // and Ended is the reaped one.
    const qint64 parents[] = { m_caller, 0, ::getpid(), m_endedProcess };
    const UserImpersonator impersonator { quint64(m_userId) };
    const int processId
        = startProbe(impersonator, UserProbe::programPath(), {}, QString(), variables, quint64(parents[parent]));
    const UserProbe::Report report = finishProbe(processId);
    QVERIFY(report.isValid());
    const QStringList entries = report.environmentEntries();
    for (const QString& entry : expected)
        QVERIFY2(entries.contains(entry), qPrintable(entry));
    const QStringList names = report.environmentNames();
    for (const QString& name : absent)
        QVERIFY2(!names.contains(name), qPrintable(name));
}

// Arguments must arrive as separate entries and not as one line that is split again: "b c" stays
// one argument, and the quotation marks in the third one are kept as characters. The program's
// path comes first, as argv[0].
void tst_UserImpersonator::argumentWithBlankStaysOne()
{
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    const UserImpersonator impersonator { quint64(m_userId) };
    const QStringList arguments = { QStringLiteral("-a"), QStringLiteral("b c"), QStringLiteral("\"d\" e") };
    const int processId = startProbe(impersonator, UserProbe::programPath(), arguments, QString(), {});
    const UserProbe::Report report = finishProbe(processId);
    QCOMPARE(report.arguments(), QStringList { UserProbe::programPath() } + arguments);
}

// The two ways to start differ for an empty folder: a launch info holds a QDir, for which empty
// means the current folder, while the direct call falls back to the folder of the program.
void tst_UserImpersonator::workingDirectory_data()
{
    QTest::addColumn<bool>("viaLaunchInfo");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QString>("expected");

    const QString current = QDir::currentPath();
    const QString blanks = m_root.filePath(QStringLiteral("game folder/with blanks"));
    QTest::newRow("launch info, empty: the service's folder") << true << QString() << current;
    // Resolved against the folder of the starting process, not the user's home: with /work as the
    // current folder it becomes /work/relative folder/inner.
    QTest::newRow("launch info, relative to the service's folder")
        << true << QStringLiteral("relative folder/inner") << current + QStringLiteral("/relative folder/inner");
    QTest::newRow("launch info, absolute") << true << blanks << blanks;
    QTest::newRow("empty: the program's folder") << false << QString() << QFileInfo(UserProbe::programPath()).path();
    // Two blanks in front and a blank with a tab behind are dropped, while the blanks inside the
    // path stay.
    QTest::newRow("surrounding blanks dropped") << false << QStringLiteral("  %1 \t").arg(blanks) << blanks;
}

void tst_UserImpersonator::workingDirectory()
{
    QFETCH(bool, viaLaunchInfo);
    QFETCH(QString, workingDirectory);
    QFETCH(QString, expected);
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    // Two of the rows start the program in or below the current folder, which the account must be
    // able to enter.
    if (!UnprivilegedUser::reachableByOthers(QDir::currentPath()))
        QSKIP("the test's current folder cannot be entered by an unprivileged user");
    // Each parent stands before its child because the permissions are set level by level. Opening
    // only the inner folder could leave the outer one closed to the account, depending on the
    // umask.
    for (const QString& folder : { m_root.filePath(QStringLiteral("game folder")),
             m_root.filePath(QStringLiteral("game folder/with blanks")),
             QDir::current().absoluteFilePath(QStringLiteral("relative folder")),
             QDir::current().absoluteFilePath(QStringLiteral("relative folder/inner")) }) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, openFolder));
    }

    const UserImpersonator impersonator { quint64(m_userId) };
    int processId = 0;
    if (viaLaunchInfo) {
        ProcessLaunchInfo launchInfo;
        launchInfo.executablePath = UserProbe::programPath();
        launchInfo.workingDirectory = QDir(workingDirectory);
        // This way does not go through startProbe, so the report file has to be named here for
        // finishProbe to find it.
        launchInfo.environmentVariables.insert(UserProbe::outputVariable, m_reports.next());
        processId = impersonator.startProcess(launchInfo, 0);
    } else {
        processId = startProbe(impersonator, UserProbe::programPath(), {}, workingDirectory, {});
    }
    const UserProbe::Report report = finishProbe(processId);
    QCOMPARE(report.value(QStringLiteral("cwd")), expected);
}

// Each row gives the exception's type, its message and the fields it must carry. A row without a
// program uses the probe, so that the working folder or the variables are the sole reason for the
// failure.
void tst_UserImpersonator::startFailures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QVariantMap>("variables");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QVariantMap>("fields");

    const QString root = m_root.path();
    const QString missing = root + QStringLiteral("/no such program");
    const QString throughFile = root + QStringLiteral("/plain/program");
    const QString inMissingFolder = root + QStringLiteral("/gone/program");
    const QString missingType = QStringLiteral("Exceptions::IO::File::Missing");
    const QString impersonationType = QStringLiteral("Exceptions::Windows::Impersonation");
    const QString notFound = QStringLiteral("Executable not found");
    // The error number is wrapped as quint64 because the test compares the type of the field as
    // well as its value.
    const auto code = [](int error) { return QVariantMap { { "errorCode", quint64(error) } }; };

    QTest::newRow("missing program") << missing << QString() << QVariantMap() << missingType << notFound
                                     << QVariantMap { { "file", missing } };
    QTest::newRow("program in a missing folder") << inMissingFolder << QString() << QVariantMap() << missingType
                                                 << notFound << QVariantMap { { "file", inMissingFolder } };
    // Here plain is a file, so the system reports ENOTDIR rather than ENOENT. The caller is to see
    // the same missing-file error in both cases.
    QTest::newRow("path through a file") << throughFile << QString() << QVariantMap() << missingType << notFound
                                         << QVariantMap { { "file", throughFile } };
    // The file exists but has no execute permission, so this counts as a failed start with EACCES
    // and not as a missing program.
    QTest::newRow("not executable") << root + QStringLiteral("/plain") << QString() << QVariantMap()
                                    << impersonationType << startFailed << code(EACCES);
    QTest::newRow("folder the user cannot enter") << QString() << root + QStringLiteral("/locked") << QVariantMap()
                                                  << impersonationType << startFailed << code(EACCES);
    QTest::newRow("missing working folder") << QString() << root + QStringLiteral("/gone") << QVariantMap()
                                            << impersonationType << startFailed << code(ENOENT);
    QTest::newRow("variable name holding =")
        << QString() << QString() << QVariantMap { { "A=B", "c" } } << impersonationType
        << QStringLiteral("Invalid environment variable name: \"A=B\"") << code(EINVAL);
    QTest::newRow("empty variable name") << QString() << QString() << QVariantMap { { "", "c" } } << impersonationType
                                         << QStringLiteral("Invalid environment variable name: \"\"") << code(EINVAL);
    // What follows a NUL would reach nobody who reads the text as C text, and everybody else.
    const QString nul(QChar(0));
    QTest::newRow("a NUL in the program's path")
        << root + "/plain" + nul + "x" << QString() << QVariantMap() << impersonationType
        << QStringLiteral("Invalid program \"%1/plain\\u0000x\" holds a NUL character").arg(root) << code(EINVAL);
    // Cut at the NUL, this would be the root folder, which the account can enter, instead of the
    // locked one.
    QTest::newRow("a NUL in the working folder")
        << QString() << root + nul + "/locked" << QVariantMap() << impersonationType
        << QStringLiteral("Invalid working folder \"%1\\u0000/locked\" holds a NUL character").arg(root)
        << code(EINVAL);
    QTest::newRow("a NUL in a variable's value")
        << QString() << QString() << QVariantMap { { "LANG", "de" + nul + "x" } } << impersonationType
        << QStringLiteral("Invalid value of the variable LANG \"de\\u0000x\" holds a NUL character") << code(EINVAL);
}

// Sets up the locked folder and the plain file anew for each row, tries the start and checks the
// exception. The missing paths named in the rows are deliberately not created.
void tst_UserImpersonator::startFailures()
{
    QFETCH(QString, program);
    QFETCH(QString, workingDirectory);
    QFETCH(QVariantMap, variables);
    QFETCH(QString, type);
    QFETCH(QString, message);
    QFETCH(QVariantMap, fields);
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    const QString locked = m_root.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(locked));
    QVERIFY(QFile::setPermissions(locked, ownerOnlyFolder));
    QFile plain(m_root.filePath(QStringLiteral("plain")));
    // Opening creates the empty file. Later rows open it again although its write permission was
    // taken away below, which works because root is not bound by the permission bits.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Readable for the owner and others but executable for nobody, so reading is not what stops
    // the start.
    QVERIFY(plain.setPermissions(QFile::ReadOwner | QFile::ReadOther));

    const UserImpersonator impersonator { quint64(m_userId) };
    const QString target = program.isEmpty() ? UserProbe::programPath() : program;
    try {
        startProbe(impersonator, target, {}, workingDirectory, variables);
        QFAIL("the start succeeded");
    } catch (const Exception& error) {
        QCOMPARE(error.typeName(), type);
        QCOMPARE(error.message(), message);
        const QVariantMap map = error.toVariantMap();
        // Only the fields named in the row are compared; the map may hold more.
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            QCOMPARE(map.value(it.key()), it.value());
            // Comparing the variants alone would accept an int where a quint64 is expected, since
            // QVariant converts between numbers.
            QCOMPARE(map.value(it.key()).userType(), it.value().userType());
        }
    }
    // startProbe has named this file even though the start failed. Its absence shows that the
    // probe did not run before the error was reported.
    QVERIFY(!QFile::exists(m_reports.last()));
}

// With an id that has no account, the constructor only logs an error and keeps the id. The failure
// reaches the caller later, as an exception with ENOENT from loading the profile and from starting
// a program.
void tst_UserImpersonator::sessionWithoutUser()
{
    const uint userId = unusedUserId();
    const LogCapture::Attachment log;
    UserImpersonator impersonator(userId);
    QCOMPARE(log.linesWithLevel(), QStringList { QStringLiteral("ERROR Error duplicating session's user token") });
    QCOMPARE(impersonator.sessionId(), quint64(userId));

    try {
        impersonator.loadUserProfile();
        QFAIL("the profile loaded");
    } catch (const Exceptions::Windows::Impersonation& error) {
        QCOMPARE(error.message(), QStringLiteral("Could not load the logged in users registry hive."));
        QCOMPARE(error.errorCode(), quint64(ENOENT));
    }
    // The failed load must not leave a half-set key behind.
    QVERIFY(impersonator.profileKey().isEmpty());

    try {
        impersonator.startProcessAsUser(QStandardPaths::findExecutable(QStringLiteral("true")), {}, QString(), {}, 0);
        QFAIL("the program started");
    } catch (const Exceptions::Windows::Impersonation& error) {
        QCOMPARE(error.message(), startFailed);
        QCOMPARE(error.errorCode(), quint64(ENOENT));
    }
}

// The expected folder depends on whose profile it is: for another user it is .config in that
// user's home, for this process's own user it is what XDG_CONFIG_HOME says here.
void tst_UserImpersonator::profile_data()
{
    QTest::addColumn<bool>("ownUser");
    QTest::addColumn<QString>("expected");
    QTest::newRow("another user: the configuration folder in the home")
        << false << QDir(m_account.homeDirectory()).filePath(QStringLiteral(".config"));
    QTest::newRow("the service's own user: the service's configuration folder")
        << true << qEnvironmentVariable("XDG_CONFIG_HOME");
}

// Walks through the life of the key: empty at first, set by loading, unchanged by a second load,
// empty after unloading and set again by a new load. One unload is enough after two loads, so
// loads are not counted.
void tst_UserImpersonator::profile()
{
    QFETCH(bool, ownUser);
    QFETCH(QString, expected);
    if (!ownUser)
        ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    UserImpersonator impersonator(ownUser ? ::geteuid() : uint(m_userId));
    QVERIFY(impersonator.profileKey().isEmpty());
    impersonator.loadUserProfile();
    QCOMPARE(impersonator.profileKey(), expected);
    impersonator.loadUserProfile();
    QCOMPARE(impersonator.profileKey(), expected);
    impersonator.unloadUserProfile();
    QVERIFY(impersonator.profileKey().isEmpty());
    impersonator.loadUserProfile();
    QCOMPARE(impersonator.profileKey(), expected);
}

void tst_UserImpersonator::elevation_data()
{
    QTest::addColumn<bool>("root");
    QTest::newRow("root") << true;
    QTest::newRow("another user") << false;
}

// Since this process is root, elevating needs no helper, whichever user the impersonator stands
// for. It must also log nothing and may be repeated.
void tst_UserImpersonator::elevation()
{
    QFETCH(bool, root);
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    UserImpersonator impersonator(root ? 0 : uint(m_userId));
    const LogCapture::Attachment log;
    // A service that runs as root gives root's rights itself, whoever calls.
    impersonator.elevatePrivileges();
    QVERIFY(!impersonator.usesElevationHelper());
    QCOMPARE(log.linesWithLevel(), QStringList());
    // A second call starts over from the same token.
    impersonator.elevatePrivileges();
    QVERIFY(!impersonator.usesElevationHelper());
}

// A program gets root's rights only with the publisher's signature over its present content; each
// of the other rows breaks one part of that.
void tst_UserImpersonator::elevatedStartForAnotherUser_data()
{
    QTest::addColumn<QString>("signer");
    QTest::addColumn<bool>("changedAfterSigning");
    QTest::addColumn<bool>("started");
    QTest::newRow("signed by the publisher") << "publisher" << false << true;
    QTest::newRow("signed by somebody else") << "stranger" << false << false;
    QTest::newRow("unsigned") << "" << false << false;
    QTest::newRow("changed after signing") << "publisher" << true << false;
}

void tst_UserImpersonator::elevatedStartForAnotherUser()
{
    QFETCH(QString, signer);
    QFETCH(bool, changedAfterSigning);
    QFETCH(bool, started);
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    // The counter is raised first, so the rows use elevated/1, elevated/2 and so on. QFile::copy
    // does not overwrite, and a report left by an earlier row would otherwise be taken for this
    // one's.
    const QString folder = m_root.filePath(QStringLiteral("elevated/%1").arg(++m_elevatedStarts));
    const QString program = folder + QStringLiteral("/userprobe");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(UserProbe::programPath(), program));
    if (!signer.isEmpty())
        QVERIFY(m_signing->sign(program, signer));
    // One byte appended after signing is enough for the content to no longer match the signature.
    if (changedAfterSigning) {
        QFile file(program);
        QVERIFY(file.open(QIODevice::Append) && file.write("x") == 1);
    }

    UserImpersonator impersonator { quint64(m_userId) };
    impersonator.elevatePrivileges();
    // The caller asks for more than a program with root's rights may get.
    const QVariantMap variables = { { "LANG", "de_DE.UTF-8" },
        { "LC_TIME", "C" },
        { "FOO", "bar" },
        { "LD_PRELOAD", "/tmp/evil.so" },
        { "PATH", "/tmp/evil" },
        { "XAUTHORITY", "/tmp/xauth-evil" } };
    // The report is expected under the probe's default name in its working folder. A variable
    // naming another file would not reach the elevated program, because requested names such as
    // FOO are dropped.
    const QString report = folder + QLatin1Char('/') + UserProbe::defaultOutputName;
    try {
        const int processId
            = impersonator.startProcessAsUser(program, { QStringLiteral("-x") }, folder, variables, quint64(m_caller));
        // Reached only if no exception came, so a row that must be refused fails here.
        QVERIFY(started);
        int exitCode = -1;
        QVERIFY(QTest::qWaitFor([&] { return UserProcess::reap(processId, &exitCode); }, 20000));
        QCOMPARE(exitCode, 0);
    } catch (const Exceptions::Windows::Elevation& error) {
        QVERIFY2(!started, qPrintable(error.message()));
        QCOMPARE(error.message(),
            QStringLiteral("Refusing to start %1 with administrator rights: it carries no valid signature of the "
                           "publisher")
                .arg(program));
        // The refusal has to come before the program runs, not after.
        QVERIFY(!QFile::exists(report));
        return;
    }

    const UserProbe::Report probe = UserProbe::Report::read(report);
    QCOMPARE(probe.value(QStringLiteral("uid")), QStringLiteral("0,0,0"));
    const UserAccount root = UserAccount::fromUserId(0);
    const QMap<QString, QString> environment = probe.environment();
    // Root's own login environment, the caller's display and language, nothing else of the caller's; and whom the
    // program runs for, so that a Qt program of the system's keeps its loading options from the caller.
    const QMap<QString, QString> expected = { { QtRootArguments::requesterVariable, QString::number(m_userId) },
        { "HOME", root.homeDirectory() },
        { "USER", root.name() },
        { "LOGNAME", root.name() },
        { "SHELL", root.shell() },
        { "PATH", root.searchPath() },
        { "DISPLAY", ":42" },
        { "WAYLAND_DISPLAY", "wayland-3" },
        { "LANG", "de_DE.UTF-8" },
        { "LC_TIME", "C" } };
    // The whole map is compared, so one variable too many fails as well. The requested PATH gives
    // way to root's, LANG and LC_TIME are taken from the request, DISPLAY and WAYLAND_DISPLAY from
    // the caller's process, and XAUTHORITY from neither.
    QCOMPARE(environment, expected);
}

// The first argument is the report file, the second the program, the rest its arguments. Given the
// report, the probe, -a and "b c", it starts the probe with -a and "b c". The result comes back as
// the exit code.
int tst_UserImpersonator::startThroughHelper(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = ChildProcess::ownArguments();
    UserImpersonator impersonator(::getuid());
    impersonator.elevatePrivileges();
    // As this process is not root, elevating must choose the helper; otherwise the parent learns
    // of it through exit code 70.
    if (!impersonator.usesElevationHelper())
        return helperNotUsed;
    try {
        const int processId = impersonator.startProcessAsUser(
            arguments.at(1), arguments.mid(2), QString(), { { UserProbe::outputVariable, arguments.at(0) } }, 0);
        int exitCode = -1;
        if (!QTest::qWaitFor([&] { return UserProcess::reap(processId, &exitCode); }, 20000))
            return helperNotEnded;
        return exitCode;
    } catch (const Exceptions::IO::File::Missing& error) {
        // The parent has only the output and the exit code to go by, so the path that was looked
        // for is printed for it to compare.
        std::printf("%s\n", qPrintable(error.filePath()));
        return helperMissing;
    }
}

void tst_UserImpersonator::elevationHelper_data()
{
    QTest::addColumn<bool>("helperPresent");
    QTest::newRow("helper present") << true;
    QTest::newRow("helper missing") << false;
}

// Runs the copy of this program as the account and lets it start the probe through the helper. A
// second copy of the probe plays the helper, so its report shows the command line the helper was
// given.
void tst_UserImpersonator::elevationHelper()
{
    QFETCH(bool, helperPresent);
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(m_program);
    // Clears what an earlier row left: QFile::copy fails if the target exists, and the row without
    // a helper must find none.
    QFile::remove(helperPath());
    if (helperPresent)
        QVERIFY(QFile::copy(UserProbe::programPath(), helperPath()));

    // Only a service that is not root needs the helper: the user runs it here, for its own sake.
    ChildProcess::Options asUser;
    asUser.wrapper = UnprivilegedUser::wrapper();
    const QStringList arguments = { QStringLiteral("-a"), QStringLiteral("b c") };
    // Calling next() here names the report file that last() gives back below, so no other report
    // may be named in between.
    const ChildProcess::Result run = ChildProcess::runProgram(m_program,
        ChildProcess::startArguments(QStringLiteral("start-through-helper"),
            QStringList { m_reports.next(), UserProbe::programPath() } + arguments),
        asUser);
    // Removed before the checks, because a failing check returns from the function at once.
    QFile::remove(helperPath());
    QVERIFY2(run.finished, run.report().constData());
    if (!helperPresent) {
        QCOMPARE(run.exitCode, int(helperMissing));
        QCOMPARE(QString::fromLocal8Bit(run.standardOutput).trimmed(), helperPath());
        return;
    }
    QCOMPARE(run.exitCode, 0);
    const UserProbe::Report report = UserProbe::Report::read(m_reports.last());
    // The helper's own path comes first, as argv[0], then the program to start and its arguments,
    // with "b c" still in one piece.
    QCOMPARE(report.arguments(), QStringList({ helperPath(), UserProbe::programPath() }) + arguments);
    // The helper runs as the user; only it may ask for more.
    const QString user = QString::number(m_userId);
    QCOMPARE(report.value(QStringLiteral("uid")), QStringList({ user, user, user }).join(QLatin1Char(',')));
}

// The dispatch has to come first: when this process was started as the child, startThroughHelper
// creates its own QCoreApplication, and there may be only one at a time. In a normal run dispatch
// returns no exit code and the tests follow.
int main(int argc, char** argv)
{
    if (const auto exitCode
        = ChildProcess::dispatch(argc, argv, { { "start-through-helper", &tst_UserImpersonator::startThroughHelper } }))
        return *exitCode;
    QCoreApplication application(argc, argv);
    tst_UserImpersonator test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_UserImpersonator.moc"
