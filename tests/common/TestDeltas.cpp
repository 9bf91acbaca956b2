/*
 * Makes repeatable test contents and has an external program encode the delta between two of them.
 * The program works on files, so encode() writes both contents to a temporary folder and reads the
 * delta back from there. A failure on the way gives an empty array that is not kept, so the next
 * call tries again.
 */
#include "tests/common/TestDeltas.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace TestDeltas {

namespace {

constexpr int encoderTimeoutMilliseconds = 60000;

bool write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

}

QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int index = 0; index < size; ++index)
        bytes[index] = char(generator.generate() & 0xff);
    return bytes;
}

QByteArray encode(const QString& program, const QByteArray& from, const QByteArray& to)
{
    // Shared by all callers without a lock, so encode() is for one thread at a time.
    static QHash<QByteArray, QByteArray> encoded;
    // The program is part of the key, so two encoders do not share results.
    const QByteArray key
        = QCryptographicHash::hash(program.toUtf8() + '\0' + from + '\0' + to, QCryptographicHash::Sha1);
    const auto known = encoded.constFind(key);
    if (known != encoded.cend())
        return *known;
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("from"));
    const QString target = folder.filePath(QStringLiteral("to"));
    const QString delta = folder.filePath(QStringLiteral("delta"));
    if (!folder.isValid() || !write(source, from) || !write(target, to))
        return QByteArray();
    QProcess encoder;
    encoder.start(program, { QStringLiteral("-e"), QStringLiteral("-s"), source, target, delta });
    // A program that never started ends here too, as waitForFinished() then returns false.
    if (!encoder.waitForFinished(encoderTimeoutMilliseconds) || encoder.exitStatus() != QProcess::NormalExit
        || encoder.exitCode() != 0)
        return QByteArray();
    QFile file(delta);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray bytes = file.readAll();
    encoded.insert(key, bytes);
    return bytes;
}

}
