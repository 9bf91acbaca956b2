#pragma once

// A small patching module behind IPatchingModule: it records the operations it is asked for, in order, and
// answers the queries and the update status as a test sets them. An operation can be made to fail in each of
// the ways a module can fail, or to react as the real module would (report back to the game). The real module
// belongs to the patching engine.

#include "client/modules/patching/IPatchingModule.h"
#include "shared/exceptions/InternalError.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <stdexcept>

class TestPatchingModule : public Modules::Patching::IPatchingModule
{
    Q_OBJECT
public:
    using IPatchingModule::IPatchingModule;

    enum Outcome {
        Done,
        // An Exception, another standard exception, anything else.
        Throws,
        ThrowsStandard,
        ThrowsOther,
        // Caught inside and only reported through ThrowingObject::exception, as guarded module slots do.
        Swallows,
    };

    void startDownload(IGame* game) override { record("startDownload", game); }
    void pauseDownload(IGame* game) override { record("pauseDownload", game); }
    void abortDownload(IGame* game) override { record("abortDownload", game); }
    void startInstallation(IGame* game, bool afterFullRepair) override
    {
        record("startInstallation", game, afterFullRepair ? "(afterFullRepair)" : "");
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
        record("startBranchSwitch", game, "(" + branch + ")");
    }
    void startUninstallation(IGame* game) override { record("startUninstallation", game); }
    bool isDownloading(IGame*) override { return downloading; }
    bool isDownloadPaused(IGame*) override { return downloadPaused; }
    bool isInstalling(IGame*) override { return installing; }
    bool isUninstalling(IGame*) override { return uninstalling; }
    bool isPatching() override { return patching; }
    void checkForUpdate(IGame* game) override { record("checkForUpdate", game); }
    QtPromise::Promise::Ptr fetchUpdateStatus(const IGame*) override
    {
        return QtPromise::Promise::createResolved(QVariant::fromValue(updateStatus));
    }
    void resetBranchInformation(IGame* game) override { record("resetBranchInformation", game); }

    // The operations asked for, by name (with their other arguments in brackets where they have some).
    QStringList calls;
    // The games they were asked for, in the same order.
    QList<const IGame*> games;
    // When set, every call is also appended here as "patching.<call>", so that a test sees it among other
    // events in one order.
    QStringList* journal = nullptr;
    // By operation name; an operation without entry is Done.
    QHash<QString, Outcome> outcomes;
    // When not empty, the outcomes apply to these games only.
    QSet<const IGame*> failingGames;
    // By operation name: runs after the call was recorded, when the operation does not fail.
    QHash<QString, std::function<void(IGame*)>> reactions;

    bool downloading = false;
    bool downloadPaused = false;
    bool installing = false;
    bool uninstalling = false;
    bool patching = false;
    UpdateStatus updateStatus = UpToDate;

private:
    void record(const QString& operation, IGame* game, const QString& arguments = QString())
    {
        calls << operation + arguments;
        games << game;
        if (journal)
            journal->append("patching." + operation + arguments);
        const QString message = operation + " failed";
        const bool failing = failingGames.isEmpty() || failingGames.contains(game);
        switch (failing ? outcomes.value(operation, Done) : Done) {
        case Done:
            break;
        case Throws:
            throw Exceptions::InternalError(message, this, ZK_SITE);
        case ThrowsStandard:
            throw std::runtime_error(message.toStdString());
        case ThrowsOther:
            throw 42;
        case Swallows:
            keepException(Exceptions::InternalError(message, this, ZK_SITE));
            return;
        }
        if (const auto reaction = reactions.value(operation))
            reaction(game);
    }
};
