#pragma once

#include "service/localServiceServer/registryService/RegistryJob.h"
#include "shared/platform/UserAccount.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace ZKService {

// The registry service's work on a user's own keys, done in a worker process of that user's: the service's program,
// started with the argument workerArgument as the user (the user's ids and groups, HOME and a minimal environment,
// UserProcess), bounded in memory, and in time for each job. A user's file that would make QSettings allocate
// without bound or recurse too deep ends that process at worst; the service learns that the job failed and goes
// on (the user's next job starts a new worker). The service itself reads nothing but root's and the machine's
// files. A user has one worker, kept while the user's connections to the service last (release()), so that a job
// costs no process start.
//
// Each job goes to the worker's standard input as a line of JSON, its result comes back on its standard output as
// a line of JSON of at most maxAnswerSize bytes: the worker runs as the user, who may trace it and make it answer
// anything, so each answer is checked like any peer's words, and a worker that answers garbage is ended.
namespace UserRegistryWorker {

extern const char workerArgument[];
// The most memory a worker may map, its program and libraries included.
constexpr qint64 memoryLimit = 512LL * 1024 * 1024;
// The time a job may take.
constexpr int timeoutMs = 10000;
constexpr qint64 maxAnswerSize = 16 * 1024 * 1024;
// What a worker reads of its job at most.
constexpr qint64 maxJobSize = 64 * 1024 * 1024;

struct Outcome
{
    // None when the worker failed: not started, killed, ended with an error or answered no result.
    std::optional<RegistryJob::Result> result;
    QString failure;
};

// The program that runs the workers: this process's own program, unless set otherwise (a test process that hosts
// the service sets the built service program). Setting it ends the workers that run.
QString program();
void setProgram(const QString& program);

// Does the job in the worker of the account's user (started when it has none) and waits for it.
Outcome run(const UserAccount& account, const RegistryJob& job);
// run() on a thread of the workers' own; done runs on the context's thread with the outcome, unless the context is
// gone by then.
void start(const UserAccount& account,
    const RegistryJob& job,
    QObject* context,
    const std::function<void(const Outcome&)>& done);
// The user's connections are gone: the user's worker ends, after the job it may be doing.
void release(uint userId);

// The worker: reads jobs from standard input, does each and writes its result to standard output, until the input
// ends. Returns the process's exit code.
int serve();

}

}
