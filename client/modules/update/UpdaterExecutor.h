#pragma once

#include "shared/logging/ObjectLogContext.h"
#include "shared/utils/ProcessLaunchInfo.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

class IClientServiceModule;
class ITaskDialogModule;

namespace Update {

// Starts the client's setup program with administrator rights, always through the launcher service's staged start:
// the service copies the downloaded program where only root can change it, checks the copy's hash (the one the
// update decision gave) and the publisher's signature, and starts the copy after an administrator's consent. When
// the service does not run or refuses, the user chooses in the update dialog; "update" there asks the service once
// more (starting it first). The client never starts the program itself: nothing would check what runs as root.
//
// The program gets its arguments as a list, never through a shell. It hears of the splash host window the
// client was started with, as digits only; of the client's own arguments it gets the options but never a
// client URI, whose query carries the user's tokens. The same holds for what is logged.
class UpdaterExecutor : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    UpdaterExecutor(IClientServiceModule* service, ITaskDialogModule* dialogs, QObject* parent = nullptr);

    void setUpdaterPath(const QString& path) { m_updaterPath = path; }
    // The client's command line; the program entry is dropped.
    void setArguments(const QStringList& commandLine);
    // The setup program's hash as the update decision gives it.
    void setExpectedHash(const QString& hash) { m_expectedHash = hash; }

    // The setup program's arguments: the silent mode, "/STARTCLIENT", the application folder, the host window and
    // message id the client was started with, then the client's own options, each marked for the program.
    static QStringList buildArguments(
        bool hostReady, const QString& applicationFolder, const QStringList& clientArguments);
    // Each argument with "zkc_" in front; one with a space first wrapped as "quote" + argument + "zkc_quote".
    static QStringList encodeClientArguments(const QStringList& arguments);
    // Whether the argument is a client URI or a query, which only the client may read.
    static bool isPrivateArgument(const QString& argument);

    ProcessLaunchInfo launchInfo() const { return m_launchInfo; }

    void run();

signals:
    void updaterStarted();
    void updaterStartFailed();
    void quitClientRequested();
    void continueWithoutUpdateRequested();

public slots:
    void performClientUpdate();

private:
    void startUpdater();
    // Asks the service for the staged start; false, with the error logged, when it refused or could not be asked.
    bool startThroughService();
    void askUser();
    void stopListeningToDialog();

    IClientServiceModule* m_service;
    ITaskDialogModule* m_dialogs;
    QString m_updaterPath;
    QStringList m_clientArguments;
    ProcessLaunchInfo m_launchInfo;
    QString m_expectedHash;
    QList<QMetaObject::Connection> m_dialogConnections;
};

}
