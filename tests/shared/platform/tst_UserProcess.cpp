/*
 * Starts programs under a chosen account and checks what they receive: ids, groups, signals,
 * descriptors, arguments, environment, folder and limits. Most cases go through startProbe, which
 * names a fresh report file in the probe's environment, and then finishProbe, which collects the
 * child and reads that file. Both work on the latest report name, so a probe has to be finished
 * before the next one starts. Failed starts are judged by the reported step and errno and by the
 * absence of a report. The temporary folder, the report folder and the unprivileged account are
 * set up once in initTestCase and shared by the cases.
 */
#include "shared/platform/UserAccount.h"
#include "shared/platform/UserProcess.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/UnprivilegedUser.h"
#include "tests/common/UserProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the function when the scope ends: puts the test process's own state back.
class Restore
{
public:
    explicit Restore(std::function<void()> undo)
        : m_undo(std::move(undo))
    {
    }
    // QVERIFY, QCOMPARE and QSKIP leave a test function by a plain return, so the destructor is
    // what makes the undo run after a failed check too. The function must not be empty: calling an
    // empty std::function throws, and an exception leaving a destructor ends the process.
    ~Restore() { m_undo(); }

private:
    // May capture locals by reference as long as they are declared before the Restore object,
    // because locals are destroyed in reverse order.
    std::function<void()> m_undo;
};

// An empty result stands for a program that did not finish as well as for one that printed
// nothing; the exit code is not looked at. Trimming removes the final newline, which would
// otherwise stick to the last field when callers split the text.
QString commandOutput(const QString& program, const QStringList& arguments)
{
    const ChildProcess::Result result = ChildProcess::runProgram(program, arguments);
    return result.finished ? QString::fromLocal8Bit(result.standardOutput).trimmed() : QString();
}

// Sorts by value, not as text: "1000", "27", "4" becomes "4", "27", "1000". Duplicates stay in the
// list, so a group listed twice on one side of a comparison still shows up as a difference.
QStringList sortedNumbers(const QStringList& numbers)
{
    QList<long> values;
    for (const QString& number : numbers)
        values.append(number.toLong());
    std::sort(values.begin(), values.end());
    QStringList sorted;
    for (const long value : values)
        sorted.append(QString::number(value));
    return sorted;
}

// Walks upwards until the user database has no entry: if 61000 and 61001 are taken, the result is
// 61002. The database is asked anew on each call.
uint unusedUserId()
{
    uint candidate = 61000;
    while (::getpwuid(uid_t(candidate)))
        ++candidate;
    return candidate;
}

// The permissions come last because they may lack the owner's write bit. The file is closed on
// return, which matters for one that is executed next: Linux refuses to execute a file still open
// for writing. Rewriting an existing file without the owner's write bit works because root is not
// held to the permission bits.
bool writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.setPermissions(permissions);
}

// Mode 0755. Other users need the execute bit on each folder of a path to pass through it.
constexpr QFile::Permissions openFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
// Mode 0700: the unprivileged account can neither list such a folder nor reach anything below it.
constexpr QFile::Permissions ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

}

// Qt Test runs initTestCase first and then the slots in the order declared here, calling a test
// once for each row of its _data function. The object lives through all of them, so files and
// folders that one row leaves in m_root are still there for the next.
class tst_UserProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void userAccountOfKnownUser();
    void searchPathAsLoginGivesIt_data();
    void searchPathAsLoginGivesIt();
    void userAccountOfUnknownUser_data();
    void userAccountOfUnknownUser();
    void startsWithUsersIdentityOnly();
    void rootOnlyForRoot_data();
    void rootOnlyForRoot();
    void rootForAnotherUserWhenTheImagePasses_data();
    void rootForAnotherUserWhenTheImagePasses();
    void checksTheImageThatRuns();
    void reportsFailedStep_data();
    void reportsFailedStep();
    void environmentIsTheGivenOneWithoutLoaderVariables_data();
    void environmentIsTheGivenOneWithoutLoaderVariables();
    void argumentsArriveOneForOne();
    void workingDirectory_data();
    void workingDirectory();
    void environmentOfProcessOnlyForItsOwner();
    void isLoaderVariable_data();
    void isLoaderVariable();
    void runsWithinItsLimits_data();
    void runsWithinItsLimits();
    void leavesThisProcessAsDumpableAsItWas_data();
    void leavesThisProcessAsDumpableAsItWas();

private:
    // Starts the probe; its report goes to a file of its own (m_reports.last()).
    UserProcess::Result startProbe(const UserAccount& account, uint requester, UserProcess::StartInfo info);
    // Waits for the probe of the last startProbe to end and reads its report.
    UserProbe::Report finishProbe(qint64 processId);

    // Parent of the programs, reports and folders that the cases create; it is deleted with its
    // content when the object goes.
    QTemporaryDir m_root;
    UserProbe::ReportFolder m_reports;
    // Negative when the account does not exist. A signed type keeps that apart from real ids;
    // converted to uint, -1 becomes 4294967295.
    long m_userId = -1;
    // Stays default-constructed when there is no unprivileged account, so cases check m_userId or
    // isValid() or use the skip macro before relying on it.
    UserAccount m_account;
};

