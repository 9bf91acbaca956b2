/*
 * Keeps one shared client object per process, which sends JSON-RPC calls over a local socket, each
 * carrying the current session id. That id starts from the environment and is replaced when
 * initSession() succeeds. The constructor's pipe gives every call a descriptor to be cancelled
 * through, and shutdown() writes to it after detaching the shared object. initSession() and
 * queryString() report failures to the calling thread's own error handler.
 */
#include "clientapi/ClientLibrary.h"

#include "clientapi/LocalTransport.h"

#include <algorithm>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const sessionIdVariable = "_RUX_SESSION_ID";

std::mutex instanceMutex;
std::shared_ptr<ClientLibrary> processInstance;

// The handler of this thread, whichever library object it was made under; it lives as long as the thread.
thread_local std::shared_ptr<ErrorHandler> threadHandler;

}

ClientLibrary::ClientLibrary()
    : m_socketPath(LocalTransport::clientSocketPath())
{
    int descriptors[2];
    // O_NONBLOCK keeps cancel() from hanging on a full pipe; O_CLOEXEC keeps both ends out of
    // programs this process executes.
    if (::pipe2(descriptors, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_cancelRead = descriptors[0];
        m_cancelWrite = descriptors[1];
    }
    if (const char* id = std::getenv(sessionIdVariable))
        m_sessionId = id;
}

ClientLibrary::~ClientLibrary()
{
    if (m_cancelRead >= 0)
        ::close(m_cancelRead);
    if (m_cancelWrite >= 0)
        ::close(m_cancelWrite);
}

// With create false the result is null before the first creation, and again after shutdown() until
// someone creates a new object.
std::shared_ptr<ClientLibrary> ClientLibrary::instance(bool create)
{
    const std::lock_guard<std::mutex> lock(instanceMutex);
    if (!processInstance && create)
        processInstance = std::make_shared<ClientLibrary>();
    return processInstance;
}

void ClientLibrary::shutdown()
{
    // The local reference keeps the object alive through cancel(), which runs after instanceMutex
    // is released.
    std::shared_ptr<ClientLibrary> detached;
    {
        const std::lock_guard<std::mutex> lock(instanceMutex);
        detached.swap(processInstance);
    }
    if (detached)
        detached->cancel();
}

void ClientLibrary::cancel()
{
    if (m_cancelWrite >= 0) {
        const char byte = 0;
        (void)!::write(m_cancelWrite, &byte, 1);
    }
}

nlohmann::json ClientLibrary::call(const std::string& method, JsonRpcError& error)
{
    const nlohmann::json params = { { "sessionId", sessionId() } };
    return m_endpoint.call(m_socketPath, method, params, m_cancelRead, error);
}

bool ClientLibrary::initSession()
{
    JsonRpcError error;
    const nlohmann::json result = call("ClientLibrary.initSession", error);
    if (error.code == 0 && result.is_string()) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_sessionId = result.get<std::string>();
        return true;
    }
    errorHandler()->report(ErrorHandler::errorLevel, error.message);
    return false;
}

bool ClientLibrary::isClientRunning()
{
    JsonRpcError error;
    call("ClientLibrary.isClientRunning", error);
    // An error answer with another code still counts as running, and nothing goes to the error
    // handler.
    return error.code != -1;
}

// An empty result can be a failure or a truly empty answer; only the failure is reported.
std::string ClientLibrary::queryString(const std::string& method)
{
    JsonRpcError error;
    const nlohmann::json result = call(method, error);
    if (error.code == 0 && result.is_string())
        return result.get<std::string>();
    errorHandler()->report(ErrorHandler::errorLevel, error.message);
    return std::string();
}

std::string ClientLibrary::sessionId() const
{
    // Returning a copy means m_mutex is not held while call() waits for its answer.
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessionId;
}

void ClientLibrary::setGlobalErrorMessageCallback(ZKC_ErrorMessageCallback callback, void* userData)
{
    // Owning references, gathered under the lock, keep handlers alive if their threads end before
    // the loop below reaches them.
    std::vector<std::shared_ptr<ErrorHandler>> handlers;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_globalCallback = callback;
        m_globalUserData = userData;
        for (const std::weak_ptr<ErrorHandler>& handler : m_handlers) {
            if (std::shared_ptr<ErrorHandler> alive = handler.lock())
                handlers.push_back(std::move(alive));
        }
    }
    for (const std::shared_ptr<ErrorHandler>& handler : handlers)
        handler->addCallback(callback, userData);
}

ErrorHandler* ClientLibrary::errorHandler()
{
    if (threadHandler)
        return threadHandler.get();
    auto handler = std::make_shared<ErrorHandler>();
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Handlers of threads that have ended leave their entries behind; drop them before they pile up.
    m_handlers.erase(std::remove_if(m_handlers.begin(),
                         m_handlers.end(),
                         [](const std::weak_ptr<ErrorHandler>& entry) { return entry.expired(); }),
        m_handlers.end());
    m_handlers.push_back(handler);
    // Registering and reading the global callback under one lock means a concurrent
    // setGlobalErrorMessageCallback() cannot miss this handler.
    handler->addCallback(m_globalCallback, m_globalUserData);
    threadHandler = std::move(handler);
    return threadHandler.get();
}
