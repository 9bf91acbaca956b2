/*
 * Tests the elevation helper in two ways: some cases call its argument functions directly, the
 * others run a copy of the helper as a child process and check its exit code, its standard error
 * and what the started program saw. initTestCase must come first: it fills one temporary folder
 * with the helper's copy and a pkexec script that records its arguments, and later tests use both
 * by path. A probe program placed in that folder reports its user ids, arguments and environment
 * to a file beside it, so a report shows that the program ran and a missing one that it was
 * refused. Cases that need root or the unprivileged account skip themselves without it.
 */
#include "service/zkHelper/ElevationHelper.h"

#include "tests/common/ChildProcess.h"
#include "tests/common/TestSigning.h"
#include "tests/common/UnprivilegedUser.h"
#include "tests/common/UserProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

namespace {

// Mode 0755: only the owner may write, while other accounts can enter the folder or run the
// program.
constexpr QFile::Permissions openFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
constexpr QFile::Permissions openProgram = openFolder;

// pkexec as the tests put it on PATH: it writes its arguments, one per line, to the file beside it and ends
// with the exit code the file "exit-code" beside it names (0 when there is none).
const char recordingPkexec[] = R"(#!/bin/sh
folder=$(dirname "$0")
for argument in "$@"; do printf '%s\n' "$argument"; done > "$folder/output/arguments"
code=0
[ -f "$folder/exit-code" ] && code=$(cat "$folder/exit-code")
exit "$code"
)";

// An environment such as the launcher service gives the helper: the user's, with what the client added.
QProcessEnvironment callerEnvironment(const QString& path)
{
    // Two kinds of variables are mixed here on purpose: LANG, LC_TIME and WAYLAND_DISPLAY have to
    // come through to the program, while the others must be dropped. Several tests compare against
    // these exact values, so a change here needs the same change in their expected lists.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), path);
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/home/somebody"));
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("/tmp/evil.so"));
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("/tmp"));
    environment.insert(QStringLiteral("_RUX_SESSION_ID"), QStringLiteral("session"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
    environment.insert(QStringLiteral("LC_TIME"), QStringLiteral("fr_FR.UTF-8"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    // No display of this machine: the value would pass on to root, and a remote one never does.
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral("remote:0"));
    return environment;
}

// Root's own use of the helper: the caller's environment, saying that root runs it for root.
QProcessEnvironment rootsOwnEnvironment(const QString& path)
{
    // Without this variable the helper, run as root, refuses to start anything, because nobody is
    // named as the one it runs for. Id 0 names root itself, and then an unsigned probe is
    // accepted.
    QProcessEnvironment environment = callerEnvironment(path);
    environment.insert(QStringLiteral("ZK_ELEVATED_FOR_UID"), QStringLiteral("0"));
    return environment;
}

}

class tst_ElevationHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void elevatedArguments();
    void asRootStartsAtOnce_data();
    void asRootStartsAtOnce();
    void failedStartsReportFailure_data();
    void failedStartsReportFailure();
    void twoHelpersAtOnce();
    void elevatedForAnotherUserNeedsARootOwnedSignedProgram_data();
    void elevatedForAnotherUserNeedsARootOwnedSignedProgram();
    void refusesAProgramThatARevocationListRevokes_data();
    void refusesAProgramThatARevocationListRevokes();
    void asUserRestartsThroughPkexec_data();
    void asUserRestartsThroughPkexec();

private:
    // A probe in a folder of its own (it writes its report there), reachable by every user.
    QString placeProbe(const QString& name);
    // The wrapper is a command put before the helper, used to run it as the unprivileged account;
    // left empty, the helper runs as the user of the test itself.
    ChildProcess::Result runHelper(
        const QStringList& arguments, const QProcessEnvironment& environment, const QStringList& wrapper = {});

    // Holds whatever the tests place, and is deleted with its content when the test object is
    // destroyed at the end of main.
    QTemporaryDir m_root;
    // Absolute path of the helper's copy; empty until initTestCase has run.
    QString m_helper;
    // Folder that goes first on PATH when the helper is to find the recording pkexec instead of
    // the system's.
    QString m_pkexecFolder;
};

