/*
 * Declares the quit decision together with the two values it depends on, the current game and the
 * ignore flag; both stay as set from one request to the next.
 */
#pragma once

#include "client/modules/shell/quitHandler/IQuitHandlerModule.h"

class QuitHandlerModule : public IQuitHandlerModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit QuitHandlerModule(QObject* parent = nullptr);

    void setCurrentGame(const IGame* game) override;
    void setIgnoreQuitRequests(bool ignore) override;

    // The log's text for a reason.
    static QString reasonText(Modules::Utils::LogoutChecker::LogoutResult reason);

public slots:
    void closeClient() override;
    void requestQuit() override;

private slots:
    void showErrorMessageIfFrontendIsNotAvailable(Modules::Utils::LogoutChecker::LogoutResult reason);

private:
    // Runs inside requestQuit's guard, so exceptions may leave it.
    void decide();

    const IGame* m_currentGame = nullptr;
    bool m_ignoreQuitRequests = false;
};
