#pragma once

#include "client/modules/shell/systemIntegration/ISystemIntegrationModule.h"

#include <memory>

class HardwareIdCreator;

class SystemIntegrationModule : public ISystemIntegrationModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit SystemIntegrationModule(QObject* parent = nullptr);
    ~SystemIntegrationModule() override;

    // Connects the login state of the user session to the tray menu.
    void setupConnections() override;
    // Shows the tray icon (in a program with widgets).
    void initialize() override;

    QByteArray hardwareId() override;
    void sendToTray() override;
    void bringToFront() override;

    HardwareIdCreator* hardwareIdCreator() const { return m_hardwareIdCreator.get(); }

public slots:
    void setLoggedIn(bool isLoggedIn) override;
    void setStartedUp() override;

private slots:
    void onTrayMenuItemClicked(int identifier);

private:
    // The tray icon once initialised; none in programs without widgets.
    class SystemTrayIcon* m_trayIcon = nullptr;

    // Owned without a Qt parent: it lives exactly as long as the module.
    std::unique_ptr<HardwareIdCreator> m_hardwareIdCreator;
};
