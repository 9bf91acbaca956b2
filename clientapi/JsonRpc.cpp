#include "clientapi/JsonRpc.h"

#include "clientapi/LocalTransport.h"

#include <atomic>

namespace {

std::atomic<int32_t> requestCounter { 1 };

}

int32_t JsonRpc::nextRequestId()
{
    return requestCounter.fetch_add(1);
}

std::string JsonRpc::buildRequest(int32_t id, const std::string& method, const nlohmann::json& params)
{
    const nlohmann::json request = { { "id", id }, { "jsonrpc", "2.0" }, { "method", method }, { "params", params } };
    // Texts that are no valid UTF-8 (a session id from the environment is whatever the game got) must not throw.
    return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json JsonRpc::call(const std::string& socketPath,
    const std::string& method,
    const nlohmann::json& params,
    int cancelDescriptor,
    JsonRpcError& error) const
{
    error = JsonRpcError();
    const int32_t id = nextRequestId();
    std::string replyText;
    if (!LocalTransport::transact(socketPath, buildRequest(id, method, params), cancelDescriptor, replyText))
        return nullptr;

    // Values are copied and destroyed recursively further on, so a reply nested without bound would end the
    // game on a full stack: deeper than any reply of the client is no usable reply.
    bool tooDeep = false;
    const auto boundDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > maximumDepth)
            tooDeep = true;
        return !tooDeep;
    };
    const nlohmann::json reply = nlohmann::json::parse(replyText, boundDepth, false);
    if (tooDeep || reply.is_discarded() || reply.is_null())
        return nullptr;
    if (!reply.is_object()) {
        error.code = 0;
        return nullptr;
    }
    // One request per connection: a reply with another id answers nothing we asked.
    const auto replyId = reply.find("id");
    if (replyId == reply.end() || !replyId->is_number_integer() || replyId->get<int64_t>() != id)
        return nullptr;

    const auto errorMember = reply.find("error");
    if (errorMember != reply.end()) {
        if (!errorMember->is_object())
            return nullptr;
        const auto code = errorMember->find("code");
        const auto message = errorMember->find("message");
        if (code == errorMember->end() || !code->is_number_integer() || message == errorMember->end()
            || !message->is_string())
            return nullptr;
        const int64_t wideCode = code->get<int64_t>();
        // 0 means success to the callers, and -1 no reply: an error object may claim neither.
        if (wideCode < INT32_MIN || wideCode > INT32_MAX || wideCode == 0 || wideCode == -1)
            return nullptr;
        error.code = int32_t(wideCode);
        error.message = message->get<std::string>();
        const auto data = errorMember->find("data");
        error.data = data != errorMember->end() ? *data : nlohmann::json();
        return nullptr;
    }

    error.code = 0;
    const auto result = reply.find("result");
    return result != reply.end() ? *result : nlohmann::json();
}
