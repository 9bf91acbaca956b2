#pragma once

#include "clientapi/ZerkanClientApi.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The failures of one thread: the last one, and the game's callbacks that hear of each. Other threads add
// callbacks (the global one) while this thread reports, hence the lock.
class ErrorHandler
{
public:
    // The level of everything this library reports.
    static constexpr int32_t errorLevel = 5;

    // A null callback or one already present changes nothing (the first user data stays).
    void addCallback(ZKC_ErrorMessageCallback callback, void* userData);
    // Keeps the failure as the last error and calls every callback on this thread, outside the lock, so that a
    // callback may call the library again.
    void report(int32_t level, const std::string& text);

private:
    struct LastError
    {
        int32_t level;
        std::string text;
    };

    std::mutex m_mutex;
    std::vector<std::pair<ZKC_ErrorMessageCallback, void*>> m_callbacks;
    std::optional<LastError> m_lastError;
};
