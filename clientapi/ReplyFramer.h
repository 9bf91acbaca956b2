#pragma once

#include <cstddef>
#include <string>

// Finds the end of the one JSON reply that the client writes on a connection, however the bytes arrive: in one
// write or many, cut anywhere. The client sends no length and keeps the connection open after its reply, so the
// end is where the outermost object (or array) closes. A reply that grows past the cap, or that starts with
// anything but an object or an array, is refused rather than kept growing.
class ReplyFramer
{
public:
    enum class State {
        Incomplete,
        Complete,
        Invalid,
    };

    static constexpr std::size_t maximumSize = 1024 * 1024;

    // Takes the next bytes; bytes after a complete reply are dropped.
    State feed(const char* data, std::size_t size);
    State state() const { return m_state; }
    // The reply's text, from its first byte to its closing bracket once complete.
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    State m_state = State::Incomplete;
    int m_depth = 0;
    bool m_started = false;
    bool m_inString = false;
    bool m_escaped = false;
};
