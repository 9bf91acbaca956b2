#include "service/localServiceServer/registryService/UserRegistryWorker.h"

#include "shared/platform/ExecutablePath.h"
#include "shared/platform/UserProcess.h"

#include <QFile>
#include <QFutureWatcher>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>
#include <QtConcurrent>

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
    const QMutexLocker locker(&configured.mutex);
    configured.path = path;
}

Outcome run(const UserAccount& account, const RegistryJob& job)
{
    UserProcess::StartInfo info;
    info.program = program();
    info.arguments = QStringList { QString::fromLatin1(workerArgument) };
    info.workingDirectory = QStringLiteral("/");
    info.environment = environmentFor(account);
    info.memoryLimit = memoryLimit;
    const UserProcess::Exchange exchange
        = UserProcess::run(account, account.userId(), info, job.toJson(), maxAnswerSize, timeoutMs);
    Outcome outcome;
    if (!exchange.start.started()) {
        outcome.failure = whyNotStarted(exchange.start);
    } else if (!exchange.ended) {
        outcome.failure = QStringLiteral("the worker was killed: it ran out of time or answered too much");
    } else if (exchange.exitCode != 0) {
        outcome.failure = QStringLiteral("the worker ended with %1").arg(exchange.exitCode);
    } else {
        outcome.result = RegistryJob::resultFromJson(exchange.output, job.operation);
        if (!outcome.result)
            outcome.failure = QStringLiteral("the worker answered no result");
    }
    return outcome;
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
    QFile input;
    QFile output;
    if (!input.open(STDIN_FILENO, QIODevice::ReadOnly) || !output.open(STDOUT_FILENO, QIODevice::WriteOnly))
        return malformedJobExitCode;
    QByteArray json;
    for (;;) {
        const QByteArray chunk = input.read(readChunkSize);
        if (chunk.isEmpty())
            break;
        json += chunk;
        if (json.size() > maxJobSize)
            return malformedJobExitCode;
    }
    const std::optional<RegistryJob> job = RegistryJob::fromJson(json);
    if (!job)
        return malformedJobExitCode;
    const QByteArray answer = RegistryJob::resultToJson(job->perform());
    return output.write(answer) == answer.size() && output.flush() ? 0 : malformedJobExitCode;
}

}
