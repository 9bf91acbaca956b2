#include "service/localServiceServer/processService/SavedProcessesHandler.h"

#include "shared/platform/ProcessTable.h"
#include "shared/platform/StatePaths.h"
#include "shared/platform/UserAccount.h"
#include "shared/platform/UserProcess.h"
#include "shared/utils/IOExceptions.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TreeProbe.h"
#include "tests/common/UnprivilegedUser.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using ZKService::SavedProcessesHandler;
using Key = SavedProcessesHandler::Key;

// What a restore by the handler reported, one text per finding.
QStringList restoreFindings(SavedProcessesHandler& handler)
{
    QStringList findings;
    QObject::connect(&handler, &SavedProcessesHandler::foundSavedProcessToBeTracked, [&](qlonglong pid, QString) {
        findings.append(QStringLiteral("track %1").arg(pid));
    });
    QObject::connect(&handler, &SavedProcessesHandler::foundSavedEndedRootToBeTracked, [&](qlonglong pid, QString) {
        findings.append(QStringLiteral("track ended %1").arg(pid));
    });
    QObject::connect(&handler,
        &SavedProcessesHandler::foundSavedChildProcessToBeTracked,
        [&](qlonglong root, qlonglong child, qlonglong parent) {
            findings.append(QStringLiteral("child %1 %2 %3").arg(root).arg(child).arg(parent));
        });
    QObject::connect(&handler, &SavedProcessesHandler::foundSavedEndedProcessToBeNotified, [&](qlonglong pid) {
        findings.append(QStringLiteral("ended %1").arg(pid));
    });
    handler.restoreSavedProcesses();
    return findings;
}

QStringList restoreFindings()
{
    SavedProcessesHandler handler;
    return restoreFindings(handler);
}

QByteArray fileContent()
{
    QFile file(SavedProcessesHandler::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Records entries again and again, each time one more, until it is killed.
int recordWithoutEnd(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    SavedProcessesHandler handler;
    for (qint64 id = 1;; ++id)
        handler.addProcess({ 0, id }, QStringLiteral("/opt/game/bin/game-%1").arg(id));
}

}

// The tracked-process file: what it keeps, how it is written and read, and what a restart finds in it.
class tst_SavedProcessesHandler : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void findsWhatStillRuns_data();
    void findsWhatStillRuns();
    void findsNothingInAFileItCannotTrust_data();
    void findsNothingInAFileItCannotTrust();
    void keepsTheRecordedTreesConnected();
    void replacesALinkAtItsPathWithoutFollowingIt();
    void refusesAFolderOthersCanChange();
    void removesTheFileButKeepsTheEntries();
    void removesOneOwnersTreesFromTheFile();
    void readsAFileThatRecordsNoOwners();
    void aWriterKilledMidWriteLeavesAWholeFile();

private:
    // A process that runs until the end of the test.
    qint64 startHeld();
    // A process that runs until the end of the test, first a shell, then, once switchProgram let it, the treeprobe.
    qint64 startSwitching();
    bool switchProgram(qint64 processId);
    // The path through a link to the program's folder.
    QString linkedPath(const QString& program);
    // Rewrites the file as a service that recorded no program files wrote it; false when it had them not.
    bool dropProgramFiles();
    // The id of a process that has ended and been collected.
    qint64 endedProcess();

    QTemporaryDir m_folder;
    std::unique_ptr<TreeProbe::Holds> m_holds;
    QList<QPair<qint64, QString>> m_running;
    // The holds that let the switching processes start the treeprobe.
    QMap<qint64, QString> m_switches;
};

void tst_SavedProcessesHandler::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_holds = std::make_unique<TreeProbe::Holds>(m_folder.filePath(QStringLiteral("holds")));
}

void tst_SavedProcessesHandler::cleanupTestCase()
{
    // A process that was never switched waits on its switch first.
    for (const QString& switchHold : qAsConst(m_switches))
        m_holds->tryRelease(switchHold);
    for (const auto& [processId, hold] : qAsConst(m_running)) {
        m_holds->release(hold);
        QVERIFY(QTest::qWaitFor([processId = processId] { return UserProcess::reap(processId); }, 20000));
    }
}

