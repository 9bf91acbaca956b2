#include "client/modules/patching/workers/UpdateEntryExecutor.h"

#include "client/modules/online/settings/SettingModule.h"
#include "client/modules/patching/actions/ClientIconAction.h"
#include "client/modules/patching/actions/PatchEntryAction.h"
#include "client/modules/patching/actions/UpdateAction.h"
#include "shared/network/Download.h"
#include "shared/network/NetworkManager.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/HashGenerator.h"
#include "tests/client/modules/patching/FetchPaths.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TestDeltas.h"
#include "tests/common/TestHttpServer.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using Modules::Patching::ClientIconAction;
using Modules::Patching::NetworkAction;
using Modules::Patching::UpdateAction;
using Modules::Patching::UpdateEntryExecutor;

namespace {

const QByteArray served = "the file as the patch server has it";

struct Outcome
{
    bool failed = false;
    QStringList exceptions;
};

// Runs the entries to their end and tells how it ended; beforeStart sees the executor with its actions made.
Outcome run(UpdateEntryExecutor& executor,
    const QList<PatchEntry>& entries,
    int timeoutMs = 120000,
    const std::function<void(UpdateEntryExecutor&)>& beforeStart = {})
{
    Outcome outcome;
    QObject::connect(&executor, &ThrowingObject::exception, [&](const QVariantMap& error) {
        outcome.exceptions << error.value("message").toString();
    });
    QSignalSpy completed(&executor, &UpdateEntryExecutor::completed);
    QSignalSpy failed(&executor, &UpdateEntryExecutor::failed);
    // An event loop of its own rather than QTest::qWaitFor, which sleeps between its rounds of events and so
    // would set the pace of a run of thousands of files.
    QEventLoop loop;
    QObject::connect(&executor, &UpdateEntryExecutor::completed, &loop, &QEventLoop::quit);
    QObject::connect(&executor, &UpdateEntryExecutor::failed, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    executor.setEntries(entries);
    if (beforeStart)
        beforeStart(executor);
    executor.resume();
    if (completed.isEmpty() && failed.isEmpty())
        loop.exec();
    if (completed.isEmpty() && failed.isEmpty())
        outcome.exceptions << "the run did not end";
    outcome.failed = !failed.isEmpty();
    return outcome;
}

PatchEntry fileEntry(const QString& filename, const QString& url, const QByteArray& content)
{
    PatchEntry entry;
    entry.filename = filename;
    entry.url = QUrl(url);
    entry.size = content.size();
    entry.sha1 = QString::fromLatin1(HashGenerator::getSha1(content));
    return entry;
}

// Content of the size that tells files apart by their first byte.
QByteArray contentOf(char mark, int size)
{
    QByteArray content(size, mark);
    for (int index = 1; index < size; index += 97)
        content[index] = char(index);
    return content;
}

// Serves the content below the test's patch base, at a trickle that lets the actions after the current one work
// ahead (by default a quarter of a second for the whole), and gives its URL relative to the patch base.
QString serve(TestHttpServer& server, const QByteArray& content, qint64 bytesPerSecond = 0)
{
    const QByteArray path = "/patch/list/" + HashGenerator::getSha1(content);
    TestHttpServer::Response response = TestHttpServer::Response::file(content);
    response.servesRanges = true;
    response.bytesPerSecond = bytesPerSecond > 0 ? bytesPerSecond : qMax<qint64>(16384, content.size() * 4);
    server.setResponse(path, response);
    return QString::fromLatin1(path.mid(7));
}

// The delta that xdelta3 makes from one content to the other; empty when the program is missing or fails.
QByteArray deltaOf(const QByteArray& from, const QByteArray& to)
{
    return TestDeltas::encode(UpdateAction::defaultDeltaProgram, from, to);
}

// An update of the file by the delta at the URL (relative to the patch base), with the complete new file on the
// server to fall back to.
PatchEntry updateEntry(TestHttpServer& server,
    const QString& filename,
    const QString& deltaUrl,
    const QByteArray& delta,
    const QByteArray& result)
{
    PatchEntry entry;
    entry.operation = PatchEntry::Update;
    entry.filename = filename;
    entry.url = QUrl(deltaUrl);
    entry.size = delta.size();
    entry.resultSize = result.size();
    entry.resultSha1 = QString::fromLatin1(HashGenerator::getSha1(result));
    entry.resultUrl = serve(server, result);
    return entry;
}

// The content with a part of it changed and some added: what a delta carries is the mark's bytes.
QByteArray changedContent(QByteArray content, char mark)
{
    return content.replace(content.size() / 4, 4000, contentOf(mark, 4000)) + contentOf(mark, 1000);
}

bool hasUpdates(const QList<PatchEntry>& entries)
{
    return std::any_of(entries.cbegin(), entries.cend(), [](const PatchEntry& entry) {
        return entry.operation == PatchEntry::Update;
    });
}

// A list of actions as a manifest gives them, what the game folder holds before and afterwards, and how the run
// ends: one action at a time and with work ahead alike.
struct ActionList
{
    QString name;
    // Files (path and content) in the game folder before the run.
    QList<QPair<QString, QByteArray>> before;
    QList<PatchEntry> entries;
    // Every file in the game folder afterwards.
    QMap<QString, QByteArray> after;
    // The start of the one failure the run reports; empty when it completes.
    QString failure;
    // The game folder is a volume of its own of this size, in MiB (0: it lies on the test's volume).
    int volumeMebibytes = 0;
    // That volume is exFAT, as on a drive shared with Windows: one file under names that differ in case, times
    // in whole seconds, and no change time.
    bool exfat = false;
    // Done to the game folder right before the turn of the entry with this file name: with work ahead, after the
    // entry has worked ahead (the entry before it takes long enough).
    QString changedBeforeTurnOf = QString();
    std::function<void(QDir game)> changeBeforeTurn = nullptr;
};

PatchEntry removal(const QString& filename)
{
    PatchEntry entry;
    entry.filename = filename;
    entry.operation = PatchEntry::Remove;
    return entry;
}

// Work ahead begins once a run's first action has ended: every list starts with a file of its own.
const QString firstFile = QStringLiteral("first.bin");

QList<ActionList> actionLists(TestHttpServer& server)
{
    const auto file = [&server](const QString& filename, const QByteArray& content) {
        return fileEntry(filename, serve(server, content), content);
    };
    const QByteArray a = contentOf('a', 3000);
    const QByteArray b = contentOf('b', 3000);
    const QByteArray keep = contentOf('k', 3000);
    const QByteArray v1 = contentOf('1', 3000);
    const QByteArray v2 = contentOf('2', 3000);
    const QByteArray old = "old";
    QList<ActionList> lists;
    lists << ActionList { "a removed folder, then a file in it that is already right",
        { { "data/keep.bin", keep }, { "data/old.bin", old } },
        { removal("data"), file("data/keep.bin", keep) },
        { { "data/keep.bin", keep } },
        QString() };
    lists << ActionList { "a removed folder, then a new file in it",
        { { "data/old.bin", old } },
        { removal("data"), file("data/new.bin", a) },
        { { "data/new.bin", a } },
        QString() };
    lists << ActionList { "one file under two spellings",
        {},
        { file("x.bin", b), file("d/x.bin", a), file("d\\x.bin", a) },
        { { "x.bin", b }, { "d/x.bin", a } },
        QString() };
    lists << ActionList { "one file with a doubled separator",
        {},
        { file("x.bin", b), file("d//x.bin", a), file("d/x.bin", a) },
        { { "x.bin", b }, { "d/x.bin", a } },
        QString() };
    lists << ActionList { "a file listed twice, the disk holding the second content",
        { { "x.bin", v2 } },
        { file("a.bin", a), file("x.bin", v1), file("x.bin", v2) },
        { { "a.bin", a }, { "x.bin", v2 } },
        QString() };
    // As an update lists it: the new file first, the removal of what the folder held after it.
    lists << ActionList { "a folder becoming a file",
        { { "x/inside.bin", old } },
        { file("a.bin", a), file("x", b), removal("x/inside.bin") },
        { { "a.bin", a }, { "x", b } },
        QString() };
    // No build lists what the folder holds: it stays, and the file is not made.
    lists << ActionList { "a folder with a file of the player's becoming a file",
        { { "x/inside.bin", old } },
        { file("a.bin", a), file("x", b) },
        { { "a.bin", a }, { "x/inside.bin", old } },
        "Cannot create file " };
    lists << ActionList { "a file on another host",
        {},
        { file("a.bin", a), fileEntry("b.bin", "https://evil.example.net/b.bin", b) },
        { { "a.bin", a } },
        "CreateFileAction refused the URL https://evil.example.net/b.bin" };
    lists << ActionList { "a folder where the partial download goes",
        { { "b.bin.zkpartial/inside.bin", old } },
        { file("a.bin", a), file("b.bin", b) },
        { { "a.bin", a }, { "b.bin.zkpartial/inside.bin", old } },
        "Could not create a new file beside" };
    lists << ActionList { "a file missing on the server",
        {},
        { file("a.bin", a), fileEntry("b.bin", "list/missing.bin", b), file("c.bin", keep) },
        { { "a.bin", a }, { "c.bin", keep } },
        "CreateFileAction failed: " };
    lists << ActionList { "a game file named like a partial download, then its file",
        {},
        { file("a.bin", a), file("foo.zkpartial", b), file("foo", v1) },
        { { "a.bin", a }, { "foo", v1 } },
        "Refusing patch entry foo.zkpartial: \"foo.zkpartial\" is a name the client keeps for its own work files" };
    lists << ActionList { "a game file in the folder of the deltas",
        {},
        { file("a.bin", a), file(Modules::Patching::UpdateAction::workFolderName + "/b.bin", b) },
        { { "a.bin", a } },
        "Refusing patch entry " + Modules::Patching::UpdateAction::workFolderName };
    lists << ActionList { "removing a name kept for work files leaves it alone",
        { { "foo.zkpartial", old } },
        { file("a.bin", a), removal("foo.zkpartial") },
        { { "a.bin", a }, { "foo.zkpartial", old } },
        QString() };
    // Names too long to take the partial download's suffix whole, alike over more than the part that fits.
    ActionList alike;
    alike.name = "long names that begin alike";
    for (int index = 0; index < 4; ++index) {
        const QString name = QString(230, QLatin1Char('n')) + QStringLiteral("%1.bin").arg(index);
        const QByteArray content = contentOf(char('A' + index), 256 * 1024);
        alike.entries << file(name, content);
        alike.after.insert(name, content);
    }
    lists << alike;
    // Updates by delta: the delta is fetched ahead of the turn, the target looked at and changed in it.
    const auto update = [&server](const QString& filename, const QByteArray& from, const QByteArray& to) {
        const QByteArray delta = deltaOf(from, to);
        return updateEntry(server, filename, serve(server, delta), delta, to);
    };
    const QByteArray old1 = contentOf('p', 20000);
    const QByteArray old2 = contentOf('r', 20000);
    const QByteArray old3 = contentOf('s', 20000);
    const QByteArray new1 = changedContent(old1, 'P');
    const QByteArray new2 = changedContent(old2, 'R');
    const QByteArray new3 = changedContent(old3, 'S');
    lists << ActionList { "deltas that apply",
        { { "u1.bin", old1 }, { "data/u2.bin", old2 }, { "u3.bin", old3 } },
        { update("u1.bin", old1, new1), update("data/u2.bin", old2, new2), update("u3.bin", old3, new3) },
        { { "u1.bin", new1 }, { "data/u2.bin", new2 }, { "u3.bin", new3 } },
        QString() };
    lists << ActionList { "a delta missing on the server",
        { { "u1.bin", old1 }, { "u2.bin", old2 }, { "u3.bin", old3 } },
        { update("u2.bin", old2, new2),
            updateEntry(server, "u1.bin", "list/missing.delta", deltaOf(old1, new1), new1),
            update("u3.bin", old3, new3) },
        { { "u1.bin", old1 }, { "u2.bin", new2 }, { "u3.bin", new3 } },
        "UpdateAction failed to fetch the delta: " };
    // The delta was made from another file: xdelta3 fails on it, and the complete file takes the target's place.
    lists << ActionList { "a wrong delta, then the complete file",
        { { "u1.bin", old1 }, { "u2.bin", old2 } },
        { update("u2.bin", old2, new2), update("u1.bin", old3, new1) },
        { { "u1.bin", new1 }, { "u2.bin", new2 } },
        QString() };
    lists << ActionList { "a target already updated",
        { { "u1.bin", new1 }, { "u2.bin", old2 } },
        { update("u2.bin", old2, new2), update("u1.bin", old1, new1) },
        { { "u1.bin", new1 }, { "u2.bin", new2 } },
        QString() };
    lists << ActionList { "an update of a file removed before it",
        { { "u1.bin", old1 }, { "u2.bin", old2 } },
        { update("u2.bin", old2, new2), removal("u1.bin"), update("u1.bin", old1, new1) },
        { { "u1.bin", new1 }, { "u2.bin", new2 } },
        QString() };
    lists << ActionList { "an update in a folder removed before it",
        { { "d/u1.bin", old1 }, { "d/other.bin", old }, { "u2.bin", old2 } },
        { update("u2.bin", old2, new2), removal("d"), update("d/u1.bin", old1, new1) },
        { { "d/u1.bin", new1 }, { "u2.bin", new2 } },
        QString() };
    lists << ActionList { "an update of a file created before it",
        { { "u2.bin", old2 } },
        { update("u2.bin", old2, new2), file("u1.bin", old1), update("u1.bin", old1, new1) },
        { { "u1.bin", new1 }, { "u2.bin", new2 } },
        QString() };
    // Lists written for Windows, on the test's volume and on one shared with Windows, where the results differ
    // only as names that differ in case name one file there.
    const QByteArray large = contentOf('L', 64 * 1024);
    const QByteArray slow = contentOf('W', 128 * 1024);
    // Takes about four seconds: the entries after it work ahead meanwhile.
    const PatchEntry slowFile = fileEntry("slow.bin", serve(server, slow, 32 * 1024), slow);
    const auto rewriteInPlace = [b](QDir game) {
        // Rewritten in place, its times given back afterwards, as cp -p, tar or unzip leave a file.
        const QByteArray path = QFile::encodeName(game.filePath("x.bin"));
        struct stat before = {};
        const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
        const bool rewritten
            = fd >= 0 && ::fstat(fd, &before) == 0 && ::pwrite(fd, b.constData(), b.size(), 0) == b.size();
        const struct timespec times[2] = { before.st_atim, before.st_mtim };
        if (fd < 0 || !rewritten || ::futimens(fd, times) != 0 || ::close(fd) != 0)
            qFatal("x.bin could not be rewritten");
    };
    const auto replaceFolder = [b](QDir game) {
        // The folder is moved away and made again, and an old file of the entry's size put in it.
        if (!game.exists("d") && !game.mkdir("d"))
            qFatal("d could not be made");
        if (!game.rename("d", "moved") || !game.mkdir("d"))
            qFatal("d could not be replaced");
        FileUtils::writeContentToFile(b, game.filePath("d/x.bin"));
    };
    for (const bool exfat : { false, true }) {
        const QString volume = exfat ? QStringLiteral(", on exFAT") : QString();
        const auto onVolume = [&](ActionList list) {
            list.name += volume;
            list.exfat = exfat;
            if (exfat)
                list.volumeMebibytes = 64;
            return list;
        };
        const ActionList twoSpellings { "one file under two spellings of its folder",
            {},
            { fileEntry("Data/x.bin", serve(server, large, 32 * 1024), large), file("data/x.bin", a) },
            exfat ? QMap<QString, QByteArray> { { "Data/x.bin", a } }
                  : QMap<QString, QByteArray> { { "Data/x.bin", large }, { "data/x.bin", a } },
            QString() };
        lists << onVolume(twoSpellings);
        const ActionList removedFolder { "a folder removed under another spelling, then a new file in it",
            { { "data/old.bin", old } },
            { removal("DATA"), file("data/new.bin", a) },
            exfat ? QMap<QString, QByteArray> { { "data/new.bin", a } }
                  : QMap<QString, QByteArray> { { "data/old.bin", old }, { "data/new.bin", a } },
            QString() };
        lists << onVolume(removedFolder);
        ActionList rewritten { "a file checked ahead, rewritten in place with its times given back before its turn",
            { { "x.bin", a } },
            { slowFile, file("x.bin", a) },
            { { "slow.bin", slow }, { "x.bin", a } },
            QString() };
        rewritten.changedBeforeTurnOf = "x.bin";
        rewritten.changeBeforeTurn = rewriteInPlace;
        lists << onVolume(rewritten);
        lists << onVolume({ "a game file named like a partial download in capitals, then its file",
            {},
            { file("a.bin", a), file("foo.ZKPARTIAL", b), file("foo", v1) },
            { { "a.bin", a }, { "foo", v1 } },
            "Refusing patch entry foo.ZKPARTIAL: \"foo.ZKPARTIAL\" is a name the client keeps for its own work "
            "files" });
        ActionList replacedFolder {
            "a folder replaced, an old file of the same size in it, while its file was fetched ahead",
            {},
            { slowFile, file("d/x.bin", a) },
            { { "slow.bin", slow }, { "d/x.bin", a } },
            QString()
        };
        replacedFolder.changedBeforeTurnOf = "d/x.bin";
        replacedFolder.changeBeforeTurn = replaceFolder;
        lists << onVolume(replacedFolder);
    }
    // Each new file fits beside the old ones only one at a time.
    ActionList replaced;
    replaced.name = "six files replaced on a volume where they fit one at a time";
    replaced.volumeMebibytes = 4;
    for (int index = 0; index < 6; ++index) {
        const QString name = QStringLiteral("f%1.bin").arg(index);
        const QByteArray content = contentOf(char('A' + index), 512 * 1024);
        replaced.before << qMakePair(name, contentOf(char('a' + index), 512 * 1024));
        replaced.entries << file(name, content);
        replaced.after.insert(name, content);
    }
    lists << replaced;
    // Files take whole blocks: small files fetched ahead would take the blocks the large one before them needs.
    ActionList small;
    small.name = "small files after a large one on a nearly full volume";
    small.volumeMebibytes = 2;
    small.before << qMakePair(QStringLiteral("filler.bin"), contentOf('z', 242 * 4096));
    small.after.insert(QStringLiteral("filler.bin"), contentOf('z', 242 * 4096));
    const QByteArray mebibyte = contentOf('L', 1024 * 1024);
    small.entries << file(QStringLiteral("large.bin"), mebibyte);
    small.after.insert(QStringLiteral("large.bin"), mebibyte);
    for (int index = 0; index < 10; ++index) {
        const QString name = QStringLiteral("s%1.bin").arg(index);
        const QByteArray content = contentOf(char('A' + index), 100);
        small.before << qMakePair(name, contentOf(char('a' + index), 100));
        small.entries << file(name, content);
        small.after.insert(name, content);
    }
    lists << small;
    for (ActionList& list : lists) {
        const QByteArray first = contentOf('f', 1000);
        list.entries.prepend(file(firstFile, first));
        list.after.insert(firstFile, first);
    }
    return lists;
}

// Every file below the folder with its content.
QMap<QString, QByteArray> filesIn(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), FileUtils::readFileContent(path));
    }
    return files;
}

