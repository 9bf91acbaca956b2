#include "shared/utils/HashGenerator.h"

#include "shared/utils/IOExceptions.h"

#include <QFile>

namespace HashGenerator {

namespace {
// Large enough to keep the number of read calls low, small enough never to matter for memory.
constexpr qint64 blockSize = 64 * 1024;

const QString readErrorMessage = QStringLiteral("Error reading switch file.");
}

QByteArray getFileHash(const QString& path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Exceptions::IO::File::Read(readErrorMessage, nullptr, ZK_SITE, file.fileName());

    QCryptographicHash hash(algorithm);
    QByteArray block(static_cast<int>(blockSize), Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(block.data(), blockSize);
        if (count < 0)
            throw Exceptions::IO::File::Read(readErrorMessage, nullptr, ZK_SITE, file.fileName());
        if (count == 0)
            break;
        hash.addData(block.constData(), static_cast<int>(count));
    }
    return hash.result().toHex();
}

QString getFileSha1(const QString& path)
{
    return QString::fromLatin1(getFileHash(path, QCryptographicHash::Sha1));
}

QByteArray getTrimmedFileSha1(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exceptions::IO::File::Read(readErrorMessage, nullptr, ZK_SITE, file.fileName());
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Exceptions::IO::File::Read(readErrorMessage, nullptr, ZK_SITE, file.fileName());
    return getSha1(content.trimmed());
}

QByteArray getSha1(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

}