void tst_SavedProcessesHandler::init()
{
    QFile::remove(SavedProcessesHandler::filePath());
}

qint64 tst_SavedProcessesHandler::startHeld()
{
    const QString hold = QStringLiteral("held%1").arg(m_running.size());
    if (!m_holds->make(hold))
        return 0;
    UserProcess::StartInfo info;
    info.program = TreeProbe::programPath();
    info.arguments = TreeProbe::plan(QStringLiteral("hold %1").arg(hold));
    info.workingDirectory = m_holds->folder();
    const UserProcess::Result result = UserProcess::start(UserAccount::fromUserId(::geteuid()), ::geteuid(), info);
    if (!result.started())
        return 0;
    m_running.append({ result.processId, hold });
    return result.processId;
}

qint64 tst_SavedProcessesHandler::startSwitching()
{
    const QString hold = QStringLiteral("held%1").arg(m_running.size());
    const QString switchHold = QStringLiteral("switch%1").arg(m_running.size());
    if (!m_holds->make({ hold, switchHold }))
        return 0;
    UserProcess::StartInfo info;
    info.program = QStringLiteral("/bin/sh");
    // The shell opens the first FIFO, which waits for the release, then becomes the treeprobe.
    info.arguments = QStringList { QStringLiteral("-c"),
        QStringLiteral(": < \"$0\"; exec \"$1\" hold \"$2\""),
        m_holds->path(switchHold),
        TreeProbe::programPath(),
        hold };
    info.workingDirectory = m_holds->folder();
    const UserProcess::Result result = UserProcess::start(UserAccount::fromUserId(::geteuid()), ::geteuid(), info);
    if (!result.started())
        return 0;
    m_running.append({ result.processId, hold });
    m_switches.insert(result.processId, switchHold);
    return result.processId;
}

bool tst_SavedProcessesHandler::switchProgram(qint64 processId)
{
    const QString probe = QFileInfo(TreeProbe::programPath()).canonicalFilePath();
    return m_holds->release(m_switches.value(processId))
        && QTest::qWaitFor([&] { return ZKService::processFilePath(processId) == probe; }, 20000);
}

QString tst_SavedProcessesHandler::linkedPath(const QString& program)
{
    const QString link = m_folder.filePath(QStringLiteral("linked"));
    if (!QFileInfo(link).isSymLink())
        QFile::link(QFileInfo(program).absolutePath(), link);
    return link + QLatin1Char('/') + QFileInfo(program).fileName();
}

bool tst_SavedProcessesHandler::dropProgramFiles()
{
    // As a service wrote it before it recorded program files: entries, start times and owners, nothing after.
    QByteArray content = fileContent();
    QMap<Key, QString> entries;
    QMap<qint64, quint64> startTimes;
    QMap<qint64, uint> owners;
    {
        QDataStream stream(content);
        stream.setVersion(QDataStream::Qt_5_6);
        stream >> entries >> startTimes >> owners;
        if (stream.status() != QDataStream::Ok || stream.atEnd())
            return false;
    }
    content.clear();
    QDataStream stream(&content, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_6);
    stream << entries << startTimes << owners;
    return writeFile(SavedProcessesHandler::filePath(), content);
}

qint64 tst_SavedProcessesHandler::endedProcess()
{
    UserProcess::StartInfo info;
    info.program = TreeProbe::programPath();
    const UserProcess::Result result = UserProcess::start(UserAccount::fromUserId(::geteuid()), ::geteuid(), info);
    if (!result.started() || !QTest::qWaitFor([&] { return UserProcess::reap(result.processId); }, 20000))
        return 0;
    return result.processId;
}

