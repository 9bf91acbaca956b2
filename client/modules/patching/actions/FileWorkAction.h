#pragma once

#include "client/modules/patching/actions/PatchEntryAction.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

namespace Modules::Patching {

// A patch entry action whose file work runs on the global thread pool, off the main thread. The work gets the
// entry's path only after the path has been resolved and confined to the base folder on that thread, right
// before it touches anything; it reports back to the main thread, where the action logs and signals its end.
class FileWorkAction : public PatchEntryAction
{
    Q_OBJECT
public:
    // What the work came to, logged on the main thread at its level.
    struct Outcome
    {
        bool completed = false;
        int logLevel = 0;
        QString logText;
    };
    // Runs on a pool thread with the confined absolute path; touches nothing but the file system.
    using Work = std::function<Outcome(const QString& path)>;
    // The work for one entry as it runs on a pool thread: the path is resolved and confined below the root first.
    struct Job
    {
        QString root;
        QString relative;
        Work work;
        // See leavesLinks() and workThroughLinks().
        bool leavesLinks = false;
        Work workThroughLinks;

        Outcome run() const;
    };

    explicit FileWorkAction(QObject* parent = nullptr);
    ~FileWorkAction() override;

    void execute() override;
    // A work that only reads (see readsOnly()) may run ahead of the turn; the turn then reports what it found.
    bool canPrepareAhead() const override;
    void prepareAhead() override;

    // The action's work is done for it elsewhere, ahead of its turn (its executor checks many entries in one job):
    // called before the action runs or works ahead, it then starts none of its own, and takeOutcome() brings what
    // that work found, which the action reports in its turn as it would its own work done ahead.
    void awaitOutcome();
    void takeOutcome(const Outcome& outcome);

protected:
    // The work for the entry as it is now; everything it needs is captured by value.
    virtual Work work() const = 0;
    // Whether a symbolic link at the entry's path or on the way to it ends the work with nothing done, rather than
    // failing it: nothing is ever done through a link.
    virtual bool leavesLinks() const;
    // The work when a symbolic link of the player's stands at the entry's path or on the way to it (a folder or
    // file of the game moved to another disk): it gets the path through the link, as the game reads its files, and
    // must only read. A failure without a text of its own is reported as the refusal of the link. None (the
    // default): the entry is refused, or left as leavesLinks() says.
    virtual Work workThroughLinks() const;
    // Whether the work only reads what lies at the entry's path: then it changes nothing another action looks at,
    // and may run before its turn. False by default.
    virtual bool readsOnly() const;

private:
    void startWork();
    void onWorkDone(const Outcome& outcome);
    void onWorkFinished(const Outcome& outcome);

    QFuture<Outcome> m_work;
    // From the start of the work until its outcome is delivered: the future ends before the delivery arrives.
    bool m_working = false;
    // The turn has come: the work's outcome is the action's end.
    bool m_inTurn = false;
    // The outcome of work done ahead, until the turn reports it.
    std::optional<Outcome> m_aheadOutcome;
};

}
