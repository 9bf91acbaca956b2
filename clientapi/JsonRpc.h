#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

// The error record of one call. Code -1: no usable reply (no connection, no complete reply in time, not JSON, a
// reply to another request, a malformed error object); 0: a reply without an error; any other: the code of the
// client's error object, with its message and data.
struct JsonRpcError
{
    int32_t code = -1;
    std::string message;
    nlohmann::json data;
};

// JSON-RPC 2.0 requests to the client, one connection each (LocalTransport bounds every wait). It keeps no state
// between calls; the request ids come from one process-wide counter.
class JsonRpc
{
public:
    // The deepest nesting of arrays and objects a reply may have; the client's replies stay far below it.
    static constexpr int maximumDepth = 128;

    // Calls the method (its full name, "ClientLibrary.initSession") and returns the reply's result. A reply
    // that carries an error yields no result, whatever else it holds: the caller can never mistake a failure
    // for an answer. The null JSON value when there is no result.
    nlohmann::json call(const std::string& socketPath,
        const std::string& method,
        const nlohmann::json& params,
        int cancelDescriptor,
        JsonRpcError& error) const;

    // The request text with the next id: compact, members in name order, nothing after the closing brace.
    static std::string buildRequest(int32_t id, const std::string& method, const nlohmann::json& params);

    static int32_t nextRequestId();
};
