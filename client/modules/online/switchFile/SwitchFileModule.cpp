/*
 * Keeps the current environment and update channel and announces each detection. A detect call
 * runs its detector on the file, stores the result and then emits the matching signal, which also
 * reaches this object's own logging slot. The getters hand out what was stored last.
 */
#include "client/modules/online/switchFile/SwitchFileModule.h"

#include "shared/logging/Logging.h"
#include "shared/switchFile/environment/EnvironmentSwitchFileDetector.h"
#include "shared/switchFile/environment/EnvironmentSwitchFiles.h"
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFileDetector.h"
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFiles.h"

// No signal announces these starting values; a receiver that needs them before the first detection
// has to call the getters.
SwitchFileModule::SwitchFileModule(QObject* parent)
    : ISwitchFileModule(parent)
    , m_environment(new ProductionEnvironmentSwitchFile)
    , m_updateChannel(new FinalUpdateChannelSwitchFile)
{
    // Under these names the values travel through queued connections and across threads.
    qRegisterMetaType<EnvironmentSwitchFile::CPtr>("EnvironmentSwitchFile::CPtr");
    qRegisterMetaType<UpdateChannelSwitchFile::CPtr>("UpdateChannelSwitchFile::CPtr");
    // Connected during construction, before outside receivers can be, so with direct connections
    // the log line precedes their reactions.
    connect(this, &ISwitchFileModule::environmentChanged, this, &SwitchFileModule::logEnvironmentChange);
    connect(this, &ISwitchFileModule::updateChannelChanged, this, &SwitchFileModule::logUpdateChannelChange);
}

void SwitchFileModule::detectEnvironmentSwitchFile(const QString& fileName)
{
    // Stored before the signal, so a receiver that calls the getter gets the new environment, not
    // the previous one.
    m_environment = EnvironmentSwitchFileDetector().detect(fileName);
    emit environmentChanged(m_environment);
}

void SwitchFileModule::detectUpdateChannelSwitchFile(const QString& fileName)
{
    m_updateChannel = UpdateChannelSwitchFileDetector().detect(fileName);
    emit updateChannelChanged(m_updateChannel);
}

EnvironmentSwitchFile::CPtr SwitchFileModule::getEnvironmentSwitchFile() const
{
    return m_environment;
}

UpdateChannelSwitchFile::CPtr SwitchFileModule::getUpdateChannelSwitchFile() const
{
    return m_updateChannel;
}

QVariantMap SwitchFileModule::environmentSwitchFile() const
{
    // Relies on the member never being null, from the constructor onwards.
    return m_environment->toVariantMap();
}

void SwitchFileModule::logEnvironmentChange(EnvironmentSwitchFile::CPtr newEnvironment)
{
    LOG_INFO("Environment switch file changed to %1.", newEnvironment->getName());
}

void SwitchFileModule::logUpdateChannelChange(UpdateChannelSwitchFile::CPtr newUpdateChannel)
{
    LOG_INFO("Update channel switch file changed to %1.", newUpdateChannel->getName());
}

#include "moc_SwitchFileModule.cpp"
