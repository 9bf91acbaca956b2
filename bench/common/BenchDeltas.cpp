/*
 * Makes changed builds of a file, lays old files out as a game folder and runs an outside decoder
 * over the deltas. The decoder is started through xargs, once for each delta.
 */
#include "bench/common/BenchDeltas.h"

#include "bench/common/BenchFiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace BenchDeltas {

QByteArray nextBuild(const QByteArray& old, quint32 seed)
{
    QRandomGenerator generator(seed);
    // The first eighth moves to the end: of 1600 bytes, the first 200 follow the other 1400, and
    // 100 random ones are appended below.
    QByteArray next = old.mid(old.size() / 8) + old.left(old.size() / 8);
    for (int change = 0; change < 64; ++change)
        next[int(generator.bounded(next.size()))] = char(generator.generate());
    QByteArray appended(old.size() / 16, Qt::Uninitialized);
    for (char& byte : appended)
        byte = char(generator.generate());
    return next + appended;
}

bool prepareGame(const QString& game, const QList<Delta>& deltas)
{
    QList<QPair<QString, QString>> files;
    for (const Delta& delta : deltas)
        files.append({ delta.oldFile, delta.path });
    return BenchFiles::copyIntoFreshFolder(game, files);
}

BenchRun applyWithProgram(
    const QString& program, const QString& outputs, const QList<Delta>& deltas, int parallel, bool checked)
{
    QDir(outputs).removeRecursively();
    QDir().mkpath(outputs);
    QByteArray arguments;
    // NUL ends each name, so spaces in a path cannot split it; three names per delta match the -n
    // 3 below.
    for (int index = 0; index < deltas.size(); ++index)
        arguments += QFile::encodeName(deltas.at(index).oldFile) + '\0' + QFile::encodeName(deltas.at(index).deltaFile)
            + '\0' + QFile::encodeName(outputs + QStringLiteral("/%1").arg(index)) + '\0';
    BenchFiles::settleDisk();
    QStringList command { "-0", "-P", QString::number(parallel), "-n", "3" };
    // The sh after the script becomes $0, so the names arrive as $1 to $3; a failed decode skips
    // hash and sync.
    if (checked)
        command << "sh"
                << "-c" << program + " -d -f -s \"$1\" \"$2\" \"$3\" && sha1sum \"$3\" >/dev/null && sync \"$3\""
                << "sh";
    else
        command << program << "-d"
                << "-f"
                << "-s";
    return BenchRun::ofProgram(QStringLiteral("xargs"), command, arguments);
}

}
