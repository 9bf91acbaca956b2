#pragma once

#include "shared/logging/ObjectLogContext.h"
#include "shared/utils/ProcessLaunchInfo.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class IClientServiceModule;
class ITaskDialogModule;

namespace Update {

// Starts the client's setup program with administrator rights: through the launcher service's elevated start
// when the service runs (it starts only programs of the publisher's, after an administrator's consent), else,
// or when that start fails, after the user has chosen so in the update dialog, by the client itself.
//
// The program gets its arguments as a list, never through a shell. It hears of the splash host window the
// client was started with, as digits only; of the client's own arguments it gets the options but never a
// client URI, whose query carries the user's tokens. The same holds for what is logged.
class UpdaterExecutor : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // Starts a program with administrator rights by the client's own means; true when it was started.
    using ElevatedStart
        = std::function<bool(const QString& program, const QStringList& arguments, const QString& directory)>;

    UpdaterExecutor(IClientServiceModule* service, ITaskDialogModule* dialogs, QObject* parent = nullptr);

    void setUpdaterPath(const QString& path) { m_updaterPath = path; }
    // The client's command line; the program entry is dropped.
    void setArguments(const QStringList& commandLine);
    // By default the desktop's way (ProcessStart::startElevated).
    void setElevatedStart(ElevatedStart start) { m_elevatedStart = std::move(start); }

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
    void askUser();
    void stopListeningToDialog();

    IClientServiceModule* m_service;
    ITaskDialogModule* m_dialogs;
    QString m_updaterPath;
    QStringList m_clientArguments;
    ProcessLaunchInfo m_launchInfo;
    ElevatedStart m_elevatedStart;
    QList<QMetaObject::Connection> m_dialogConnections;
};

}
