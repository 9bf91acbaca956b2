#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

// Files the benchmarks measure on.
namespace BenchFiles {

// Writes a file of the size with random content (nothing a disk or a transfer could compress); false when
// it could not be written whole.
bool writeRandomFile(const QString& path, qint64 size);

// Writes out what earlier steps left to write, so that no side's time pays for another's writes.
void settleDisk();

// Empties the folder, then copies each source file to its path (relative to the folder) in it; false when a copy
// failed.
bool copyIntoFreshFolder(const QString& folder, const QList<QPair<QString, QString>>& sourcesAndPaths);

}
