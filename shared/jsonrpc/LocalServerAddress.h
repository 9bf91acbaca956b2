#pragma once

#include <QString>

// Where the local servers of the system listen. A server name is a socket file: the client's own server lies in
// the user's runtime folder (private to the user), so only the user's own processes can reach it at all.
namespace LocalServerAddress {

// The socket path of a per-user server name.
QString userServer(const QString& name);

// The client's own server: the name Constants::clientJsonRpcServerNamePattern in the user's runtime folder.
QString clientServer();

}
