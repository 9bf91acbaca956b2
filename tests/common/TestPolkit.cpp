/*
 * Starts a private dbus-daemon and polkitd, steers polkitd through a rule file, and reads back
 * from its output what it was asked. start() has to succeed before setRule(), which replaces the
 * rule file and then polls with check() until pkcheck's exit code shows the new rule at work.
 * questions() asks one marker question of its own and returns what was logged before it. Both rest
 * on m_authorityOutput, which gathers polkitd's output while Qt handles events, and on
 * m_questionsRead, the position up to which it has been used.
 */
#include "tests/common/TestPolkit.h"

#include "shared/constants/Constants.h"
#include "tests/common/UnprivilegedUser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString polkitdProgram = QStringLiteral("/usr/lib/polkit-1/polkitd");
const QString actionFolder = QStringLiteral("/usr/share/polkit-1/actions");
const QString ruleFolder = QStringLiteral("/etc/polkit-1/rules.d");
const QByteArray busVariable = "DBUS_SYSTEM_BUS_ADDRESS";
constexpr int polkitStartTimeoutMs = 20000;
// Bounds single steps (one pkcheck run, the wait for the subject's user id, the wait for a marker)
// as well as the polling in setRule(), so a call made of several steps can take longer than this.
constexpr int ruleTimeoutMs = 30000;

// The system bus's own configuration, listening on the folder's socket, without the machine's system bus's
// user, pid file and service activation.
QString busConfiguration(const QString& socketPath)
{
    // Later policy rules override earlier ones in D-Bus, so the included folder comes last: its
    // files can lift the denials above for their own services. Users are not restricted, because
    // polkitd and the unprivileged account both have to connect. The path is escaped so that a "&"
    // in it does not break the XML.
    return QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
)")
        .arg(socketPath.toHtmlEscaped());
}

// Where a rule logs each question it answers, as one line of polkitd's output: the prefix, then the details.
const QByteArray questionPrefix = "zk-test-question ";

// The folder gets a trailing slash before the comparison, so that a rule for /tmp/a covers
// /tmp/a/program but not /tmp/ab/program. It is quoted by writing a one-element JSON array,
// ["/tmp/a/"], and cutting off the brackets. For another action or folder the function returns
// nothing, and polkit goes on to the next rule.
QString ruleText(TestPolkit::Rule rule, const QString& programFolder)
{
    // The folder as a JavaScript string: JSON's quoting is JavaScript's.
    const QByteArray quoted = QJsonDocument(QJsonArray { QDir::cleanPath(programFolder) + QLatin1Char('/') })
                                  .toJson(QJsonDocument::Compact)
                                  .mid(1)
                                  .chopped(1);
    // Builds the members of a JavaScript object, such as program: action.lookup("program"). A
    // detail that was not passed is undefined there, and JSON.stringify leaves it out of the
    // logged line.
    QStringList details;
    for (const QString& key : TestPolkit::detailKeys)
        details << QStringLiteral("%1: action.lookup(\"%1\")").arg(key);
    // The five arguments go in with a single arg() call, which replaces the placeholders in one
    // pass, so a "%1" in the folder's name is left as it is.
    return QStringLiteral(R"(polkit.addRule(function(action, subject) {
    var program = action.lookup("program");
    if (action.id == "%1" && program && program.indexOf(%2) == 0) {
        polkit.log("%4" + JSON.stringify({ %5 }));
        return polkit.Result.%3;
    }
});
)")
        .arg(Constants::clientServiceElevationActionId,
            QString::fromUtf8(quoted),
            rule == TestPolkit::Rule::Allow ? QStringLiteral("YES") : QStringLiteral("NO"),
            QString::fromLatin1(questionPrefix),
            details.join(QStringLiteral(", ")));
}

// The flush brings a failed write to light before success is reported, since QFile buffers. The
// permissions are set explicitly because polkitd reads these files as its own user, whatever the
// umask of the test.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
        && file.flush()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

// Asks the process to end, and kills it after 10 seconds. The pointer is emptied only after the
// process has ended, because the handler that collects polkitd's output reads through it. An empty
// pointer is ignored, so ending twice does no harm.
void end(std::unique_ptr<QProcess>& process)
{
    if (!process)
        return;
    process->terminate();
    if (!process->waitForFinished(10000)) {
        process->kill();
        process->waitForFinished();
    }
    process.reset();
}

}

const QStringList TestPolkit::detailKeys = { QStringLiteral("program"),
    QStringLiteral("command_line"),
    QStringLiteral("working_directory"),
    QStringLiteral("staged_from") };

TestPolkit::TestPolkit() = default;

// The files in the machine's folders would outlive the object without this. It also ends polkitd
// while m_authorityOutput still exists: that member is destroyed before m_authority, whose output
// handler appends to it.
TestPolkit::~TestPolkit()
{
    stop();
}

QString TestPolkit::unavailableReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("Only root can start polkitd and lay down its rules");
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        return QStringLiteral("dbus-daemon is missing (package dbus-daemon)");
    if (!QFileInfo(polkitdProgram).isExecutable()
        || QStandardPaths::findExecutable(QStringLiteral("pkcheck")).isEmpty())
        return QStringLiteral("polkitd is missing (package polkitd)");
    return QString();
}

