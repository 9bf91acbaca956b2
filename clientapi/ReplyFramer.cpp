/*
 * Scans a reply byte by byte and keeps string, escape and depth state in members, so a cut between
 * two calls changes nothing. Complete and Invalid are final: later calls add nothing.
 */
#include "clientapi/ReplyFramer.h"

ReplyFramer::State ReplyFramer::feed(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size && m_state == State::Incomplete; ++i) {
        const char c = data[i];
        if (!m_started) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                continue;
            if (c != '{' && c != '[') {
                m_state = State::Invalid;
                break;
            }
            m_started = true;
        }
        if (m_text.size() >= maximumSize) {
            m_state = State::Invalid;
            break;
        }
        m_text.push_back(c);
        // Brackets inside strings must not count: in {"a":"}"} only the last one closes the reply.
        // The escape flag keeps \" from ending a string.
        if (m_inString) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inString = false;
            continue;
        }
        if (c == '"') {
            m_inString = true;
        } else if (c == '{' || c == '[') {
            ++m_depth;
        } else if (c == '}' || c == ']') {
            // Whether the brackets pair up is the parser's business; here only the end counts.
            if (--m_depth == 0)
                m_state = State::Complete;
        }
    }
    return m_state;
}