// The executor of the lists, which tells of each entry's action as it is made; it can also make every one before
// the run, as the plain way does, to show that making them as the run reaches them changes nothing.
class ListExecutor : public UpdateEntryExecutor
{
public:
    bool allBeforeTheRun = false;
    std::function<void(Modules::Patching::PatchEntryAction*)> made;

    void setEntries(const QList<PatchEntry>& entries) override
    {
        // The lists leave no entry out: each one gets its action.
        m_count = entries.size();
        UpdateEntryExecutor::setEntries(entries);
    }

protected:
    void prepareActions(QList<Action*> actions) override
    {
        if (!allBeforeTheRun) {
            UpdateEntryExecutor::prepareActions(actions);
            return;
        }
        QList<Action*> all;
        for (int index = 0; index < m_count; ++index)
            all << makeAction(index);
        setActions(all + actions);
    }
    void setUpAction(Modules::Patching::PatchEntryAction* action) override
    {
        UpdateEntryExecutor::setUpAction(action);
        if (made)
            made(action);
    }

private:
    int m_count = 0;
};

// Runs the list in the game folder, with as many actions at once as given, and tells how what came out differs
// from what the list says; empty when it does not.
QStringList runList(
    TestHttpServer& server, const ActionList& list, const QString& game, int parallelActions, bool allBeforeTheRun)
{
    for (const auto& file : list.before)
        FileUtils::writeContentToFile(file.second, QDir(game).filePath(file.first));
    NetworkManager manager;
    ListExecutor executor;
    executor.allBeforeTheRun = allBeforeTheRun;
    executor.setTargetDirectory(QDir(game));
    NetworkAction::Context context { &manager, server.url("/patch/"), nullptr };
    context.parallelTransfers = parallelActions;
    executor.setNetworkContext(context);
    // The change before an entry's turn: right before the executor starts it, once it has worked ahead.
    bool changed = false;
    bool workedAhead = false;
    executor.made = [&](Modules::Patching::PatchEntryAction* action) {
        if (!list.changedBeforeTurnOf.isEmpty() && action->patchEntry().filename == list.changedBeforeTurnOf)
            QObject::connect(action, &Action::prepared, [&] { workedAhead = true; });
    };
    const auto beforeStart = [&](UpdateEntryExecutor& started) {
        if (list.changedBeforeTurnOf.isEmpty())
            return;
        const int index = std::find_if(list.entries.cbegin(), list.entries.cend(), [&](const PatchEntry& entry) {
            return entry.filename == list.changedBeforeTurnOf;
        }) - list.entries.cbegin();
        QObject::connect(&started, &UpdateEntryExecutor::indexChanged, [&, index](int current) {
            if (current != index || changed)
                return;
            list.changeBeforeTurn(QDir(game));
            changed = true;
        });
    };
    const Outcome outcome = run(executor, list.entries, 120000, beforeStart);

    QStringList differences;
    if (outcome.exceptions.contains("the run did not end"))
        return { "the run did not end" };
    if (!list.changedBeforeTurnOf.isEmpty() && !changed)
        differences << "the game folder was not changed before the turn of " + list.changedBeforeTurnOf;
    // Else the row would show nothing of the work ahead; the entry before takes seconds, the work ahead moments.
    if (!list.changedBeforeTurnOf.isEmpty() && parallelActions > 1 && !workedAhead)
        differences << list.changedBeforeTurnOf + " did not work ahead before its turn";
    if (outcome.failed != !list.failure.isEmpty())
        differences << (outcome.failed ? "the run failed" : "the run completed");
    if (list.failure.isEmpty() && !outcome.exceptions.isEmpty())
        differences << "failures were reported: " + outcome.exceptions.join("; ");
    if (!list.failure.isEmpty()
        && (outcome.exceptions.size() != 1 || !outcome.exceptions.first().startsWith(list.failure)))
        differences << "the failures reported were: " + outcome.exceptions.join("; ");
    const QMap<QString, QByteArray> files = filesIn(game);
    for (auto it = list.after.cbegin(); it != list.after.cend(); ++it) {
        if (!files.contains(it.key()))
            differences << it.key() + " is missing";
        else if (files.value(it.key()) != it.value())
            differences << it.key()
                    + " holds other bytes: " + QString::fromLatin1(files.value(it.key()).left(8).toHex());
    }
    for (const QString& name : files.keys()) {
        if (!list.after.contains(name))
            differences << name + " should not be there";
    }
    return differences;
}