// A failure returns at once and undoes nothing. What was started or laid down until then stays
// until stop() or the destructor.
QString TestPolkit::start()
{
    if (!unavailableReason().isEmpty())
        return unavailableReason();
    // polkitd drops to its own user, which must reach the bus's socket.
    if (!m_folder.isValid() || !QFile::setPermissions(m_folder.path(), QFile::Permissions(0x7755)))
        return QStringLiteral("Could not make the bus's folder");

    // Under a name of this run's own: test runs of other checkouts may lay down and remove the same action
    // meanwhile, and polkitd knows the action while any of its files is there.
    const QString action = Constants::clientServiceElevationActionId + QStringLiteral(".policy");
    // The process id separates test runs, and the temporary folder's name separates fixtures
    // within one process. The ending stays ".policy", since polkitd reads only such files as
    // actions.
    m_actionPath = QStringLiteral("%1/%2.zk-test-%3-%4.policy")
                       .arg(actionFolder, Constants::clientServiceElevationActionId)
                       .arg(QCoreApplication::applicationPid())
                       .arg(QFileInfo(m_folder.path()).fileName());
    QFile source(qEnvironmentVariable("ZK_TEST_BINARY_DIR") + QStringLiteral("/share/polkit-1/actions/") + action);
    if (!source.open(QIODevice::ReadOnly) || !writeFile(m_actionPath, source.readAll()))
        return QStringLiteral("Could not lay down the polkit action ") + m_actionPath;
    // Tells stop() that there is an action file to remove, so it is set only once the file is
    // written.
    m_placedAction = true;

    const QString configuration = m_folder.filePath(QStringLiteral("bus.conf"));
    if (!writeFile(configuration, busConfiguration(m_folder.filePath(QStringLiteral("bus"))).toUtf8()))
        return QStringLiteral("Could not write the bus's configuration");
    m_bus = std::make_unique<QProcess>();
    m_bus->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Without --nofork the daemon would leave this process, and QProcess could neither watch nor
    // end it. The address comes on standard output, which is why only the error channel is
    // forwarded.
    m_bus->start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--config-file=") + configuration,
            QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1") });
    // The wait ends with a line or with the daemon's death, and the last condition tells the two
    // apart.
    if (!m_bus->waitForStarted(polkitStartTimeoutMs)
        || !QTest::qWaitFor(
            [this] { return m_bus->canReadLine() || m_bus->state() != QProcess::Running; }, polkitStartTimeoutMs)
        || !m_bus->canReadLine())
        return QStringLiteral("dbus-daemon did not start");
    const QByteArray address = m_bus->readLine().trimmed();
    // Has to precede the start of polkitd, which inherits the variable and would otherwise join
    // the machine's own bus.
    qputenv(busVariable.constData(), address);

    m_authority = std::make_unique<QProcess>();
    m_authority->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(m_authority.get(), &QProcess::readyRead, [this] { m_authorityOutput += m_authority->readAll(); });
    m_authority->start(polkitdProgram, QStringList());
    // A running process is not enough: pkcheck finds the authority only once polkitd owns its name
    // on the bus.
    if (!m_authority->waitForStarted(polkitStartTimeoutMs)
        || !QTest::qWaitFor(
            [this] {
                return m_authorityOutput.contains("Acquired the name org.freedesktop.PolicyKit1")
                    || m_authority->state() != QProcess::Running;
            },
            polkitStartTimeoutMs)
        || m_authority->state() != QProcess::Running)
        return QStringLiteral("polkitd did not start: ") + QString::fromLocal8Bit(m_authorityOutput);
    // Set as the last step, so a path that is not empty tells setRule() that start() got through.
    // polkit goes through rule files in the order of their names and takes the first answer, so
    // "10-" puts this one ahead of higher numbers.
    m_rulePath = QStringLiteral("%1/10-zk-test-%2-%3.rules")
                     .arg(ruleFolder)
                     .arg(QCoreApplication::applicationPid())
                     .arg(QFileInfo(m_folder.path()).fileName());
    return QString();
}

// Empties m_authority too, so questions() then returns an empty list at once instead of waiting
// for a marker.
void TestPolkit::stopAuthority()
{
    end(m_authority);
}

void TestPolkit::stop()
{
    if (!m_rulePath.isEmpty())
        QFile::remove(m_rulePath);
    // polkitd ends before the bus it is connected to.
    stopAuthority();
    end(m_bus);
    if (m_placedAction)
        QFile::remove(m_actionPath);
    m_placedAction = false;
}