void tst_ElevationHelper::initTestCase()
{
    QVERIFY(m_root.isValid());
    // QTemporaryDir creates its folder for the owner alone, so without this the unprivileged
    // account could not reach the helper, the probes or the pkexec script below it.
    QVERIFY(QFile::setPermissions(m_root.path(), openFolder));
    // ZK_HELPER comes from the build and has to be a string literal, since QStringLiteral takes
    // nothing else.
    m_helper = UnprivilegedUser::placeForOthers(QStringLiteral(ZK_HELPER), m_root.filePath(QStringLiteral("helper")));
    QVERIFY(!m_helper.isEmpty());

    m_pkexecFolder = m_root.filePath(QStringLiteral("pkexec"));
    // Creates the pkexec folder and its subfolder in one call. The script redirects into "output"
    // and does not create it itself.
    QVERIFY(QDir().mkpath(m_pkexecFolder + QStringLiteral("/output")));
    QVERIFY(QFile::setPermissions(m_pkexecFolder, openFolder));
    QFile pkexec(m_pkexecFolder + QStringLiteral("/pkexec"));
    QVERIFY(pkexec.open(QIODevice::WriteOnly));
    QVERIFY(pkexec.write(recordingPkexec) > 0);
    // Closing writes out what is still buffered and gives up the write handle; Linux refuses to
    // execute a file that is still open for writing.
    pkexec.close();
    QVERIFY(pkexec.setPermissions(openProgram));
    // When the tests run as root, the script is later run by the unprivileged account, which has
    // to create output/arguments. Only that subfolder is handed over; the script and its folder
    // stay with root. An ordinary user running the tests owns the folder already.
    if (::geteuid() == 0 && UnprivilegedUser::userId() >= 0)
        QVERIFY(UnprivilegedUser::give(m_pkexecFolder + QStringLiteral("/output")));
}

QString tst_ElevationHelper::placeProbe(const QString& name)
{
    const QString folder = m_root.filePath(name);
    // The probe is taken from the folder of the test program, so it has to be built next to it.
    // The result is empty on failure, which callers check before they use the path.
    const QString copy = UnprivilegedUser::placeForOthers(
        QCoreApplication::applicationDirPath() + QStringLiteral("/userprobe"), folder);
    // Rows that share a probe name also share its folder. A report left by an earlier row would
    // pass for a new one, or make a refused start look as if it had gone through.
    QFile::remove(folder + QLatin1Char('/') + UserProbe::defaultOutputName);
    return copy;
}

ChildProcess::Result tst_ElevationHelper::runHelper(
    const QStringList& arguments, const QProcessEnvironment& environment, const QStringList& wrapper)
{
    ChildProcess::Options options;
    options.environment = environment;
    options.wrapper = wrapper;
    // Goes through the copy, not the built helper, so that the same path also works for the
    // unprivileged account.
    return ChildProcess::runProgram(m_helper, arguments, options);
}

