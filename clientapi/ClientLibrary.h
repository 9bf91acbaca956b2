#pragma once

#include "clientapi/ErrorHandler.h"
#include "clientapi/JsonRpc.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The library's state in one process: the session id, the global error callback and the handlers of the threads
// that used it. Every export that finds the object holds it (a shared pointer) until it returns, so a shutdown
// on another thread only detaches it: the calls still running finish on the object they hold, and the object's
// cancel pipe makes their waits end at once.
class ClientLibrary
{
public:
    ClientLibrary();
    ~ClientLibrary();
    ClientLibrary(const ClientLibrary&) = delete;
    ClientLibrary& operator=(const ClientLibrary&) = delete;

    // The process's object; created when create is set and there is none. Null when there is none, or when it
    // could not be created.
    static std::shared_ptr<ClientLibrary> instance(bool create);
    // Detaches the process's object and cancels its calls.
    static void shutdown();

    // Claims the session; only a string result counts, an error never does.
    bool initSession();
    bool isClientRunning();
    // The text result of the method; on any failure the empty text, reported to the thread's handler.
    std::string queryString(const std::string& method);
    std::string sessionId() const;

    void setGlobalErrorMessageCallback(ZKC_ErrorMessageCallback callback, void* userData);
    // The calling thread's handler; created and entered in this object's registry at the thread's first need.
    ErrorHandler* errorHandler();

private:
    nlohmann::json call(const std::string& method, JsonRpcError& error);
    void cancel();

    const std::string m_socketPath;
    JsonRpc m_endpoint;
    // Readable once the library shuts down: every wait of a call polls it.
    int m_cancelRead = -1;
    int m_cancelWrite = -1;

    mutable std::mutex m_mutex;
    std::string m_sessionId;
    ZKC_ErrorMessageCallback m_globalCallback = nullptr;
    void* m_globalUserData = nullptr;
    // The handlers belong to their threads and end with them.
    std::vector<std::weak_ptr<ErrorHandler>> m_handlers;
};