void tst_UserProcess::initTestCase()
{
    QVERIFY(m_root.isValid());
    // QTemporaryDir creates its folder with mode 0700. Without wider permissions the account could
    // not reach the probe or the working folders below it.
    QVERIFY(QFile::setPermissions(m_root.path(), openFolder));
    // The checkout may lie where the account cannot enter.
    QVERIFY(UserProbe::place(m_root.filePath(QStringLiteral("programs"))));
    m_userId = UnprivilegedUser::userId();
    // A missing account is no failure here: a failed check in initTestCase would keep the other
    // tests from running, including those that do not need the account.
    if (m_userId >= 0)
        m_account = UserAccount::fromUserId(uint(m_userId));
    QVERIFY(m_reports.create(m_root.filePath(QStringLiteral("output"))));
}

// Takes the start info by value because it completes it: the caller's copy stays as it was and can
// be compared with what the probe reports.
UserProcess::Result tst_UserProcess::startProbe(const UserAccount& account, uint requester, UserProcess::StartInfo info)
{
    // Cases that test something other than the program leave it empty and get the probe, for
    // example the rows of reportsFailedStep with a bad working directory.
    if (info.program.isEmpty())
        info.program = UserProbe::programPath();
    // Appended after the caller's entries. environmentIsTheGivenOneWithoutLoaderVariables relies
    // on that position when it takes the last entry off again.
    info.environment.append(UserProbe::outputVariable + QLatin1Char('=') + m_reports.next());
    return UserProcess::start(account, requester, info);
}

// Hands the report folder a function that tries to collect this one process. UserProcess::reap
// returns false while the process still runs, so the function can be called repeatedly until the
// exit code is there.
UserProbe::Report tst_UserProcess::finishProbe(qint64 processId)
{
    return m_reports.finish([processId](int* exitCode) { return UserProcess::reap(processId, exitCode); });
}

// Compares the account with what getent and id print, so the expected values come from the
// system's tools and not from the class under test.
void tst_UserProcess::userAccountOfKnownUser()
{
    if (m_userId < 0)
        QSKIP("the unprivileged test account does not exist");
    QVERIFY(m_account.isValid());
    QCOMPARE(m_account.lookupError(), 0);
    // name:password:uid:gid:gecos:home:shell, as the system's own tool reads the database.
    const QStringList fields
        = commandOutput(QStringLiteral("getent"), { QStringLiteral("passwd"), QString::number(m_userId) })
              .split(QLatin1Char(':'));
    // Guards the fields.at() calls below: if getent gave nothing, splitting the empty string still
    // yields one empty field, and the test stops here instead of reading past the list.
    QCOMPARE(fields.size(), 7);
    QCOMPARE(m_account.name(), fields.at(0));
    QCOMPARE(m_account.userId(), fields.at(2).toUInt());
    QCOMPARE(m_account.groupId(), fields.at(3).toUInt());
    QCOMPARE(m_account.homeDirectory(), fields.at(5));
    // An empty shell field in the user database means /bin/sh, so the account has to give that
    // instead of an empty string.
    QCOMPARE(m_account.shell(), fields.at(6).isEmpty() ? QStringLiteral("/bin/sh") : fields.at(6));

    QStringList groups;
    for (const uint group : m_account.groupIds())
        groups.append(QString::number(group));
    // The primary group has to come first. value(0) gives an empty string for an empty list, so a
    // missing group fails the comparison instead of stopping the program.
    QCOMPARE(groups.value(0), QString::number(m_account.groupId()));
    const QStringList expected
        = commandOutput(QStringLiteral("id"), { QStringLiteral("-G"), m_account.name() }).split(QLatin1Char(' '));
    // The order after the primary group is not part of the contract checked here, so both lists
    // are sorted before they are compared.
    QCOMPARE(sortedNumbers(groups), sortedNumbers(expected));
}

void tst_UserProcess::searchPathAsLoginGivesIt_data()
{
    QTest::addColumn<uint>("userId");
    QTest::addColumn<QString>("key");
    QTest::newRow("root") << 0u << "ENV_SUPATH";
    // Without the account the id is negative and turns into a large unsigned number, for which no
    // valid account is found; the test then skips the row.
    QTest::newRow("everyone else") << uint(UnprivilegedUser::userId()) << "ENV_PATH";
}

void tst_UserProcess::searchPathAsLoginGivesIt()
{
    QFETCH(uint, userId);
    QFETCH(QString, key);
    const UserAccount account = UserAccount::fromUserId(userId);
    if (!account.isValid())
        QSKIP("the account does not exist");
    // Prints the second field of the line whose first field is exactly the key. A commented line
    // such as "#ENV_PATH ..." has a different first field and does not match.
    QString expected = commandOutput(QStringLiteral("awk"),
        { QStringLiteral("$1 == \"%1\" { print $2 }").arg(key), QStringLiteral("/etc/login.defs") });
    if (expected.isEmpty())
        QSKIP("the login definitions do not set the search path");
    // The definitions may write the value with or without the variable's name:
    // "PATH=/usr/bin:/bin" and "/usr/bin:/bin" both lead to "/usr/bin:/bin".
    expected.remove(QRegularExpression(QStringLiteral("^PATH=")));
    QCOMPARE(account.searchPath(), expected);
}