void tst_ElevationHelper::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QVariantMap>("variables");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("programArguments");

    // In rows that are not valid, the last three columns are only fillers: parse() returns before
    // it reads them.
    const QString marker = ElevationHelper::elevatedMarker;
    QTest::newRow("program only") << QStringList { marker, "--", "/opt/game/setup" } << true << QVariantMap()
                                  << "/opt/game/setup" << QStringList();
    // Only the first "--" ends the variables. LANG and DISPLAY land in the map, "/opt/g" is the
    // program, and "a=b=c", the second "--" and "x y" stay program arguments, unsplit and in
    // order.
    QTest::newRow("variables and arguments with = and --")
        << QStringList { marker, "LANG=de_DE.UTF-8", "DISPLAY=:1", "--", "/opt/g", "a=b=c", "--", "x y" } << true
        << QVariantMap { { "LANG", "de_DE.UTF-8" }, { "DISPLAY", ":1" } } << "/opt/g"
        << QStringList { "a=b=c", "--", "x y" };
    // The same shape that is fine behind "--" is refused before it. One bad entry makes the whole
    // request invalid; it is not dropped while the rest goes on.
    QTest::newRow("value holding =") << QStringList { marker, "LANG=de=DE", "--", "/opt/g" } << false << QVariantMap()
                                     << QString() << QStringList();
    // The parser rejects a name off the list, whereas elevatedArguments() silently leaves such a
    // name out when it builds the command line. The receiving side therefore does not rely on the
    // sending side having filtered.
    QTest::newRow("variable not on the list") << QStringList { marker, "LD_PRELOAD=/tmp/x.so", "--", "/opt/g" } << false
                                              << QVariantMap() << QString() << QStringList();
    QTest::newRow("PATH") << QStringList { marker, "PATH=/tmp", "--", "/opt/g" } << false << QVariantMap() << QString()
                          << QStringList();
    QTest::newRow("entry without =") << QStringList { marker, "LANG", "--", "/opt/g" } << false << QVariantMap()
                                     << QString() << QStringList();
    // Without the end mark there is no telling where the program starts, so the request is invalid
    // even though its one variable is allowed.
    QTest::newRow("no end of variables") << QStringList { marker, "LANG=C" } << false << QVariantMap() << QString()
                                         << QStringList();
    QTest::newRow("no program") << QStringList { marker, "--" } << false << QVariantMap() << QString() << QStringList();
    QTest::newRow("no marker") << QStringList { "--", "/opt/g" } << false << QVariantMap() << QString()
                               << QStringList();
}

void tst_ElevationHelper::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, valid);

    const ElevationHelper::Request request = ElevationHelper::parseElevatedArguments(arguments);
    QCOMPARE(request.valid, valid);
    // Nothing is asked of the other fields of an invalid request, so callers have to look at valid
    // first.
    if (!valid)
        return;
    QTEST(request.variables, "variables");
    QTEST(request.program, "program");
    QTEST(request.arguments, "programArguments");
}

void tst_ElevationHelper::elevatedArguments()
{
    QProcessEnvironment environment = callerEnvironment(QStringLiteral("/tmp/bin:/usr/bin"));
    // Replaces the "remote:0" of callerEnvironment, which would be left out, with a local display,
    // so that this test also covers DISPLAY being passed on.
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    // "a=b" and "host=12" look like variables but follow the program, so they have to come out
    // untouched behind the end mark.
    const QStringList arguments = ElevationHelper::elevatedArguments(
        { QStringLiteral("relative/setup"), QStringLiteral("a=b"), QStringLiteral("host=12") }, environment);
    // Only the allow-listed names with values of their kind, in name order; a relative program made absolute.
    const QStringList expected { ElevationHelper::elevatedMarker,
        QStringLiteral("DISPLAY=:0"),
        QStringLiteral("LANG=de_DE.UTF-8"),
        QStringLiteral("LC_TIME=fr_FR.UTF-8"),
        QStringLiteral("WAYLAND_DISPLAY=wayland-0"),
        ElevationHelper::variablesEnd,
        QDir::current().absoluteFilePath(QStringLiteral("relative/setup")),
        QStringLiteral("a=b"),
        QStringLiteral("host=12") };
    QCOMPARE(arguments, expected);
}