const char gameFolderVariable[] = "ZK_TEST_GAME_FOLDER";

// The programs an exFAT volume of the test's own needs (Debian's exfatprogs and exfat-fuse, and util-linux).
const QStringList exfatPrograms { "mkfs.exfat", "mount.exfat-fuse", "losetup", "umount" };

QString whyNoExfat()
{
    for (const QString& program : exfatPrograms) {
        if (QStandardPaths::findExecutable(program).isEmpty()
            && QStandardPaths::findExecutable(program, { "/usr/sbin", "/sbin" }).isEmpty())
            return program + " is not installed";
    }
    if (!QFileInfo(QStringLiteral("/dev/fuse")).exists())
        return QStringLiteral("there is no /dev/fuse");
    return QString();
}

// Runs the program to its end and gives its standard output; null when it could not run or failed.
QByteArray outputOf(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput() + '\n';
}

// In such a child: mounts a new exFAT volume of the size on the folder, from an image beside it, through FUSE
// (this kernel may have no exFAT of its own). The loop device goes with the volume.
bool mountExfat(const QString& folder, int mebibytes)
{
    const QString image = folder + QStringLiteral(".img");
    QFile file(image);
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || !file.resize(qint64(mebibytes) << 20))
        return false;
    file.close();
    if (outputOf(QStringLiteral("mkfs.exfat"), { image }).isNull())
        return false;
    const QString device = QString::fromLocal8Bit(
        outputOf(QStringLiteral("losetup"), { QStringLiteral("--find"), QStringLiteral("--show"), image }))
                               .trimmed();
    if (device.isEmpty())
        return false;
    const bool mounted = !outputOf(QStringLiteral("mount.exfat-fuse"), { device, folder }).isNull();
    // Detached while the volume's driver holds it: the kernel frees it when the driver lets go.
    outputOf(QStringLiteral("losetup"), { QStringLiteral("--detach"), device });
    return mounted;
}

