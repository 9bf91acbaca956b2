#pragma once

#include "shared/module/ThrowingObject.h"

#include <QObject>
#include <QString>

// One unit of patch work with an asynchronous end: download a file, remove a file, apply a delta, run an
// installer. The end is always signalled, never returned, and may be signalled from inside execute(): the
// executor takes it at once, and starts the next action once execute() has returned. Nothing of the action runs
// after it signals its end. An action reports the details of a failure through exception() before failed().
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

    // Whether the action can do part of its work before its turn: only fetching bytes and checking them, such as a
    // file's content into its partial file, or the content of a file already there. Every decision about the disk
    // (keep a file, replace it, remove what lies at its name) is taken, or checked again, in the turn. The executor
    // lets a few such actions work ahead while the current one runs.
    virtual bool canPrepareAhead() const;
    // Starts that work, or goes on with it after a pause; prepared() tells when the action has gone as far as it
    // can before its turn. Nothing is reported as the action's end: a failure on the way is reported, with its
    // reason, when the action runs in its turn. Afterwards execute() takes over, where the work stands, also when
    // the work ahead is still under way.
    virtual void prepareAhead();
    // Waits until no work of the action creates or puts a file or folder in place on another thread any more (an
    // abort is about to remove the files); work that had not begun yet is done now, on the calling thread.
    virtual void waitForPlacing();
    // The file or folder the action changes, as an absolute path with single "/" separators: two actions with the
    // same path, or where one path lies below the other, touch the same thing. Empty when the action may change
    // anything (a program it runs), which makes it touch everything.
    virtual QString changedPath() const;
    // The free bytes on the volume of the action's folder (-1 when not known) and the unit the volume gives space
    // in: a file takes whole units, however few bytes it holds.
    struct DiskSpace
    {
        qint64 free = -1;
        qint64 allocationUnit = 1;
    };
    // The space the action may still take on the disk of its folder before its end, in whole allocation units (0
    // when none); and the free space there now. Work ahead only starts when the free space holds what every action
    // up to it may still take, so that it never needs more space than running the actions one at a time.
    virtual qint64 diskSpaceNeeded(qint64 allocationUnit) const;
    virtual DiskSpace freeDiskSpace() const;
    // The file the action has put in place by renaming it there; empty when none. Its folder is synced once,
    // with the run's other folders, before the run reports its end.
    QString placedFile() const;

protected:
    void setPlacedFile(const QString& path);
    // The space a file of that many bytes takes: whole allocation units.
    static qint64 inWholeUnits(qint64 bytes, qint64 allocationUnit);

signals:
    // A network action has prepared its download and is about to start it.
    void readyToStart();
    void completed();
    void failed();
    void xdeltaFailed(int xdeltaExitCode, QString patchEntry);
    // Bytes of the action done so far, of the action's total.
    void progress(qlonglong current, qlonglong total);
    // The work ahead of the action's turn has gone as far as it can (or stopped on a failure).
    void prepared();

private:
    QString m_placedFile;
};