void tst_ElevationHelper::asRootStartsAtOnce_data()
{
    QTest::addColumn<QString>("probeFolder");
    QTest::addColumn<QStringList>("programArguments");

    // Arguments that look like options, hold a space or an equals sign, or equal the end mark
    // itself: each has to reach the program unchanged.
    QTest::newRow("plain") << "probe-plain" << QStringList { "-a", "b c", "d=e=f", "--", "/host=5" };
    // Nothing limits a path's length: a program in a deep folder, with a long argument.
    QString deep = QStringLiteral("probe-deep");
    // Starts at 10 characters and adds 24 each time, so it stops after 25 rounds at 610. Each
    // folder name stays short, since file systems limit the single name to far less than the whole
    // path.
    while (deep.size() < 600)
        deep += QStringLiteral("/a-folder-of-some-length");
    QTest::newRow("long paths") << deep << QStringList { QString(5000, QLatin1Char('x')) };
}

void tst_ElevationHelper::asRootStartsAtOnce()
{
    QFETCH(QString, probeFolder);
    QFETCH(QStringList, programArguments);
    if (::geteuid() != 0)
        QSKIP("The helper starts at once only as root.");

    const QString probe = placeProbe(probeFolder);
    QVERIFY(!probe.isEmpty());
    const QString report = QFileInfo(probe).absolutePath() + QLatin1Char('/') + UserProbe::defaultOutputName;
    // PATH begins with a folder that must not show up in the probe's environment, which is checked
    // further down.
    const ChildProcess::Result result = runHelper(
        QStringList { probe } + programArguments, rootsOwnEnvironment(QStringLiteral("/tmp/evil:/usr/bin")));
    QVERIFY2(result.succeeded(), result.report().constData());
    // The report may appear only after the helper has ended, so the file is read again and again
    // until it is complete or 20 seconds have passed.
    QTRY_VERIFY_WITH_TIMEOUT(UserProbe::Report::read(report).isValid(), 20000);

    const UserProbe::Report probeReport = UserProbe::Report::read(report);
    // Real, effective and saved user: root's.
    QCOMPARE(probeReport.value(QStringLiteral("uid")), QStringLiteral("0,0,0"));
    // The first reported argument is the program itself, so the comparison starts at the second.
    QCOMPARE(probeReport.arguments().mid(1), programArguments);
    const QMap<QString, QString> environment = probeReport.environment();
    QCOMPARE(environment.value(QStringLiteral("LANG")), QStringLiteral("de_DE.UTF-8"));
    QCOMPARE(environment.value(QStringLiteral("LC_TIME")), QStringLiteral("fr_FR.UTF-8"));
    QCOMPARE(environment.value(QStringLiteral("WAYLAND_DISPLAY")), QStringLiteral("wayland-0"));
    // Root's own login environment, nothing else of the caller's.
    QCOMPARE(environment.value(QStringLiteral("HOME")), QStringLiteral("/root"));
    QVERIFY(!environment.value(QStringLiteral("PATH")).contains(QStringLiteral("/tmp/evil")));
    // DISPLAY belongs here because callerEnvironment sets it to "remote:0", which names another
    // machine; a local value such as ":0" would be passed on.
    for (const char* name : { "LD_PRELOAD", "LD_LIBRARY_PATH", "_RUX_SESSION_ID", "DISPLAY" })
        QVERIFY2(!environment.contains(QLatin1String(name)), name);
}

void tst_ElevationHelper::failedStartsReportFailure_data()
{
    QTest::addColumn<QStringList>("arguments");
    // A piece of the text expected on standard error, not the whole message.
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("no program") << QStringList() << QByteArray("No program to run");
    QTest::newRow("missing program") << QStringList { "/nonexistent/folder/setup", "-a" }
                                     << QByteArray("Could not start /nonexistent/folder/setup");
    QString longMissing = QStringLiteral("/nonexistent");
    // Grows by 7 characters from 12 and ends at 5003, beyond the 4096 bytes Linux accepts for a
    // path. The start thus fails for its length rather than for a missing file, and the helper
    // still has to report it as a failed start.
    while (longMissing.size() < 5000)
        longMissing += QStringLiteral("/deeper");
    QTest::newRow("missing program, long path") << QStringList { longMissing } << QByteArray("Could not start");
    // /bin/true could be started, so the failure shows that the variable PATH alone is enough to
    // have the command line refused.
    QTest::newRow("malformed elevated command line")
        << QStringList { ElevationHelper::elevatedMarker, "PATH=/tmp", "--", "/bin/true" } << QByteArray("malformed");
}

