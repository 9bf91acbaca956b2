/*
 * Forwards the module's hardware id request to a HardwareIdCreator and passes that object's change
 * signals on as its own.
 */
#include "client/modules/systemIntegration/SystemIntegrationModule.h"

#include "client/modules/systemIntegration/HardwareIdCreator.h"

SystemIntegrationModule::SystemIntegrationModule(QObject* parent)
    : ISystemIntegrationModule(parent)
    , m_hardwareIdCreator(std::make_unique<HardwareIdCreator>(nullptr))
{
    // Connected during construction because the signals can already be emitted inside the first
    // hardwareId() call.
    connect(m_hardwareIdCreator.get(),
        &HardwareIdCreator::hardwareIdChangedValid,
        this,
        &ISystemIntegrationModule::hardwareIdChangedValid);
    connect(m_hardwareIdCreator.get(),
        &HardwareIdCreator::hardwareIdChangedInvalid,
        this,
        &ISystemIntegrationModule::hardwareIdChangedInvalid);
}

// Defined here because unique_ptr needs the complete HardwareIdCreator to delete it.
SystemIntegrationModule::~SystemIntegrationModule() = default;

QByteArray SystemIntegrationModule::hardwareId()
{
    return m_hardwareIdCreator->createHardwareId();
}
