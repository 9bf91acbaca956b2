#pragma once

// The desktop integration's contract without a tray icon: it records what the other modules ask of the desktop
// and has no hardware id.
//
// It adds no signals or slots, so it goes without a meta-object of its own: the registry finds it by its interface.

#include "client/modules/shell/systemIntegration/ISystemIntegrationModule.h"

#include <QString>
#include <QStringList>

class TestSystemIntegrationModule : public ISystemIntegrationModule
{
public:
    using ISystemIntegrationModule::ISystemIntegrationModule;

    QByteArray hardwareId() override { return QByteArray(); }
    void sendToTray() override { calls << QStringLiteral("sendToTray"); }
    void bringToFront() override { calls << QStringLiteral("bringToFront"); }
    void setLoggedIn(bool) override { }
    void setStartedUp() override { }

    // "sendToTray" and "bringToFront", in the order they were asked for.
    QStringList calls;
};