void tst_ElevationHelper::failedStartsReportFailure()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, reason);
    if (::geteuid() != 0)
        QSKIP("These starts run as root.");

    const ChildProcess::Result result = runHelper(arguments, rootsOwnEnvironment(QStringLiteral("/usr/bin:/bin")));
    // Checked before the exit code, which means nothing for a helper that did not end by itself.
    QVERIFY2(result.finished, result.report().constData());
    // The cast gives both sides the same type, which QCOMPARE requires.
    QCOMPARE(result.exitCode, int(ElevationHelper::Failure));
    QVERIFY2(result.standardError.contains(reason), result.report().constData());
}

void tst_ElevationHelper::twoHelpersAtOnce()
{
    if (::geteuid() != 0)
        QSKIP("The helper starts at once only as root.");
    const QString first = placeProbe(QStringLiteral("probe-first"));
    const QString second = placeProbe(QStringLiteral("probe-second"));
    QVERIFY(!first.isEmpty() && !second.isEmpty());

    ChildProcess::Options options;
    QProcessEnvironment firstEnvironment = rootsOwnEnvironment(QStringLiteral("/usr/bin:/bin"));
    options.environment = firstEnvironment;
    auto one = std::make_unique<QProcess>();
    auto two = std::make_unique<QProcess>();
    QProcessEnvironment secondEnvironment = firstEnvironment;
    // The two runs differ in program, argument and LANG, so a mix-up of any of these between them
    // would show in the reports.
    secondEnvironment.insert(QStringLiteral("LANG"), QStringLiteral("fr_FR.UTF-8"));
    one->setProcessEnvironment(firstEnvironment);
    two->setProcessEnvironment(secondEnvironment);
    // start() returns without waiting for the process to end, so both helpers are under way before
    // the first wait. Waiting for one before starting the other would take away what this test is
    // about.
    one->start(m_helper, { first, QStringLiteral("first") });
    two->start(m_helper, { second, QStringLiteral("second") });
    QVERIFY(ChildProcess::waitForEnd(*one, 60000));
    QVERIFY(ChildProcess::waitForEnd(*two, 60000));
    QCOMPARE(one->exitCode(), 0);
    QCOMPARE(two->exitCode(), 0);

    // Reads the file anew on each call, which the polling below depends on.
    const auto reportOf = [](const QString& probe) {
        return UserProbe::Report::read(
            QFileInfo(probe).absolutePath() + QLatin1Char('/') + UserProbe::defaultOutputName);
    };
    QTRY_VERIFY_WITH_TIMEOUT(reportOf(first).isValid() && reportOf(second).isValid(), 20000);
    QCOMPARE(reportOf(first).arguments().mid(1), QStringList { "first" });
    QCOMPARE(reportOf(second).arguments().mid(1), QStringList { "second" });
    QCOMPARE(reportOf(first).environment().value(QStringLiteral("LANG")), QStringLiteral("de_DE.UTF-8"));
    QCOMPARE(reportOf(second).environment().value(QStringLiteral("LANG")), QStringLiteral("fr_FR.UTF-8"));
}