void tst_UserProcess::userAccountOfUnknownUser_data()
{
    QTest::addColumn<uint>("userId");
    QTest::newRow("no entry") << unusedUserId();
    // Calls such as setresuid take -1 as "leave this id as it is". An account accepted with that
    // id would let a program keep the ids of the process that starts it.
    QTest::newRow("the id that means no change") << uint(-1);
}

void tst_UserProcess::userAccountOfUnknownUser()
{
    QFETCH(uint, userId);
    const UserAccount account = UserAccount::fromUserId(userId);
    QVERIFY(!account.isValid());
    // An unknown user has to give a definite error, not 0, because reportsFailedStep expects the
    // same ENOENT from a start with such an account.
    QCOMPARE(account.lookupError(), ENOENT);
    QVERIFY(account.groupIds().isEmpty());
}

// Spoils this process's own state first, then starts the probe and checks that none of it arrives
// there.
void tst_UserProcess::startsWithUsersIdentityOnly()
{
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    // Give this process what a careless start would hand on: an extra group, an ignored and a blocked
    // signal, an inheritable descriptor, a private umask.
    std::vector<gid_t> ownGroups(size_t(::getgroups(0, nullptr)));
    // The call with size 0 above returns just the number of groups; this one fills the list and
    // shrinks it to the number actually written.
    ownGroups.resize(size_t(::getgroups(int(ownGroups.size()), ownGroups.data())));
    const gid_t extraGroup = 4;
    std::vector<gid_t> widened = ownGroups;
    widened.push_back(extraGroup);
    // setgroups replaces the whole list, so the present groups are passed along with the extra
    // one. It takes root's rights (CAP_SETGID).
    QVERIFY(::setgroups(widened.size(), widened.data()) == 0);
    struct sigaction previousAction = {};
    struct sigaction ignore = {};
    // An ignored signal stays ignored across execve, while a handler is reset to the default.
    // Ignoring is therefore the setting that can leak into the program.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR1, &ignore, &previousAction);
    sigset_t blocked;
    sigset_t previousMask;
    // The mask of blocked signals survives execve as well, so without a reset the program would
    // start with SIGUSR2 held back.
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    // Opened without O_CLOEXEC on purpose: execve alone would leave it open, and it would appear
    // as a fourth entry in the probe's descriptor list.
    const int inherited = ::open("/dev/zero", O_RDONLY);
    QVERIFY(inherited >= 0);
    // Differs from the 022 expected below, so a mask that was merely inherited is noticed.
    const mode_t previousUmask = ::umask(077);
    // Undoes the steps above in reverse order. It is created before the probe starts, so a failed
    // check further down does not leave the later cases with the changed state.
    const Restore restore([&] {
        ::umask(previousUmask);
        ::close(inherited);
        ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        ::sigaction(SIGUSR1, &previousAction, nullptr);
        ::setgroups(ownGroups.size(), ownGroups.data());
    });

    const UserProcess::Result result = startProbe(m_account, uint(m_userId), {});
    QVERIFY(result.started());
    QVERIFY(result.processId > 0);
    const UserProbe::Report report = finishProbe(result.processId);
    QVERIFY(report.isValid());

    const QString user = QString::number(m_userId);
    const QString group = QString::number(m_account.groupId());
    // The probe reports three user ids and each has to be the user's; a single 0 left among them
    // fails the comparison. The group ids are checked the same way.
    QCOMPARE(report.value(QStringLiteral("uid")), QStringList({ user, user, user }).join(QLatin1Char(',')));
    QCOMPARE(report.value(QStringLiteral("gid")), QStringList({ group, group, group }).join(QLatin1Char(',')));
    const QStringList expectedGroups
        = commandOutput(QStringLiteral("id"), { QStringLiteral("-G"), m_account.name() }).split(QLatin1Char(' '));
    // The reported groups are compared without sorting, so the probe has to list them in ascending
    // numeric order. The extra group set above fails this unless the account belongs to it anyway.
    QCOMPARE(report.value(QStringLiteral("groups")).split(QLatin1Char(',')), sortedNumbers(expectedGroups));
    QCOMPARE(report.value(QStringLiteral("sessionLeader")), QStringLiteral("yes"));
    QCOMPARE(report.value(QStringLiteral("groupLeader")), QStringLiteral("yes"));
    QCOMPARE(report.value(QStringLiteral("blocked")), QString());
    QCOMPARE(report.value(QStringLiteral("ignored")), QString());
    QCOMPARE(report.value(QStringLiteral("umask")), QStringLiteral("022"));
    // Compares the complete list: the three standard descriptors lead to /dev/null, and any
    // further open descriptor fails the check.
    QCOMPARE(report.values(QStringLiteral("fd")),
        QStringList({ QStringLiteral("0:/dev/null"), QStringLiteral("1:/dev/null"), QStringLiteral("2:/dev/null") }));
    // With no arguments given the program still gets its own path as argument 0.
    QCOMPARE(report.arguments(), QStringList { UserProbe::programPath() });
}

