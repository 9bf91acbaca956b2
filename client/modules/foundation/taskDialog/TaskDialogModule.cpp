/*
 * Connects the module interface to the shared TaskDialogHelper in both directions. Each show
 * method forwards to a static function of the helper, and the constructor relays the helper's
 * signals to the module's own. Listeners can thus connect to the module without knowing the
 * helper.
 */
#include "client/modules/foundation/taskDialog/TaskDialogModule.h"

#include "shared/taskDialog/TaskDialogHelper.h"

TaskDialogModule::TaskDialogModule(QObject* parent)
    : ITaskDialogModule(parent)
{
    TaskDialogHelper* helper = TaskDialogHelper::instance();
    // Signals are connected straight to signals, so the module re-emits without a slot in between.
    // With this module as the receiver, Qt drops the connections when it is destroyed.
    connect(helper,
        &TaskDialogHelper::performClientUpdateRequested,
        this,
        &ITaskDialogModule::performClientUpdateRequested);
    connect(helper,
        &TaskDialogHelper::continueWithoutUpdateRequested,
        this,
        &ITaskDialogModule::continueWithoutUpdateRequested);
    connect(helper, &TaskDialogHelper::quitClientRequested, this, &ITaskDialogModule::quitClientRequested);
    connect(helper, &TaskDialogHelper::restartApplication, this, &ITaskDialogModule::restartApplication);
    connect(helper, &TaskDialogHelper::reinstallApplication, this, &ITaskDialogModule::reinstallApplication);
}

void TaskDialogModule::showUpdateAvailable()
{
    TaskDialogHelper::showUpdateAvailable();
}

void TaskDialogModule::showReinstallClient()
{
    TaskDialogHelper::showReinstallClient();
}

void TaskDialogModule::showUntrustedService()
{
    TaskDialogHelper::showUntrustedService();
}

void TaskDialogModule::showCouldNotConnectToService()
{
    TaskDialogHelper::showCouldNotConnectToService();
}

void TaskDialogModule::showServiceError()
{
    // Shares its dialog with showUntrustedService(), so a change to that dialog shows up in both.
    TaskDialogHelper::showUntrustedService();
}

void TaskDialogModule::showNoNetwork()
{
    TaskDialogHelper::showNoNetwork();
}

void TaskDialogModule::showApplicationError()
{
    TaskDialogHelper::showApplicationError();
}

void TaskDialogModule::showErrorMessage(const QString& title, const QString& mainInstruction, const QString& content)
{
    TaskDialogHelper::showErrorMessage(title, mainInstruction, content);
}

void TaskDialogModule::showUnexpectedException()
{
    TaskDialogHelper::showUnexpectedException();
}

int TaskDialogModule::showMessage(const QString& title, const QString& mainInstruction, const QString& content)
{
    // The answer is the return value here; the other show methods return nothing.
    return TaskDialogHelper::showMessage(title, mainInstruction, content);
}

#include "moc_TaskDialogModule.cpp"