// In a mount namespace of its own: runs the named list on a volume of its size mounted on the game folder.
int runListOnVolume(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = ChildProcess::ownArguments();
    TestHttpServer server;
    if (arguments.size() != 3 || !server.listen())
        return ChildProcess::cannotSetUp;
    const QString game = qEnvironmentVariable(gameFolderVariable);
    for (const ActionList& list : actionLists(server)) {
        if (list.name != arguments.first())
            continue;
        if (list.exfat ? !mountExfat(game, list.volumeMebibytes)
                       : !ChildProcess::mountVolume(game, list.volumeMebibytes))
            return ChildProcess::cannotSetUp;
        const QStringList differences
            = runList(server, list, game, arguments.at(1).toInt(), arguments.at(2) == QLatin1String("before"));
        // Its driver ends with the volume.
        if (list.exfat)
            QProcess::execute(QStringLiteral("umount"), { game });
        for (const QString& difference : differences)
            fprintf(stderr, "%s\n", qPrintable(difference));
        return differences.isEmpty() ? 0 : 1;
    }
    return ChildProcess::cannotSetUp;
}

// A game folder on a volume in memory where the system has one: syncing thousands of files to a disk shared with
// other work would take the test's time, and what it checks does not depend on the disk.
std::unique_ptr<QTemporaryDir> gameFolderInMemory()
{
    const QString memory = QStringLiteral("/dev/shm");
    if (QFileInfo(memory).isDir() && QFileInfo(memory).isWritable())
        return std::make_unique<QTemporaryDir>(memory + QStringLiteral("/zk-game-XXXXXX"));
    return std::make_unique<QTemporaryDir>();
}

// What the descriptors this process holds lead to (the one that reads the list leads nowhere by then).
QStringList openDescriptors()
{
    QStringList targets;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& name : descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(name));
        if (!target.isEmpty())
            targets << target;
    }
    return targets;
}

// The descriptors held now that were not held before: what the work in between kept open. Threads of Qt's own
// that end meanwhile may close descriptors of theirs, which is no concern here.
QStringList descriptorsKeptSince(const QStringList& before)
{
    QStringList kept = openDescriptors();
    for (const QString& target : before)
        kept.removeOne(target);
    return kept;
}

}

class tst_UpdateEntryExecutor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void createsFiles_data();
    void createsFiles();
    void clientIcon_data();
    void clientIcon();
    void pauseDuringDownload();
    void transfersInFlightKeepTheRunInOrder();
    void transfersInFlightBeyondOneManager_data();
    void transfersInFlightBeyondOneManager();
    void stalledFileEndsTheRun_data();
    void stalledFileEndsTheRun();
    void deltasAheadOfTheirTurn_data();
    void deltasAheadOfTheirTurn();
    void namesTheEdgeServer();
    void requiredDiskSpace_data();
    void requiredDiskSpace();
    void sameResultOneAtATimeAndAhead_data();
    void sameResultOneAtATimeAndAhead();
    void thousandsOfFilesUnderTheOpenFileLimit();
    void speedLimitIsTheTotal_data();
    void speedLimitIsTheTotal();

private:
    TestHttpServer m_server;
    QScopedPointer<QTemporaryDir> m_game;
    QTemporaryDir m_configuration;
    std::unique_ptr<SettingModule> m_settings;
};

void tst_UpdateEntryExecutor::transfersInFlightKeepTheRunInOrder()
{
    // Each file trickles for about a second, so that several are under way at once when the run works ahead.
    constexpr int fileCount = 8;
    QList<PatchEntry> entries;
    QList<QByteArray> contents;
    for (int index = 0; index < fileCount; ++index) {
        const QByteArray content = QByteArray::number(index).repeated(8192);
        TestHttpServer::Response response = TestHttpServer::Response::file(content);
        response.servesRanges = true;
        response.bytesPerSecond = 8192;
        const QByteArray path = "/patch/ahead/f" + QByteArray::number(index);
        m_server.setResponse(path, response);
        entries << fileEntry(QStringLiteral("data/f%1.bin").arg(index), path.mid(7), content);
        contents << content;
    }
    NetworkManager manager;
    UpdateEntryExecutor executor;
    executor.setTargetDirectory(QDir(m_game->path()));
    NetworkAction::Context context { &manager, m_server.url("/patch/"), nullptr };
    context.parallelTransfers = 4;
    executor.setNetworkContext(context);
    QList<int> indexes;
    int fetchedBeforeItsTurn = 0;
    connect(&executor, &ActionExecutor::indexChanged, this, [&](int index) {
        indexes << index;
        if (m_server.requestCount("/patch/ahead/f" + QByteArray::number(index)) > 0)
            ++fetchedBeforeItsTurn;
    });
    QList<qlonglong> progress;
    connect(&executor, &ActionExecutor::progressChanged, this, [&](qlonglong current) { progress << current; });
    QSignalSpy completed(&executor, &ActionExecutor::completed);
    executor.setEntries(entries);
    executor.resume();
    // A pause in the middle stops the transfers ahead with the current one; the resume takes them all up again.
    QTRY_VERIFY_WITH_TIMEOUT(indexes.size() >= 3, 60000);
    executor.pause();
    QCOMPARE(executor.state(), ActionExecutor::Paused);
    executor.resume();
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);

    QList<int> inOrder;
    for (int index = 0; index < fileCount; ++index)
        inOrder << index;
    QCOMPARE(indexes, inOrder);
    QVERIFY2(fetchedBeforeItsTurn > 0, "no file was fetched ahead of its turn");
    // The first file goes alone: a host that does not answer fails one request, not several.
    QVERIFY(fetchedBeforeItsTurn <= fileCount - 2);
    QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
    QCOMPARE(progress.last(), qlonglong(fileCount * contents.first().size()));
    for (int index = 0; index < fileCount; ++index)
        QCOMPARE(FileUtils::readFileContent(m_game->filePath(entries.at(index).filename)), contents.at(index));
    // No partial file is left.
    QCOMPARE(QDir(m_game->filePath("data")).entryList(QDir::Files).size(), fileCount);
}

void tst_UpdateEntryExecutor::transfersInFlightBeyondOneManager_data()
{
    QTest::addColumn<int>("parallelTransfers");
    // Every second file is in place already, as in a repair: only the others are fetched.
    QTest::addColumn<bool>("everySecondInPlace");

    for (const bool everySecondInPlace : { false, true }) {
        const char* files = everySecondInPlace ? ", every second file in place" : "";
        QTest::addRow("as many as one manager carries%s", files)
            << NetworkAction::transfersPerManager << everySecondInPlace;
        QTest::addRow("a few more than one manager carries%s", files)
            << NetworkAction::transfersPerManager + 2 << everySecondInPlace;
        QTest::addRow("as many as one manager's connections%s", files)
            << NetworkAction::connectionsPerManager << everySecondInPlace;
        QTest::addRow("the default%s", files) << NetworkAction::defaultParallelTransfers << everySecondInPlace;
    }
}

