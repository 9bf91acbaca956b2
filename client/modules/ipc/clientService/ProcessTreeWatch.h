#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// For whoever waits for the end notice of a process tree that the launcher service started: the notice may never
// come (the service missed the tree's end, or lost its record of it), and nothing else would end the wait. While
// it watches, it asks the service now and then which processes of the tree still run; when the service twice in
// a row knows none (or cannot say), it reports the tree gone, once, and stops. One answer alone is not enough:
// the notice of a tree that has just ended may still be on its way. Main thread only; the questions block until
// the service answers, as every call to it does.
class ProcessTreeWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultInterval { 10000 };

    explicit ProcessTreeWatch(QObject* parent = nullptr);

    void setInterval(std::chrono::milliseconds interval);
    void start(qint64 rootProcessId);
    // Also what the end notice's receiver calls: nothing is reported afterwards.
    void stop();
    bool isWatching() const;

signals:
    // The service knows no process of the tree; answer is what it said.
    void treeGone(const QString& answer);

private:
    void ask();

    QTimer m_timer;
    qint64 m_rootProcessId = 0;
    int m_goneAnswers = 0;
};