void tst_ElevationHelper::elevatedForAnotherUserNeedsARootOwnedSignedProgram_data()
{
    // Chooses the command line: true gives the marked form that root's instance receives, false
    // just the program, as the service passes it.
    QTest::addColumn<bool>("rootsInstance");
    // The variables that name whom the helper runs for; "%USER%" stands for the unprivileged account's id,
    // "%NOACCOUNT%" for an id that no account has.
    QTest::addColumn<QVariantMap>("requester");
    QTest::addColumn<QByteArray>("reason");
    // The trailing underscore is needed because "unsigned" is a keyword.
    const QByteArray unsigned_ = "administrator rights";
    const QByteArray unclear = "Whom the program is to run for is not clear";
    QTest::newRow("pkexec's root instance for the user")
        << true << QVariantMap { { "PKEXEC_UID", "%USER%" } } << unsigned_;
    QTest::newRow("the service's start of the helper for the user")
        << false << QVariantMap { { "ZK_ELEVATED_FOR_UID", "%USER%" } } << unsigned_;
    QTest::newRow("root's instance for the user the service names")
        << true << QVariantMap { { "ZK_ELEVATED_FOR_UID", "%USER%" } } << unsigned_;
    // The service says root and pkexec says the user. Neither wins: the helper refuses, although
    // id 0 alone would have let the unsigned probe start.
    QTest::newRow("the service and pkexec naming different users")
        << true << QVariantMap { { "ZK_ELEVATED_FOR_UID", "0" }, { "PKEXEC_UID", "%USER%" } } << unclear;
    QTest::newRow("a requester that names no user")
        << false << QVariantMap { { "ZK_ELEVATED_FOR_UID", "somebody" } } << unclear;
    // The reason holds the placeholder too; the test replaces it there as well before comparing.
    QTest::newRow("pkexec naming an id without an account")
        << true << QVariantMap { { "PKEXEC_UID", "%NOACCOUNT%" } }
        << QByteArray("PKEXEC_UID names the user id %NOACCOUNT% for whom the program is to run, but no account has "
                      "that id.");
    QTest::newRow("the service naming an id without an account")
        << false << QVariantMap { { "ZK_ELEVATED_FOR_UID", "%NOACCOUNT%" } }
        << QByteArray("ZK_ELEVATED_FOR_UID names the user id %NOACCOUNT% for whom the program is to run, but no "
                      "account has that id.");
    // A program that runs the helper as root with an empty environment: root's own request would run anything.
    const QByteArray unsaid = "Whom the program is to run for is not said";
    QTest::newRow("the helper run as root, for nobody named") << false << QVariantMap() << unsaid;
    QTest::newRow("root's instance, for nobody named") << true << QVariantMap() << unsaid;
}

void tst_ElevationHelper::elevatedForAnotherUserNeedsARootOwnedSignedProgram()
{
    QFETCH(bool, rootsInstance);
    QFETCH(QVariantMap, requester);
    QFETCH(QByteArray, reason);
    if (::geteuid() != 0 || UnprivilegedUser::userId() < 0)
        QSKIP("Needs root and the unprivileged account.");
    const QString probe = placeProbe(QStringLiteral("probe-unsigned"));
    QVERIFY(!probe.isEmpty());

    // What pkexec or the service runs for the account: the requester named as each names it.
    uint noAccount = 4000000;
    // Counts up from a high id until the system knows no account for it, so the row also holds on
    // machines where that first id is taken.
    while (::getpwuid(noAccount))
        ++noAccount;
    reason.replace("%NOACCOUNT%", QByteArray::number(noAccount));
    // Starts empty rather than from callerEnvironment, so the requester's variables and PATH are
    // all that is set, and the rows without a requester really name nobody.
    QProcessEnvironment environment;
    for (auto it = requester.cbegin(); it != requester.cend(); ++it) {
        // For an account with id 1001, "%USER%" becomes "1001"; values without a placeholder, such
        // as "0" or "somebody", pass through as they are.
        environment.insert(it.key(),
            it.value()
                .toString()
                .replace(QStringLiteral("%USER%"), QString::number(UnprivilegedUser::userId()))
                .replace(QStringLiteral("%NOACCOUNT%"), QString::number(noAccount)));
    }
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    const QStringList arguments = rootsInstance
        ? QStringList { ElevationHelper::elevatedMarker, ElevationHelper::variablesEnd, probe }
        : QStringList { probe };
    const ChildProcess::Result result = runHelper(arguments, environment);
    QVERIFY2(result.finished, result.report().constData());
    QCOMPARE(result.exitCode, int(ElevationHelper::Failure));
    QVERIFY2(result.standardError.contains(reason), result.report().constData());
    // placeProbe removed any earlier report, so no file here means that the probe did not run.
    QVERIFY(!QFile::exists(QFileInfo(probe).absolutePath() + QLatin1Char('/') + UserProbe::defaultOutputName));
}

