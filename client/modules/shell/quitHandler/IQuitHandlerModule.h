#pragma once

#include "client/modules/shell/quitHandler/LogoutChecker.h"
#include "shared/module/Module.h"

class IGame;

// The one decision behind every way of ending the client (the window's close button, the tray menu, a second
// start with the quit option, the page): closing the window sends the client to the tray or asks to quit, and a
// quit is accepted only while no game runs, installs or uninstalls. Every request ends in exactly one of the two
// signals.
class IQuitHandlerModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // The game whose fields the close event carries; none by default.
    virtual void setCurrentGame(const IGame* game) = 0;
    // While set, every quit is denied with Ignoring (an important message is on the screen).
    virtual void setIgnoreQuitRequests(bool ignore) = 0;

public slots:
    virtual void closeClient() = 0;
    virtual void requestQuit() = 0;

signals:
    // The close event went out and the telemetry in flight has settled: the client may end now.
    void quitRequestAccepted();
    void quitRequestDenied(Modules::Utils::LogoutChecker::LogoutResult reason);
};
