#pragma once

#include <QProcess>
#include <QtGlobal>

#include <functional>
#include <memory>

// Real processes for tests of what names a process: one that waits until it is ended, and one that gets the id
// of a process that has ended, as the kernel hands ids out again.
namespace ReusedProcessId {

// A real process that waits until it is ended.
std::unique_ptr<QProcess> startIdle();

// Ends the process and collects it, so that its id is free for the next process.
void end(QProcess& process);

// Starts a process with the id, when the kernel hands it out next: as root the next id can be asked for, though
// another process of the machine may take it first. Its start time differs from the one given (start times
// count in clock ticks, and a process that ended a moment ago may have started in the same one). Null when it
// could not be had.
std::unique_ptr<QProcess> startWithProcessId(qint64 processId, quint64 otherStartTime);

// The same for a process that start() starts (its id; 0 when it could not): each one that gets another id is
// ended with end(). The process's id, or 0 when it could not be had.
qint64 startWithProcessId(qint64 processId,
    quint64 otherStartTime,
    const std::function<qint64()>& start,
    const std::function<void(qint64)>& end);

}
