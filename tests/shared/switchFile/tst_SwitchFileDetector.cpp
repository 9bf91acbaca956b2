// Both switch-file detectors, built with the test values of CMakeLists.txt: the file that selects X holds
// ZK_TEST_SWITCH_TEXT followed by X's name.

#include "shared/logging/Logging.h"
#include "shared/switchFile/environment/EnvironmentSwitchFileDetector.h"
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFileDetector.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/LogCapture.h"
#include "tests/common/UnprivilegedUser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <log4cxx/logger.h>

#include <unistd.h>

namespace {

// Selects which of the two detectors a table row drives. Both give results of different types,
// which detect() reduces to one Outcome.
enum class Kind { Environment, Channel };
// What lies at the path before the detection: nothing, a folder of that name, or a file with the
// row's content.
enum class Place { Nothing, Folder, File };

// The name of what the detector selected, and what it logged ("LEVEL message").
struct Outcome
{
    QString name;
    QStringList log;
};

// Runs one detector while the log is captured and reduces the result to plain strings, so that one
// table and one set of comparisons serve both detectors. The result is dereferenced unchecked: the
// tests expect an object even when no file is found, namely the one named Production or Final.
Outcome detect(Kind kind, const QString& fileName)
{
    // Attached before the detector is constructed, so that lines logged by its constructor would
    // count too. The exact comparison in detection() would then show them.
    LogCapture::Attachment log;
    Outcome outcome;
    if (kind == Kind::Environment) {
        const EnvironmentSwitchFile::CPtr environment = EnvironmentSwitchFileDetector().detect(fileName);
        outcome.name = environment->getName();
    } else {
        const UpdateChannelSwitchFile::CPtr channel = UpdateChannelSwitchFileDetector().detect(fileName);
        outcome.name = channel->getName();
    }
    // Detached before the lines are read, so that the outcome covers the detection alone.
    log.detach();
    outcome.log = log.linesWithLevel();
    return outcome;
}

// Puts the name directly behind the text, with no separator of its own. QByteArrayLiteral needs
// ZK_TEST_SWITCH_TEXT to be a string literal.
QByteArray selecting(const char* name)
{
    return QByteArrayLiteral(ZK_TEST_SWITCH_TEXT) + name;
}

// The rows fill %1 with the file name as the detector got it, not with the path it was resolved
// to. With no name given, the default name stands there.
const QString environmentMissing
    = QStringLiteral("WARN Environment switch file %1 not found. Continuing using production environment.");
const QString channelMissing
    = QStringLiteral("WARN Update channel switch file %1 not found. Continuing using final update channel.");

// A child that runs one detection and prints the selected name, then each log line.
int detectChild(int argc, char** argv)
{
    // main() hands over to this function before it creates an application object, so the child has
    // to create its own.
    QCoreApplication application(argc, argv);
    const QStringList arguments = ChildProcess::ownArguments();
    // value() gives an empty string for a missing argument. Every first argument other than
    // "environment" selects the channel detector, so a misspelt kind goes unnoticed here.
    const Outcome outcome = detect(
        arguments.value(0) == QLatin1String("environment") ? Kind::Environment : Kind::Channel, arguments.value(1));
    // The name comes first and each log line follows on its own line.
    // unreadableFileKeepsTheDefault() relies on this order when it splits the output.
    std::printf("%s\n", qPrintable((QStringList { outcome.name } + outcome.log).join(QLatin1Char('\n'))));
    return 0;
}

}

// Needed by addColumn and QFETCH for these enums. The macro has to stand outside the unnamed
// namespace and before the first use of the types as columns.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Place)

class tst_SwitchFileDetector : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls init() and cleanup() around every data row, not once per test function, so each
    // row starts without the files of the row before.
    void init();
    void cleanup();
    void detection_data();
    void detection();
    void unreadableFileKeepsTheDefault_data();
    void unreadableFileKeepsTheDefault();
    void everyCallGivesANewObject();

private:
    void place(Place place, const QString& path, const QByteArray& content);

    // One folder for the whole run, outside the program's folder. Rows reuse names such as env.txt
    // in it, which is why cleanup() has to empty it in between.
    QTemporaryDir m_elsewhere;
    // Paths that place() was asked to fill since the last cleanup.
    QStringList m_created;
};

void tst_SwitchFileDetector::init()
{
    // A failed check in init() keeps QTest from running the test function, so no row works with an
    // invalid folder.
    QVERIFY(m_elsewhere.isValid());
}

