#pragma once

#include <QMap>
#include <QString>

// One process of a game's process tree as the launcher service reported it.
struct TrackedProcess
{
    qint64 processId = 0;
    // Read when the process was first reported (0 when it had ended by then): with the id, it names the process,
    // which the id alone stops doing once the process has ended and another one got its id.
    quint64 startTime = 0;
    // The image name; for the root at first the program's file name, empty when only its end was reported.
    QString processName;
    bool terminated = false;
    // From the end notice; 0 before.
    int exitCode = 0;
};

// By process id, ascending.
using TrackedProcesses = QMap<qint64, TrackedProcess>;
