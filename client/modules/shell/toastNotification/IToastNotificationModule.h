#pragma once

#include "shared/module/Module.h"

class IGame;

// The desktop notifications of the client: a game finished installing, a game is ready after an update or a
// repair, and (once per user) the client went on running in the tray when its window was closed. The module
// never reacts to clicks on a notification.
class IToastNotificationModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

public slots:
    virtual void showSentWindowToTrayMessage() = 0;
    virtual void showGameInstalledMessage(const IGame* game) = 0;
    virtual void showGameReadyMessage(const IGame* game) = 0;
};
