/*
 * Converts messages and answers to and from their bytes on the link. A sender builds a message
 * with progress or close and encodes it; the receiver appends what arrives to a buffer and calls
 * take until it returns false. Byte order is fixed at every read and write, so the machine's own
 * order does not matter.
 */
#include "shared/splashScreen/HostMessage.h"

#include <QtEndian>

namespace SplashScreen {

HostMessage HostMessage::progress(quint32 percent, const QString& text)
{
    HostMessage result;
    result.message = copyDataMessage;
    result.wParam = progressId;
    result.data = percent;
    result.payload.reserve((text.size() + 1) * 2);
    // The terminating NUL travels as a unit of its own: "Hi" becomes the six bytes 48 00 69 00 00
    // 00.
    for (const QChar unit : text + QChar(0)) {
        char bytes[2];
        qToLittleEndian<quint16>(unit.unicode(), bytes);
        result.payload.append(bytes, 2);
    }
    return result;
}

HostMessage HostMessage::close(quint32 wParam)
{
    HostMessage result;
    result.message = closeMessage;
    result.wParam = wParam;
    return result;
}

QByteArray HostMessage::encode() const
{
    QByteArray bytes(headerBytes, Qt::Uninitialized);
    qToLittleEndian<quint32>(message, bytes.data());
    qToLittleEndian<quint32>(wParam, bytes.data() + 4);
    qToLittleEndian<quint32>(data, bytes.data() + 8);
    qToLittleEndian<quint32>(quint32(payload.size()), bytes.data() + 12);
    return bytes + payload;
}

// The buffer changes only when a message is taken. With 30 bytes and an announced length of 10, it
// takes 26 and leaves 4 for the next call.
bool HostMessage::take(QByteArray& buffer, HostMessage& message, bool& malformed)
{
    malformed = false;
    if (buffer.size() < headerBytes)
        return false;
    const quint32 length = qFromLittleEndian<quint32>(buffer.constData() + 12);
    // Checked before waiting for the payload, so an oversized length is reported at once and the
    // sums and int casts below cannot overflow.
    if (length > maximumPayloadBytes) {
        malformed = true;
        return false;
    }
    if (quint32(buffer.size()) < headerBytes + length)
        return false;
    message.message = qFromLittleEndian<quint32>(buffer.constData());
    message.wParam = qFromLittleEndian<quint32>(buffer.constData() + 4);
    message.data = qFromLittleEndian<quint32>(buffer.constData() + 8);
    message.payload = buffer.mid(headerBytes, int(length));
    buffer.remove(0, headerBytes + int(length));
    return true;
}

QString HostMessage::progressText() const
{
    QString text;
    // An odd last byte is ignored: a payload of 5 bytes is read at offsets 0 and 2 only.
    for (int offset = 0; offset + 1 < payload.size(); offset += 2) {
        const quint16 unit = qFromLittleEndian<quint16>(payload.constData() + offset);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

QByteArray HostMessage::encodeAnswer(qint64 result)
{
    QByteArray bytes(answerBytes, Qt::Uninitialized);
    qToLittleEndian<qint64>(result, bytes.data());
    return bytes;
}

// The caller must pass at least answerBytes bytes; the size is not checked here.
qint64 HostMessage::decodeAnswer(const QByteArray& bytes)
{
    return qFromLittleEndian<qint64>(bytes.constData());
}

}