void tst_SavedProcessesHandler::findsWhatStillRuns_data()
{
    // Each recorded entry: its parent's name ("-" for a root), its own name and how it is recorded: "as it runs",
    // "by a linked path" (a path through a symbolic link to the program's folder), "other program", "in
    // capitals", "not running" (no start time: an id another process may have now). Names starting with R, C or D
    // stand for processes that run, with G for ones that have ended and E for ones that run another program
    // since they were recorded. The findings name them too. An older file is one of a service that recorded no
    // program files, only paths.
    QTest::addColumn<QStringList>("recorded");
    QTest::addColumn<bool>("olderFile");
    QTest::addColumn<QStringList>("findings");
    QTest::newRow("a root that runs") << QStringList { "- R1 as it runs" } << false << QStringList { "track R1" };
    QTest::newRow("a root that ended") << QStringList { "- G1 as it runs" } << false << QStringList { "ended G1" };
    QTest::newRow("a root recorded by a linked path")
        << QStringList { "- R1 by a linked path" } << false << QStringList { "track R1" };
    QTest::newRow("a root that runs another program since")
        << QStringList { "- E1 as it runs" } << false << QStringList { "ended E1" };
    QTest::newRow("a root's id now another process's")
        << QStringList { "- R1 not running" } << false << QStringList { "ended R1" };
    QTest::newRow("older file: a root that runs")
        << QStringList { "- R1 as it runs" } << true << QStringList { "track R1" };
    QTest::newRow("older file: a root's id now another program's")
        << QStringList { "- R1 other program" } << true << QStringList { "ended R1" };
    QTest::newRow("older file: a root's program in other letter case")
        << QStringList { "- R1 in capitals" } << true << QStringList { "ended R1" };
    QTest::newRow("roots in ascending order")
        << QStringList { "- R2 as it runs", "- R1 as it runs" } << false << QStringList { "track R1", "track R2" };
    QTest::newRow("a root with its child") << QStringList { "- R1 as it runs", "R1 C1 as it runs" } << false
                                           << QStringList { "track R1", "child R1 C1 R1" };
    QTest::newRow("a tree whose root ended goes on")
        << QStringList { "- G1 as it runs", "G1 C1 as it runs", "C1 D1 as it runs" } << false
        << QStringList { "track ended G1", "child G1 C1 G1", "child G1 D1 C1" };
    QTest::newRow("below a member that ended")
        << QStringList { "- R1 as it runs", "R1 G1 as it runs", "G1 D1 as it runs" } << false
        << QStringList { "track R1", "child R1 D1 R1" };
    QTest::newRow("a child that ended is dropped")
        << QStringList { "- R1 as it runs", "R1 G1 as it runs" } << false << QStringList { "track R1" };
    QTest::newRow("a child that runs another program since")
        << QStringList { "- G1 as it runs", "G1 E1 as it runs" } << false << QStringList { "ended G1" };
    QTest::newRow("older file: a child's id now another program's")
        << QStringList { "- G1 as it runs", "G1 C1 other program" } << true << QStringList { "ended G1" };
}