void tst_UserProcess::rootOnlyForRoot_data()
{
    QTest::addColumn<bool>("requesterIsRoot");
    QTest::addColumn<bool>("started");
    QTest::newRow("for root") << true << true;
    QTest::newRow("for another user") << false << false;
}

// Without an image check, root's identity is given to root alone. Another requester is refused at
// the identity step with EPERM, before any process exists to collect.
void tst_UserProcess::rootOnlyForRoot()
{
    QFETCH(bool, requesterIsRoot);
    QFETCH(bool, started);
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    const UserAccount root = UserAccount::fromUserId(0);
    QVERIFY(root.isValid());

    const UserProcess::Result result = startProbe(root, requesterIsRoot ? 0 : uint(m_userId), {});
    QCOMPARE(result.started(), started);
    if (!started) {
        QCOMPARE(result.failedStep, UserProcess::Step::Identity);
        QCOMPARE(result.error, EPERM);
        QCOMPARE(result.processId, qint64(0));
        // The probe leaves a report when it runs, so a missing file shows that it was not
        // executed.
        QVERIFY(!QFile::exists(m_reports.last()));
        return;
    }
    const UserProbe::Report report = finishProbe(result.processId);
    QCOMPARE(report.value(QStringLiteral("uid")), QStringLiteral("0,0,0"));
}

void tst_UserProcess::rootForAnotherUserWhenTheImagePasses_data()
{
    QTest::addColumn<bool>("passes");
    QTest::newRow("passes") << true;
    QTest::newRow("fails") << false;
}

// With an image check set, its answer decides whether a requester other than root gets a program
// started as root.
void tst_UserProcess::rootForAnotherUserWhenTheImagePasses()
{
    QFETCH(bool, passes);
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    QString checkedPath;
    UserProcess::StartInfo info;
    // Writes to locals of this function, which are read once startProbe has returned; the check
    // therefore has to run during the start and in this process's memory.
    info.imageCheck = [&](int, const QString& path) {
        checkedPath = path;
        return passes;
    };
    const UserProcess::Result result = startProbe(UserAccount::fromUserId(0), uint(m_userId), info);
    // Compared for both rows, so a refusal that came without asking the check would fail here.
    QCOMPARE(checkedPath, UserProbe::programPath());
    QCOMPARE(result.started(), passes);
    if (!passes) {
        QCOMPARE(result.failedStep, UserProcess::Step::ImageCheck);
        QCOMPARE(result.error, EPERM);
        // Ended before the program ran a single step.
        QVERIFY(!QFile::exists(m_reports.last()));
        return;
    }
    const UserProbe::Report report = finishProbe(result.processId);
    QCOMPARE(report.value(QStringLiteral("uid")), QStringLiteral("0,0,0"));
}

// The check and the execution have to concern the same file, even when the path leads to a
// different one by the time the program runs.
void tst_UserProcess::checksTheImageThatRuns()
{
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    // Works on a copy because the file is replaced during the test, while the probe itself is
    // still needed by other cases.
    const QString program = m_root.filePath(QStringLiteral("swapped/userprobe"));
    QVERIFY(QDir().mkpath(QFileInfo(program).absolutePath()));
    QVERIFY(QFile::copy(UserProbe::programPath(), program));
    const QString other = program + QStringLiteral(".other");
    // The replacement writes no probe report. If it ran instead of the checked image,
    // report.isValid() below would be false.
    QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("true")), other));

    QByteArray checkedStart;
    int writeError = 0;
    UserProcess::StartInfo info;
    info.program = program;
    info.imageCheck = [&](int image, const QString& path) {
        checkedStart.resize(4);
        // pread reads at a given offset and leaves the position of the descriptor alone, so the
        // check does not disturb whoever uses the image afterwards.
        if (::pread(image, checkedStart.data(), 4, 0) != 4)
            return false;
        // Nobody changes the image while it is checked or runs...
        errno = 0;
        // Root passes the permission bits, so the refusal has to come from the image being held
        // for execution, which gives ETXTBSY. If the file could be opened, writeError would stay 0
        // and the comparison below would fail.
        if (::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC) < 0)
            writeError = errno;
        // ...and another file put at its path right after the check is not what runs.
        return ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0;
    };
    const UserProcess::Result result = startProbe(UserAccount::fromUserId(0), uint(m_userId), info);
    QVERIFY(result.started());
    // The literal is split because a hex escape takes as many hex digits as follow, and the E of
    // "ELF" is one: in a single literal it would become part of the escape.
    QCOMPARE(checkedStart,
        QByteArray("\x7f"
                   "ELF"));
    QCOMPARE(writeError, ETXTBSY);
    const UserProbe::Report report = finishProbe(result.processId);
    QVERIFY(report.isValid());
    QCOMPARE(report.value(QStringLiteral("uid")), QStringLiteral("0,0,0"));
}

