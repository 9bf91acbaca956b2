#pragma once

#include <chrono>
#include <string>

// One request and its reply over a fresh connection to the client's local socket. Every wait is bounded, so a
// client that hangs, or a socket that is busy, costs a game thread a few seconds at most:
// - connecting: a socket that is gone or not listened on fails at once; one whose backlog is full is tried
//   again until connectTimeout has passed;
// - writing the request and reading the reply: together at most replyTimeout;
// - the reply: at most ReplyFramer::maximumSize bytes.
// Any of them also ends at once when the cancel descriptor becomes readable (the library shuts down).
namespace LocalTransport {

constexpr std::chrono::milliseconds connectTimeout { 2000 };
constexpr std::chrono::milliseconds connectRetryPause { 50 };
constexpr std::chrono::milliseconds replyTimeout { 10000 };
constexpr std::size_t readChunkSize = 4096;

// The client's socket: "ZerkanClientJSONRPC" in the user's runtime folder, found as the client finds it.
std::string clientSocketPath();

// Sends the request and reads one whole reply into reply. Fails when the connection cannot be made, when the
// socket's server runs as another user (the request carries the game's session id), when writing fails, when
// no complete reply comes in time, when the peer closes the connection before its reply is complete, or when the
// reply is too large or no JSON object or array.
bool transact(const std::string& socketPath, const std::string& request, int cancelDescriptor, std::string& reply);

}