void tst_SavedProcessesHandler::findsWhatStillRuns()
{
    QFETCH(QStringList, recorded);
    QFETCH(bool, olderFile);
    QFETCH(QStringList, findings);
    // The processes, their ids in the order of their names (the kernel may have begun its ids anew meanwhile).
    QStringList names;
    for (const QString& entry : recorded)
        names += entry.split(QLatin1Char(' ')).mid(0, 2);
    names.removeAll(QStringLiteral("-"));
    names.removeDuplicates();
    names.sort();
    QMap<QString, qint64> ids;
    // G, E, or R for every process that runs its program on.
    const auto kindOf = [](const QString& name) {
        const QChar kind = name.at(0);
        return kind == QLatin1Char('G') || kind == QLatin1Char('E') ? kind : QLatin1Char('R');
    };
    for (const QChar kind : { QLatin1Char('G'), QLatin1Char('E'), QLatin1Char('R') }) {
        QList<qint64> made;
        for (const QString& name : qAsConst(names)) {
            if (kindOf(name) == kind) {
                made.append(kind == QLatin1Char('G') ? endedProcess()
                        : kind == QLatin1Char('E')   ? startSwitching()
                                                     : startHeld());
            }
        }
        std::sort(made.begin(), made.end());
        for (const QString& name : qAsConst(names)) {
            if (kindOf(name) == kind)
                ids.insert(name, made.takeFirst());
        }
    }
    const auto idOf = [&](const QString& name) { return ids.value(name); };
    {
        SavedProcessesHandler handler;
        for (const QString& entry : recorded) {
            const QStringList parts = entry.split(QLatin1Char(' '));
            const qint64 parent = parts.at(0) == QStringLiteral("-") ? 0 : idOf(parts.at(0));
            const qint64 process = idOf(parts.at(1));
            QVERIFY(process > 0);
            const QString how = parts.mid(2).join(QLatin1Char(' '));
            QString path = ZKService::processFilePath(process);
            if (path.isEmpty())
                path = TreeProbe::programPath();
            if (how == QStringLiteral("other program"))
                path = QStringLiteral("/usr/bin/other");
            else if (how == QStringLiteral("in capitals"))
                path = path.toUpper();
            else if (how == QStringLiteral("by a linked path"))
                path = linkedPath(path);
            handler.addProcess({ parent, process }, path, how != QStringLiteral("not running"));
        }
    }
    if (olderFile)
        QVERIFY(dropProgramFiles());
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
        if (kindOf(it.key()) == QLatin1Char('E'))
            QVERIFY(switchProgram(it.value()));
    }
    QStringList expected;
    for (QString finding : findings) {
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            finding.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(it.key())), QString::number(it.value()));
        expected.append(finding);
    }
    // As one text, so that a failure shows what was found.
    QCOMPARE(restoreFindings().join(QStringLiteral(", ")), expected.join(QStringLiteral(", ")));
    // Read once: the file is gone.
    QVERIFY(!QFileInfo::exists(SavedProcessesHandler::filePath()));
    QCOMPARE(restoreFindings(), QStringList());
}

void tst_SavedProcessesHandler::findsNothingInAFileItCannotTrust_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    QTest::newRow("no file") << "none" << true;
    QTest::newRow("empty") << "empty" << true;
    QTest::newRow("damaged") << "damaged" << true;
    QTest::newRow("cut short inside an entry") << "short" << true;
    QTest::newRow("with more after its end") << "longer" << true;
    QTest::newRow("a link to a good file") << "link" << true;
    QTest::newRow("a FIFO") << "fifo" << true;
    QTest::newRow("in a folder of another user") << "foreign folder" << false;
}

void tst_SavedProcessesHandler::findsNothingInAFileItCannotTrust()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    const qint64 running = startHeld();
    QVERIFY(running > 0);
    const QString path = SavedProcessesHandler::filePath();
    // A good file, which finds the running root.
    {
        SavedProcessesHandler handler;
        handler.addProcess({ 0, running }, ZKService::processFilePath(running));
    }
    const QByteArray good = fileContent();
    QVERIFY(good.size() > 8);
    const QString elsewhere = m_folder.filePath(QStringLiteral("elsewhere/procList.tmp"));
    const QString folder = QFileInfo(path).absolutePath();

    if (kind == QStringLiteral("none")) {
        QVERIFY(QFile::remove(path));
    } else if (kind == QStringLiteral("empty")) {
        QVERIFY(writeFile(path, QByteArray()));
    } else if (kind == QStringLiteral("damaged")) {
        QByteArray damaged = good;
        damaged[3] = char(0x7f);
        QVERIFY(writeFile(path, damaged));
    } else if (kind == QStringLiteral("short")) {
        QVERIFY(writeFile(path, good.left(good.size() / 2)));
    } else if (kind == QStringLiteral("longer")) {
        QVERIFY(writeFile(path, good + QByteArray("more")));
    } else if (kind == QStringLiteral("link")) {
        QVERIFY(writeFile(elsewhere, good));
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(elsewhere, path));
    } else if (kind == QStringLiteral("fifo")) {
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QStringLiteral("foreign folder")) {
        if (UnprivilegedUser::userId() < 0 || ::geteuid() != 0)
            QSKIP("Needs root and the unprivileged test account");
        QVERIFY(UnprivilegedUser::give(folder));
    }

    QCOMPARE(restoreFindings(), QStringList());
    QCOMPARE(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink(), removed);
    if (kind == QStringLiteral("link"))
        QCOMPARE(QFile(elsewhere).size(), qint64(good.size()));
    if (kind == QStringLiteral("foreign folder")) {
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 0, 0), 0);
        QVERIFY(QFile::remove(path));
    }
}

