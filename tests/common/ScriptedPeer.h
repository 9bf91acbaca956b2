#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// Drives the scriptPeer program (tests/common/scriptPeer.cpp): a client of a local JSON-RPC server in a process
// of its own, usually of another user, that the test tells what to send and which connections to hold.
class ScriptedPeer
{
public:
    // The built scriptPeer program.
    static QString builtProgram();
    // The text of a request with the id, method and params, as call() sends it.
    static QString requestText(int id, const QString& method, const QJsonValue& params);

    ScriptedPeer() = default;
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // Starts the program (under the prefix, e.g. TestServiceProgram::asUser()) for the server; false when it
    // did not come up.
    bool start(const QString& program, const QString& server, const QStringList& prefix = {});
    // Ends the program.
    void stop();

    // Sends the text on the main connection.
    void send(const QString& text);
    // Sends a request with the id, method and params on the main connection.
    void call(int id, const QString& method, const QJsonValue& params);
    // Opens that many more connections; the numbers the server admitted and refused, or -1 each when no verdict
    // came in time. Runs the event loop meanwhile.
    QPair<int, int> hold(int count);
    // Opens that many more connections without waiting for the server's verdicts.
    void startHolding(int count);
    // The verdicts on the connections opened so far that came and were not taken yet, one (admitted, refused) pair
    // for each hold, in order; reads what came, without waiting.
    QList<QPair<int, int>> verdicts();
    // Opens that many more connections one after the other, each admitted, given the text and closed at once;
    // burstDone() tells when the last one is closed.
    void startBurst(int count, const QString& text);
    bool burstDone();
    // startBurst() and the wait for its last connection to close, while the event loop runs; false when that did
    // not happen in time. Taken as soon as the program tells, so that it can time a connection.
    bool burst(int count, const QString& text, int timeoutMs = 150000);

    // Every text received on the main connection so far, in order (reads what came, without waiting).
    const QList<QJsonObject>& texts();
    // The answer to the request with that id, waiting for it while the event loop runs; empty when none came.
    QJsonObject reply(int id, int timeoutMs = 30000);
    // The notifications received so far whose first parameter is the value.
    QList<QJsonObject> notificationsAbout(qint64 firstParameter);

private:
    // A line "held <admitted> refused <refused>" as its two numbers.
    static QPair<int, int> verdictOf(const QByteArray& line);
    void readLines();
    // Waits until done() holds, reading the program's lines as they come; false when the time ran out or the
    // program ended first.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);

    QProcess m_process;
    QList<QJsonObject> m_texts;
    QList<QByteArray> m_verdicts;
    int m_burstsDone = 0;
    int m_burstsStarted = 0;
};
