/*
 * Runs the service program with its command words (install, uninstall, reinstall, terminate) and
 * checks the exit code, the error text and what is left on the system: the registration read back
 * through ServiceManager, the polkit action files, the systemd unit and the running process. A
 * typical test brings about a starting state, passes one argument through run() and compares
 * registeredPath() and the running process id with the expected end. Registration, action files
 * and the ZK_SYSTEMD_UNIT_DIR variable outlive a single command, so tests either rely on cleanup
 * or clear them first. Tests that look at the unit must set that variable before they install,
 * since the started program takes it from the environment.
 */
#include "shared/constants/Constants.h"
#include "shared/platform/ServiceManager.h"
#include "shared/platform/StatePaths.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/UnprivilegedUser.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace {

// An empty result means that no service is registered under the name, which is how the tests check
// for "not installed". A path with a blank comes back with its quotes, so it does not compare
// equal to the bare path.
QString registeredPath()
{
    ServiceManager::ServiceConfig config;
    return ServiceManager::queryConfig(Constants::clientServiceName, &config) ? config.binaryPath : QString();
}

// Where the installation lays down the polkit action of the service's starts with administrator rights.
QString elevationPolicyPath()
{
    return StatePaths::systemRoot() + QStringLiteral("/usr/share/polkit-1/actions/")
        + Constants::clientServiceElevationActionId + QStringLiteral(".policy");
}

// Where the installation lays down the elevation helper's polkit action.
QString helperPolicyPath()
{
    return StatePaths::systemRoot() + QStringLiteral("/usr/share/polkit-1/actions/")
        + Constants::elevationHelperActionId + QStringLiteral(".policy");
}

// Where a copy of the service program lies.
enum class Place {
    RootsAlone,
    // Whoever may write to a folder can swap the files in it, so the folder's owner and mode count
    // as much as the file's.
    UsersFolder,
    UsersFile,
    GroupWritableFolder,
    GroupWritableFile,
};

// A missing file gives an empty list, the same as an empty file. Blank lines are dropped, so text
// joined again from the list is not the exact file, which is enough for a search.
QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}
// Makes the enum known to Qt's meta types, through which test data columns carry their values. The
// macro specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Place)

// The command words of the service program, run as a user runs them.
class tst_ServiceInstallation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void installsUnderEitherMark_data();
    void installsUnderEitherMark();
    void registersAPathWithABlankInQuotes();
    void refusesASecondInstall();
    void installsAndRunsOnlyAProgramRootAloneCanChange_data();
    void installsAndRunsOnlyAProgramRootAloneCanChange();
    void installsTheHelpersActionForTheHelperBesideIt_data();
    void installsTheHelpersActionForTheHelperBesideIt();
    void uninstalls_data();
    void uninstalls();
    void reinstalls_data();
    void reinstalls();
    void terminates_data();
    void terminates();
    void writesTheUnitWhereSystemdReadsIt();
    void writesAUnitSystemdAccepts_data();
    void writesAUnitSystemdAccepts();
    void keepsFromTheServiceWhatItNeedsNot_data();
    void keepsFromTheServiceWhatItNeedsNot();
    void refusesAProgramPathNoUnitCanName_data();
    void refusesAProgramPathNoUnitCanName();
    void takesOnlyMarkedWordsAsCommandWords_data();
    void takesOnlyMarkedWordsAsCommandWords();
    void refusesCallersWithoutRootRights_data();
    void refusesCallersWithoutRootRights();

private:
    TestServiceProgram::Run run(const QString& argument, const QString& program = QString()) const;
    void startService() const;
    // The unit that installing the program writes into a folder of the test's; empty when it wrote none.
    QString installedUnit(const QString& program) const;

    const QString m_program = QDir::temp().filePath(QStringLiteral("zerkan/zkservice"));
    // Serves twice: its blank calls for quotes in the registration and the unit, and as a second
    // location it lets a test tell which copy is registered.
    const QString m_programWithBlank = QDir::temp().filePath(QStringLiteral("Zerkan Client/zkservice"));
};

void tst_ServiceInstallation::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("The command words are for root");
    // Both copies are placed once and shared by the tests; a test that changes the owner or mode
    // of a copy works on a folder of its own instead.
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), m_program));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), m_programWithBlank));
}