bool TestPolkit::setRule(Rule rule, const QString& programFolder)
{
    if (m_rulePath.isEmpty())
        return false;
    if (rule == Rule::Absent) {
        if (QFileInfo::exists(m_rulePath) && !QFile::remove(m_rulePath))
            return false;
    } else {
        // Laid down whole: polkitd reads the folder again on every change in it, and must never find half a rule.
        const QString partial = m_rulePath + QStringLiteral(".partial");
        // rename() replaces an existing rule in one step, which QFile::rename() refuses to do. The
        // partial file does not end in ".rules", so polkitd does not take it for a rule.
        if (!writeFile(partial, ruleText(rule, programFolder).toUtf8())
            || ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(m_rulePath).constData()) != 0)
            return false;
    }
    // questions() places its markers below this folder, because the rule logs nothing for programs
    // elsewhere.
    m_ruleFolder = programFolder;
    // polkitd has read the rules when it answers as they say, for a process of an ordinary user (root is
    // allowed everything): pkcheck's exit code 0 for allowed, 1 for refused, 2 for "an administrator must
    // authenticate".
    const int expected = rule == Rule::Allow ? 0 : rule == Rule::Deny ? 1 : 2;
    // No such file is needed, as the rule compares the path only as text.
    const QString program = QDir(programFolder).filePath(QStringLiteral("program"));
    // The three rules give three different codes, so an answer under the previous kind of rule
    // does not pass for the new one. A check that fails gives -1, which matches none of them and
    // leads to another try.
    const bool answered = QTest::qWaitFor([&] { return check(program) == expected; }, ruleTimeoutMs);
    // What the rule logged for these checks is no question of the service's.
    questions();
    return answered;
}

int TestPolkit::check(const QString& program) const
{
    QProcess subject;
    subject.setStandardOutputFile(QProcess::nullDevice());
    const QStringList wrapper = UnprivilegedUser::wrapper();
    // The subject only has to exist while polkit looks it up: the sleep outlasts the waits below
    // and is killed after the check.
    subject.start(wrapper.first(), wrapper.mid(1) + QStringList { QStringLiteral("sleep"), QStringLiteral("600") });
    // Until the wrapper has taken the account's rights the subject is root's, whom polkit allows everything
    // without asking a rule.
    const auto ownerOf = [&subject] {
        // The owner of /proc/<pid> is the user the process runs as at that moment. The result is
        // -1 when the process is gone.
        struct stat status = {};
        const QByteArray path = "/proc/" + QByteArray::number(subject.processId());
        return ::stat(path.constData(), &status) == 0 ? qint64(status.st_uid) : -1;
    };
    if (!subject.waitForStarted()
        || !QTest::qWaitFor([&] { return ownerOf() == UnprivilegedUser::userId(); }, ruleTimeoutMs))
        return -1;
    QProcess check;
    check.setStandardErrorFile(QProcess::nullDevice());
    check.setStandardOutputFile(QProcess::nullDevice());
    check.start(QStringLiteral("pkcheck"),
        { QStringLiteral("--action-id"),
            Constants::clientServiceElevationActionId,
            QStringLiteral("--process"),
            QString::number(subject.processId()),
            QStringLiteral("--detail"),
            QStringLiteral("program"),
            program });
    const bool finished = check.waitForFinished(ruleTimeoutMs) && check.exitStatus() == QProcess::NormalExit;
    // Only now, since polkit needs the living process to find out whose question it is.
    subject.kill();
    subject.waitForFinished();
    return finished ? check.exitCode() : -1;
}

QList<QMap<QString, QString>> TestPolkit::questions()
{
    QList<QMap<QString, QString>> asked;
    if (!m_authority || !QFileInfo::exists(m_rulePath))
        return asked;
    // polkitd answers one question after the other: once the rule has logged a question of this call's own,
    // it has logged every question asked before it.
    const QString marker = QDir(m_ruleFolder).filePath(QStringLiteral("zk-test-marker-%1").arg(++m_markers));
    // The closing brace is cut off, but the quote after the path stays, so marker-1 is not found
    // in the line of marker-10.
    const QByteArray markerLine = questionPrefix
        + QJsonDocument(QJsonObject { { "program", marker } }).toJson(QJsonDocument::Compact).chopped(1);
    // The answer does not matter here, only the line the rule logs for it.
    check(marker);
    if (!QTest::qWaitFor([&] { return m_authorityOutput.indexOf(markerLine, m_questionsRead) >= 0; }, ruleTimeoutMs)) {
        qWarning("polkitd did not log the question %s", qPrintable(marker));
        return asked;
    }
    const int end = m_authorityOutput.indexOf(markerLine, m_questionsRead);
    // The part read stops where the marker's line begins to match, so the marker itself is not
    // reported. Lines without the prefix are polkitd's other output and are skipped.
    for (const QByteArray& line : m_authorityOutput.mid(m_questionsRead, end - m_questionsRead).split('\n')) {
        const int start = line.indexOf(questionPrefix);
        if (start < 0)
            continue;
        const QJsonObject details = QJsonDocument::fromJson(line.mid(start + questionPrefix.size())).object();
        QMap<QString, QString> question;
        for (auto it = details.constBegin(); it != details.constEnd(); ++it)
            question.insert(it.key(), it.value().toString());
        asked.append(question);
    }
    m_questionsRead = m_authorityOutput.indexOf('\n', end) + 1;
    return asked;
}