void tst_UserProcess::reportsFailedStep_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<bool>("knownAccount");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("error");

    const QString root = m_root.path();
    const QString locked = root + QStringLiteral("/locked");
    // The columns hold plain ints, so the steps are converted here and compared as ints in the
    // test.
    const int execute = int(UserProcess::Step::Execute);
    const int folder = int(UserProcess::Step::WorkingDirectory);
    QTest::newRow("missing program") << root + "/nothing" << QString() << QString() << true << execute << ENOENT;
    // "plain" is a regular file, so the kernel cannot go on to "prog" below it: ENOTDIR, not
    // ENOENT.
    QTest::newRow("path through a file") << root + "/plain/prog" << QString() << QString() << true << execute
                                         << ENOTDIR;
    QTest::newRow("not executable") << root + "/plain" << QString() << QString() << true << execute << EACCES;
    // The file may be executed but holds 64 equal bytes that match no program format, hence
    // ENOEXEC.
    QTest::newRow("not a program") << root + "/garbage" << QString() << QString() << true << execute << ENOEXEC;
    // Only root could reach it: the program is executed with the user's rights.
    QTest::newRow("program the user cannot reach")
        << locked + "/userprobe" << QString() << QString() << true << execute << EACCES;
    // The empty program makes startProbe use the probe, so the folder is the one thing that can
    // fail in this row and the next.
    QTest::newRow("folder the user cannot enter") << QString() << locked << QString() << true << folder << EACCES;
    QTest::newRow("missing folder") << QString() << root + "/gone" << QString() << true << folder << ENOENT;
    // Linux limits a single environment string to 32 pages, 131072 bytes with 4 KiB pages. This
    // one has 200004 characters, so execve fails with E2BIG.
    QTest::newRow("variable beyond the kernel's limit")
        << QString() << QString() << "BIG=" + QString(200000, QLatin1Char('v')) << true << execute << E2BIG;
    QTest::newRow("unknown account") << QString() << QString() << QString() << false << int(UserProcess::Step::Identity)
                                     << ENOENT;
}

// Builds the files that the rows name, starts, and expects the exact step and errno, with no
// process and no report left behind. The files are made again for each row, whether it uses them
// or not.
void tst_UserProcess::reportsFailedStep()
{
    QFETCH(QString, program);
    QFETCH(QString, workingDirectory);
    QFETCH(QString, variable);
    QFETCH(bool, knownAccount);
    QFETCH(int, step);
    QFETCH(int, error);
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());

    const QString locked = m_root.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(locked));
    QVERIFY(QFile::setPermissions(locked, ownerOnlyFolder));
    // QFile::copy does not overwrite, so from the second row on the old copy has to go first. On
    // the first row there is nothing to remove, and the result is ignored.
    QFile::remove(locked + QStringLiteral("/userprobe"));
    QVERIFY(QFile::copy(UserProbe::programPath(), locked + QStringLiteral("/userprobe")));
    // Other users may read this file, but nobody has an execute bit: EACCES comes from the file
    // itself and not from a folder on the way.
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("plain")), "data", QFile::ReadOwner | QFile::ReadOther));
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("garbage")),
        QByteArray(64, '\x7f'),
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));

    UserProcess::StartInfo info;
    info.program = program;
    info.workingDirectory = workingDirectory;
    if (!variable.isEmpty())
        info.environment.append(variable);
    const UserAccount account = knownAccount ? m_account : UserAccount::fromUserId(unusedUserId());
    // The requester is the account itself, so the rule against starting root for others plays no
    // part in these failures.
    const UserProcess::Result result = startProbe(account, account.userId(), info);
    QCOMPARE(int(result.failedStep), step);
    QCOMPARE(result.error, error);
    QVERIFY(!result.started());
    QCOMPARE(result.processId, qint64(0));
    QVERIFY(!QFile::exists(m_reports.last()));
}