// The service is stopped before its registration goes. The result of remove is ignored, since many
// tests end with nothing registered, and the variable is cleared last so that remove still runs
// with the unit folder the test chose.
void tst_ServiceInstallation::cleanup()
{
    TestServiceProgram::killRunning();
    QTRY_COMPARE(TestServiceProgram::runningProcessId(), 0);
    ServiceManager::remove(Constants::clientServiceName);
    qunsetenv("ZK_SYSTEMD_UNIT_DIR");
}

// An empty program stands for m_program, the copy without a blank in its own folder name.
TestServiceProgram::Run tst_ServiceInstallation::run(const QString& argument, const QString& program) const
{
    return TestServiceProgram::run(program.isEmpty() ? m_program : program, { argument });
}

// A failed check in here only leaves this helper: the failure is recorded, but the calling test
// goes on with its next line.
void tst_ServiceInstallation::startService() const
{
    // Without a command word the program starts the service as a daemon and returns once it runs.
    const TestServiceProgram::Run started = TestServiceProgram::run(m_program, {});
    QCOMPARE(started.exitCode, 0);
    QVERIFY(TestServiceProgram::runningProcessId() > 0);
}

// Both marks, "-" and "/", and mixed letter cases must lead to the same command. The near misses
// that must not are in takesOnlyMarkedWordsAsCommandWords_data.
void tst_ServiceInstallation::installsUnderEitherMark_data()
{
    QTest::addColumn<QString>("argument");
    QTest::newRow("dash, small letters") << "-install";
    QTest::newRow("slash, capitals") << "/INSTALL";
    QTest::newRow("dash, mixed") << "-InStAlL";
    QTest::newRow("slash, small letters") << "/install";
}

void tst_ServiceInstallation::installsUnderEitherMark()
{
    QFETCH(QString, argument);
    const TestServiceProgram::Run installed = run(argument);
    QCOMPARE(installed.exitCode, 0);
    // A successful install is silent on the error stream, so a warning printed there fails the
    // test too.
    QVERIFY(installed.errors.isEmpty());
    QCOMPARE(registeredPath(), m_program);

    ServiceManager::ServiceConfig config;
    // Queried again in full, as registeredPath() hands on the path alone.
    QVERIFY(ServiceManager::queryConfig(Constants::clientServiceName, &config));
    QCOMPARE(config.displayName, QStringLiteral("Zerkan Client Service"));
    QCOMPARE(config.mutexName, Constants::clientServiceMutexName);
    // Installing does not start it.
    QCOMPARE(TestServiceProgram::runningProcessId(), 0);
}

void tst_ServiceInstallation::registersAPathWithABlankInQuotes()
{
    QCOMPARE(run("-install", m_programWithBlank).exitCode, 0);
    // The quotes keep the part after the blank from being read as an argument.
    // installsUnderEitherMark shows the other case, a path registered bare.
    QCOMPARE(registeredPath(), QLatin1Char('"') + m_programWithBlank + QLatin1Char('"'));
}

// An exit status keeps eight bits, so 1073 itself would arrive as 49 (1073 - 4 * 256); the program
// answers with an errno value instead.
void tst_ServiceInstallation::refusesASecondInstall()
{
    QCOMPARE(run("-install").exitCode, 0);
    // The service manager's "service exists" (1073), as an exit code can carry it.
    QCOMPARE(run("-install", m_programWithBlank).exitCode, EEXIST);
    // The second attempt came from the other copy, so the unchanged path shows that the first
    // registration was not overwritten.
    QCOMPARE(registeredPath(), m_program);
}

void tst_ServiceInstallation::installsAndRunsOnlyAProgramRootAloneCanChange_data()
{
    QTest::addColumn<Place>("place");
    // An empty text marks the row that must succeed; otherwise it is a part of the reason that the
    // error output has to give.
    QTest::addColumn<QString>("refusal");
    QTest::newRow("root's alone") << Place::RootsAlone << QString();
    QTest::newRow("in a folder of a user's") << Place::UsersFolder << "does not belong to root";
    QTest::newRow("a file of a user's") << Place::UsersFile << "does not belong to root";
    QTest::newRow("in a folder its group may write")
        << Place::GroupWritableFolder << "users other than root may write to the folder";
    QTest::newRow("a file its group may write") << Place::GroupWritableFile << "users other than root may write to";
}