void tst_SwitchFileDetector::cleanup()
{
    for (const QString& path : qAsConst(m_created)) {
        // The list does not say whether a path is a file or a folder, so both removals are tried
        // and their results ignored: the one that does not fit simply fails. rmdir() removes empty
        // folders only, which is enough for what place() creates.
        QFile::remove(path);
        QDir().rmdir(path);
    }
    m_created.clear();
}

// Creates what the row asks for at the path. A failing check returns from this helper alone: the
// row is marked as failed, but the caller carries on.
void tst_SwitchFileDetector::place(Place place, const QString& path, const QByteArray& content)
{
    // Noted before anything is created, so that cleanup() also removes what a failing check leaves
    // behind.
    m_created << path;
    if (place == Place::Folder)
        QVERIFY(QDir().mkpath(path));
    if (place != Place::File)
        return;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The write is buffered. The file object closes on return and flushes the bytes, so the
    // detector, which runs later, finds the whole content.
    QCOMPARE(file.write(content), qint64(content.size()));
}

void tst_SwitchFileDetector::detection_data()
{
    QTest::addColumn<Kind>("kind");
    // As the detector gets it; "@" stands for a folder outside the program's.
    QTest::addColumn<QString>("fileName");
    // Where the file lies, when it differs from what the name says (an empty name: the default file).
    QTest::addColumn<QString>("placedAs");
    QTest::addColumn<Place>("place");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("log");

    // The single line expected after a match. For example, detected("update channel", "QA2") gives
    // "DEBUG Detected update channel switch file QA2.".
    const auto detected = [](const char* kind, const char* name) {
        return QStringList { QStringLiteral("DEBUG Detected %1 switch file %2.").arg(kind, name) };
    };
    const Kind environment = Kind::Environment;
    const Kind channel = Kind::Channel;

    QTest::newRow("environment: no file, no name") << environment << ""
                                                   << "" << Place::Nothing << QByteArray() << "Production"
                                                   << QStringList { environmentMissing.arg("environment.txt") };
    QTest::newRow("environment: no file, named")
        << environment << "env.txt"
        << "" << Place::Nothing << QByteArray() << "Production" << QStringList { environmentMissing.arg("env.txt") };
    // A folder is treated like a missing file: same default, same warning.
    QTest::newRow("environment: folder in its place")
        << environment << "env.txt"
        << "" << Place::Folder << QByteArray() << "Production" << QStringList { environmentMissing.arg("env.txt") };
    // A file that exists but selects nothing also gives the default, yet without a log line. The
    // empty list tells this case apart from the missing file above.
    QTest::newRow("environment: empty file") << environment << "env.txt"
                                             << "" << Place::File << QByteArray() << "Production" << QStringList();
    QTest::newRow("environment: white space only")
        << environment << "env.txt"
        << "" << Place::File << QByteArray(" \t\r\n\v\f") << "Production" << QStringList();
    // The bare name is not enough; the text of selecting() has to stand in front of it.
    QTest::newRow("environment: unknown content")
        << environment << "env.txt"
        << "" << Place::File << QByteArray("Dev") << "Production" << QStringList();
    QTest::newRow("environment: Dev") << environment << "env.txt"
                                      << "" << Place::File << selecting("Dev") << "Dev"
                                      << detected("environment", "Dev");
    QTest::newRow("environment: Integration")
        << environment << "env.txt"
        << "" << Place::File << selecting("Integration") << "Integration" << detected("environment", "Integration");
    QTest::newRow("environment: Sandbox")
        << environment << "env.txt"
        << "" << Place::File << selecting("Sandbox") << "Sandbox" << detected("environment", "Sandbox");
    QTest::newRow("environment: trailing line feed") << environment << "env.txt"
                                                     << "" << Place::File << selecting("Dev") + "\n"
                                                     << "Dev" << detected("environment", "Dev");
    // Blanks and line ends around the text are ignored, whereas the next row shows that those
    // inside it count.
    QTest::newRow("environment: CRLF and blanks around")
        << environment << "env.txt"
        << "" << Place::File << " \t" + selecting("Sandbox") + " \r\n\r\n"
        << "Sandbox" << detected("environment", "Sandbox");
    // Turns each space of the content into a line feed. The row has a point only while
    // ZK_TEST_SWITCH_TEXT contains a space; without one the content would still select Dev.
    QTest::newRow("environment: line break inside")
        << environment << "env.txt"
        << "" << Place::File << selecting("Dev").replace(' ', '\n') << "Production" << QStringList();
    // The three bytes are the UTF-8 byte-order mark. They are not dropped like white space, so the
    // content matches nothing.
    QTest::newRow("environment: byte-order mark")
        << environment << "env.txt"
        << "" << Place::File << "\xEF\xBB\xBF" + selecting("Dev") << "Production" << QStringList();
    QTest::newRow("environment: other letter case")
        << environment << "env.txt"
        << "" << Place::File << selecting("DEV") << "Production" << QStringList();
    // The empty name says nothing about where the file has to lie, so placedAs names the default
    // file.
    QTest::newRow("environment: default file, no name") << environment << ""
                                                        << "environment.txt" << Place::File << selecting("Integration")
                                                        << "Integration" << detected("environment", "Integration");
    QTest::newRow("environment: absolute name")
        << environment << "@/env.txt"
        << "" << Place::File << selecting("Dev") << "Dev" << detected("environment", "Dev");
    // A matching file of the same name lies in the program's folder while the absolute path is
    // missing. The default shows that the detector does not fall back to the program's folder.
    QTest::newRow("environment: absolute name, missing") << environment << "@/env.txt"
                                                         << "env.txt" << Place::File << selecting("Dev") << "Production"
                                                         << QStringList { environmentMissing.arg("@/env.txt") };

    QTest::newRow("channel: no file, no name")
        << channel << ""
        << "" << Place::Nothing << QByteArray() << "Final" << QStringList { channelMissing.arg("updateChannel.txt") };
    QTest::newRow("channel: folder in its place")
        << channel << "uc.txt"
        << "" << Place::Folder << QByteArray() << "Final" << QStringList { channelMissing.arg("uc.txt") };
    QTest::newRow("channel: empty file") << channel << "uc.txt"
                                         << "" << Place::File << QByteArray() << "Final" << QStringList();
    // Final is left out because it is the default and no content selects it.
    for (const char* name : { "Team", "Team1", "Team2", "Experimental", "DailyBuild", "QA1", "QA2", "Beta" })
        QTest::addRow("channel: %s", name)
            << channel << "uc.txt"
            << "" << Place::File << selecting(name) << name << detected("update channel", name);
    QTest::newRow("channel: CRLF") << channel << "uc.txt"
                                   << "" << Place::File << selecting("QA2") + "\r\n"
                                   << "QA2" << detected("update channel", "QA2");
    QTest::newRow("channel: byte-order mark")
        << channel << "uc.txt"
        << "" << Place::File << "\xEF\xBB\xBF" + selecting("Beta") << "Final" << QStringList();
    // Content that selects an environment is unknown to the channel detector, so each detector
    // accepts its own names only.
    QTest::newRow("channel: an environment's file")
        << channel << "uc.txt"
        << "" << Place::File << selecting("Dev") << "Final" << QStringList();
    QTest::newRow("channel: default file, no name")
        << channel << ""
        << "updateChannel.txt" << Place::File << selecting("Team2") << "Team2" << detected("update channel", "Team2");
}

