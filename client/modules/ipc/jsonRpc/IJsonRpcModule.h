#pragma once

#include "shared/module/Module.h"

#include <QDir>

// The client's own local JSON-RPC server, through which the started games (service "ClientLibrary") and a
// second start of the client (service "CLI") reach the running client.
class IJsonRpcModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

public slots:
    // Trusts the programs below the folder (a game's installation folder) without a signature from now on.
    virtual void addDirectoryToWhitelist(QDir directory) = 0;
    // Takes back one addition of the folder.
    virtual void removeDirectoryFromWhitelist(QDir directory) = 0;
};