void tst_SavedProcessesHandler::keepsTheRecordedTreesConnected()
{
    SavedProcessesHandler handler;
    const QString program = QStringLiteral("/opt/game/game");
    handler.addProcess({ 0, 100 }, program, false);
    handler.addProcess({ 100, 101 }, program, false);
    handler.addProcess({ 101, 102 }, program, false);
    handler.addProcess({ 102, 103 }, program, false);
    handler.addProcess({ 0, 200 }, program, false);
    handler.addProcess({ 200, 201 }, program, false);
    // An entry with another path replaces the old one.
    handler.addProcess({ 0, 200 }, program + QStringLiteral("2"), false);

    // Its children go to its parent, as the kernel gives them to theirs.
    handler.removeProcess(101);
    QCOMPARE(
        handler.entries().keys(), QList<Key>({ { 0, 100 }, { 0, 200 }, { 100, 102 }, { 102, 103 }, { 200, 201 } }));
    // A whole tree goes at once, and only that tree.
    handler.removeProcessChain(100);
    QCOMPARE(handler.entries().keys(), QList<Key>({ { 0, 200 }, { 200, 201 } }));
    QCOMPARE(handler.entries().value({ 0, 200 }), program + QStringLiteral("2"));

    // The file holds what the handler holds.
    SavedProcessesHandler reader;
    const QMap<Key, QString> saved = reader.loadSavedProcesses();
    QCOMPARE(saved, handler.entries());
}

void tst_SavedProcessesHandler::replacesALinkAtItsPathWithoutFollowingIt()
{
    const QString path = SavedProcessesHandler::filePath();
    const QString target = m_folder.filePath(QStringLiteral("target"));
    QVERIFY(writeFile(target, "kept"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(QFile::link(target, path));

    SavedProcessesHandler handler;
    handler.addProcess({ 0, 42 }, QStringLiteral("/opt/game/game"), false);

    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("kept"));
    const QFileInfo written(path);
    QVERIFY(!written.isSymLink());
    QVERIFY(written.isFile());
    QCOMPARE(written.permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser);
    const QFileInfo folder(written.absolutePath());
    QCOMPARE(folder.absoluteFilePath(), QDir(StatePaths::systemStateDir()).absolutePath());
    QCOMPARE(folder.permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    QCOMPARE(QDir(folder.absoluteFilePath()).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList { SavedProcessesHandler::fileName });
}

void tst_SavedProcessesHandler::refusesAFolderOthersCanChange()
{
    if (UnprivilegedUser::userId() < 0 || ::geteuid() != 0)
        QSKIP("Needs root and the unprivileged test account");
    const QString folder = StatePaths::systemStateDir();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(UnprivilegedUser::give(folder));
    SavedProcessesHandler handler;
    try {
        handler.addProcess({ 0, 42 }, QStringLiteral("/opt/game/game"), false);
        QFAIL("written into a folder of another user");
    } catch (const Exceptions::IO::File::Missing& error) {
        QCOMPARE(error.message(), QStringLiteral("Cannot access file ") + SavedProcessesHandler::filePath());
        QCOMPARE(error.filePath(), SavedProcessesHandler::filePath());
    }
    // The change is kept: the next write that works writes it.
    QCOMPARE(handler.entries().size(), 1);
    QVERIFY(!QFileInfo::exists(SavedProcessesHandler::filePath()));
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), 0, 0), 0);
    handler.save();
    QCOMPARE(SavedProcessesHandler().loadSavedProcesses(), handler.entries());
}

