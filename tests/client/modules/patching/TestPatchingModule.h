#pragma once

// A small patching module behind IPatchingModule: it records the operations it is asked for, in order, and
// answers the queries and the update status as a test sets them. The real module belongs to the patching
// engine.

#include "client/modules/patching/IPatchingModule.h"

#include <QStringList>
#include <QVariant>

class TestPatchingModule : public Modules::Patching::IPatchingModule
{
    Q_OBJECT
public:
    using IPatchingModule::IPatchingModule;

    void startDownload(IGame* game) override { record("startDownload", game); }
    void pauseDownload(IGame* game) override { record("pauseDownload", game); }
    void abortDownload(IGame* game) override { record("abortDownload", game); }
    void startInstallation(IGame* game, bool afterFullRepair) override
    {
        record(afterFullRepair ? "startInstallation(afterFullRepair)" : "startInstallation", game);
    }
    void startUpdate(IGame* game) override { record("startUpdate", game); }
    void pauseUpdate(IGame* game) override { record("pauseUpdate", game); }
    void abortUpdate(IGame* game) override { record("abortUpdate", game); }
    void startFullRepair(IGame* game) override { record("startFullRepair", game); }
    void startQuickRepair(IGame* game) override { record("startQuickRepair", game); }
    void pauseRepair(IGame* game) override { record("pauseRepair", game); }
    void abortRepair(IGame* game) override { record("abortRepair", game); }
    void startBranchSwitch(IGame* game, const QString& branch) override
    {
        record(QStringLiteral("startBranchSwitch(%1)").arg(branch), game);
    }
    void startUninstallation(IGame* game) override { record("startUninstallation", game); }
    bool isDownloading(IGame*) override { return downloading; }
    bool isDownloadPaused(IGame*) override { return downloadPaused; }
    bool isInstalling(IGame*) override { return installing; }
    bool isUninstalling(IGame*) override { return uninstalling; }
    void checkForUpdate(IGame* game) override { record("checkForUpdate", game); }
    QtPromise::Promise::Ptr fetchUpdateStatus(const IGame*) override
    {
        return QtPromise::Promise::createResolved(QVariant::fromValue(updateStatus));
    }
    void resetBranchInformation(IGame* game) override { record("resetBranchInformation", game); }

    // The operations asked for, by name.
    QStringList calls;
    // The games they were asked for, in the same order.
    QList<const IGame*> games;

    bool downloading = false;
    bool downloadPaused = false;
    bool installing = false;
    bool uninstalling = false;
    UpdateStatus updateStatus = UpToDate;

private:
    void record(const QString& call, const IGame* game)
    {
        calls << call;
        games << game;
    }
};
