#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A process of a user that holds a write lease (F_SETLEASE) on a file of the user's and ignores the system's
// request to let go: whoever opens the file then waits until the holder ends or the system breaks the lease, up to
// the system's lease break time.
class LeaseHolder
{
public:
    LeaseHolder() = default;
    // Ends the holder, and with it the lease.
    ~LeaseHolder();
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    // The system's lease break time in seconds; 0 when it cannot be read.
    static int breakTimeSeconds();

    // Takes the lease on the file as the user (by the command prefix, e.g. TestServiceProgram::asUser()), running
    // the event loop until it holds; empty when it does, else why not.
    QString hold(const QString& file, const QStringList& userPrefix);
    // Lets go of the lease: the holder ends.
    void release();

private:
    QProcess m_holder;
};