void tst_SavedProcessesHandler::removesTheFileButKeepsTheEntries()
{
    SavedProcessesHandler handler;
    QVERIFY(handler.removeFile());
    handler.addProcess({ 0, 42 }, QStringLiteral("/opt/game/game"), false);
    QVERIFY(QFileInfo::exists(SavedProcessesHandler::filePath()));
    QVERIFY(handler.removeFile());
    QVERIFY(!QFileInfo::exists(SavedProcessesHandler::filePath()));
    QVERIFY(handler.removeFile());
    // The next change writes every entry again.
    handler.addProcess({ 42, 43 }, QStringLiteral("/opt/game/helper"), false);
    QCOMPARE(SavedProcessesHandler().loadSavedProcesses().keys(), QList<Key>({ { 0, 42 }, { 42, 43 } }));
}

void tst_SavedProcessesHandler::removesOneOwnersTreesFromTheFile()
{
    const qint64 mine = startHeld();
    const qint64 theirs = startHeld();
    QVERIFY(mine > 0 && theirs > 0);
    SavedProcessesHandler handler;
    handler.setOwner(mine, 1001);
    handler.addProcess({ 0, mine }, ZKService::processFilePath(mine));
    handler.addProcess({ mine, 77 }, QStringLiteral("/opt/game/helper"), false);
    handler.setOwner(theirs, 1002);
    handler.addProcess({ 0, theirs }, ZKService::processFilePath(theirs));

    // The other owner's tree stays in the file, with its owner; the caller's entries stay with the handler.
    QVERIFY(handler.removeFileEntriesOf(1001));
    QCOMPARE(handler.entries().size(), 3);
    SavedProcessesHandler restored;
    QCOMPARE(restoreFindings(restored), QStringList { QStringLiteral("track %1").arg(theirs) });
    QCOMPARE(restored.ownerOf(theirs), qint64(1002));

    // Nothing else left: the file goes.
    handler.removeProcessChain(theirs);
    QVERIFY(handler.removeFileEntriesOf(1001));
    QVERIFY(!QFileInfo::exists(SavedProcessesHandler::filePath()));
}

void tst_SavedProcessesHandler::readsAFileThatRecordsNoOwners()
{
    const qint64 running = startHeld();
    QVERIFY(running > 0);
    // As a service wrote it before it recorded owners: the entries and the start times, nothing after.
    QMap<Key, QString> entries;
    entries.insert({ 0, running }, ZKService::processFilePath(running));
    QMap<qint64, quint64> startTimes;
    startTimes.insert(running, ProcessTable::startTime(running));
    QByteArray content;
    QDataStream stream(&content, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_6);
    stream << entries << startTimes;
    QVERIFY(writeFile(SavedProcessesHandler::filePath(), content));

    SavedProcessesHandler restored;
    QCOMPARE(restoreFindings(restored), QStringList { QStringLiteral("track %1").arg(running) });
    QCOMPARE(restored.ownerOf(running), qint64(-1));
}

void tst_SavedProcessesHandler::aWriterKilledMidWriteLeavesAWholeFile()
{
    for (int round = 0; round < 5; ++round) {
        auto writer = ChildProcess::start(QStringLiteral("record-without-end"));
        QVERIFY(writer->waitForStarted());
        // Let it write the file some hundred times, then kill it wherever it is.
        QTRY_VERIFY(fileContent().size() > 4096);
        ::kill(pid_t(writer->processId()), SIGKILL);
        QVERIFY(ChildProcess::waitForEnd(*writer, 20000));
        const QMap<Key, QString> saved = SavedProcessesHandler().loadSavedProcesses();
        QVERIFY(saved.size() > 10);
        // Every write held all entries so far: 1 to n, nothing missing.
        QCOMPARE(saved.lastKey(), Key(0, saved.size()));
        // Nothing of the unfinished write is left either.
        QCOMPARE(
            QDir(StatePaths::systemStateDir()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    }
}

int main(int argc, char** argv)
{
    if (const auto exitCode = ChildProcess::dispatch(argc, argv, { { "record-without-end", recordWithoutEnd } }))
        return *exitCode;
    QCoreApplication application(argc, argv);
    tst_SavedProcessesHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SavedProcessesHandler.moc"
