#pragma once

#include "client/modules/update/Updater.h"
#include "client/modules/update/UpdaterExecutor.h"

#include <QStringList>

class IClientServiceModule;
class ITaskDialogModule;

namespace Update {

// Updates the client program: downloads the publisher's setup program into a folder of this user's that nobody
// else may enter, under a name made from the expected hash (so that an update downloaded now is found again at
// the next start, and a file of another version never continues into this one), and applying it means starting
// that program with administrator rights (UpdaterExecutor); the client then quits. The service starts it only with
// the publisher's signature beside it: that is fetched (SignatureDownload) at every apply, also for a program
// downloaded at an earlier start, and a program without one is refused as unsigned.
class ClientUpdater : public Updater
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    ClientUpdater(IClientServiceModule* service,
        ITaskDialogModule* dialogs,
        const QStringList& commandLine,
        QObject* parent = nullptr);

    // The private folder the setup programs are downloaded to: "update" in the user's cache folder.
    static QString downloadFolder();

    QString updateFilePath() override;

signals:
    void updaterStarted();
    void quitClientRequested();
    void continueWithoutUpdateRequested();

public slots:
    // Removes what earlier updates left in the folder (setup programs of other versions) first.
    void downloadUpdate() override;
    void applyUpdate() override;

private:
    void startSetupProgram(const QString& program);

    IClientServiceModule* m_service;
    ITaskDialogModule* m_dialogs;
    QStringList m_commandLine;
};

}
