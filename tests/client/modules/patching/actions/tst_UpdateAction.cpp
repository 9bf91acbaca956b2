/*
 * Runs update actions against a loopback HTTP server and a temporary game folder, with the real
 * xdelta3 or a shell script in its place. One pair of old and new file contents and the delta
 * between them is built once and shared; the game folder and the server's request log start afresh
 * for each test. The tests then check the target's bytes, the requests the server saw, the signals
 * and what is left in the folders. They cover the fallback to the complete file, pausing, fetching
 * a delta ahead of the action's turn, progress, and whole runs of update entries.
 */
#include "client/modules/patching/actions/UpdateAction.h"

#include "client/modules/patching/actions/ActionExecutor.h"
#include "client/modules/patching/workers/UpdateEntryExecutor.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/HashGenerator.h"
#include "tests/common/TestDeltas.h"
#include "tests/common/TestHttpServer.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Modules::Patching::UpdateAction;
using Modules::Patching::UpdateEntryExecutor;

namespace {

QString sha1(const QByteArray& content)
{
    return QString::fromLatin1(HashGenerator::getSha1(content));
}

// A stand-in for the delta program: a shell script with the body.
QString writeProgram(const QString& path, const QByteArray& body)
{
    // The first line makes the system run the file through the shell; the owner's execute
    // permission set next is needed for it to start as a program at all.
    FileUtils::writeContentToFile("#!/bin/sh\n" + body + "\n", path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Marks "no xdeltaFailed" in the tables.
constexpr int noDeltaFailure = -100;

}

class tst_UpdateAction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void appliesDeltas_data();
    void appliesDeltas();
    void pauseDuringTheDeltaDownload_data();
    void pauseDuringTheDeltaDownload();
    void pauseWhileTheProgramRunsWaits();
    void fallbackFillsTheDeltasShareOfProgress();
    void updateEntriesOfAManifest();

private:
    // The entry for "f.bin" from the old build to the new one.
    PatchEntry entry(bool resultUrl = true) const;
    // Turns the word in a row's program column into a path, writing the script on demand. The
    // scripts go to m_work, which lasts for the whole test run, while the game folder is replaced
    // before each test.
    QString programPath(const QString& kind);
    // The action belongs to the parent; with a null parent the caller has to delete it.
    UpdateAction* makeAction(const PatchEntry& patch, QObject* parent);

    TestHttpServer m_server;
    QTemporaryDir m_work;
    // Replaced by init(), which deletes the folder of the test before with everything in it.
    QScopedPointer<QTemporaryDir> m_game;
    QByteArray m_old;
    QByteArray m_new;
    // Leads from m_old to m_new. Both stay unchanged after initTestCase(), since the server's
    // responses and the expected hashes are made from them.
    QByteArray m_delta;
};

// Builds the contents and the responses that all tests share. Skipping here skips every test of
// the class, as even the scripted programs need a delta made by the real xdelta3.
void tst_UpdateAction::initTestCase()
{
    if (!QFile::exists(UpdateAction::defaultDeltaProgram))
        QSKIP("xdelta3 is not installed");
    QVERIFY(m_server.listen());
    m_old = TestDeltas::randomBytes(300000, 1);
    // Some of the old file moved and changed, and much that is new: a delta of some size.
    m_new = m_old.mid(1000, 150000) + TestDeltas::randomBytes(200000, 2) + m_old.right(50000);
    // Changes one byte inside the part taken over from the old file, so that this part is not one
    // unbroken copy.
    m_new[20] = char(m_new[20] ^ 0x55);
    m_delta = TestDeltas::encode(UpdateAction::defaultDeltaProgram, m_old, m_new);
    // The pause test serves this delta at 100000 bytes per second, so more than 100000 bytes keep
    // the download going for over a second, long enough to stop it midway.
    QVERIFY(m_delta.size() > 100000);

    QByteArray corrupt = m_delta;
    // Inverts 64 bytes in the middle. The length stays that of the good delta, so the damage
    // cannot be told from the size.
    for (int index = corrupt.size() / 2; index < corrupt.size() / 2 + 64; ++index)
        corrupt[index] = char(corrupt[index] ^ 0xff);
    m_server.setResponse("/patch/f.delta", TestHttpServer::Response::file(m_delta));
    m_server.setResponse("/patch/corrupt.delta", TestHttpServer::Response::file(corrupt));
    m_server.setResponse("/patch/f.full", TestHttpServer::Response::file(m_new));
    m_server.setResponse("/patch/empty.full", TestHttpServer::Response::file(QByteArray()));
}

// Qt Test calls this before each test function and data row; appliesDeltas() also calls it itself
// before each of its two passes. Clearing the requests matters as much as the new folder, because
// the tests compare exact request counts.
void tst_UpdateAction::init()
{
    m_server.clearRequests();
    m_game.reset(new QTemporaryDir);
    QVERIFY(m_game->isValid());
    QVERIFY(FileUtils::createDirectory(m_game->filePath(UpdateAction::workFolderName)));
}

// The size is that of the delta, the bytes to download, while resultSize and resultSha1 describe
// the updated file. Without resultUrl the entry names no complete file to fall back on.
PatchEntry tst_UpdateAction::entry(bool resultUrl) const
{
    PatchEntry entry;
    entry.operation = PatchEntry::Update;
    entry.filename = "data/f.bin";
    entry.url = QUrl("f.delta");
    entry.size = m_delta.size();
    entry.resultSize = m_new.size();
    entry.resultSha1 = sha1(m_new);
    if (resultUrl)
        entry.resultUrl = "f.full";
    return entry;
}

UpdateAction* tst_UpdateAction::makeAction(const PatchEntry& patch, QObject* parent)
{
    auto* action = new UpdateAction(parent);
    action->setBaseDirectory(QDir(m_game->path()));
    action->setPatchEntry(patch);
    // The entry's relative URLs are resolved against this base: "f.delta" is requested as
    // /patch/f.delta, the path under which initTestCase() registered it.
    action->setContext({ nullptr, m_server.url("/patch/"), nullptr });
    return action;
}

QString tst_UpdateAction::programPath(const QString& kind)
{
    const QString path = m_work.filePath(kind + ".sh");
    if (kind == "xdelta3")
        return UpdateAction::defaultDeltaProgram;
    // The path is never created, so starting the program fails, unlike the scripts below, which
    // start and then go wrong.
    if (kind == "missing")
        return m_work.filePath("no-such-program");
    // The shell sends the signal to itself, so the process ends by a signal and not with an exit
    // status.
    if (kind == "crashes")
        return writeProgram(path, "kill -SEGV $$");
    // With exec the sleep takes the place of the shell, so ending the started process ends the
    // sleep too and no child stays behind.
    if (kind == "hangs")
        return writeProgram(path, "exec sleep 600");
    // The script writes to its sixth argument, where the action's command line names the output
    // file, and ends with status 0. Only a check of the result can tell this from success; a
    // change in the order of the arguments breaks this script.
    if (kind == "wrong result")
        return writeProgram(path, "echo 'not the new file' > \"$6\"");
    // Waits a second and then becomes the real program with the same arguments, which gives a test
    // time to act while the program runs.
    if (kind == "slow")
        return writeProgram(path, "sleep 1; exec " + UpdateAction::defaultDeltaProgram.toUtf8() + " \"$@\"");
    return QString();
}

void tst_UpdateAction::appliesDeltas_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("delta");
    QTest::addColumn<bool>("resultUrl");
    QTest::addColumn<bool>("userConfig");
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("completes");
    // The code of xdeltaFailed; noDeltaFailure for none, 1 for "some exit status of the program but 0".
    QTest::addColumn<int>("deltaFailure");
    QTest::addColumn<int>("deltaRequests");
    QTest::addColumn<int>("fullRequests");
    // The target afterwards: "old", "new", "mine", "readonly new" or "" (absent).
    QTest::addColumn<QString>("result");
    // The manifest writes the result's SHA-1 in capitals.
    QTest::addColumn<bool>("upperCaseSha1");

