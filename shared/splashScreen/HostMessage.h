#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace SplashScreen {

// The window messages of the splash host link as they travel between programs: a header of four unsigned 32-bit
// little-endian words (message, wParam, the copied data's dwData, the payload's length in bytes), then the
// payload. The host answers each message with its result, one signed 64-bit little-endian word.
struct HostMessage
{
    // The messages and their ids, as every program of the system sends them.
    static constexpr quint32 copyDataMessage = 0x004A;
    static constexpr quint32 closeMessage = 0x8002;
    static constexpr quint32 progressId = 0x8003;

    static constexpr int headerBytes = 16;
    static constexpr int answerBytes = 8;
    // No progress line comes near it; a peer that announces more is not speaking the link's language.
    static constexpr quint32 maximumPayloadBytes = 64 * 1024;

    quint32 message = 0;
    quint32 wParam = 0;
    quint32 data = 0;
    QByteArray payload;

    // The progress message: the percent as dwData and the text in UTF-16 with its terminating NUL.
    static HostMessage progress(quint32 percent, const QString& text);
    static HostMessage close(quint32 wParam);

    QByteArray encode() const;
    // Takes one whole message from the front of the buffer. False while the buffer holds less than a message;
    // a header that announces too long a payload sets malformed.
    static bool take(QByteArray& buffer, HostMessage& message, bool& malformed);

    bool isProgress() const { return message == copyDataMessage && wParam == progressId && !payload.isEmpty(); }
    // The text of a progress message: UTF-16 up to its terminator, never beyond the payload.
    QString progressText() const;

    static QByteArray encodeAnswer(qint64 result);
    static qint64 decodeAnswer(const QByteArray& bytes);
};

}
