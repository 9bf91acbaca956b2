#pragma once

#include "shared/module/Module.h"

#include <QByteArray>

// The client's integration with the desktop: its tray icon (a click brings the main window to the front, the
// menu opens the store or the library or quits), hiding the main window in the tray, and the machine's hardware
// id.
class ISystemIntegrationModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // This machine's hardware id (see HardwareIdCreator). The first call in a process computes it and, when it
    // differs from the stored id, emits one of the two change signals before it returns.
    virtual QByteArray hardwareId() = 0;
    // Hides the main window (the client goes on in the tray) and asks for the sent-to-tray notification.
    virtual void sendToTray() = 0;
    virtual void bringToFront() = 0;

public slots:
    virtual void setLoggedIn(bool isLoggedIn) = 0;
    // Start-up has finished: the tray menu offers its full form from now on.
    virtual void setStartedUp() = 0;

signals:
    // The id changed in one or two characters: the same machine with a part replaced.
    void hardwareIdChangedValid(QByteArray newHardwareId, QByteArray oldHardwareId);
    // The id changed in more characters, or none was stored yet.
    void hardwareIdChangedInvalid(QByteArray newHardwareId, QByteArray oldHardwareId);
};