void tst_UpdateEntryExecutor::transfersInFlightBeyondOneManager()
{
    QFETCH(int, parallelTransfers);
    QFETCH(bool, everySecondInPlace);

    // After the first file, each sends half of itself and then holds its connection: nothing ends, so the run's
    // transfers pile up to its limit, each on a connection of its own, and no further file is asked for.
    const QByteArray folder
        = "/patch/held/" + QByteArray::number(parallelTransfers) + (everySecondInPlace ? "/placed/" : "/");
    const QByteArray first = contentOf('f', 1000);
    m_server.setResponse(folder + "first", TestHttpServer::Response::file(first));
    QList<PatchEntry> entries { fileEntry(firstFile, QString::fromLatin1(folder.mid(7) + "first"), first) };
    QSet<QByteArray> heldPaths;
    const int files = (parallelTransfers + 4) * (everySecondInPlace ? 2 : 1);
    for (int index = 0; index < files; ++index) {
        const QByteArray content = contentOf(char('a' + index % 26), 4096 + index);
        const QString name = QStringLiteral("f%1.bin").arg(index);
        const QByteArray path = folder + QByteArray::number(index);
        if (everySecondInPlace && index % 2 == 0) {
            FileUtils::writeContentToFile(content, m_game->filePath(name));
        } else {
            TestHttpServer::Response response = TestHttpServer::Response::file(content);
            response.stopAfter = content.size() / 2;
            m_server.setResponse(path, response);
            heldPaths << path;
        }
        entries << fileEntry(name, QString::fromLatin1(path.mid(7)), content);
    }
    const auto held = [&](QSet<int>* connections) {
        QSet<QByteArray> paths;
        for (const TestHttpServer::Request& request : m_server.requests()) {
            if (heldPaths.contains(request.path())) {
                paths << request.path();
                connections->insert(request.connection);
            }
        }
        return paths.size();
    };
    NetworkManager manager;
    UpdateEntryExecutor executor;
    executor.setTargetDirectory(QDir(m_game->path()));
    NetworkAction::Context context { &manager, m_server.url("/patch/"), nullptr };
    context.parallelTransfers = parallelTransfers;
    executor.setNetworkContext(context);
    executor.setEntries(entries);
    executor.resume();
    // Whatever the outcome, the held transfers end with the test.
    const auto release = qScopeGuard([&] {
        executor.pause();
        m_server.closeConnections();
    });

    QSet<int> connections;
    QTRY_COMPARE_WITH_TIMEOUT(held(&connections), parallelTransfers, 60000);
    QCOMPARE(connections.size(), parallelTransfers);
}

void tst_UpdateEntryExecutor::stalledFileEndsTheRun_data()
{
    QTest::addColumn<int>("parallelTransfers");
    // Whether a later attempt is answered in full.
    QTest::addColumn<bool>("answeredLater");

    for (const bool answeredLater : { false, true }) {
        const char* outcome = answeredLater ? "answered later" : "never answered";
        QTest::addRow("%s, one file at a time", outcome) << 1 << answeredLater;
        QTest::addRow("%s, with work ahead over several managers", outcome)
            << NetworkAction::defaultParallelTransfers << answeredLater;
    }
}

void tst_UpdateEntryExecutor::stalledFileEndsTheRun()
{
    QFETCH(int, parallelTransfers);
    QFETCH(bool, answeredLater);

    // The second file's server sends a little of it and then holds the connection, attempt after attempt, or
    // only at the first; the files after it can be fetched ahead meanwhile.
    const QByteArray folder = "/patch/stalled/" + QByteArray::number(parallelTransfers) + (answeredLater ? "l/" : "/");
    const QByteArray first = contentOf('f', 1000);
    m_server.setResponse(folder + "first", TestHttpServer::Response::file(first));
    const QByteArray stalledContent = contentOf('s', 50000);
    TestHttpServer::Response stalled = TestHttpServer::Response::file(stalledContent);
    stalled.servesRanges = true;
    stalled.stopAfter = 1000;
    TestHttpServer::Response whole = TestHttpServer::Response::file(stalledContent);
    whole.servesRanges = true;
    m_server.setResponses(folder + "stalled",
        answeredLater ? QList<TestHttpServer::Response> { stalled, whole }
                      : QList<TestHttpServer::Response> { stalled });
    QList<PatchEntry> entries { fileEntry(firstFile, QString::fromLatin1(folder.mid(7) + "first"), first),
        fileEntry(QStringLiteral("stalled.bin"), QString::fromLatin1(folder.mid(7) + "stalled"), stalledContent) };
    // The run goes on past a failed file and reports it at its end; what arrived of it stays for the next run.
    QMap<QString, QByteArray> after { { firstFile, first } };
    if (answeredLater)
        after.insert(QStringLiteral("stalled.bin"), stalledContent);
    else
        after.insert(QStringLiteral("stalled.bin.zkpartial"), stalledContent.left(5000));
    for (int index = 0; index < 6; ++index) {
        const QByteArray content = contentOf(char('a' + index), 3000);
        const QByteArray path = folder + QByteArray::number(index);
        m_server.setResponse(path, TestHttpServer::Response::file(content));
        const QString name = QStringLiteral("f%1.bin").arg(index);
        entries << fileEntry(name, QString::fromLatin1(path.mid(7)), content);
        after.insert(name, content);
    }

    NetworkManager manager;
    manager.setTransferTimeout(300);
    UpdateEntryExecutor executor;
    executor.setTargetDirectory(QDir(m_game->path()));
    NetworkAction::Context context { &manager, m_server.url("/patch/"), nullptr };
    context.parallelTransfers = parallelTransfers;
    executor.setNetworkContext(context);
    const Outcome outcome = run(executor, entries);
    m_server.closeConnections();

    if (answeredLater) {
        QVERIFY2(!outcome.failed && outcome.exceptions.isEmpty(), qPrintable(outcome.exceptions.join("; ")));
    } else {
        QVERIFY(outcome.failed);
        QCOMPARE(outcome.exceptions.size(), 1);
        QVERIFY2(outcome.exceptions.first().startsWith("CreateFileAction failed: the server stopped sending"),
            qPrintable(outcome.exceptions.first()));
        QCOMPARE(m_server.requestCount(folder + "stalled"), 5);
    }
    const QMap<QString, QByteArray> files = filesIn(m_game->path());
    QCOMPARE(files.keys(), after.keys());
    for (const QString& name : after.keys())
        QVERIFY2(files.value(name) == after.value(name), qPrintable(name));
}

void tst_UpdateEntryExecutor::deltasAheadOfTheirTurn_data()
{
    QTest::addColumn<QString>("interruption");

    QTest::newRow("straight through") << "none";
    QTest::newRow("paused and resumed while deltas come ahead") << "pause";
    QTest::newRow("ended while deltas come ahead") << "end";
}

