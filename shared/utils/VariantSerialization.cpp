#include "shared/utils/VariantSerialization.h"

namespace VariantSerialization {

static_assert(streamVersion == 17, "stored values are written with stream version 17");

QByteArray toByteArray(const QVariant& value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(streamVersion);
    stream << value;
    return bytes;
}

QVariant fromByteArray(const QByteArray& bytes)
{
    QDataStream stream(bytes);
    stream.setVersion(streamVersion);
    QVariant value;
    stream >> value;
    // A half-read value is no value: the callers would otherwise take a truncated list or text for the stored
    // one.
    if (stream.status() != QDataStream::Ok)
        return QVariant();
    return value;
}

}
