#include "shared/jsonrpc/JsonRpcStreamReader.h"

namespace {

bool isJsonWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

char closerOf(char opener)
{
    return opener == '{' ? '}' : ']';
}

}

JsonRpcStreamReader::JsonRpcStreamReader(qint64 maximumMessageSize)
    : m_maximumSize(maximumMessageSize)
{
}

QList<QByteArray> JsonRpcStreamReader::feed(const QByteArray& bytes)
{
    QList<QByteArray> texts;
    if (m_status != Ok)
        return texts;
    m_buffer.append(bytes);

    const char* data = m_buffer.constData();
    const int size = m_buffer.size();
    while (m_scan < size) {
        const char c = data[m_scan];
        if (m_closers.isEmpty()) {
            // Between texts only white space may stand; the next text must open an object or an array.
            if (isJsonWhitespace(c)) {
                ++m_scan;
                m_start = m_scan;
                continue;
            }
            if (c != '{' && c != '[') {
                m_status = Garbage;
                break;
            }
            m_start = m_scan;
            m_closers.append(closerOf(c));
            ++m_scan;
            continue;
        }
        ++m_scan;
        if (m_scan - m_start > m_maximumSize) {
            m_status = TooLarge;
            break;
        }
        if (m_inString) {
            if (m_escape)
                m_escape = false;
            else if (c == '\\')
                m_escape = true;
            else if (c == '"')
                m_inString = false;
            continue;
        }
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

    if (m_status != Ok) {
        m_buffer.clear();
        m_closers.clear();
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
