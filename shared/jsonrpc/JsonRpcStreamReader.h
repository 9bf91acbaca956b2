#pragma once

#include <QByteArray>
#include <QList>

// Splits a byte stream of JSON texts written back to back, with no delimiter or length prefix between them, into
// the single texts. The peers (Qt programs and the games' plain POSIX library alike) write each message as one
// JSON object and nothing else, so the reader finds where a text ends by following its brackets, skipping those
// inside strings (and escaped quotes inside strings). A bare value (a string, a number, true, false, null) is a
// text of its own too, so that it can be answered as the invalid request it is: a string ends at its closing
// quote, a literal with its last letter, and a number at the first character that cannot continue it or at the
// end of the bytes received so far (a number split between two arrivals is two texts, both no request). Bytes may
// arrive split anywhere, also inside a multi-byte character or an escape. The JSON inside a text is not validated here;
// the caller parses each text. A text whose brackets can never balance is found at the bracket that closes the wrong
// kind; one that merely never ends is for the caller to bound in time (pendingBytes).
class JsonRpcStreamReader
{
public:
    enum Status {
        Ok,
        // The stream holds something that cannot start a JSON value: it cannot be resynchronised.
        Garbage,
        // One text grew past the size limit before it ended.
        TooLarge,
        // A bracket closes one of the other kind ("[{]"): that text can never end, and where the next one would
        // begin is unknown.
        Unbalanced,
    };

    explicit JsonRpcStreamReader(qint64 maximumMessageSize = defaultMaximumMessageSize);

    // 4 MiB: far more than any request or answer of the system needs, little enough to keep a misbehaving peer
    // from making the process buffer without bound.
    static constexpr qint64 defaultMaximumMessageSize = 4 * 1024 * 1024;

    void setMaximumMessageSize(qint64 bytes) { m_maximumSize = bytes; }
    qint64 maximumMessageSize() const { return m_maximumSize; }

    // Appends received bytes and returns the texts completed by them, in stream order. Once the status is not
    // Ok the reader takes nothing further.
    QList<QByteArray> feed(const QByteArray& bytes);

    Status status() const { return m_status; }
    // Bytes received that do not yet form a whole text.
    qint64 pendingBytes() const { return m_buffer.size() - m_start; }

    // The index of the first '"' or '\' of data at or after from, or size when there is none: where the body of a
    // JSON string ends or has an escape. Most bytes of a large message lie in its strings, and every one of them
    // passes through here on the thread that reads every connection, so it looks at eight bytes at a time.
    static int nextQuoteOrEscape(const char* data, int from, int size);

private:
    QByteArray m_buffer;
    int m_start = 0;
    int m_scan = 0;
    // The brackets that close the open ones, innermost last; empty between texts.
    QByteArray m_closers;
    // The bare value being read, if any.
    enum class Scalar { None, String, Number, Literal };
    Scalar m_scalar = Scalar::None;
    const char* m_literal = nullptr;
    bool m_inString = false;
    bool m_escape = false;
    qint64 m_maximumSize;
    Status m_status = Ok;
};
