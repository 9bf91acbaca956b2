#pragma once

#include "client/modules/update/UpdateInfo.h"
#include "shared/module/Module.h"

// The client's self-update: whether the client program or its web UI package must change before the client
// loads, and the work of changing it. The outcome of a check arrives only as signals: every check ends in
// noUpdateRequired, delayedUpdateDetected, updateCompleted, updateFailed, updaterStarted, quitClientRequested or
// continueWithoutUpdateRequested (after delayedUpdateDetected the download goes on and reports once more).
class IUpdateModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // Starts the check and returns at once.
    virtual void checkForUpdate() = 0;
    virtual Update::UpdateInfo updateInfo() const = 0;

signals:
    // An update that may wait is being downloaded; the client loads meanwhile.
    void delayedUpdateDetected();
    // The client's setup program runs: the client must quit and free its files.
    void updaterStarted();
    // progress from 0 to 1.
    void progressChanged(Update::UpdateOperation operation, float progress);
    void noUpdateRequired();
    void updateCompleted();
    void updateFailed();
    void quitClientRequested();
    void continueWithoutUpdateRequested();
};