void tst_ServiceInstallation::installsAndRunsOnlyAProgramRootAloneCanChange()
{
    QFETCH(Place, place);
    QFETCH(QString, refusal);
    if (UnprivilegedUser::userId() < 0)
        QSKIP("Needs the unprivileged test account");
    // Each row gets a folder of its own, copy1, copy2 and so on, because the changed owner or mode
    // of one row would otherwise carry over to the next.
    static int copies = 0;
    const QString folder = QDir::temp().filePath(QStringLiteral("copy%1").arg(++copies));
    const QString program = folder + QStringLiteral("/zkservice");
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), program));
    // An earlier test may have left this file; it is removed so that the checks below speak of
    // this install alone.
    QFile::remove(elevationPolicyPath());
    switch (place) {
    case Place::RootsAlone:
        break;
    case Place::UsersFolder:
        QVERIFY(UnprivilegedUser::give(folder));
        break;
    case Place::UsersFile:
        QVERIFY(UnprivilegedUser::give(program));
        break;
    case Place::GroupWritableFolder:
        // Qt keeps one hex digit each for owner, user, group and others, so 0x7775 is mode 0775:
        // the group may write, while the owner stays as it was.
        QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7775)));
        break;
    case Place::GroupWritableFile:
        QVERIFY(QFile::setPermissions(program, QFile::Permissions(0x7775)));
        break;
    }

    const TestServiceProgram::Run installed = run("-install", program);
    if (refusal.isEmpty()) {
        QCOMPARE(installed.exitCode, 0);
        QCOMPARE(registeredPath(), program);
        // With the polkit action its elevated starts ask for.
        QVERIFY(fileLines(elevationPolicyPath()).join('\n').contains(Constants::clientServiceElevationActionId));
        return;
    }
    // The refusal has to name both the program and the reason, so that the caller can tell which
    // file or folder to put right.
    QCOMPARE(installed.exitCode, EPERM);
    QVERIFY2(installed.errors.contains(QStringLiteral("Refusing to install %1 as the service").arg(program).toUtf8())
            && installed.errors.contains(refusal.toUtf8()),
        installed.errors.constData());
    // The refusal must come before anything is written: neither a registration nor a polkit action
    // may be left.
    QVERIFY(registeredPath().isEmpty());
    QVERIFY(!QFile::exists(elevationPolicyPath()));
    // Nor does such a copy run as the service, whoever installed what.
    QVERIFY(TestServiceProgram::run(program, {}).exitCode != 0);
    QCOMPARE(TestServiceProgram::runningProcessId(), 0);
}

void tst_ServiceInstallation::installsTheHelpersActionForTheHelperBesideIt_data()
{
    // An empty name means that no helper is copied. The last column says whether the install
    // should then write the helper's action.
    QTest::addColumn<QString>("helper");
    QTest::addColumn<bool>("usersHelper");
    QTest::addColumn<bool>("actionWritten");
    QTest::newRow("root's helper beside it") << "zkHelper" << false << true;
    QTest::newRow("no helper beside it") << QString() << false << false;
    QTest::newRow("a user's helper beside it") << "zkHelper" << true << false;
}

