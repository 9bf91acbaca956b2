#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The system calls this process makes, in the order the kernel saw them, recorded by Debian's strace attached to
// the process (all its threads, and those it starts). For tests whose subject is an order on the disk that no
// file shows afterwards: a folder synced before a record is written, nothing renamed after a removal began.
// Descriptors are given with the paths they stand for. A test marks a point of its own with mark(), which shows
// in the trace as an access check of a name that holds the label.
class SyscallTrace
{
public:
    // One call: its name and its arguments as strace prints them ("12</tmp/x>, \"a\", ...").
    struct Call
    {
        QString name;
        QString arguments;
        // The paths of the descriptors among the arguments, in order.
        QStringList descriptorPaths() const;
    };

    // The calls traced (besides the marks): names as strace's -e trace= takes them.
    explicit SyscallTrace(const QStringList& calls);
    ~SyscallTrace();

    // Attaches; false (with why()) when strace is missing or may not trace this process.
    bool start();
    QString why() const;
    static void mark(const QByteArray& label);
    // Detaches and reads what was recorded.
    QList<Call> stop();
    // The index of the mark in the calls, -1 when absent.
    static int indexOfMark(const QList<Call>& calls, const QByteArray& label);

private:
    QStringList m_calls;
    QTemporaryDir m_folder;
    QProcess m_strace;
    QString m_why;
};
