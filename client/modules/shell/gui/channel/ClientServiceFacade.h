#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class IClientServiceModule;

// What the page may know of the launcher service ("clientService"): whether it runs, and when that changes. The
// module's registry writes, process starts and folder permissions stay out of the page's reach.
class ClientServiceFacade : public QObject
{
    Q_OBJECT
public:
    ClientServiceFacade(IClientServiceModule* module, QObject* parent);

    Q_INVOKABLE bool isServiceRunning();

signals:
    void serviceStarted();
    void serviceStopped();
    void serviceUnavailable(const QString& error);
    void serviceUntrustable(const QString& error);

private:
    QPointer<IClientServiceModule> m_module;
};