// The install itself must succeed in each row; a missing or unsuitable helper only costs the
// helper's polkit action.
void tst_ServiceInstallation::installsTheHelpersActionForTheHelperBesideIt()
{
    QFETCH(QString, helper);
    QFETCH(bool, usersHelper);
    QFETCH(bool, actionWritten);
    if (UnprivilegedUser::userId() < 0)
        QSKIP("Needs the unprivileged test account");
    static int copies = 0;
    // A blank and "&" in the folder: the path is written into XML.
    const QString folder = QDir::temp().filePath(QStringLiteral("helper & copy%1").arg(++copies));
    const QString program = folder + QStringLiteral("/zkservice");
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), program));
    const QString helperPath = folder + QLatin1Char('/') + helper;
    if (!helper.isEmpty()) {
        // Copied by root, the helper belongs to root until the next step gives it away.
        QVERIFY(QFile::copy(QStringLiteral(ZK_HELPER), helperPath));
        if (usersHelper)
            QVERIFY(UnprivilegedUser::give(helperPath));
    }
    // An action of an earlier installation never outlives a helper that can no longer have one.
    QFile stale(helperPolicyPath());
    // The file made here is empty, so any text found in it after the install was written by that
    // install.
    QVERIFY(QDir().mkpath(QFileInfo(stale).path()) && stale.open(QIODevice::WriteOnly));
    stale.close();

    QCOMPARE(run("-install", program).exitCode, 0);
    // Read before the uninstall, which deletes the file.
    const QString action = fileLines(helperPolicyPath()).join('\n');
    QCOMPARE(run("-uninstall", program).exitCode, 0);
    QVERIFY(!QFile::exists(helperPolicyPath()));
    QCOMPARE(!action.isEmpty(), actionWritten);
    if (!actionWritten)
        return;
    QVERIFY2(action.contains(QStringLiteral("<action id=\"%1\">").arg(Constants::elevationHelperActionId)),
        qPrintable(action));
    // The path is compared in its escaped form, since a bare "&" from the folder name would make
    // the XML malformed.
    QVERIFY2(action.contains(QStringLiteral("<annotate key=\"org.freedesktop.policykit.exec.path\">%1</annotate>")
                                 .arg(helperPath.toHtmlEscaped())),
        qPrintable(action));
}

void tst_ServiceInstallation::uninstalls_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("running");
    QTest::newRow("not installed") << false << false;
    QTest::newRow("installed") << true << false;
    QTest::newRow("running") << true << true;
}

// Every row has the same end: exit code 0, no registration, no process and no action file.
// Uninstalling what is not installed therefore counts as success, and a running service is stopped
// on the way.
void tst_ServiceInstallation::uninstalls()
{
    QFETCH(bool, installed);
    QFETCH(bool, running);
    if (installed)
        QCOMPARE(run("-install").exitCode, 0);
    if (running)
        startService();

    QCOMPARE(run("-uninstall").exitCode, 0);
    QVERIFY(registeredPath().isEmpty());
    QCOMPARE(TestServiceProgram::runningProcessId(), 0);
    QVERIFY(!QFile::exists(elevationPolicyPath()));
}

void tst_ServiceInstallation::reinstalls_data()
{
    // "elsewhere" installs the other copy first, any other text installs m_program, and an empty
    // one installs nothing.
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("running");
    QTest::newRow("not installed") << QString() << false;
    QTest::newRow("installed elsewhere") << "elsewhere" << false;
    QTest::newRow("running") << "here" << true;
}

void tst_ServiceInstallation::reinstalls()
{
    QFETCH(QString, before);
    QFETCH(bool, running);
    if (before == QLatin1String("elsewhere"))
        QCOMPARE(run("-install", m_programWithBlank).exitCode, 0);
    else if (!before.isEmpty())
        QCOMPARE(run("-install").exitCode, 0);
    if (running)
        startService();

    // Unlike a plain install, which fails with EEXIST over an existing registration, this replaces
    // it: in the row "installed elsewhere" the path changes from the copy with the blank to
    // m_program.
    QCOMPARE(run("/REINSTALL").exitCode, 0);
    QCOMPARE(registeredPath(), m_program);
    // The service was stopped first, and reinstalling does not start it again.
    QCOMPARE(TestServiceProgram::runningProcessId(), 0);
}

void tst_ServiceInstallation::terminates_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("running");
    // Only a service that is not registered makes the command fail; one that is already stopped
    // counts as terminated.
    QTest::addColumn<int>("exitCode");
    QTest::newRow("not installed") << false << false << 1;
    QTest::newRow("stopped") << true << false << 0;
    QTest::newRow("running") << true << true << 0;
}

void tst_ServiceInstallation::terminates()
{
    QFETCH(bool, installed);
    QFETCH(bool, running);
    QFETCH(int, exitCode);
    if (installed)
        QCOMPARE(run("-install").exitCode, 0);
    if (running)
        startService();

    QCOMPARE(run("-terminate").exitCode, exitCode);
    QCOMPARE(TestServiceProgram::runningProcessId(), 0);
    // Terminating stops the process but leaves the registration as it was, so a path is registered
    // exactly when the row installed one.
    QCOMPARE(registeredPath().isEmpty(), !installed);
}

