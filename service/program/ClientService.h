#pragma once

#include "service/serviceFrame/Service.h"
#include "shared/logging/ObjectLogContext.h"

#include <QCoreApplication>

#include <memory>

class SystemMutex;

namespace ZKService {

class LocalServiceServer;

// The launcher service: while it runs it owns the service mutex (Constants::clientServiceMutexName), which
// tells everybody that it runs, and serves the clients through its JSON-RPC server.
class ClientService : public ServiceFrame::Service<QCoreApplication>
{
    ZK_NAMED_LOG_CONTEXT("ClientService")

public:
    ClientService(int argc, char** argv);
    ~ClientService() override;

    // The folder of the service's log file: root's alone, since the log names the service's callers.
    static QString logFolder();

protected:
    void start() override;
    void stop() override;

private:
    // Logs why the start cannot go on and ends it.
    void failStartWith(const QString& why);
    // Owns the service's mutex; why not, empty when it does.
    QString takeMutex();

    std::unique_ptr<LocalServiceServer> m_server;
    std::unique_ptr<SystemMutex> m_mutex;
};

}
