#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The mutexholder program (tests/shared/platform/mutexholder.cpp) in a process of its own, for a test that needs
// another process to hold, wait for or squat on a named mutex. The test drives it line by line: the holder's first
// line tells how opening went, and it answers each request with a line.
class MutexHolder
{
public:
    explicit MutexHolder(const QString& program);
    // Kills the holder when it still runs: its mutex must not outlive it in any case.
    ~MutexHolder();

    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

    // Starts "mutexholder <key> <mode>", optionally as the unprivileged account (see UnprivilegedUser).
    bool start(const QString& key, const QString& mode, bool asUnprivilegedUser = false);
    bool startWith(const QStringList& arguments, bool asUnprivilegedUser = false);

    // The next line the holder prints; empty when it ended or stayed silent for long.
    QString readLine();
    QString request(const QByteArray& command);

    void kill();
    // Asks the holder to end, and kills it when it does not.
    void quit();

private:
    QString m_program;
    QProcess m_process;
};
