#pragma once

#include "client/modules/shell/gui/GameContext.h"
#include "client/modules/shell/gui/message/Api.h"
#include "client/modules/shell/gui/message/Message.h"
#include "shared/module/Module.h"

#include <QString>
#include <QVariantMap>

// The client's main window and the browser engine behind it. The window (with the page's web-channel objects)
// exists once the module is initialised; the page is loaded on the first showFrontend, later calls bring the
// window to the front. Everything on the main thread.
class IGuiModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // The game and page the command line asked for; handed to the page once it is ready and the player logged
    // in. Dropped while the window does not exist.
    virtual void setGameContext(const GameContext& context) = 0;
    // True from the first showFrontend on, loaded or not.
    virtual bool isFrontendAvailable() = 0;

public slots:
    virtual void showFrontend() = 0;
    // Shown inside the page when the window exists (whether the page listens yet or not), else as a native error
    // box with the code's key name and the values.
    virtual void showFrontendMessage(Gui::Message::Api::MessageType messageType,
        Shared::Client::Message::Enum message,
        const QVariantMap& messageValues = QVariantMap())
        = 0;
    // A modal native error box; returns when the player has closed it.
    virtual void showErrorMessage(const QString& message) = 0;

signals:
    // Each time the page's main frame finished loading.
    void gameLoginDialogShown();
};
