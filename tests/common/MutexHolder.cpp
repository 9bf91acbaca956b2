/*
 * Runs the helper program as a child, writes requests to its standard input and reads its answers
 * from standard output. The opening line has to be read before the first request(), or it would be
 * taken for the answer.
 */
#include "tests/common/MutexHolder.h"

#include "tests/common/ChildProcess.h"
#include "tests/common/UnprivilegedUser.h"

#include <QTest>

MutexHolder::MutexHolder(const QString& program)
    : m_program(program)
{
}

MutexHolder::~MutexHolder()
{
    if (m_process.state() != QProcess::NotRunning)
        kill();
}

bool MutexHolder::start(const QString& key, const QString& mode, bool asUnprivilegedUser)
{
    return startWith({ key, mode }, asUnprivilegedUser);
}

bool MutexHolder::startWith(const QStringList& arguments, bool asUnprivilegedUser)
{
    // With a wrapper { w, x } the command is w with the arguments x, the program and its own
    // arguments.
    const QStringList command
        = (asUnprivilegedUser ? UnprivilegedUser::wrapper() : QStringList()) + QStringList { m_program } + arguments;
    m_process.start(command.first(), command.mid(1));
    return m_process.waitForStarted(10000);
}

QString MutexHolder::readLine()
{
    // The end of the process also ends the wait, so that its last output can still be read.
    const bool ready = QTest::qWaitFor(
        [this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, 20000);
    return ready ? QString::fromUtf8(m_process.readLine()).trimmed() : QString();
}

QString MutexHolder::request(const QByteArray& command)
{
    m_process.write(command + '\n');
    return readLine();
}

void MutexHolder::kill()
{
    m_process.kill();
    ChildProcess::waitForEnd(m_process, 10000);
}

void MutexHolder::quit()
{
    m_process.write("quit\n");
    m_process.closeWriteChannel();
    if (!ChildProcess::waitForEnd(m_process, 10000))
        kill();
}
