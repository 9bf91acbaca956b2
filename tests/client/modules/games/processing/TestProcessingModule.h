#pragma once

// A small processing queue behind IProcessingModule that only records what it is asked, for tests of the
// queue's callers; the queue itself is tested on its own.

#include "client/modules/games/processing/IProcessingModule.h"

#include <QList>
#include <QStringList>

class TestProcessingModule : public IProcessingModule
{
    Q_OBJECT
public:
    using IProcessingModule::IProcessingModule;

    void enqueue(IProcessable* job) override { record("enqueue", job); }
    bool start(IProcessable* job) override { return record("start", job); }
    bool abort(IProcessable* job) override { return record("abort", job); }
    bool pauseAll() override { return record("pauseAll"); }
    bool pause(IProcessable* job) override { return record("pause", job); }
    void resumeAll() override { record("resumeAll"); }
    bool resume(IProcessable* job) override { return record("resume", job); }
    void clear() override { record("clear"); }
    void setHeld(bool held) override
    {
        m_held = held;
        record(held ? "setHeld(true)" : "setHeld(false)");
    }
    bool isHeld() const override { return m_held; }

    // The operations asked for, by name.
    QStringList calls;
    // The jobs they were asked for, in the same order; null for those without one.
    QList<const IProcessable*> jobs;
    // When set, every call is also appended here as "queue.<call>".
    QStringList* journal = nullptr;

private:
    bool record(const QString& call, const IProcessable* job = nullptr)
    {
        calls << call;
        jobs << job;
        if (journal)
            journal->append("queue." + call);
        return true;
    }

    bool m_held = false;
};