void tst_UpdateEntryExecutor::deltasAheadOfTheirTurn()
{
    QFETCH(QString, interruption);

    if (!QFile::exists(UpdateAction::defaultDeltaProgram))
        QSKIP("xdelta3 is not installed");
    // Each delta trickles for about a second, so that several are under way at once when the run works ahead.
    constexpr int fileCount = 6;
    const QByteArray first = contentOf('f', 1000);
    QList<PatchEntry> entries { fileEntry(firstFile, serve(m_server, first), first) };
    QList<QByteArray> olds;
    QList<QByteArray> news;
    QList<QByteArray> deltaPaths;
    for (int index = 0; index < fileCount; ++index) {
        const QByteArray old = contentOf(char('a' + index), 40000);
        const QByteArray next = changedContent(old, char('A' + index));
        const QByteArray delta = deltaOf(old, next);
        QVERIFY(!delta.isEmpty());
        TestHttpServer::Response response = TestHttpServer::Response::file(delta);
        response.servesRanges = true;
        response.bytesPerSecond = qMax(1024, delta.size());
        const QByteArray path = "/patch/deltas/" + QByteArray::number(index);
        m_server.setResponse(path, response);
        const QString filename = QStringLiteral("data/u%1.bin").arg(index);
        FileUtils::writeContentToFile(old, m_game->filePath(filename));
        entries << updateEntry(m_server, filename, path.mid(7), delta, next);
        olds << old;
        news << next;
        deltaPaths << path;
    }
    const QString workFolder = m_game->filePath(UpdateAction::workFolderName);
    const auto workFiles = [&] {
        return QDir(workFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    NetworkManager manager;
    auto executor = std::make_unique<UpdateEntryExecutor>();
    executor->setTargetDirectory(QDir(m_game->path()));
    NetworkAction::Context context { &manager, m_server.url("/patch/"), nullptr };
    context.parallelTransfers = 4;
    executor->setNetworkContext(context);
    QList<int> indexes;
    int fetchedBeforeItsTurn = 0;
    connect(executor.get(), &ActionExecutor::indexChanged, this, [&](int index) {
        indexes << index;
        if (index > 0 && m_server.requestCount(deltaPaths.at(index - 1)) > 0)
            ++fetchedBeforeItsTurn;
    });
    QList<qlonglong> progress;
    connect(executor.get(), &ActionExecutor::progressChanged, this, [&](qlonglong current) { progress << current; });
    QSignalSpy completed(executor.get(), &ActionExecutor::completed);
    executor->setEntries(entries);
    executor->resume();
    // The current update and at least one after it fetch their deltas.
    const auto deltaAhead = [&] {
        return !indexes.isEmpty() && indexes.last() >= 1 && indexes.last() < fileCount
            && m_server.requestCount(deltaPaths.at(indexes.last())) > 0;
    };
    if (interruption != "none") {
        QTRY_VERIFY_WITH_TIMEOUT(deltaAhead(), 60000);
        // The update whose turn it is (the run's first action is the file before them).
        const int current = indexes.last() - 1;
        if (interruption == "end") {
            executor.reset();
        } else {
            // The pause waits for a delta program under way.
            executor->pause();
            QTRY_COMPARE_WITH_TIMEOUT(executor->state(), ActionExecutor::Paused, 60000);
        }
        // Nothing fetched ahead has touched a target, and no delta lies in the work folder under a name.
        for (int index = current; index < fileCount; ++index) {
            const QByteArray content = FileUtils::readFileContent(m_game->filePath(entries.at(index + 1).filename));
            QVERIFY2(content == olds.at(index) || (index == current && content == news.at(index)),
                qPrintable(QStringLiteral("u%1.bin changed before its turn").arg(index)));
        }
        QCOMPARE(workFiles(), QStringList());
        if (interruption == "end")
            return;
        executor->resume();
    }
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);

    QList<int> inOrder;
    for (int index = 0; index <= fileCount; ++index)
        inOrder << index;
    QCOMPARE(indexes, inOrder);
    QVERIFY2(fetchedBeforeItsTurn > 0, "no delta was fetched ahead of its turn");
    QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
    qlonglong total = 0;
    for (const PatchEntry& entry : entries)
        total += entry.size;
    QCOMPARE(progress.last(), total);
    for (int index = 0; index < fileCount; ++index)
        QCOMPARE(FileUtils::readFileContent(m_game->filePath(entries.at(index + 1).filename)), news.at(index));
    QCOMPARE(workFiles(), QStringList());
    QCOMPARE(QDir(m_game->filePath("data")).entryList(QDir::Files | QDir::Hidden).size(), fileCount);
}

void tst_UpdateEntryExecutor::initTestCase_data()
{
    FetchPaths::addRows();
}

void tst_UpdateEntryExecutor::initTestCase()
{
    QVERIFY(m_server.listen());
    // The user's speed limit lives in this test's own settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configuration.path()));
    m_settings = std::make_unique<SettingModule>();
    m_settings->setMaximumDownloadSpeedInBytesPerSecond(0);
    m_server.setResponse("/patch/a.bin", TestHttpServer::Response::file(served));
    m_server.setResponse("/icons/zq.ico", TestHttpServer::Response::file("icon"));
    m_server.setResponse("/icons/new.ico", TestHttpServer::Response::file("new icon"));
}

void tst_UpdateEntryExecutor::init()
{
    FetchPaths::apply();
    m_server.clearRequests();
    m_game.reset(new QTemporaryDir);
    QVERIFY(m_game->isValid());
}

void tst_UpdateEntryExecutor::createsFiles_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sha1");
    QTest::addColumn<bool>("userConfig");
    QTest::addColumn<int>("requests");
    // The file afterwards; "folder" when a folder is there instead.
    QTest::addColumn<QString>("result");
    // The start of the exception the run reports, when it fails.
    QTest::addColumn<QString>("failure");

    const QString right = QString::fromLatin1(served);
    const QString sha1 = QString::fromLatin1(HashGenerator::getSha1(served));
    QString changed = right;
    changed[0] = 'T';

    QTest::newRow("no file") << QString() << "a.bin" << sha1 << false << 1 << right << QString();
    QTest::newRow("the right file") << right << "a.bin" << sha1 << false << 0 << right << QString();
    QTest::newRow("upper-case checksum") << right << "a.bin" << sha1.toUpper() << false << 1 << right << QString();
    QTest::newRow("one byte changed") << changed << "a.bin" << sha1 << false << 1 << right << QString();
    QTest::newRow("another size") << "short"
                                  << "a.bin" << sha1 << false << 1 << right << QString();
    QTest::newRow("user configuration") << "mine"
                                        << "a.bin" << sha1 << true << 0 << "mine" << QString();
    QTest::newRow("no user configuration yet") << QString() << "a.bin" << sha1 << true << 1 << right << QString();
    QTest::newRow("a folder in its place") << "folder"
                                           << "a.bin" << sha1 << false << 1 << right << QString();
    QTest::newRow("missing on the server") << QString() << "missing.bin" << sha1 << false << Download::maximumAttempts
                                           << QString() << "CreateFileAction failed: ";
    QTest::newRow("another host") << QString() << "https://evil.example.net/a.bin" << sha1 << false << 0 << QString()
                                  << "CreateFileAction refused the URL https://evil.example.net/a.bin";
    QTest::newRow("plain http on the patch host")
        << QString() << "PATCH/a.bin" << sha1 << false << 0 << QString() << "CreateFileAction refused the URL http";
}

void tst_UpdateEntryExecutor::createsFiles()
{
    QFETCH(QString, existing);
    QFETCH(QString, url);
    QFETCH(QString, sha1);
    QFETCH(bool, userConfig);
    QFETCH(int, requests);
    QFETCH(QString, result);
    QFETCH(QString, failure);

    const QString path = m_game->filePath("data/a.bin");
    // An empty folder of an earlier build, with a folder in it.
    if (existing == "folder")
        QVERIFY(QDir().mkpath(path + "/inside"));
    else if (!existing.isNull())
        FileUtils::writeContentToFile(existing.toUtf8(), path);

    PatchEntry entry = fileEntry("data/a.bin", url.replace("PATCH", m_server.url("/patch").toString()), served);
    entry.sha1 = sha1;
    entry.isUserConfig = userConfig;
    UpdateEntryExecutor executor;
    executor.setTargetDirectory(QDir(m_game->path()));
    executor.setNetworkContext({ nullptr, m_server.url("/patch/"), nullptr });
    const Outcome outcome = run(executor, { entry });

    QCOMPARE(outcome.failed, !failure.isEmpty());
    if (failure.isEmpty()) {
        QCOMPARE(outcome.exceptions, QStringList());
    } else {
        QCOMPARE(outcome.exceptions.size(), 1);
        QVERIFY2(outcome.exceptions.first().startsWith(failure), qPrintable(outcome.exceptions.first()));
    }
    QCOMPARE(m_server.requests().size(), requests);
    if (!result.isNull())
        QCOMPARE(QString::fromUtf8(FileUtils::readFileContent(path)), result);
}

void tst_UpdateEntryExecutor::clientIcon_data()
{
    QTest::addColumn<QString>("earlierIcon");
    QTest::addColumn<QString>("iconUrl");
    QTest::addColumn<int>("iconRequests");
    QTest::addColumn<QString>("icon");

    QTest::newRow("first time") << QString() << "/icons/zq.ico" << 1 << "icon";
    QTest::newRow("already fetched from that URL") << "/icons/zq.ico"
                                                   << "/icons/zq.ico" << 0 << "icon";
    QTest::newRow("a new URL") << "/icons/zq.ico"
                               << "/icons/new.ico" << 1 << "new icon";
    // Its failure is logged; the update has done its work.
    QTest::newRow("missing on the server")
        << QString() << "/icons/missing.ico" << Download::maximumAttempts << QString();
}