void tst_UserProcess::environmentIsTheGivenOneWithoutLoaderVariables_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("expected");

    // The value is everything after the first equals sign, so "A=x=y" has to arrive unchanged, and
    // an empty value is still an entry.
    QTest::newRow("given entries in their order")
        << QStringList { "B=1", "A=x=y", "EMPTY=" } << QStringList { "B=1", "A=x=y", "EMPTY=" };
    // The names count exactly: LDFLAGS lacks the underscore of the LD_ prefix, and the lower-case
    // name is a different variable. Both have to stay, in their order.
    QTest::newRow("loader variables dropped") << QStringList { "LD_PRELOAD=/tmp/evil.so",
        "LD_LIBRARY_PATH=/tmp",
        "LD_AUDIT=/tmp/audit.so",
        "GCONV_PATH=/tmp",
        "GLIBC_TUNABLES=glibc.malloc.check=3",
        "LDFLAGS=-s",
        "ld_preload=lower case is no loader variable",
        "KEEP=1" } << QStringList { "LDFLAGS=-s", "ld_preload=lower case is no loader variable", "KEEP=1" };
    // "=hidden" has an empty name and "NOVALUE" has no equals sign; both are left out without
    // failing the start.
    QTest::newRow("entries without a name") << QStringList { "=hidden", "NOVALUE", "OK=1" } << QStringList { "OK=1" };
    // Long enough to show a short fixed buffer, yet below the kernel's limit for one string that
    // the E2BIG row of reportsFailedStep goes beyond. The "end" shows a value cut off at its tail.
    const QString longValue = QString(100000, QLatin1Char('l')) + QStringLiteral("end");
    QTest::newRow("long value kept whole")
        << QStringList { "LONG=" + longValue } << QStringList { "LONG=" + longValue };
    QTest::newRow("non-ASCII") << QStringList { "GREETING=Grüße" } << QStringList { "GREETING=Grüße" };
}

void tst_UserProcess::environmentIsTheGivenOneWithoutLoaderVariables()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, expected);
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());

    UserProcess::StartInfo info;
    info.environment = given;
    const UserProcess::Result result = startProbe(m_account, uint(m_userId), info);
    QVERIFY(result.started());
    const UserProbe::Report report = finishProbe(result.processId);
    QVERIFY(report.isValid());
    QStringList received = report.environmentEntries();
    // Takes off the report variable that startProbe appended, which leaves just the given entries
    // for the next comparison. The validity check before it matters because takeLast needs a list
    // that is not empty.
    QCOMPARE(received.takeLast(), UserProbe::outputVariable + QLatin1Char('=') + m_reports.last());
    QCOMPARE(received, expected);
}

void tst_UserProcess::argumentsArriveOneForOne()
{
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    // Blanks, quotes, shell characters, a line break and an empty string: each has to arrive as
    // one argument, which would fail if a shell or a joined command line lay in between.
    const QStringList arguments = { QStringLiteral("-a"),
        QStringLiteral("b c"),
        QString(),
        QStringLiteral("\"quoted\""),
        QStringLiteral("$HOME; *"),
        QStringLiteral("two\nlines"),
        QStringLiteral("Grüße") };
    UserProcess::StartInfo info;
    info.arguments = arguments;
    const UserProcess::Result result = startProbe(m_account, uint(m_userId), info);
    QVERIFY(result.started());
    const UserProbe::Report report = finishProbe(result.processId);
    QCOMPARE(report.arguments(), QStringList { UserProbe::programPath() } + arguments);
}

void tst_UserProcess::workingDirectory_data()
{
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QString>("expected");

    // The inner name begins and ends with a blank, so trimming the path anywhere would lead to a
    // folder that does not exist.
    const QString blanks = m_root.filePath(QStringLiteral("with blanks/ inner folder "));
    QTest::newRow("folder with blanks") << blanks << blanks;
    QTest::newRow("empty: this process's folder") << QString() << QDir::currentPath();
}

void tst_UserProcess::workingDirectory()
{
    QFETCH(QString, workingDirectory);
    QFETCH(QString, expected);
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("with blanks/ inner folder "))));
    // mkpath creates folders under this process's umask, so both levels are opened explicitly; the
    // account has to pass the outer one to enter the inner one.
    QVERIFY(QFile::setPermissions(m_root.filePath(QStringLiteral("with blanks")), openFolder));
    QVERIFY(QFile::setPermissions(m_root.filePath(QStringLiteral("with blanks/ inner folder ")), openFolder));
    // With no folder given the child stays in this process's current folder, so the account must
    // be able to enter that one.
    if (!UnprivilegedUser::reachableByOthers(QDir::currentPath()))
        QSKIP("the test's current folder cannot be entered by an unprivileged user");

    UserProcess::StartInfo info;
    info.workingDirectory = workingDirectory;
    const UserProcess::Result result = startProbe(m_account, uint(m_userId), info);
    QVERIFY(result.started());
    const UserProbe::Report report = finishProbe(result.processId);
    QCOMPARE(report.value(QStringLiteral("cwd")), expected);
}

