/*
 * Fills and places the files that benchmarks work on, and pushes pending writes out to disk.
 */
#include "bench/common/BenchFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

#include <unistd.h>

namespace BenchFiles {

bool writeRandomFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    // The chunk is refilled each round, so the content does not repeat every 1 MiB; 2.5 MiB takes
    // two full writes and a half one.
    for (qint64 written = 0; written < size;) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        const qint64 count = std::min<qint64>(chunk.size(), size - written);
        if (file.write(chunk.constData(), count) != count)
            return false;
        written += count;
    }
    return file.flush();
}

void settleDisk()
{
    ::sync();
}

bool copyIntoFreshFolder(const QString& folder, const QList<QPair<QString, QString>>& sourcesAndPaths)
{
    QDir(folder).removeRecursively();
    for (const auto& [source, path] : sourcesAndPaths) {
        const QString target = QDir(folder).filePath(path);
        // QFile::copy neither creates parent folders nor overwrites a file, so a path listed twice
        // fails; the copies made before it stay.
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(source, target))
            return false;
    }
    return true;
}

}