void tst_ElevationHelper::refusesAProgramThatARevocationListRevokes_data()
{
    QTest::addColumn<QString>("signer");
    QTest::addColumn<bool>("started");
    QTest::newRow("signed with the publisher's certificate") << "publisher" << true;
    QTest::newRow("signed with a revoked certificate of the publisher's") << "revokedPublisher" << false;
}

// A damaged block before the authority's list in its file costs nothing of that list: the helper, run as root for a
// user, refuses the program whose certificate it revokes, and says which list did.
void tst_ElevationHelper::refusesAProgramThatARevocationListRevokes()
{
    QFETCH(QString, signer);
    QFETCH(bool, started);
    if (::geteuid() != 0 || UnprivilegedUser::userId() < 0)
        QSKIP("Needs root and the unprivileged account.");
    const QString keys = m_root.filePath(QStringLiteral("keys"));
    const QString lists = m_root.filePath(QStringLiteral("revoked.crl"));
    const TestSigning signing(keys);
    // The first row makes the keys and the list, and the second reuses them from the folder. The
    // list is written last and so marks the set as complete: if a step before it fails, the next
    // row tries again.
    if (!QFile::exists(lists)) {
        QVERIFY(QDir().mkpath(keys));
        QVERIFY(signing.makeTrustedPublisher());
        QVERIFY(signing.issueAsPublisher(QStringLiteral("revokedPublisher"), QStringLiteral("Games")));
        // The certificate has to be issued before it can be revoked, and revoked before the list
        // is written, or the list would not name it.
        QVERIFY(signing.revoke(QStringLiteral("revokedPublisher"), QStringLiteral("ca")));
        QVERIFY(signing.writeRevocationListAfterDamagedBlock(QStringLiteral("ca"), lists));
    }
    // Each signer gets a probe folder of its own, so one row's signature never ends up on the
    // other row's program.
    const QString probe = placeProbe(QStringLiteral("probe-signed-") + signer);
    QVERIFY(!probe.isEmpty());
    // Signs the placed copy, since that is the file the helper is asked to start.
    QVERIFY(signing.sign(probe, signer));

    QProcessEnvironment environment = callerEnvironment(QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("ZK_ELEVATED_FOR_UID"), QString::number(UnprivilegedUser::userId()));
    // Makes the test authority the one the helper checks signatures against; the list in the next
    // variable comes from the same authority.
    environment.insert(QStringLiteral("ZK_TRUSTED_CA_FILE"), signing.certificatePath(QStringLiteral("ca")));
    environment.insert(QStringLiteral("ZK_REVOCATION_LISTS"), lists);
    const ChildProcess::Result result = runHelper({ probe }, environment);
    QVERIFY2(result.finished, result.report().constData());
    const QString report = QFileInfo(probe).absolutePath() + QLatin1Char('/') + UserProbe::defaultOutputName;
    // Expected in both rows: the damaged block is reported and skipped whether or not the program
    // is then started.
    QVERIFY2(result.standardError.contains(
                 QStringLiteral("Skipping the block at line 1 of %1: its text does not decode").arg(lists).toUtf8()),
        result.report().constData());
    if (started) {
        QVERIFY2(result.succeeded(), result.report().constData());
        QTRY_VERIFY_WITH_TIMEOUT(UserProbe::Report::read(report).isValid(), 20000);
        // The helper was asked on behalf of the unprivileged account, yet the accepted program
        // runs with root's real, effective and saved ids.
        QCOMPARE(UserProbe::Report::read(report).value(QStringLiteral("uid")), QStringLiteral("0,0,0"));
        return;
    }
    QCOMPARE(result.exitCode, int(ElevationHelper::Failure));
    // Two messages are required: this one gives the general refusal, the next names the authority
    // and the file behind it.
    QVERIFY2(
        result.standardError.contains("it carries no valid signature of the publisher"), result.report().constData());
    QVERIFY2(result.standardError.contains(
                 QStringLiteral("the revocation list of \"Test Authority\" in %1 revokes it").arg(lists).toUtf8()),
        result.report().constData());
    QVERIFY(!QFile::exists(report));
}