// An environment is handed out just when the given user id is that of the process's owner; a
// mismatch gives an empty map and no error.
void tst_UserProcess::environmentOfProcessOnlyForItsOwner()
{
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    const QMap<QString, QString> own = UserProcess::environmentOf(::getpid(), ::geteuid());
    QCOMPARE(own.value(QStringLiteral("ZK_TEST_ROOT")), qEnvironmentVariable("ZK_TEST_ROOT"));
    QVERIFY(UserProcess::environmentOf(::getpid(), uint(m_userId)).isEmpty());

    UserProcess::StartInfo info;
    info.program = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    info.arguments = QStringList { QStringLiteral("60") };
    info.environment = QStringList { QStringLiteral("DISPLAY=:7"), QStringLiteral("NOTE=a=b") };
    // Started directly and not through startProbe, because the report variable would be a third
    // entry and the size check below expects exactly two.
    const UserProcess::Result sleeper = UserProcess::start(m_account, uint(m_userId), info);
    QVERIFY(sleeper.started());
    const QMap<QString, QString> users = UserProcess::environmentOf(sleeper.processId, uint(m_userId));
    QCOMPARE(users.value(QStringLiteral("DISPLAY")), QStringLiteral(":7"));
    QCOMPARE(users.value(QStringLiteral("NOTE")), QStringLiteral("a=b"));
    QCOMPARE(users.size(), 2);
    // Root as the expected owner gets nothing either: the id has to match the owner, whatever
    // rights it carries.
    QVERIFY(UserProcess::environmentOf(sleeper.processId, 0).isEmpty());

    int exitCode = 0;
    // reap does not wait: for a process that still runs it returns false at once.
    QVERIFY(!UserProcess::reap(sleeper.processId, &exitCode));
    QCOMPARE(::kill(pid_t(sleeper.processId), SIGTERM), 0);
    // Collecting has a side effect, so it is waited for once rather than retried by QTRY_VERIFY.
    QVERIFY(QTest::qWaitFor([&] { return UserProcess::reap(sleeper.processId, &exitCode); }, 20000));
    // An end by signal is reported as the negated signal number, so SIGTERM, number 15, gives -15
    // and cannot be taken for an exit code of the program.
    QCOMPARE(exitCode, -SIGTERM);
    // Gone and collected: nothing to read, nothing to collect.
    QVERIFY(UserProcess::environmentOf(sleeper.processId, uint(m_userId)).isEmpty());
    QVERIFY(!UserProcess::reap(sleeper.processId, &exitCode));
}

void tst_UserProcess::isLoaderVariable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("loader");
    QTest::newRow("LD_PRELOAD") << "LD_PRELOAD" << true;
    QTest::newRow("LD_LIBRARY_PATH") << "LD_LIBRARY_PATH" << true;
    // The prefix LD_ is enough, so a name that no list mentions counts too, while the two GNU C
    // library names are matched as they are.
    QTest::newRow("any LD_ name") << "LD_WHATEVER" << true;
    QTest::newRow("GCONV_PATH") << "GCONV_PATH" << true;
    QTest::newRow("GLIBC_TUNABLES") << "GLIBC_TUNABLES" << true;
    QTest::newRow("LDFLAGS") << "LDFLAGS" << false;
    QTest::newRow("lower case") << "ld_preload" << false;
    QTest::newRow("PATH") << "PATH" << false;
    QTest::newRow("DISPLAY") << "DISPLAY" << false;
}

void tst_UserProcess::isLoaderVariable()
{
    QFETCH(QString, name);
    QFETCH(bool, loader);
    QCOMPARE(UserProcess::isLoaderVariable(name), loader);
}

void tst_UserProcess::runsWithinItsLimits_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<qint64>("memoryLimit");
    QTest::addColumn<int>("timeoutMs");
    // This process's soft descriptor limit while it starts the program; 0: as it is.
    QTest::addColumn<quint64>("ownDescriptorLimit");
    // Whether the program ended by itself, whether it succeeded then (exit code 0), and its output.
    QTest::addColumn<bool>("ended");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<QByteArray>("output");
    constexpr qint64 noLimit = 0;
    constexpr int minute = 60000;
    constexpr quint64 ownLimit = 0;
    const QByteArray input = "the input\n";
    // cat goes on until its input ends, so "done" appears just when the input is closed after it
    // has been written.
    QTest::newRow("reads its input and answers")
        << "cat; echo done" << noLimit << minute << ownLimit << true << true << input + "done\n";
    // 64 MiB is ample for a shell variable of 2000 characters; the next row asks the same shell to
    // hold 200000000, well over the 67108864 bytes allowed. The shell then fails by itself before
    // echo, so it counts as ended but not succeeded.
    QTest::newRow("within its memory") << "x=$(head -c 2000 /dev/zero | tr '\\0' a); echo ${#x}"
                                       << qint64(64) * 1024 * 1024 << minute << ownLimit << true << true
                                       << QByteArray("2000\n");
    QTest::newRow("beyond its memory") << "x=$(head -c 200000000 /dev/zero | tr '\\0' a); echo ${#x}"
                                       << qint64(64) * 1024 * 1024 << minute << ownLimit << true << false
                                       << QByteArray();
    // yes writes without end, so the output limit has to stop it long before the minute is over.
    // The expected output is empty because for stopped programs it is compared as a prefix.
    QTest::newRow("answers too much") << "yes" << noLimit << minute << ownLimit << false << false << QByteArray();
    // exec puts sleep in the shell's place, so stopping the started process stops the sleep
    // itself. What was written before the 500 ms ran out still has to be handed over.
    QTest::newRow("out of time") << "echo early; exec sleep 600" << noLimit << 500 << ownLimit << false << false
                                 << QByteArray("early\n");
    // A service raises its own limit for what it holds; a program starts with the soft limit programs expect
    // (select() handles no higher descriptor), and may raise it as far as before.
    rlimit descriptors {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &descriptors) == 0);
    // With an FD_SETSIZE of 1024 this process raises its soft limit to 2048, and the program has
    // to print 1024 and then the unchanged hard limit. The shell prints "unlimited" where the hard
    // limit is RLIM_INFINITY.
    QTest::newRow("with the descriptor limit programs expect")
        << "ulimit -Sn; ulimit -Hn" << noLimit << minute << quint64(2 * FD_SETSIZE) << true << true
        << QByteArray::number(FD_SETSIZE) + '\n'
            + (descriptors.rlim_max == RLIM_INFINITY ? QByteArray("unlimited")
                                                     : QByteArray::number(quint64(descriptors.rlim_max)))
            + '\n';
}

