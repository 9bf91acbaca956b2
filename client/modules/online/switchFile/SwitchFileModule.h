#pragma once

#include "client/modules/online/switchFile/ISwitchFileModule.h"

// Holds the environment and update channel in force. The application runs both detections once at start-up,
// after the command line is parsed, so receivers connected before then hear each signal exactly once.
class SwitchFileModule : public ISwitchFileModule
{
    Q_OBJECT
public:
    explicit SwitchFileModule(QObject* parent = nullptr);

    void detectEnvironmentSwitchFile(const QString& fileName) override;
    void detectUpdateChannelSwitchFile(const QString& fileName) override;
    EnvironmentSwitchFile::CPtr getEnvironmentSwitchFile() const override;
    UpdateChannelSwitchFile::CPtr getUpdateChannelSwitchFile() const override;
    QVariantMap environmentSwitchFile() const override;

private slots:
    void logEnvironmentChange(EnvironmentSwitchFile::CPtr newEnvironment);
    void logUpdateChannelChange(UpdateChannelSwitchFile::CPtr newUpdateChannel);

private:
    EnvironmentSwitchFile::CPtr m_environment;
    UpdateChannelSwitchFile::CPtr m_updateChannel;
};
