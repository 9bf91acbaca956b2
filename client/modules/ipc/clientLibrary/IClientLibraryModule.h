#pragma once

#include "shared/module/Module.h"

class JsonRpcService;

// Answers the requests of the games' client library. The JSON-RPC module offers the module's service on the
// client's local server.
class IClientLibraryModule : public Module
{
    Q_OBJECT
public:
    explicit IClientLibraryModule(QObject* parent = nullptr);

    // The service "ClientLibrary", created with the module and owned by it.
    virtual JsonRpcService* getRpcService() const = 0;
};
