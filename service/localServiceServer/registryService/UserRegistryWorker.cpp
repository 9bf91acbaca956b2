#include "service/localServiceServer/registryService/UserRegistryWorker.h"

#include "shared/platform/ExecutablePath.h"
#include "shared/platform/UserProcess.h"

#include <QFutureWatcher>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>
#include <QtConcurrent>

#include <cerrno>
#include <memory>

#include <unistd.h>

namespace ZKService::UserRegistryWorker {

const char workerArgument[] = "--registry-worker";

namespace {

// Each user's calls run one after another (RegistryService), so these are workers of different users.
constexpr int maxWorkersAtOnce = 4;
// The variables a worker gets of the service's own: the machine's side of the store, and how texts and file
// names are encoded.
const char* const passedVariables[] = { "ZK_SYSTEM_ROOT", "LANG", "LC_ALL", "LC_CTYPE" };
constexpr int readChunkSize = 64 * 1024;
constexpr int malformedJobExitCode = 2;

struct Program
{
    QMutex mutex;
    QString path;
};

// A user's worker, one job at a time.
struct Worker
{
    QMutex mutex;
    UserProcess::Conversation conversation;
};

// The workers of the users whose connections last.
struct Workers
{
    QMutex mutex;
    QHash<uint, std::shared_ptr<Worker>> byUser;
};

Workers& workers()
{
    static Workers all;
    return all;
}

std::shared_ptr<Worker> workerOf(uint userId)
{
    Workers& all = workers();
    const QMutexLocker locker(&all.mutex);
    std::shared_ptr<Worker>& worker = all.byUser[userId];
    if (!worker)
        worker = std::make_shared<Worker>();
    return worker;
}

Program& configuredProgram()
{
    static Program program;
    return program;
}

QThreadPool& workerThreads()
{
    static QThreadPool* pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(maxWorkersAtOnce);
        return threads;
    }();
    return *pool;
}

QStringList environmentFor(const UserAccount& account)
{
    QStringList environment { QStringLiteral("HOME=") + account.homeDirectory(),
        QStringLiteral("USER=") + account.name(),
        QStringLiteral("LOGNAME=") + account.name(),
        QStringLiteral("PATH=") + account.searchPath() };
    for (const char* name : passedVariables) {
        if (qEnvironmentVariableIsSet(name))
            environment << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);
    }
    return environment;
}

QString whyNotStarted(const UserProcess::Result& start)
{
    return QStringLiteral("the worker could not be started (step %1, error %2)")
        .arg(int(start.failedStep))
        .arg(start.error);
}

}

QString program()
{
    Program& configured = configuredProgram();
    const QMutexLocker locker(&configured.mutex);
    return configured.path.isEmpty() ? ExecutablePath::current() : configured.path;
}

void setProgram(const QString& path)
{
    Program& configured = configuredProgram();
    {
        const QMutexLocker locker(&configured.mutex);
        configured.path = path;
    }
    // The workers that run go: the next job starts the program set now.
    QHash<uint, std::shared_ptr<Worker>> running;
    {
        Workers& all = workers();
        const QMutexLocker locker(&all.mutex);
        running.swap(all.byUser);
    }
    for (const std::shared_ptr<Worker>& worker : qAsConst(running)) {
        const QMutexLocker locker(&worker->mutex);
        worker->conversation.end();
    }
}

Outcome run(const UserAccount& account, const RegistryJob& job)
{
    const std::shared_ptr<Worker> worker = workerOf(account.userId());
    const QMutexLocker locker(&worker->mutex);
    Outcome outcome;
    if (!worker->conversation.isRunning()) {
        UserProcess::StartInfo info;
        info.program = program();
        info.arguments = QStringList { QString::fromLatin1(workerArgument) };
        info.workingDirectory = QStringLiteral("/");
        info.environment = environmentFor(account);
        info.memoryLimit = memoryLimit;
        const UserProcess::Result started = worker->conversation.start(account, account.userId(), info);
        if (!started.started()) {
            outcome.failure = whyNotStarted(started);
            return outcome;
        }
    }
    const std::optional<QByteArray> answer = worker->conversation.ask(job.toJson(), maxAnswerSize, timeoutMs);
    if (!answer) {
        outcome.failure = QStringLiteral("the worker ended, ran out of time or answered too much");
        return outcome;
    }
    outcome.result = RegistryJob::resultFromJson(*answer, job.operation);
    if (!outcome.result) {
        // A worker that answers garbage is the user's to drive: the next job gets a new one.
        worker->conversation.end();
        outcome.failure = QStringLiteral("the worker answered no result");
    }
    return outcome;
}

void release(uint userId)
{
    std::shared_ptr<Worker> worker;
    {
        Workers& all = workers();
        const QMutexLocker locker(&all.mutex);
        worker = all.byUser.take(userId);
    }
    if (!worker)
        return;
    // After the job it may be doing, on a thread of the workers': nobody waits for its end.
    QtConcurrent::run(&workerThreads(), [worker] {
        const QMutexLocker locker(&worker->mutex);
        worker->conversation.end();
    });
}

void start(const UserAccount& account,
    const RegistryJob& job,
    QObject* context,
    const std::function<void(const Outcome&)>& done)
{
    auto* watcher = new QFutureWatcher<Outcome>(context);
    QObject::connect(watcher, &QFutureWatcher<Outcome>::finished, context, [watcher, done] {
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&workerThreads(), [account, job] { return run(account, job); }));
}

int serve()
{
    // One job a line, one result a line, until the service ends the input.
    QByteArray pending;
    char chunk[readChunkSize];
    for (;;) {
        const int end = pending.indexOf('\n');
        if (end < 0) {
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return pending.isEmpty() ? 0 : malformedJobExitCode;
            pending.append(chunk, int(got));
            if (pending.size() > maxJobSize)
                return malformedJobExitCode;
            continue;
        }
        const std::optional<RegistryJob> job = RegistryJob::fromJson(pending.left(end));
        pending.remove(0, end + 1);
        if (!job)
            return malformedJobExitCode;
        const QByteArray answer = RegistryJob::resultToJson(job->perform()) + '\n';
        for (qint64 written = 0; written < answer.size();) {
            const ssize_t sent = ::write(STDOUT_FILENO, answer.constData() + written, size_t(answer.size() - written));
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return malformedJobExitCode;
            written += sent;
        }
    }
}

}
