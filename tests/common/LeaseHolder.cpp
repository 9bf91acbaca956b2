/*
 * Runs a short Perl script through the given user prefix; it opens the file, takes the lease,
 * prints a line and sleeps. hold() judges by that line and by the process state whether the lease
 * stands. The lease lives no longer than the process, so release() only has to end it.
 */
#include "tests/common/LeaseHolder.h"

#include <QFile>
#include <QTest>

namespace {
const char breakTimeFile[] = "/proc/sys/fs/lease-break-time";
const char perl[] = "/usr/bin/perl";
// 1024 takes a lease (F_SETLEASE), 1 a write lease (F_WRLCK); the breaking signal is ignored.
const char holdingScript[] = "$SIG{IO} = 'IGNORE'; open(my $f, '<', $ARGV[0]) or die $!; fcntl($f, 1024, 1) or die "
                             "\"lease: $!\"; $| = 1; print \"held\\n\"; sleep 600;";
constexpr int holdTimeoutMs = 30000;
}

LeaseHolder::~LeaseHolder()
{
    release();
}

int LeaseHolder::breakTimeSeconds()
{
    QFile file(QString::fromLatin1(breakTimeFile));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}

QString LeaseHolder::hold(const QString& file, const QStringList& userPrefix)
{
    if (userPrefix.isEmpty())
        return QStringLiteral("no way to run a program as the user");
    // The prefix { a, b } runs a with the arguments b, perl, -e, the script and the file, which
    // the script sees as $ARGV[0].
    m_holder.setProgram(userPrefix.first());
    m_holder.setArguments(userPrefix.mid(1)
        + QStringList { QString::fromLatin1(perl), QStringLiteral("-e"), QString::fromLatin1(holdingScript), file });
    m_holder.start();
    if (!m_holder.waitForStarted())
        return QStringLiteral("the holder did not start");
    QByteArray said;
    // What was said decides below, whether the wait ended or not.
    (void)QTest::qWaitFor(
        [&] {
            // The output is gathered over the calls because the word may arrive in pieces; a
            // holder that has ended stops the wait early.
            return (said += m_holder.readAllStandardOutput()).contains("held") || m_holder.state() != QProcess::Running;
        },
        holdTimeoutMs);
    // The word alone is not enough: a holder that has ended since no longer has the lease.
    if (m_holder.state() != QProcess::Running || !said.contains("held"))
        return QStringLiteral("no lease: ") + QString::fromLocal8Bit(m_holder.readAllStandardError());
    return QString();
}

void LeaseHolder::release()
{
    if (m_holder.state() == QProcess::NotRunning)
        return;
    m_holder.kill();
    m_holder.waitForFinished();
}