void tst_ServiceInstallation::writesTheUnitWhereSystemdReadsIt()
{
    // The machine's own unit folder is used only where systemd runs and the system root is "/"; a test takes
    // another folder, which systemd is never told about.
    const QString folder = QDir::temp().filePath(QStringLiteral("systemd"));
    // Set in the test's own environment, which the started program inherits, so it has to come
    // before the install.
    qputenv("ZK_SYSTEMD_UNIT_DIR", folder.toLocal8Bit());
    QCOMPARE(run("-install", m_programWithBlank).exitCode, 0);

    const QString unit = folder + QStringLiteral("/ZerkanClientService.service");
    const QStringList lines = fileLines(unit);
    // The quotes hold a path with a blank together as one word, and --foreground keeps the service
    // in the process that systemd starts, where it would otherwise detach as a daemon.
    QVERIFY2(lines.contains(QStringLiteral("ExecStart=\"%1\" --foreground").arg(m_programWithBlank)),
        qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(QStringLiteral("Description=Zerkan Client Service")));
    QVERIFY(lines.contains(QStringLiteral("WantedBy=multi-user.target")));

    // The uninstall runs from m_program although the other copy installed the unit: it goes by the
    // service and not by the path of the program.
    QCOMPARE(run("-uninstall").exitCode, 0);
    QVERIFY(!QFileInfo::exists(unit));
}

// Leaves the service registered and ZK_SYSTEMD_UNIT_DIR set, both of which cleanup undoes. The
// result is also empty when the install failed, so callers check it before they use the unit.
QString tst_ServiceInstallation::installedUnit(const QString& program) const
{
    const QString folder = QDir::temp().filePath(QStringLiteral("systemd"));
    qputenv("ZK_SYSTEMD_UNIT_DIR", folder.toLocal8Bit());
    const TestServiceProgram::Run installed = run("-install", program);
    const QString unit = folder + QStringLiteral("/ZerkanClientService.service");
    return installed.exitCode == 0 && QFileInfo::exists(unit) ? unit : QString();
}

void tst_ServiceInstallation::writesAUnitSystemdAccepts_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::newRow("plain") << "zerkan";
    QTest::newRow("blank") << "Zerkan Client";
    // In a unit file "%" opens a specifier and must be doubled to stand for itself; written as it
    // is, this path would name something else.
    QTest::newRow("specifier mark") << "100% Zerkan";
}

void tst_ServiceInstallation::writesAUnitSystemdAccepts()
{
    QFETCH(QString, folderName);
    const QString analyzer = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyzer.isEmpty())
        QSKIP("Needs systemd-analyze (Debian's systemd)");
    const QString program = QDir::temp().filePath(folderName + QStringLiteral("/zkservice"));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), program));
    const QString unit = installedUnit(program);
    QVERIFY(!unit.isEmpty());

    // systemd's own reading of the unit, which also finds a command that names no program.
    QProcess verify;
    // The verification only reads the unit file and does not start the service. Its error output
    // becomes the message of the check below, as it names the faulty line.
    verify.start(analyzer, { QStringLiteral("verify"), unit });
    QVERIFY(verify.waitForFinished(120000));
    QVERIFY2(verify.exitCode() == 0, verify.readAllStandardError().constData());
}

