#pragma once

#include "client/modules/systemIntegration/ISystemIntegrationModule.h"

#include <memory>

class HardwareIdCreator;

class SystemIntegrationModule : public ISystemIntegrationModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit SystemIntegrationModule(QObject* parent = nullptr);
    ~SystemIntegrationModule() override;

    QByteArray hardwareId() override;

    HardwareIdCreator* hardwareIdCreator() const { return m_hardwareIdCreator.get(); }

private:
    // Owned without a Qt parent: it lives exactly as long as the module.
    std::unique_ptr<HardwareIdCreator> m_hardwareIdCreator;
};