void tst_SwitchFileDetector::detection()
{
    QFETCH(Kind, kind);
    QFETCH(QString, fileName);
    QFETCH(QString, placedAs);
    QFETCH(Place, place);
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QFETCH(QStringList, log);

    const QDir programFolder(QCoreApplication::applicationDirPath());
    // Turns a row's name into the path where the file is placed: "@/env.txt" becomes the temporary
    // folder's path plus "/env.txt", and "env.txt" a path in the program's folder.
    const auto resolve = [&](const QString& name) {
        return name.startsWith(QLatin1Char('@')) ? m_elsewhere.path() + name.mid(1) : programFolder.filePath(name);
    };
    // Only the "@" names are passed on as absolute paths. Relative and empty names reach the
    // detector unchanged, so that finding the program's folder and the default name remains its
    // own task.
    const QString argument = resolve(fileName).startsWith(m_elsewhere.path()) ? resolve(fileName) : fileName;
    if (place != Place::Nothing)
        this->place(place, resolve(placedAs.isEmpty() ? fileName : placedAs), content);
    // The expected lines carry the same "@", since the warning repeats the name as it was passed.
    for (QString& line : log)
        line.replace(QLatin1Char('@'), m_elsewhere.path());

    const Outcome outcome = detect(kind, argument);
    QCOMPARE(outcome.name, expected);
    QCOMPARE(outcome.log, log);
}