// Holds the unit's hardening to two lists, settings that must be on and settings that must stay
// off. A change to the unit that moves a setting from one side to the other needs the same move
// here; each row is named after its setting, so a failure tells which one it was.
void tst_ServiceInstallation::keepsFromTheServiceWhatItNeedsNot_data()
{
    // A setting as systemd's analysis names it, and whether the unit sets it.
    QTest::addColumn<QString>("setting");
    // Names with "~" read as "without": CapabilityBoundingSet=~CAP_SYS_TIME counts as set when the
    // service cannot hold that capability.
    QTest::addColumn<bool>("set");
    // Taken: nothing the service, a game, its installer or a setuid helper they run needs.
    for (const char* taken : { "ProtectKernelModules=",
             "ProtectControlGroups=",
             "LockPersonality=",
             "RestrictRealtime=",
             "RestrictAddressFamilies=~AF_PACKET",
             "CapabilityBoundingSet=~CAP_SYS_TIME",
             "CapabilityBoundingSet=~CAP_WAKE_ALARM",
             "CapabilityBoundingSet=~CAP_SYSLOG",
             "CapabilityBoundingSet=~CAP_SYS_BOOT",
             "CapabilityBoundingSet=~CAP_SYS_PACCT",
             "CapabilityBoundingSet=~CAP_LINUX_IMMUTABLE",
             "CapabilityBoundingSet=~CAP_SYS_TTY_CONFIG",
             "CapabilityBoundingSet=~CAP_MKNOD",
             "CapabilityBoundingSet=~CAP_LEASE",
             "CapabilityBoundingSet=~CAP_BPF",
             "CapabilityBoundingSet=~CAP_SYS_RAWIO",
             "CapabilityBoundingSet=~CAP_BLOCK_SUSPEND",
             "SystemCallFilter=~@clock",
             "SystemCallFilter=~@module",
             "SystemCallFilter=~@obsolete",
             "SystemCallFilter=~@raw-io",
             "SystemCallFilter=~@reboot",
             "SystemCallFilter=~@swap" })
        QTest::newRow(taken) << QString::fromLatin1(taken) << true;
    // Left: a game or its installer needs it (ServiceManager's unit says why, each).
    for (const char* left : { "ProtectKernelLogs=",
             "ProtectKernelTunables=",
             "ProtectProc=",
             "ProcSubset=",
             "RestrictNamespaces=~user",
             "RestrictNamespaces=~mnt",
             "NoNewPrivileges=",
             "MemoryDenyWriteExecute=",
             "SystemCallArchitectures=",
             "SystemCallFilter=~@debug",
             "SystemCallFilter=~@mount",
             "SystemCallFilter=~@cpu-emulation",
             "PrivateDevices=",
             "DeviceAllow=",
             "ProtectClock=",
             "ProtectHostname=",
             "PrivateTmp=",
             "ProtectHome=",
             "ProtectSystem=",
             "RestrictSUIDSGID=",
             "UMask=",
             "PrivateNetwork=",
             "RestrictAddressFamilies=~AF_(INET|INET6)",
             "CapabilityBoundingSet=~CAP_SYS_ADMIN",
             "CapabilityBoundingSet=~CAP_SET(UID|GID|PCAP)",
             "CapabilityBoundingSet=~CAP_SYS_PTRACE" })
        QTest::newRow(left) << QString::fromLatin1(left) << false;
}

void tst_ServiceInstallation::keepsFromTheServiceWhatItNeedsNot()
{
    QFETCH(QString, setting);
    QFETCH(bool, set);
    const QString analyzer = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyzer.isEmpty())
        QSKIP("Needs systemd-analyze (Debian's systemd)");
    const QString unit = installedUnit(m_program);
    QVERIFY(!unit.isEmpty());
    // A crash must not keep every user from the client until an administrator acts.
    QVERIFY(fileLines(unit).contains(QStringLiteral("Restart=on-failure")));

    QProcess security;
    // The offline mode examines the unit file itself instead of asking a service manager about a
    // loaded unit, and the JSON output can be searched by name.
    security.start(analyzer,
        { QStringLiteral("security"), QStringLiteral("--offline=true"), QStringLiteral("--json=short"), unit });
    QVERIFY(security.waitForFinished(120000));
    QJsonParseError error {};
    // Output that cannot be parsed gives an empty array, so the parse error is compared first;
    // otherwise the failure would look like a missing setting.
    const QJsonArray checks = QJsonDocument::fromJson(security.readAllStandardOutput(), &error).array();
    QCOMPARE(error.error, QJsonParseError::NoError);
    const auto check = std::find_if(checks.cbegin(), checks.cend(), [&setting](const QJsonValue& value) {
        return value.toObject().value(QStringLiteral("name")).toString() == setting;
    });
    // A setting that the analysis does not list fails here under its name and is not taken for one
    // that is off.
    QVERIFY2(check != checks.cend(), qPrintable(setting));
    QCOMPARE(check->toObject().value(QStringLiteral("set")).toBool(), set);
}

