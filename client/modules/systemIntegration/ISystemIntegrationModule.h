#pragma once

#include "shared/module/Module.h"

#include <QByteArray>

// The client's integration with the desktop; so far the machine's hardware id.
class ISystemIntegrationModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // This machine's hardware id (see HardwareIdCreator). The first call in a process computes it and, when it
    // differs from the stored id, emits one of the two change signals before it returns.
    virtual QByteArray hardwareId() = 0;

signals:
    // The id changed in one or two characters: the same machine with a part replaced.
    void hardwareIdChangedValid(QByteArray newHardwareId, QByteArray oldHardwareId);
    // The id changed in more characters, or none was stored yet.
    void hardwareIdChangedInvalid(QByteArray newHardwareId, QByteArray oldHardwareId);
};
