#pragma once

#include <optional>

#include "shared/platform/UserAccount.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

// Starting a program as another user, for a service that runs as root and acts for the users who call it.
//
// The new process runs with the account's user id, primary group and supplementary groups, in a session and
// process group of its own, with standard input and output on /dev/null (or on descriptors the caller hands
// over), standard error on /dev/null, none of this process's other descriptors, an empty signal mask and default signal
// dispositions, and a soft descriptor limit no higher than programs expect (FD_SETSIZE). Its first act gives it a
// descriptor table of its own that holds nothing, into which it takes from this process just what it is handed (and
// the channel it reports on); where the kernel cannot hand descriptors over, it gets a copy of this process's table
// instead and closes what it does not need before anything else. One stuck in the kernel (a working folder or a
// program on a file system that does not answer) holds none of this process's descriptors, also once this process is
// gone. Its working folder is entered after the
// rights are dropped, so a folder the user may not enter fails the start. The program gets its arguments as a list
// (nothing is ever interpreted by a shell) and exactly the environment it is given, less the variables that change how
// programs are loaded (isLoaderVariable): those never pass from one user into a process the service starts. The new
// process stays a child of this one; reap() collects it when it has ended.
//
// A failure of any step up to the program's execution is reported back to the caller with its step and errno
// value, so that "not found" can be told from "not allowed".
//
// A program runs as root for a requester that is not root only when it passes an image check: the process is
// made, executes the program and is held before the program's first instruction; the check then reads the
// program image through that process (the very file the kernel maps, which nobody may open for writing once it
// runs, and whose execution fails while somebody has it open for writing). What replaced the file at its path
// before or after does not matter: the image that is checked is the image that runs, and a failed check ends
// the process before the program ran.
namespace UserProcess {

// Decides whether the program image may run: given it opened for reading (read it from its start) and its path.
using ImageCheck = std::function<bool(int imageDescriptor, const QString& imagePath)>;

struct StartInfo
{
    // The program file; a relative path is taken relative to this process's current folder.
    QString program;
    // A descriptor of this process open on the program file (ExecutableFile): when given, that very file is
    // executed and program is only what the new process is told it runs.
    int programDescriptor = -1;
    QStringList arguments;
    // Entered as the user; empty: this process's current folder.
    QString workingDirectory;
    // The whole environment of the new process, as "NAME=value" entries. Entries without a name are skipped.
    QStringList environment;
    // The check the program's image must pass before it runs; required for a start as root for another user.
    ImageCheck imageCheck;
    // Descriptors of this process that become the new process's standard input and output; -1: /dev/null.
    // This process keeps its own.
    int standardInput = -1;
    int standardOutput = -1;
    // The most memory the new process may map (its address space and its data), in bytes, for the whole run
    // of the program, its loading included; 0: no limit beyond this process's own. The program cannot raise it.
    qint64 memoryLimit = 0;
};

// Where a start failed.
enum class Step {
    None,
    // Before the new process existed (descriptors, fork), or while detaching it.
    Prepare,
    // Taking on the user's ids. Also a start refused before it began: a program to run as root on behalf of
    // another user, or as another user while this process is not root.
    Identity,
    // Entering the working folder.
    WorkingDirectory,
    // Executing the program (not found, not executable, not a valid program).
    Execute,
    // The program's image failed its check (EPERM), or could not be read for it; it never ran.
    ImageCheck,
    // Refused before the new process existed: as many of the requester's earlier starts as may are stuck in the
    // kernel (EAGAIN), or as many of all users' (ENFILE); see SharedMemoryChild::maximumStuckPerUser.
    Stuck,
};

struct Result
{
    qint64 processId = 0;
    Step failedStep = Step::None;
    // The errno value of the failed step.
    int error = 0;

    bool started() const { return failedStep == Step::None; }
};

// Starts the program as the account's user on behalf of the user requesterId. Running a program as root is
// refused unless the requester is root too or the start carries an image check. When this process does not run
// as root it can only start programs as its own user, and keeps its own ids and groups for them.
Result start(const UserAccount& account, uint requesterId, const StartInfo& info);

// A run of a program to its end, fed and read through a connection in place of its standard input and output.
struct Exchange
{
    // How the start went; nothing else holds when it failed.
    Result start;
    // What the program wrote to its standard output, at most the bytes asked for.
    QByteArray output;
    // The program ended by itself within the time, and exitCode holds its exit status, or the negated number
    // of the signal that ended it. False when it was killed: it ran out of time or wrote too much.
    bool ended = false;
    int exitCode = -1;
};

// Starts the program as start() does, writes the input to its standard input (which then reads its end), reads
// what it writes to its standard output (at most maxOutput bytes) and waits for it to end: all within timeoutMs,
// after which (or once it wrote more) it is killed. Returns when the program has ended and was collected. The
// connection is a socket, so a program that stops reading never sends this process SIGPIPE.
Exchange run(const UserAccount& account,
    uint requesterId,
    StartInfo info,
    const QByteArray& input,
    qint64 maxOutput,
    int timeoutMs);

// A program that stays and is asked one question at a time, through a connection in place of its standard input
// and output: a question is a line written to it, its answer the line it writes back. The program is started as
// start() starts it and ends when the conversation does (its input ends; killed when it does not end at once).
// One thread at a time talks to it.
class Conversation
{
public:
    Conversation() = default;
    ~Conversation();
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    Result start(const UserAccount& account, uint requesterId, StartInfo info);
    bool isRunning() const { return m_connection >= 0; }
    // Writes the question (which holds no line end) and reads the answer within timeoutMs, at most maxAnswer
    // bytes. None when the program did not answer so (it ended, ran out of time, wrote too much or more than one
    // line): the conversation has ended then.
    std::optional<QByteArray> ask(const QByteArray& question, qint64 maxAnswer, int timeoutMs);
    void end();

private:
    int m_connection = -1;
    qint64 m_processId = 0;
};

// Whether a variable of that name changes how the dynamic loader or the C library load and behave (LD_PRELOAD,
// LD_LIBRARY_PATH, GCONV_PATH and the rest that the C library drops for programs that change their rights).
bool isLoaderVariable(const QString& name);

// The environment a running process was started with, by name. Empty when the process is gone or is not
// owned by ownerId, so that one user can never read another user's variables through the service.
QMap<QString, QString> environmentOf(qint64 processId, uint ownerId);

// Whether a thread of this process waits for that child itself, as run() does for the program it runs and a
// Conversation for its own. A collector
// of this process's children (a child subreaper collects every child) leaves such a child alone: collected
// elsewhere, its end and status would be lost to the thread that waits for it.
bool isAwaitedByItsStarter(qint64 processId);

// Collects a child started by start() when it has ended, without waiting. True when it had ended; exitCode
// then holds its exit status, or the negated number of the signal that ended it.
bool reap(qint64 processId, int* exitCode = nullptr);

}
