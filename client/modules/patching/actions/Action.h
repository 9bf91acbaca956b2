#pragma once

#include "shared/module/ThrowingObject.h"

#include <QObject>
#include <QString>

// One unit of patch work with an asynchronous end: download a file, remove a file, apply a delta, run an
// installer. The end is always signalled, never returned, and may be signalled from inside execute(): the
// executor receives it queued. An action reports the details of a failure through exception() before failed().
class Action : public ThrowingObject
{
    Q_OBJECT
public:
    explicit Action(QObject* parent = nullptr);

    // Starts the work, or continues it after a pause.
    virtual void execute() = 0;
    // Stops pausable work at once; the default has nothing to stop.
    virtual void pause();
    // True when the work can stop in its middle; otherwise a pause waits for the action's end.
    virtual bool canPauseImmediately() const;
    // The bytes the action adds to its job's progress.
    virtual qint64 totalBytes() const;

signals:
    // A network action has prepared its download and is about to start it.
    void readyToStart();
    void completed();
    void failed();
    void xdeltaFailed(int xdeltaExitCode, QString patchEntry);
    // Bytes of the action done so far, of the action's total.
    void progress(qlonglong current, qlonglong total);
};
