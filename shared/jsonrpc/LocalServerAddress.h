#pragma once

#include <QString>

// Where the local servers of the system listen. A server name is a socket file: the client's own server lies in
// the user's runtime folder (private to the user), so only the user's own processes can reach it at all; the
// launcher service's lies in the machine-wide runtime folder, where every user can reach it.
namespace LocalServerAddress {

// The socket path of a per-user server name.
QString userServer(const QString& name);

// The client's own server: the name Constants::clientJsonRpcServerNamePattern in the user's runtime folder.
QString clientServer();

// The launcher service's server: the name Constants::clientServiceJsonRpcServerName in the machine-wide runtime
// folder, which only root can change, so nobody else can put a socket of that name in the service's place.
QString serviceServer();

}
