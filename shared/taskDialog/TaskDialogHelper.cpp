#include "shared/taskDialog/TaskDialogHelper.h"

#include "ProductConfig.h"
#include "shared/taskDialog/TaskDialog.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>

#include <mutex>
#include <stdexcept>

namespace {

// The translation ids of the dialogs, with the English text for the translators.

//% "Update"
const char* const updateApplicationId = QT_TRID_NOOP("ClientApplication.Update_Application");
//% "Restart"
const char* const restartApplicationId = QT_TRID_NOOP("ClientApplication.Restart_Application");
//% "Quit"
const char* const quitApplicationId = QT_TRID_NOOP("ClientApplication.Quit_Application");
//% "Reinstall the client"
const char* const reinstallApplicationId = QT_TRID_NOOP("ClientApplication.Reinstall_Application");
//% "Reinstall the service"
const char* const reinstallServiceId = QT_TRID_NOOP("ClientApplication.Reinstall_Service");
//% "Continue without update"
const char* const continueWithoutUpdateId = QT_TRID_NOOP("ClientApplication.Continue_Without_Update");
//% "Client version: %1"
const char* const footerContentId = QT_TRID_NOOP("ClientApplication.Fatal_Application_Error_Footer_Content");
//% "Show details"
const char* const footerShowId = QT_TRID_NOOP("ClientApplication.Fatal_Application_Error_Footer_Show_Message");
//% "Hide details"
const char* const footerHideId = QT_TRID_NOOP("ClientApplication.Fatal_Application_Error_Footer_Hide_Message");
//% "Client error"
const char* const clientErrorTitleId = QT_TRID_NOOP("ClientApplication.Exception_ClientError_Title");
//% "An error occurred"
const char* const applicationErrorId = QT_TRID_NOOP("ClientApplication.Application_Error");
//% "The client ran into an error and has to close."
const char* const clientErrorMessageId = QT_TRID_NOOP("ClientApplication.Exception_ClientError_Message");
//% "Error"
const char* const genericTitleId = QT_TRID_NOOP("ClientApplication.Exception_Generic_Title");
//% "An unexpected error occurred."
const char* const unexpectedMessageId = QT_TRID_NOOP("ClientApplication.Exception_Unexpected_Message");
//% "No network"
const char* const noNetworkTitleId = QT_TRID_NOOP("ClientApplication.Exception_NoNetwork_Title");
//% "The client cannot reach the network. Please check your connection."
const char* const noNetworkMessageId = QT_TRID_NOOP("ClientApplication.Exception_NoNetwork_Message");
//% "Fatal error"
const char* const fatalErrorId = QT_TRID_NOOP("ClientApplication.Fatal_Application_Error");
//% "A new version of the client is available."
const char* const updateClientId = QT_TRID_NOOP("ClientApplication.Update_Zerkan_Client");
//% "The client cannot connect to its service."
const char* const couldNotConnectId = QT_TRID_NOOP("ClientApplication.Could_Not_Connect_To_Service");
//% "The client is damaged and has to be installed again."
const char* const reinstallClientId = QT_TRID_NOOP("ClientApplication.Reinstall_Zerkan_Client");
//% "The client's service cannot be trusted and has to be installed again."
const char* const untrustedServiceId = QT_TRID_NOOP("ClientApplication.Exception_ClientServiceError_Message_Untrusted");

// Guards the one instance, which other threads may ask for as well (their dialogs end unshown).
std::mutex instanceMutex;
TaskDialogHelper* helperInstance = nullptr;

QMutex reinstallerMutex;
std::function<void()> serviceReinstaller;

QString footerContent()
{
    const QString text = qtTrId(footerContentId);
    const QString version = QStringLiteral(ZK_CLIENT_VERSION "." ZK_CLIENT_BUILD_ID);
    return text.contains(QLatin1String("%1")) ? text.arg(version) : text;
}

TaskDialog::Config dialogConfig(const QString& windowTitle, const QString& mainInstruction, const QString& content)
{
    TaskDialog::Config config;
    config.windowTitle = windowTitle;
    config.mainInstruction = mainInstruction;
    config.content = content;
    config.expandedInformation = footerContent();
    config.collapsedControlText = qtTrId(footerShowId);
    config.expandedControlText = qtTrId(footerHideId);
    return config;
}

TaskDialog::Config fatalErrorConfig(const char* contentId)
{
    return dialogConfig(qtTrId(fatalErrorId), qtTrId(applicationErrorId), qtTrId(contentId));
}

// The pressed button's id, TaskDialog::noButton when the dialog was closed without a choice, or unshownAnswer
// when no dialog could be shown.
int showDialog(const TaskDialog::Config& config, int unshownAnswer = TaskDialog::noButton)
{
    LOG_USE_LOGGER("TaskDialogHelper");
    int pressed = TaskDialog::noButton;
    if (TaskDialog::run(config, &pressed) < 0) {
        LOG_ERROR("Cannot show a dialog here: %1: %2 %3", config.windowTitle, config.mainInstruction, config.content);
        return unshownAnswer;
    }
    return pressed;
}

}

TaskDialogHelper::TaskDialogHelper(QObject* parent)
    : QObject(parent)
{
}

TaskDialogHelper::~TaskDialogHelper()
{
    const std::lock_guard<std::mutex> lock(instanceMutex);
    if (helperInstance == this)
        helperInstance = nullptr;
}