// The expected warning is split in two because the text between prefix and suffix varies. The test
// only requires that the path occurs in the line.
void tst_SwitchFileDetector::unreadableFileKeepsTheDefault_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("environment") << "environment"
                                 << "Production"
                                 << "WARN Error reading environment switch file: "
                                    "Exceptions::IO::File::Read: Error reading switch file."
                                 << ". Continuing using production environment.";
    QTest::newRow("channel") << "channel"
                             << "Final"
                             << "WARN Error reading update channel switch file: "
                                "Exceptions::IO::File::Read: Error reading switch file."
                             << ". Continuing using final update channel.";
}

void tst_SwitchFileDetector::unreadableFileKeepsTheDefault()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QFETCH(QString, prefix);
    QFETCH(QString, suffix);

    // Root reads any file, so then the detection runs as the unprivileged account.
    const bool asRoot = ::geteuid() == 0;
    // whyCannotRun() gives an empty string when the unprivileged account can start this program;
    // otherwise its text becomes the reason for skipping.
    if (asRoot && !UnprivilegedUser::whyCannotRun(QCoreApplication::applicationFilePath()).isEmpty())
        QSKIP(qPrintable(UnprivilegedUser::whyCannotRun(QCoreApplication::applicationFilePath())));
    // QTemporaryDir creates its folder for the owner alone. The unprivileged account needs search
    // permission on it to reach the file; otherwise the failure would not be the reading of the
    // file itself.
    QVERIFY(QFile::setPermissions(m_elsewhere.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    const QString path = m_elsewhere.filePath(QStringLiteral("switch.txt"));
    // The content would select Dev or Beta if it were read, so the default in the result proves
    // that it was not.
    place(Place::File, path, selecting(kind == QLatin1String("environment") ? "Dev" : "Beta"));
    // Taken away only after writing, as place() has to open the file first.
    QVERIFY(QFile::setPermissions(path, QFile::Permissions()));

    ChildProcess::Options options;
    if (asRoot)
        options.wrapper = UnprivilegedUser::wrapper();
    // The two arguments arrive in detectChild() as the kind and the file name.
    const ChildProcess::Result result = ChildProcess::run(QStringLiteral("detect"), { kind, path }, options);
    QVERIFY2(result.succeeded(), result.report());
    // trimmed() drops the final line feed, which would otherwise add an empty third element.
    const QStringList lines = QString::fromUtf8(result.standardOutput).trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), expected);
    // One name and one warning. The count has to be checked before at(1) is used below.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(1).startsWith(prefix), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(1).endsWith(suffix), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(1).contains(path), qPrintable(lines.at(1)));
}

void tst_SwitchFileDetector::everyCallGivesANewObject()
{
    const QString path = m_elsewhere.filePath(QStringLiteral("env.txt"));
    place(Place::File, path, selecting("Sandbox"));
    const EnvironmentSwitchFileDetector environments;
    const EnvironmentSwitchFile::CPtr first = environments.detect(path);
    const EnvironmentSwitchFile::CPtr second = environments.detect(path);
    // Both results are still held here, so different addresses mean different objects and not a
    // reused one.
    QVERIFY(first && second && first != second);
    QCOMPARE(second->getServer(), EnvironmentSwitchFile::Sandbox);
    const UpdateChannelSwitchFileDetector channels;
    // Gives the default only while no updateChannel.txt lies in the program's folder, which is why
    // cleanup() has to remove the one that detection() places there.
    const UpdateChannelSwitchFile::CPtr defaultChannel = channels.detect(QString());
    QVERIFY(defaultChannel && defaultChannel != channels.detect(QString()));
    QCOMPARE(defaultChannel->getChannel(), UpdateChannelSwitchFile::Final);
}

int main(int argc, char** argv)
{
    // Has to come first: a process started as a child runs detectChild(), which creates its own
    // application object, and only one may exist. The condition asks whether there is an exit
    // code, not for its value, so a child's 0 ends main() here as well.
    if (const auto exitCode = ChildProcess::dispatch(argc, argv, { { "detect", detectChild } }))
        return *exitCode;
    QCoreApplication application(argc, argv);
    tst_SwitchFileDetector test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SwitchFileDetector.moc"