void tst_ElevationHelper::asUserRestartsThroughPkexec_data()
{
    // The code the recording pkexec ends with, followed by the code the helper itself should then
    // return. Any failure in the table becomes 1, so only the message tells a declined consent
    // from a missing authorisation.
    QTest::addColumn<int>("pkexecExitCode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("consent given, program started") << 0 << 0 << QByteArray();
    QTest::newRow("consent declined") << 126 << 1 << QByteArray("consent was not given");
    QTest::newRow("not authorised") << 127 << 1 << QByteArray("exit code 127");
    QTest::newRow("root's instance failed") << 1 << 1 << QByteArray("exit code 1");
}

void tst_ElevationHelper::asUserRestartsThroughPkexec()
{
    QFETCH(int, pkexecExitCode);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, reason);
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(m_helper);

    // Opening for writing empties the file first, so the code of the previous row does not linger:
    // after "126", a "1" leaves just "1".
    QFile code(m_pkexecFolder + QStringLiteral("/exit-code"));
    QVERIFY(code.open(QIODevice::WriteOnly));
    code.write(QByteArray::number(pkexecExitCode));
    code.close();
    const QString recorded = m_pkexecFolder + QStringLiteral("/output/arguments");
    // With the old record gone, a helper that never calls pkexec fails at the opening of this file
    // below instead of matching the arguments of an earlier row.
    QFile::remove(recorded);

    const QString program = QStringLiteral("/opt/some game/setup");
    // The script writes one argument per line and the reader skips empty lines, so no argument
    // here may be empty or hold a line break.
    const QStringList programArguments { "-a", "b=c", "/host=77", QString(3000, QLatin1Char('y')) };
    // The recording pkexec comes first on PATH and is found before a real one; the system folders
    // stay behind it because the script needs dirname and cat.
    const ChildProcess::Result result = runHelper(QStringList { program } + programArguments,
        callerEnvironment(m_pkexecFolder + QStringLiteral(":/usr/bin:/bin")),
        UnprivilegedUser::wrapper());
    QVERIFY2(result.finished, result.report().constData());
    QCOMPARE(result.exitCode, exitCode);
    if (!reason.isEmpty())
        QVERIFY2(result.standardError.contains(reason), result.report().constData());

    QFile arguments(recorded);
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    // The record ends with a line break, which would otherwise give an empty last entry.
    const QStringList given = QString::fromUtf8(arguments.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // pkexec gets the helper by its absolute path, then exactly the allow-listed values and the program's
    // command line: nothing of PATH, LD_*, HOME or the client's variables.
    const QStringList expected = QStringList { m_helper,
        ElevationHelper::elevatedMarker,
        QStringLiteral("LANG=de_DE.UTF-8"),
        QStringLiteral("LC_TIME=fr_FR.UTF-8"),
        QStringLiteral("WAYLAND_DISPLAY=wayland-0"),
        ElevationHelper::variablesEnd,
        program }
        + programArguments;
    QCOMPARE(given, expected);
}

int main(int argc, char** argv)
{
    // Has to exist before the tests run, because placeProbe asks it for the folder of the test
    // program. As the test object is created after it, that object and its temporary folder go
    // first.
    QCoreApplication application(argc, argv);
    tst_ElevationHelper test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ElevationHelper.moc"
