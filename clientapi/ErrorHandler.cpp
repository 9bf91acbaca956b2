/*
 * Keeps one thread's callbacks and last failure under a mutex, and passes each failure on from a
 * snapshot of the callback list.
 */
#include "clientapi/ErrorHandler.h"

#include <algorithm>

void ErrorHandler::addCallback(ZKC_ErrorMessageCallback callback, void* userData)
{
    if (!callback)
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    const bool present = std::any_of(
        m_callbacks.begin(), m_callbacks.end(), [callback](const auto& entry) { return entry.first == callback; });
    if (!present)
        m_callbacks.emplace_back(callback, userData);
}

void ErrorHandler::report(int32_t level, const std::string& text)
{
    std::vector<std::pair<ZKC_ErrorMessageCallback, void*>> callbacks;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_lastError = LastError { level, text };
        // The loop below walks this snapshot, so a callback added meanwhile, even by a running
        // callback, can't invalidate it and first hears of the next failure.
        callbacks = m_callbacks;
    }
    for (const auto& [callback, userData] : callbacks) {
        // Each callback gets its own copy: one that keeps or alters the text must not disturb the next.
        const std::string copy = text;
        const ZKC_ErrorMessage message { level, copy.c_str() };
        callback(&message, userData);
    }
}
