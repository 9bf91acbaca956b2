#pragma once

#include "shared/module/Module.h"

#include <QString>

// The client's own dialogs (see TaskDialogHelper) for the other modules. The signals carry what was chosen in
// any of them, whoever opened it.
class ITaskDialogModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    virtual void showUpdateAvailable() = 0;
    virtual void showReinstallClient() = 0;
    virtual void showUntrustedService() = 0;
    virtual void showCouldNotConnectToService() = 0;
    // The untrusted-service dialog.
    virtual void showServiceError() = 0;
    virtual void showNoNetwork() = 0;
    virtual void showApplicationError() = 0;
    virtual void showErrorMessage(const QString& title, const QString& mainInstruction, const QString& content) = 0;
    virtual void showUnexpectedException() = 0;
    // TaskDialogHelper::Yes or TaskDialogHelper::No.
    virtual int showMessage(const QString& title, const QString& mainInstruction, const QString& content) = 0;

signals:
    void performClientUpdateRequested();
    void continueWithoutUpdateRequested();
    void quitClientRequested();
    void restartApplication();
    void reinstallApplication();
};
