#pragma once

#include <QString>
#include <QtGlobal>

// Files the benchmarks measure on.
namespace BenchFiles {

// Writes a file of the size with random content (nothing a disk or a transfer could compress); false when
// it could not be written whole.
bool writeRandomFile(const QString& path, qint64 size);

}