    QTest::newRow("the delta applies") << "old"
                                       << "f.delta" << true << false << "xdelta3" << true << noDeltaFailure << 1 << 0
                                       << "new" << false;
    QTest::newRow("a read-only target stays read-only")
        << "readonly old"
        << "f.delta" << true << false << "xdelta3" << true << noDeltaFailure << 1 << 0 << "readonly new" << false;
    // The target already matches the hash, so in its turn alone the action completes without a
    // single request.
    QTest::newRow("already updated") << "new"
                                     << "f.delta" << true << false << "xdelta3" << true << noDeltaFailure << 0 << 0
                                     << "new" << false;
    // xdelta3 itself rejects the damaged delta, so its exit status is reported. One request for
    // the delta and one for the complete file follow from that.
    QTest::newRow("a corrupt delta, the complete file")
        << "old"
        << "corrupt.delta" << true << false << "xdelta3" << true << 1 << 1 << 1 << "new" << false;
    // With no complete file to turn to, the action fails, the old file stays as it was, and
    // xdeltaFailed is not sent: that signal goes with the fallback.
    QTest::newRow("a corrupt delta, no complete file")
        << "old"
        << "corrupt.delta" << false << false << "xdelta3" << false << noDeltaFailure << 1 << 0 << "old" << false;
    // A delta has nothing to work on here, so it is not requested; the complete file is fetched
    // straight away.
    QTest::newRow("a missing target, the complete file") << ""
                                                         << "f.delta" << true << false << "xdelta3" << true
                                                         << UpdateAction::targetMissingCode << 0 << 1 << "new" << false;
    QTest::newRow("a missing target, an empty result URL")
        << ""
        << "f.delta" << false << false << "xdelta3" << false << noDeltaFailure << 0 << 0 << "" << false;
    // A program that cannot be started fails the action even though the entry names a complete
    // file: the delta is fetched, the complete file is not.
    QTest::newRow("xdelta3 missing") << "old"
                                     << "f.delta" << true << false << "missing" << false << noDeltaFailure << 1 << 0
                                     << "old" << false;
    QTest::newRow("xdelta3 crashes") << "old"
                                     << "f.delta" << true << false << "crashes" << true << UpdateAction::crashedCode
                                     << 1 << 1 << "new" << false;
    // The test shortens the time limit to 300 ms for this row, far below the script's 600 seconds.
    QTest::newRow("xdelta3 hangs") << "old"
                                   << "f.delta" << true << false << "hangs" << true << UpdateAction::timedOutCode << 1
                                   << 1 << "new" << false;
    QTest::newRow("xdelta3 succeeds with a wrong result") << "old"
                                                          << "f.delta" << true << false << "wrong result" << true
                                                          << UpdateAction::wrongResultCode << 1 << 1 << "new" << false;
    // The player's file matches neither build. The delta is fetched, but the action completes with
    // the file untouched and without asking for the complete one.
    QTest::newRow("a modified user configuration")
        << "mine"
        << "f.delta" << true << true << "xdelta3" << true << noDeltaFailure << 1 << 0 << "mine" << false;
    // The delta's program fails on a file that is already the result: it counts as done, whatever the case.
    QTest::newRow("already updated, an upper-case SHA-1, the program fails")
        << "new"
        << "f.delta" << true << false << "wrong result" << true << noDeltaFailure << 1 << 0 << "new" << true;
}

