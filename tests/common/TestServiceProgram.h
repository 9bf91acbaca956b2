#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The launcher service program for tests: copies of the built zkservice in the test's folders, runs of it to
// their end, the service it runs, and the peer program that talks to it as the client does. Everything runs
// below the test's own system root (ZK_SYSTEM_ROOT, see tools/testenv.sh), never the machine's.
namespace TestServiceProgram {

struct Run
{
    // -1 when the program did not end normally within a minute.
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// The built service program and the built peer (tests/common/servicePeer.cpp).
QString builtProgram();
QString builtPeer();

// Copies the file to the path (replacing a file there), executable by everybody. The folder it lies in, when it
// has to be made, is made with every folder above it and writable by its owner alone.
bool place(const QString& source, const QString& path);

// Runs the program to its end; prefix (e.g. asUser()) goes before it.
Run run(const QString& program, const QStringList& arguments, const QStringList& prefix = {});

// A run of the peer against a server of the test's own process, which answers from this process's event loop
// while the peer runs.
struct PeerRun
{
    // -1 when the peer did not end within half a minute.
    int exitCode = -1;
    qint64 processId = 0;
    // The replies it printed, one JSON object a line.
    QList<QJsonObject> replies;
};
// Runs the peer program (under the prefix, if any) with the server name and the text, reading the number of
// replies, without its check of the server (the test's server is no installed service).
PeerRun runPeer(
    const QString& peer, const QString& serverName, const QString& text, int replies, const QStringList& prefix = {});

// The process that owns the service mutex: the running service; 0 when none runs.
qint64 runningProcessId();
// Kills the running service at once, as a crash would; the caller waits for runningProcessId() to become 0.
void killRunning();
// The processes besides the running service that run the program file at the path: the children of a service that
// share its memory until they end, also those of a service that was killed.
QList<qint64> otherProcessesOf(const QString& program);

// The unprivileged test users (tools/install-deps.sh makes them): the second one for tests of what one user can
// do to another, the third for what two users can do to a third.
extern const char testUser[];
extern const char secondTestUser[];
extern const char thirdTestUser[];

// The command prefix that runs a program as the unprivileged test user (by default "zktest"); empty when that is
// not possible here (not root, no setpriv, no such user).
QStringList asUser(const char* account = testUser);
// The user id of the test user; -1 when there is no such user.
qint64 testUserId(const char* account = testUser);
// The second test user's prefix and id.
QStringList asSecondUser();
qint64 secondTestUserId();

}