void tst_UpdateEntryExecutor::clientIcon()
{
    QFETCH(QString, earlierIcon);
    QFETCH(QString, iconUrl);
    QFETCH(int, iconRequests);
    QFETCH(QString, icon);

    const QString iconPath = m_game->filePath("zq.ico");
    if (!earlierIcon.isEmpty()) {
        UpdateEntryExecutor earlier;
        earlier.setTargetDirectory(QDir(m_game->path()));
        earlier.setClientIcon(m_server.url(earlierIcon).toString(), iconPath);
        QVERIFY(!run(earlier, {}).failed);
        m_server.clearRequests();
    }

    UpdateEntryExecutor executor;
    executor.setTargetDirectory(QDir(m_game->path()));
    executor.setNetworkContext({ nullptr, m_server.url("/patch/"), nullptr });
    executor.setClientIcon(m_server.url(iconUrl).toString(), iconPath);
    QList<int> started;
    connect(&executor, &UpdateEntryExecutor::indexChanged, [&](int index) { started << index; });
    QList<PatchEntry> entries;
    for (const QString name : { "one", "two", "three" }) {
        PatchEntry entry;
        entry.filename = name;
        entry.operation = PatchEntry::CreateDirectory;
        entries << entry;
    }
    const Outcome outcome = run(executor, entries);

    QVERIFY(!outcome.failed);
    QCOMPARE(executor.failureReason(), FailureReason::None);
    QCOMPARE(executor.failedEntries().size(), 0);
    QCOMPARE(started, QList<int>({ 0, 1, 2, 3 }));
    QCOMPARE(m_server.requests(iconUrl.toUtf8()).size(), iconRequests);
    if (icon.isNull())
        QVERIFY(!FileUtils::fileExists(iconPath) || FileUtils::fileSize(iconPath) == 0);
    else
        QCOMPARE(QString::fromUtf8(FileUtils::readFileContent(iconPath)), icon);
}

void tst_UpdateEntryExecutor::pauseDuringDownload()
{
    const QByteArray content(200000, 'z');
    TestHttpServer::Response slow = TestHttpServer::Response::file(content);
    slow.bytesPerSecond = 100000;
    m_server.setResponse("/patch/slow.bin", slow);
    const QString path = m_game->filePath("slow.bin");

    UpdateEntryExecutor executor;
    executor.setTargetDirectory(QDir(m_game->path()));
    executor.setNetworkContext({ nullptr, m_server.url("/patch/"), nullptr });
    executor.setEntries({ fileEntry("slow.bin", "slow.bin", content) });
    QSignalSpy paused(&executor, &UpdateEntryExecutor::paused);
    QSignalSpy completed(&executor, &UpdateEntryExecutor::completed);
    qlonglong received = 0;
    connect(&executor, &UpdateEntryExecutor::progressChanged, [&](qlonglong current) { received = current; });
    executor.resume();
    QTRY_VERIFY(received > 0);

    // A download stops at once.
    executor.pause();
    QCOMPARE(paused.size(), 1);
    QCOMPARE(executor.state(), UpdateEntryExecutor::Paused);
    // Part of a file never lies under its name.
    QVERIFY(!FileUtils::fileExists(path));
    executor.resume();
    QTRY_COMPARE(completed.size(), 1);

    QCOMPARE(FileUtils::readFileContent(path), content);
    const QList<TestHttpServer::Request> requests = m_server.requests("/patch/slow.bin");
    QCOMPARE(requests.size(), 2);
    // The same download goes on from what the file holds.
    QVERIFY2(requests.last().header("Range").startsWith("bytes=") && requests.last().header("Range") != "bytes=0-",
        requests.last().header("Range").constData());
}

void tst_UpdateEntryExecutor::namesTheEdgeServer()
{
    TestHttpServer::Response answer = TestHttpServer::Response::file(served);
    answer.headers << qMakePair(QByteArray("X-Cache"), QByteArray("TCP_MISS from localhost (Ghost) (-)"))
                   << qMakePair(QByteArray("X-Cache-Remote"), QByteArray("TCP_HIT from example.com (Ghost) (-)"));
    m_server.setResponse("/patch/edge.bin", answer);

    UpdateEntryExecutor executor;
    executor.setTargetDirectory(QDir(m_game->path()));
    executor.setNetworkContext({ nullptr, m_server.url("/patch/"), nullptr });
    executor.setCdnEdgeDomain("localhost");
    QVERIFY(!run(executor, { fileEntry("edge.bin", "edge.bin", served) }).failed);

    const QList<TestHttpServer::Request> requests = m_server.requests("/patch/edge.bin");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().header("Pragma"), QByteArray("akamai-x-cache-on, akamai-x-cache-remote-on"));
    QTRY_VERIFY(!executor.cdnEdgeAddresses().first.isEmpty());
    QVERIFY(QHostAddress(executor.cdnEdgeAddresses().first).isLoopback());
    // A name outside the edge domain is never looked up.
    QCOMPARE(executor.cdnEdgeAddresses().second, QString());
}

void tst_UpdateEntryExecutor::requiredDiskSpace_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<qlonglong>("required");

    // The game folder holds "have" (10 bytes) and "folder/".
    QTest::newRow("nothing there yet") << QByteArray(R"({"newBuild": 2, "entries": [{"file": "new", "size": 100}]})")
                                       << qlonglong(100);
    QTest::newRow("a file to replace") << QByteArray(
        R"({"newBuild": 2, "entries": [{"file": "have", "size": 100}, {"file": "new", "size": 5}]})")
                                       << qlonglong(95);
    QTest::newRow("updates count their result")
        << QByteArray(R"({"newBuild": 2, "entries": [{"file": "have", "size": 3, "status": "U", "resultSize": 40}]})")
        << qlonglong(30);
    QTest::newRow("removals and folders count no existing file")
        << QByteArray(R"({"newBuild": 2, "entries": [{"file": "have", "size": 4, "status": "D"},
            {"file": "folder", "flags": 2}, {"file": "new", "size": 6}]})")
        << qlonglong(10);
    QTest::newRow("never below 0") << QByteArray(R"({"newBuild": 2, "entries": [{"file": "have", "size": 1}]})")
                                   << qlonglong(0);
    QTest::newRow("outside files count nothing")
        << QByteArray(R"({"newBuild": 2, "entries": [{"file": "../have", "size": 7}]})") << qlonglong(7);
}

void tst_UpdateEntryExecutor::requiredDiskSpace()
{
    QFETCH(QByteArray, manifest);
    QFETCH(qlonglong, required);

    FileUtils::writeContentToFile("0123456789", m_game->filePath("have"));
    QVERIFY(FileUtils::createDirectory(m_game->filePath("folder")));
    UpdateEntryExecutor executor;
    executor.setTargetDirectory(QDir(m_game->path()));
    const PatchingManifest parsed
        = PatchingManifest::fromUpdateManifestJson(QJsonDocument::fromJson(manifest).object());
    QCOMPARE(executor.requiredDiskSpace(parsed), required);
}

void tst_UpdateEntryExecutor::sameResultOneAtATimeAndAhead_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("parallelActions");
    // Every action made before the run, as the plain way does; else each as the run reaches it.
    QTest::addColumn<bool>("allBeforeTheRun");

    for (const ActionList& list : actionLists(m_server)) {
        QTest::addRow("%s, one at a time", qPrintable(list.name)) << list.name << 1 << false;
        QTest::addRow("%s, with work ahead on one manager", qPrintable(list.name))
            << list.name << NetworkAction::transfersPerManager << false;
        QTest::addRow("%s, with work ahead over several managers", qPrintable(list.name))
            << list.name << NetworkAction::defaultParallelTransfers << false;
        QTest::addRow("%s, every action made before the run, with work ahead", qPrintable(list.name))
            << list.name << NetworkAction::defaultParallelTransfers << true;
    }
}

void tst_UpdateEntryExecutor::sameResultOneAtATimeAndAhead()
{
    QFETCH(QString, list);
    QFETCH(int, parallelActions);
    QFETCH(bool, allBeforeTheRun);

    const QList<ActionList> lists = actionLists(m_server);
    const auto found = std::find_if(
        lists.cbegin(), lists.cend(), [&](const ActionList& candidate) { return candidate.name == list; });
    QVERIFY(found != lists.cend());
    if (hasUpdates(found->entries) && !QFile::exists(UpdateAction::defaultDeltaProgram))
        QSKIP("xdelta3 is not installed");
    if (found->volumeMebibytes == 0) {
        const QStringList differences = runList(m_server, *found, m_game->path(), parallelActions, allBeforeTheRun);
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join("\n")));
        return;
    }
    const QString missing = found->exfat && ChildProcess::whyNoMountNamespace().isEmpty()
        ? whyNoExfat()
        : ChildProcess::whyNoMountNamespace();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    ChildProcess::Options options;
    options.wrapper = ChildProcess::inOwnMountNamespace();
    options.environment.insert(QString::fromLatin1(gameFolderVariable), m_game->filePath("volume"));
    const ChildProcess::Result child = ChildProcess::run(
        "list-on-volume", { list, QString::number(parallelActions), allBeforeTheRun ? "before" : "reached" }, options);
    if (child.finished && child.exitCode == ChildProcess::cannotSetUp)
        QSKIP(found->exfat ? "an exFAT volume cannot be mounted here" : "tmpfs cannot be mounted here");
    QVERIFY2(child.succeeded(), child.report().constData());
}