TaskDialogHelper* TaskDialogHelper::instance()
{
    const std::lock_guard<std::mutex> lock(instanceMutex);
    if (!helperInstance) {
        helperInstance = new TaskDialogHelper();
        // Whoever asks first, the instance belongs to the application's thread, where its owner deletes it later
        // and its signals' receivers live.
        if (const QCoreApplication* application = QCoreApplication::instance())
            helperInstance->moveToThread(application->thread());
    }
    return helperInstance;
}

void TaskDialogHelper::setServiceReinstaller(const std::function<void()>& reinstaller)
{
    QMutexLocker lock(&reinstallerMutex);
    serviceReinstaller = reinstaller;
}

int TaskDialogHelper::showMessage(const QString& windowTitle, const QString& mainInstruction, const QString& content)
{
    instance();
    TaskDialog::Config config = dialogConfig(windowTitle, mainInstruction, content);
    config.buttons = { { Yes, QStringLiteral("Yes") }, { No, QStringLiteral("No") } };
    // No button carries this id, so the first one is the default.
    config.defaultButtonId = RestartApplication;
    // Closed without a choice, or not shown at all: not a yes.
    return showDialog(config) == Yes ? Yes : No;
}

void TaskDialogHelper::showErrorMessage(
    const QString& windowTitle, const QString& mainInstruction, const QString& content)
{
    instance();
    TaskDialog::Config config = dialogConfig(windowTitle, mainInstruction, content);
    config.buttons = { { Ok, QStringLiteral("OK") } };
    config.defaultButtonId = RestartApplication;
    showDialog(config);
}

void TaskDialogHelper::showApplicationError()
{
    showErrorMessage(qtTrId(clientErrorTitleId), qtTrId(applicationErrorId), qtTrId(clientErrorMessageId));
}

void TaskDialogHelper::showUnexpectedException()
{
    showErrorMessage(qtTrId(genericTitleId), qtTrId(applicationErrorId), qtTrId(unexpectedMessageId));
}

void TaskDialogHelper::showNoNetwork()
{
    showErrorMessage(qtTrId(noNetworkTitleId), qtTrId(applicationErrorId), qtTrId(noNetworkMessageId));
}

void TaskDialogHelper::showUpdateAvailable()
{
    TaskDialogHelper* helper = instance();
    // Translated once: the dialog keeps the language it was first shown in.
    static const TaskDialog::Config config = [] {
        TaskDialog::Config texts = fatalErrorConfig(updateClientId);
        texts.buttons = { { UpdateApplication, qtTrId(updateApplicationId) },
            { ContinueWithoutUpdate, qtTrId(continueWithoutUpdateId) },
            { QuitApplication, qtTrId(quitApplicationId) } };
        texts.defaultButtonId = UpdateApplication;
        // The caller waits for one of the three answers: only a choice ends the dialog.
        texts.closable = false;
        return texts;
    }();
    // Where no dialog can ask, the client does not go on past an update it was offered.
    switch (showDialog(config, QuitApplication)) {
    case UpdateApplication:
        emit helper->performClientUpdateRequested();
        break;
    case ContinueWithoutUpdate:
        emit helper->continueWithoutUpdateRequested();
        break;
    case QuitApplication:
        emit helper->quitClientRequested();
        break;
    default:
        // Ended without a choice only when the event loops were told to end while it was open.
        break;
    }
}

void TaskDialogHelper::showCouldNotConnectToService()
{
    TaskDialogHelper* helper = instance();
    TaskDialog::Config config = fatalErrorConfig(couldNotConnectId);
    config.buttons
        = { { RestartApplication, qtTrId(restartApplicationId) }, { QuitApplication, qtTrId(quitApplicationId) } };
    config.defaultButtonId = RestartApplication;
    if (showDialog(config) == RestartApplication)
        emit helper->restartApplication();
}

void TaskDialogHelper::showReinstallClient()
{
    TaskDialogHelper* helper = instance();
    TaskDialog::Config config = fatalErrorConfig(reinstallClientId);
    config.buttons = { { Reinstall, qtTrId(reinstallApplicationId) }, { QuitApplication, qtTrId(quitApplicationId) } };
    config.defaultButtonId = Reinstall;
    if (showDialog(config) == Reinstall)
        emit helper->reinstallApplication();
}

void TaskDialogHelper::showUntrustedService()
{
    LOG_USE_LOGGER("TaskDialogHelper");
    TaskDialogHelper* helper = instance();
    TaskDialog::Config config = fatalErrorConfig(untrustedServiceId);
    config.buttons = { { Reinstall, qtTrId(reinstallServiceId), true },
        { RestartApplication, qtTrId(restartApplicationId) },
        { QuitApplication, qtTrId(quitApplicationId) } };
    config.defaultButtonId = Reinstall;
    switch (showDialog(config)) {
    case Reinstall: {
        std::function<void()> reinstaller;
        {
            QMutexLocker lock(&reinstallerMutex);
            reinstaller = serviceReinstaller;
        }
        try {
            if (!reinstaller)
                throw std::runtime_error("no way to reinstall the service is known");
            reinstaller();
        } catch (...) {
            LOG_ERROR("Reinstalling the service failed");
            showReinstallClient();
            return;
        }
        emit helper->restartApplication();
        break;
    }
    case RestartApplication:
        emit helper->restartApplication();
        break;
    case QuitApplication:
        emit helper->quitClientRequested();
        break;
    default:
        // Closed without a choice: nothing was asked for.
        break;
    }
}

#include "moc_TaskDialogHelper.cpp"