void tst_UpdateAction::appliesDeltas()
{
    QFETCH(QString, target);
    QFETCH(QString, delta);
    QFETCH(bool, resultUrl);
    QFETCH(bool, userConfig);
    QFETCH(QString, program);
    QFETCH(bool, completes);
    QFETCH(int, deltaFailure);
    QFETCH(int, deltaRequests);
    QFETCH(int, fullRequests);
    QFETCH(QString, result);
    QFETCH(bool, upperCaseSha1);

    // Once in its turn alone, and once more with its delta fetched ahead of the turn: the same in the end, only a
    // target that turns out to need no delta lets go of the one fetched ahead.
    for (const bool ahead : { false, true }) {
        const QString row = ahead ? "with the delta fetched ahead: " : "in its turn alone: ";
        // The second pass needs a fresh folder and request log; otherwise it would find the target
        // already updated and count the first pass's requests.
        init();
        const QString path = m_game->filePath("data/f.bin");
        if (target == "old" || target == "readonly old")
            FileUtils::writeContentToFile(m_old, path);
        else if (target == "new")
            FileUtils::writeContentToFile(m_new, path);
        else if (target == "mine")
            FileUtils::writeContentToFile("my own settings", path);
        if (target.startsWith("readonly"))
            QVERIFY(FileUtils::setReadOnlyFlag(path));
        // Kept to show later that fetching ahead leaves the target's bytes alone.
        const QByteArray before = target.isEmpty() ? QByteArray() : FileUtils::readFileContent(path);

        PatchEntry patch = entry(resultUrl);
        patch.url = QUrl(delta);
        patch.isUserConfig = userConfig;
        if (upperCaseSha1)
            patch.resultSha1 = patch.resultSha1.toUpper();
        // Owns the action, so each pass ends with both gone.
        ActionExecutor executor;
        UpdateAction* action = makeAction(patch, &executor);
        action->setDeltaProgram(programPath(program));
        action->setDeltaTimeout(program == "hangs" ? 300 : UpdateAction::defaultDeltaTimeoutMilliseconds);
        QList<QPair<int, QString>> deltaFailures;
        connect(&executor, &ActionExecutor::xdeltaFailed, [&](int code, const QString& entryJson) {
            deltaFailures << qMakePair(code, entryJson);
        });
        QSignalSpy completed(&executor, &ActionExecutor::completed);
        QSignalSpy failed(&executor, &ActionExecutor::failed);
        QSignalSpy readyToStart(action, &Action::readyToStart);
        // Ahead, the delta of an existing target is fetched whether or not the turn needs it.
        const int expectedDeltaRequests = ahead && !target.isEmpty() ? qMax(1, deltaRequests) : deltaRequests;
        // For the row "already updated" the turn alone needs 0 requests, but fetching ahead makes
        // it qMax(1, 0) = 1. With a missing target the count stays 0.
        if (ahead) {
            QSignalSpy prepared(action, &Action::prepared);
            action->prepareAhead();
            // The signal comes in each row, also for a missing target, where nothing was fetched.
            QTRY_COMPARE_WITH_TIMEOUT(prepared.size(), 1, 30000);
            QCOMPARE(m_server.requestCount("/patch/" + delta.toUtf8()), expectedDeltaRequests);
            // Nothing but the delta has been fetched, and nothing has changed at the target.
            QCOMPARE(m_server.requestCount("/patch/f.full"), 0);
            if (!target.isEmpty())
                QCOMPARE(FileUtils::readFileContent(path), before);
            QCOMPARE(FileUtils::fileExists(path), !target.isEmpty());
            // Hidden entries are listed too, so a delta kept under a dotted name would show up
            // here.
            QCOMPARE(FileUtils::entryList(m_game->filePath(UpdateAction::workFolderName),
                         "*",
                         QDir::Name,
                         QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList());
        }
        // The executor learns of the action only now; until here prepareAhead() ran without it.
        executor.setActions({ action });
        executor.resume();
        // Waits for either ending, so a wrong outcome shows at once in the next check and not as a
        // timeout.
        QTRY_VERIFY_WITH_TIMEOUT(completed.size() + failed.size() > 0, 30000);

        QVERIFY2(completed.size() == (completes ? 1 : 0), qPrintable(row + "the action ended otherwise"));
        if (deltaFailure == noDeltaFailure) {
            QCOMPARE(deltaFailures.size(), 0);
        } else {
            QCOMPARE(deltaFailures.size(), 1);
            // xdelta3's own exit status is only required to be positive. The action's own codes,
            // such as crashedCode, must match exactly.
            if (deltaFailure == 1)
                QVERIFY(deltaFailures.first().first > 0);
            else
                QCOMPARE(deltaFailures.first().first, deltaFailure);
            QCOMPARE(deltaFailures.first().second, patch.toJson());
        }
        QVERIFY2(m_server.requestCount("/patch/" + delta.toUtf8()) == expectedDeltaRequests,
            qPrintable(row + QString::number(m_server.requestCount("/patch/" + delta.toUtf8())) + " delta requests"));
        QCOMPARE(m_server.requestCount("/patch/f.full"), fullRequests);
        // One readyToStart goes with each fetch of the delta, whether ahead or in turn, and none
        // with the complete file.
        QCOMPARE(readyToStart.size(), expectedDeltaRequests);
        if (result.isEmpty()) {
            QVERIFY(!FileUtils::fileExists(path));
        } else {
            // "new" and "readonly new" both end in "new" and mean the same bytes; the flag is
            // compared separately below.
            const QByteArray expected = result.endsWith("new") ? m_new : result == "old" ? m_old : "my own settings";
            QVERIFY2(FileUtils::readFileContent(path) == expected, qPrintable(row + "the target holds other bytes"));
            QCOMPARE(FileUtils::isReadOnly(path), result.startsWith("readonly"));
        }
        // Only the target is left beside it: no output of the program, no partial file.
        QCOMPARE(FileUtils::entryList(
                     m_game->filePath("data"), "*", QDir::Name, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            result.isEmpty() ? QStringList() : QStringList({ "f.bin" }));
    }
}

void tst_UpdateAction::pauseDuringTheDeltaDownload_data()
{
    QTest::addColumn<bool>("ahead");
    // The action goes away in the middle of its fetch ahead rather than pausing.
    QTest::addColumn<bool>("destroyed");

    QTest::newRow("in its turn") << false << false;
    QTest::newRow("ahead of its turn, then its turn") << true << false;
    QTest::newRow("ahead of its turn, destroyed") << true << true;
}

void tst_UpdateAction::pauseDuringTheDeltaDownload()
{
    QFETCH(bool, ahead);
    QFETCH(bool, destroyed);

    TestHttpServer::Response slow = TestHttpServer::Response::file(m_delta);
    // At this rate the delta takes over a second, so the test can step in while it is still
    // arriving.
    slow.bytesPerSecond = 100000;
    m_server.setResponse("/patch/slow.delta", slow);
    const QString path = m_game->filePath("data/f.bin");
    FileUtils::writeContentToFile(m_old, path);
    PatchEntry patch = entry();
    patch.url = QUrl("slow.delta");
    const auto entriesIn = [](const QString& folder) {
        return FileUtils::entryList(folder, "*", QDir::Name, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const QString workFolder = m_game->filePath(UpdateAction::workFolderName);

    ActionExecutor executor;
    // The pointer turns null when the row deletes the action; otherwise the executor deletes it as
    // its child.
    QPointer<UpdateAction> action = makeAction(patch, &executor);
    qlonglong received = 0;
    connect(action, &Action::progress, [&](qlonglong current) { received = current; });
    QSignalSpy completed(&executor, &ActionExecutor::completed);
    QSignalSpy paused(&executor, &ActionExecutor::paused);
    QSignalSpy prepared(action, &Action::prepared);
    if (ahead) {
        action->prepareAhead();
    } else {
        executor.setActions({ action });
        executor.resume();
    }
    // Bytes have arrived and the rest is still to come: this is the middle of the download.
    QTRY_VERIFY_WITH_TIMEOUT(received > 0, 30000);
    QVERIFY(action->canPauseImmediately());
    if (destroyed) {
        // Deleting a child also takes it off its parent's list, so the executor does not delete it
        // again.
        delete action;
        // The fetch goes with the action, and its file with it.
        QTRY_VERIFY(m_server.requestCount("/patch/slow.delta") == 1 && entriesIn(workFolder).isEmpty());
        QCOMPARE(FileUtils::readFileContent(path), m_old);
        QCOMPARE(entriesIn(m_game->filePath("data")), QStringList({ "f.bin" }));
        return;
    }
    if (ahead) {
        // The executor does not hold the action yet, so the action is paused directly. A paused
        // fetch is not a finished one, hence no prepared signal.
        action->pause();
        QCOMPARE(prepared.size(), 0);
    } else {
        executor.pause();
        // Checked without waiting: during a download the executor pauses within the call.
        QCOMPARE(paused.size(), 1);
    }
    // Nothing has changed at the target, and no part of the delta lies in the work folder under a name.
    QCOMPARE(FileUtils::readFileContent(path), m_old);
    QCOMPARE(entriesIn(workFolder), QStringList());
    QCOMPARE(entriesIn(m_game->filePath("data")), QStringList({ "f.bin" }));
    // Ahead, the turn begins while the fetch is paused: it takes the fetch up where it stopped.
    if (ahead)
        executor.setActions({ action });
    executor.resume();
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 30000);

    QCOMPARE(FileUtils::readFileContent(path), m_new);
    const QList<TestHttpServer::Request> requests = m_server.requests("/patch/slow.delta");
    // One request from before the pause and one from after it. The second must ask for a range
    // that starts beyond byte 0, which shows that the bytes already received are kept.
    QCOMPARE(requests.size(), 2);
    QVERIFY2(requests.last().header("Range").startsWith("bytes=") && requests.last().header("Range") != "bytes=0-",
        requests.last().header("Range").constData());
    // Still none, also when the fetch began ahead: once the turn has taken it over, its end leads
    // on to the update and is not announced as prepared.
    QCOMPARE(prepared.size(), 0);
    QCOMPARE(entriesIn(workFolder), QStringList());
    QCOMPARE(entriesIn(m_game->filePath("data")), QStringList({ "f.bin" }));
}

void tst_UpdateAction::pauseWhileTheProgramRunsWaits()
{
    const QString path = m_game->filePath("data/f.bin");
    FileUtils::writeContentToFile(m_old, path);
    ActionExecutor executor;
    UpdateAction* action = makeAction(entry(), &executor);
    action->setDeltaProgram(programPath("slow"));
    QSignalSpy completed(&executor, &ActionExecutor::completed);
    QSignalSpy paused(&executor, &ActionExecutor::paused);
    executor.setActions({ action });
    executor.resume();
    // The action can be paused at once while it downloads, so this turns false when the program is
    // at work; the script's one second of sleep keeps it so.
    QTRY_VERIFY(!action->canPauseImmediately());

    executor.pause();
    // The request is only noted: the executor goes on in the Running state until the action has
    // ended.
    QCOMPARE(paused.size(), 0);
    QCOMPARE(executor.state(), ActionExecutor::Running);
    // The program ends its work, the file is updated, and only then does the run pause.
    QTRY_COMPARE_WITH_TIMEOUT(paused.size(), 1, 30000);
    QCOMPARE(FileUtils::readFileContent(path), m_new);
    executor.resume();
    QTRY_COMPARE(completed.size(), 1);
}

// The game folder has no f.bin, so the action goes straight to the complete file. Its 4000 bytes
// have to fill the 1000 that the entry announced for the delta, so the last progress must be 1000
// of 1000.
void tst_UpdateAction::fallbackFillsTheDeltasShareOfProgress()
{
    const QByteArray full = TestDeltas::randomBytes(4000, 3);
    m_server.setResponse("/patch/small.full", TestHttpServer::Response::file(full));
    PatchEntry patch = entry();
    patch.size = 1000;
    patch.resultSize = full.size();
    patch.resultSha1 = sha1(full);
    patch.resultUrl = "small.full";
    // No executor takes part here, so the action has no parent and the smart pointer deletes it.
    const std::unique_ptr<UpdateAction> owned(makeAction(patch, nullptr));
    UpdateAction& action = *owned;
    QList<QPair<qlonglong, qlonglong>> progress;
    connect(
        &action, &Action::progress, [&](qlonglong current, qlonglong total) { progress << qMakePair(current, total); });
    QSignalSpy completed(&action, &Action::completed);
    action.execute();
    QTRY_COMPARE(completed.size(), 1);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), qMakePair(qlonglong(1000), qlonglong(1000)));

    // A result without a size adds nothing before its end, and divides nothing by zero.
    m_server.clearRequests();
    // The first half has put the file there; without it the action again takes the way of the
    // complete file.
    QFile::remove(m_game->filePath("data/f.bin"));
    patch.resultSize = 0;
    patch.resultSha1 = sha1(QByteArray());
    patch.resultUrl = "empty.full";
    const std::unique_ptr<UpdateAction> ownedEmpty(makeAction(patch, nullptr));
    UpdateAction& empty = *ownedEmpty;
    QList<qlonglong> emptyProgress;
    connect(&empty, &Action::progress, [&](qlonglong current) { emptyProgress << current; });
    QSignalSpy emptyCompleted(&empty, &Action::completed);
    empty.execute();
    QTRY_COMPARE(emptyCompleted.size(), 1);
    // With a resultSize of 0 there is no ratio to scale by, so each value reported must be 0.
    for (const qlonglong current : emptyProgress)
        QCOMPARE(current, qlonglong(0));
    QCOMPARE(FileUtils::fileSize(m_game->filePath("data/f.bin")), qint64(0));
}

void tst_UpdateAction::updateEntriesOfAManifest()
{
    // A run with an update entry updates the file and completes; a second entry that fails fails the run.
    FileUtils::writeContentToFile(m_old, m_game->filePath("data/f.bin"));
    FileUtils::writeContentToFile(m_old, m_game->filePath("data/g.bin"));
    // A damaged delta and no complete file: this entry can only fail, and g.bin keeps its old
    // bytes.
    PatchEntry broken = entry(false);
    broken.filename = "data/g.bin";
    broken.url = QUrl("corrupt.delta");

    // Both passes share one game folder. In the second, f.bin is already the new file, so its
    // entry has nothing left to do and only the broken one decides the outcome.
    for (const bool withBroken : { false, true }) {
        UpdateEntryExecutor executor;
        executor.setTargetDirectory(QDir(m_game->path()));
        executor.setNetworkContext({ nullptr, m_server.url("/patch/"), nullptr });
        QSignalSpy completed(&executor, &UpdateEntryExecutor::completed);
        QSignalSpy failed(&executor, &UpdateEntryExecutor::failed);
        QList<PatchEntry> entries { entry() };
        if (withBroken)
            entries << broken;
        executor.setEntries(entries);
        executor.resume();
        QTRY_VERIFY_WITH_TIMEOUT(completed.size() + failed.size() > 0, 30000);
        QCOMPARE(completed.size(), withBroken ? 0 : 1);
        QCOMPARE(FileUtils::readFileContent(m_game->filePath("data/f.bin")), m_new);
        QCOMPARE(FileUtils::readFileContent(m_game->filePath("data/g.bin")), m_old);
        if (withBroken) {
            // Only the broken entry is listed, so the good one before it does not count as failed
            // along with the run.
            QCOMPARE(executor.failedEntries().size(), 1);
            QCOMPARE(executor.failedEntries().first().filename, broken.filename);
        }
    }
}

QTEST_GUILESS_MAIN(tst_UpdateAction)
#include "tst_UpdateAction.moc"
