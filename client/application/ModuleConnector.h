#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QObject>

// Makes the connections between modules that belong to none of them, once the application modules exist.
class ModuleConnector : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit ModuleConnector(QObject* parent = nullptr);

public slots:
    void connectModules();

private slots:
    // A quit asked for on the command line (an option handed over by a second start, or a client URI) goes to
    // the quit handler, whose acceptance ends the client.
    void enableQuittingViaCommandLine();
    // A game installed, updated or repaired is announced by a desktop notification.
    void enableToastNotifications();
};
