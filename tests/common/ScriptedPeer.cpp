/*
 * Speaks a line protocol with a child process: commands such as send, hold and burst go to its
 * standard input, and the lines it prints come back through readLines(), which sorts them into
 * received texts, hold verdicts and a count of finished bursts. start() must succeed before
 * anything is sent. The waiting methods read the program's lines while the event loop runs, so
 * that other work in the test's process goes on meanwhile.
 */
#include "tests/common/ScriptedPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>

namespace {

constexpr int startTimeoutMs = 10000;
constexpr int holdTimeoutMs = 150000;
constexpr int eventTurnMs = 10;

}

QString ScriptedPeer::builtProgram()
{
    return qEnvironmentVariable("ZK_TEST_BINARY_DIR") + QStringLiteral("/tests/bin/common/scriptPeer");
}

ScriptedPeer::~ScriptedPeer()
{
    stop();
}

bool ScriptedPeer::start(const QString& program, const QString& server, const QStringList& prefix)
{
    // With a prefix, its first word is the program that gets started, and the peer's path and
    // server follow the prefix's own arguments.
    if (prefix.isEmpty())
        m_process.start(program, { server });
    else
        m_process.start(prefix.first(), prefix.mid(1) + QStringList { program, server });
    if (!m_process.waitForStarted(startTimeoutMs))
        return false;
    // The wait also ends when the program exits, so a failed start is not waited out; the first
    // line must be "ready".
    return QTest::qWaitFor(
               [this] { return m_process.canReadLine() || m_process.state() != QProcess::Running; }, startTimeoutMs)
        && m_process.readLine().trimmed() == "ready";
}

void ScriptedPeer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("quit\n");
    if (!m_process.waitForFinished(startTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(startTimeoutMs);
    }
}

void ScriptedPeer::send(const QString& text)
{
    // A line break ends the command, so the text must not hold one; the compact JSON of
    // requestText() has none.
    m_process.write("send " + text.toUtf8() + '\n');
}

QString ScriptedPeer::requestText(int id, const QString& method, const QJsonValue& params)
{
    const QJsonObject request { { "jsonrpc", "2.0" }, { "id", id }, { "method", method }, { "params", params } };
    return QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
}

void ScriptedPeer::call(int id, const QString& method, const QJsonValue& params)
{
    send(requestText(id, method, params));
}

void ScriptedPeer::startHolding(int count)
{
    m_process.write("hold " + QByteArray::number(count) + '\n');
}

void ScriptedPeer::startBurst(int count, const QString& text)
{
    ++m_burstsStarted;
    m_process.write("burst " + QByteArray::number(count) + ' ' + text.toUtf8() + '\n');
}

bool ScriptedPeer::burstDone()
{
    texts();
    // Bursts are compared as totals: with two started and one reported done, this is still false.
    return m_burstsDone == m_burstsStarted;
}

bool ScriptedPeer::burst(int count, const QString& text, int timeoutMs)
{
    startBurst(count, text);
    return waitUntil([this] { return burstDone(); }, timeoutMs);
}

QPair<int, int> ScriptedPeer::hold(int count)
{
    startHolding(count);
    if (!QTest::qWaitFor(
            [this] {
                readLines();
                return !m_verdicts.isEmpty();
            },
            holdTimeoutMs))
        return { -1, -1 };
    // The oldest verdict is taken, so one left over from startHolding() would be returned before
    // this call's own.
    return verdictOf(m_verdicts.takeFirst());
}

QList<QPair<int, int>> ScriptedPeer::verdicts()
{
    texts();
    QList<QPair<int, int>> taken;
    for (const QByteArray& line : qAsConst(m_verdicts))
        taken.append(verdictOf(line));
    m_verdicts.clear();
    return taken;
}

QPair<int, int> ScriptedPeer::verdictOf(const QByteArray& line)
{
    const QList<QByteArray> words = line.split(' ');
    // "held 5 refused 3" splits into four words, and those at 1 and 3 give (5, 3); a missing
    // number counts as 0.
    return { words.value(1).toInt(), words.value(3).toInt() };
}

void ScriptedPeer::readLines()
{
    // Only whole lines are taken; a part of one stays in the process's buffer until the rest
    // arrives.
    while (m_process.canReadLine()) {
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("text "))
            m_texts.append(QJsonDocument::fromJson(line.mid(5)).object());
        else if (line.startsWith("held "))
            m_verdicts.append(line);
        else if (line.startsWith("burst "))
            ++m_burstsDone;
    }
}

const QList<QJsonObject>& ScriptedPeer::texts()
{
    // What the program wrote may still wait in the pipe when the event loop did not run since.
    while (m_process.waitForReadyRead(0)) { }
    readLines();
    return m_texts;
}

QJsonObject ScriptedPeer::reply(int id, int timeoutMs)
{
    QJsonObject answer;
    waitUntil(
        [&] {
            // Texts are kept after a match, so answers can be asked for in another order than that
            // of their arrival.
            for (const QJsonObject& text : texts()) {
                if (text.value(QStringLiteral("id")) == QJsonValue(id)) {
                    answer = text;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return answer;
}

bool ScriptedPeer::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (done())
            return true;
        // Checked after done(), so that even a zero timeout tests the condition once; a program
        // that has ended is not waited for.
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return false;
        // Woken by the peer's line at once, and what it tells taken before this process's other events run (the
        // benchmark times these answers, and its attackers' work is no part of them).
        m_process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), eventTurnMs)));
        if (done())
            return true;
        QCoreApplication::processEvents();
    }
}

QList<QJsonObject> ScriptedPeer::notificationsAbout(qint64 firstParameter)
{
    QList<QJsonObject> found;
    for (const QJsonObject& text : texts()) {
        // In JSON-RPC a message without an id is a notification; answers carry one.
        if (!text.contains(QStringLiteral("id"))
            && text.value(QStringLiteral("params")).toArray().first().toVariant().toLongLong() == firstParameter)
            found.append(text);
    }
    return found;
}
