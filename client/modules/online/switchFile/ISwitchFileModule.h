#pragma once

#include "shared/module/Module.h"
#include "shared/switchFile/environment/EnvironmentSwitchFile.h"
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFile.h"

#include <QString>
#include <QVariantMap>

// Owns the client's current server environment and update channel. Modules that need a server address ask it
// for the current values when they build a request, so no module keeps an address of its own. The page reads
// the current environment's public values as "switchFileService".
class ISwitchFileModule : public Module
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap environmentSwitchFile READ environmentSwitchFile CONSTANT)
public:
    using Module::Module;

    // Run the detector on the file and make its result current; the change signal follows every call, also when
    // the result is of the same kind as before.
    virtual void detectEnvironmentSwitchFile(const QString& fileName) = 0;
    virtual void detectUpdateChannelSwitchFile(const QString& fileName) = 0;
    // Never null: Production and Final until a detection says otherwise.
    virtual EnvironmentSwitchFile::CPtr getEnvironmentSwitchFile() const = 0;
    virtual UpdateChannelSwitchFile::CPtr getUpdateChannelSwitchFile() const = 0;
    // The current environment's toVariantMap(), computed on every read.
    virtual QVariantMap environmentSwitchFile() const = 0;

signals:
    void environmentChanged(EnvironmentSwitchFile::CPtr newEnvironment);
    void updateChannelChanged(UpdateChannelSwitchFile::CPtr newUpdateChannel);
};
