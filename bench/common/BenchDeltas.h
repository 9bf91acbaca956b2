#pragma once

#include "bench/common/BenchRun.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Builds that differ by deltas, and the delta program alone as the reference for applying them.
namespace BenchDeltas {

// The next build of a file: a part moved, some bytes changed, a new part appended (the same for the same seed).
QByteArray nextBuild(const QByteArray& old, quint32 seed);

struct Delta
{
    QString oldFile;
    QString deltaFile;
    // Where the old file lies in a game's folder.
    QString path;
};

// Empties the game's folder and copies every old file to its path there; false when a copy failed.
bool prepareGame(const QString& game, const QList<Delta>& deltas);

// The program (xdelta3) decoding every delta against its old file, that many at once, each output into the folder
// (emptied first). With checked, each output is then hashed (sha1sum) and synced (sync), in the same shell, as the
// client's updates do it.
BenchRun applyWithProgram(
    const QString& program, const QString& outputs, const QList<Delta>& deltas, int parallel, bool checked);

}
