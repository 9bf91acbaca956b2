/*
 * Attaches strace, as a child process, to the test's own process and turns its output file into a
 * list of calls. start() comes first and returns true only once a mark made here has shown up in
 * the trace file. The test then does its work, with marks between the steps, and stop() ends
 * strace and parses that same file. indexOfMark() finds a mark in the list, so that the positions
 * of calls can be compared with it.
 */
#include "tests/common/SyscallTrace.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// No such file is needed: strace records an access check that fails just as well.
const QString markPrefix = QStringLiteral("/zk-syscall-trace-mark-");
constexpr int attachTimeoutMilliseconds = 30000;

}

QStringList SyscallTrace::Call::descriptorPaths() const
{
    QStringList paths;
    // Digits must stand before the bracket: 12</tmp/x> gives /tmp/x, while AT_FDCWD</tmp> gives
    // nothing.
    static const QRegularExpression descriptor(QStringLiteral("\\b\\d+<([^>]*)>"));
    auto it = descriptor.globalMatch(arguments);
    while (it.hasNext())
        paths << it.next().captured(1);
    return paths;
}

SyscallTrace::SyscallTrace(const QStringList& calls)
    : m_calls(calls)
{
}

SyscallTrace::~SyscallTrace()
{
    // Lets strace end on SIGTERM before QProcess's destructor would kill it.
    if (m_strace.state() != QProcess::NotRunning)
        stop();
}

QString SyscallTrace::why() const
{
    return m_why;
}

bool SyscallTrace::start()
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty() || !m_folder.isValid()) {
        m_why = QStringLiteral("strace (Debian's strace package) is needed to see the order of system calls");
        return false;
    }
    // The marks are access checks, so these calls are traced whatever the test asked for.
    const QStringList traced
        = m_calls + QStringList { QStringLiteral("faccessat"), QStringLiteral("faccessat2"), QStringLiteral("access") };
    // -y prints the paths that descriptorPaths() picks out, and -o keeps the records out of
    // stderr, which is read below for the reason of a failure.
    m_strace.start(strace,
        { QStringLiteral("-f"),
            QStringLiteral("-y"),
            QStringLiteral("-qq"),
            QStringLiteral("-s"),
            QStringLiteral("256"),
            QStringLiteral("-e"),
            QStringLiteral("trace=") + traced.join(QLatin1Char(',')),
            QStringLiteral("-o"),
            m_folder.filePath(QStringLiteral("trace")),
            QStringLiteral("-p"),
            QString::number(QCoreApplication::applicationPid()) });
    if (!m_strace.waitForStarted()) {
        m_why = QStringLiteral("strace could not start: %1").arg(m_strace.errorString());
        return false;
    }
    // Attached once this process is traced: its marks show in the trace.
    QElapsedTimer waited;
    waited.start();
    int attempt = 0;
    while (waited.elapsed() < attachTimeoutMilliseconds && m_strace.state() == QProcess::Running) {
        // A mark made before strace is attached is lost, so every round makes a new one: attach-1,
        // attach-2 and so on.
        const QByteArray label = "attach-" + QByteArray::number(++attempt);
        mark(label);
        QFile trace(m_folder.filePath(QStringLiteral("trace")));
        // strace takes every thread of the process before it follows any, so the mark means all of them.
        if (trace.open(QIODevice::ReadOnly) && trace.readAll().contains(label))
            return true;
        QTest::qWait(20);
    }
    // Reached when strace ended early or no mark showed within the time limit.
    m_why = QStringLiteral("strace may not trace this process: %1")
                .arg(QString::fromLocal8Bit(m_strace.readAllStandardError()).trimmed());
    stop();
    return false;
}

void SyscallTrace::mark(const QByteArray& label)
{
    ::faccessat(AT_FDCWD, QFile::encodeName(markPrefix + QString::fromLatin1(label)).constData(), F_OK, 0);
}

QList<SyscallTrace::Call> SyscallTrace::stop()
{
    QList<Call> calls;
    if (m_strace.state() != QProcess::NotRunning) {
        // strace detaches from the traced process on SIGTERM and writes out what it has.
        m_strace.terminate();
        // The file is complete only once strace has exited.
        m_strace.waitForFinished(attachTimeoutMilliseconds);
    }
    QFile trace(m_folder.filePath(QStringLiteral("trace")));
    if (!trace.open(QIODevice::ReadOnly))
        return calls;
    // "<pid> name(arguments ... = result", or a call split in two around another thread's:
    // "<pid> name(arguments <unfinished ...>" and "<pid> <... name resumed>...". The start counts.
    static const QRegularExpression line(QStringLiteral("^(?:\\d+\\s+)?([a-z0-9_]+)\\((.*)$"));
    for (const QByteArray& text : trace.readAll().split('\n')) {
        // "123 fsync(5</tmp/x>) = 0" gives the name fsync and the arguments "5</tmp/x>) = 0",
        // result included.
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
        if (match.hasMatch())
            calls << Call { match.captured(1), match.captured(2) };
    }
    return calls;
}

int SyscallTrace::indexOfMark(const QList<Call>& calls, const QByteArray& label)
{
    const QString name = markPrefix + QString::fromLatin1(label);
    for (int index = 0; index < calls.size(); ++index) {
        // The quotes on both sides make the match exact: the label "a" does not find the mark
        // "ab".
        if (calls.at(index).name.contains(QLatin1String("access"))
            && calls.at(index).arguments.contains(QLatin1Char('"') + name + QLatin1Char('"')))
            return index;
    }
    return -1;
}