void tst_UpdateEntryExecutor::thousandsOfFilesUnderTheOpenFileLimit()
{
    // An ordinary desktop session gives programs a soft limit of 1024 open files.
    constexpr rlim_t desktopLimit = 1024;
    constexpr int fileCount = 5000;
    QList<PatchEntry> entries;
    for (int index = 0; index < fileCount; ++index) {
        const QByteArray content = "file " + QByteArray::number(index);
        const QByteArray path = "/patch/many/" + QByteArray::number(index);
        m_server.setResponse(path, TestHttpServer::Response::file(content));
        entries << fileEntry(QStringLiteral("data/%1/%2.bin").arg(index / 100).arg(index), path.mid(7), content);
    }
    struct rlimit limit = {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const struct rlimit earlier = limit;
    limit.rlim_cur = qMin(limit.rlim_cur, desktopLimit);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    const std::unique_ptr<QTemporaryDir> game = gameFolderInMemory();
    // The network's own threads, which stay once they are there, come with a first small install.
    {
        NetworkManager manager;
        UpdateEntryExecutor executor;
        executor.setTargetDirectory(QDir(m_game->path()));
        executor.setNetworkContext({ &manager, m_server.url("/patch/"), nullptr });
        QVERIFY(!run(executor, entries.mid(0, 1)).failed);
    }
    QThreadPool::globalInstance()->waitForDone();
    const QStringList descriptorsBefore = openDescriptors();
    Outcome outcome;
    {
        NetworkManager manager;
        UpdateEntryExecutor executor;
        executor.setTargetDirectory(QDir(game->path()));
        NetworkAction::Context context { &manager, m_server.url("/patch/"), nullptr };
        context.parallelTransfers = NetworkAction::defaultParallelTransfers;
        executor.setNetworkContext(context);
        outcome = run(executor, entries);
    }
    // What the run let go of is deleted from the event loop. The idle threads of the pool each hold their event
    // dispatcher's descriptor until they expire half a minute later: they are let go of now.
    QTest::qWait(0);
    QThreadPool::globalInstance()->waitForDone();
    QTRY_VERIFY2_WITH_TIMEOUT(descriptorsKeptSince(descriptorsBefore).isEmpty(),
        qPrintable(descriptorsKeptSince(descriptorsBefore).join(", ")),
        30000);
    ::setrlimit(RLIMIT_NOFILE, &earlier);

    QVERIFY2(!outcome.failed && outcome.exceptions.isEmpty(), qPrintable(outcome.exceptions.join("; ")));
    QCOMPARE(filesIn(game->path()).size(), fileCount);
    QCOMPARE(FileUtils::readFileContent(game->filePath("data/49/4999.bin")), QByteArray("file 4999"));
}

void tst_UpdateEntryExecutor::speedLimitIsTheTotal_data()
{
    QTest::addColumn<int>("fileCount");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("parallelTransfers");
    // Updates by delta rather than new files; each delta about the file's size.
    QTest::addColumn<bool>("deltas");

    // A transfer takes a second's share of the limit at a time, and its last second is mostly unused: each file
    // takes ten or more of them here, and the whole some seconds, for a difference of a tenth to show.
    QTest::newRow("one file alone") << 1 << 5 * 32768 << 32768 << NetworkAction::defaultParallelTransfers << false;
    // More transfers than one manager carries: the limit covers those of every manager of the run.
    QTest::newRow("many files at once") << 12 << 131072 << 65536 << NetworkAction::defaultParallelTransfers << false;
    QTest::newRow("many deltas at once") << 12 << 131072 << 65536 << NetworkAction::defaultParallelTransfers << true;
}

void tst_UpdateEntryExecutor::speedLimitIsTheTotal()
{
    QFETCH(int, fileCount);
    QFETCH(int, fileSize);
    QFETCH(int, limit);
    QFETCH(int, parallelTransfers);
    QFETCH(bool, deltas);

    if (deltas && !QFile::exists(UpdateAction::defaultDeltaProgram))
        QSKIP("xdelta3 is not installed");
    // The same update goes to two game folders, from paths of its own for each, so that nothing of one run can be
    // reused by the other: one without a limit, which times what the run itself costs on this machine now, and one
    // under the limit.
    const std::unique_ptr<QTemporaryDir> unlimitedGame = gameFolderInMemory();
    const std::unique_ptr<QTemporaryDir> game = gameFolderInMemory();
    QList<PatchEntry> unlimitedEntries;
    QList<PatchEntry> entries;
    qint64 bytes = 0;
    for (int index = 0; index < fileCount; ++index) {
        const QString filename = QStringLiteral("%1.bin").arg(index);
        QByteArray content = contentOf(char('a' + index), fileSize);
        QByteArray next;
        if (deltas) {
            // A new content unlike the old one, and one that does not compress, makes a delta of about the file's
            // size: just under it, so that each delta takes whole seconds of the limit, as the files do.
            next = TestDeltas::randomBytes(fileSize - 512, quint32(index));
            for (const QTemporaryDir* folder : { unlimitedGame.get(), game.get() })
                FileUtils::writeContentToFile(content, QDir(folder->path()).filePath(filename));
            content = deltaOf(content, next);
            QVERIFY(!content.isEmpty());
        }
        for (const char* folder : { "unlimited", "limited" }) {
            const QByteArray path = QByteArray("/patch/") + folder + "/" + QByteArray::number(index);
            const PatchEntry entry = deltas ? updateEntry(m_server, filename, path.mid(7), content, next)
                                            : fileEntry(filename, path.mid(7), content);
            (qstrcmp(folder, "limited") == 0 ? entries : unlimitedEntries) << entry;
            TestHttpServer::Response response = TestHttpServer::Response::file(content);
            response.servesRanges = true;
            m_server.setResponse(path, response);
        }
        bytes += content.size();
    }
    const auto timedRun = [&](const QTemporaryDir& folder, const QList<PatchEntry>& runEntries, int bytesPerSecond) {
        m_settings->setMaximumDownloadSpeedInBytesPerSecond(bytesPerSecond);
        NetworkManager manager;
        UpdateEntryExecutor executor;
        executor.setTargetDirectory(QDir(folder.path()));
        NetworkAction::Context context { &manager, m_server.url("/patch/"), m_settings.get() };
        context.parallelTransfers = parallelTransfers;
        executor.setNetworkContext(context);
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = run(executor, runEntries);
        const double seconds = clock.elapsed() / 1000.0;
        m_settings->setMaximumDownloadSpeedInBytesPerSecond(0);
        return std::make_pair(outcome, seconds);
    };
    const auto [unlimitedOutcome, ownSeconds] = timedRun(*unlimitedGame, unlimitedEntries, 0);
    QVERIFY2(!unlimitedOutcome.failed, qPrintable(unlimitedOutcome.exceptions.join("; ")));
    const auto [outcome, seconds] = timedRun(*game, entries, limit);

    QVERIFY2(!outcome.failed, qPrintable(outcome.exceptions.join("; ")));
    const double rate = double(bytes) / seconds;
    // Never past the limit (a limit taken per transfer would be off by a factor); below it only by what the run costs
    // of its own, as the unlimited run took it, and by the late ticks of a busy machine's timers, which pace the
    // transfers.
    const double slowest = 1.5 * bytes / limit + ownSeconds;
    QVERIFY2(rate <= 1.1 * limit,
        qPrintable(QStringLiteral("%1 bytes a second over a limit of %2").arg(qint64(rate)).arg(limit)));
    QVERIFY2(seconds <= slowest,
        qPrintable(QStringLiteral("%1 s under a limit of %2 bytes a second, at most %3 s expected (%4 s without it)")
                       .arg(seconds)
                       .arg(limit)
                       .arg(slowest)
                       .arg(ownSeconds)));
}

int main(int argc, char** argv)
{
    if (const auto exitCode = ChildProcess::dispatch(argc, argv, { { "list-on-volume", runListOnVolume } }))
        return *exitCode;
    QCoreApplication application(argc, argv);
    tst_UpdateEntryExecutor test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_UpdateEntryExecutor.moc"
