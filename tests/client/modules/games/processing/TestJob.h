#pragma once

// A job of the processing queue that writes every call it gets into a journal, answers as a test tells it,
// and can do what real jobs do from inside those calls: complete, or hand itself to the queue again.

#include "client/modules/games/processing/IProcessable.h"
#include "client/modules/games/processing/IProcessingModule.h"

#include <QSet>
#include <QStringList>

class TestJob : public IProcessable
{
    Q_OBJECT
public:
    TestJob(const QString& name, QStringList* journal, QObject* parent = nullptr)
        : IProcessable(parent)
        , m_name(name)
        , m_journal(journal)
    {
        setObjectName(name);
    }

    // What the job does besides answering yes, by keyword: "refusesWait", "refusesPause", "refusesAbort"
    // answer no; "finishesInStart", "failsInStart", "failsInPause", "finishesInEnqueued" complete from inside
    // that call; "enqueuesItself" hands itself to the queue from inside enqueued().
    QSet<QString> behaviour;
    IProcessingModule* queue = nullptr;

    bool enqueued() override
    {
        note("enqueued");
        if (behaviour.contains("finishesInEnqueued"))
            emit processingFinished();
        if (behaviour.contains("enqueuesItself") && queue)
            queue->enqueue(this);
        return !behaviour.contains("refusesWait");
    }
    void start() override
    {
        note("start");
        completeIf("finishesInStart", "failsInStart");
    }
    void resume() override
    {
        note("resume");
        completeIf("finishesInStart", "failsInStart");
    }
    bool pause() override
    {
        note("pause");
        if (behaviour.contains("refusesPause"))
            return false;
        completeIf(QString(), "failsInPause");
        return true;
    }
    bool abort() override
    {
        note("abort");
        return !behaviour.contains("refusesAbort");
    }

private:
    void note(const QString& call) { m_journal->append(m_name + "." + call); }
    void completeIf(const QString& finishing, const QString& failing)
    {
        if (!finishing.isEmpty() && behaviour.contains(finishing))
            emit processingFinished();
        else if (behaviour.contains(failing))
            emit processingFailed();
    }

    QString m_name;
    QStringList* m_journal;
};
