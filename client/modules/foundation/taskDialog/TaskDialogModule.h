/*
 * Declares the module that puts the shared task dialogs behind ITaskDialogModule. It adds no data
 * members: calls go out through the overrides, and the user's choices come back through the
 * signals inherited from the interface.
 */
#pragma once

#include "client/modules/foundation/taskDialog/ITaskDialogModule.h"

class TaskDialogModule : public ITaskDialogModule
{
    Q_OBJECT
public:
    explicit TaskDialogModule(QObject* parent = nullptr);

    void showUpdateAvailable() override;
    void showReinstallClient() override;
    void showUntrustedService() override;
    void showCouldNotConnectToService() override;
    void showServiceError() override;
    void showNoNetwork() override;
    void showApplicationError() override;
    void showErrorMessage(const QString& title, const QString& mainInstruction, const QString& content) override;
    void showUnexpectedException() override;
    int showMessage(const QString& title, const QString& mainInstruction, const QString& content) override;
};