// Each of these characters has a meaning of its own in a unit's command line: "$" starts a
// variable, quotes and backslash belong to the quoting, and a line break ends the setting. A blank
// or "%" is accepted instead, as writesAUnitSystemdAccepts shows.
void tst_ServiceInstallation::refusesAProgramPathNoUnitCanName_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::newRow("dollar sign") << "zerkan$HOME";
    QTest::newRow("double quote") << "zerkan\"client";
    QTest::newRow("single quote") << "zerkan's";
    QTest::newRow("backslash") << "zerkan\\client";
    QTest::newRow("line break") << "zerkan\nclient";
}

void tst_ServiceInstallation::refusesAProgramPathNoUnitCanName()
{
    QFETCH(QString, folderName);
    const QString folder = QDir::temp().filePath(QStringLiteral("systemd"));
    // Even though no unit should appear, its folder is set, so that the last check looks where an
    // accepted install would have written it.
    qputenv("ZK_SYSTEMD_UNIT_DIR", folder.toLocal8Bit());
    const QString program = QDir::temp().filePath(folderName + QStringLiteral("/zkservice"));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), program));

    const TestServiceProgram::Run refused = run("-install", program);
    // EINVAL sets this apart from the EPERM for a program that others can change: here the owner
    // and mode are in order and the path itself is refused.
    QCOMPARE(refused.exitCode, EINVAL);
    QVERIFY2(refused.errors.contains("Refusing to install"), refused.errors.constData());
    QVERIFY(registeredPath().isEmpty());
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/ZerkanClientService.service")));
}

// Near misses of the install word. Just one mark is taken off, so "--install" leaves "-install",
// which is no command word, and the word must match in full, neither longer nor shorter.
void tst_ServiceInstallation::takesOnlyMarkedWordsAsCommandWords_data()
{
    QTest::addColumn<QString>("argument");
    QTest::newRow("no mark") << "install";
    QTest::newRow("two dashes") << "--install";
    QTest::newRow("longer word") << "-installnow";
    QTest::newRow("shorter word") << "-instal";
    QTest::newRow("mark alone") << "/";
}

void tst_ServiceInstallation::takesOnlyMarkedWordsAsCommandWords()
{
    QFETCH(QString, argument);
    // The argument goes to the service frame, which knows no such option.
    const TestServiceProgram::Run result = run(argument);
    QCOMPARE(result.exitCode, 64);
    QVERIFY(result.errors.contains("Unknown option"));
    QVERIFY(registeredPath().isEmpty());
    // An argument that is not understood must not fall through to the start without arguments,
    // which would leave a daemon running.
    QCOMPARE(TestServiceProgram::runningProcessId(), 0);
}

void tst_ServiceInstallation::refusesCallersWithoutRootRights_data()
{
    QTest::addColumn<QString>("argument");
    QTest::newRow("install") << "-install";
    QTest::newRow("terminate") << "/terminate";
    QTest::newRow("uninstall") << "-uninstall";
    QTest::newRow("reinstall") << "/Reinstall";
}

// The service is installed and started by root first, so that each refused command would have had
// something to change.
void tst_ServiceInstallation::refusesCallersWithoutRootRights()
{
    QFETCH(QString, argument);
    const QStringList asUser = TestServiceProgram::asUser();
    if (asUser.isEmpty())
        QSKIP("Needs root, setpriv and the user zktest");
    QCOMPARE(run("-install").exitCode, 0);
    startService();
    // Kept to show at the end that the very same process still runs; a service stopped and started
    // again would have another id.
    const qint64 service = TestServiceProgram::runningProcessId();

    const TestServiceProgram::Run refused = TestServiceProgram::run(m_program, { argument }, asUser);
    // EACCES speaks of the caller's missing rights, while EPERM in the install tests speaks of who
    // can change the program.
    QCOMPARE(refused.exitCode, EACCES);
    QVERIFY(refused.errors.contains("root"));
    QCOMPARE(registeredPath(), m_program);
    QCOMPARE(TestServiceProgram::runningProcessId(), service);
}

QTEST_GUILESS_MAIN(tst_ServiceInstallation)
#include "tst_ServiceInstallation.moc"
