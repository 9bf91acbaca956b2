#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QObject>
#include <QString>

#include <functional>

// The programs' own dialogs for fatal start-up errors, the question whether to update the client and a generic
// yes/no question, shown outside the web page. Every dialog is modal, blocks the calling thread until it is
// closed and turns the pressed button into a result or one of five signals of the one instance (emitted after
// the dialog has closed, in the thread that showed it). Texts are translated by id ("ClientApplication.*").
// A dialog closed without a choice (Escape, the window's close button) emits nothing and showMessage answers No;
// the update dialog, whose caller waits for an answer, cannot be closed that way.
//
// Without a widget application or a display, or off its GUI thread, no dialog can be shown: the dialog's texts
// are logged and it ends as if closed without a choice, except that the update dialog answers quit, so that its
// caller is never left waiting.
class TaskDialogHelper : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    enum ButtonId {
        Yes = 1000,
        No = 1001,
        Ok = 1002,
        UpdateApplication = 1003,
        RestartApplication = 1004,
        QuitApplication = 1005,
        Reinstall = 1006,
        ContinueWithoutUpdate = 1007,
    };
    Q_ENUM(ButtonId)

    ~TaskDialogHelper() override;

    // The one instance, created without parent on the first call from any thread; it lives in the application's
    // thread. Once deleted, the next call creates it again.
    static TaskDialogHelper* instance();

    // Yes (1000) or No (1001).
    static int showMessage(const QString& windowTitle, const QString& mainInstruction, const QString& content);
    static void showErrorMessage(const QString& windowTitle, const QString& mainInstruction, const QString& content);
    static void showApplicationError();
    static void showUnexpectedException();
    static void showNoNetwork();
    // Update (performClientUpdateRequested), continue without it (continueWithoutUpdateRequested) or quit
    // (quitClientRequested). Its texts are translated once, the first time it is shown.
    static void showUpdateAvailable();
    // Restart (restartApplication) or quit (nothing).
    static void showCouldNotConnectToService();
    // Reinstall the client (reinstallApplication) or quit (nothing).
    static void showReinstallClient();
    // Reinstall the service (needs administrator rights; then restartApplication, or the reinstall-client
    // dialog when the reinstallation fails), restart (restartApplication) or quit (quitClientRequested); closed
    // without a choice, nothing.
    static void showUntrustedService();

    // Reinstalls the launcher service; throws when that cannot be done. Until one is set, reinstalling fails.
    static void setServiceReinstaller(const std::function<void()>& reinstaller);

signals:
    void performClientUpdateRequested();
    void continueWithoutUpdateRequested();
    void quitClientRequested();
    void restartApplication();
    void reinstallApplication();

private:
    explicit TaskDialogHelper(QObject* parent = nullptr);
};