// Runs the script with /bin/sh as the unprivileged user and checks how it ended and what it wrote,
// or how much of it arrived before it was stopped.
void tst_UserProcess::runsWithinItsLimits()
{
    QFETCH(QString, script);
    QFETCH(qint64, memoryLimit);
    QFETCH(int, timeoutMs);
    QFETCH(quint64, ownDescriptorLimit);
    QFETCH(bool, ended);
    QFETCH(bool, succeeded);
    QFETCH(QByteArray, output);
    if (!m_account.isValid())
        QSKIP("Needs the unprivileged test user");
    rlimit previous {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &previous) == 0);
    // Captures the limits by value and is set up before they are raised, so a skip or a failed
    // check leaves the next row with the old soft limit.
    const Restore restore([previous] { ::setrlimit(RLIMIT_NOFILE, &previous); });
    if (ownDescriptorLimit > 0) {
        // A soft limit cannot exceed the hard one: with a hard limit of 1024 the 2048 asked for is
        // out of reach and the row is skipped.
        if (previous.rlim_max != RLIM_INFINITY && previous.rlim_max < ownDescriptorLimit)
            QSKIP("The hard descriptor limit is too low to raise the soft one");
        rlimit raised = previous;
        raised.rlim_cur = ownDescriptorLimit;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &raised) == 0);
    }
    constexpr qint64 maxOutput = 64 * 1024;
    UserProcess::StartInfo info;
    info.program = QStringLiteral("/bin/sh");
    info.arguments = QStringList { QStringLiteral("-c"), script };
    // The program gets just the given entries, so the shell needs a search path here to find cat,
    // head and tr.
    info.environment = QStringList { QStringLiteral("PATH=/usr/bin:/bin") };
    info.memoryLimit = memoryLimit;
    const UserProcess::Exchange run
        = UserProcess::run(m_account, uint(m_userId), info, "the input\n", maxOutput, timeoutMs);
    QVERIFY(run.start.started());
    QCOMPARE(run.ended, ended);
    QVERIFY(run.output.size() <= maxOutput);
    // A stopped program has no meaningful exit code, and how much it wrote depends on timing; so
    // just the beginning of its output is compared.
    if (!ended) {
        QVERIFY(run.output.startsWith(output));
        // Collected: no such process is left.
        QVERIFY(!UserProcess::reap(run.start.processId));
        return;
    }
    QCOMPARE(run.exitCode == 0, succeeded);
    QCOMPARE(run.output, output);
}

void tst_UserProcess::leavesThisProcessAsDumpableAsItWas_data()
{
    QTest::addColumn<bool>("runs");
    QTest::newRow("the program runs") << true;
    QTest::newRow("a step fails") << false;
}

// The child runs in this process's memory with the user's rights until its program runs, and keeps this process
// undumpable meanwhile: the user may not reach into it. Once the child has run its program or ended, this process
// is as dumpable as before.
void tst_UserProcess::leavesThisProcessAsDumpableAsItWas()
{
    QFETCH(bool, runs);
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(UserProbe::programPath());
    const int previous = ::prctl(PR_GET_DUMPABLE);
    // Sets a known state, so the check after the start compares with 1 however the test process
    // was launched.
    QVERIFY(::prctl(PR_SET_DUMPABLE, 1) == 0);
    const Restore restore([previous] { ::prctl(PR_SET_DUMPABLE, previous); });
    UserProcess::StartInfo info;
    // The child takes on the user's identity before it enters the folder, so a folder with mode
    // 0700 makes it fail after the switch, which is the path this row is about.
    if (!runs) {
        info.workingDirectory = m_root.filePath(QStringLiteral("closed"));
        QVERIFY(QDir().mkpath(info.workingDirectory));
        QVERIFY(QFile::setPermissions(info.workingDirectory, ownerOnlyFolder));
    }

    const UserProcess::Result result = startProbe(m_account, uint(m_userId), info);
    // Read right after the start and before the other checks, so it covers the program that runs
    // as well as the failed step.
    QCOMPARE(::prctl(PR_GET_DUMPABLE), 1);
    QCOMPARE(result.started(), runs);
    if (runs)
        QVERIFY(finishProbe(result.processId).isValid());
    else
        QCOMPARE(result.failedStep, UserProcess::Step::WorkingDirectory);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_UserProcess)
#include "tst_UserProcess.moc"
