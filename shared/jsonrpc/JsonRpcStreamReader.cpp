#include "shared/jsonrpc/JsonRpcStreamReader.h"

#include <QtGlobal>

#include <cstring>

namespace {

bool isJsonWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

char closerOf(char opener)
{
    return opener == '{' ? '}' : ']';
}

bool continuesNumber(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The JSON literal that begins with the character; null when none does.
const char* literalStartingWith(char c)
{
    switch (c) {
    case 't':
        return "true";
    case 'f':
        return "false";
    case 'n':
        return "null";
    default:
        return nullptr;
    }
}

}

JsonRpcStreamReader::JsonRpcStreamReader(qint64 maximumMessageSize)
    : m_maximumSize(maximumMessageSize)
{
}

int JsonRpcStreamReader::nextQuoteOrEscape(const char* data, int from, int size)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highBits = 0x8080808080808080ULL;
    constexpr quint64 quotes = ones * quint64('"');
    constexpr quint64 escapes = ones * quint64('\\');
    // A byte equal to the one looked for is a zero byte of the word xor'ed with it; (x - ones) & ~x & highBits is
    // not zero exactly when x has a zero byte.
    const auto hasZeroByte = [](quint64 x) { return ((x - ones) & ~x & highBits) != 0; };
    int index = from;
    for (; index + 8 <= size; index += 8) {
        quint64 word;
        std::memcpy(&word, data + index, sizeof word);
        if (hasZeroByte(word ^ quotes) || hasZeroByte(word ^ escapes))
            break;
    }
    while (index < size && data[index] != '"' && data[index] != '\\')
        ++index;
    return qMin(index, size);
}

QList<QByteArray> JsonRpcStreamReader::feed(const QByteArray& bytes)
{
    QList<QByteArray> texts;
    if (m_status != Ok)
        return texts;
    m_buffer.append(bytes);

    const char* data = m_buffer.constData();
    const int size = m_buffer.size();
    const auto endText = [&](int end) {
        texts.append(m_buffer.mid(m_start, end - m_start));
        m_start = end;
        m_scalar = Scalar::None;
    };
    while (m_scan < size) {
        if (m_inString && !m_escape) {
            const int special = nextQuoteOrEscape(data, m_scan, size);
            if (special > m_scan) {
                m_scan = special;
                if (m_scan - m_start > m_maximumSize) {
                    m_status = TooLarge;
                    break;
                }
                continue;
            }
        }
        const char c = data[m_scan];
        if (m_scalar == Scalar::Number && !continuesNumber(c)) {
            endText(m_scan);
            continue;
        }
        if (m_closers.isEmpty() && m_scalar == Scalar::None) {
            // Between texts only white space may stand; the next text must open a JSON value.
            if (isJsonWhitespace(c)) {
                ++m_scan;
                m_start = m_scan;
                continue;
            }
            m_start = m_scan;
            ++m_scan;
            if (c == '{' || c == '[') {
                m_closers.append(closerOf(c));
            } else if (c == '"') {
                m_scalar = Scalar::String;
                m_inString = true;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                m_scalar = Scalar::Number;
            } else if (const char* literal = literalStartingWith(c)) {
                m_scalar = Scalar::Literal;
                m_literal = literal;
            } else {
                m_status = Garbage;
                break;
            }
            continue;
        }
        ++m_scan;
        if (m_scan - m_start > m_maximumSize) {
            m_status = TooLarge;
            break;
        }
        if (m_scalar == Scalar::Literal) {
            if (c != m_literal[m_scan - 1 - m_start]) {
                m_status = Garbage;
                break;
            }
            if (m_scan - m_start == int(qstrlen(m_literal)))
                endText(m_scan);
            continue;
        }
        if (m_inString) {
            if (m_escape)
                m_escape = false;
            else if (c == '\\')
                m_escape = true;
            else if (c == '"')
                m_inString = false;
            if (!m_inString && m_scalar == Scalar::String)
                endText(m_scan);
            continue;
        }
        if (m_scalar == Scalar::Number)
            continue;
        if (c == '"') {
            m_inString = true;
        } else if (c == '{' || c == '[') {
            m_closers.append(closerOf(c));
        } else if (c == '}' || c == ']') {
            if (c != m_closers.back()) {
                m_status = Unbalanced;
                break;
            }
            m_closers.chop(1);
            if (m_closers.isEmpty()) {
                texts.append(m_buffer.mid(m_start, m_scan - m_start));
                m_start = m_scan;
            }
        }
    }
    // Nothing in the stream tells where a number ends but the next character: the bytes received so far end it.
    if (m_status == Ok && m_scalar == Scalar::Number)
        endText(m_scan);

    if (m_status != Ok) {
        m_buffer.clear();
        m_closers.clear();
        m_scalar = Scalar::None;
        m_start = m_scan = 0;
        return texts;
    }
    // Keep only the unfinished text; compact now and then rather than on every call, so that a long text that
    // arrives in many small pieces is not copied over and over.
    if (m_start == size) {
        m_buffer.clear();
        m_start = m_scan = 0;
    } else if (m_start > 0 && m_start >= size / 2) {
        m_buffer.remove(0, m_start);
        m_scan -= m_start;
        m_start = 0;
    }
    return texts;
}
