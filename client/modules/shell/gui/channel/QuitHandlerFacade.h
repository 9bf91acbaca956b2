#pragma once

#include "client/modules/shell/quitHandler/LogoutChecker.h"

#include <QObject>
#include <QPointer>

class IQuitHandlerModule;

// The page's way to close or quit the client ("quitHandlerService"), decided by the quit handler as every other
// way is.
class QuitHandlerFacade : public QObject
{
    Q_OBJECT
public:
    QuitHandlerFacade(IQuitHandlerModule* module, QObject* parent);

public slots:
    void closeClient();
    void requestQuit();

signals:
    void quitRequestAccepted();
    void quitRequestDenied(Modules::Utils::LogoutChecker::LogoutResult reason);

private:
    QPointer<IQuitHandlerModule> m_module;
};
